// The character-graph file: the plain-text graph byte for byte, and the slot logic of the
// printer modes with recognisable control strings.
#include <gtest/gtest.h>

#include <string>

#include "graph/graph_state.h"
#include "core/runerror.h"
#include "graph/graph_command.h"
#include "graph/graph_file.h"
#include "graph_fixture.h"
#include "dos/dos.h"
#include "ui/console_utils.h"

using namespace korvu;

namespace {

// Sends hand-set gains through the plot to disk and compares the bytes that arrive there. A test
// sets DEFAULTS and the range constants, fills GAIN_TABLE, and calls PLOT_GRAPH, which marks the
// grid and writes the text file; graph_file reads it back. For the printer modes WRITE_GRAPH then
// writes the same grid again with its own extension, slots and cell writer. Settings, gains and
// grid are globals, so the range has to be set before the plot and the plot has to come before
// WRITE_GRAPH.
const std::string CRLF = "\r\n";
// The numbers in these names are row indexes without their minus sign: range code 5 takes layout
// -12 for the dots and -11 for the axis, code 36 takes -6 and -5. AXIS_5 therefore belongs to code
// 36, not to code 5. The label rows are indexed by the range code itself.
const std::string DOTS_12 = " .   .   .  . . . . .     .    .  .  .   .   .  . . . . .     .    .  .  .  ";
const std::string AXIS_11 = ".:...:...:..:.:.:.:.:.....:....:..:..:...:...:..:.:.:.:.:.....:....:..:..:..";
const std::string LABELS_5 = "  30      50   70   100        200   300     500  700   1000      2000   3000";
const std::string DOTS_6 = "   .    .   .  .  . . . .      .    .      .    .   .  .  . . . .      .    .      .    .   .  .  . . . .      .    .      .    ";
const std::string AXIS_5 = "...:....:...:..:..:.:.:.:......:....:......:....:...:..:..:.:.:.:......:....:......:....:...:..:..:.:.:.:......:....:......:....";
const std::string LABELS_36 = "    30       50    70   100         200    300      500   700   1000        2000   3000     5000  7000  10000      20000  30000";

// n must not be negative, since the cast would turn it into a huge count.
std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Slot i holds "<i>", so the file shows where each control string went.
GraphSlots marked_slots() {
    GraphSlots s;
    for (int i = 1; i <= 14; ++i) s[static_cast<std::size_t>(i - 1)] = "<" + std::to_string(i) + ">";
    return s;
}

std::string prepared() { return "[prep]"; }
// Value 8 gives "i". Value 0 would give "a", yet the expected rows hold blanks there, so an empty
// cell must not come out through this function.
std::string letter_cell(std::uint8_t v) { return std::string(1, static_cast<char>('a' + v % 26)); }
const CellWriter LETTERS = {prepared, letter_cell};

class GraphFile : public korvu::test::GraphSandbox {
protected:
    void SetUp() override {
        GraphSandbox::SetUp();
        // The code is stored here and also passed to SET_RANGE_CONSTANTS, which takes it as an
        // argument; a test that changes the range has to change both.
        DEFAULTS.F_CODE = 5;
        DEFAULTS.NO_LINES = 10;
        SET_RANGE_CONSTANTS(5);
    }
    // Line 4 of the 80-column graph: a flat curve at TOP, one cell with a second curve's
    // upper eighth, and a point above the top in column 6.
    void two_curves() {
        // The second plot adds to the first because PLOT_GRAPH leaves CLEAR_DATA false. At -100 dB
        // the second curve falls below the graph except in two columns. Column 10 then holds 8
        // from the first curve and 128 from the second, together 136, which prints as ":".
        flat_gains(5);
        PLOT_GRAPH();
        flat_gains(-100);
        GAIN_TABLE[10] = WorkReal(5.25L);
        GAIN_TABLE[6] = WorkReal(12);
        PLOT_GRAPH();
    }
};

TEST_F(GraphFile, PlainTextGraphByteForByte) {
    two_curves();
    EXPECT_EQ(GRAPH_NAME, "DIVIDER.TXT");
    // Row 1 has a mark in column 6, so it is filled with 73 blanks up to column 79, while rows
    // without mark or tick stop after their label. The zero byte is built with std::string(1,
    // '\0') because a "\0" literal would be taken as an empty C string. Counted without that byte,
    // the 29 blanks equal the 8 characters of "  $5.TXT" plus the gap of 21, so the dashes start
    // under FREQUENCY.
    const std::string expected =
        CRLF +
        " dB:" + sp(26) + "DIVIDER" + sp(26) + "Rev.7" + CRLF +
        "   :" + DOTS_12 + CRLF +
        "   : ." + sp(73) + CRLF +
        "   :" + CRLF +
        "   :" + CRLF +
        "  5+....." + ":" + std::string(69, '.') + "+" + CRLF +
        "   :" + CRLF + "   :" + CRLF + "   :" + CRLF + "   :" + CRLF +
        "   -" + sp(75) + "-" + CRLF +
        "   :" + CRLF +
        "   :" + AXIS_11 + CRLF +
        "   " + LABELS_5 + CRLF +
        CRLF +
        "  $5.TXT" + sp(21) + "FREQUENCY (Hz)" + sp(21) + DATE_TEXT() + CRLF +
        std::string(1, '\0') + sp(29) + std::string(14, '-') + CRLF;
    EXPECT_EQ(graph_file("DIVIDER.TXT"), expected);
}

TEST_F(GraphFile, CellCharactersOfTheTextModes) {
    // Lower half only ".", upper half only "'", both ":".
    const int values[] = {1, 15, 16, 128, 240, 17, 129, 255};
    flat_gains(-100);
    PLOT_GRAPH();
    // The cells are set after the plot, which has already filled the label columns, and
    // WRITE_GRAPH then replaces the file with one made from the changed grid. Eight cells from
    // column 5 leave 67 of the 75 blank.
    for (int i = 0; i < 8; ++i) GRAPH_GRID[5 + i][2] = static_cast<std::uint8_t>(values[i]);
    WRITE_GRAPH(0, ".TXT", GraphSlots{});
    const std::string file = graph_file("DIVIDER.TXT");
    EXPECT_NE(file.find(CRLF + "   :..''':::" + sp(67) + CRLF), std::string::npos);
}

TEST_F(GraphFile, TextFileHasNoControlsButLineEndsAndOneZero) {
    DEFAULTS.F_CODE = 36;
    DEFAULTS.NO_LINES = 86;
    // These switches bring out control strings in the printer modes; here they must leave no trace
    // in the text file.
    DEFAULTS.COND = true;
    ENHANCED = true;
    DEFAULTS.EMPH = DEFAULTS.DOUBLE = true;
    SET_RANGE_CONSTANTS(36);
    flat_gains(-10);
    PLOT_GRAPH();
    const std::string file = graph_file("DIVIDER.TXT");
    int zeros = 0;
    for (std::size_t i = 0; i < file.size(); ++i) {
        // Where char is signed, a byte above 127 would be negative and count as a control without
        // this cast.
        const unsigned char ch = static_cast<unsigned char>(file[i]);
        if (ch == 0) ++zeros;
        else if (ch < 32) {
            // A line feed is accepted just as the partner of a carriage return, so one standing
            // alone fails. For a carriage return at the very end, file[i + 1] is the terminating
            // zero of the string, and the check fails without reading past it.
            ASSERT_TRUE(ch == '\r' && file[i + 1] == '\n') << "control " << int(ch) << " at " << i;
            ++i;
        }
    }
    EXPECT_EQ(zeros, 1);
    // 132 columns: the footer gaps are 47, and a two-digit code puts a blank before the zero.
    EXPECT_NE(file.find(CRLF + CRLF + "  $36.TXT" + sp(47) + "FREQUENCY (Hz)" + sp(47) + DATE_TEXT() + CRLF +
                        " " + std::string(1, '\0') + sp(55) + std::string(14, '-') + CRLF),
              std::string::npos);
    const std::string head = CRLF + " dB:" + sp(52) + "DIVIDER" + sp(52) + "Rev.7" + CRLF;
    EXPECT_EQ(file.substr(0, head.size()), head);
    EXPECT_NE(file.find("   :" + DOTS_6 + CRLF), std::string::npos);
    EXPECT_NE(file.find("   :" + AXIS_5 + CRLF + "   " + LABELS_36 + CRLF), std::string::npos);
    // 86 curve rows after the three head lines.
    std::size_t lines = 0;
    // Each line ends in CRLF, so the pairs count the lines: 3 + 86 + 2 (axis and labels) + 1 blank
    // + 2 (footer and dashes) = 94.
    for (std::size_t p = file.find(CRLF); p != std::string::npos; p = file.find(CRLF, p + 2)) ++lines;
    EXPECT_EQ(lines, 3u + 86u + 2u + 1u + 2u);
}

TEST_F(GraphFile, SlotsOfThePrinterModes) {
    struct Case {
        const char* what;
        int mode;
        bool wide, cond, enhanced, emph, dbl;
        const char* line1;    // before the first line end
        const char* row_in;   // before the curve cells
        const char* row_out;  // after them
        const char* tail;     // after the date line
    };
    // Slots 1 and 8 need both wide and cond; slots 2 and 9 need enhanced with emph, 3 and 10
    // enhanced with dbl. Modes 23 and 24 also put slot 3 before the curve cells of a row and slot
    // 10 after them, but slot 10 is held back until the tail when dbl is on for the whole graph.
    const Case cases[] = {
        {"GRF plain", 1, false, true, false, true, true, "<7>", "", "", ""},
        {"GRF condensed 132", 1, true, true, false, false, false, "<1><7>", "", "", "<8>"},
        {"GRF enhanced", 1, false, false, true, true, true, "<2><3><7>", "", "", "<9><10>"},
        {"ELX enhanced, emphasized only", 9, false, false, true, true, false, "[prep]<2><7>", "", "", "<9>"},
        {"IBM", 23, false, false, false, false, false, "[prep]<7>", "<3>", "<10>", "\f"},
        {"E24 enhanced double", 24, true, true, true, false, true, "[prep]<1><3><7>", "<3>", "", "<8><10>\f"},
        {"E24 enhanced, no double", 24, false, false, true, true, false, "[prep]<2><7>", "<3>", "<10>", "<9>\f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The settings must follow this call, because it runs SetUp again and puts the code back
        // to 5.
        restart();
        DEFAULTS.F_CODE = static_cast<std::int16_t>(c.wide ? 36 : 5);
        SET_RANGE_CONSTANTS(DEFAULTS.F_CODE);
        DEFAULTS.COND = c.cond;
        DEFAULTS.EMPH = c.emph;
        DEFAULTS.DOUBLE = c.dbl;
        ENHANCED = c.enhanced;
        flat_gains(-100);
        GAIN_TABLE[5] = WorkReal(5);  // one cell on line 4: value 8, "." or letter "i"
        PLOT_GRAPH();
        const std::string ext = std::string(".M") + std::to_string(c.mode);
        // GRF uses the text cells; the others a writer that names each cell by a letter.
        const bool grf = c.mode == 1;
        WRITE_GRAPH(c.mode, ext, marked_slots(), grf ? TEXT_CELLS : LETTERS);
        EXPECT_EQ(GRAPH_NAME, "DIVIDER" + ext);
        const std::string file = graph_file("DIVIDER" + ext);
        // 80 columns give 40 - 3 - 11 = 26 blanks on either side of the title, 132 give 66 - 3 -
        // 11 = 52.
        const int gap = (c.wide ? 66 : 40) - 3 - 11;
        const int cells = (c.wide ? 132 : 80) - 5;
        const std::string footer_gap = sp(c.wide ? 47 : 21);
        const std::string code = c.wide ? "36" : "5";
        const std::string expected_head =
            std::string(c.line1) + CRLF + " dB:" + sp(gap) + "<4>DIVIDER<11>" + sp(gap) + "Rev.7<5>" + CRLF;
        EXPECT_EQ(file.substr(0, expected_head.size()), expected_head);
        // The mark stands in column 5, so cells - 1 blanks follow it. The tick row checked next
        // has no marks and carries neither row_in nor row_out.
        const std::string row4 = CRLF + "  5+" + c.row_in + (grf ? "." : "i") + sp(cells - 1) + c.row_out + "+" + CRLF;
        EXPECT_NE(file.find(row4), std::string::npos);
        // A row with only its tick is padded to the tick's column.
        EXPECT_NE(file.find(CRLF + "   -" + sp(cells) + "-" + CRLF), std::string::npos);
        const std::string end = CRLF + CRLF + "  $" + code + ext + footer_gap + "<6>FREQUENCY (Hz)<13>" + footer_gap +
                                DATE_TEXT() + CRLF + c.tail;
        // With a shorter file the unsigned subtraction below would wrap and substr would throw.
        ASSERT_GE(file.size(), end.size());
        EXPECT_EQ(file.substr(file.size() - end.size()), end);
        EXPECT_NE(file.find(CRLF + "   :<12>" + (c.wide ? AXIS_5 : AXIS_11) + "<14>" + CRLF), std::string::npos);
    }
}

TEST_F(GraphFile, AFailedCreateEndsTheProgram) {
    // SetUp created GRFFILES alone, so the create in PLOT_GRAPH meets a missing folder.
    GRF_PATH = "NOFOLDER\\";
    flat_gains(5);
    try {
        PLOT_GRAPH();
        FAIL() << "no run-time error";
    } catch (const RunError& e) {
        EXPECT_EQ(e.code, DOS_PATH_NOT_FOUND);
    }
}

}  // namespace
