/*
 * Gives the run's shared state its start-up values.
 */
#include "ui/run_state.h"

namespace korvu::inline KORVU_NS {

std::uint8_t MENU_ITEM = MI_OPEN;
bool TEST_FACILITY = false;
Text<12> DATAFILE_NAME = "****.DAT";

}  // namespace korvu
