// The range selection screen of the graph command and its user-defined range dialog.
#pragma once

namespace korvu::inline KORVU_NS {

// Lets the user move F_CODE through the ranges and choose one with Enter; for the
// user-defined range it asks for START_FREQ and END_FREQ. False when ESC was pressed.
bool SELECT_RANGE();

// Asks for the start and end frequency until both are usable; returns the key that ends
// the dialog (Enter takes the range).
char USER_RANGE_DIALOG();

}  // namespace korvu
