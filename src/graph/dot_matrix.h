// Downloaded characters of the dot-matrix graph modes: the graph file first loads a small
// set of user-defined characters into the printer, each showing one combination of marks
// in a character line, and then prints every curve cell with one of them.
// ELX and EFX use the Epson 9-pin format and quarter-line marks; IBM and E24 the 24-pin
// format and all eight eighths of a cell.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "graph/graph_file.h"

namespace korvu::inline KORVU_NS {

// Codes of the download calls.
constexpr int DOWNLOAD_9PIN = -1;
constexpr int DOWNLOAD_E24 = -1;
constexpr int DOWNLOAD_IBM = -2;
constexpr int DOWNLOAD_TWO_MARKS = -3;  // the 24-pin characters of cells where two curves meet

// The code last given to the character that is redefined on demand ("?" for 9 pins, "C"
// for 24 pins); -1 when none. They last for the run, and each download sets its own to -1.
extern std::int16_t LAST_9PIN_CODE;
extern std::int16_t LAST_24PIN_CODE;

// The 24-pin command set, chosen by the last download and used by every definition after it.
enum class Pins24 : std::uint8_t { E24, IBM };
extern Pins24 PINS24_VARIANT;

// The routines append the printer bytes to out. A code outside their contract writes
// nothing and puts an error line on the screen.
// -1 downloads; 0..15 the character of a quarter code, redefining "?" when the code has
// more than one mark and differs from the last one defined.
void REDEFINE_CHARS_ELX(std::string& out, int code);
// -1 downloads every combination once; 0..15 the character of a quarter code.
void REDEFINE_CHARS_EFX(std::string& out, int code);
// -1 downloads for E24, -2 for IBM, -3 the two-mark characters; 0..255 the character of a
// cell value, defining "C" on demand for three marks or more. Other codes write nothing.
void CHARS_24PIN(std::string& out, int code);
// One 24-pin definition of ch showing the marks of value.
void DEFINE_24PIN_CHAR(std::string& out, char ch, std::uint8_t value);

// The 3 bytes of a 24-pin column, pin 1 the top bit of the first: a marked eighth is a
// 3 x 3 cross, its first and third pins in the outer columns, its middle pin in the middle.
enum class PinColumn : std::uint8_t { OUTER, MIDDLE };
std::array<std::uint8_t, 3> PIN_COLUMN(std::uint8_t value, PinColumn which);

// The cell writers of modes 9 (ELX), 10 (EFX), 23 (IBM) and 24 (E24).
extern const CellWriter ELX_CELLS;
extern const CellWriter EFX_CELLS;
extern const CellWriter IBM_CELLS;
extern const CellWriter E24_CELLS;

}  // namespace korvu
