// Journeys in a real terminal (tmux) for the ways the program can end: signals, a break in
// the middle of the ordering pass, a write past the file-size limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "circuit/record.h"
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

const std::string LINE3 = "     5     20     5     45     0     1     0     0";

class Ending : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
        session = "korvu-end-" + std::to_string(::getpid()) + "-" + name;
        work = fs::temp_directory_path() / session;
        fs::remove_all(work);
        fs::create_directories(work / "DATFILES");
        const fs::path dist = fs::path(KORVU_SOURCE_DIR) / "dist";
        fs::copy_file(dist / "READ_ME.TXT", work / "READ_ME.TXT");
        fs::copy_file(dist / "KORVU.DEF", work / "KORVU.DEF");
        fs::copy_file(dist / "DATFILES" / "HPFILTER.DAT", work / "DATFILES" / "HPFILTER.DAT");
    }
    void TearDown() override {
        if (!session.empty()) run(tmux() + " kill-server 2>/dev/null");
        fs::remove_all(work);
    }
    // The program runs as the shell's child with its own pid on record; limits are set for
    // it alone, so the shell can still record how it ended.
    void start(const std::string& limits = "") {
        write_file(work / "run.sh", "trap : INT\ncd '" + work.string() + "'\n" +
                                        "sh -c 'echo $$ > pid.txt; " + limits + " exec \"$0\"' '" +
                                        KORVU_BINARY + "'\n" + "echo EXIT=$? > exit.txt\n" +
                                        "stty -a > stty.txt\nsleep 30\n");
        run(tmux() + " new-session -d -s " + session + " -x 80 -y 25 'sh " + (work / "run.sh").string() + "'");
    }
    std::string tmux() const { return "tmux -L " + session; }
    void keys(const std::string& k) { run(tmux() + " send-keys -t " + session + " " + k); }
    std::string screen() { return run(tmux() + " capture-pane -p -t " + session); }
    bool wait_for(const std::string& text, int seconds = 15) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    bool wait_file(const fs::path& p, int seconds = 15) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(p) && fs::file_size(p) > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    pid_t pid() { return wait_file(work / "pid.txt") ? std::atoi(read_file(work / "pid.txt").c_str()) : 0; }
    void to_menu(const std::string& file = "HPFILTER.DAT") {
        start();
        ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
        keys("x");
        ASSERT_TRUE(wait_for("NEW FILE")) << screen();
        keys("Enter");
        ASSERT_TRUE(wait_for("Using : " + file)) << screen();
    }
    // How the program ended, and whether the terminal was left as the shell had it.
    std::string exit_line() { return wait_file(work / "exit.txt") ? read_file(work / "exit.txt") : "none"; }
    void expect_terminal_restored() {
        ASSERT_TRUE(wait_file(work / "stty.txt"));
        const std::string stty = read_file(work / "stty.txt");
        EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
        EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
    }
    std::string session;
    fs::path work;
};

struct SignalCase {
    const char* name;
    int sig;
};

class EndingSignal : public Ending, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndingSignal, RestoresTheTerminalAndEndsBySignal) {
    to_menu();
    const pid_t p = pid();
    ASSERT_GT(p, 0);
    ASSERT_EQ(::kill(p, GetParam().sig), 0);
    EXPECT_EQ(exit_line(), "EXIT=" + std::to_string(128 + GetParam().sig) + "\n");
    expect_terminal_restored();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignal,
    ::testing::Values(SignalCase{"USR1", SIGUSR1}, SignalCase{"USR2", SIGUSR2}, SignalCase{"ALRM", SIGALRM},
                      SignalCase{"VTALRM", SIGVTALRM}, SignalCase{"XCPU", SIGXCPU}, SignalCase{"HUP", SIGHUP}),
    [](const ::testing::TestParamInfo<SignalCase>& i) { return std::string(i.param.name); });

TEST_F(Ending, BrokenPipeAndFileSizeSignalsAreIgnored) {
    to_menu();
    const pid_t p = pid();
    ASSERT_GT(p, 0);
    ASSERT_EQ(::kill(p, SIGPIPE), 0);
    ASSERT_EQ(::kill(p, SIGXFSZ), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(work / "exit.txt"));
    keys("q");
    ASSERT_TRUE(wait_for("Press ANYKEY")) << screen();
    keys("x");
    EXPECT_EQ(exit_line(), "EXIT=0\n");
}

TEST_F(Ending, AWritePastTheFileSizeLimitIsRunTimeError101) {
    write_file(work / "KORVU.DEF", "\\\r\nNONE.DAT\r\n" + LINE3 + "\r\n");  // the new-file entry is highlighted
    start("ulimit -f 0;");
    ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
    keys("x");
    ASSERT_TRUE(wait_for("NEW FILE")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_for("Type name of datafile required")) << screen();
    keys("FULL Enter");
    EXPECT_EQ(exit_line(), "EXIT=101\n");
    EXPECT_NE(screen().find("Runtime error 101 at "), std::string::npos) << screen();
    expect_terminal_restored();
    EXPECT_FALSE(fs::exists(work / "DATFILES" / "FULL.DAT")) << "no empty file that could not be opened";
}

// A large file in reverse order: the ordering pass has a lot to move.
std::string reversed_circuit(std::vector<std::string>& records) {
    std::string head(korvu::RECORD_SIZE, '\0');
    head[0] = 3;
    head[7] = 3;
    head.replace(8, 3, "BIG");
    std::string bytes = head;
    records.clear();
    for (int n1 = 49; n1 >= 1; --n1)
        for (int n2 = 50; n2 > n1; --n2)
            for (int kind = korvu::K_L; kind >= korvu::K_R; --kind) {
                std::string r(korvu::RECORD_SIZE, '\0');
                r[2] = static_cast<char>(n1);
                r[3] = static_cast<char>(n2);
                r[6] = static_cast<char>(kind);
                r[7] = '\x81';  // 1.0
                records.push_back(r);
                bytes += r;
            }
    return bytes;
}

struct BreakCase {
    const char* name;
    bool hangup;  // SIGHUP instead of Ctrl-C
    int delay_ms;
};

class BreakInOrderingPass : public Ending, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(BreakInOrderingPass, LeavesEveryRecordExactlyOnce) {
    std::vector<std::string> records;
    const std::string original = reversed_circuit(records);
    write_file(work / "DATFILES" / "BIG.DAT", original);
    write_file(work / "KORVU.DEF", "\\\r\nBIG.DAT\r\n" + LINE3 + "\r\n");
    to_menu("BIG.DAT");
    const pid_t p = pid();
    ASSERT_GT(p, 0);
    keys("c");
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().delay_ms));
    if (GetParam().hangup) ASSERT_EQ(::kill(p, SIGHUP), 0);
    else keys("C-c");
    EXPECT_EQ(exit_line(), GetParam().hangup ? "EXIT=129\n" : "EXIT=130\n");
    expect_terminal_restored();

    const std::string after = read_file(work / "DATFILES" / "BIG.DAT");
    ASSERT_EQ(after.size(), original.size());
    EXPECT_EQ(after.substr(0, korvu::RECORD_SIZE), original.substr(0, korvu::RECORD_SIZE));
    std::vector<std::string> got;
    for (std::size_t i = korvu::RECORD_SIZE; i < after.size(); i += korvu::RECORD_SIZE)
        got.push_back(after.substr(i, korvu::RECORD_SIZE));
    std::sort(got.begin(), got.end());
    std::sort(records.begin(), records.end());
    EXPECT_TRUE(got == records) << "a record lost or doubled";
    std::size_t names = 0;
    for (const auto& e : fs::directory_iterator(work / "DATFILES")) names += e.is_regular_file();
    EXPECT_EQ(names, 2u) << "no new file left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, BreakInOrderingPass,
    ::testing::Values(BreakCase{"CtrlCSoon", false, 30}, BreakCase{"CtrlCLater", false, 300},
                      BreakCase{"HangupSoon", true, 30}, BreakCase{"HangupLater", true, 300}),
    [](const ::testing::TestParamInfo<BreakCase>& i) { return std::string(i.param.name); });

}  // namespace
