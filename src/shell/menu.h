// The program's spine: start-up, title line, main menu and exit.
#pragma once
#include <cstdint>

namespace korvu {

// The highlighted main-menu entry, 0..8: 5 opens a file, 6 sets defaults, 2 prints.
extern std::uint8_t MENU_ITEM;
extern bool TEST_FACILITY;

enum : std::uint8_t {
    MI_CHANGE = 0, MI_DISPLAY = 1, MI_PRINT = 2, MI_RESPONSE = 3, MI_GRAPH = 4,
    MI_OPEN = 5, MI_DEFAULTS = 6, MI_HELP = 7, MI_QUIT = 8,
};

// Redraws rows 1 and 2; keeps the caller's cursor; leaves the working window in force.
void TITLE_LINE();

// The whole program run: start-up screen, files, menu loop, exit screen.
int RUN_KORVU();

}  // namespace korvu
