// Journeys through the graph command in a real terminal (tmux on a private socket), for
// both builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "journey.h"
#include "support.h"

namespace fs = std::filesystem;
using korvu::test::read_file;

namespace {

// Drives the graph command from the main menu and back, holding the steps the tests share. A key
// goes in only once the prompt it answers is up. A failed ASSERT in a helper leaves that helper
// alone, and the calling test goes on to its next line.
class GraphJourney : public korvu::test::Journey {
protected:
    // Out of the viewer, declining to print, to rename and to plot again.
    void leave_plot() {
        keys("Escape");
        ASSERT_TRUE(wait_prompt(" Print this one ?")) << screen();
        keys("n");
        ASSERT_TRUE(wait_prompt(" Rename default graphfile ?")) << screen();
        keys("n");
        ASSERT_TRUE(wait_prompt(" Do you wish to plot more graphs with this data ?")) << screen();
        // Escape, not n, answers the last question and returns to the main menu, which is
        // recognised by the name of the file in use.
        keys("Escape");
        ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
    }
    // At "Do you wish to make changes ?": Y, the scale, the top and the number of lines
    // (empty for no change), then the answer to the change of superimposition.
    void change_settings(const std::vector<std::string>& values, const std::string& superimpose) {
        keys("y");
        const char* const prompts[] = {"  Define Graph Scale", "  Define Top of Graph", "  Define No. of Lines"};
        // values is read by index without a check, so it needs at least three entries: {"", "10",
        // ""} presses Enter at the scale, types 10 for the top and presses Enter at the number of
        // lines.
        for (std::size_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(wait_prompt(prompts[i])) << screen();
            if (!values[i].empty()) type(values[i]);
            keys("Enter");
        }
        ASSERT_TRUE(wait_prompt("  Do you wish to change Superimpose Mode ?")) << screen();
        // The answer takes effect without Enter; the redrawn settings are left for the caller to
        // wait for.
        keys(superimpose);
    }
    // Both plots of a test go to this name, so the first must be read before the second is made.
    fs::path txt() const { return work / "GRFFILES" / "HPFILTER.TXT"; }
};

TEST_F(GraphJourney, FixedRangeIsSweptPlottedWrittenAndShown) {
    to_menu();
    keys("g");
    ASSERT_TRUE(wait_for(" Frequency Range  5      30 - 3k   Hz                 80 COLUMNS")) << screen();
    ASSERT_TRUE(key("Down")) << screen();
    // Down moves from range 5 to 6 and Up goes back, so Enter picks 30 to 3k Hz.
    EXPECT_NE(screen().find(" Frequency Range  6     300 - 30k  Hz"), std::string::npos) << screen();
    ASSERT_TRUE(key("Up")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_prompt("Do you wish to make changes ?")) << screen();
    EXPECT_NE(screen().find("  Frequency Range    =   30 - 3k   Hz"), std::string::npos);
    EXPECT_NE(screen().find("  Minimum Amplitude  =    -17 dB"), std::string::npos) << screen();
    keys("n");
    ASSERT_TRUE(wait_for(" dB:                         HPFILTER                         Rev.")) << screen();
    ASSERT_TRUE(wait_for("Line 1  :  Use  ↑↓")) << screen();
    leave_plot();
    const std::string file = read_file(txt());
    EXPECT_EQ(file.substr(0, 6), "\r\n dB:");
    // Two blanks, six characters of name and 21 blanks put the caption in column 30.
    EXPECT_NE(file.find("\r\n\r\n  $5.TXT" + std::string(21, ' ') + "FREQUENCY (Hz)"), std::string::npos);
    EXPECT_NE(file.find("\r\n  0+"), std::string::npos);
    quit();
}

TEST_F(GraphJourney, TypedRangeFromAltGIsShownWideThenReplottedWithAnotherTop) {
    to_menu();
    keys("M-g");
    ASSERT_TRUE(wait_for(" Frequency Range  5")) << screen();
    keys("Left");
    ASSERT_TRUE(wait_for("USER DEFINED FREQUENCY RANGE")) << screen();
    keys("Enter");
    // No range has been typed yet, so the prompt offers zero; the value in brackets is what plain
    // Enter keeps, as the second round shows.
    ASSERT_TRUE(wait_prompt(" Start Frequency  (0.000000)")) << screen();
    type("10");
    keys("Enter");
    ASSERT_TRUE(wait_prompt("   End Frequency  (0.000000)")) << screen();
    type("1e6");
    keys("Enter");
    ASSERT_TRUE(wait_for("to use these values")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_prompt("Do you wish to make changes ?")) << screen();
    change_settings({"", "", ""}, "y");  // superimposition on
    ASSERT_TRUE(wait_for("  Superimpose Mode   -     ON")) << screen();
    ASSERT_TRUE(wait_prompt("Do you wish to make changes ?")) << screen();
    keys("n");
    ASSERT_TRUE(wait_for("←↕→")) << screen();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(key("Right")) << i << "\n" << screen();
    ASSERT_TRUE(wait_for("  Line 1  :")) << screen();
    leave_plot();
    const std::string first = read_file(txt());
    EXPECT_NE(first.find("\r\n      10.0                    100  "), std::string::npos);

    // The same range again with superimposition still on, but another top.
    keys("g");
    // The list opens at the range used last, so no Left is needed this time.
    ASSERT_TRUE(wait_for("USER DEFINED FREQUENCY RANGE")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_prompt(" Start Frequency  (10.0")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_prompt("   End Frequency  (1000000")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_for("to use these values")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_prompt("Do you wish to make changes ?")) << screen();
    change_settings({"", "10", ""}, "n");
    ASSERT_TRUE(wait_for("  Top of Graph       =     10")) << screen();
    ASSERT_TRUE(wait_prompt("Do you wish to make changes ?")) << screen();
    keys("n");  // another top clears the old curve: no question
    ASSERT_TRUE(wait_for("←↕→")) << screen();
    leave_plot();
    // Labels are padded to three places before the plus sign, so a top of 10 has one blank in
    // front where 0 has two.
    EXPECT_NE(read_file(txt()).find("\r\n 10+"), std::string::npos);
}

}  // namespace
