// The graph command: range, sweep, settings, plot, and what is done with each plot.
#pragma once

namespace korvu::inline KORVU_NS {

// Menu entry " Graph plot          " and Alt-G.
void GRAPHPLOT();

// Whether the running graph command came from Alt-G (every mode's file is written).
bool GRAPH_ALL_FILES();

// The plot after the settings dialog: clears the grid when CLEAR_DATA asks, adds the curve
// of GAIN_TABLE, the labels and, with the test facility, the test pattern; then writes the
// plain-text graph file and notes the settings the grid now shows.
void PLOT_GRAPH();

}  // namespace korvu
