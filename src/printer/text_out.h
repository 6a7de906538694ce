// Reports written into the shared text file, then shown on the screen page by page or
// copied to the printer LPT1 with an off-line check, an abort key and a final form feed.
#pragma once
#include <string_view>

namespace korvu::inline KORVU_NS {

// Binds the shared text file to name (at most 40 characters) and creates it empty for the
// caller to write the report into.
void CREATE_TEXT_OUT(std::string_view name);
// Shows the report on the screen, pausing every 21 lines and at its end; closes it.
void SHOW_TEXT_OUT();
// True when printing may start; false when the printer is off line and the user gave up.
bool PRINTER_READY();
// The warning that the final form feed failed.
void PRINTER_NOT_RESET();
// Reads a waiting key, if there is one, into last_key: true once it is ESC. The wait of a
// busy printer ends on it.
bool esc_read(int& last_key);
// Copies the report to the printer (ESC stops it), then a form feed; closes the report.
void PRINT_TEXT_OUT();

}  // namespace korvu
