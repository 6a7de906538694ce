// Journeys through what follows a plot in a real terminal (tmux on a private socket), for
// both builds: the mode's file printed to an LPT1 file, renamed, listed and plotted again.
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

class GraphFilesJourney : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
        const std::string name = "korvu-graph-files-" + std::to_string(::getpid());
        tmux = "tmux -L " + name + " ";
        work = fs::temp_directory_path() / name;
        fs::remove_all(work);
        fs::create_directories(work / "DATFILES");
        const fs::path dist = fs::path(KORVU_SOURCE_DIR) / "dist";
        fs::copy_file(dist / "READ_ME.TXT", work / "READ_ME.TXT");
        fs::copy_file(dist / "DATFILES" / "HPFILTER.DAT", work / "DATFILES" / "HPFILTER.DAT");
        // The shipped settings with print mode 1, GRF.
        std::string def = read_file(dist / "KORVU.DEF");
        const std::string lines_and_mode = "    45     0";
        def.replace(def.find(lines_and_mode), lines_and_mode.size(), "    45     1");
        write_file(work / "KORVU.DEF", def);
    }
    void TearDown() override {
        if (!tmux.empty()) run(tmux + "kill-server 2>/dev/null");
        fs::remove_all(work);
    }
    void start() {
        write_file(work / "start.sh", "cd '" + work.string() + "' || exit 1\nexport KORVU_LPT1='" +
                                          printer().string() + "'\n'" + KORVU_BINARY +
                                          "'\necho EXIT=$? > exit.txt\nsleep 30\n");
        run(tmux + "new-session -d -s g -x 80 -y 25 \"sh '" + (work / "start.sh").string() + "'\"");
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
    fs::path printer() const { return work / "PRINTER.OUT"; }
    fs::path graphs() const { return work / "GRFFILES"; }
    std::string tmux;
    fs::path work;
};

TEST_F(GraphFilesJourney, GrfPrintedToAFileRenamedListedAndPlottedAgain) {
    start();
    ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
    keys("x");
    ASSERT_TRUE(wait_for("NEW FILE")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();

    keys("g");
    ASSERT_TRUE(wait_for(" Frequency Range  5      30 - 3k   Hz")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_for("Do you wish to make changes ?")) << screen();
    keys("n");
    ASSERT_TRUE(wait_for(" dB:                         HPFILTER                         Rev.")) << screen();
    keys("Escape");
    ASSERT_TRUE(wait_for(" Print this one ?")) << screen();
    // Only the mode's file is left once the text graph has been shown.
    EXPECT_FALSE(fs::exists(graphs() / "HPFILTER.TXT"));
    const std::string grf = read_file(graphs() / "HPFILTER.GRF");
    EXPECT_EQ(grf.substr(0, 8), "\x1b" "0\r\n dB:");

    keys("y");
    ASSERT_TRUE(wait_for("     HPFILTER.GRF is being printed")) << screen();
    // The screen stays five seconds after the interpreter, then the questions go on.
    ASSERT_TRUE(wait_for(" Rename default graphfile ?", 20)) << screen();
    EXPECT_EQ(read_file(printer()), grf + "\f");

    keys("y");
    ASSERT_TRUE(wait_for(" Type name of graphfile")) << screen();
    type("new.doc");
    keys("Enter");
    ASSERT_TRUE(wait_for(" Do you wish to plot more graphs with this data ?")) << screen();
    EXPECT_NE(screen().find(" Directory of  GRFFILES"), std::string::npos) << screen();
    EXPECT_NE(screen().find("NEW      GRF"), std::string::npos) << screen();
    EXPECT_NE(screen().find("ESC will return you to Main Menu"), std::string::npos) << screen();
    EXPECT_EQ(read_file(graphs() / "NEW.GRF"), grf);
    EXPECT_FALSE(fs::exists(graphs() / "HPFILTER.GRF"));

    // Again from the same sweep: straight to the settings with its extremes.
    keys("x");
    ASSERT_TRUE(wait_for("Do you wish to make changes ?")) << screen();
    EXPECT_NE(screen().find("  Minimum Amplitude  =    -17 dB"), std::string::npos) << screen();
    keys("n");
    ASSERT_TRUE(wait_for(" dB:                         HPFILTER")) << screen();
    keys("Escape");
    ASSERT_TRUE(wait_for(" Print this one ?")) << screen();
    keys("n");
    ASSERT_TRUE(wait_for(" Rename default graphfile ?")) << screen();
    // Esc at the name prompt keeps the default name.
    keys("y");
    ASSERT_TRUE(wait_for(" Type name of graphfile")) << screen();
    type("x");
    keys("Escape");
    ASSERT_TRUE(wait_for(" Do you wish to plot more graphs with this data ?")) << screen();
    EXPECT_NE(screen().find("HPFILTER GRF"), std::string::npos) << screen();
    keys("Escape");
    ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
    EXPECT_TRUE(fs::exists(graphs() / "HPFILTER.GRF"));
    EXPECT_TRUE(fs::exists(graphs() / "NEW.GRF"));
    EXPECT_FALSE(fs::exists(graphs() / "X.GRF"));

    keys("q");
    ASSERT_TRUE(wait_for("Press ANYKEY")) << screen();
    keys("x");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!fs::exists(work / "exit.txt") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read_file(work / "exit.txt"), "EXIT=0\n");
}

}  // namespace
