// State of the whole run that several subsystems read: the menu's choice, the test
// facility and the open circuit file's name.
#pragma once
#include <cstdint>

#include "core/text.h"

namespace korvu::inline KORVU_NS {

// The highlighted main-menu entry, 0..8: 5 opens a file, 6 sets defaults, 2 prints.
extern std::uint8_t MENU_ITEM;
extern bool TEST_FACILITY;

enum : std::uint8_t {
    MI_CHANGE = 0, MI_DISPLAY = 1, MI_PRINT = 2, MI_RESPONSE = 3, MI_GRAPH = 4,
    MI_OPEN = 5, MI_DEFAULTS = 6, MI_HELP = 7, MI_QUIT = 8,
};

// The current circuit file name (NAME.DAT); the defaults file keeps the last one used.
extern Text<12> DATAFILE_NAME;

}  // namespace korvu
