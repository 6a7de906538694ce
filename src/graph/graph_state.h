// The graph's state of the whole run: superimposition flags, the settings the grid was
// plotted with, the user-defined range. Settings loads and the choice of another circuit
// file reset it (files/ tells of them; this state listens).
#pragma once
#include <cstdint>

#include "core/workreal.h"

namespace korvu::inline KORVU_NS {

// Graph flags that every settings load resets and the test facility touches.
extern bool SUPERIMPOSE;   // "Superimpose Mode"
extern bool ENHANCED;
extern bool CLEAR_DATA;
// The settings the graph grid was last plotted with: a settings load keeps the grid's
// curves only while they still hold.
struct GridSettings {
    bool plotted = false;
    std::int16_t F_CODE = 0, SCALE = 0, TOP = 0, NO_LINES = 0;
};
extern GridSettings GRID_SETTINGS;
// The user-defined frequency range, hertz; opening another circuit file clears it.
extern WorkReal START_FREQ;
extern WorkReal END_FREQ;

}  // namespace korvu
