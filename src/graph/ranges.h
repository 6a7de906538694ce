// The frequency ranges of the graph: their labels, their groups and the sweep constants
// each group implies.
#pragma once
#include <cstdint>
#include <string>

#include "core/workreal.h"
#include "studies/fixed_ranges.h"

namespace korvu::inline KORVU_NS {

// Labels indexed -4..60: the four group names, the user-defined entry, the 60 ranges.
constexpr int RANGE_LABEL_FIRST = studies::RANGE_LABEL_FIRST;
constexpr int RANGE_LABEL_LAST = studies::RANGE_LABEL_LAST;
const std::string& RANGE_LABELS(int index);

// Graph width in characters (80 or 132), columns per decade and the column at which the
// sweep frequency equals START_FREQ, all set from the range group.
extern std::int16_t COLUMNS;
extern WorkReal COLS_PER_DECADE;
extern int REF_COLUMN;

// The group a code belongs to.
using RangeGroup = studies::RangeGroup;
// False (and g untouched) for a code outside 0..60.
bool RANGE_GROUP(int code, RangeGroup& g);

// Sets COLUMNS, COLS_PER_DECADE and REF_COLUMN for code (the studies' range_columns); for a
// fixed range also START_FREQ. False (nothing set) for a code outside 0..60.
bool SET_RANGE_CONSTANTS(int code);

// |value| with seven significant digits from 1 to 9 999 999: 30 gives 30.00000.
std::string FREQ_TEXT(WorkReal value);

}  // namespace korvu
