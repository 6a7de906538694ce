// State of the whole run that several subsystems read: the menu's choice, the test
// facility, the open circuit file's name and the graph's superimposition flags.
#pragma once
#include <cstdint>

#include "core/text.h"
#include "core/workreal.h"

namespace korvu {

// The highlighted main-menu entry, 0..8: 5 opens a file, 6 sets defaults, 2 prints.
extern std::uint8_t MENU_ITEM;
extern bool TEST_FACILITY;

enum : std::uint8_t {
    MI_CHANGE = 0, MI_DISPLAY = 1, MI_PRINT = 2, MI_RESPONSE = 3, MI_GRAPH = 4,
    MI_OPEN = 5, MI_DEFAULTS = 6, MI_HELP = 7, MI_QUIT = 8,
};

// The current circuit file name (NAME.DAT); the defaults file keeps the last one used.
extern Text<12> DATAFILE_NAME;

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
