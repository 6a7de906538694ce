// Settings, data folders and the choice, creation and upgrade of the circuit file.
#pragma once

namespace korvu::inline KORVU_NS {

// MENU_ITEM 5: defaults, folders, then choose and open a circuit file.
// MENU_ITEM 6: defaults and folders only, with the dialog; the open file is not touched.
void SETUP_FILES();
// Derives DAT_PATH and GRF_PATH from DRIVE_2 and makes both folders.
void MAKE_DATA_DIRS();
// The six-column chooser of the *.DAT files in DAT_PATH.
void SELECT_CIRCUIT_FILE();
// Opens the chosen file, or asks for a name and opens or creates it; loops until one is open.
void OPEN_CIRCUIT_FILE();
// Brings the open file's component values to the units of format version 3.
void UPGRADE_TO_V3();

}  // namespace korvu
