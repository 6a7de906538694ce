// Journeys to the outside programs in the real program, in a real terminal (tmux on a
// private socket): Alt-E hands the terminal to the editor named by VISUAL and takes it back,
// Alt-M pages the host's memory report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support.h"

namespace fs = std::filesystem;
using korvu::test::read_file;
using korvu::test::write_file;

namespace {

std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// An editor with arguments: it logs its words, the terminal's modes and a Ctrl-C it gets,
// shows the file it edits, and appends the line typed to it.
const char* const EDITOR_SCRIPT = R"(#!/bin/sh
log="$(dirname "$0")/editor.log"
for a in "$@"; do printf '[%s]\n' "$a"; done > "$log"
stty -a >> "$log"
[ -t 0 ] && [ -t 1 ] && echo "on the terminal" >> "$log"
trap 'echo interrupted >> "$log"' INT
for last; do :; done
printf 'EDITING %s\n' "$last"
answer=
while [ -z "$answer" ]; do read answer || true; done
printf '%s\r\n' "$answer" >> "$last"
)";

class RunnerJourney : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
        const std::string id = std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        tmux = "tmux -L korvu-runner-" + id;
        work = fs::temp_directory_path() / ("korvu-runner-e2e-" + id);
        fs::remove_all(work);
        fs::create_directories(work / "DATFILES");
        const fs::path dist = fs::path(KORVU_SOURCE_DIR) / "dist";
        fs::copy_file(dist / "READ_ME.TXT", work / "READ_ME.TXT");
        fs::copy_file(dist / "KORVU.DEF", work / "KORVU.DEF");
        fs::copy_file(dist / "DATFILES" / "HPFILTER.DAT", work / "DATFILES" / "HPFILTER.DAT");
        write_file(work / "fake editor.sh", EDITOR_SCRIPT);
        fs::permissions(work / "fake editor.sh", fs::perms::owner_all);
    }
    void TearDown() override {
        if (!tmux.empty()) run(tmux + " kill-server 2>/dev/null");
        fs::remove_all(work);
    }
    // The program under a shell that records how it ended and the terminal's modes after it.
    void start(const std::string& visual) {
        const std::string w = work.string();
        write_file(work / "start.sh", "trap : INT\nexport VISUAL=\"" + visual + "\"\ncd '" + w + "' && '" +
                                          KORVU_BINARY + "'\necho EXIT=$? > '" + w + "/exit.txt'\nstty -a > '" + w +
                                          "/stty.txt'\nsleep 30\n");
        run(tmux + " new-session -d -s j -x 80 -y 25 \"sh '" + w + "/start.sh'\"");
    }
    void keys(const std::string& k) { run(tmux + " send-keys -t j " + k); }
    std::string screen() { return run(tmux + " capture-pane -p -t j"); }
    // A tmux format of the pane, such as #{alternate_on}.
    std::string pane(const std::string& format) { return run(tmux + " display-message -p -t j '" + format + "'"); }
    bool wait_for(const std::string& text, int seconds = 15) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    bool wait_file_has(const fs::path& p, const std::string& text, int seconds = 15) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(p) && read_file(p).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void to_menu(const std::string& visual = "") {
        start(visual);
        ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
        keys("x");
        ASSERT_TRUE(wait_for("NEW FILE")) << screen();
        keys("Enter");
        ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
    }
    void quit() {
        keys("q");
        ASSERT_TRUE(wait_for("Press ANYKEY")) << screen();
        keys("x");
        ASSERT_TRUE(wait_file_has(work / "exit.txt", "EXIT="));
        EXPECT_EQ(read_file(work / "exit.txt"), "EXIT=0\n");
    }
    std::string tmux;
    fs::path work;
};

TEST_F(RunnerJourney, AltEHandsTheTerminalToTheEditorAndTakesItBack) {
    to_menu("'" + (work / "fake editor.sh").string() + "' --mode 'two words'");
    const std::string before = read_file(work / "KORVU.DEF");
    keys("M-e");
    ASSERT_TRUE(wait_for("EDITING KORVU.DEF")) << screen();
    // The editor has the whole terminal: curses has left the alternate screen meanwhile.
    EXPECT_EQ(screen().find("Using : HPFILTER.DAT"), std::string::npos) << screen();
    EXPECT_EQ(pane("#{alternate_on}"), "0\n");
    const fs::path log = work / "editor.log";
    ASSERT_TRUE(wait_file_has(log, "on the terminal")) << read_file(log);
    const std::string seen = read_file(log);
    EXPECT_EQ(seen.rfind("[--mode]\n[two words]\n[KORVU.DEF]\n", 0), 0u) << seen;
    EXPECT_NE(seen.find(" icanon"), std::string::npos) << seen;  // the terminal's own modes
    EXPECT_NE(seen.find(" echo "), std::string::npos) << seen;

    // Ctrl-C belongs to the editor while it runs.
    keys("C-c");
    ASSERT_TRUE(wait_file_has(log, "interrupted")) << read_file(log);
    keys("'MAXIMUM = 7' Enter");
    ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
    const std::string back = screen();
    EXPECT_EQ(pane("#{alternate_on}"), "1\n");
    EXPECT_NE(back.find("Ver 3.20/"), std::string::npos) << back;  // the title line, drawn again
    EXPECT_NE(back.find("╔═"), std::string::npos) << back;
    EXPECT_NE(back.find("Quit"), std::string::npos) << back;
    EXPECT_EQ(back.find("EDITING"), std::string::npos) << back;
    EXPECT_EQ(read_file(work / "KORVU.DEF"), before + "MAXIMUM = 7\r\n");

    // The keys are the program's again, in its own modes.
    keys("r");
    ASSERT_TRUE(wait_for("Type Frequency (Hz) =")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
    quit();
    ASSERT_TRUE(wait_file_has(work / "stty.txt", "speed"));
    EXPECT_NE(read_file(work / "stty.txt").find(" icanon"), std::string::npos);
}

TEST_F(RunnerJourney, AltEWithoutAnEditorIsDosError2) {
    to_menu("no-such-editor --wait");
    keys("M-e");
    ASSERT_TRUE(wait_for("DOSERROR #2")) << screen();
    EXPECT_NE(screen().find("Press ANYKEY to Continue"), std::string::npos) << screen();
    keys("x");
    ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
    EXPECT_EQ(screen().find("DOSERROR"), std::string::npos) << screen();
    quit();
}

TEST_F(RunnerJourney, AltMPagesTheMemoryReportUnderTheTitleLine) {
    to_menu();
    keys("M-m");
    ASSERT_TRUE(wait_for("-- More --")) << screen();
    std::string s = screen();
    EXPECT_NE(s.find("Memory of this host:"), std::string::npos) << s;
    EXPECT_NE(s.find("MemTotal"), std::string::npos) << s;
    EXPECT_NE(s.find("Ver 3.20/"), std::string::npos) << s;
    int pauses = 0;
    while (screen().find("Press ANYKEY to Continue") == std::string::npos && pauses < 20) {
        ASSERT_NE(screen().find("-- More --"), std::string::npos) << screen();
        const std::string page = screen();
        keys("Space");
        ++pauses;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (screen() == page && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(pauses, 1);
    s = screen();
    EXPECT_NE(s.find("Memory Summary:"), std::string::npos) << s;
    EXPECT_NE(s.find("Largest executable program size"), std::string::npos) << s;
    EXPECT_EQ(s.find("-- More --"), std::string::npos) << s;
    keys("x");
    ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
    EXPECT_EQ(screen().find("Memory Summary:"), std::string::npos) << screen();
    quit();
}

}  // namespace
