#include "ui/run_state.h"

namespace korvu {

std::uint8_t MENU_ITEM = MI_OPEN;
bool TEST_FACILITY = false;
Text<12> DATAFILE_NAME = "****.DAT";
bool SUPERIMPOSE = false;
bool ENHANCED = false;
bool CLEAR_DATA = true;
GridSettings GRID_SETTINGS;
WorkReal START_FREQ = 0;
WorkReal END_FREQ = 0;

}  // namespace korvu
