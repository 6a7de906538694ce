// The graph settings dialog between the sweep and the plot.
#pragma once

namespace korvu::inline KORVU_NS {

// Shows the range, the sweep's gain limits and the settings; lets the user change SCALE,
// TOP, NO_LINES, SUPERIMPOSE and ENHANCED; then decides CLEAR_DATA for the plot.
void GRAPH_SETTINGS();

}  // namespace korvu
