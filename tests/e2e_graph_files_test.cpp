// Journeys through what follows a plot in a real terminal (tmux on a private socket), for
// both builds: the mode's file printed to an LPT1 file, renamed, listed and plotted again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "journey.h"
#include "support.h"

namespace fs = std::filesystem;
using korvu::test::read_file;
using korvu::test::write_file;

namespace {

class GraphFilesJourney : public korvu::test::Journey {
protected:
    void SetUp() override {
        Journey::SetUp();
        if (IsSkipped()) return;
        // The shipped settings with print mode 1, GRF.
        std::string def = read_file(work / "KORVU.DEF");
        const std::string lines_and_mode = "    45     0";
        def.replace(def.find(lines_and_mode), lines_and_mode.size(), "    45     1");
        write_file(work / "KORVU.DEF", def);
        shell_lines = "export KORVU_LPT1='" + printer().string() + "'";
    }
    fs::path printer() const { return work / "PRINTER.OUT"; }
    fs::path graphs() const { return work / "GRFFILES"; }
};

TEST_F(GraphFilesJourney, GrfPrintedToAFileRenamedListedAndPlottedAgain) {
    to_menu();
    keys("g");
    ASSERT_TRUE(wait_for(" Frequency Range  5      30 - 3k   Hz")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_prompt("Do you wish to make changes ?")) << screen();
    keys("n");
    ASSERT_TRUE(wait_for(" dB:                         HPFILTER                         Rev.")) << screen();
    keys("Escape");
    ASSERT_TRUE(wait_prompt(" Print this one ?")) << screen();
    // Only the mode's file is left once the text graph has been shown.
    EXPECT_FALSE(fs::exists(graphs() / "HPFILTER.TXT"));
    const std::string grf = read_file(graphs() / "HPFILTER.GRF");
    EXPECT_EQ(grf.substr(0, 8), "\x1b" "0\r\n dB:");

    keys("y");
    // The screen stays five seconds after the interpreter, then the questions go on.
    ASSERT_TRUE(wait_prompt(" Rename default graphfile ?", 20)) << screen();
    EXPECT_NE(drawn().find("HPFILTER.GRF is being printed"), std::string::npos);
    expect_pauses({2000, 5000});
    EXPECT_EQ(read_file(printer()), grf + "\f");

    keys("y");
    ASSERT_TRUE(wait_prompt(" Type name of graphfile")) << screen();
    type("new.doc");
    keys("Enter");
    ASSERT_TRUE(wait_prompt(" Do you wish to plot more graphs with this data ?")) << screen();
    EXPECT_NE(screen().find(" Directory of  GRFFILES"), std::string::npos) << screen();
    EXPECT_NE(screen().find("NEW      GRF"), std::string::npos) << screen();
    EXPECT_NE(screen().find("ESC will return you to Main Menu"), std::string::npos) << screen();
    EXPECT_EQ(read_file(graphs() / "NEW.GRF"), grf);
    EXPECT_FALSE(fs::exists(graphs() / "HPFILTER.GRF"));

    // Again from the same sweep: straight to the settings with its extremes.
    keys("x");
    ASSERT_TRUE(wait_prompt("Do you wish to make changes ?")) << screen();
    EXPECT_NE(screen().find("  Minimum Amplitude  =    -17 dB"), std::string::npos) << screen();
    keys("n");
    ASSERT_TRUE(wait_for(" dB:                         HPFILTER")) << screen();
    keys("Escape");
    ASSERT_TRUE(wait_prompt(" Print this one ?")) << screen();
    keys("n");
    ASSERT_TRUE(wait_prompt(" Rename default graphfile ?")) << screen();
    // Esc at the name prompt keeps the default name.
    keys("y");
    ASSERT_TRUE(wait_prompt(" Type name of graphfile")) << screen();
    type("x");
    ASSERT_TRUE(wait_prompt(" Type name of graphfile")) << screen();
    keys("Escape");
    ASSERT_TRUE(wait_prompt(" Do you wish to plot more graphs with this data ?")) << screen();
    EXPECT_NE(screen().find("HPFILTER GRF"), std::string::npos) << screen();
    keys("Escape");
    ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
    EXPECT_TRUE(fs::exists(graphs() / "HPFILTER.GRF"));
    EXPECT_TRUE(fs::exists(graphs() / "NEW.GRF"));
    EXPECT_FALSE(fs::exists(graphs() / "X.GRF"));

    quit();
}

}  // namespace
