// The settings file KORVU.DEF: load, dialog, validation and save.
#pragma once

namespace korvu::inline KORVU_NS {

// What happens to the settings, for the state above that depends on them (the graph's
// flags): a load of KORVU.DEF, the end of the defaults dialog, and the moment before
// another circuit file is chosen.
enum class SettingsEvent { LOADED, DIALOG_DONE, CIRCUIT_CHANGING };
using SettingsListener = void (*)(SettingsEvent);
// Adds a listener; each hears every event from then on, in the order they were added.
void LISTEN_TO_SETTINGS(SettingsListener listener);
void TELL_SETTINGS(SettingsEvent e);

// Whether a print mode goes to a printer and so takes the three print switches.
bool is_printer_mode(int lpt);

// Loads KORVU.DEF into DEFAULTS and DATAFILE_NAME; on any failure reports it, takes the
// fixed values and asks whether to redefine them now (the result). Always tells its
// listeners (the graph resets SUPERIMPOSE, ENHANCED and CLEAR_DATA).
bool LOAD_DEFAULTS();
// The " SET DEFAULT VALUES FOR PROGRAM " dialog in the cleared working window.
void DEFAULTS_DIALOG();
// Replaces values out of range by fixed ones.
void VALIDATE_DEFAULTS();
// Writes KORVU.DEF anew from the values in memory; a failure ends the program.
void SAVE_DEFAULTS();

}  // namespace korvu
