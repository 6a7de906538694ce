// The LaserJet graph file: whole files of small grids at both raster geometries, the
// packing and its fall-back, the test facility's blank lines, and the test pattern read
// back from the raster rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graph/graph_state.h"
#include "core/runerror.h"
#include "graph/graph_file.h"
#include "graph/hpk.h"
#include "graph/mode_files.h"
#include "graph_fixture.h"

using namespace korvu;
using korvu::test::TEST_DAY_TEXT;

namespace {

// Builds the string from numbers so that zero bytes are kept; a plain literal would be cut at the
// first one.
std::string b(std::initializer_list<int> bytes) {
    std::string s;
    for (int x : bytes) s += static_cast<char>(x);
    return s;
}
std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
// The escape character is a literal of its own because a hex escape runs on over following hex
// digits: joined to E or 9 it would become another character.
std::string esc(const std::string& s) { return "\x1B" + s; }

const std::string CRLF = "\r\n";
const std::string DOTS_12 = " .   .   .  . . . . .     .    .  .  .   .   .  . . . . .     .    .  .  .  ";
const std::string AXIS_11 = ".:...:...:..:.:.:.:.:.....:....:..:..:...:...:..:.:.:.:.:.....:....:..:..:..";
const std::string LABELS_5 = "  30      50   70   100        200   300     500  700   1000      2000   3000";
const std::string DOTS_6 = "   .    .   .  .  . . . .      .    .      .    .   .  .  . . . .      .    .      .    .   .  .  . . . .      .    .      .    ";
const std::string AXIS_5 = "...:....:...:..:..:.:.:.:......:....:......:....:...:..:..:.:.:.:......:....:......:....:...:..:..:.:.:.:......:....:......:....";
const std::string LABELS_36 = "    30       50    70   100         200    300      500   700   1000        2000   3000     5000  7000  10000      20000  30000";

// The raster is set to 100 dots per inch. A character at 10 to the inch is then 10 pixels wide and
// one at 16.67 to the inch about 6, which gives the column steps of the two geometries tested
// below.
const std::string SETUP = esc("E") + esc("*rbC") + esc("*p1N") + esc("&l0o1L") + esc("9") + esc("*r0U") + esc("*r2Q") +
                          esc("*t100R") + esc("*r762S");
// Moves the cursor up 2 units before the line end, on every graph row whether it has a raster or
// not.
const std::string ROW_END = esc("*p-2Y") + CRLF;

// The file of the divider (rev. 7) at F_CODE 5 (80 columns) or 36 (132) around its rows.
std::string hpk_file(bool wide, const std::string& rows, const std::string& skipped = "") {
    // The title stands between two equal gaps and the frequency caption between two equal feet, so
    // these counts fit only this title, revision and date. In the narrow file the title is printed
    // at 5 characters to the inch instead of 10, so each of its letters takes two columns.
    const int gap = wide ? 52 : 26;
    const std::string foot = sp(wide ? 47 : 21);
    return SETUP + skipped + esc(wide ? "(s16.67H" : "(s10H") + esc("(s3T") + esc("(s1Q") + CRLF + " dB:" + sp(gap) +
           (wide ? esc("(s10H") + " " : esc("(s5H")) + esc("(s3B") + "DIVIDER" + esc(wide ? "(s16.67H" : "(s10H") +
           esc("(s0B") + sp(gap) + "Rev.7" + CRLF + "   :" + (wide ? DOTS_6 : DOTS_12) + CRLF + rows + "   :" +
           (wide ? AXIS_5 : AXIS_11) + CRLF + "   " + (wide ? LABELS_36 : LABELS_5) + CRLF + CRLF + "  $" +
           (wide ? "36" : "5") + ".HPK" + foot + esc("&d1D") + "FREQUENCY (Hz)" + esc("&d@") + foot + TEST_DAY_TEXT +
           CRLF + esc("&l6D") + esc("(s10H") + "\f";
}
// One bit plane sent twice.
std::string plane(char method, const std::string& data) {
    // The method is 2 for packed data and 0 for plain bytes. The count before the W tells the
    // printer how many of the following bytes are data, so they may have any value.
    const std::string t = esc("*b") + method + "m" + std::to_string(data.size()) + "W" + data;
    return t + t;
}
// A control byte of 161 repeats the next byte 257 - 161 = 96 times, which is a whole blank row.
const std::string WHITE = plane('2', b({161, 0}));
// Eight planes sent twice make 16 raster rows, and the offsets of -12 and -4 add up to the same 16
// upwards, so the block ends at the height where it began.
std::string raster(const std::string& planes) { return esc("*r1A") + esc("*b-12Y") + planes + esc("*b-4Y") + esc("*rbC"); }
std::string whites(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += WHITE;
    return s;
}

class Hpk : public korvu::test::GraphSandbox {
protected:
    void SetUp() override {
        GraphSandbox::SetUp();
        DEFAULTS.NO_LINES = 5;
        graph_range(5);
    }
    // Switches the grid to another range in the order the program needs: constants, empty grid,
    // labels, layout. It clears the grid, so marks must be set after it.
    static void graph_range(int code) {
        DEFAULTS.F_CODE = static_cast<std::int16_t>(code);
        SET_RANGE_CONSTANTS(code);
        CLEAR_GRID();
        LABEL_COLUMNS();
        SET_GRAPH_LAYOUT();
    }
    std::string write() {
        WRITE_HPK();
        EXPECT_EQ(GRAPH_NAME, "DIVIDER.HPK");
        return graph_file("DIVIDER.HPK");
    }
};

TEST_F(Hpk, EightyColumnFileByteForByte) {
    // The grid is indexed by column, then line, and 5 is the first curve column. Bit 7 belongs to
    // plane 7, which is sent first. Pixels 5 and 6 make the first byte 12, packed as 0, 12 for one
    // literal and 162, 0 for the 95 zeros after it.
    GRAPH_GRID[5][2] = 128;  // the top eighth: pixels 5 and 6 of plane 7
    for (int c = 5; c <= 79; ++c) GRAPH_GRID[c][3] = 1;  // the bottom eighth all along
    // Every tenth pixel pair from pixel 5: four columns in five bytes, no two equal
    // neighbours but the last two bytes, so plane 0 goes unpacked.
    std::string all_along;
    // The pixels at 5, 15, 25 and 35 with their right-hand neighbours give the bytes 12, 3, 0, 192
    // and 48, and 40 pixels later the pattern repeats. The 75 columns make 18 such groups and
    // three columns over: 18 * 5 + 6 = 96 bytes.
    for (int i = 0; i < 18; ++i) all_along += b({12, 3, 0, 192, 48});
    all_along += b({12, 3, 0, 192, 0, 0});
    ASSERT_EQ(all_along.size(), 96u);
    const std::string rows = "   :" + ROW_END +                                                  //
                             "   :" + raster(plane('2', b({0, 12, 162, 0})) + whites(7)) + ROW_END +  //
                             "   :" + raster(whites(7) + plane('0', all_along)) + ROW_END +          //
                             "  5+" + esc("&a+75C") + "+" + ROW_END +                               //
                             "   :" + ROW_END;
    EXPECT_EQ(write(), hpk_file(false, rows));
    // The message comes once, although the plane is sent twice.
    EXPECT_EQ(row(3), "     Data too long for compression @ line   3");
    EXPECT_EQ(row(4), "");
}

TEST_F(Hpk, WideFileByteForByte) {
    // Printer settings of the character modes change nothing here.
    DEFAULTS.COND = DEFAULTS.EMPH = DEFAULTS.DOUBLE = true;
    ENHANCED = true;
    graph_range(36);
    GRAPH_GRID[5][1] = 1;      // pixels 3 and 4: byte 1 = 48 in plane 0
    GRAPH_GRID[131][1] = 128;  // pixels 759 and 760: byte 95 = 3 in plane 7
    GRAPH_GRID[6][9] = 2;      // pixels 9 and 10: byte 2 = 192 in plane 1, on a line with a "-" tick
    // Nine lines are needed to reach the line with the minus tick.
    DEFAULTS.NO_LINES = 9;
    const std::string rows = "   :" + raster(plane('2', b({163, 0, 0, 3, 0, 0})) + whites(6) + plane('2', b({0, 48, 162, 0}))) +
                             ROW_END + "   :" + ROW_END + "   :" + ROW_END + "  5+" + esc("&a+127C") + "+" + ROW_END +
                             "   :" + ROW_END + "   :" + ROW_END + "   :" + ROW_END + "   :" + ROW_END + "   -" +
                             raster(whites(6) + plane('2', b({0, 0, 0, 192, 163, 0})) + WHITE) + esc("&a+127C") + "-" +
                             ROW_END;
    EXPECT_EQ(write(), hpk_file(true, rows));
    EXPECT_EQ(row(3), "") << "every plane packed";
}

// Packed data is a list of pairs, a control byte and a value: 0 means the value once, 257 - n
// means it n times. So 7, 7 and 94 zeros become 255, 7, 163, 0. Packing is used only when the
// result is shorter than the 96 bytes of the row.
TEST(PackRow, RunsAndLiteralsOrTheBytesUnchanged) {
    struct Case {
        const char* what;
        std::vector<int> head;  // the first bytes; the rest repeat the last of them
        std::string packed;     // "" when the bytes come back unchanged
    };
    const Case cases[] = {
        {"all white", {0}, b({161, 0})},
        {"all black", {255}, b({161, 255})},
        {"one literal then a run", {12, 0}, b({0, 12, 162, 0})},
        {"a run of two", {7, 7, 0}, b({255, 7, 163, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RasterLine line{};
        for (int i = 0; i < RASTER_BYTES; ++i)
            line[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(c.head[std::min<std::size_t>(static_cast<std::size_t>(i), c.head.size() - 1)]);
        EXPECT_EQ(PACK_ROW(line), c.packed);
    }
    // Alternating bytes would need 192: they come back as they are.
    RasterLine alternating{};
    for (int i = 0; i < RASTER_BYTES; ++i) alternating[static_cast<std::size_t>(i)] = i % 2 ? 85 : 170;
    EXPECT_EQ(PACK_ROW(alternating), std::string(alternating.begin(), alternating.end()));
    // 48 pairs of equal bytes pack to exactly 96, which is no gain either.
    RasterLine pairs{};
    for (int i = 0; i < RASTER_BYTES; ++i) pairs[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i / 2);
    // A result of 96 bytes has to mean plain data, because the length is what tells the two forms
    // apart.
    EXPECT_EQ(PACK_ROW(pairs), std::string(pairs.begin(), pairs.end()));
    // 46 pairs and a run of four pack to 94, which is a gain.
    for (int i = 0; i < RASTER_BYTES; ++i) pairs[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::min(i / 2, 46));
    EXPECT_EQ(PACK_ROW(pairs).size(), 94u);
}

struct SkipCase {
    const char* typed;
    int line_ends;
};
class HpkSkip : public Hpk, public ::testing::WithParamInterface<SkipCase> {};

// An answer n gives n + 1 line ends and a negative one gives none. Text that is no whole number,
// and 99999, count as 0 and give one. The line ends come right after the set-up codes, before the
// pitch is chosen.
TEST_P(HpkSkip, TestFacilityAsksForBlankLinesBeforeTheGraph) {
    TEST_FACILITY = true;
    keys->line(GetParam().typed);
    const std::string rows = "   :" + ROW_END + "   :" + ROW_END + "   :" + ROW_END + "  5+" + esc("&a+75C") + "+" +
                             ROW_END + "   :" + ROW_END;
    std::string skipped;
    for (int i = 0; i < GetParam().line_ends; ++i) skipped += CRLF;
    EXPECT_EQ(write(), hpk_file(false, rows, skipped));
    // Trailing blanks are taken off because the screen row is compared without them, which matters
    // for the empty answer.
    std::string asked = std::string(" Skip how many lines ? ") + GetParam().typed;
    while (asked.back() == ' ') asked.pop_back();
    EXPECT_EQ(row(4), asked);
    EXPECT_EQ(keys->keys_left(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, HpkSkip,
                         ::testing::Values(SkipCase{"3", 4}, SkipCase{"0", 1}, SkipCase{"-1", 0}, SkipCase{"-20", 0},
                                           SkipCase{"", 1}, SkipCase{"two", 1}, SkipCase{"2.5", 1},
                                           SkipCase{"99999", 1}),
                         [](const auto& info) { return korvu::test::name_of(info.param.typed); });

TEST_F(Hpk, WithoutTheTestFacilityNothingIsAsked) {
    write();
    EXPECT_EQ(keys->bells(), 0);
    EXPECT_EQ(screen().find("Skip"), std::string::npos);
}

TEST_F(Hpk, AFailedCreateEndsTheProgram) {
    GRF_PATH = "NOFOLDER\\";
    try {
        WRITE_HPK();
        // Reached only if no error was thrown; the try block is used instead of EXPECT_THROW so
        // that the error code can be checked too.
        FAIL() << "no run-time error";
    } catch (const RunError& e) {
        EXPECT_EQ(e.code, DOS_PATH_NOT_FOUND);
    }
}

// Reads a file back: for each curve row r, the eight planes of its raster row (empty when
// it has none), each checked to be sent twice with a method that matches its length.
struct Reader {
    // Only a reference, so the text must live longer than the reader.
    const std::string& f;
    std::size_t i = 0;
    // Moves on only when the text matches, so it can also be used to test for a part that may be
    // absent.
    bool take(const std::string& s) {
        if (f.compare(i, s.size(), s) != 0) return false;
        i += s.size();
        return true;
    }
    int number() {
        std::size_t n = 0;
        const int v = std::stoi(f.substr(i), &n);
        i += n;
        return v;
    }
};
RasterLine unpack(char method, const std::string& data) {
    std::string out;
    if (method == '0') {
        out = data;
    } else {
        for (std::size_t k = 0; k + 1 < data.size(); k += 2) {
            const int control = static_cast<unsigned char>(data[k]);
            // Undoes PACK_ROW: control 162 gives 95 copies, 255 gives two, and 0 a single one.
            // Longer literal groups are not handled, as PACK_ROW makes none.
            out.append(control == 0 ? 1 : 257 - control, data[k + 1]);
        }
    }
    RasterLine line{};
    EXPECT_EQ(out.size(), 96u);
    // Copies at most 96 bytes, so data of a wrong length fails the check above without running
    // past the row.
    std::copy_n(out.begin(), std::min<std::size_t>(out.size(), 96), line.begin());
    return line;
}
std::vector<std::vector<RasterLine>> raster_rows(const std::string& f, int rows) {
    // One entry more than there are lines, so that the index is the line number from 1; entry 0
    // stays empty.
    std::vector<std::vector<RasterLine>> planes(static_cast<std::size_t>(rows + 1));
    Reader rd{f};
    // Searching for line ends works only in these three lines of text. Further on the raster data
    // may contain the same two bytes, so the reader goes by the byte counts. It also assumes that
    // no blank lines were asked for before the graph.
    for (int line = 0; line < 3; ++line) rd.i = f.find(CRLF, rd.i) + 2;  // set-up, title, dots
    for (int r = 1; r <= rows; ++r) {
        SCOPED_TRACE("line " + std::to_string(r));
        rd.i += 4;  // the label
        if (rd.take(esc("*r1A"))) {
            EXPECT_TRUE(rd.take(esc("*b-12Y")));
            for (int p = 0; p < 8; ++p) {
                std::string sent[2];
                char method = 0;
                for (std::string& s : sent) {
                    EXPECT_TRUE(rd.take(esc("*b")));
                    method = f[rd.i++];
                    EXPECT_TRUE(rd.take("m"));
                    const int n = rd.number();
                    EXPECT_TRUE(rd.take("W"));
                    // Exactly 96 bytes must go with method 0 and any other length with method 2.
                    EXPECT_EQ(method == '0', n == 96);
                    s = f.substr(rd.i, static_cast<std::size_t>(n));
                    rd.i += static_cast<std::size_t>(n);
                }
                EXPECT_EQ(sent[0], sent[1]);
                planes[static_cast<std::size_t>(r)].push_back(unpack(method, sent[0]));
            }
            EXPECT_TRUE(rd.take(esc("*b-4Y") + esc("*rbC")));
        }
        if (rd.take(esc("&a+"))) {
            EXPECT_EQ(rd.number(), COLUMNS - 5);
            EXPECT_TRUE(rd.take("C"));
            ++rd.i;  // the tick
        }
        if (!rd.take(ROW_END)) {
            // After a mismatch the position means nothing for later lines, so reading stops here.
            // A fatal assertion cannot be used, because the function returns a value.
            ADD_FAILURE() << "no row end at " << rd.i;
            break;
        }
    }
    return planes;
}

// Compares the raster with the grid it was made from, cell by cell and bit by bit, at both widths.
// The flat curve and the test pattern together must bring every cell value from 0 to 255 into the
// file.
TEST_F(Hpk, TestPatternShowsEveryCellValueInTheRaster) {
    for (int code : {5, 36}) {
        SCOPED_TRACE(code);
        restart();
        DEFAULTS.LPT = LPT_HPK;
        DEFAULTS.NO_LINES = 45;
        graph_range(code);
        flat_gains(-10);  // a curve on line 34 as well
        PLOT_CURVE();
        TEST_PATTERN();
        const bool wide = code == 36;
        const auto rows = raster_rows(write(), 45);
        std::vector<int> seen(256, 0);
        for (int r = 1; r <= 45; ++r) {
            bool any = false;
            for (int c = 5; c < COLUMNS; ++c) any = any || GRAPH_GRID[c][r] != 0;
            const auto& planes = rows[static_cast<std::size_t>(r)];
            // A line with any mark must send all eight planes, blank ones included, and a line
            // without marks none.
            ASSERT_EQ(planes.size(), any ? 8u : 0u) << "line " << r;
            if (!any) continue;
            // Every pixel belongs to the mark of one column and one eighth, or stays white.
            auto pixel = [](const RasterLine& l, int p) { return l[static_cast<std::size_t>((p - 1) / 8)] >> (7 - (p - 1) % 8) & 1; };
            for (int p = 0; p < 8; ++p) {
                // Planes are sent from the highest bit down, so the first one read holds bit 7.
                const int bit = 7 - p;
                int marked = 0;
                for (int c = 5; c < COLUMNS; ++c) {
                    // The first pixel of a column's mark, counted from 1. Narrow columns are 10
                    // pixels apart and start at 5, wide ones are 6 apart and start at 3: column 79
                    // begins at 745 and column 131 at 759, both inside the 768 pixels of a row.
                    const int x = wide ? 3 + 6 * (c - 5) : 5 + 10 * (c - 5);
                    const int want = GRAPH_GRID[c][r] >> bit & 1;
                    EXPECT_EQ(pixel(planes[static_cast<std::size_t>(p)], x), want) << "line " << r << " column " << c;
                    EXPECT_EQ(pixel(planes[static_cast<std::size_t>(p)], x + 1), want) << "line " << r << " column " << c;
                    marked += 2 * want;
                }
                int set = 0;
                // The marks were checked one by one above; the total over the row now shows that
                // no pixel is set between or beyond them.
                for (int q = 1; q <= 768; ++q) set += pixel(planes[static_cast<std::size_t>(p)], q);
                EXPECT_EQ(set, marked) << "line " << r << " plane " << bit;
            }
            // Only lines with marks get here, so a value counts as seen only if its line was
            // compared with the raster.
            for (int c = 5; c < COLUMNS; ++c) seen[GRAPH_GRID[c][r]] = 1;
        }
        int kinds = 0;
        for (int s : seen) kinds += s;
        EXPECT_EQ(kinds, 256);
    }
}

}  // namespace
