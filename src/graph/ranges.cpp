#include "graph/ranges.h"

#include "core/numtext.h"
#include "core/text.h"
#include "graph/graph_state.h"
#include "ui/run_state.h"

namespace korvu::inline KORVU_NS {

std::int16_t COLUMNS = 80;
WorkReal COLS_PER_DECADE = 36;
int REF_COLUMN = 6;

const std::string& RANGE_LABELS(int index) { return studies::range_label(index); }

bool RANGE_GROUP(int code, RangeGroup& g) { return studies::range_group(code, g); }

bool SET_RANGE_CONSTANTS(int code) {
    studies::RangeColumns c;
    if (!studies::range_columns(code, START_FREQ, END_FREQ, c)) return false;
    COLUMNS = static_cast<std::int16_t>(c.columns);
    REF_COLUMN = c.ref_column;
    COLS_PER_DECADE = c.cols_per_decade;
    START_FREQ = c.start_freq;
    return true;
}

std::string FREQ_TEXT(WorkReal value) {
    const long double v = to_ld(abs(value));
    int w = 0;
    if (v >= 1000000) w = 6;
    else if (v >= 100000) w = 5;
    else if (v >= 10000) w = 4;
    else if (v >= 1000) w = 3;
    else if (v >= 100) w = 2;
    else if (v >= 10) w = 1;
    return cut(real_text(v, w, 6 - w), 20);
}

}  // namespace korvu
