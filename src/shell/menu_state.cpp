/*
 * Defines the menu's globals; the file-opening entry starts out highlighted.
 */
#include "shell/menu.h"

namespace korvu {

std::uint8_t MENU_ITEM = MI_OPEN;
bool TEST_FACILITY = false;

}  // namespace korvu
