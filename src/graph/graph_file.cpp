#include "graph/graph_file.h"

#include <stdexcept>

#include "open_circuit/circuit_file.h"
#include "core/numtext.h"
#include "core/runerror.h"
#include "files/state.h"
#include "graph/axis_rows.h"
#include "graph/dot_matrix.h"
#include "graph/grid.h"
#include "graph/ranges.h"
#include "graph/sweep.h"
#include "dos/text_file.h"
#include "ui/console_utils.h"
#include "graph/graph_state.h"
#include "ui/run_state.h"

namespace korvu::inline KORVU_NS {

Text<12> GRAPH_NAME;
int AXIS_LAYOUT = -12;
int TITLE_GAP = 1;
int FOOTER_GAP = 21;

namespace {

constexpr const char* CRLF = "\r\n";

std::string text_cell(std::uint8_t v) {
    if (v <= 15) return ".";
    if (v % 16 == 0) return "'";
    return ":";
}

bool is_24pin(int mode) { return mode == 23 || mode == 24; }

}  // namespace

void GraphOut::put(std::string_view s) {
    if (int e = VIEW_TEXT_FILE.write(s)) run_error(e, place_);
}

std::string spaces(int n) { return std::string(static_cast<std::size_t>(n > 0 ? n : 0), ' '); }

std::string CREATE_GRAPH_FILE(std::string_view ext) {
    GRAPH_NAME = BASE_NAME(DATAFILE_NAME.str()) + cut(ext, 4);
    const std::string path = GRF_PATH.str() + GRAPH_NAME.str();
    if (int e = VIEW_TEXT_FILE.create(path)) run_error(e, "CREATE " + path);
    return path;
}

void CLOSE_GRAPH_FILE(const std::string& path) {
    if (int e = VIEW_TEXT_FILE.close()) run_error(e, "CLOSE " + path);
}

const CellWriter TEXT_CELLS = {nullptr, text_cell};

void SET_GRAPH_LAYOUT() {
    AXIS_LAYOUT = AXIS_LAYOUT_OF(DEFAULTS.F_CODE);
    TITLE_GAP = COLUMNS / 2 - 3 - static_cast<int>(DATAFILE_NAME.size());
    FOOTER_GAP = COLUMNS == 80 ? 21 : 47;
}

const CellWriter& MODE_CELLS(int mode) {
    switch (mode) {
    case 0: case 1: return TEXT_CELLS;
    case 9: return ELX_CELLS;
    case 10: return EFX_CELLS;
    case 23: return IBM_CELLS;
    case 24: return E24_CELLS;
    default: throw std::logic_error("WRITE_GRAPH: no cell writer for mode " + std::to_string(mode));
    }
}

void WRITE_GRAPH(int mode, std::string_view ext, const GraphSlots& slots) {
    WRITE_GRAPH(mode, ext, slots, MODE_CELLS(mode));
}

void WRITE_GRAPH(int mode, std::string_view extension, const GraphSlots& slots, const CellWriter& cells) {
    const Defaults& d = DEFAULTS;
    const std::string ext = cut(extension, 4);
    auto slot = [&](int i) -> const std::string& { return slots[static_cast<std::size_t>(i - 1)].str(); };
    const bool condensed = COLUMNS == 132 && d.COND;
    const bool emph = ENHANCED && d.EMPH;
    const bool dbl = ENHANCED && d.DOUBLE;
    const std::string base = BASE_NAME(DATAFILE_NAME.str());

    const std::string path = CREATE_GRAPH_FILE(ext);
    GraphOut out(path);

    if (cells.prepare) out.put(cells.prepare());

    if (condensed) out.put(slot(SLOT_CONDENSED_ON));
    if (emph) out.put(slot(SLOT_EMPH_ON));
    if (dbl) out.put(slot(SLOT_DOUBLE_ON));
    out.put(slot(SLOT_GRAPH_SPACING));
    out.line_end();

    const int gap = TITLE_GAP > 1 ? TITLE_GAP : 1;
    out.put(" dB:" + spaces(gap) + slot(SLOT_WIDE_ON) + base + slot(SLOT_WIDE_OFF) + spaces(gap) + "Rev." +
            int_text(REV) + slot(SLOT_SET_ON));
    out.line_end();

    out.put("   :" + AXIS_ROWS(AXIS_LAYOUT));
    out.line_end();

    const int last_curve = COLUMNS - 1;
    std::string line;
    for (int r = 1; r <= d.NO_LINES; ++r) {
        line.clear();
        for (int c = 1; c <= 4; ++c) line += static_cast<char>(GRAPH_GRID[c][r]);
        bool curve = false;
        for (int c = FIRST_CURVE_COLUMN; c <= last_curve && !curve; ++c) curve = GRAPH_GRID[c][r] != 0;
        if (curve) {
            if (is_24pin(mode)) line += slot(SLOT_DOUBLE_ON);
            for (int c = FIRST_CURVE_COLUMN; c <= last_curve; ++c) {
                const std::uint8_t v = GRAPH_GRID[c][r];
                line += v == 0 ? std::string(" ") : cells.cell(v);
            }
            if (is_24pin(mode) && !dbl) line += slot(SLOT_DOUBLE_OFF);
        }
        const char tick = static_cast<char>(GRAPH_GRID[COLUMNS][r]);
        if (tick != ' ') {
            if (!curve) line += spaces(COLUMNS - 5);
            line += tick;
        }
        out.put(line);
        out.line_end();
    }

    out.put("   :" + (mode != 0 ? slot(SLOT_SET_OFF) : std::string()) + AXIS_ROWS(AXIS_LAYOUT + 1) +
            slot(SLOT_NORMAL_SPACING));
    out.line_end();
    out.put("   " + AXIS_ROWS(d.F_CODE));
    out.line_end();

    const std::string m = spaces(FOOTER_GAP);
    out.put(CRLF);
    out.put("  $" + int_text(d.F_CODE) + ext + m + slot(SLOT_UNDERLINE_ON) + "FREQUENCY (Hz)" +
            slot(SLOT_UNDERLINE_OFF) + m + DATE_TEXT());
    out.line_end();
    if (mode == 0) {
        // A printer gives the zero byte no room, so the hyphens stand under the caption.
        out.put((d.F_CODE > 9 ? std::string(" ") : std::string()) + std::string(1, '\0') +
                spaces(FOOTER_GAP + 8) + std::string(14, '-'));
        out.line_end();
    }

    if (condensed) out.put(slot(SLOT_CONDENSED_OFF));
    if (emph) out.put(slot(SLOT_EMPH_OFF));
    if (dbl) out.put(slot(SLOT_DOUBLE_OFF));
    if (mode > 10) out.put("\f");

    CLOSE_GRAPH_FILE(path);
}

}  // namespace korvu
