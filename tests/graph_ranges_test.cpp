// Range labels and groups, the sweep constants, FREQ_TEXT, FREQ_LABEL and the axis rows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "graph/axis_rows.h"
#include "graph/grid.h"
#include "graph/ranges.h"
#include "graph/sweep.h"
#include "graph/graph_state.h"
#include "ui/run_state.h"

using namespace korvu;

namespace {

// Checks the tables and formulas behind the frequency axis: range codes to groups, columns and
// sweep constants, frequencies to text, and range codes to axis rows. SET_RANGE_CONSTANTS fills
// the globals COLUMNS, REF_COLUMN, COLS_PER_DECADE and START_FREQ, and SWEEP_FREQ reads the sweep
// from them, so a column has a meaningful frequency only after that call. freq_at converts the
// result to long double for comparison.
long double freq_at(int w) { return to_ld(SWEEP_FREQ(w)); }

class Ranges : public ::testing::Test {
protected:
    // SET_RANGE_CONSTANTS writes to globals, so they are put back here to keep one test from
    // affecting the next.
    void TearDown() override {
        START_FREQ = END_FREQ = WorkReal(0);
        COLUMNS = 80;
    }
};

TEST_F(Ranges, LabelsAreElevenCharactersExceptOneDecade) {
    for (int i = RANGE_LABEL_FIRST; i <= RANGE_LABEL_LAST; ++i) {
        SCOPED_TRACE("label " + std::to_string(i));
        EXPECT_EQ(RANGE_LABELS(i).size(), i == -3 ? 10u : 11u);
    }
    // The blank after \xAB also ends the hex escape; a D directly behind it would be read as
    // another hex digit.
    EXPECT_EQ(RANGE_LABELS(-1), " 1\xAB DECADES");
    EXPECT_EQ(RANGE_LABELS(0), "USER DEFINE");
    EXPECT_EQ(RANGE_LABELS(5), "  30 - 3k  ");
    EXPECT_EQ(RANGE_LABELS(31), " 30M - 300M");
    EXPECT_EQ(RANGE_LABELS(60), " 10M - 300M");
}

TEST_F(Ranges, GroupsAndTheirNeighbours) {
    struct Case { int code, first, last, columns, name, left, right; };
    // The first and last code of each group are tried. The neighbours form a ring, with one
    // landing code per group: 0, 5, 20, 35, 50 and back to 0.
    const Case cases[] = {
        {0, 0, 0, 132, 0, 50, 5},     {1, 1, 10, 80, -4, 0, 20},     {10, 1, 10, 80, -4, 0, 20},
        {11, 11, 31, 80, -3, 5, 35},  {31, 11, 31, 80, -3, 5, 35},   {32, 32, 40, 132, -2, 20, 50},
        {40, 32, 40, 132, -2, 20, 50}, {41, 41, 60, 132, -1, 35, 0}, {60, 41, 60, 132, -1, 35, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        RangeGroup g{};
        ASSERT_TRUE(RANGE_GROUP(c.code, g));
        EXPECT_EQ(g.first, c.first);
        EXPECT_EQ(g.last, c.last);
        EXPECT_EQ(g.columns, c.columns);
        EXPECT_EQ(g.name_index, c.name);
        EXPECT_EQ(g.left, c.left);
        EXPECT_EQ(g.right, c.right);
    }
    RangeGroup g{};
    EXPECT_FALSE(RANGE_GROUP(-1, g));
    EXPECT_FALSE(RANGE_GROUP(61, g));
    EXPECT_FALSE(SET_RANGE_CONSTANTS(61));
}

TEST_F(Ranges, FixedRangeConstantsAndSweepEnds) {
    struct Case { int code, columns, ref; long double cpd, start, first, last; };
    // A zero in first means that the sweep ends are not checked for that code.
    const Case cases[] = {
        {5, 80, 6, 36, 30, 28.14L, 3198},
        {12, 80, 4, 72, 0.00948683L, 0, 0},
        {20, 80, 4, 72, 94.8683L, 0, 0},
        {21, 80, 6, 72, 300, 0, 0},
        {36, 132, 8, 40, 30, 25.24L, 35660},
        {60, 132, 7, 80, 9486833, 8.956e6L, 336.6e6L},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        // A start left over from the previous case could hide a missing assignment, so a value
        // that none of the cases expects goes in first.
        START_FREQ = WorkReal(1);
        ASSERT_TRUE(SET_RANGE_CONSTANTS(c.code));
        EXPECT_EQ(COLUMNS, c.columns);
        EXPECT_EQ(REF_COLUMN, c.ref);
        EXPECT_EQ(to_ld(COLS_PER_DECADE), c.cpd);
        // Starts run from about 0.0095 to 9.5 million, so the ratio is compared with 1 rather than
        // the difference with 0.
        EXPECT_NEAR(to_ld(START_FREQ) / c.start, 1, 1e-6);
        EXPECT_EQ(freq_at(REF_COLUMN), to_ld(START_FREQ));
        if (c.first != 0) {
            // For code 5, column 5 is one column left of the reference: 30 * 10^(-1/36) = 28.14.
            // Column 79 is 73 columns to its right: 30 * 10^(73/36) is about 3198.
            EXPECT_NEAR(freq_at(5) / c.first, 1, 2e-4);
            EXPECT_NEAR(freq_at(COLUMNS - 1) / c.last, 1, 2e-4);
        }
    }
    // The even 1-decade codes put the power of ten of their label at column 5.65.
    SET_RANGE_CONSTANTS(20);
    // START_FREQ is 94.8683 at column 4, so 100 lies 72 * log10(100 / 94.8683) = 1.65 columns
    // further on.
    EXPECT_NEAR(4 + 72 * std::log10(100 / to_ld(START_FREQ)), 5.65, 0.005);
}

TEST_F(Ranges, UserRangeFallsOnColumns8And128AndKeepsItsStart) {
    START_FREQ = WorkReal(10);
    END_FREQ = WorkReal(1e6L);
    ASSERT_TRUE(SET_RANGE_CONSTANTS(0));
    EXPECT_EQ(COLUMNS, 132);
    EXPECT_EQ(REF_COLUMN, 8);
    // 10 to 1e6 is 5 decades over the 120 columns from 8 to 128, which makes 24 columns per
    // decade.
    EXPECT_NEAR(to_ld(COLS_PER_DECADE), 24, 1e-9);
    EXPECT_EQ(to_ld(START_FREQ), 10);
    EXPECT_EQ(freq_at(8), 10);
    EXPECT_NEAR(freq_at(128) / 1e6L, 1, 1e-9);
    EXPECT_EQ(to_ld(END_FREQ), 1e6L);
    // A fixed range then replaces the start, not the end.
    SET_RANGE_CONSTANTS(5);
    EXPECT_EQ(to_ld(START_FREQ), 30);
    EXPECT_EQ(to_ld(END_FREQ), 1e6L);
}

TEST_F(Ranges, FreqTextHasSevenSignificantDigits) {
    struct Case { long double v; const char* text; };
    // The sign is dropped, and a whole part of seven or more digits is printed without a decimal
    // point, so 1e9 keeps all ten digits. A six-digit whole part still gets one decimal.
    const Case cases[] = {
        {30, "30.00000"},      {1000000, "1000000"}, {0, "0.000000"},      {-30, "30.00000"},
        {9.5L, "9.500000"},    {100, "100.0000"},    {12345.25L, "12345.25"}, {999999, "999999.0"},
        {1e9L, "1000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FREQ_TEXT(WorkReal(c.v)), c.text);
    }
    // 1e30 has 31 digits before the point; the text stops at 20 characters.
    EXPECT_EQ(FREQ_TEXT(WorkReal(1e30L)).size(), 20u);
}

TEST_F(Ranges, FreqLabels) {
    struct Case { long double f; const char* label; };
    // Labels are 8 characters wide with three significant digits. Rounding has to come before the
    // choice of unit: 999.99 becomes 1.00k and 999999.9 becomes 1.00M, not 1000 with the smaller
    // unit.
    const Case cases[] = {
        {30, "   30.0 "},     {100, "   100  "},     {5000, "   5.00k"},   {123456, "   123k "},
        {999.99L, "   1.00k"}, {999999.9L, "   1.00M"}, {1e6L, "   1.00M"}, {2.5e6L, "   2.50M"},
        {0.5L, "  0.500 "},   {0.003L, "0.00300 "},   {12.3456L, "   12.3 "}, {10, "   10.0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FREQ_LABEL(WorkReal(c.f)), c.label);
    }
}

TEST_F(Ranges, AxisLayoutsByCode) {
    struct Case { int code, layout; };
    // Codes of one group can differ in layout: 11 and 12 take -10 and -8, 41 and 42 take -4 and
    // -2.
    const Case cases[] = {{0, -14}, {1, -12}, {10, -12}, {11, -10}, {12, -8}, {31, -10},
                          {32, -6}, {40, -6}, {41, -4}, {42, -2}, {60, -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        EXPECT_EQ(AXIS_LAYOUT_OF(c.code), c.layout);
    }
}

TEST_F(Ranges, EachAxisLineHasItsColonsUnderTheDots) {
    // Dot rows have even indexes, and the axis line of a layout is the row after it.
    for (int layout = -14; layout <= -2; layout += 2) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        const std::string& dots = AXIS_ROWS(layout);
        const std::string& axis = AXIS_ROWS(layout + 1);
        ASSERT_EQ(dots.size(), axis.size());
        for (std::size_t p = 0; p < dots.size(); ++p) {
            // Comparing the two truths checks both directions: a colon under each dot and no colon
            // elsewhere.
            EXPECT_EQ(dots[p] == '.', axis[p] == ':') << "position " << p + 1;
            EXPECT_TRUE(axis[p] == '.' || axis[p] == ':');
        }
    }
    // The user-defined layout's ticks stand at columns 8, 32, ..., 128 (position + 4).
    for (int col = 8; col <= 128; col += 24) EXPECT_EQ(AXIS_ROWS(-14)[static_cast<std::size_t>(col - 5)], '.');
    EXPECT_EQ(AXIS_ROWS(0), " *****************  TO BE USED BY USER DEFINED FREQ SCALE  ***************** ");
    EXPECT_EQ(AXIS_ROWS(5), "  30      50   70   100        200   300     500  700   1000      2000   3000");
    // An index outside the table, on either side, gives an empty row.
    EXPECT_EQ(AXIS_ROWS(-15), "");
    EXPECT_EQ(AXIS_ROWS(61), "");
}

TEST_F(Ranges, AxisRow0IsCutTo129) {
    SET_AXIS_ROW0(std::string(140, 'x'));
    EXPECT_EQ(AXIS_ROWS(0).size(), 129u);
    // Row 0 is shared state that TearDown does not restore, and another test expects its initial
    // text, so it is reset here.
    RESET_AXIS_ROW0();
    EXPECT_EQ(AXIS_ROWS(0).size(), 77u);
}

TEST_F(Ranges, QuarterCodes) {
    struct Case { int cell, code; };
    // Two neighbouring eighths share one bit of the code: 0x80 and 0x40 give 8, 0x20 and 0x10 give
    // 4, 0x08 and 0x04 give 2, 0x02 and 0x01 give 1. The parts are combined, so 0x81 gives 8 + 1 =
    // 9 and 0x24 gives 4 + 2 = 6.
    const Case cases[] = {{0, 0}, {0xFF, 15}, {0x80, 8}, {0x40, 8}, {0x20, 4}, {0x10, 4},
                          {0x08, 2}, {0x04, 2}, {0x02, 1}, {0x01, 1}, {0x81, 9}, {0x24, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE("cell " + std::to_string(c.cell));
        EXPECT_EQ(QUARTER_CODE(static_cast<std::uint8_t>(c.cell)), c.code);
    }
}

}  // namespace
