// Journeys through the real program in a real terminal (tmux), for both builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "journey.h"
#include "support.h"

namespace fs = std::filesystem;
using korvu::test::Journey;
using korvu::test::read_file;

namespace {

// The test follows one session from start to exit: each key is sent only after the screen shows
// that the program has reached the step before.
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
    // stty prints a switched-off mode with a minus, as in -echo, so the leading space matches only
    // a mode that is on; the trailing space keeps echoe and echok from matching.
    EXPECT_NE(stty.find(" echo "), std::string::npos);
}

TEST_F(Journey, CtrlCRestoresTheTerminal) {
    to_menu();
    keys("C-c");
    // The program runs in a process of its own, so the file has to be awaited before it is read.
    ASSERT_TRUE(wait_file(work / "stty.txt"));
    const std::string stty = read_file(work / "stty.txt");
    EXPECT_NE(stty.find(" icanon"), std::string::npos);
    EXPECT_NE(stty.find(" echo "), std::string::npos);
    ASSERT_TRUE(wait_file(work / "exit.txt"));
    EXPECT_EQ(read_file(work / "exit.txt"), "EXIT=130\n");  // 128 + SIGINT
}

TEST_F(Journey, RunTimeErrorIsReportedOnARestoredTerminal) {
    // Without this file the h key ends the program with run-time error 2, and the same number
    // becomes the exit status.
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
