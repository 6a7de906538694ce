// The frequency sweep: one RESPONSE per graph column, the gains kept for the plot.
#pragma once
#include <cstdint>

#include "core/workreal.h"
#include "studies/fixed_ranges.h"

namespace korvu::inline KORVU_NS {

constexpr int FIRST_CURVE_COLUMN = studies::FIRST_CURVE_COLUMN;
constexpr int MAX_COLUMNS = 132;

// Gains in dB by graph column 5..131, and their extremes to the nearest whole dB.
extern WorkReal GAIN_TABLE[MAX_COLUMNS + 1];
extern std::int16_t MIN_GAIN;
extern std::int16_t MAX_GAIN;

// The sweep frequency of graph column w under the range constants.
WorkReal SWEEP_FREQ(int w);

// One column of the sweep: FREQ, the user-defined axis labels, RESPONSE (with its notes
// on the screen), GAIN_TABLE and the extremes. Computes only, apart from those notes.
void SWEEP_POINT(int w);

// Columns 5..COLUMNS-1 with a progress counter; a waiting ESC stops it (false).
bool SWEEP();

}  // namespace korvu
