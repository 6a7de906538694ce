/*
 * Runs one graph session: node and circuit checks, range choice, one sweep, then settings, plot
 * and follow-up for as long as AFTER_PLOT returns true. CLEAR_DATA links the steps: GRAPHPLOT
 * raises it when the range differs, and PLOT_GRAPH acts on it and lowers it, so that later curves
 * join the grid.
 */
#include "graph/graph_command.h"

#include <string>

#include "edit/nodes.h"
#include "core/numtext.h"
#include "files/state.h"
#include "graph/after_plot.h"
#include "graph/graph_file.h"
#include "graph/grid.h"
#include "graph/range_screen.h"
#include "graph/ranges.h"
#include "graph/settings_dialog.h"
#include "graph/sweep.h"
#include "console/console.h"
#include "report/engine_report.h"
#include "ui/console_utils.h"
#include "graph/graph_state.h"
#include "ui/run_state.h"

namespace korvu::inline KORVU_NS {

namespace {

bool all_files = false;

// Sets the range constants besides filling the screen, so it belongs between SELECT_RANGE and
// SWEEP.
void SHOW_SELECTION() {
    con().clrscr();
    WRITELN();
    WRITE("You selected " + RANGE_LABELS(DEFAULTS.F_CODE) + " Hz Range\n");
    WRITELN();
    MESSAGE_LINE("ESC will return you to Main Menu");
    if (!SET_RANGE_CONSTANTS(DEFAULTS.F_CODE))
        WRITELN("F_CODE = " + int_text(DEFAULTS.F_CODE) + " is out of bounds !\a");
}

}  // namespace

bool GRAPH_ALL_FILES() { return all_files; }

void PLOT_GRAPH() {
    const Defaults& d = DEFAULTS;
    if (CLEAR_DATA) CLEAR_GRID();
    PLOT_CURVE();
    LABEL_COLUMNS();
    if (TEST_FACILITY) TEST_PATTERN();
    // Has to precede the write, which takes its axis row and gaps from the values set here.
    SET_GRAPH_LAYOUT();
    WRITE_GRAPH(0, ".TXT", GraphSlots{});
    CLEAR_DATA = false;
    GRID_SETTINGS = {true, d.F_CODE, d.SCALE, d.TOP, d.NO_LINES};
}

void GRAPHPLOT() {
    // Latched on entry, so one value serves every pass of the loop and GRAPH_ALL_FILES.
    all_files = ALT_KEY;
    if (CHECK_NODES()) return;
    if (CHECK_CIRCUIT()) return;
    const std::int16_t code_at_start = DEFAULTS.F_CODE;
    if (!SELECT_RANGE()) return;
    SHOW_SELECTION();
    // Another range than the grid shows (also after ESC left a new code on the range
    // screen) cannot share the grid.
    if (DEFAULTS.F_CODE != code_at_start || (GRID_SETTINGS.plotted && DEFAULTS.F_CODE != GRID_SETTINGS.F_CODE))
        CLEAR_DATA = true;
    if (!SWEEP()) return;
    MESSAGE_LINE(NO_MESSAGE);
    // Every further plot reuses the gains of this one sweep.
    do {
        GRAPH_SETTINGS();
        PLOT_GRAPH();
    } while (AFTER_PLOT(all_files));
}

}  // namespace korvu
