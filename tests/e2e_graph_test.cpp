// Journeys through the graph command in a real terminal (tmux on a private socket), for
// both builds.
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

class GraphJourney : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
        const std::string name = "korvu-graph-" + std::to_string(::getpid());
        tmux = "tmux -L " + name + " ";
        work = fs::temp_directory_path() / name;
        fs::remove_all(work);
        fs::create_directories(work / "DATFILES");
        const fs::path dist = fs::path(KORVU_SOURCE_DIR) / "dist";
        fs::copy_file(dist / "READ_ME.TXT", work / "READ_ME.TXT");
        fs::copy_file(dist / "KORVU.DEF", work / "KORVU.DEF");
        fs::copy_file(dist / "DATFILES" / "HPFILTER.DAT", work / "DATFILES" / "HPFILTER.DAT");
    }
    void TearDown() override {
        if (!tmux.empty()) run(tmux + "kill-server 2>/dev/null");
        fs::remove_all(work);
    }
    void start() {
        const std::string inner = "cd '" + work.string() + "' && '" + KORVU_BINARY + "'; echo EXIT=\\$? > '" +
                                  (work / "exit.txt").string() + "'; sleep 30";
        run(tmux + "new-session -d -s g -x 80 -y 25 \"" + inner + "\"");
    }
    // One key at a time, with a pause: the program discards keys typed ahead of its reads.
    void keys(const std::string& k) {
        std::size_t p = 0;
        while (p < k.size()) {
            std::size_t q = k.find(' ', p);
            if (q == std::string::npos) q = k.size();
            run(tmux + "send-keys -t g " + k.substr(p, q - p));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            p = q + 1;
        }
    }
    void type(const std::string& text) { run(tmux + "send-keys -t g -l '" + text + "'"); }
    std::string screen() { return run(tmux + "capture-pane -p -t g"); }
    bool wait_for(const std::string& text, int seconds = 15) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (screen().find(text) != std::string::npos) return true;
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
    // Out of the viewer, declining to print, to rename and to plot again.
    void leave_plot() {
        keys("Escape");
        ASSERT_TRUE(wait_for(" Print this one ?")) << screen();
        keys("n");
        ASSERT_TRUE(wait_for(" Rename default graphfile ?")) << screen();
        keys("n");
        ASSERT_TRUE(wait_for(" Do you wish to plot more graphs with this data ?")) << screen();
        keys("Escape");
        ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
    }
    fs::path txt() const { return work / "GRFFILES" / "HPFILTER.TXT"; }
    std::string tmux;
    fs::path work;
};

TEST_F(GraphJourney, FixedRangeIsSweptPlottedWrittenAndShown) {
    to_menu();
    keys("g");
    ASSERT_TRUE(wait_for(" Frequency Range  5      30 - 3k   Hz                 80 COLUMNS")) << screen();
    keys("Down");
    ASSERT_TRUE(wait_for(" Frequency Range  6     300 - 30k  Hz")) << screen();
    keys("Up Enter");
    ASSERT_TRUE(wait_for("Do you wish to make changes ?")) << screen();
    EXPECT_NE(screen().find("  Frequency Range    =   30 - 3k   Hz"), std::string::npos);
    EXPECT_NE(screen().find("  Minimum Amplitude  =    -17 dB"), std::string::npos) << screen();
    keys("n");
    ASSERT_TRUE(wait_for(" dB:                         HPFILTER                         Rev.")) << screen();
    EXPECT_NE(screen().find("Line 1  :  Use  ↑↓"), std::string::npos);
    leave_plot();
    const std::string file = read_file(txt());
    EXPECT_EQ(file.substr(0, 6), "\r\n dB:");
    EXPECT_NE(file.find("\r\n\r\n  $5.TXT" + std::string(21, ' ') + "FREQUENCY (Hz)"), std::string::npos);
    EXPECT_NE(file.find("\r\n  0+"), std::string::npos);
    keys("q");
    ASSERT_TRUE(wait_for("Press ANYKEY")) << screen();
    keys("x");
}

TEST_F(GraphJourney, TypedRangeFromAltGIsShownWideThenReplottedWithAnotherTop) {
    to_menu();
    keys("M-g");
    ASSERT_TRUE(wait_for(" Frequency Range  5")) << screen();
    keys("Left");
    ASSERT_TRUE(wait_for("USER DEFINED FREQUENCY RANGE")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_for(" Start Frequency  (0.000000)")) << screen();
    type("10");
    keys("Enter");
    ASSERT_TRUE(wait_for("   End Frequency  (0.000000)")) << screen();
    type("1e6");
    keys("Enter");
    ASSERT_TRUE(wait_for("to use these values")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_for("Do you wish to make changes ?")) << screen();
    keys("y Enter Enter Enter y");  // superimposition on
    ASSERT_TRUE(wait_for("  Superimpose Mode   -     ON")) << screen();
    keys("n");
    ASSERT_TRUE(wait_for("←↕→")) << screen();
    keys("Right Right Right Right Right");
    ASSERT_TRUE(wait_for("  Line 1  :")) << screen();
    leave_plot();
    const std::string first = read_file(txt());
    EXPECT_NE(first.find("\r\n      10.0                    100  "), std::string::npos);

    // The same range again with superimposition still on, but another top.
    keys("g");
    ASSERT_TRUE(wait_for("USER DEFINED FREQUENCY RANGE")) << screen();
    keys("Enter Enter Enter");
    ASSERT_TRUE(wait_for("to use these values")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_for("Do you wish to make changes ?")) << screen();
    keys("y Enter");
    type("10");
    keys("Enter Enter n");
    ASSERT_TRUE(wait_for("  Top of Graph       =     10")) << screen();
    keys("n");  // another top clears the old curve: no question
    ASSERT_TRUE(wait_for("←↕→")) << screen();
    leave_plot();
    EXPECT_NE(read_file(txt()).find("\r\n 10+"), std::string::npos);
}

}  // namespace
