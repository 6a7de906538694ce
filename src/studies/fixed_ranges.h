// The fixed frequency ranges of the graph, as pure values: the labels, the groups, and the
// columns and frequencies each code gives. The graph screen and the sweeps both use them.
#pragma once
#include <string>

#include "core/workreal.h"

namespace korvu::inline KORVU_NS::studies {

// Labels indexed -4..60: the four group names, the user-defined entry, the 60 ranges.
constexpr int RANGE_LABEL_FIRST = -4;
constexpr int RANGE_LABEL_LAST = 60;
// The label of index, or an empty text outside -4..60.
const std::string& range_label(int index);

// The group a code belongs to.
struct RangeGroup {
    int first, last;     // its codes
    int columns;
    int name_index;      // in the labels; 0 for the user-defined group, which has none
    int left, right;     // the code selected on going to the previous / next group
};
// False (and g untouched) for a code outside 0..60.
bool range_group(int code, RangeGroup& g);

// The first column of a graph's curve; the last is columns - 1.
constexpr int FIRST_CURVE_COLUMN = 5;

// What a range code gives: the graph's width in characters (80 or 132), the column at which
// the sweep frequency is start_freq, and the columns a decade.
struct RangeColumns {
    int columns = 80;
    int ref_column = 6;
    WorkReal cols_per_decade = 36;
    WorkReal start_freq = 0;
};
// The columns of code 0..60 (false, c untouched, outside). A fixed range has its own start;
// the user-defined range (0) spans user_start to user_end from column 8 to column 128.
bool range_columns(int code, WorkReal user_start, WorkReal user_end, RangeColumns& c);

// The sweep frequency of column w.
WorkReal column_freq(const RangeColumns& c, int w);

}  // namespace korvu::studies
