// The graph command as a whole: the sweep, the plot written and shown, superimposition
// after an edit and across circuit files, and the settings load that keeps the grid.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "graph/graph_state.h"
#include "app/menu.h"
#include "files/defaults.h"
#include "graph/graph_command.h"
#include "graph/graph_file.h"
#include "graph_fixture.h"
#include "console/keys.h"

using namespace korvu;
using korvu::test::record;
using korvu::test::write_file;
using korvu::test::DECLINE_AFTER_PLOT;

namespace {

const std::string CRLF = "\r\n";
std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Text after the last CRLF is dropped: "a\r\nb" gives only "a".
std::vector<std::string> lines_of(const std::string& file) {
    std::vector<std::string> out;
    std::size_t p = 0;
    for (std::size_t q; (q = file.find(CRLF, p)) != std::string::npos; p = q + 2) out.push_back(file.substr(p, q - p));
    return out;
}

// The line of curve row r in a graph file (three head lines come first).
std::string curve_row(const std::string& file, int r) {
    // Rows count from 1 and the list from 0, so row 26 is lines[28]. A file too short gives an
    // empty string, which fails the comparison instead of reading past the end.
    const auto lines = lines_of(file);
    return static_cast<std::size_t>(r + 2) < lines.size() ? lines[static_cast<std::size_t>(r + 2)] : "";
}

// Writes a settings file naming DIVIDER.DAT. The four arguments lead the number line and the rest
// is fixed: def_file(5, 20, 5, 45) writes "5 20 5 45 0 1 0 0".
void def_file(int f_code, int scale, int top, int lines) {
    std::ostringstream s;
    s << "\\\r\nDIVIDER.DAT\r\n" << f_code << " " << scale << " " << top << " " << lines << " 0 1 0 0\r\n";
    write_file("KORVU.DEF", s.str());
}

class Graph : public korvu::test::GraphSandbox {
protected:
    void SetUp() override {
        GraphSandbox::SetUp();
        // Range 5 is 30 Hz to 3 kHz, already selected when the range screen opens, so a bare Enter
        // takes it.
        DEFAULTS.F_CODE = 5;
    }
    // 3000 ohm from output to common in place of 1000: -2.50 dB.
    void edit_divider() { WRITE_RECORD(2, record(K_R, {2, 3, 0, 0}, {3000})); }
    // Keys of a plot that turns superimposition on, keeps the values and keeps the grid.
    void superimposing_plot() { keys->key(KEY_ENTER).key('y').line("").line("").line("").key('y').key('n').key('n').key(KEY_ESC).keys(DECLINE_AFTER_PLOT); }
    std::string txt() const { return graph_file("DIVIDER.TXT"); }
};

// A backend that notes, at each column's look for a key, what the terminal was last shown.
struct SweepWatcher : HeadlessBackend {
    std::string shown;
    std::vector<std::string> seen_at_keys;
    void present(const Console& con) override {
        HeadlessBackend::present(con);
        shown = con.screen_utf8();
    }
    bool key_waiting(Console& con) override {
        // Noted before the base class answers, so each entry is what had been presented when the
        // sweep came to look. A counter drawn but not yet presented would be missing from it.
        seen_at_keys.push_back(shown);
        return HeadlessBackend::key_waiting(con);
    }
};

TEST_F(Graph, SweepIsSeenWhileItRuns) {
    auto watcher = std::make_shared<SweepWatcher>();
    keys = watcher;
    con().set_backend(keys);
    keys->key(KEY_ENTER).key('n').key(KEY_ESC).keys(DECLINE_AFTER_PLOT);
    GRAPHPLOT();
    // Columns 5 to 79 make 75 looks: entry 0 belongs to column 5 and entry 74 to column 79. The
    // assertion also guards the indexing below.
    ASSERT_GE(watcher->seen_at_keys.size(), 75u);
    EXPECT_NE(watcher->seen_at_keys[0].find("You selected   30 - 3k   Hz Range"), std::string::npos) << watcher->seen_at_keys[0];
    EXPECT_NE(watcher->seen_at_keys[0].find("   5"), std::string::npos);
    EXPECT_NE(watcher->seen_at_keys[74].find("   79"), std::string::npos);
}

const std::string DIVIDER_ROW = "   :" + std::string(75, '.');               // -6.02 dB: line 26, value 8
// Row 19 is a grid line, dashes at both ends with 75 blanks between; the curve fills the blanks
// and leaves the dashes.
const std::string EDITED_ROW = "   -" + std::string(75, '\'') + "-";        // -2.50 dB: line 19, value 16

TEST_F(Graph, SweepFillsTheGainsAndTouchesOnlyTheCounter) {
    // SWEEP is called here without GRAPHPLOT, so the test itself must set up the range first.
    SET_RANGE_CONSTANTS(5);
    con().gotoxy(1, 5);
    EXPECT_TRUE(SWEEP());
    // Two equal resistors halve the voltage: 20 * log10(1000 / 2000) = -6.0206 dB, the same at
    // every frequency.
    EXPECT_NEAR(to_ld(GAIN_TABLE[5]), -6.0206L, 1e-4L);
    EXPECT_NEAR(to_ld(GAIN_TABLE[79]), -6.0206L, 1e-4L);
    // Column 79 is the last of this range; the entry after it must stay untouched.
    EXPECT_EQ(to_ld(GAIN_TABLE[80]), 0);
    EXPECT_EQ(MIN_GAIN, -6);
    EXPECT_EQ(MAX_GAIN, -6);
    // The whole screen is checked, so a stray character in any row but the counter's fails the
    // test.
    for (int y = 1; y <= 25; ++y) EXPECT_EQ(row(y), y == 7 ? "   79" : "") << "row " << y;
    EXPECT_EQ(keys->bells(), 0);
}

TEST_F(Graph, SweepWithAltKeyShowsTheDiagnosticLines) {
    SET_RANGE_CONSTANTS(5);
    ALT_KEY = true;
    EXPECT_TRUE(SWEEP());
    EXPECT_NE(screen().find(" Y21      "), std::string::npos);
    EXPECT_NE(screen().find(" Freq"), std::string::npos);
}

TEST_F(Graph, KeysDuringTheSweep) {
    struct Case { const char* what; std::string ahead; bool finished; };
    // The third case gives its length because the literal starts with a zero byte, which would
    // otherwise end the string at once. That zero marks an extended key, so the 0x1b after it must
    // not be taken for ESC.
    const Case cases[] = {
        {"ESC stops at the first column", "\x1b", false},
        {"other keys are dropped", "xy", true},
        {"an extended key is dropped whole", std::string("\0\x1b", 2), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        SET_RANGE_CONSTANTS(5);
        keys->ahead(c.ahead);
        EXPECT_EQ(SWEEP(), c.finished);
        // Column 6 is the second one, so a gain there shows that the sweep went on past its first
        // look for a key.
        EXPECT_EQ(to_ld(GAIN_TABLE[6]) != 0, c.finished);
    }
}

TEST_F(Graph, UserDefinedSweepLabelsItsAxis) {
    DEFAULTS.F_CODE = 0;
    START_FREQ = WorkReal(10);
    END_FREQ = WorkReal(1e6L);
    SET_RANGE_CONSTANTS(0);
    EXPECT_TRUE(SWEEP());
    const std::string gap = sp(16);
    // Each label takes 8 characters and the gap 16, so a decade is 24 columns wide; 10 Hz to 1 MHz
    // is five decades and needs six labels.
    EXPECT_EQ(AXIS_ROWS(0), "   10.0 " + gap + "   100  " + gap + "   1.00k" + gap + "   10.0k" + gap + "   100k " +
                                gap + "   1.00M");
}

TEST_F(Graph, PlotsTheDividerWritesAndShowsIt) {
    keys->key(KEY_ENTER).key('n');
    // The script holds no key for the viewer, so the exception leaves the viewer's screen in place
    // for the checks below.
    EXPECT_THROW(GRAPHPLOT(), ScriptExhausted);  // stopped in the viewer
    EXPECT_EQ(row(3), " dB:" + sp(26) + "DIVIDER" + sp(26) + "Rev.7");
    EXPECT_EQ(row(25), "  Line 1  :  Use  ↑↓  PgUp/PgDn  Home/End  to view data  :  ESC to Continue");
    EXPECT_EQ(curve_row(txt(), 26), DIVIDER_ROW);
    // The -5 dB mark on row 24 fixes the scale. At half a dB a row, -6.02 dB falls two rows lower,
    // on 26, and -2.50 dB five rows higher, on 19.
    EXPECT_EQ(curve_row(txt(), 24), " -5+" + sp(75) + "+");
    EXPECT_FALSE(CLEAR_DATA);
    // The plot records the settings its grid was drawn with; a later settings load must match them
    // for the grid to be kept.
    EXPECT_TRUE(GRID_SETTINGS.plotted);
    EXPECT_EQ(GRID_SETTINGS.F_CODE, 5);
    EXPECT_EQ(GRID_SETTINGS.SCALE, 20);
    EXPECT_EQ(GRID_SETTINGS.TOP, 5);
    EXPECT_EQ(GRID_SETTINGS.NO_LINES, 45);

    restart();
    keys->key(KEY_ENTER).key('n').key(KEY_ESC).keys(DECLINE_AFTER_PLOT);
    GRAPHPLOT();
    // The viewer left, the title redrawn and the questions of the files answered.
    EXPECT_NE(screen().find(" Do you wish to plot more graphs with this data ?"), std::string::npos);
    EXPECT_NE(row(1), "");
    EXPECT_EQ(keys->keys_left(), 0u);
}

TEST_F(Graph, UserDefinedGraphIsShownWide) {
    DEFAULTS.F_CODE = 0;
    // The user-defined range asks for its start and end frequencies before it goes on, hence the
    // two typed lines.
    keys->key(KEY_ENTER).line("10").line("1e6").key(KEY_ENTER).key('n');
    EXPECT_THROW(GRAPHPLOT(), ScriptExhausted);
    EXPECT_EQ(row(25), "  Line 1  :  Use  ←↕→  PgUp/PgDn  Home/End  to view data  :  ESC to Continue");
    const auto lines = lines_of(txt());
    EXPECT_EQ(lines[2], "   :" + AXIS_ROWS(-14));
    EXPECT_EQ(curve_row(txt(), 26), "   :" + std::string(127, '.'));
    const std::string gap = sp(16);
    // Curve row 45 is lines[49 - 2], so the labels stand two lines below the last row, with three
    // more blanks in front than AXIS_ROWS(0) gives.
    EXPECT_EQ(lines[49], "      10.0 " + gap + "   100  " + gap + "   1.00k" + gap + "   10.0k" + gap + "   100k " + gap +
                             "   1.00M");
    EXPECT_EQ(lines[51].substr(0, 8 + 47), "  $0.TXT" + sp(47));
}

TEST_F(Graph, YouSelectedThenEscDuringTheSweep) {
    // A marker in the grid: it survives only if the broken-off sweep neither clears the grid nor
    // draws on it.
    GRAPH_GRID[20][20] = 0x5A;
    keys->key(KEY_ENTER).ahead("\x1b");
    GRAPHPLOT();
    EXPECT_EQ(row(4), "You selected   30 - 3k   Hz Range");
    EXPECT_EQ(row(25), " ESC will return you to Main Menu");
    EXPECT_EQ(GRAPH_GRID[20][20], 0x5A);
    EXPECT_FALSE(std::filesystem::exists(dir / "GRFFILES" / "DIVIDER.TXT"));
}

TEST_F(Graph, EscOnTheRangeScreenAndFaultyCircuitsReturnAtOnce) {
    keys->ext(SC_DOWN).key(KEY_ESC);
    GRAPHPLOT();
    // Down moved the selection from 5 to 6, and ESC leaves the screen without putting it back.
    EXPECT_EQ(DEFAULTS.F_CODE, 6);
    EXPECT_FALSE(std::filesystem::exists(dir / "GRFFILES" / "DIVIDER.TXT"));

    restart();
    NONODES = 2;
    GRAPHPLOT();  // no keys: any question would run out of script
    EXPECT_EQ(row(4), " ERROR in definition of Input/Output/Common Nodes !");

    restart();
    // The output now equals the input, node 1, which gives the 1/1/3 of the message.
    NODEOUT = 1;
    GRAPHPLOT();
    EXPECT_EQ(row(4), " ERROR - Input/Output/Common Nodes 1/1/3 must be three different nodes !");
}

TEST_F(Graph, GainsAtTheAnalysisFloorPlotNothing) {
    // The output hangs on the common node alone: an Av of zero, -999 dB.
    WRITE_RECORD(1, record(K_R, {1, 3, 0, 0}, {1000}));
    keys->key(KEY_ENTER).key('n').key(KEY_ESC).keys(DECLINE_AFTER_PLOT);
    GRAPHPLOT();
    EXPECT_EQ(MIN_GAIN, -999);
    EXPECT_EQ(MAX_GAIN, -999);
    for (int r = 1; r <= 45; ++r) {
        const std::string line = curve_row(txt(), r);
        // The search starts at column 4 because the left margin can itself hold a ':', as row 26
        // does in "   :".
        EXPECT_EQ(line.find_first_of(".':", 4), std::string::npos) << "row " << r;
    }
}

TEST_F(Graph, SuperimposedAfterAnEdit) {
    keys->key(KEY_ENTER).key('n').key(KEY_ESC).keys(DECLINE_AFTER_PLOT);
    GRAPHPLOT();
    // Only the circuit record changes between the plots. The grid still holds the first curve, so
    // the file must show both.
    edit_divider();
    superimposing_plot();
    GRAPHPLOT();
    EXPECT_EQ(keys->keys_left(), 0u);  // the question to clear was asked and answered
    EXPECT_EQ(curve_row(txt(), 26), DIVIDER_ROW);
    EXPECT_EQ(curve_row(txt(), 19), EDITED_ROW);
}

// Each case plots the divider, loads a settings file that matches the grid or differs in one
// value, then plots a second circuit superimposed. Only the matching file may leave the first
// curve on the graph.
TEST_F(Graph, AcrossCircuitFilesWhenTheSettingsLoadKeepsTheGrid) {
    struct Case { const char* what; int f_code, scale, top, lines; bool kept; };
    const Case cases[] = {
        {"the same settings", 5, 20, 5, 45, true},     {"another range", 6, 20, 5, 45, false},
        {"another scale", 5, 40, 5, 45, false},        {"another top", 5, 20, 0, 45, false},
        {"another number of lines", 5, 20, 5, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        keys->key(KEY_ENTER).key('n').key(KEY_ESC).keys(DECLINE_AFTER_PLOT);
        GRAPHPLOT();
        // Both are turned on so that the load can be seen to turn them off, even where it keeps
        // the grid.
        SUPERIMPOSE = ENHANCED = true;
        def_file(c.f_code, c.scale, c.top, c.lines);
        LOAD_DEFAULTS();
        EXPECT_FALSE(SUPERIMPOSE);
        EXPECT_FALSE(ENHANCED);
        EXPECT_EQ(CLEAR_DATA, !c.kept);
        // The second circuit file: the edited divider.
        CIRCUIT_FILE.close();
        ASSERT_EQ(CIRCUIT_FILE.create("OTHER.DAT"), 0);
        WRITE_RECORD(0, korvu::test::head_record(3, {3, 1, 2, 3}, "", 1));
        WRITE_RECORD(1, record(K_R, {1, 2, 0, 0}, {1000}));
        WRITE_RECORD(2, record(K_R, {2, 3, 0, 0}, {3000}));
        DATAFILE_NAME = "OTHER.DAT";
        // Put back to the first plot's values, so the second plot sees no difference itself. A
        // grid refused at the load must stay refused all the same.
        DEFAULTS.F_CODE = 5;
        DEFAULTS.SCALE = 20;
        DEFAULTS.TOP = 5;
        DEFAULTS.NO_LINES = 45;
        // A kept grid brings one more question, answered by the extra 'n' of superimposing_plot.
        // Where the grid is already to be cleared, that key would be left over.
        if (c.kept) superimposing_plot();
        else keys->key(KEY_ENTER).key('y').line("").line("").line("").key('y').key('n').key(KEY_ESC).keys(DECLINE_AFTER_PLOT);
        GRAPHPLOT();
        EXPECT_EQ(keys->keys_left(), 0u);
        const std::string file = graph_file("OTHER.TXT");
        // Without the first curve, row 26 holds nothing but its margin mark.
        EXPECT_EQ(curve_row(file, 26), c.kept ? DIVIDER_ROW : "   :");
        EXPECT_EQ(curve_row(file, 19), EDITED_ROW);
    }
}

TEST_F(Graph, ChangedSettingsCannotShareTheGrid) {
    struct Case { const char* what; bool through_dialog; };
    for (const Case& c : {Case{"changed in the defaults dialog", true}, Case{"nothing plotted yet", false}}) {
        SCOPED_TRACE(c.what);
        restart();
        def_file(5, 20, 5, 45);
        if (c.through_dialog) {
            keys->key(KEY_ENTER).key('n').key(KEY_ESC).keys(DECLINE_AFTER_PLOT);
            GRAPHPLOT();
        }
        LOAD_DEFAULTS();
        // The settings file is the same in both cases. With a plot behind it the grid is kept;
        // with none there is nothing to share, so it is marked for clearing.
        EXPECT_EQ(CLEAR_DATA, !c.through_dialog);
        if (c.through_dialog) {
            // An empty line keeps a value, so only the second answer, the scale, changes from 20
            // to 40.
            keys->line("").line("40").line("").line("").line("").line("");
            DEFAULTS_DIALOG();
            EXPECT_EQ(DEFAULTS.SCALE, 40);
            EXPECT_TRUE(CLEAR_DATA);
        }
    }
}

TEST_F(Graph, AnotherRangeClearsEvenWhenEscLeftItSelected) {
    keys->key(KEY_ENTER).key('n').key(KEY_ESC).keys(DECLINE_AFTER_PLOT);
    GRAPHPLOT();
    EXPECT_FALSE(CLEAR_DATA);
    keys->ext(SC_RIGHT).key(KEY_ESC);  // code 20 stays selected
    GRAPHPLOT();
    // Choosing another range is not enough to give up the grid, since no sweep was started with
    // it.
    EXPECT_FALSE(CLEAR_DATA);
    // Enter now starts a sweep with code 20 and ESC breaks it off, yet the grid must already be
    // marked: the old curve belongs to range 5.
    keys->key(KEY_ENTER).ahead("\x1b");
    GRAPHPLOT();
    EXPECT_TRUE(CLEAR_DATA);
}

TEST_F(Graph, TestFacilityPattern) {
    TEST_FACILITY = true;
    WRITE_RECORD(1, record(K_R, {1, 3, 0, 0}, {1000}));  // nothing of the curve on the graph
    keys->key(KEY_ENTER).key('n').key(KEY_ESC).keys(DECLINE_AFTER_PLOT);
    GRAPHPLOT();
    // The pattern takes 11 columns after the margin and 64 blanks follow, filling the 75 columns
    // of the graph.
    EXPECT_EQ(curve_row(txt(), 2), "   \xDB ....''''::" + sp(64));
}

// The menu runs the command: " Graph plot          " and Alt-G.
class GraphMenu : public korvu::test::GraphSandbox {
protected:
    void SetUp() override {
        GraphSandbox::SetUp();
        // Closed before the move, because RUN_KORVU is to open the circuit itself, from DATFILES,
        // by the name in the settings file.
        CIRCUIT_FILE.close();
        std::filesystem::create_directory(dir / "DATFILES");
        std::filesystem::rename(dir / "DIVIDER.DAT", dir / "DATFILES" / "DIVIDER.DAT");
        def_file(5, 20, 5, 45);
        MENU_ITEM = MI_OPEN;
        ::unsetenv("87");
    }
};

TEST_F(GraphMenu, GraphPlotEntryAndAltG) {
    struct Case { const char* what; bool alt; };
    for (const Case& c : {Case{"menu letter", false}, Case{"Alt-G", true}}) {
        SCOPED_TRACE(c.what);
        restart();
        keys->keys("x").key(KEY_ENTER);
        if (c.alt) keys->alt('g');
        else keys->keys("g");
        // The keys end when the range screen asks for one, so the exception shows that the command
        // was reached and leaves that screen to be read.
        EXPECT_THROW(RUN_KORVU(), ScriptExhausted);
        EXPECT_EQ(row(7), " Frequency Range  5      30 - 3k   Hz                 80 COLUMNS");
        // Both ways lead to the same screen; only Alt-G asks for the files of every print mode.
        EXPECT_EQ(GRAPH_ALL_FILES(), c.alt);
        CIRCUIT_FILE.close();
    }
}

}  // namespace
