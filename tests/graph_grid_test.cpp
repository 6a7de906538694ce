// The plot into the grid: eighths of a line, the limits above and below the graph, the
// real quotient of the scale, superimposition, the label columns and the test pattern.
#include <gtest/gtest.h>

#include <string>

#include "graph/graph_state.h"
#include "graph/graph_command.h"
#include "graph_fixture.h"

using namespace korvu;

namespace {

// Checks which cells of the global grid a plot, the label columns and the test pattern fill. Gains
// go into GAIN_TABLE by hand; PLOT_CURVE turns them into bits of GRAPH_GRID[column][row], where
// 128 is the top eighth of a line and 1 the bottom one, and marks() lists the cells that result.
// PLOT_CURVE only adds bits, so a case that needs an empty grid calls CLEAR_GRID first. SetUp
// picks range code 5, which gives 80 columns and curve cells in columns 5 to 79.
class Grid : public korvu::test::GraphSandbox {
protected:
    void SetUp() override {
        GraphSandbox::SetUp();
        SET_RANGE_CONSTANTS(5);
    }
    // The cells of curve columns 5..COLUMNS-1 that are not 0, as "column:row=value".
    static std::string marks() {
        std::string s;
        // Columns form the outer loop, so marks come out from left to right. The scan runs over
        // GRID_ROWS rather than NO_LINES, so a mark drawn below the last line in use would show
        // up.
        for (int c = FIRST_CURVE_COLUMN; c <= COLUMNS - 1; ++c)
            for (int r = 1; r <= GRID_ROWS; ++r)
                if (GRAPH_GRID[c][r]) s += (s.empty() ? "" : " ") + std::to_string(c) + ":" + std::to_string(r) + "=" + std::to_string(GRAPH_GRID[c][r]);
        return s;
    }
    static std::string label(int r) {
        std::string s;
        for (int c = 1; c <= 4; ++c) s += static_cast<char>(GRAPH_GRID[c][r]);
        return s;
    }
};

TEST_F(Grid, OneGainInEachCase) {
    struct Case { const char* what; int top, scale, lines; long double gain; int row, value; };
    const Case cases[] = {
        {"gain at TOP: the middle of line 4", 5, 20, 45, 5, 4, 8},
        {"12 dB over TOP 5: the bottom eighth of line 1", 5, 20, 45, 12, 1, 1},
        {"far above the graph", 5, 20, 45, 1e6L, 1, 1},
        {"y exactly 2: the top eighth of line 2", 5, 20, 45, 6.25L, 2, 128},
        {"y 1.9: line 1", 5, 20, 45, 6.3L, 1, 1},
        {"y 46.2 with 46 lines", 5, 20, 46, -15.85L, 46, 64},
        {"y 46.2 with 45 lines: not drawn", 5, 20, 45, -15.85L, 0, 0},
        {"SCALE 80 is 0.5 lines per dB", 5, 80, 45, -15, 14, 8},
        {"SCALE 60 is 2/3 line per dB", 5, 60, 45, -1.3L, 8, 4},
        {"the analysis floor far below: not drawn", 200, 4, 86, -999, 0, 0},
        {"the analysis floor far below, TOP -200", -200, 4, 86, -999, 0, 0},
        {"the analysis floor on line 84", -200, 400, 86, -999, 84, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLEAR_GRID();
        DEFAULTS.TOP = static_cast<std::int16_t>(c.top);
        DEFAULTS.SCALE = static_cast<std::int16_t>(c.scale);
        DEFAULTS.NO_LINES = static_cast<std::int16_t>(c.lines);
        flat_gains(0);
        GAIN_TABLE[20] = WorkReal(c.gain);
        // Every other column far below the graph.
        for (int w = FIRST_CURVE_COLUMN; w <= 79; ++w)
            if (w != 20) GAIN_TABLE[w] = WorkReal(-30000);
        // Column 20 alone can leave a mark: even at TOP -200 and SCALE 400 the -30000 dB of the
        // others lies 29800 * 0.1 = 2980 lines down.
        PLOT_CURVE();
        // Row 0 in the table stands for no mark at all.
        EXPECT_EQ(marks(), c.row ? "20:" + std::to_string(c.row) + "=" + std::to_string(c.value) : std::string());
    }
}

TEST_F(Grid, CurvesOrTheirEighthsIntoOneCell) {
    flat_gains(-30000);
    GAIN_TABLE[10] = WorkReal(5);  // line 4, value 8
    PLOT_CURVE();
    GAIN_TABLE[10] = WorkReal(5.25L);  // line 4, value 128
    PLOT_CURVE();
    // Drawing the same curve again must change nothing. Bits are combined with or; adding would
    // give 8 + 128 + 128 = 264, which a byte cuts to 8.
    PLOT_CURVE();
    EXPECT_EQ(marks(), "10:4=136");
}

TEST_F(Grid, ThePlotClearsOnlyWhenAsked) {
    flat_gains(-30000);
    GAIN_TABLE[10] = WorkReal(5);
    PLOT_GRAPH();
    // The request to clear holds for one plot: PLOT_GRAPH resets the flag, so the next curve is
    // laid over this one.
    EXPECT_FALSE(CLEAR_DATA);
    GAIN_TABLE[10] = WorkReal(-30000);
    GAIN_TABLE[11] = WorkReal(5);
    PLOT_GRAPH();
    EXPECT_EQ(marks(), "10:4=8 11:4=8");
    CLEAR_DATA = true;
    PLOT_GRAPH();
    EXPECT_EQ(marks(), "11:4=8");
}

TEST_F(Grid, LabelColumnsForAll86Rows) {
    DEFAULTS.TOP = 20;
    DEFAULTS.SCALE = 40;
    DEFAULTS.NO_LINES = 45;
    LABEL_COLUMNS();
    EXPECT_EQ(label(4), " 20+");
    EXPECT_EQ(label(14), " 10+");
    EXPECT_EQ(label(24), "  0+");
    EXPECT_EQ(label(34), "-10+");
    EXPECT_EQ(label(84), "-60+");
    EXPECT_EQ(label(1), "   :");
    EXPECT_EQ(label(9), "   -");
    EXPECT_EQ(label(86), "   :");
    EXPECT_EQ(GRAPH_GRID[80][4], '+');
    EXPECT_EQ(GRAPH_GRID[80][9], '-');
    EXPECT_EQ(GRAPH_GRID[80][10], ' ');
    EXPECT_EQ(GRAPH_GRID[80][79], '-');

    DEFAULTS.TOP = -100;
    LABEL_COLUMNS();
    // A label of four characters takes the place of the "+".
    EXPECT_EQ(label(4), "-100");
    EXPECT_EQ(label(14), "-110");

    // A label beyond 16 bits keeps its first four characters.
    DEFAULTS.TOP = -200;
    DEFAULTS.SCALE = 32764;
    LABEL_COLUMNS();
    EXPECT_EQ(label(84), "-657");  // -200 - 8 * 8191 = -65728

    // COLUMNS is now 132, so the right-hand ticks move there once LABEL_COLUMNS runs again.
    SET_RANGE_CONSTANTS(36);
    LABEL_COLUMNS();
    EXPECT_EQ(GRAPH_GRID[132][4], '+');
    EXPECT_EQ(GRAPH_GRID[132][19], '-');
}

TEST_F(Grid, TestPatternByPrintMode) {
    auto row_cells = [](int r, int from, int to) {
        std::string s;
        for (int c = from; c <= to; ++c) s += (c > from ? " " : "") + std::to_string(GRAPH_GRID[c][r]);
        return s;
    };
    {
        SCOPED_TRACE("TXT and GRF");
        DEFAULTS.LPT = 1;
        CLEAR_GRID();
        TEST_PATTERN();
        EXPECT_EQ(row_cells(2, 4, 15), "219 0 1 2 4 8 16 32 64 128 129 255");
    }
    {
        SCOPED_TRACE("9-pin");
        DEFAULTS.LPT = 10;
        CLEAR_GRID();
        // A marker other than 0 tells a column left alone from one overwritten with 0.
        GRAPH_GRID[14][2] = 7;  // column 14 is left alone
        TEST_PATTERN();
        EXPECT_EQ(row_cells(2, 4, 15), "219 0 0 0 0 0 0 0 0 0 7 0");
        // Columns 16 to 30 run through the 15 sums of 2, 8, 32 and 128. The same values come again
        // from column 37, two columns each, which puts 170 in 37 + 2 * 14 = 65 and 66.
        EXPECT_EQ(row_cells(2, 16, 34), "2 8 10 32 34 40 42 128 130 136 138 160 162 168 170 255 0 255 0");
        EXPECT_EQ(GRAPH_GRID[33][3], 255);
        EXPECT_EQ(row_cells(2, 35, 40), "0 0 2 2 8 8");
        EXPECT_EQ(row_cells(2, 65, 69), "170 170 255 255 0");
    }
    for (int lpt : {23, 24, 50}) {
        SCOPED_TRACE("24-pin and LaserJet, LPT " + std::to_string(lpt));
        DEFAULTS.LPT = static_cast<std::int16_t>(lpt);
        CLEAR_GRID();
        TEST_PATTERN();
        // After the single bits and 255 in column 19 come the 28 values with two bits set, ordered
        // by their lower bit: 3 to 129 contain 1, 6 to 130 contain 2, up to 192 = 64 + 128 in
        // column 47.
        EXPECT_EQ(row_cells(2, 10, 48), "0 1 2 4 8 16 32 64 128 255 3 5 9 17 33 65 129 6 10 18 34 66 130 12 20 36 68 "
                                        "132 24 40 72 136 48 80 144 96 160 192 255");
        EXPECT_EQ(row_cells(4, 1, 4), "0 219 0 219");
        EXPECT_EQ(row_cells(11, 1, 4), "0 0 219 0");
        EXPECT_EQ(row_cells(4, 10, 12), "0 1 2");
        EXPECT_EQ(row_cells(10, 72, 75), "254 255 0 255");
        EXPECT_EQ(GRAPH_GRID[75][11], 255);
        EXPECT_EQ(row_cells(6, 73, 73), "127");
        // From here on the cells are filled for LPT 50 alone; modes 23 and 24 must leave them at
        // the 0 of CLEAR_GRID.
        EXPECT_EQ(GRAPH_GRID[3][13], lpt == 50 ? 219 : 0);
        EXPECT_EQ(GRAPH_GRID[41][19], lpt == 50 ? 41 + 182 : 0);
        EXPECT_EQ(GRAPH_GRID[42][14], lpt == 50 ? 32 : 0);
        EXPECT_EQ(GRAPH_GRID[42][13], 0);
        EXPECT_EQ(GRAPH_GRID[73][20], lpt == 50 ? 255 : 0);
    }
}

}  // namespace
