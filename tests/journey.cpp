#include "journey.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support.h"

namespace fs = std::filesystem;

namespace korvu::inline KORVU_NS::test {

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

namespace {
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}
}  // namespace

void Journey::SetUp() {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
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
    if (!session.empty()) run(tmux() + " kill-server 2>/dev/null");
    if (!work.empty()) fs::remove_all(work);
}

void Journey::start(const std::string& env, const std::string& redirect) {
    // The shell traps SIGINT (a trap, not an ignore, so the program gets the default back)
    // so that it outlives a Ctrl-C and records what happened. The inner sh writes its own
    // process id, which the program takes over by exec.
    const std::string script = "trap : INT\n"
                               "cd '" + work.string() + "' || exit 1\n"
                               "env -u NO_COLOR LC_ALL=C.UTF-8 env " + env +
                               " sh -c 'echo $$ > korvu.pid; exec \"$0\"' '" + KORVU_BINARY + "' " + redirect + "\n"
                               "echo \"EXIT=$?\" > exit.txt\n"
                               "stty -a > stty.txt\n"
                               "cat > after.txt\n"
                               "sleep 30\n";
    write_file(work / "run.sh", script);
    run(tmux() + " new-session -d -s " + session + " -x 80 -y 25 \"sh '" + (work / "run.sh").string() + "'\"");
}

void Journey::to_menu() {
    start();
    ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
    keys("x");
    ASSERT_TRUE(wait_for("NEW FILE")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
}

void Journey::keys(const std::string& k) { run(tmux() + " send-keys -t " + session + " " + k); }

void Journey::type(const std::string& text) {
    write_file(work / "typed.txt", text);
    run(tmux() + " send-keys -t " + session + " -l \"$(cat '" + (work / "typed.txt").string() + "')\"");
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

std::string Journey::pane(const std::string& format) {
    return trimmed(run(tmux() + " display -p -t " + session + " '" + format + "'"));
}

bool Journey::wait_until(const std::function<bool()>& ok, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
}

bool Journey::wait_for(const std::string& text, int seconds) {
    return wait_until([&] { return screen().find(text) != std::string::npos; }, seconds);
}

bool Journey::wait_file(const fs::path& p, int seconds) {
    return wait_until([&] { return fs::exists(p) && fs::file_size(p) > 0; }, seconds);
}

int Journey::program_pid() {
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
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
    EXPECT_EQ(pane("#{alternate_on}"), "0");
    paste("after the program\n");
    ASSERT_TRUE(wait_until([&] { return read_file(work / "after.txt").find("after the program") != std::string::npos; }))
        << screen();
    EXPECT_EQ(read_file(work / "after.txt").find("\x1b[20"), std::string::npos) << "paste marks still on";
    keys("C-d");
}

}  // namespace korvu::test
