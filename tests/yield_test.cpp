// Yield statistics: the interval of a proportion, the correlations of the values with the
// margins, where runs fail, and accumulators that merge into one over all the runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "studies/yield.h"

using namespace korvu::studies;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(YieldInterval, WilsonScoreAtTheEndsAndInside) {
    // z = 1.959963984540054; lo, hi = (p + z^2/2n -+ z sqrt(p(1-p)/n + z^2/4n^2)) / (1 + z^2/n).
    struct Case {
        std::size_t pass, n;
        double lo, hi;
    };
    const Case cases[] = {
        {0, 10, 0, 0.2775327998628892},  // z^2 / (n + z^2)
        {10, 10, 0.72246720013711074, 1},
        {1, 1, 0.20654931437723745, 1},
        {963, 1000, 0.94941760251793061, 0.97303881912444523},
        {5, 20, 0.11186170140766569, 0.46870087761874402},
        {0, 0, 0, 1},  // nothing known
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pass) + " of " + std::to_string(c.n));
        const Interval i = yield_interval(c.pass, c.n);
        EXPECT_NEAR(i.lo, c.lo, 1e-15);
        EXPECT_NEAR(i.hi, c.hi, 1e-15);
        if (c.pass == 0) EXPECT_EQ(i.lo, 0);
        if (c.pass == c.n) EXPECT_EQ(i.hi, 1);
    }
}

// Four runs: u0 rises, u1 falls, u2 is orthogonal to both. Rule 0's margin is 2 u0 (two
// runs fail it), rule 1's is 10 - 5 u2 (none fails).
struct Known {
    double u[4][3] = {{-1, 1, -1}, {-1, 1, 1}, {1, -1, -1}, {1, -1, 1}};
    double margin[4][2], freq[4][2];
    Known() {
        for (int s = 0; s < 4; ++s) {
            margin[s][0] = 2 * u[s][0], margin[s][1] = 10 - 5 * u[s][2];
            freq[s][0] = s == 0 ? 10e3 : 20e3, freq[s][1] = 1e3;
        }
    }
    void add(YieldStats& y, int s) const { y.add(static_cast<std::size_t>(s), u[s], margin[s], freq[s]); }
};

TEST(YieldStats, CorrelationsOfAConstructedCase) {
    const Known k;
    YieldStats y(3, 2);
    for (int s = 0; s < 4; ++s) k.add(y, s);
    EXPECT_EQ(y.runs(), 4u);
    EXPECT_EQ(y.passed(), 2u);
    EXPECT_DOUBLE_EQ(y.yield(), 0.5);
    const std::vector<Driver> d = y.drivers();
    ASSERT_EQ(d.size(), 3u);
    // u0 and u1 drive the failures (in the values' order, tied); u2 only rule 1's margin.
    EXPECT_EQ(d[0].value, 0u);
    EXPECT_EQ(d[1].value, 1u);
    EXPECT_EQ(d[2].value, 2u);
    EXPECT_NEAR(d[0].overall, 1, 1e-12);
    EXPECT_NEAR(d[0].per_rule[0], 1, 1e-12);
    EXPECT_NEAR(d[0].per_rule[1], 0, 1e-12);
    EXPECT_NEAR(d[1].overall, -1, 1e-12);
    EXPECT_NEAR(d[1].per_rule[0], -1, 1e-12);
    EXPECT_NEAR(d[2].overall, 0, 1e-12);
    EXPECT_NEAR(d[2].per_rule[0], 0, 1e-12);
    EXPECT_NEAR(d[2].per_rule[1], -1, 1e-12);
    // Where rule 0 fails: the worst points of runs 0 and 1.
    EXPECT_EQ(y.rule_fails(0).fails, 2u);
    EXPECT_EQ(y.rule_fails(1).fails, 0u);
    const auto common = y.rule_fails(0).most_common(5);
    ASSERT_EQ(common.size(), 2u);
    EXPECT_EQ(common[0], (std::pair<double, std::size_t>{10e3, 1}));
    EXPECT_EQ(common[1], (std::pair<double, std::size_t>{20e3, 1}));
    const std::vector<FailedRun> f = y.failed_runs();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].run, 0u);
    EXPECT_EQ(f[0].rule, 0u);
    EXPECT_EQ(f[0].freq, 10e3);
    EXPECT_EQ(f[0].margin, -2);
    EXPECT_EQ(f[0].rules_failed, 1u);
    EXPECT_EQ(f[1].run, 1u);
}

TEST(YieldStats, AllPassingLeavesTheOverallUndefinedAndBadMarginsFail) {
    YieldStats y(1, 1);
    const double u[] = {0.5}, ok[] = {1}, at[] = {100};
    y.add(0, u, ok, at);
    const double u1[] = {-0.5}, ok1[] = {3};
    y.add(1, u1, ok1, at);
    EXPECT_TRUE(std::isnan(y.drivers()[0].overall));
    EXPECT_NEAR(y.drivers()[0].per_rule[0], -1, 1e-12);
    // A NaN margin (no value) and -inf (a gain of exactly zero) fail, and neither enters the correlation.
    const double nan_m[] = {NaN}, ninf[] = {-std::numeric_limits<double>::infinity()}, none[] = {NaN};
    y.add(2, u, nan_m, none);
    y.add(3, u1, ninf, at);
    EXPECT_EQ(y.passed(), 2u);
    EXPECT_EQ(y.rule_fails(0).fails, 2u);
    EXPECT_EQ(y.rule_fails(0).at.size(), 1u) << "no frequency for the run without a value";
    EXPECT_NEAR(y.drivers()[0].per_rule[0], -1, 1e-12);
    EXPECT_FALSE(std::isnan(y.drivers()[0].overall));
    EXPECT_TRUE(std::isnan(YieldStats(1, 1).yield()));
}

// A deterministic stream of numbers in -1..1.
struct Lcg {
    std::uint64_t x;
    double next() {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(x >> 11) / 4503599627370496.0 - 1;
    }
};

TEST(YieldStats, AMergeIsOneAccumulatorOverAllTheRuns) {
    const std::size_t values = 4, rules = 3, runs = 500;
    std::vector<double> u(runs * values), m(runs * rules), f(runs * rules);
    Lcg g{7};
    for (std::size_t s = 0; s < runs; ++s) {
        for (std::size_t k = 0; k < values; ++k) u[s * values + k] = g.next();
        for (std::size_t r = 0; r < rules; ++r) {
            // Margins of different sizes, each driven by a value and noise.
            m[s * rules + r] = (r + 1) * 100.0 * (0.3 + u[s * values + r] + 0.5 * g.next());
            f[s * rules + r] = 1e3 * static_cast<double>(1 + (s % 7));
        }
    }
    YieldStats all(values, rules, 50), a(values, rules, 50), b(values, rules, 50), c(values, rules, 50);
    for (std::size_t s = 0; s < runs; ++s) {
        all.add(s, &u[s * values], &m[s * rules], &f[s * rules]);
        // The runs dealt out unevenly, out of order, as threads take them.
        YieldStats& to = s % 3 == 0 ? a : s % 5 == 0 ? b : c;
        const std::size_t t = runs - 1 - s;
        to.add(t, &u[t * values], &m[t * rules], &f[t * rules]);
    }
    YieldStats merged(values, rules, 50);
    merged.merge(b);
    merged.merge(a);
    merged.merge(YieldStats(values, rules, 50));  // an idle thread's
    merged.merge(c);
    EXPECT_EQ(merged.runs(), all.runs());
    EXPECT_EQ(merged.passed(), all.passed());
    ASSERT_GT(all.failed(), 50u) << "the fixture must overflow the list";
    for (std::size_t r = 0; r < rules; ++r) {
        EXPECT_EQ(merged.rule_fails(r).fails, all.rule_fails(r).fails);
        EXPECT_EQ(merged.rule_fails(r).at, all.rule_fails(r).at);
    }
    const std::vector<Driver> dm = merged.drivers(), da = all.drivers();
    for (std::size_t k = 0; k < values; ++k) {
        EXPECT_EQ(dm[k].value, da[k].value);
        EXPECT_NEAR(dm[k].overall, da[k].overall, 1e-12);
        for (std::size_t r = 0; r < rules; ++r) EXPECT_NEAR(dm[k].per_rule[r], da[k].per_rule[r], 1e-12);
    }
    // Rule r's margin follows value r: its correlation there is the largest, and positive.
    for (std::size_t r = 0; r < rules; ++r) {
        const Driver* best = &da[0];
        for (const Driver& d : da)
            if (std::fabs(d.per_rule[r]) > std::fabs(best->per_rule[r])) best = &d;
        EXPECT_EQ(best->value, r);
        EXPECT_GT(best->per_rule[r], 0.5);
    }
    // The failed runs kept are the first 50 by number, whatever the order they came in.
    const std::vector<FailedRun> fm = merged.failed_runs(), fa = all.failed_runs();
    ASSERT_EQ(fm.size(), 50u);
    ASSERT_EQ(fa.size(), 50u);
    for (std::size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(fm[i].run, fa[i].run);
        EXPECT_EQ(fm[i].rule, fa[i].rule);
        EXPECT_EQ(fm[i].margin, fa[i].margin);
        if (i) EXPECT_LT(fm[i - 1].run, fm[i].run);
    }
}

}  // namespace
