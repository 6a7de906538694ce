// The frequency axis under the graph: dot rows, axis lines and label rows of every range.
#pragma once
#include <string>

#include "core/workreal.h"

namespace korvu::inline KORVU_NS {

constexpr int AXIS_ROW_FIRST = -14;
constexpr int AXIS_ROW_LAST = 60;
constexpr std::size_t AXIS_ROW_CAP = 129;

// Rows -14..60. Even negative rows are the dot rows of an axis layout, the row after each
// its axis line; rows 1..60 label the fixed ranges, row 0 the user-defined one.
const std::string& AXIS_ROWS(int index);
// Row 0 is rebuilt by every user-defined sweep (cut to 129 characters).
void SET_AXIS_ROW0(const std::string& text);
// Row 0 as the program starts.
void RESET_AXIS_ROW0();

// The dot row of the axis layout of a range code: 0 -14; 1..10 -12; 11..31 -10 odd, -8
// even; 32..40 -6; 41..60 -4 odd, -2 even.
int AXIS_LAYOUT_OF(int code);

// The axis label of a frequency: 8 characters below 10^10 Hz, "k" and "M" for kilo and
// mega: 30 Hz gives "   30.0 ", 5 kHz "   5.00k".
std::string FREQ_LABEL(WorkReal f);

}  // namespace korvu
