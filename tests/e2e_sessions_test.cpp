// Journeys of sessions side by side and of the outside editor: two programs on one circuit
// file, an editor that leaves terminal modes on, and an ending signal while the editor runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "journey.h"
#include "support.h"

namespace fs = std::filesystem;
using korvu::test::read_file;
using korvu::test::run;
using korvu::test::write_file;

namespace {

// Whether a process's group owns its terminal: the program has handed the terminal over.
bool in_foreground(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(all.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
    rest >> state >> ppid >> pgrp >> session >> tty >> tpgid;
    return pgrp > 0 && pgrp == tpgid;
}

// The name of the program a process runs ("sleep"), empty when there is no such process.
std::string program_of(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(f, name);
    return name;
}

// A process that still runs (a zombie has ended; nobody may be left to reap it here).
bool alive(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    return f >> pid_text >> name >> state && state != "Z";
}

class SessionJourney : public korvu::test::Journey {
protected:
    // The editor is this script, started by the program at Alt-E.
    void start_with_editor(const std::string& script) {
        write_file(work / "editor.sh", "#!/bin/sh\ncd '" + work.string() + "'\n" + script);
        fs::permissions(work / "editor.sh", fs::perms::owner_all);
        start("EDITOR=" + (work / "editor.sh").string());
        ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
        keys("x");
        ASSERT_TRUE(wait_for("NEW FILE")) << screen();
        keys("Enter");
        ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
    }
    int pid_in(const std::string& file) {
        if (!wait_file(work / file)) return -1;
        return std::atoi(read_file(work / file).c_str());
    }

    // A second program in the same working folder, in a pane of its own.
    const std::string other = "other";
    void start_other() {
        // Its pauses pass at once too, logged to a file of its own.
        const std::string pauses = korvu::test::at_real_speed() ? "" : " KORVU_TEST_PAUSE_LOG='" + (work / "other-pauses.txt").string() + "'";
        write_file(work / "other.sh", "cd '" + work.string() + "' || exit 1\nenv LC_ALL=C.UTF-8" + pauses + " '" + KORVU_BINARY +
                                          "'\necho \"EXIT=$?\" > other-exit.txt\nsleep 30\n");
        run(tmux() + " new-session -d -s " + other + " -x 80 -y 25 \"sh '" + (work / "other.sh").string() + "'\"");
    }
    void other_keys(const std::string& k) { run(tmux() + " send-keys -t " + other + " " + k); }
    std::string other_screen() { return run(tmux() + " capture-pane -p -t " + other); }
    bool other_shows(const std::string& text) {
        return wait_until([&] { return other_screen().find(text) != std::string::npos; });
    }
    // The other program's response row at 1000 Hz, from the menu and back to it.
    std::string other_response() {
        other_keys("r");
        if (!other_shows("Type Frequency (Hz) =")) return "no response screen";
        other_keys("1000 Enter");
        // The row is written, and the prompt after it asks again.
        std::string s;
        if (!wait_until([&] {
                s = other_screen();
                const auto row = s.find("1000.000");
                return row != std::string::npos && s.find("Type Frequency (Hz) =", row) != std::string::npos;
            }))
            return "no row";
        other_keys("Enter");
        other_shows("Quit");  // the menu again, before any other key
        const auto at = s.find("1000");
        const auto from = s.rfind('\n', at) + 1;
        return s.substr(from, s.find('\n', at) - from);
    }
};

}  // namespace

// The first session holds the file; the second reads it only, says so, refuses to edit it,
// and its results follow every change the first one confirms.
TEST_F(SessionJourney, TwoSessionsOnOneFile) {
    start_with_editor("exit 0\n");
    const std::string notice = "Read only - HPFILTER.DAT is being edited in another session";
    start_other();
    ASSERT_TRUE(other_shows("Press ANYKEY to Continue")) << other_screen();
    other_keys("x");
    ASSERT_TRUE(other_shows("NEW FILE")) << other_screen();
    other_keys("Enter");
    ASSERT_TRUE(other_shows(notice)) << other_screen();
    EXPECT_EQ(screen().find("Read only"), std::string::npos) << "the first session edits";

    other_keys("c");
    // The refusal stands above the message line for its 3 s pause, which in test time
    // passes at once: then the pause log tells of it.
    if (korvu::test::at_real_speed())
        ASSERT_TRUE(wait_until([&] {
            const std::string s = other_screen();
            return s.find(notice) != s.rfind(notice);
        })) << other_screen();
    else
        ASSERT_TRUE(wait_file_has(work / "other-pauses.txt", "3000")) << read_file(work / "other-pauses.txt");
    EXPECT_EQ(other_screen().find("or G to go on"), std::string::npos) << other_screen();
    ASSERT_TRUE(other_shows("Quit")) << other_screen();
    // After the refusal's pause the menu is drawn again: the notice stands on the message
    // line alone.
    ASSERT_TRUE(wait_until([&] {
        const std::string s = other_screen();
        return s.find(notice) == s.rfind(notice) && s.find("Quit") != std::string::npos;
    })) << other_screen();

    const std::string before = other_response();
    ASSERT_NE(before.find("1000"), std::string::npos) << before;
    // The first session confirms a new value: its ordering pass puts a new file in place.
    keys("c");
    ASSERT_TRUE(wait_for("or G to go on")) << screen();
    keys("R");
    ASSERT_TRUE(wait_for("* R")) << screen();
    type(" 3 4 1");
    keys("Enter");
    ASSERT_TRUE(wait_for("* R 3 4 1\n*\n")) << screen();
    ASSERT_TRUE(other_shows(notice)) << other_screen();
    const std::string after = other_response();
    EXPECT_NE(after, before) << "the second session still reads the old file";
    EXPECT_EQ(other_response(), after) << "and again after leaving the response screen";
}

// An editor that turns on mouse reporting and application keys, then dies: the program
// takes the terminal back in its own modes, and leaves it so.
TEST_F(SessionJourney, ModesAnEditorLeftOnAreResetWhenTheTerminalComesBack) {
    start_with_editor("printf '\\033[?1000h\\033[?1002h\\033[?1006h\\033[?1h'\necho ran > editor.ran\nkill -KILL $$\n");
    keys("M-e");
    ASSERT_TRUE(wait_file(work / "editor.ran"));
    ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
    ASSERT_TRUE(wait_until([&] { return pane("#{mouse_any_flag}") == "0"; })) << "mouse reporting still on";
    EXPECT_EQ(pane("#{keypad_cursor_flag}"), "0");
    keys("q");
    ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
    keys("x");
    EXPECT_EQ(exit_line(), "EXIT=0");
    EXPECT_EQ(pane("#{mouse_any_flag}"), "0");
    expect_terminal_restored();
}

// SIGTERM or SIGHUP while the editor runs: the editor and what it started get the signal,
// the program waits for them, then ends as that signal ends it, with the terminal restored.
TEST_F(SessionJourney, AnEndingSignalIsPassedToTheEditorAndWaitedFor) {
    for (const auto& [sig, status] : {std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
        SCOPED_TRACE(status);
        fs::remove(work / "exit.txt");
        fs::remove(work / "stty.txt");
        fs::remove(work / "after.txt");
        for (const char* f : {"editor.pid", "child.pid", "editor.end"}) fs::remove(work / f);
        start_with_editor("echo $$ > editor.pid\n"
                          "trap 'sleep 0.3; echo ended > editor.end; exit 0' TERM HUP\n"
                          "printf '\\033[?1000h'\n"
                          "sleep 1000 & echo $! > child.pid\n"
                          "wait\nwait\n");
        keys("M-e");
        const int editor = pid_in("editor.pid");
        const int child = pid_in("child.pid");
        ASSERT_GT(editor, 0);
        ASSERT_GT(child, 0);  // written after the trap and the mouse mode
        // Until the shell's child has become sleep, a signal can find it between the fork
        // and the reset of the trap it inherited, and be lost there.
        ASSERT_TRUE(wait_until([&] { return program_of(child) == "sleep"; })) << "the editor's child never ran sleep";
        ASSERT_TRUE(wait_until([&] { return in_foreground(editor); })) << "the editor never had the terminal";
        ASSERT_EQ(::kill(program_pid(), sig), 0);
        EXPECT_EQ(exit_line(), "EXIT=" + std::to_string(status));
        EXPECT_TRUE(fs::exists(work / "editor.end")) << "the program ended before the editor";
        EXPECT_TRUE(wait_until([&] { return !alive(editor) && !alive(child); }, 5)) << "left running";
        EXPECT_EQ(pane("#{mouse_any_flag}"), "0");
        expect_terminal_restored();
        run(tmux() + " kill-server 2>/dev/null");
    }
}

// Another program replaces the file the first session holds: import --force refuses while a
// session edits it; a file renamed over it is followed at the next frequency, and said so.
// The second session's Display lists what the first one confirmed while its menu waited.
TEST_F(SessionJourney, ReplacementsAndChangesUnderASessionAreFollowed) {
    start_with_editor("exit 0\n");
    start_other();
    ASSERT_TRUE(other_shows("Press ANYKEY to Continue")) << other_screen();
    other_keys("x");
    ASSERT_TRUE(other_shows("NEW FILE")) << other_screen();
    other_keys("Enter");
    ASSERT_TRUE(other_shows("Read only - HPFILTER.DAT")) << other_screen();

    // The first session confirms a resistor from 1 to 4 while the second one's menu waits.
    keys("c");
    ASSERT_TRUE(wait_for("or G to go on")) << screen();
    keys("R");
    ASSERT_TRUE(wait_for("* R")) << screen();
    type(" 1 4 4700");
    keys("Enter");
    ASSERT_TRUE(wait_for("* R 1 4 4700\n*\n")) << screen();
    other_keys("d");
    ASSERT_TRUE(other_shows("4700.0")) << other_screen();
    other_keys("Escape");
    keys("G");
    ASSERT_TRUE(wait_for("Do you wish to change nodes ?")) << screen();
    keys("n");
    ASSERT_TRUE(wait_menu()) << screen();

    keys("r");
    ASSERT_TRUE(wait_prompt("Type Frequency (Hz) =")) << screen();
    type("1000");
    keys("Enter");
    ASSERT_TRUE(wait_until([&] { return screen().find("1000.000") != std::string::npos; })) << screen();
    const std::string before = screen();

    // A deck of a plain divider: the gain is -6.021 dB at any frequency.
    write_file(work / "div.cir", "divider\nV1 in 0 AC 1\nR1 in out 1k\nR2 out 0 1k\n");
    const std::string import = "cd '" + work.string() + "' && '" + KORVU_LAUNCHER + "' import div.cir --out out -o ";
    const std::string held = read_file(work / "DATFILES" / "HPFILTER.DAT");
    const std::string refused = run(import + "DATFILES/HPFILTER.DAT --force 2>&1; echo status=$?");
    EXPECT_NE(refused.find("'DATFILES/HPFILTER.DAT' is open in a KORVU session"), std::string::npos) << refused;
    EXPECT_NE(refused.find("status=2"), std::string::npos) << refused;
    EXPECT_EQ(read_file(work / "DATFILES" / "HPFILTER.DAT"), held);

    // The same circuit made elsewhere and renamed over the held file, as sed -i would.
    ASSERT_NE(run(import + "DIV.DAT 2>&1; echo status=$?").find("status=0"), std::string::npos);
    run("mv '" + (work / "DIV.DAT").string() + "' '" + (work / "DATFILES" / "HPFILTER.DAT").string() + "'");
    type("1000");
    keys("Enter");
    ASSERT_TRUE(wait_for("-6.021")) << screen();
    EXPECT_NE(screen().find("HPFILTER.DAT was replaced by another program - now using the new file"), std::string::npos)
        << screen();
    EXPECT_EQ(before.find("-6.021"), std::string::npos) << before;
    // The first session holds the new file: its next edit goes into it.
    keys("Enter");
    ASSERT_TRUE(wait_menu()) << screen();
    keys("c");
    ASSERT_TRUE(wait_for("or G to go on")) << screen();
    keys("R");
    ASSERT_TRUE(wait_for("* R")) << screen();
    type(" 1 3 2000");
    keys("Enter");
    ASSERT_TRUE(wait_for("* R 1 3 2000\n*\n")) << screen();
    EXPECT_EQ(read_file(work / "DATFILES" / "HPFILTER.DAT").size(), 4u * 55) << "the import and the new resistor";
}
