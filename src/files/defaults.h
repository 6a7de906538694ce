// The settings file KORVU.DEF: load, dialog, validation and save.
#pragma once

namespace korvu {

// Loads KORVU.DEF into DEFAULTS and DATAFILE_NAME; on any failure reports it, takes the
// fixed values and asks whether to redefine them now (the result). Always resets the
// graph's SUPERIMPOSE, ENHANCED and CLEAR_DATA.
bool LOAD_DEFAULTS();
// The " SET DEFAULT VALUES FOR PROGRAM " dialog in the cleared working window.
void DEFAULTS_DIALOG();
// Replaces values out of range by fixed ones.
void VALIDATE_DEFAULTS();
// Writes KORVU.DEF anew from the values in memory; a failure ends the program.
void SAVE_DEFAULTS();

}  // namespace korvu
