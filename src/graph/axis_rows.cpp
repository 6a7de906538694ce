/*
 * Keeps the tick and label rows of a frequency axis as ready-made text and also formats single
 * frequencies as short labels. AXIS_ROWS hands out a row by its signed index: label rows are
 * positive, tick rows negative. AXIS_LAYOUT_OF takes a label row's number and gives the tick row
 * whose marks fall in the same columns. Row 0 is the only one that changes during a run, through
 * SET_AXIS_ROW0 and RESET_AXIS_ROW0; the others are copied once from INITIAL_ROWS. FREQ_LABEL does
 * not use the table and works from its argument alone.
 */
#include "graph/axis_rows.h"

#include "core/numtext.h"
#include "core/text.h"

namespace korvu::inline KORVU_NS {

namespace {

// Rows stand in index order, row i at subscript i - AXIS_ROW_FIRST, so inserting or removing one
// shifts all that follow. Negative rows form pairs: the even one has dots at the ticks, and the
// odd one after it has colons in the same columns with dots between. The spaces in a label row
// place its numbers at those ticks, so an edit must keep the columns. A list shorter than the
// array would leave null pointers at its end, from which fixed_rows cannot build strings.
const char* const INITIAL_ROWS[AXIS_ROW_LAST - AXIS_ROW_FIRST + 1] = {
    /* -14 */ "   .                       .                       .                       .                       .                       .    ",
    /* -13 */ "...:.......................:.......................:.......................:.......................:.......................:....",
    /* -12 */ " .   .   .  . . . . .     .    .  .  .   .   .  . . . . .     .    .  .  .  ",
    /* -11 */ ".:...:...:..:.:.:.:.:.....:....:..:..:...:...:..:.:.:.:.:.....:....:..:..:..",
    /* -10 */ " .    .   .   .  .     .    .   .   .  .           .        .      .     .  ",
    /*  -9 */ ".:....:...:...:..:.....:....:...:...:..:...........:........:......:.....:..",
    /*  -8 */ " .           .        .      .     .        .      .     .    .   .   .  .  ",
    /*  -7 */ ".:...........:........:......:.....:........:......:.....:....:...:...:..:..",
    /*  -6 */ "   .    .   .  .  . . . .      .    .      .    .   .  .  . . . .      .    .      .    .   .  .  . . . .      .    .      .    ",
    /*  -5 */ "...:....:...:..:..:.:.:.:......:....:......:....:...:..:..:.:.:.:......:....:......:....:...:..:..:.:.:.:......:....:......:....",
    /*  -4 */ "  .    .    .   .   .     .    .    .   .   .             .         .       .     .    .    .   .   .     .    .    .   .   .   ",
    /*  -3 */ "..:....:....:...:...:.....:....:....:...:...:.............:.........:.......:.....:....:....:...:...:.....:....:....:...:...:...",
    /*  -2 */ "    .             .         .       .     .         .       .     .    .    .   .   .             .         .       .     .     ",
    /*  -1 */ "....:.............:.........:.......:.....:.........:.......:.....:....:....:...:...:.............:.........:.......:.....:.....",
    /*   0 */ " *****************  TO BE USED BY USER DEFINED FREQ SCALE  ***************** ",
    /*   1 */ ".003    .005 .007   .01        .02   .03     .05  .07   .1         .2    .3  ",
    /*   2 */ " .03     .05  .07   .1         .2    .3      .5   .7     1          2     3  ",
    /*   3 */ " .3      .5   .7     1          2     3       5    7     10         20    30 ",
    /*   4 */ "  3       5    7     10         20    30      50   70   100        200   300 ",
    /*   5 */ "  30      50   70   100        200   300     500  700   1000      2000   3000",
    /*   6 */ " 300     500  700    1k         2k    3k      5k   7k   10k        20k   30k ",
    /*   7 */ "  3k      5k   7k   10k        20k   30k     50k  70k   100k      200k   300k",
    /*   8 */ " 30k     50k  70k   100k       200k  300k    500k .7M    1M         2M    3M ",
    /*   9 */ " 300k    500k 700k   1M         2M    3M      5M   7M   10M        20M   30M ",
    /*  10 */ "  3M      5M   7M   10M        20M   30M     50M  70M   100M      200M   300M",
    /*  11 */ ".003     .004   .005       .007        .01        .015      .02   .025   .03 ",
    /*  12 */ " .01        .015      .02   .025   .03      .04    .05        .07        .1  ",
    /*  13 */ " .03      .04    .05        .07        .1          .15      .2     .25   .3  ",
    /*  14 */ " .1          .15      .2     .25   .3       .4     .5         .7         1.0 ",
    /*  15 */ " .3       .4     .5         .7         1.0         1.5      2.0    2.5   3.0 ",
    /*  16 */ " 1.0         1.5      2.0    2.5   3.0      4.0    5.0        7.0       10.0 ",
    /*  17 */ "  3        4      5          7          10          15       20     25    30 ",
    /*  18 */ "  10          15       20     25    30       40     50         70        100 ",
    /*  19 */ "  30       40     50         70        100         150      200    250   300 ",
    /*  20 */ " 100         150      200    250   300      400    500        700       1000 ",
    /*  21 */ " 300      400    500        700         1k         1.5k      2k    2.5k   3k ",
    /*  22 */ "  1k         1.5k      2k    2.5k   3k       4k     5k         7k        10k ",
    /*  23 */ "  3k       4k     5k         7k        10k         15k      20k    25k   30k ",
    /*  24 */ " 10k         15k      20k    25k   30k      40k    50k        70k        100k",
    /*  25 */ " 30k      40k    50k        70k        100k        150k     200k   250k  300k",
    /*  26 */ " 100k        150k     200k   250k  300k     400k   500k       700k        1M ",
    /*  27 */ " 300k     400k   500k       700k        1M         1.5M      2M    2.5M   3M ",
    /*  28 */ "  1M         1.5M      2M    2.5M   3M       4M     5M         7M        10M ",
    /*  29 */ "  3M       4M     5M         7M        10M         15M      20M    25M   30M ",
    /*  30 */ " 10M         15M      20M    25M   30M      40M    50M        70M       100M ",
    /*  31 */ " 30M      40M    50M        70M        100M        150M     200M   250M  300M",
    /*  32 */ "  .003     .005  .007   .01         .02    .03      .05   .07   .1          .2     .3       .5    .7     1           2      3",
    /*  33 */ "   .03      .05   .07   .1          .2     .3       .5    .7     1           2      3        5     7     10          20     30",
    /*  34 */ "   .3       .5    .7     1           2      3        5     7     10          20     30       50    70   100         200    300",
    /*  35 */ "    3        5     7     10          20     30       50    70   100         200    300      500   700   1000        2000   3000",
    /*  36 */ "    30       50    70   100         200    300      500   700   1000        2000   3000     5000  7000  10000      20000  30000",
    /*  37 */ "   300      500   700    1k          2k     3k       5k    7k   10k         20k    30k      50k   70k   100k        200k   300k",
    /*  38 */ "    3k       5k    7k   10k         20k    30k      50k   70k   100k        200k   300k     500k  700k   1M          2M     3M",
    /*  39 */ "   30k      50k   70k   100k        200k   300k     500k  700k   1M          2M     3M       5M    7M   10M         20M    30M",
    /*  40 */ "   300k     500k  700k   1M          2M     3M       5M    7M   10M         20M    30M      50M   70M   100M        200M   300M",
    /*  41 */ " .003      .004    .005       .007          .01          .015       .02           .03       .04     .05        .07          .1",
    /*  42 */ "    .01          .015       .02           .03       .04     .05        .07          .1            .15       .2            .3",
    /*  43 */ "  .03       .04     .05        .07          .1            .15       .2            .3        .4      .5         .7           1.0",
    /*  44 */ "    .1            .15       .2            .3        .4      .5         .7           1.0           1.5       2.0           3.0",
    /*  45 */ "  .3        .4      .5         .7           1.0           1.5       2.0           3.0       4.0     5.0        7.0          10.0",
    /*  46 */ "     1            1.5        2             3         4       5          7            10            15        20            30",
    /*  47 */ "   3         4       5          7            10            15        20            30        40      50         70          100",
    /*  48 */ "     10            15        20            30        40      50         70          100           150       200           300",
    /*  49 */ "   30        40      50         70          100           150       200           300       400     500        700         1000",
    /*  50 */ "    100           150       200           300       400     500        700           1k           1.5k       2k            3k",
    /*  51 */ "  300       400     500        700           1k           1.5k       2k            3k        4k      5k         7k          10k",
    /*  52 */ "     1k           1.5k       2k            3k        4k      5k         7k          10k           15k       20k           30k",
    /*  53 */ "   3k        4k      5k         7k          10k           15k       20k           30k       40k     50k        70k          100k",
    /*  54 */ "    10k           15k       20k           30k       40k     50k        70k          100k          150k      200k          300k",
    /*  55 */ "  30k       40k     50k        70k          100k          150k      200k          300k      400k    500k       700k          1M",
    /*  56 */ "    100k          150k      200k          300k      400k    500k       700k          1M           1.5M       2M            3M",
    /*  57 */ "  300k      400k    500k       700k          1M           1.5M       2M            3M        4M      5M         7M          10M",
    /*  58 */ "     1M           1.5M       2M            3M        4M      5M         7M          10M           15M       20M           30M",
    /*  59 */ "   3M        4M      5M         7M          10M           15M       20M           30M       40M     50M        70M          100M",
    /*  60 */ "    10M           15M       20M           30M       40M     50M        70M          100M          150M      200M          300M",
};

// The changeable row 0, kept apart from the fixed rows and built from the placeholder text on
// first use. Being static, it lets AXIS_ROWS return a reference that stays valid; a later set or
// reset shows through that reference.
std::string& user_row() {
    static std::string row = INITIAL_ROWS[-AXIS_ROW_FIRST];
    return row;
}

// Converts the table to strings on the first call only, so AXIS_ROWS can return references without
// building a string each time.
const std::string* fixed_rows() {
    static const std::string* rows = [] {
        // Static as well, because the pointer returned from the lambda must outlive it. Row 0 is
        // copied too, which keeps the subscripts equal to those of INITIAL_ROWS, but AXIS_ROWS
        // takes that row from user_row.
        static std::string r[AXIS_ROW_LAST - AXIS_ROW_FIRST + 1];
        for (int i = 0; i <= AXIS_ROW_LAST - AXIS_ROW_FIRST; ++i) r[i] = INITIAL_ROWS[i];
        return r;
    }();
    return rows;
}

// One pass of the label rule: scale to k or M, choose the decimals, write in 7.
std::string scaled(WorkReal f, char& suffix, WorkReal& factor) {
    // All three start from the unscaled case: FREQ_LABEL passes suffix and factor in without
    // values, and on its second pass they still hold the results of the first.
    WorkReal v = f;
    suffix = ' ';
    factor = WorkReal(1);
    // The larger unit is tested first, since a value of a million or more would also satisfy the
    // test for k. Zero and negative values match neither test and stay unscaled.
    if (f >= WorkReal(1000000)) {
        factor = WorkReal(1000000);
        v = f / factor;
        suffix = 'M';
    } else if (f >= WorkReal(1000)) {
        factor = WorkReal(1000);
        v = f / factor;
        suffix = 'k';
    }
    // The decimals keep three significant digits for scaled values from .001 up to 1000: 250 gets
    // none, 25 gets one, 2.5 gets two and 0.025 gets four. Anything below .01 stays at five.
    int d = 5;
    if (v >= WorkReal(100)) d = 0;
    else if (v >= WorkReal(10)) d = 1;
    else if (v >= WorkReal(1)) d = 2;
    else if (v >= WorkReal(0.1L)) d = 3;
    else if (v >= WorkReal(0.01L)) d = 4;
    return real_text(to_ld(v), 7, d);
}

}  // namespace

const std::string& AXIS_ROWS(int index) {
    static const std::string none;
    // An index outside the table gives an empty row instead of an error, and the static string
    // keeps the returned reference valid.
    if (index < AXIS_ROW_FIRST || index > AXIS_ROW_LAST) return none;
    if (index == 0) return user_row();
    return fixed_rows()[index - AXIS_ROW_FIRST];
}

// Text longer than AXIS_ROW_CAP is cut. The new text stays until the next set or reset.
void SET_AXIS_ROW0(const std::string& text) { user_row() = cut(text, AXIS_ROW_CAP); }

void RESET_AXIS_ROW0() { user_row() = INITIAL_ROWS[-AXIS_ROW_FIRST]; }

// The result is the dotted row of a pair; adding 1 gives its colon row. For code 5 that is -12,
// with -11 as the colon form.
int AXIS_LAYOUT_OF(int code) {
    // Row 0 has no fixed scale, so it gets the evenly spaced ticks.
    if (code <= 0) return -14;
    // Label rows 1 to 10 each cover two decades starting at a 3, such as .003 to .3, so one layout
    // fits them all.
    if (code <= 10) return -12;
    // These rows cover one decade each. Odd ones start at a 3 and even ones at a 1, which bunches
    // the ticks differently: row 13 runs from .03 to .3 and takes -10, row 14 from .1 to 1.0 and
    // takes -8.
    if (code <= 31) return code % 2 ? -10 : -8;
    // Rows 32 to 40 cover three decades, each starting at a 3, so they share a layout.
    if (code <= 40) return -6;
    // From 41 on a row covers about a decade and a half, again starting at a 3 when odd and a 1
    // when even: row 45 runs from .3 to 10, row 46 from 1 to 30. A code past the last label row
    // still gets a layout here, although AXIS_ROWS has no labels for it.
    return code % 2 ? -4 : -2;
}

std::string FREQ_LABEL(WorkReal f) {
    char suffix;
    WorkReal factor;
    std::string s = scaled(f, suffix, factor);
    // The rounded text may reach the next unit (999.99 Hz gives 1.00k): scale it again.
    WorkReal back{};
    // back * factor is computed before scaled resets factor, so the first pass's unit is still
    // applied: 999999 is written as 1000 with factor 1000, read back as 1000000 and becomes 1.00M.
    // The decimals are chosen anew as well, so 99.96, first rounded to 100.0, ends as 100. If the
    // text cannot be read back, the first result stands.
    if (TEXT_TO_REAL(s, back)) s = scaled(back * factor, suffix, factor);
    // Added only now because the second pass may change the unit. Without a unit it is a blank, so
    // the label keeps the same width.
    s += suffix;
    // A three-digit number without decimals leaves the fourth column blank when set right in 7.
    // Moving one blank from the front to the end starts 100k in the same column as 1.00k and keeps
    // the length.
    if (s.size() >= 4 && s[3] == ' ') s = s.substr(1) + " ";
    return s;
}

}  // namespace korvu
