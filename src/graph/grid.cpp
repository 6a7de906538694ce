/*
 * Holds the graph as bytes indexed by column, then row, both from 1. Columns 1 to 4 and column
 * COLUMNS hold characters; the curve columns between hold eight marks a cell, the top eighth in
 * bit 7 and the bottom one in bit 0. PLOT_CURVE only adds marks, so curves pile up until
 * CLEAR_GRID, whereas TEST_PATTERN overwrites cells and therefore comes after the curve and
 * labels.
 */
#include "graph/grid.h"

#include <cstring>
#include <string>

#include "core/numtext.h"
#include "core/workreal.h"
#include "files/state.h"
#include "graph/ranges.h"
#include "graph/sweep.h"

namespace korvu::inline KORVU_NS {

std::uint8_t GRAPH_GRID[GRID_COLS + 1][GRID_ROWS + 1];

namespace {

constexpr std::uint8_t FULL_BLOCK = 219;

void put_row(int row, int first_col, std::initializer_list<int> values) {
    int c = first_col;
    for (int v : values) GRAPH_GRID[c++][row] = static_cast<std::uint8_t>(v);
}

// Four rows of one column: c - 10, c + 54, c + 118, c + 182 from the first row down in
// steps of two.
void put_ladder(int c, int first_row) {
    // Over columns 10 to 73 the four rows show each byte value once: column 10 gives 0, 64, 128,
    // 192 and column 73 gives 63, 127, 191, 255.
    for (int i = 0; i < 4; ++i) GRAPH_GRID[c][first_row + 2 * i] = static_cast<std::uint8_t>(c - 10 + 64 * i);
}

}  // namespace

// Zeroes the label and tick columns too, so LABEL_COLUMNS has to run again before the grid is
// written.
void CLEAR_GRID() { std::memset(GRAPH_GRID, 0, sizeof GRAPH_GRID); }

void PLOT_CURVE() {
    const Defaults& d = DEFAULTS;
    const WorkReal per_db = WorkReal(40) / WorkReal(d.SCALE);
    for (int w = FIRST_CURVE_COLUMN; w <= COLUMNS - 1; ++w) {
        WorkReal y = per_db * (WorkReal(d.TOP) - GAIN_TABLE[w]) + WorkReal(4.5L);
        int row;
        // Compared as reals: a gain far below the graph must not overflow the row number.
        if (y < WorkReal(2)) {
            row = 1;
            y = WorkReal(1.95L);  // above the top: the bottom eighth of line 1
        } else if (y >= WorkReal(d.NO_LINES + 1)) {
            continue;  // below the last line: not drawn
        } else {
            row = static_cast<int>(to_ld(y));
        }
        const int k = static_cast<int>(to_ld(WorkReal(8) * y - WorkReal(8 * row)));
        // OR keeps the marks of curves already in the cell.
        if (row <= d.NO_LINES) GRAPH_GRID[w][row] |= static_cast<std::uint8_t>(1u << (7 - k));
    }
}

void LABEL_COLUMNS() {
    const Defaults& d = DEFAULTS;
    int label = d.TOP;  // an int: many lines of a large SCALE reach beyond 16 bits
    for (int r = 1; r <= GRID_ROWS; ++r) {
        std::string text = "   :";
        GRAPH_GRID[COLUMNS][r] = ' ';
        if (r % 10 == 4) {
            text = int_text(label, 4);
            // A label with room to spare moves one place left to make way for the tick: "  20"
            // becomes " 20+". One that fills all four places, such as "-120", stays whole.
            if (text[0] == ' ') text = text.substr(1, 3) + "+";
            GRAPH_GRID[COLUMNS][r] = '+';
            label -= d.SCALE / 4;
        }
        for (int c = 1; c <= 4; ++c) GRAPH_GRID[c][r] = static_cast<std::uint8_t>(text[static_cast<std::size_t>(c - 1)]);
        if (r % 10 == 9) {
            GRAPH_GRID[4][r] = '-';
            GRAPH_GRID[COLUMNS][r] = '-';
        }
    }
}

void TEST_PATTERN() {
    const int lpt = DEFAULTS.LPT;
    if (lpt <= 1) {
        put_row(2, 4, {FULL_BLOCK, 0, 1, 2, 4, 8, 16, 32, 64, 128, 129, 255});
    } else if (lpt <= 10) {
        GRAPH_GRID[4][2] = FULL_BLOCK;
        for (int c = 5; c <= 13; ++c) GRAPH_GRID[c][2] = 0;
        GRAPH_GRID[15][2] = 0;
        // One bit for each marked quarter, so QUARTER_CODE turns these values into 1 to 15 in
        // order.
        put_row(2, 16, {2, 8, 10, 32, 34, 40, 42, 128, 130, 136, 138, 160, 162, 168, 170});
        GRAPH_GRID[31][2] = 255;
        GRAPH_GRID[33][2] = 255;
        GRAPH_GRID[33][3] = 255;
        const int pairs[] = {0, 2, 8, 10, 32, 34, 40, 42, 128, 130, 136, 138, 160, 162, 168, 170, 255};
        int c = 35;
        for (int v : pairs) {
            GRAPH_GRID[c++][2] = static_cast<std::uint8_t>(v);
            GRAPH_GRID[c++][2] = static_cast<std::uint8_t>(v);
        }
    } else if (lpt > 20) {
        // Zero, the eight single marks, all marks, then all 28 pairs of marks, and all marks
        // again.
        put_row(2, 10, {0,  1,   2,  4,  8,  16, 32,  64, 128, 255, 3,   5,  9,  17, 33, 65, 129, 6,  10, 18,
                        34, 66, 130, 12, 20, 36, 68, 132, 24,  40,  72, 136, 48, 80, 144, 96, 160, 192, 255});
        for (int r = 4; r <= 10; r += 2) {
            GRAPH_GRID[2][r] = FULL_BLOCK;
            GRAPH_GRID[4][r] = FULL_BLOCK;
            GRAPH_GRID[3][r + 1] = FULL_BLOCK;
        }
        for (int c = 10; c <= 73; ++c) put_ladder(c, 4);
        GRAPH_GRID[75][10] = 255;
        GRAPH_GRID[75][11] = 255;
        if (lpt == 50) {
            for (int r = 13; r <= 21; r += 2) GRAPH_GRID[3][r] = FULL_BLOCK;
            for (int c = 10; c <= 41; ++c) put_ladder(c, 13);
            for (int c = 42; c <= 73; ++c) put_ladder(c, 14);
        }
    }
}

int QUARTER_CODE(std::uint8_t cell) {
    // Either eighth of a quarter marks it, so detail is lost but a marked cell never becomes
    // blank: 16 and 32 both give 4, and 24 touches the two middle quarters and gives 4 + 2 = 6.
    return 8 * ((cell & 0xC0) != 0) + 4 * ((cell & 0x30) != 0) + 2 * ((cell & 0x0C) != 0) + ((cell & 0x03) != 0);
}

}  // namespace korvu
