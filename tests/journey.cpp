/*
 * Runs a program inside a private tmux server for gtest cases. start() writes a shell script into
 * the work folder and runs it in a pane, input goes in through tmux commands, and the waits poll
 * either the captured screen or the files the script leaves behind. The session name and work
 * folder from SetUp() link these steps, so a case calls start() first and then alternates between
 * waiting for a screen and sending the next key.
 */
#include "journey.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support.h"

namespace fs = std::filesystem;

namespace korvu::inline KORVU_NS::test {

// The exit status is dropped, and a failed popen looks like a command that printed nothing.
// Callers that need success have the command print a word, as start() does with up.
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

bool at_real_speed() {
    const char* s = std::getenv("KORVU_JOURNEYS_AT_REAL_SPEED");
    return s && *s && std::string(s) != "0";
}

namespace {
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}
}  // namespace

void Journey::SetUp() {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    // The process id keeps test processes running side by side apart. Cases in one process share
    // the name, so the folder is emptied first.
    session = "korvu-e2e-" + std::to_string(::getpid());
    work = fs::temp_directory_path() / session;
    fs::remove_all(work);
    fs::create_directories(work / "DATFILES");
    const fs::path dist = fs::path(KORVU_SOURCE_DIR) / "dist";
    fs::copy_file(dist / "READ_ME.TXT", work / "READ_ME.TXT");
    fs::copy_file(dist / "KORVU.DEF", work / "KORVU.DEF");
    fs::copy_file(dist / "DATFILES" / "HPFILTER.DAT", work / "DATFILES" / "HPFILTER.DAT");
}

void Journey::TearDown() {
    if (!session.empty()) {
        run(tmux() + " kill-server 2>/dev/null");
        // tmux leaves its socket behind when its server ends.
        const char* dir = std::getenv("TMUX_TMPDIR");
        std::error_code ec;
        fs::remove(fs::path(dir && *dir ? dir : "/tmp") / ("tmux-" + std::to_string(::getuid())) / session, ec);
    }
    // The pane's last writers (its shell, the recording of its output) may still be ending.
    if (!work.empty())
        EXPECT_TRUE(wait_until([&] { std::error_code ec; fs::remove_all(work, ec); return !ec; }, 5)) << work;
}

void Journey::start(const std::string& env, const std::string& redirect) {
    const std::string w = work.string();
    const std::string pause_log = at_real_speed() ? "" : " KORVU_TEST_PAUSE_LOG='" + w + "/pauses.txt'";
    // The limits go into the inner sh after the pid file is written and before exec, so they bind
    // the program while the outer shell can still write exit.txt and stty.txt.
    const std::string limits = program_limits.empty() ? "" : program_limits + "; ";
    // The shell traps SIGINT (a trap, not an ignore, so the program gets the default back)
    // so that it outlives a Ctrl-C and records what happened. The inner sh writes its own
    // process id, which the program takes over by exec.
    const std::string script = "trap : INT\n"
                               "cd '" + (folder.empty() ? w : folder) + "' || exit 1\n" +
                               shell_lines + "\n"
                               "env -u NO_COLOR LC_ALL=C.UTF-8" + pause_log + " env " + env +
                               " sh -c 'echo $$ > \"" + w + "/korvu.pid\"; " + limits + "exec \"$0\" \"$@\"' " +
                               (program.empty() ? "'" + std::string(KORVU_BINARY) + "'" : program) + " " + redirect + "\n"
                               "echo \"EXIT=$?\" > '" + w + "/exit.txt'\n"
                               "stty -a > '" + w + "/stty.txt'\n"
                               "cat > '" + w + "/after.txt'\n";
    write_file(work / "run.sh", script);
    const auto up = [&] { return run(tmux() + " has-session -t " + session + " 2>/dev/null && echo up") == "up\n"; };
    // A server still going down may take the request and drop it: ask again once it is gone.
    for (int tries = 0; tries < 20; ++tries) {
        // pipe-pane is chained into the same request so that recording begins with the pane; a
        // second command could come after the program's first output.
        run(tmux() + " new-session -d -s " + session +
            " -x 80 -y 25 \"sh '" + w + "/run.sh'\" \\; pipe-pane -o -t " + session + " \"cat >> '" + w +
            "/drawn.txt'\" 2>/dev/null");
        if (up()) return;
        wait_until([&] { return run(tmux() + " list-sessions 2>&1").find("no server") != std::string::npos; }, 1);
    }
    ADD_FAILURE() << "tmux did not start the pane";
}

void Journey::restart(const std::string& env) {
    run(tmux() + " kill-server 2>/dev/null");
    // The waits accept any non-empty file, so a leftover exit.txt would make exit_line() report
    // the previous run at once.
    for (const char* f : {"korvu.pid", "exit.txt", "stty.txt", "after.txt", "pauses.txt", "drawn.txt"}) fs::remove(work / f);
    start(env);
}

void Journey::to_menu(const std::string& file) {
    start();
    go_to_menu(file);
}

// A failed ASSERT returns from this method only; the calling test goes on unless it checks
// HasFatalFailure().
void Journey::go_to_menu(const std::string& file) {
    ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
    expect_pauses({2000});
    keys("x");
    ASSERT_TRUE(wait_for("NEW FILE")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_for("Using : " + file)) << screen();
    ASSERT_TRUE(wait_menu()) << screen();
}

void Journey::quit() {
    ASSERT_TRUE(wait_menu()) << screen();
    keys("q");
    ASSERT_TRUE(wait_for("Press ANYKEY")) << screen();
    keys("x");
    EXPECT_EQ(exit_line(), "EXIT=0");
}

// k goes to the shell unquoted: "Down Enter" sends two keys, and a key the shell would interpret
// needs its own quotes from the caller.
void Journey::keys(const std::string& k) { run(tmux() + " send-keys -t " + session + " " + k); }

// The text travels through a file so that its quotes and dollar signs stay literal, and -l stops
// tmux from reading "Enter" as a key name. The command substitution strips newlines at the end.
void Journey::type(const std::string& text) {
    write_file(work / "typed.txt", text);
    run(tmux() + " send-keys -t " + session + " -l \"$(cat '" + (work / "typed.txt").string() + "')\"");
}

bool Journey::key(const std::string& k, int seconds) {
    // Taken before the key is sent; a later snapshot could already show the effect, and the wait
    // would then run out.
    const std::string before = look();
    keys(k);
    return wait_until([&] { return look() != before; }, seconds);
}

void Journey::send_bytes(const std::string& bytes) {
    std::string hex;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x ", c);
        hex += b;
    }
    run(tmux() + " send-keys -t " + session + " -H " + hex);
}

void Journey::paste(const std::string& text) {
    write_file(work / "paste.txt", text);
    run(tmux() + " load-buffer -b korvu '" + (work / "paste.txt").string() + "' && " + tmux() +
        " paste-buffer -p -d -b korvu -t " + session);
}

void Journey::resize(int cols, int rows) {
    run(tmux() + " resize-window -t " + session + " -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

std::string Journey::screen(bool escapes) {
    return run(tmux() + " capture-pane -p " + (escapes ? "-e " : "") + "-t " + session);
}

std::string Journey::drawn() { return read_file(work / "drawn.txt"); }

std::string Journey::pane(const std::string& format) {
    return trimmed(run(tmux() + " display -p -t " + session + " '" + format + "'"));
}

std::string Journey::cursor_line() {
    // One request, so the cursor and the text are of the same moment.
    std::istringstream in(run(tmux() + " display -p -t " + session + " '#{cursor_y}' \\; capture-pane -p -t " + session));
    std::string line;
    if (!std::getline(in, line)) return {};
    const int y = std::atoi(line.c_str());
    // cursor_y counts from 0, so y + 1 lines are read: for 2, the third line of the pane is
    // returned.
    for (int i = 0; i <= y; ++i)
        if (!std::getline(in, line)) return {};
    return line;
}

std::string Journey::look() {
    return run(tmux() + " display -p -t " + session + " '#{cursor_x},#{cursor_y}' \\; capture-pane -p -e -t " + session);
}

bool Journey::wait_until(const std::function<bool()>& ok, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check covers a condition that came true during the final sleep, and makes a wait of
    // 0 seconds still test once.
    return ok();
}

bool Journey::wait_for(const std::string& text, int seconds) {
    return wait_until([&] { return screen().find(text) != std::string::npos; }, seconds);
}

bool Journey::wait_prompt(const std::string& text, int seconds) {
    return wait_until([&] { return cursor_line().find(text) != std::string::npos; }, seconds);
}

bool Journey::wait_menu(int seconds) {
    return wait_until([&] {
        const std::string s = screen();
        const auto last = s.rfind("highlight option , then ");
        return s.find("Open new file") != std::string::npos && last != std::string::npos &&
               s.find("main menu", last) == std::string::npos;
    }, seconds);
}

bool Journey::wait_file(const fs::path& p, int seconds) {
    // On an error file_size returns the largest possible value, which passes the size test, so ec
    // has to be checked as well; wait_size() depends on the same check.
    return wait_until([&] { std::error_code ec; return fs::file_size(p, ec) > 0 && !ec; }, seconds);
}

bool Journey::wait_file_has(const fs::path& p, const std::string& text, int seconds) {
    return wait_until([&] { return read_file(p).find(text) != std::string::npos; }, seconds);
}

bool Journey::wait_size(const fs::path& p, std::size_t size, int seconds) {
    return wait_until([&] { std::error_code ec; return fs::file_size(p, ec) >= size && !ec; }, seconds);
}

bool Journey::wait_replacing(const fs::path& p, const std::string& original, int seconds) {
    return wait_until([&] {
        std::error_code ec;
        // If the folder cannot be listed, ec leaves the loop empty and the file's content alone
        // decides.
        for (const auto& e : fs::directory_iterator(p.parent_path(), ec))
            if (e.path().filename().string().rfind(".korvu-", 0) == 0) return true;
        return read_file(p) != original;
    }, seconds);
}

int Journey::program_pid() {
    // The shell creates the file before echo fills it, so waiting for a size above zero avoids
    // reading an empty id as 0.
    if (!wait_file(work / "korvu.pid")) return -1;
    return std::atoi(read_file(work / "korvu.pid").c_str());
}

std::string Journey::exit_line() {
    if (!wait_file(work / "exit.txt")) return "no exit.txt";
    return trimmed(read_file(work / "exit.txt"));
}

void Journey::expect_terminal_restored() {
    ASSERT_TRUE(wait_file(work / "stty.txt")) << screen();
    const std::string stty = read_file(work / "stty.txt");
    // stty prints -icanon when the mode is off, so the leading blank tells on from off; the blank
    // after echo rules out echoe and echok.
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
    EXPECT_EQ(pane("#{alternate_on}"), "0");
    paste("after the program\n");
    ASSERT_TRUE(wait_until([&] { return read_file(work / "after.txt").find("after the program") != std::string::npos; }))
        << screen();
    EXPECT_EQ(read_file(work / "after.txt").find("\x1b[20"), std::string::npos) << "paste marks still on";
    // Ends cat and with it the script, so this check comes last in a run.
    keys("C-d");
}

std::vector<int> Journey::pauses() {
    std::vector<int> out;
    std::istringstream in(read_file(work / "pauses.txt"));
    for (int ms; in >> ms;) out.push_back(ms);
    return out;
}

void Journey::expect_pauses(const std::vector<int>& want) {
    if (at_real_speed()) return;
    // The result is ignored because the comparison below fails anyway and prints both lists.
    wait_until([&] { return pauses().size() >= want.size(); }, 5);
    EXPECT_EQ(pauses(), want);
}

}  // namespace korvu::test
