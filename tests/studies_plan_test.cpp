// The sweep plans as a library gives them: the fixed ranges worked out from their code
// alone, leaving the graph screen's state as it was, and faults that say what they are
// about, for a caller to word with its own option names.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cli/sweep_options.h"
#include "core/build.h"
#include "graph/graph_state.h"
#include "graph/ranges.h"
#include "graph/sweep.h"
#include "studies/fixed_ranges.h"
#include "studies/sweep_run.h"
#include "support.h"

using namespace korvu;

namespace {

bool same_bits(WorkReal a, WorkReal b) {
    const long double x = to_ld(a), y = to_ld(b);
    return std::memcmp(&x, &y, 10) == 0;
}

class SweepPlans : public test::Sandbox {};

}  // namespace

TEST_F(SweepPlans, AFixedRangeLeavesTheGraphStateAndGivesTheGraphsFrequencies) {
    for (int code : {1, 11, 22, 36, 60}) {
        // The user-defined range's constants, as the graph holds them.
        START_FREQ = WorkReal(123);
        END_FREQ = WorkReal(45600);
        ASSERT_TRUE(SET_RANGE_CONSTANTS(0));
        const auto columns = COLUMNS;
        const int ref = REF_COLUMN;
        const WorkReal per_decade = COLS_PER_DECADE, start = START_FREQ;
        const studies::SweepPlan plan = studies::plan_range(code);
        EXPECT_EQ(COLUMNS, columns) << code;
        EXPECT_EQ(REF_COLUMN, ref) << code;
        EXPECT_TRUE(same_bits(COLS_PER_DECADE, per_decade)) << code;
        EXPECT_TRUE(same_bits(START_FREQ, start)) << code;
        // The graph's own sweep over the same code: the same columns, bit for bit.
        ASSERT_TRUE(SET_RANGE_CONSTANTS(code));
        ASSERT_EQ(plan.size(), static_cast<std::size_t>(COLUMNS - FIRST_CURVE_COLUMN)) << code;
        for (int w = FIRST_CURVE_COLUMN; w < COLUMNS; ++w)
            EXPECT_TRUE(same_bits(plan.freq(static_cast<std::size_t>(w - FIRST_CURVE_COLUMN)), SWEEP_FREQ(w))) << code << " " << w;
    }
}

TEST_F(SweepPlans, FaultsSayWhatTheyAreAboutAndTheOptionsWordThem) {
    using F = studies::PlanError::Fault;
    using E = studies::PlanError::End;
    struct Case {
        std::function<void()> plan;
        F fault;
        E end;
        long code;
        const char* words;  // as the commands say it
    };
    const Case cases[] = {
        {[] { studies::plan_range(0); }, F::USER_RANGE, E::NONE, 0, "range 0 is the user-defined range: give --from and --to instead"},
        {[] { studies::plan_range(61); }, F::NO_RANGE_CODE, E::NONE, 61, "range 61 is no range code (1..60)"},
        {[] { studies::plan_span(0, 10, 20); }, F::NOT_ABOVE_ZERO, E::NONE, 0, "--from and --to must be frequencies above 0 Hz"},
        {[] { studies::plan_span(10, 1e31L, 20); }, F::ABOVE_RANGE, E::TO, 0, "--to lies beyond the analysis' range (1e30 Hz)"},
        {[] { studies::plan_linear(1e31L, 1e32L, 5); }, F::ABOVE_RANGE, E::FROM, 0, "--from lies beyond the analysis' range (1e30 Hz)"},
        {[] { studies::plan_span(LOWEST_FREQ / 10, 10, 20); }, F::BELOW_RANGE, E::FROM, 0,
         BUILD_IS_REAL ? "--from lies below the analysis' range (0.001 Hz)" : "--from lies below the analysis' range (1e-100 Hz)"},
        {[] { studies::plan_span(100, 10, 20); }, F::TO_NOT_ABOVE_FROM, E::NONE, 0, "--to must lie above --from"},
        {[] { studies::plan_span(1, 10, 0); }, F::PPD_BELOW_ONE, E::NONE, 0, "--points-per-decade must be at least 1"},
        {[] { studies::plan_span(1e-3L, 1e30L, 1000000); }, F::TOO_MANY_POINTS, E::NONE, 0, "that sweep has more than 10 000 000 points"},
        {[] { studies::plan_linear(1, 10, 1); }, F::POINTS_BELOW_TWO, E::NONE, 0, "--points must be at least 2 (both ends)"},
        {[] { studies::plan_linear(1, 10, 10000001); }, F::TOO_MANY_POINTS, E::NONE, 0, "that sweep has more than 10 000 000 points"},
    };
    for (const Case& c : cases) {
        try {
            c.plan();
            ADD_FAILURE() << c.words << ": no fault";
        } catch (const studies::PlanError& e) {
            EXPECT_EQ(e.fault, c.fault) << c.words;
            EXPECT_EQ(e.end, c.end) << c.words;
            EXPECT_EQ(e.code, c.code) << c.words;
            // The library's own words name no option.
            EXPECT_EQ(std::string(e.what()).find("--"), std::string::npos) << e.what();
            EXPECT_EQ(cli::plan_message(e), c.words);
        }
    }
}
