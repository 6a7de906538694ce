// The character-graph file: the grid written line by line with a mode's control strings
// and cell characters.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"

namespace korvu::inline KORVU_NS {

// The fourteen control strings of a mode, slot 1 first (index 0); each at most 4 bytes.
enum : int {
    SLOT_CONDENSED_ON = 1, SLOT_EMPH_ON, SLOT_DOUBLE_ON, SLOT_WIDE_ON, SLOT_SET_ON,
    SLOT_UNDERLINE_ON, SLOT_GRAPH_SPACING, SLOT_CONDENSED_OFF, SLOT_EMPH_OFF, SLOT_DOUBLE_OFF,
    SLOT_WIDE_OFF, SLOT_SET_OFF, SLOT_UNDERLINE_OFF, SLOT_NORMAL_SPACING,
};
using GraphSlots = std::array<Text<4>, 14>;

// How a mode turns cells into bytes: what it writes before the first line (its downloaded
// characters; may be empty) and the character of one non-empty cell, with any definition
// it needs first.
struct CellWriter {
    std::string (*prepare)() = nullptr;
    std::string (*cell)(std::uint8_t value) = nullptr;
};
// Modes 0 and 1: "." for the lower half of a line, "'" for the upper half, ":" for both.
extern const CellWriter TEXT_CELLS;

// The name of the graph file last written: the circuit's base name and the extension.
extern Text<12> GRAPH_NAME;

// Layout values of the writers, set before the files are written.
extern int AXIS_LAYOUT;  // the dot row of the range's axis in AXIS_ROWS
extern int TITLE_GAP;    // spaces either side of the circuit name in line 2
extern int FOOTER_GAP;   // spaces either side of "FREQUENCY (Hz)"
void SET_GRAPH_LAYOUT();

// Writes GRF_PATH + base name + ext from GRAPH_GRID through VIEW_TEXT_FILE. Mode is an LPT
// value 0, 1, 9, 10, 23 or 24; a failed write ends the program.
void WRITE_GRAPH(int mode, std::string_view ext, const GraphSlots& slots, const CellWriter& cells);
// The same with the mode's own cell writer.
void WRITE_GRAPH(int mode, std::string_view ext, const GraphSlots& slots);
// The cell writer of a character-graph mode (0, 1, 9, 10, 23, 24).
const CellWriter& MODE_CELLS(int mode);

// Shared by the graph writers. GRAPH_NAME := base name + ext, and that file in the graph
// folder created through VIEW_TEXT_FILE; returns its path. A failed create ends the program.
std::string CREATE_GRAPH_FILE(std::string_view ext);
void CLOSE_GRAPH_FILE(const std::string& path);
// Writes to the open graph file; every write is checked and a failure ends the program
// with the run-time I/O error.
class GraphOut {
public:
    explicit GraphOut(const std::string& path) : place_("WRITE " + path) {}
    void put(std::string_view s);
    void line_end() { put("\r\n"); }

private:
    std::string place_;
};
// n blanks, none for n below 1.
std::string spaces(int n);

}  // namespace korvu
