// The graph grid: character cells with eighth-of-a-line marks, kept for the whole run so
// that curves of several sweeps can share it.
#pragma once
#include <cstdint>

namespace korvu::inline KORVU_NS {

constexpr int GRID_COLS = 132;
constexpr int GRID_ROWS = 86;

// Column-major, columns and rows numbered from 1 (index 0 unused). Columns 1..4 hold the
// dB label characters, 5..COLUMNS-1 curve cells (bit 7 the top eighth of the line, bit 0
// the bottom one; 0 is empty), column COLUMNS the right-hand tick: space, "+" or "-".
extern std::uint8_t GRAPH_GRID[GRID_COLS + 1][GRID_ROWS + 1];

// Every cell to 0, labels included.
void CLEAR_GRID();
// ORs the marks of GAIN_TABLE[5..COLUMNS-1] into the grid under SCALE, TOP and NO_LINES.
void PLOT_CURVE();
// The dB labels in columns 1..4 and the ticks in column COLUMNS, for all 86 rows.
void LABEL_COLUMNS();
// Cells that show what each print mode makes of every value, by LPT.
void TEST_PATTERN();
// Folds the eighths of a cell into quarters, 0..15.
int QUARTER_CODE(std::uint8_t cell);

}  // namespace korvu
