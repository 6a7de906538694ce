// The range selection screen, the user-defined range dialog and the settings dialog.
#include <gtest/gtest.h>

#include <string>

#include "graph/graph_state.h"
#include "graph/range_screen.h"
#include "graph/settings_dialog.h"
#include "graph_fixture.h"
#include "console/keys.h"
#include "core/build.h"
#include <utility>
#include <vector>

using namespace korvu;

namespace {

// Adds a look at cell attributes to the sandbox, since the highlighting that marks the current
// choice does not show in the text that row() returns.
class RangeScreen : public korvu::test::GraphSandbox {
protected:
    std::uint8_t attr(int x, int y) const { return con().cell(x, y).attr; }
};

// The two-decade list holds codes 1 to 10 from row 3 down, so code n stands on row n + 2 and code
// 5 on row 7. The width and the group name have fixed places beside the list, on rows 7 and 9.
TEST_F(RangeScreen, TwoDecadeListWithItsGroupNameAndWidth) {
    DEFAULTS.F_CODE = 5;
    keys->key(KEY_ESC);
    EXPECT_FALSE(SELECT_RANGE());
    EXPECT_EQ(row(3), " Frequency Range  1    .003 - .3   Hz");
    EXPECT_EQ(row(7), " Frequency Range  5      30 - 3k   Hz                 80 COLUMNS");
    EXPECT_EQ(row(9), " Frequency Range  7      3k - 300k Hz                 2 DECADES");
    EXPECT_EQ(row(12), " Frequency Range 10      3M - 300M Hz");
    EXPECT_EQ(row(13), "");
    EXPECT_EQ(attr(1, 7), ATTR_HIGHLIGHT);
    // The text of the entry is 37 characters long, and the highlight runs one column past it, to
    // column 38.
    EXPECT_EQ(attr(38, 7), ATTR_HIGHLIGHT);
    EXPECT_EQ(attr(39, 7), ATTR_NORMAL);
    EXPECT_EQ(attr(1, 6), ATTR_NORMAL);
    EXPECT_EQ(attr(53, 7), ATTR_HIGHLIGHT);
    EXPECT_EQ(attr(54, 9), ATTR_HIGHLIGHT);
    EXPECT_EQ(row(25), " Use ←↕→ to highlight option , then ◄─┘ to select  -  or ESC for main menu");
    EXPECT_EQ(DEFAULTS.F_CODE, 5);
}

TEST_F(RangeScreen, OneAndAHalfDecadesAndUserDefined) {
    DEFAULTS.F_CODE = 41;
    EXPECT_THROW(SELECT_RANGE(), ScriptExhausted);  // no keys: the screen as first drawn
    // This list holds codes 41 to 60, one to a row, so it ends on row 22 (3 + 19).
    EXPECT_EQ(row(3), " Frequency Range 41    .003 - .1   Hz");
    EXPECT_EQ(row(7).substr(38), "               132 COLUMNS");
    // Compared as raw bytes because the half sign is the single byte AB hex on the screen. The
    // space after it in the literal also ends the hex escape, which would otherwise take in the D
    // of DECADES.
    EXPECT_EQ(con().row_bytes(9).substr(53, 12), " 1\xAB DECADES ");
    EXPECT_EQ(row(22), " Frequency Range 60     10M - 300M Hz");

    restart();
    // Code 0 stands for the user-defined range, which has a screen of its own instead of a list.
    DEFAULTS.F_CODE = 0;
    keys->key(KEY_ESC);
    EXPECT_FALSE(SELECT_RANGE());
    EXPECT_EQ(row(3), "  USER DEFINED FREQUENCY RANGE");
    EXPECT_EQ(attr(1, 3), ATTR_NORMAL);
    // The highlight covers columns 2 to 31: the 28 characters of the text and one blank on either
    // side.
    EXPECT_EQ(attr(2, 3), ATTR_HIGHLIGHT);
    EXPECT_EQ(attr(31, 3), ATTR_HIGHLIGHT);
    EXPECT_EQ(attr(32, 3), ATTR_NORMAL);
    EXPECT_EQ(row(4), "");
    EXPECT_EQ(row(7), "");  // no width or group name beside it
    EXPECT_EQ(row(9), "");
}

// Left and Right move round a ring of groups and land on a fixed code in each: 0, 5, 20, 35, 50
// and back to 0, whatever code was left. Up and Down stay inside a group and stop at its ends. The
// cases on 31 and 32 pin the border between the one-decade and the three-decade codes.
TEST_F(RangeScreen, ArrowKeys) {
    struct Case { const char* what; int from, scan, to; };
    const Case cases[] = {
        {"Right from user defined", 0, SC_RIGHT, 5},   {"Left from user defined", 0, SC_LEFT, 50},
        {"Left from 2 decades", 5, SC_LEFT, 0},        {"Right from 2 decades", 1, SC_RIGHT, 20},
        {"Left from 1 decade", 31, SC_LEFT, 5},        {"Right from 1 decade", 11, SC_RIGHT, 35},
        {"Left from 3 decades", 32, SC_LEFT, 20},      {"Right from 3 decades", 40, SC_RIGHT, 50},
        {"Left from 1.5 decades", 60, SC_LEFT, 35},    {"Right from 1.5 decades", 45, SC_RIGHT, 0},
        {"Down on the last code", 10, SC_DOWN, 10},    {"Up on the first code", 11, SC_UP, 11},
        {"Down within a group", 11, SC_DOWN, 12},      {"Up within a group", 60, SC_UP, 59},
        {"Up in user defined", 0, SC_UP, 0},           {"Home means nothing", 7, SC_HOME, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        DEFAULTS.F_CODE = static_cast<std::int16_t>(c.from);
        // The arrow itself changes F_CODE; ESC only makes the function return false and does not
        // undo the move.
        keys->ext(c.scan).key(KEY_ESC);
        EXPECT_FALSE(SELECT_RANGE());
        EXPECT_EQ(DEFAULTS.F_CODE, c.to);
    }
}

TEST_F(RangeScreen, RightFromUserDefinedShowsCode5Highlighted) {
    DEFAULTS.F_CODE = 0;
    keys->ext(SC_RIGHT).key(KEY_ENTER);
    EXPECT_TRUE(SELECT_RANGE());
    EXPECT_EQ(DEFAULTS.F_CODE, 5);
    EXPECT_EQ(attr(2, 7), ATTR_HIGHLIGHT);
    EXPECT_EQ(row(14), "");  // the user-defined screen was cleared
}

// Two steps up from code 5 end on code 3, on row 5. Rows 6 and 7 must be normal again, so each
// step has to repaint the row it leaves as well as the one it enters.
TEST_F(RangeScreen, UpAndDownRedrawInPlace) {
    DEFAULTS.F_CODE = 5;
    keys->ext(SC_UP).ext(SC_UP).key(KEY_ENTER);
    EXPECT_TRUE(SELECT_RANGE());
    EXPECT_EQ(DEFAULTS.F_CODE, 3);
    EXPECT_EQ(attr(2, 5), ATTR_HIGHLIGHT);
    EXPECT_EQ(attr(2, 6), ATTR_NORMAL);
    EXPECT_EQ(attr(2, 7), ATTR_NORMAL);
}

// The start must be positive and the end greater than the start; only the question that failed is
// put again. A refused number is still stored and proposed next: -5 comes back as 5.000000, and an
// end of 5 is offered again although it is below 10. Text that is no number leaves the proposal as
// it was.
TEST_F(RangeScreen, UserDialogRefusesUntilBothFrequenciesServe) {
    DEFAULTS.F_CODE = 0;
    // The first Enter chooses the user-defined range and opens the dialog, each line answers one
    // question, and the last Enter accepts the values.
    keys->key(KEY_ENTER)
        .line("")      // start 0 kept: refused
        .line("abc")   // not a number
        .line("-5")    // not positive
        .line("10")
        .line("5")     // end below start
        .line("")      // still 5
        .line("10")    // equal to start
        .line("1e6")
        .key(KEY_ENTER);
    EXPECT_TRUE(SELECT_RANGE());
    EXPECT_EQ(to_ld(START_FREQ), 10);
    EXPECT_EQ(to_ld(END_FREQ), 1e6L);
    EXPECT_EQ(row(5), " Define Graph Characteristics");
    EXPECT_EQ(row(7), "");
    // Each question starts with a line feed after the echoed line end.
    EXPECT_EQ(row(8), " Start Frequency  (0.000000)");
    // A question takes two rows with its blank line, so the eight answers fill rows 8 to 22.
    EXPECT_EQ(row(9), "");
    EXPECT_EQ(row(10), " Start Frequency  (0.000000)  abc");
    EXPECT_EQ(row(12), " Start Frequency  (0.000000)  -5");
    EXPECT_EQ(row(14), " Start Frequency  (5.000000)  10");  // FREQ_TEXT shows the absolute value
    EXPECT_EQ(row(16), "   End Frequency  (0.000000)  5");
    EXPECT_EQ(row(18), "   End Frequency  (5.000000)");
    EXPECT_EQ(row(20), "   End Frequency  (5.000000)  10");
    EXPECT_EQ(row(22), "   End Frequency  (10.00000)  1e6");
    EXPECT_EQ(row(25), "  ◄─┘ to use these values");
}

TEST_F(RangeScreen, UserDialogProposesTheLastValues) {
    DEFAULTS.F_CODE = 0;
    START_FREQ = WorkReal(30);
    END_FREQ = WorkReal(3000);
    // Two empty lines keep 30 and 3000, the x declines them at the last prompt, and ESC then
    // leaves the range screen.
    keys->key(KEY_ENTER).line("").line("").key('x').key(KEY_ESC);
    EXPECT_FALSE(SELECT_RANGE());  // a key other than Enter shows the range screen again
    EXPECT_EQ(row(3), "  USER DEFINED FREQUENCY RANGE");
    EXPECT_EQ(row(5), "");
    // Declining does not put the old frequencies back or clear them; they remain for the next
    // dialog.
    EXPECT_EQ(to_ld(START_FREQ), 30);

    restart();
    DEFAULTS.F_CODE = 0;
    START_FREQ = WorkReal(30);
    END_FREQ = WorkReal(3000);
    keys->key(KEY_ENTER).line("").line("").key(KEY_ENTER);
    EXPECT_TRUE(SELECT_RANGE());
    // A proposal is eight characters wide whatever its size, so the number of decimals shrinks as
    // the value grows: 30.00000 but 3000.000.
    EXPECT_EQ(row(8), " Start Frequency  (30.00000)");
    EXPECT_EQ(row(10), "   End Frequency  (3000.000)");
}

// A range whose sweep the build cannot compute (the column step, a column's frequency or the
// response there beyond the build's floating type) is asked for again.
TEST_F(RangeScreen, UserDialogRefusesARangeTheBuildCannotSweep) {
    // The second-order RC high-pass: its response overflows far enough from its corner.
    CIRCUIT_FILE.close();
    ASSERT_EQ(CIRCUIT_FILE.create("DIVIDER.DAT"), 0);
    WRITE_RECORD(0, korvu::test::head_record(3, {4, 1, 3, 4}, "high-pass", 1));
    WRITE_RECORD(1, korvu::test::record(K_C, {1, 2, 0, 0}, {1e-6L}));
    WRITE_RECORD(2, korvu::test::record(K_R, {2, 4, 0, 0}, {1000}));
    WRITE_RECORD(3, korvu::test::record(K_C, {2, 3, 0, 0}, {1e-6L}));
    WRITE_RECORD(4, korvu::test::record(K_R, {3, 4, 0, 0}, {10000}));
    // These must agree with the node numbers in the head record above, because the test writes the
    // records itself and sets the circuit's state by hand.
    NONODES = 4;
    NODEIN = 1;
    NODEOUT = 3;
    NODECOM = 4;
    // The limit depends on the build's floating type, so each build has its own pairs. Every pair
    // is positive and in rising order, so it passes the checks on the single answers and can fail
    // only on the sweep.
    const std::vector<std::pair<const char*, const char*>> too_wide =
        BUILD_IS_REAL ? std::vector<std::pair<const char*, const char*>>{{"1e-10", "1e20"}, {"1", "1e19"},
                                                                         {"1e-38", "1"}, {"1e-30", "1e30"}}
                      : std::vector<std::pair<const char*, const char*>>{{"1e-3", "1e4000"}};
    for (const auto& [start, end] : too_wide) {
        SCOPED_TRACE(std::string(start) + " to " + end);
        DEFAULTS.F_CODE = 0;
        keys = use_headless();
        con().window(1, 3, 80, 24);
        // Cleared so that the 10 and 10000 checked below must come from this pass and not from the
        // pair before.
        START_FREQ = WorkReal(0);
        END_FREQ = WorkReal(0);
        // The refusal comes after both answers and goes back to the start question, so the first
        // pair takes rows 8 and 10 and the second rows 12 and 14.
        keys->key(KEY_ENTER).line(start).line(end).line("10").line("1e4").key(KEY_ENTER);
        EXPECT_TRUE(SELECT_RANGE());
        // If the first pair had been accepted, the second pair would still be waiting in the
        // script.
        EXPECT_EQ(keys->keys_left(), 0u);
        EXPECT_EQ(to_ld(START_FREQ), 10);
        EXPECT_EQ(to_ld(END_FREQ), 1e4L);
        EXPECT_EQ(row(12).substr(0, 19), " Start Frequency  (");  // asked again
        EXPECT_EQ(row(14).substr(0, 19), "   End Frequency  (");
        // An accepted user-defined range leaves the 132-column width set.
        EXPECT_EQ(COLUMNS, 132);
    }
}

class Settings : public korvu::test::GraphSandbox {
protected:
    void SetUp() override {
        GraphSandbox::SetUp();
        DEFAULTS.F_CODE = 5;
        SET_RANGE_CONSTANTS(5);
        MIN_GAIN = -17;
        MAX_GAIN = 0;
        // Starts false, so that a true afterwards can only have been set by GRAPH_SETTINGS.
        CLEAR_DATA = false;
    }
};

TEST_F(Settings, TheSettingsShown) {
    keys->key('n');
    GRAPH_SETTINGS();
    // The size in the heading is the number of columns of the range by the number of lines.
    EXPECT_EQ(row(5), " GRAPHPLOT PARAMETER SETTINGS ( 80*45)");
    EXPECT_EQ(row(6), " -------------------------------------");
    EXPECT_EQ(row(7), "");
    EXPECT_EQ(row(8), "  Frequency Range    =   30 - 3k   Hz");
    EXPECT_EQ(row(9), "  Maximum Amplitude  =      0 dB");
    EXPECT_EQ(row(10), "  Minimum Amplitude  =    -17 dB");
    EXPECT_EQ(row(11), "  Graph Scale        =     20");
    EXPECT_EQ(row(12), "  Top of Graph       =      5");
    EXPECT_EQ(row(13), "  No. of lines       =     45");
    EXPECT_EQ(row(14), "  Superimpose Mode   -    OFF");
    EXPECT_EQ(row(15), "");
    EXPECT_EQ(row(16), "  Do you wish to make changes ?");
    EXPECT_EQ(row(25), "");
    EXPECT_TRUE(CLEAR_DATA);  // superimposition off: the grid is cleared
}

// The Enhanced Mode line and its question appear only when LPT is not 0 and EMPH or DOUBLE is on;
// either one is enough.
TEST_F(Settings, EnhancedModeOnlyForAPrinterModeThatCanUseIt) {
    struct Case { int lpt; bool emph, dbl, shown; };
    const Case cases[] = {{0, true, true, false}, {1, false, false, false}, {1, true, false, true},
                          {50, false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("LPT " + std::to_string(c.lpt) + (c.emph ? " EMPH" : "") + (c.dbl ? " DOUBLE" : ""));
        restart();
        DEFAULTS.LPT = static_cast<std::int16_t>(c.lpt);
        DEFAULTS.EMPH = c.emph;
        DEFAULTS.DOUBLE = c.dbl;
        ENHANCED = true;
        // After Y come the scale, the top and the number of lines, each kept by an empty line,
        // then the superimpose question. The last n answers the question about changes, which is
        // put again after a round of changes.
        keys->key('Y').line("").line("").line("").key('n');
        if (c.shown) keys->key('y');
        keys->key('n');
        GRAPH_SETTINGS();
        EXPECT_EQ(row(15), c.shown ? "  Enhanced Mode      -    OFF" : "");
        EXPECT_EQ(keys->keys_left(), 0u);  // the Enhanced question took its key only when shown
        // The y reverses the mode, so ENHANCED goes from true to false; where the question is not
        // put it stays true.
        EXPECT_EQ(ENHANCED, !c.shown);
        EXPECT_EQ(row(16), c.shown ? "" : "  Do you wish to make changes ?");
    }
}

// Bad input is handled in three ways: a scale is asked for again until it is a multiple of 4, the
// top is clamped to the limit, and a number of lines out of range is dropped for the old value.
TEST_F(Settings, ChangesAreCheckedAndClearTheGrid) {
    keys->key('y')
        .line("10")    // not a multiple of 4: asked again
        .line("")      // still 10
        .line("120")
        .line("350")   // clamped to 200
        .line("90")    // outside 1..86: keeps 45
        .key('y')      // superimposition on
        .key('n');
    GRAPH_SETTINGS();
    EXPECT_EQ(DEFAULTS.SCALE, 120);
    EXPECT_EQ(DEFAULTS.TOP, 200);
    EXPECT_EQ(DEFAULTS.NO_LINES, 45);
    EXPECT_TRUE(SUPERIMPOSE);
    EXPECT_TRUE(CLEAR_DATA);  // a changed value clears: no question
    EXPECT_EQ(screen().find("clear previous data"), std::string::npos);
    EXPECT_EQ(row(11), "  Graph Scale        =    120");
    EXPECT_EQ(row(12), "  Top of Graph       =    200");
    EXPECT_EQ(row(14), "  Superimpose Mode   -     ON");
}

// Each part of the script stops one question further on, so the exception leaves the screen as it
// stands while that question waits.
TEST_F(Settings, ChangeLinesAndHints) {
    keys->key('y');
    EXPECT_THROW(GRAPH_SETTINGS(), ScriptExhausted);
    EXPECT_EQ(row(17), "");
    EXPECT_EQ(row(18), "  Define Graph Scale");
    // The hint does not list every scale that is taken: 120 is accepted too.
    EXPECT_EQ(row(25), " 4  8  12  20  40  60  80 or ◄─┘ for no change");
    restart();
    keys->key('y').line("");
    EXPECT_THROW(GRAPH_SETTINGS(), ScriptExhausted);
    EXPECT_EQ(row(19), "  Define Top of Graph");
    EXPECT_EQ(row(25), " Range Limits ±200 or ◄─┘ for no change");
    restart();
    keys->key('y').line("").line("-300");
    EXPECT_THROW(GRAPH_SETTINGS(), ScriptExhausted);
    // The clamped value is in DEFAULTS before the later questions are answered.
    EXPECT_EQ(DEFAULTS.TOP, -200);
    EXPECT_EQ(row(20), "  Define No. of Lines");
    EXPECT_EQ(row(25), " 1 to 86 or ◄─┘ for no change");
    restart();
    keys->key('y').line("").line("").line("86");
    EXPECT_THROW(GRAPH_SETTINGS(), ScriptExhausted);
    EXPECT_EQ(DEFAULTS.NO_LINES, 86);
    EXPECT_EQ(row(21), "  Do you wish to change Superimpose Mode ?");
    EXPECT_EQ(row(25), "");
}

// With superimposition on and no value changed, the program cannot tell whether the old curves
// should go, so it asks. Typing 20 for a scale that is already 20 counts as no change. Only a yes
// clears the data.
TEST_F(Settings, SuperimposedPlotAsksWhetherToClear) {
    struct Case { const char* what; char answer; bool cleared; };
    // An answer of 0 stands for an extended key, sent as F1 below.
    const Case cases[] = {{"kept", 'n', false}, {"cleared", 'y', true}, {"an extended key keeps", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        SUPERIMPOSE = true;
        keys->key('y').line("20").line("").line("").key('n');  // the same value or Enter: no change
        keys->key('n');
        if (c.answer) keys->key(c.answer);
        else keys->ext(SC_F1);
        GRAPH_SETTINGS();
        EXPECT_EQ(CLEAR_DATA, c.cleared);
        EXPECT_EQ(row(17), "  Do you wish to clear previous data ?");
        EXPECT_EQ(keys->keys_left(), 0u);
    }
}

}  // namespace
