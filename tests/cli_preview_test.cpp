// korvu preview: hand-made printer streams read back into marks on paper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "graph/graph_state.h"
#include "plot/print_preview.h"
#include "graph/mode_files.h"
#include "graph_fixture.h"
#include "cli_support.h"
#include "support.h"

namespace fs = std::filesystem;
using korvu::plot::MAX_GRAPH_FILE_BYTES;
using korvu::plot::MAX_MARKS;
using korvu::plot::Mark;
using korvu::plot::PAGE_WIDTH_IN;
using korvu::plot::PrintedPages;
using korvu::plot::StreamKind;
using korvu::plot::interpret_stream;
using korvu::plot::page_picture;
using namespace korvu::test;

namespace {

const std::string ESC = "\x1b";
std::string b(std::initializer_list<int> bytes) {
    std::string s;
    for (int x : bytes) s += static_cast<char>(x);
    return s;
}

std::vector<Mark> of_type(const PrintedPages& p, Mark::Type t) {
    std::vector<Mark> out;
    for (const Mark& m : p.marks)
        if (m.type == t) out.push_back(m);
    return out;
}

// Dot rows and columns in the character's own dots (pins from 0 at the top).
std::set<std::pair<int, int>> dot_grid(const std::vector<Mark>& dots, double x0, double y0, double col_w, double pin) {
    std::set<std::pair<int, int>> g;
    for (const Mark& m : dots)
        g.insert({static_cast<int>(std::floor((m.x - x0) / col_w)), static_cast<int>(std::floor((m.y - y0) / pin))});
    return g;
}

// The page's printing starts a quarter inch from the left and half an inch from the top.
constexpr double X0 = 0.25, Y0 = 0.5;

TEST(PreviewNinePin, DownloadedCharactersPrintOnlyWhileTheSetIsOn) {
    // ";" as the bottom quarter, p(1) = 3, in columns 4 and 6 of the eleven.
    const std::string s = ESC + b({'&', 0, ';', ';', 139, 0, 0, 0, 3, 0, 3, 0, 0, 0, 0, 0}) + ";" + ESC + b({'%', 1, 0}) +
                          ";" + ESC + b({'%', 0, 0}) + ";";
    const PrintedPages p = interpret_stream(s, StreamKind::ELX);
    EXPECT_TRUE(p.issues.empty());
    EXPECT_EQ(of_type(p, Mark::GLYPH).size(), 2u);
    const auto dots = of_type(p, Mark::DOT);
    const auto g = dot_grid(dots, X0 + 0.1, Y0, 0.1 / 12, 1.0 / 72);
    EXPECT_EQ(g, (std::set<std::pair<int, int>>{{3, 6}, {3, 7}, {5, 6}, {5, 7}}));
}

TEST(PreviewNinePin, AQuestionMarkRedefinedInTheStreamPrintsEachDefinition) {
    auto def = [](int p) { return ESC + b({'&', 0, '?', '?', 139, 0, 0, 0, p, 0, p, 0, 0, 0, 0, 0}); };
    // Quarter codes 9 (top and bottom) then 6 (the middle two).
    const std::string s = ESC + b({'%', 1, 0}) + def(195) + "?" + def(60) + "?";
    const PrintedPages p = interpret_stream(s, StreamKind::ELX);
    const auto dots = of_type(p, Mark::DOT);
    std::set<int> first, second;
    for (const Mark& m : dots) (m.x < X0 + 0.1 ? first : second).insert(static_cast<int>(std::floor((m.y - Y0) * 72)));
    EXPECT_EQ(first, (std::set<int>{0, 1, 6, 7}));
    EXPECT_EQ(second, (std::set<int>{2, 3, 4, 5}));
}

TEST(PreviewTwentyFourPin, ACellOfThreeEighthsIsThreeSmallCrosses) {
    // Value 7 as "C": blank columns 1-4 and 8-12, columns 5 and 7 (0,1,109), column 6 (0,0,146).
    std::string def = ESC + b({'&', 0, 'C', 'C', 0, 12, 0});
    for (int k = 0; k < 4; ++k) def += b({0, 0, 0});
    def += b({0, 1, 109, 0, 0, 146, 0, 1, 109});
    for (int k = 0; k < 5; ++k) def += b({0, 0, 0});
    for (auto kind : {StreamKind::E24, StreamKind::IBM}) {
        std::string s = def;
        if (kind == StreamKind::IBM) s[1] = '=';
        const PrintedPages p = interpret_stream(s + ESC + b({'%', 1, 0}) + "C", kind);
        EXPECT_TRUE(p.issues.empty());
        const auto g = dot_grid(of_type(p, Mark::DOT), X0, Y0, 0.1 / 12, 1.0 / 180);
        // Pins counted from 0: the bottom three eighths own pins 15..23.
        const std::set<std::pair<int, int>> want = {{4, 15}, {4, 17}, {4, 18}, {4, 20}, {4, 21}, {4, 23},
                                                    {5, 16}, {5, 19}, {5, 22},
                                                    {6, 15}, {6, 17}, {6, 18}, {6, 20}, {6, 21}, {6, 23}};
        EXPECT_EQ(g, want);
    }
}

TEST(PreviewEscP, LineSpacingAndPitchPlaceTheCharacters) {
    const struct { const char* name; StreamKind kind; std::string setup; double line, cell; } cases[] = {
        {"ELX ESC A 8", StreamKind::ELX, ESC + b({'A', 8}), 8.0 / 72, 0.1},
        {"E24 ESC 3 24", StreamKind::E24, ESC + b({'3', 24}), 24.0 / 180, 0.1},
        {"IBM ESC 3 29", StreamKind::IBM, ESC + b({'3', 29}), 29.0 / 216, 0.1},
        {"GRF ESC 0 condensed", StreamKind::GRF, ESC + "0" + b({15}), 1.0 / 8, 1 / 17.16},
        {"GRF wide for one line", StreamKind::GRF, b({14}), 1.0 / 6, 0.2},
        {"TXT", StreamKind::TXT, "", 1.0 / 6, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PrintedPages p = interpret_stream(c.setup + "AB\r\nC", c.kind);
        EXPECT_TRUE(p.issues.empty());
        const auto g = of_type(p, Mark::GLYPH);
        ASSERT_EQ(g.size(), 3u);
        EXPECT_NEAR(g[1].x - g[0].x, c.cell, 1e-9);
        EXPECT_NEAR(g[2].y - g[0].y, c.line, 1e-9);
        EXPECT_NEAR(g[2].x, X0, 1e-9);
    }
}

TEST(PreviewText, CodePageCharactersAndFormFeeds) {
    const PrintedPages p = interpret_stream(" 1\xAB DECADES\r\n\x0cnext", StreamKind::TXT);
    EXPECT_EQ(p.pages, 2);
    // Pages left empty by form feeds in the middle are fed; after the last mark none is.
    EXPECT_EQ(interpret_stream("a\x0c\x0c" "b\x0c", StreamKind::TXT).pages, 3);
    EXPECT_EQ(interpret_stream("a\x0c\x0c", StreamKind::TXT).pages, 1);
    EXPECT_EQ(interpret_stream("\x0c", StreamKind::ELX).pages, 1);
    const auto g = of_type(p, Mark::GLYPH);
    ASSERT_GE(g.size(), 2u);
    EXPECT_EQ(g[1].ch, 0xBDu);  // one and a half
    EXPECT_EQ(g.back().page, 1);
}

TEST(PreviewPcl, RasterRowsOfBothMethodsLandUnderTheCursor) {
    // Text "AB", then a raster at the cursor: a packed row (byte 1 = 12) and a plain one.
    const std::string s = ESC + "*t100R" + ESC + "*r762S" + "AB" + ESC + "*r1A" + ESC + "*b-12Y" + ESC + "*b2m4W" +
                          b({0, 12, 162, 0}) + ESC + "*b0m2W" + b({0xFF, 0x01}) + ESC + "*b-4Y" + ESC + "*rbC" + "C";
    const PrintedPages p = interpret_stream(s, StreamKind::HPK);
    EXPECT_TRUE(p.issues.empty()) << p.issues.front().what;
    const auto glyphs = of_type(p, Mark::GLYPH);
    ASSERT_EQ(glyphs.size(), 3u);
    const auto px = of_type(p, Mark::PIXEL);
    ASSERT_EQ(px.size(), 2u + 9u);
    const double x = glyphs[0].x + 0.2, y = glyphs[0].y;
    EXPECT_NEAR(px[0].x, x + 0.04, 1e-9);
    EXPECT_NEAR(px[1].x, x + 0.05, 1e-9);
    EXPECT_NEAR(px[0].y, y - 0.12, 1e-9);
    EXPECT_NEAR(px[2].y, y - 0.11, 1e-9);
    EXPECT_NEAR(px.back().x, x + 0.15, 1e-9);
    // -12 lines, two rows, -4 lines: the text goes on 0.14 inch higher, where raster left it.
    EXPECT_NEAR(glyphs[2].y, y - 0.14, 1e-9);
    EXPECT_NEAR(glyphs[2].x, x, 1e-9);
}

TEST(PreviewPcl, CursorMovesPitchAndUnderline) {
    const std::string s = ESC + "(s16.67H" + "A" + ESC + "&a+75C" + "+" + ESC + "*p-2Y\r\n" + ESC + "&d1D" + "U" + ESC + "&d@";
    const PrintedPages p = interpret_stream(s, StreamKind::HPK);
    EXPECT_TRUE(p.issues.empty());
    const auto g = of_type(p, Mark::GLYPH);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_NEAR(g[1].x - g[0].x, 76 / 16.67, 1e-9);
    EXPECT_NEAR(g[2].y - g[0].y, 1.0 / 6 - 2.0 / 300, 1e-9);
    EXPECT_EQ(of_type(p, Mark::RULE).size(), 1u);
}

TEST(PreviewIssues, UnknownCommandsAreNamedAtTheirOffsetsAndNeverGuessed) {
    const struct { const char* name; StreamKind kind; std::string stream; long offset; const char* says; } cases[] = {
        {"ESC z in ESC/P", StreamKind::GRF, "AB" + ESC + "zCD", 2, "unknown command ESC 'z'"},
        {"bell", StreamKind::ELX, "A\x07", 1, "unknown control code byte 7"},
        {"ESC in plain text", StreamKind::TXT, "xyz" + ESC + "E", 3, "unknown control code byte 27"},
        {"ESC & in IBM", StreamKind::IBM, ESC + "&" + b({0}), 0, "unknown command ESC &"},
        {"definition cut short", StreamKind::ELX, "ab" + ESC + b({'&', 0, ';', ';', 139, 0}), 2, "cut short"},
        {"PCL unknown group", StreamKind::HPK, "A" + ESC + "&k2G", 1, "unknown command ESC &k2G"},
        {"PCL two-character", StreamKind::HPK, ESC + "Y", 0, "unknown command ESC 'Y'"},
        {"PCL method 3", StreamKind::HPK, ESC + "*b3m2W" + b({1, 2}), 0, "compression method 3"},
        {"PCL literal run past the row", StreamKind::HPK, ESC + "*b2m2W" + b({5, 1}), 0, "past its end"},
        {"PCL data cut short", StreamKind::HPK, ESC + "*b0m9W" + b({1, 2}), 0, "cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PrintedPages p = interpret_stream(c.stream, c.kind);
        ASSERT_EQ(p.issues.size(), 1u);
        EXPECT_EQ(p.issues[0].offset, c.offset);
        EXPECT_NE(p.issues[0].what.find(c.says), std::string::npos) << p.issues[0].what;
    }
    // The bytes after an unknown ESC/P command print as text: it is not given arguments.
    EXPECT_EQ(of_type(interpret_stream("AB" + ESC + "zCD", StreamKind::GRF), Mark::GLYPH).size(), 4u);
}

class PreviewCommand : public Sandbox {};

TEST_F(PreviewCommand, WritesThePictureAndReportsWhatItDidNotKnow) {
    write_file(dir / "G.ELX", "graph" + ESC + "z\r\n");
    const CliRun r = run_korvu("preview G.ELX --png g.png", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "korvu: G.ELX: byte 5: unknown command ESC 'z' (122)\n");
    EXPECT_EQ(read_file(dir / "g.png").substr(0, 4), "\x89PNG");

    write_file(dir / "G.TXT", " dB: DIVIDER\r\n");
    EXPECT_EQ(run_korvu("preview G.TXT --png t.png", dir).status, 0);
    const CliRun bad = run_korvu("preview G.DAT --png x.png", dir);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("no graph file"), std::string::npos);
    EXPECT_EQ(run_korvu("preview G.TXT --png G.TXT", dir).status, 2);
    EXPECT_EQ(read_file(dir / "G.TXT"), " dB: DIVIDER\r\n");
}

// Twenty pages and more did not fit one picture; each page is now a picture of its own.
TEST_F(PreviewCommand, EachPageIsAPictureOfItsOwnOrTheOneAskedFor) {
    std::string pages;
    for (int p = 1; p <= 25; ++p) pages += "page " + std::to_string(p) + "\x0c";
    write_file(dir / "P.TXT", pages);
    const CliRun all = run_korvu("preview P.TXT --png p.png", dir);
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_FALSE(fs::exists(dir / "p.png"));
    for (int p = 1; p <= 25; ++p) EXPECT_EQ(read_file(dir / ("p-" + std::to_string(p) + ".png")).substr(0, 4), "\x89PNG") << p;
    EXPECT_FALSE(fs::exists(dir / "p-26.png"));

    EXPECT_EQ(run_korvu("preview P.TXT --page 25 --png last.png", dir).status, 0);
    EXPECT_EQ(read_file(dir / "last.png").substr(0, 4), "\x89PNG");
    const CliRun beyond = run_korvu("preview P.TXT --page 26 --png none.png", dir);
    EXPECT_EQ(beyond.status, 2);
    EXPECT_EQ(beyond.err, "korvu: 'P.TXT' has 25 pages\n");
    EXPECT_FALSE(fs::exists(dir / "none.png"));

    // A page count no one pages through asks for --page.
    write_file(dir / "M.TXT", [] { std::string s; for (int p = 0; p < 101; ++p) s += "x\x0c"; return s; }());
    const CliRun many = run_korvu("preview M.TXT --png m.png", dir);
    EXPECT_EQ(many.status, 2);
    EXPECT_EQ(many.err, "korvu: 'M.TXT' has 101 pages: choose one with --page N\n");
}

// A gigabyte ended in bad_alloc, /dev/zero grew without end: the read stops at a bound.
TEST_F(PreviewCommand, AFileLargerThanAGraphFileCanBeIsRefused) {
    write_file(dir / "BIG.TXT", std::string(static_cast<std::size_t>(MAX_GRAPH_FILE_BYTES) + 1, 'x'));
    const CliRun big = run_korvu("preview BIG.TXT --png big.png", dir);
    EXPECT_EQ(big.status, 2);
    EXPECT_EQ(big.err, "korvu: 'BIG.TXT' is larger than a graph file can be (256 KiB)\n");
    EXPECT_FALSE(fs::exists(dir / "big.png"));
    write_file(dir / "FULL.TXT", std::string(static_cast<std::size_t>(MAX_GRAPH_FILE_BYTES), 'x'));
    EXPECT_EQ(run_korvu("preview FULL.TXT --png full.png", dir).status, 0);
}

// Values past any size or int (ESC *b7e24W was a cast out of range), and moves to no place on
// paper: the stream is read on, the picture keeps its bounds.
TEST(PreviewPcl, ValuesOutOfEveryRangeAreReadSafely) {
    const std::string huge(25, '9'), endless(400, '9');
    const struct { const char* name; std::string stream; const char* says; } cases[] = {
        {"raster data longer than anything", ESC + "*b7" + std::string(24, '0') + "W" + "ab", "cut short"},
        {"raster data past a size_t", ESC + "*b" + endless + "W", "cut short"},
        {"unknown W command past a size_t", ESC + "&k" + huge + "W", "unknown command"},
        {"raster width and method past an int", ESC + "*r" + huge + "s-" + huge + "S" + ESC + "*b" + huge + "M", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PrintedPages p = interpret_stream(c.stream, StreamKind::HPK);
        if (*c.says) {
            ASSERT_FALSE(p.issues.empty());
            EXPECT_NE(p.issues[0].what.find(c.says), std::string::npos) << p.issues[0].what;
        } else {
            EXPECT_TRUE(p.issues.empty());
        }
    }
    // Text moved to infinity and far to the right: the picture stays twice the paper wide.
    const PrintedPages far = interpret_stream("A" + ESC + "&a+" + endless + "CB" + ESC + "&a0C" + ESC + "&a+167CC", StreamKind::HPK);
    EXPECT_EQ(of_type(far, Mark::GLYPH).size(), 3u);
    EXPECT_EQ(page_picture(far, 0, 150).width_px, static_cast<int>(2 * PAGE_WIDTH_IN * 150));
    EXPECT_EQ(page_picture(interpret_stream("A", StreamKind::HPK), 0, 150).width_px, static_cast<int>(PAGE_WIDTH_IN * 150));
}

TEST_F(PreviewCommand, TextMovedOffThePaperStillGivesThePicture) {
    write_file(dir / "F.HPK", "A" + ESC + "&a+" + std::string(400, '9') + "CB\r\nC");
    const CliRun r = run_korvu("preview F.HPK --png f.png", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "f.png").substr(0, 4), "\x89PNG");
}

// One downloaded character of 255 full columns is 6120 dots: printed often, the marks
// stop at their bound and the page says it was cut.
TEST(PreviewTwentyFourPin, MarksStopAtTheirBound) {
    std::string def = ESC + b({'&', 0, 'C', 'C', 0, 255, 0});
    for (int k = 0; k < 255; ++k) def += b({255, 255, 255});
    const std::string s = def + ESC + b({'%', 1, 0}) + std::string(200, 'C') + b({12}) + "x";
    const PrintedPages p = interpret_stream(s, StreamKind::E24);
    EXPECT_TRUE(p.cut);
    EXPECT_LE(p.marks.size(), MAX_MARKS + 24);
    EXPECT_EQ(p.pages, 2);
    // Page 2 alone has room: one glyph.
    const PrintedPages second = interpret_stream(s, StreamKind::E24, 1);
    EXPECT_FALSE(second.cut);
    EXPECT_EQ(second.marks.size(), 1u);
    EXPECT_EQ(second.pages, 2);
    // A page of dots alone, asked for, still counts as printed.
    EXPECT_EQ(interpret_stream(def + ESC + b({'%', 1, 0, 12}) + "C", StreamKind::E24, 0).pages, 2);
}

// The files the graph writers make, every mode's, read back with nothing unknown: a curve
// that crosses every row, and the test pattern (with superimposing on, as the test facility
// turns it on) that each print mode setting draws with every cell value it uses.
class PreviewOwnFiles : public korvu::test::GraphSandbox {};

TEST_F(PreviewOwnFiles, EveryModesFilePrintsWithoutAnUnknownCommand) {
    // The last: the largest files the writers make, 132 columns and every row, which the
    // preview's bounds on file size and marks must take with room to spare.
    const struct { const char* name; bool pattern; int lpt; int f_code = 0, lines = 0; } cases[] = {
        {"Curve", false, korvu::LPT_TXT},
        {"TestPatternForText", true, korvu::LPT_TXT},
        {"TestPatternFor9Pins", true, korvu::LPT_EFX},
        {"TestPatternFor24Pins", true, korvu::LPT_E24},
        {"WidestAndTallest", true, korvu::LPT_E24, 45, korvu::GRID_ROWS}};
    const struct { const char* ext; StreamKind kind; } files[] = {
        {"TXT", StreamKind::TXT}, {"GRF", StreamKind::GRF}, {"ELX", StreamKind::ELX}, {"EFX", StreamKind::EFX},
        {"IBM", StreamKind::IBM}, {"E24", StreamKind::E24}, {"HPK", StreamKind::HPK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        if (c.f_code) korvu::DEFAULTS.F_CODE = static_cast<std::int16_t>(c.f_code);
        if (c.lines) korvu::DEFAULTS.NO_LINES = static_cast<std::int16_t>(c.lines);
        ASSERT_TRUE(korvu::SET_RANGE_CONSTANTS(korvu::DEFAULTS.F_CODE));
        for (int w = korvu::FIRST_CURVE_COLUMN; w < korvu::COLUMNS; ++w)
            korvu::GAIN_TABLE[w] = korvu::WorkReal(10 - 0.5L * (w - korvu::FIRST_CURVE_COLUMN));
        korvu::DEFAULTS.LPT = static_cast<std::int16_t>(c.lpt);
        korvu::TEST_FACILITY = korvu::SUPERIMPOSE = c.pattern;
        if (c.pattern) keys->line("0");  // the LaserJet writer's question: no lines skipped
        korvu::CLEAR_GRID();
        korvu::PLOT_CURVE();
        korvu::LABEL_COLUMNS();
        if (c.pattern) korvu::TEST_PATTERN();
        korvu::SET_GRAPH_LAYOUT();
        korvu::WRITE_GRAPH(0, ".TXT", korvu::GraphSlots{});
        korvu::WRITE_MODE_FILES(korvu::DEFAULTS.LPT, true);
        korvu::TEST_FACILITY = korvu::SUPERIMPOSE = false;
        for (const auto& f : files) {
            SCOPED_TRACE(f.ext);
            const std::string bytes = graph_file(std::string("DIVIDER.") + f.ext);
            EXPECT_LT(bytes.size(), static_cast<std::size_t>(MAX_GRAPH_FILE_BYTES) / 4);
            const PrintedPages p = interpret_stream(bytes, f.kind);
            EXPECT_LT(p.marks.size(), MAX_MARKS / 10);
            EXPECT_FALSE(p.cut);
            for (const auto& i : p.issues) ADD_FAILURE() << "byte " << i.offset << ": " << i.what;
            EXPECT_EQ(p.pages, 1);
            EXPECT_FALSE(of_type(p, Mark::GLYPH).empty());
            if (f.kind != StreamKind::TXT && f.kind != StreamKind::GRF)
                EXPECT_FALSE(of_type(p, f.kind == StreamKind::HPK ? Mark::PIXEL : Mark::DOT).empty());
        }
    }
}

}  // namespace
