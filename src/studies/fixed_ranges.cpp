#include "studies/fixed_ranges.h"

namespace korvu::inline KORVU_NS::studies {

namespace {

// "\xAB" is the one-and-a-half character of code page 437.
const std::string LABELS[RANGE_LABEL_LAST - RANGE_LABEL_FIRST + 1] = {
    /*  -4 */ " 2 DECADES ",
    /*  -3 */ " 1 DECADE ",
    /*  -2 */ " 3 DECADES ",
    /*  -1 */ " 1\xAB DECADES",
    /*   0 */ "USER DEFINE",
    /*   1 */ ".003 - .3  ",
    /*   2 */ " .03 - 3   ",
    /*   3 */ "  .3 - 30  ",
    /*   4 */ "   3 - 300 ",
    /*   5 */ "  30 - 3k  ",
    /*   6 */ " 300 - 30k ",
    /*   7 */ "  3k - 300k",
    /*   8 */ " 30k - 3M  ",
    /*   9 */ "300k - 30M ",
    /*  10 */ "  3M - 300M",
    /*  11 */ ".003 - .03 ",
    /*  12 */ " .01 - .1  ",
    /*  13 */ " .03 - .3  ",
    /*  14 */ "  .1 - 1   ",
    /*  15 */ "  .3 - 3   ",
    /*  16 */ "   1 - 10  ",
    /*  17 */ "   3 - 30  ",
    /*  18 */ "  10 - 100 ",
    /*  19 */ "  30 - 300 ",
    /*  20 */ " 100 - 1k  ",
    /*  21 */ " 300 - 3k  ",
    /*  22 */ "  1k - 10k ",
    /*  23 */ "  3k - 30k ",
    /*  24 */ " 10k - 100k",
    /*  25 */ " 30k - 300k",
    /*  26 */ "100k - 1M  ",
    /*  27 */ "300k - 3M  ",
    /*  28 */ "  1M - 10M ",
    /*  29 */ "  3M - 30M ",
    /*  30 */ " 10M - 100M",
    /*  31 */ " 30M - 300M",
    /*  32 */ ".003 - 3   ",
    /*  33 */ " .03 - 30  ",
    /*  34 */ "  .3 - 300 ",
    /*  35 */ "   3 - 3k  ",
    /*  36 */ "  30 - 30k ",
    /*  37 */ " 300 - 300k",
    /*  38 */ "  3k - 3M  ",
    /*  39 */ " 30k - 30M ",
    /*  40 */ "300k - 300M",
    /*  41 */ ".003 - .1  ",
    /*  42 */ " .01 - .3  ",
    /*  43 */ " .03 - 1   ",
    /*  44 */ "  .1 - 3   ",
    /*  45 */ "  .3 - 10  ",
    /*  46 */ "   1 - 30  ",
    /*  47 */ "   3 - 100 ",
    /*  48 */ "  10 - 300 ",
    /*  49 */ "  30 - 1k  ",
    /*  50 */ " 100 - 3k  ",
    /*  51 */ " 300 - 10k ",
    /*  52 */ "  1k - 30k ",
    /*  53 */ "  3k - 100k",
    /*  54 */ " 10k - 300k",
    /*  55 */ " 30k - 1M  ",
    /*  56 */ "100k - 3M  ",
    /*  57 */ "300k - 10M ",
    /*  58 */ "  1M - 30M ",
    /*  59 */ "  3M - 100M",
    /*  60 */ " 10M - 300M",
};

struct GroupRow {
    RangeGroup g;
    int cols_per_decade;
    int ref_odd, ref_even;  // the 1-decade group starts its even codes two columns left
    int base, divisor;      // start_freq = 30 * 10^((code - base) / divisor)
};

const GroupRow GROUPS[] = {
    {{0, 0, 132, 0, 50, 5}, 0, 8, 8, 0, 1},
    {{1, 10, 80, -4, 0, 20}, 36, 6, 6, 5, 1},
    {{11, 31, 80, -3, 5, 35}, 72, 6, 4, 19, 2},
    {{32, 40, 132, -2, 20, 50}, 40, 8, 8, 36, 1},
    {{41, 60, 132, -1, 35, 0}, 80, 7, 7, 49, 2},
};

const GroupRow* group_row(int code) {
    for (const GroupRow& r : GROUPS)
        if (code >= r.g.first && code <= r.g.last) return &r;
    return nullptr;
}

}  // namespace

const std::string& range_label(int index) {
    static const std::string none;
    if (index < RANGE_LABEL_FIRST || index > RANGE_LABEL_LAST) return none;
    return LABELS[index - RANGE_LABEL_FIRST];
}

bool range_group(int code, RangeGroup& g) {
    const GroupRow* r = group_row(code);
    if (!r) return false;
    g = r->g;
    return true;
}

bool range_columns(int code, WorkReal user_start, WorkReal user_end, RangeColumns& c) {
    const GroupRow* r = group_row(code);
    if (!r) return false;
    const WorkReal ln10 = ln(WorkReal(10));
    c.columns = r->g.columns;
    c.ref_column = code % 2 ? r->ref_odd : r->ref_even;
    if (code == 0) {
        // So that user_start falls on column 8 and user_end on column 128.
        c.cols_per_decade = (ln10 * WorkReal(120)) / ln(user_end / user_start);
        c.start_freq = user_start;
    } else {
        c.cols_per_decade = WorkReal(r->cols_per_decade);
        c.start_freq = exp(ln10 * WorkReal(code - r->base) / WorkReal(r->divisor)) * WorkReal(30);
    }
    return true;
}

WorkReal column_freq(const RangeColumns& c, int w) {
    static const WorkReal ln10 = ln(WorkReal(10));
    return exp(ln10 * WorkReal(w - c.ref_column) / c.cols_per_decade) * c.start_freq;
}

}  // namespace korvu::studies
