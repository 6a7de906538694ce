#include "graph/graph_state.h"

#include "files/defaults.h"
#include "files/state.h"

namespace korvu::inline KORVU_NS {

bool SUPERIMPOSE = false;
bool ENHANCED = false;
bool CLEAR_DATA = true;
GridSettings GRID_SETTINGS;
WorkReal START_FREQ = 0;
WorkReal END_FREQ = 0;

namespace {

// Curves stay in the grid (for the next plot to superimpose on) only while the settings
// that shape the graph are the ones it was plotted with.
void clear_unless_grid_settings() {
    const Defaults& d = DEFAULTS;
    const GridSettings& g = GRID_SETTINGS;
    if (!g.plotted || d.F_CODE != g.F_CODE || d.SCALE != g.SCALE || d.TOP != g.TOP || d.NO_LINES != g.NO_LINES)
        CLEAR_DATA = true;
}

void on_settings(SettingsEvent e) {
    switch (e) {
    case SettingsEvent::LOADED:
        SUPERIMPOSE = false;
        ENHANCED = false;
        clear_unless_grid_settings();
        break;
    case SettingsEvent::DIALOG_DONE:
        // Plain text has nothing to enhance.
        if (!is_printer_mode(DEFAULTS.LPT)) ENHANCED = false;
        clear_unless_grid_settings();
        break;
    case SettingsEvent::CIRCUIT_CHANGING:
        START_FREQ = WorkReal(0);
        END_FREQ = WorkReal(0);
        break;
    }
}

// Wherever the graph's state is linked in, it hears of every settings load.
const bool listening = (LISTEN_TO_SETTINGS(on_settings), true);

}  // namespace

}  // namespace korvu
