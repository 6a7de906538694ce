// Journeys through the real program in a real terminal (tmux), for both builds.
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

class Journey : public ::testing::Test {
protected:
    void SetUp() override {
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
    void TearDown() override {
        if (!session.empty()) run(tmux() + " kill-server 2>/dev/null");
        fs::remove_all(work);
    }
    void start() {
        // The shell traps SIGINT (a trap, not an ignore, so the program gets the default back)
        // so that it outlives a Ctrl-C and records what happened.
        const std::string inner = "trap : INT; cd '" + work.string() + "' && '" + KORVU_BINARY + "'; echo EXIT=\\$? > '" +
                                  (work / "exit.txt").string() + "'; stty -a > '" + (work / "stty.txt").string() +
                                  "'; sleep 30";
        run(tmux() + " new-session -d -s " + session + " -x 80 -y 25 \"" + inner + "\"");
    }
    // Each journey has a tmux server of its own, away from the user's.
    std::string tmux() const { return "tmux -L " + session; }
    void keys(const std::string& k) { run(tmux() + " send-keys -t " + session + " " + k); }
    std::string screen() { return run(tmux() + " capture-pane -p -t " + session); }
    // Polls the screen until it shows text (the program pauses for real between screens).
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
    void to_menu() {
        start();
        ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
        keys("x");
        ASSERT_TRUE(wait_for("NEW FILE")) << screen();
        keys("Enter");
        ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
    }
    std::string session;
    fs::path work;
};

TEST_F(Journey, ResponseOfTheExampleThenQuit) {
    to_menu();
    EXPECT_NE(screen().find("╔═"), std::string::npos);
    keys("r");
    ASSERT_TRUE(wait_for("Type Frequency (Hz) =")) << screen();
    EXPECT_NE(screen().find("FREQUENCY(Hz)      GAIN(dB)     PHASE(°)            Zin(Ω)        Zout(Ω)"),
              std::string::npos);
    keys("1000 Enter");
    ASSERT_TRUE(wait_for("1000.000")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
    keys("q");
    ASSERT_TRUE(wait_for("Press ANYKEY")) << screen();
    keys("x");
    ASSERT_TRUE(wait_file(work / "exit.txt"));
    EXPECT_EQ(read_file(work / "exit.txt"), "EXIT=0\n");
    ASSERT_TRUE(wait_file(work / "stty.txt"));
    const std::string stty = read_file(work / "stty.txt");
    EXPECT_NE(stty.find(" icanon"), std::string::npos);
    EXPECT_NE(stty.find(" echo "), std::string::npos);
}

TEST_F(Journey, CtrlCRestoresTheTerminal) {
    to_menu();
    keys("C-c");
    ASSERT_TRUE(wait_file(work / "stty.txt"));
    const std::string stty = read_file(work / "stty.txt");
    EXPECT_NE(stty.find(" icanon"), std::string::npos);
    EXPECT_NE(stty.find(" echo "), std::string::npos);
    ASSERT_TRUE(wait_file(work / "exit.txt"));
    EXPECT_EQ(read_file(work / "exit.txt"), "EXIT=130\n");  // 128 + SIGINT
}

TEST_F(Journey, RunTimeErrorIsReportedOnARestoredTerminal) {
    fs::remove(work / "READ_ME.TXT");
    to_menu();
    keys("h");
    ASSERT_TRUE(wait_file(work / "exit.txt"));
    EXPECT_EQ(read_file(work / "exit.txt"), "EXIT=2\n");
    EXPECT_NE(screen().find("Runtime error 2 at "), std::string::npos) << screen();
    ASSERT_TRUE(wait_file(work / "stty.txt"));
    EXPECT_NE(read_file(work / "stty.txt").find(" icanon"), std::string::npos);
}

}  // namespace
