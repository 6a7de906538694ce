// The dot-matrix graph files: the downloaded characters byte for byte, whole ELX, EFX, E24
// and IBM files of small grids, the on-demand definitions and the state they keep between
// files, and the test pattern read back through a model of the printer.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "graph/graph_state.h"
#include "graph/dot_matrix.h"
#include "graph/graph_file.h"
#include "graph/mode_files.h"
#include "graph_fixture.h"

using namespace korvu;
using korvu::test::TEST_DAY_TEXT;

namespace {

// Takes bytes as numbers and appends them one by one, so zero bytes stay in the string; building
// it from a C string would stop at the first zero.
std::string b(std::initializer_list<int> bytes) {
    std::string s;
    for (int x : bytes) s += static_cast<char>(x);
    return s;
}
std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

const std::string CRLF = "\r\n";
const std::string ESC = "\x1B";
const std::string SET_ON = b({27, 37, 1, 0});
const std::string SET_OFF = b({27, 37, 0, 0});

// In both widths the dots of the top line stand exactly over the colons of the axis, so a change
// to one ruler must be made in its partner.
const std::string DOTS_12 = " .   .   .  . . . . .     .    .  .  .   .   .  . . . . .     .    .  .  .  ";
const std::string AXIS_11 = ".:...:...:..:.:.:.:.:.....:....:..:..:...:...:..:.:.:.:.:.....:....:..:..:..";
const std::string LABELS_5 = "  30      50   70   100        200   300     500  700   1000      2000   3000";
const std::string DOTS_6 = "   .    .   .  .  . . . .      .    .      .    .   .  .  . . . .      .    .      .    .   .  .  . . . .      .    .      .    ";
const std::string AXIS_5 = "...:....:...:..:..:.:.:.:......:....:......:....:...:..:..:.:.:.:......:....:......:....:...:..:..:.:.:.:......:....:......:....";
const std::string LABELS_36 = "    30       50    70   100         200    300      500   700   1000        2000   3000     5000  7000  10000      20000  30000";

// ---- 9 pins ----

const std::string NINE_PIN_SETUP = b({27, 'x', 0, 27, 'P', 27, 'p', 0, 27, 'T', 27, ':', 0, 0, 0});
// Attribute 139 and eleven columns, the dots in columns 4 and 6.
std::string ch9(int pins) { return b({139, 0, 0, 0, pins, 0, pins, 0, 0, 0, 0, 0}); }
// The pins of quarter codes 0..15, two pins a quarter, the top quarter (8) on top.
const int QUARTER_PINS[16] = {0, 3, 12, 15, 48, 51, 60, 63, 192, 195, 204, 207, 240, 243, 252, 255};
// One command defines the five characters ':' to '>'. ':' is the edge of the graph, and ';', '<',
// '=', '>' each show a single quarter, codes 1, 2, 4 and 8. Any mixture has to be defined on
// demand as "?".
const std::string ELX_DOWNLOAD =
    NINE_PIN_SETUP + b({27, '&', 0, ':', '>'}) + ch9(102) + ch9(3) + ch9(12) + ch9(48) + ch9(192);
// Here each of the 15 codes has a character of its own, 58 plus the code: code 1 is ';', code 9 is
// 'C' and code 15 is 'I'. Nothing has to be redefined inside the rows.
std::string efx_download() {
    std::string s = NINE_PIN_SETUP + b({27, '&', 0, ':', ':'}) + ch9(102);
    for (int i = 1; i <= 15; ++i) s += b({27, '&', 0, 58 + i, 58 + i}) + ch9(QUARTER_PINS[i]);
    return s;
}
// "?" redefined for a quarter code, then printed.
std::string elx_query(int code) { return b({27, '&', 0, '?', '?'}) + ch9(QUARTER_PINS[code]) + "?"; }

// ---- 24 pins ----

using Col = std::array<int, 3>;
// The columns of each single eighth, bit 0 first: a 3 x 3 cross on pins 3(7-k)+1..3(7-k)+3.
const Col OUTER[8] = {{0, 0, 5}, {0, 0, 40}, {0, 1, 64}, {0, 10, 0}, {0, 80, 0}, {2, 128, 0}, {20, 0, 0}, {160, 0, 0}};
// The centre pin of each cross. Pin 1 is the top bit of the first byte, so for bit 0 the value 2
// is pin 23, between pins 22 and 24 of the outer columns.
const Col MIDDLE[8] = {{0, 0, 2}, {0, 0, 16}, {0, 0, 128}, {0, 4, 0}, {0, 32, 0}, {1, 0, 0}, {8, 0, 0}, {64, 0, 0}};
// The eighths own separate pins, so a value's column is the union of its bits' columns.
Col column_of(int v, const Col* table) {
    // For value 7 the outer columns join 5, 40 and the pair 1, 64 into {0, 1, 109}, and the middle
    // column joins 2, 16 and 128 into {0, 0, 146}.
    Col c{0, 0, 0};
    for (int k = 0; k < 8; ++k)
        if (v >> k & 1)
            for (int i = 0; i < 3; ++i) c[i] |= table[k][i];
    return c;
}
std::string col(const Col& c) { return b({c[0], c[1], c[2]}); }
// The count byte 12 announces 12 columns of 3 bytes: 4 blank, outer, middle, outer, 5 blank, 36
// bytes in all. `std::string{ch, ch}` needs its braces; with parentheses the first argument would
// be a repeat count.
std::string ch24(const std::string& define, char ch, const Col& outer, const Col& middle) {
    return define + std::string{ch, ch} + b({0, 12, 0}) + std::string(12, '\0') + col(outer) + col(middle) +
           col(outer) + std::string(15, '\0');
}
std::string ch24(const std::string& define, char ch, int v) {
    return ch24(define, ch, column_of(v, OUTER), column_of(v, MIDDLE));
}
const std::string E24_DEFINE = b({27, '&', 0});
const std::string IBM_DEFINE = b({27, '=', 0});
// The variants differ in the setup bytes, where IBM has 18 instead of ESC P and an extra 28 before
// ':', and in the define command. The dot patterns are the same.
std::string download_24(bool ibm) {
    const std::string& def = ibm ? IBM_DEFINE : E24_DEFINE;
    std::string s = ibm ? b({27, 'x', 0, 18, 27, 'p', 0, 27, 'T', 27, 28, ':', 0, 0, 0})
                        : b({27, 'x', 0, 27, 'P', 27, 'p', 0, 27, 'T', 27, ':', 0, 0, 0});
    // The edge character is two crosses, centred on pins 6 and 18.
    s += ch24(def, ':', {10, 0, 160}, {4, 0, 64});
    // The eight single marks take ';' to 'B'. That leaves 'C' for the value defined on demand and
    // 'D' onwards for the pairs.
    for (int k = 0; k < 8; ++k) s += ch24(def, static_cast<char>(';' + k), OUTER[k], MIDDLE[k]);
    return s;
}
// The values with exactly two bits set, 8 * 7 / 2 = 28 of them, in ascending order. The index is
// part of the format: value 3 is 'D', 6 is 'F' and 192, the last, is '_'.
const int TWO_MARK_VALUES[28] = {3,  5,  6,  9,  10, 12, 17, 18, 20,  24,  33,  34,  36,  40,
                                 48, 65, 66, 68, 72, 80, 96, 129, 130, 132, 136, 144, 160, 192};
std::string two_marks_download(bool ibm) {
    std::string s;
    for (int i = 0; i < 28; ++i) s += ch24(ibm ? IBM_DEFINE : E24_DEFINE, static_cast<char>('D' + i), TWO_MARK_VALUES[i]);
    return s;
}

// A character graph file of the divider (rev. 7) at F_CODE 5 (80 columns) or 36 (132)
// around its curve rows, for the downloaded-character modes.
struct Frame {
    // The parts of a graph file that differ between printers: the character definitions, the codes
    // that open the first line, the file extension, and what resets the printer at the end.
    std::string download, line1, ext, tail;
    bool wide = false;
};
std::string char_graph(const Frame& f, const std::string& rows) {
    // The title is sent at double width, so in the narrow form its 7 letters take 14 columns
    // between the two gaps.
    const int gap = f.wide ? 52 : 26;
    const std::string foot = sp(f.wide ? 47 : 21);
    return f.download + f.line1 + CRLF + " dB:" + sp(gap) + "\x0E" + "DIVIDER" + "\x14" + sp(gap) + "Rev.7" + SET_ON +
           CRLF + "   :" + (f.wide ? DOTS_6 : DOTS_12) + CRLF + rows + "   :" + SET_OFF + (f.wide ? AXIS_5 : AXIS_11) +
           ESC + "2" + CRLF + "   " + (f.wide ? LABELS_36 : LABELS_5) + CRLF + CRLF + "  $" + (f.wide ? "36" : "5") +
           f.ext + foot + ESC + "-1" + "FREQUENCY (Hz)" + ESC + "-0" + foot + TEST_DAY_TEXT + CRLF + f.tail;
}

// Fills neighbouring columns of one row from `first` on. The grid is indexed by column and then
// row, and bounds are not checked, so the caller keeps both in range.
void cells(int row, int first, std::initializer_list<int> values) {
    for (int v : values) GRAPH_GRID[first++][row] = static_cast<std::uint8_t>(v);
}

class DotMatrix : public korvu::test::GraphSandbox {
protected:
    // The on-demand codes and the variant are globals that outlive a test. -1 means nothing is
    // defined yet, so each test starts as a fresh run would.
    void SetUp() override {
        GraphSandbox::SetUp();
        LAST_9PIN_CODE = LAST_24PIN_CODE = -1;
        PINS24_VARIANT = Pins24::E24;
        DEFAULTS.NO_LINES = 5;
        graph_range(5);
    }
    void TearDown() override {
        LAST_9PIN_CODE = LAST_24PIN_CODE = -1;
        PINS24_VARIANT = Pins24::E24;
        GraphSandbox::TearDown();
    }
    // An empty grid with its labels: "  5+" on line 4.
    static void graph_range(int code) {
        DEFAULTS.F_CODE = static_cast<std::int16_t>(code);
        SET_RANGE_CONSTANTS(code);
        CLEAR_GRID();
        LABEL_COLUMNS();
        SET_GRAPH_LAYOUT();
    }
    // Runs the writer for one mode and hands back the bytes of the file, after checking that the
    // name it left in GRAPH_NAME is the file read here.
    std::string write(int mode, const char* ext) {
        WRITE_GRAPH(mode, ext, MODE_SLOTS(mode));
        EXPECT_EQ(GRAPH_NAME, std::string("DIVIDER") + ext);
        return graph_file(std::string("DIVIDER") + ext);
    }
};

// Every quarter code of a single mark, multi-mark cells repeated and changing, one carried
// to a later row, and a mark in the last curve column before the tick.
void nine_pin_grid() {
    // Cells hold eighths, and 9-pin output folds each pair of bits into a quarter. So 1, 4, 16 and
    // 64 give codes 1, 2, 4 and 8, 192 gives 8 again, 129 gives 9, 5 gives 3 and 255 gives 15.
    cells(1, 5, {1, 4, 16, 64, 192, 129, 129, 5, 255, 129});
    cells(3, 5, {129});
    cells(4, 79, {128});
}

TEST_F(DotMatrix, ElxFileByteForByte) {
    nine_pin_grid();
    // The second 129 prints a bare "?" because code 9 is still loaded. After codes 3 and 15 it has
    // to be defined again, and row 3 can then reuse it. Ten cells and 65 blanks fill columns 5 to
    // 79, while rows without marks stop after their label.
    const std::string rows = "   :;<=>>" + elx_query(9) + "?" + elx_query(3) + elx_query(15) + elx_query(9) + sp(65) +
                             CRLF + "   :" + CRLF + "   :?" + sp(74) + CRLF + "  5+" + sp(74) + ">+" + CRLF +
                             "   :" + CRLF;
    const std::string expected = char_graph({ELX_DOWNLOAD, b({27, 'A', 8}), ".ELX", ""}, rows);
    EXPECT_EQ(write(LPT_ELX, ".ELX"), expected);
    // The next file's download forgets the last "?": its first code 9 is defined again.
    EXPECT_EQ(write(LPT_ELX, ".ELX"), expected);
}

TEST_F(DotMatrix, EfxFileByteForByte) {
    nine_pin_grid();
    // The same grid as in the ELX test, now without definitions in the rows: codes 1, 2, 4, 8, 9,
    // 3 and 15 print as ';', '<', '>', 'B', 'C', '=' and 'I'.
    const std::string rows = "   :;<>BBCC=IC" + sp(65) + CRLF + "   :" + CRLF + "   :C" + sp(74) + CRLF + "  5+" +
                             sp(74) + "B+" + CRLF + "   :" + CRLF;
    EXPECT_EQ(write(LPT_EFX, ".EFX"), char_graph({efx_download(), b({27, 'A', 8}), ".EFX", ""}, rows));
}

TEST_F(DotMatrix, TwentyFourPinFilesByteForByte) {
    struct Case {
        const char* what;
        int mode;
        bool superimpose, enhanced_double, wide;
    };
    const Case cases[] = {
        {"E24", LPT_E24, false, false, false},
        {"IBM", LPT_IBM, false, false, false},
        {"E24 superimposed", LPT_E24, true, false, false},
        {"IBM superimposed, enhanced double-strike", LPT_IBM, true, true, false},
        {"E24 132 columns condensed", LPT_E24, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share the global settings, so each one sets everything it depends on before it
        // builds the range.
        LAST_24PIN_CODE = -1;
        SUPERIMPOSE = c.superimpose;
        ENHANCED = c.enhanced_double;
        DEFAULTS.DOUBLE = c.enhanced_double;
        DEFAULTS.COND = c.wide;
        graph_range(c.wide ? 36 : 5);
        const int last = c.wide ? 131 : 79;
        // Curves start at column 5, after a 4-character label, which leaves 75 cells in the narrow
        // form and 127 in the wide one.
        const int cells_in_row = last - 4;
        // Single marks, two marks (whether or not their set was sent), and three or more
        // marks, redefining "C" whenever the value changes, also across rows.
        cells(1, 5, {1, 128, 6, 192, 7, 7, 255, 7});
        cells(3, 5, {7});
        cells(4, last, {3});
        const bool ibm = c.mode == LPT_IBM;
        const std::string& def = ibm ? IBM_DEFINE : E24_DEFINE;
        // These columns are written out as numbers instead of coming from `column_of`, so a
        // mistake in the tables above would show up here.
        const std::string c7 = ch24(def, 'C', {0, 1, 109}, {0, 0, 146});
        const std::string c255 = ch24(def, 'C', {182, 219, 109}, {73, 36, 146});
        const std::string on = ESC + "G";
        // Rows with marks are printed double-strike. When the whole file already is, switching it
        // off after a row would end it for the rest, so only the end of the file does that.
        const std::string off = c.enhanced_double ? "" : ESC + "H";
        // Values 1, 128, 6 and 192 print as ';', 'B', 'F' and '_'. The two 7s share one
        // definition, 255 replaces it, and the next 7 has to bring its own back. Row 3 then needs
        // only "C".
        const std::string rows = "   :" + on + ";BF_" + c7 + "CC" + c255 + "C" + c7 + "C" + sp(cells_in_row - 8) + off +
                                 CRLF + "   :" + CRLF + "   :" + on + "C" + sp(cells_in_row - 1) + off + CRLF + "  5+" +
                                 on + sp(cells_in_row - 1) + "D" + off + "+" + CRLF + "   :" + CRLF;
        Frame f;
        // The 28 pair characters are sent only when curves are superimposed. The rows use 'D', 'F'
        // and '_' in either case.
        f.download = download_24(ibm) + (c.superimpose ? two_marks_download(ibm) : "");
        f.line1 = std::string(c.wide ? "\x0F" : "") + (c.enhanced_double ? on : "") + b({27, '3', ibm ? 29 : 24});
        f.ext = ibm ? ".IBM" : ".E24";
        // Undoes what the first line switched on, condensed print and double-strike, so that the
        // settings do not carry over to whatever is printed next.
        f.tail = std::string(c.wide ? "\x12" : "") + (c.enhanced_double ? ESC + "H" : "") + "\f";
        f.wide = c.wide;
        EXPECT_EQ(write(c.mode, f.ext.c_str()), char_graph(f, rows));
    }
}

TEST(PinColumn, EachEighthIsACrossAndValuesJoinTheirEighths) {
    // The two columns the three-eighths value 7 needs.
    EXPECT_EQ(PIN_COLUMN(7, PinColumn::OUTER), (std::array<std::uint8_t, 3>{0, 1, 109}));
    EXPECT_EQ(PIN_COLUMN(7, PinColumn::MIDDLE), (std::array<std::uint8_t, 3>{0, 0, 146}));
    // Runs through all byte values, the empty cell 0 included, and expects for each the union of
    // its bits' columns.
    for (int v = 0; v < 256; ++v) {
        SCOPED_TRACE(v);
        for (const auto& [which, table] : {std::pair{PinColumn::OUTER, OUTER}, std::pair{PinColumn::MIDDLE, MIDDLE}}) {
            const Col want = column_of(v, table);
            const auto got = PIN_COLUMN(static_cast<std::uint8_t>(v), which);
            EXPECT_EQ((Col{got[0], got[1], got[2]}), want);
        }
    }
}

// What the routines write when called one after another, as the files of one run do.
TEST_F(DotMatrix, OnDemandCodesLastAcrossCallsUntilTheirOwnDownload) {
    std::string s;
    // Clears the string before each call, so what is compared is the output of that call alone and
    // not a running total.
    auto call = [&s](void (*routine)(std::string&, int), int code) {
        s.clear();
        routine(s, code);
        return s;
    };
    const std::string query9 = elx_query(9);
    {
        SCOPED_TRACE("9 pins");
        call(REDEFINE_CHARS_ELX, -1);
        EXPECT_EQ(call(REDEFINE_CHARS_ELX, 9), query9);
        EXPECT_EQ(call(REDEFINE_CHARS_ELX, 9), "?");
        // Each printer family remembers its own code. The EFX and 24-pin downloads leave the ELX
        // "?" alone, so code 9 still prints bare two lines below; only ELX's own download makes it
        // be defined again.
        EXPECT_EQ(call(REDEFINE_CHARS_EFX, -1), efx_download());  // not its code
        EXPECT_EQ(call(CHARS_24PIN, -1), download_24(false));     // nor this one
        EXPECT_EQ(call(REDEFINE_CHARS_ELX, 9), "?");
        EXPECT_EQ(call(REDEFINE_CHARS_ELX, -1), ELX_DOWNLOAD);
        EXPECT_EQ(call(REDEFINE_CHARS_ELX, 9), query9);
    }
    {
        SCOPED_TRACE("24 pins");
        const std::string c7_e24 = ch24(E24_DEFINE, 'C', 7) + "C";
        call(CHARS_24PIN, -1);
        EXPECT_EQ(call(CHARS_24PIN, 7), c7_e24);
        // Negative codes choose a download: -1 is E24, -2 is IBM and -3 the pair characters. The
        // last uses 'D' to '_' and so leaves 'C' intact, which is why 7 prints bare afterwards.
        EXPECT_EQ(call(CHARS_24PIN, -3), two_marks_download(false));  // keeps the code
        EXPECT_EQ(call(CHARS_24PIN, 7), "C");
        EXPECT_EQ(call(REDEFINE_CHARS_ELX, -1), ELX_DOWNLOAD);
        EXPECT_EQ(call(CHARS_24PIN, 7), "C");
        // Besides forgetting the loaded value, this switches the define command that later
        // on-demand characters and the -3 set use.
        EXPECT_EQ(call(CHARS_24PIN, -2), download_24(true));
        // The variant of the last download defines from then on.
        EXPECT_EQ(call(CHARS_24PIN, 7), ch24(IBM_DEFINE, 'C', 7) + "C");
        EXPECT_EQ(call(CHARS_24PIN, -3), two_marks_download(true));
        EXPECT_EQ(call(CHARS_24PIN, -1), download_24(false));
        EXPECT_EQ(call(CHARS_24PIN, 7), c7_e24);
    }
}

TEST_F(DotMatrix, CodesOutsideTheContractWriteNothing) {
    struct Case {
        const char* what;
        void (*routine)(std::string&, int);
        int code;
        const char* message;  // "" for none
    };
    // Just past each end of the accepted ranges: 0 to 15 and -1 for the 9-pin routines, 0 to 255
    // and -1 to -3 for the 24-pin one.
    const Case cases[] = {
        {"ELX 16", REDEFINE_CHARS_ELX, 16, " ERROR in REDEFINE_CHARS_ELX"},
        {"ELX -2", REDEFINE_CHARS_ELX, -2, " ERROR in REDEFINE_CHARS_ELX"},
        {"EFX 16", REDEFINE_CHARS_EFX, 16, " ERROR in REDEFINE_CHARS_EFX"},
        {"EFX -3", REDEFINE_CHARS_EFX, -3, " ERROR in REDEFINE_CHARS_EFX"},
        {"24-pin 256", CHARS_24PIN, 256, ""},
        {"24-pin -4", CHARS_24PIN, -4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // A value other than -1 shows whether a refused call has touched the state; it must still
        // be 9 afterwards.
        LAST_9PIN_CODE = 9;
        std::string s;
        c.routine(s, c.code);
        EXPECT_EQ(s, "");
        EXPECT_EQ(LAST_9PIN_CODE, 9);
        const bool message = *c.message != '\0';
        // The 9-pin routines report a bad code with six bells and a message, whereas the 24-pin
        // routine ignores it silently.
        EXPECT_EQ(keys->bells(), message ? 6 : 0);
        if (message) {
            EXPECT_EQ(row(3), c.message);
            EXPECT_EQ(con().wherey(), 2) << "a line end follows";
        }
    }
}

// A model of the printer: it follows the commands of a graph file, keeps the downloaded
// characters, and records for each printed character of each line the columns it showed
// (empty for a character of its own set). Unknown bytes fail the test.
struct PrintedChar {
    char ch;
    std::string columns;
};
std::vector<std::vector<PrintedChar>> print(const std::string& f, bool pins24) {
    std::vector<std::vector<PrintedChar>> lines(1);
    std::map<char, std::string> loaded;
    bool set_on = false;
    std::size_t i = 0;
    // Goes through unsigned char so that bytes from 128 up, such as the attribute 139, compare as
    // positive numbers. Running out of bytes inside a command throws, which fails the test.
    auto next = [&]() -> int {
        if (i >= f.size()) throw std::runtime_error("file ends inside a command");
        return static_cast<unsigned char>(f[i++]);
    };
    auto skip = [&](int n) {
        for (int k = 0; k < n; ++k) next();
    };
    while (i < f.size()) {
        const int ch = next();
        if (ch == 27) {
            const int cmd = next();
            switch (cmd) {
            // These commands take no argument. The groups below must skip exactly as many bytes as
            // their command carries, or the arguments would be read as printed text.
            case 'P': case 'T': case 'E': case 'F': case 'G': case 'H': case '0': case '2': break;
            case 'x': case 'p': case '3': case 'A': case '-': skip(1); break;
            case ':': skip(3); break;
            case 28: if (next() != ':') throw std::runtime_error("ESC FS without ':'"); skip(3); break;
            case '%':
                set_on = next() == 1;
                if (next() != 0) throw std::runtime_error("ESC % without NUL");
                break;
            case '&': case '=': {
                if (next() != 0) throw std::runtime_error("define without NUL");
                const int first = next(), last = next();
                // One command may define a run of characters, as the ELX download does for ':' to
                // '>', so the data is read once per character.
                for (int c = first; c <= last; ++c) {
                    std::string cols;
                    if (pins24) {
                        // Of the three bytes ahead of the data only the middle one, the number of
                        // columns, is needed; 12 columns mean 36 data bytes.
                        skip(1);
                        const int n = next();
                        skip(1);
                        for (int k = 0; k < 3 * n; ++k) cols += static_cast<char>(next());
                    } else {
                        if (next() != 139) throw std::runtime_error("9-pin attribute");
                        for (int k = 0; k < 11; ++k) cols += static_cast<char>(next());
                    }
                    // A later definition replaces the earlier one. Characters already printed keep
                    // their own copy of the columns, so "?" or "C" can stand for several values
                    // within one line.
                    loaded[static_cast<char>(c)] = cols;
                }
                break;
            }
            default: throw std::runtime_error("unknown command ESC " + std::to_string(cmd) + " at " + std::to_string(i));
            }
        } else if (ch == '\n') {
            lines.emplace_back();
        } else if (ch == '\r' || ch == 12 || ch == 14 || ch == 15 || ch == 18 || ch == 20) {
        } else if (ch >= 32) {
            // A loaded character counts only while the set is on. Titles and labels printed with
            // it off use the same letters and get no columns.
            const auto it = loaded.find(static_cast<char>(ch));
            lines.back().push_back({static_cast<char>(ch), set_on && it != loaded.end() ? it->second : ""});
        } else {
            throw std::runtime_error("control byte " + std::to_string(ch));
        }
    }
    return lines;
}

// The quarters (9 pins) or eighths (24 pins) a printed graph character shows; -1 when its
// dots are not whole marks of the graph's kind.
int shown_9pin(const std::string& cols) {
    if (cols.size() != 11) return -1;
    // Only the columns at index 3 and 5 may hold dots, and they must be equal.
    for (int k = 0; k < 11; ++k)
        if (k != 3 && k != 5 && cols[k] != 0) return -1;
    if (cols[3] != cols[5]) return -1;
    const int pins = static_cast<unsigned char>(cols[3]);
    int code = 0;
    for (int q = 0; q < 4; ++q) {
        // A quarter is two neighbouring pins, both on or both off. 195 has its lowest and highest
        // pairs set and gives 1 + 8 = 9, while the edge character's 102 has half pairs and gives
        // -1.
        const int pair = pins >> (2 * q) & 3;
        if (pair == 3) code |= 1 << q;
        else if (pair != 0) return -1;
    }
    return code;
}
int shown_24pin(const std::string& cols) {
    if (cols.size() != 36) return -1;
    // Joins a column's three bytes into one 24-bit word, first byte on top, so that a pin can be
    // picked by its number.
    auto pins = [&cols](int c) {  // pin 1 in bit 23
        return static_cast<unsigned char>(cols[3 * c]) << 16 | static_cast<unsigned char>(cols[3 * c + 1]) << 8 |
               static_cast<unsigned char>(cols[3 * c + 2]);
    };
    for (int c : {0, 1, 2, 3, 7, 8, 9, 10, 11})
        if (pins(c) != 0) return -1;
    if (pins(4) != pins(6)) return -1;
    auto pin = [](int word, int n) { return word >> (24 - n) & 1; };
    int v = 0;
    for (int k = 0; k < 8; ++k) {
        // Bit 7 is the topmost eighth, on pins 1 to 3, and bit 0 the lowest, on pins 22 to 24.
        const int p = 3 * (7 - k) + 1;
        const int outer = pins(4), middle = pins(5);
        // A full mark is the first and third pin in the outer columns and the second in the middle
        // one. Three set the bit and none leaves it clear; one or two mean a damaged mark, as does
        // any dot in the other positions.
        const int marks = pin(outer, p) + pin(outer, p + 2) + pin(middle, p + 1);
        if (pin(outer, p + 1) || pin(middle, p) || pin(middle, p + 2)) return -1;
        if (marks == 3) v |= 1 << k;
        else if (marks != 0) return -1;
    }
    return v;
}
bool two_marks(int v) {
    for (int t : TWO_MARK_VALUES)
        if (t == v) return true;
    return false;
}
// The search has no end test, so `v` must be one of the 28 pairs. The caller makes sure of that
// with `two_marks` first.
char two_mark_char(int v) {
    int i = 0;
    while (TWO_MARK_VALUES[i] != v) ++i;
    return static_cast<char>('D' + i);
}
// Folds two eighths into one quarter, as the 9-pin modes do: 129 becomes 9, and 64, 128 and 192
// all become 8.
int quarters(int v) {
    int q = 0;
    for (int i = 0; i < 4; ++i)
        if (v >> (2 * i) & 3) q |= 1 << i;
    return q;
}

TEST_F(DotMatrix, TestPatternPrintsEveryCellValueTheModeCanReceive) {
    struct Case {
        const char* what;
        int mode;
        const char* ext;
        bool superimpose;
    };
    const Case cases[] = {
        {"ELX", LPT_ELX, ".ELX", false}, {"EFX", LPT_EFX, ".EFX", false}, {"IBM", LPT_IBM, ".IBM", false},
        {"E24", LPT_E24, ".E24", false}, {"E24 superimposed", LPT_E24, ".E24", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // Forgets the codes left by the previous case, whose printer had other characters loaded.
        LAST_9PIN_CODE = LAST_24PIN_CODE = -1;
        DEFAULTS.LPT = static_cast<std::int16_t>(c.mode);
        DEFAULTS.NO_LINES = 45;
        SUPERIMPOSE = c.superimpose;
        graph_range(5);
        flat_gains(-10);  // a curve on line 34 as well
        PLOT_CURVE();
        TEST_PATTERN();
        const bool pins24 = c.mode > 20;
        const auto lines = print(write(c.mode, c.ext), pins24);
        // Three lines come before the curve rows: the setup line, the title and the top dots. Row
        // 45 is therefore at index 47, and this stops the test before the loop could index past
        // the end.
        ASSERT_GE(lines.size(), 3u + 45u);
        std::vector<int> seen(256, 0);
        for (int r = 1; r <= 45; ++r) {
            const auto& line = lines[static_cast<std::size_t>(2 + r)];
            for (int col = 5; col <= 79; ++col) {
                SCOPED_TRACE("line " + std::to_string(r) + " column " + std::to_string(col));
                const int v = GRAPH_GRID[col][r];
                // A line without marks ends after its label (or its tick).
                const std::size_t at = static_cast<std::size_t>(col - 1);
                // The label fills four characters, so grid column 5 is at index 4. A position
                // beyond the end of the line reads as a blank.
                const PrintedChar p = at < line.size() ? line[at] : PrintedChar{' ', ""};
                if (v == 0) {
                    EXPECT_EQ(p.ch, ' ');
                    continue;
                }
                // A 24-pin character can show all eight eighths, but a 9-pin one shows only
                // quarters, so the grid value is folded before comparing.
                const int want = pins24 ? v : quarters(v);
                if (pins24 && !c.superimpose && two_marks(v)) {
                    // Only superimposed curves meet in a cell, so only then is their set sent;
                    // the test pattern shows the letters of the printer's own set instead.
                    EXPECT_EQ(p.ch, two_mark_char(v));
                    EXPECT_EQ(p.columns, "");
                    seen[static_cast<std::size_t>(want)] = 1;
                    continue;
                }
                // The dots are decoded back to a value, so the comparison does not depend on which
                // character was chosen or when it was defined.
                EXPECT_EQ(pins24 ? shown_24pin(p.columns) : shown_9pin(p.columns), want) << "'" << p.ch << "'";
                seen[static_cast<std::size_t>(want)] = 1;
            }
        }
        int kinds = 0;
        for (int s : seen) kinds += s;
        // `seen` is filled from the grid's values, so this checks that the pattern covers
        // everything: 1 to 255 for 24 pins and 1 to 15 for 9. Empty cells were skipped and do not
        // count.
        EXPECT_EQ(kinds, pins24 ? 255 : 15) << "every non-empty value";
    }
}

}  // namespace
