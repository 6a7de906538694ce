// korvu tolerance and korvu sensitivity: the sampling and its statistics on circuit values,
// and the commands as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

#include "analysis/engine.h"
#include "circuit/record.h"
#include "cli/circuit_input.h"
#include "core/processors.h"
#include "studies/tolerance.h"
#include "cli_support.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace korvu;
using namespace korvu::cli;
using korvu::studies::CornerRuns;
using korvu::studies::Distribution;
using korvu::studies::Envelope;
using korvu::studies::Envelopes;
using korvu::studies::Sensitivity;
using korvu::studies::ToleranceRule;
using korvu::studies::ToleranceRuns;
using korvu::studies::corner_name;
using korvu::studies::draw_sample;
using korvu::studies::envelopes;
using korvu::studies::monte_carlo;
using korvu::studies::parse_tolerance;
using korvu::studies::percentile;
using korvu::studies::sensitivities;
using korvu::studies::set_values;
using korvu::studies::toleranced_values;
using korvu::studies::worst_case;
using namespace korvu::test;

namespace {

constexpr long double PI_L = 3.141592653589793238462643383279502884L;

Circuit circuit_of(std::array<int, 4> nodes, const std::vector<Part>& parts) {
    Circuit c;
    c.nodes = nodes[0];
    c.in = nodes[1];
    c.out = nodes[2];
    c.com = nodes[3];
    for (const Part& p : parts) c.components.push_back(record(p.kind, p.n, p.v));
    return c;
}

// 1 kOhm input to output, 1 kOhm output to common.
const std::vector<Part> DIVIDER = {{K_R, {1, 2, 0, 0}, {1000}}, {K_R, {2, 3, 0, 0}, {1000}}};
// 1 kOhm in series, 1 uF to common.
const std::vector<Part> LOWPASS = {{K_R, {1, 2, 0, 0}, {1000}}, {K_C, {2, 3, 0, 0}, {1e-6L}}};

std::vector<ToleranceRule> rules(std::initializer_list<const char*> texts) {
    std::vector<ToleranceRule> r;
    for (const char* t : texts) r.push_back(parse_tolerance(t));
    return r;
}

std::vector<WorkReal> freqs_of(std::initializer_list<long double> f) {
    std::vector<WorkReal> v;
    for (long double x : f) v.push_back(WorkReal(x));
    return v;
}

long double db(long double ratio) { return 20 * std::log10(ratio); }

std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::string cell;
        bool quoted = false;
        for (char ch : line) {
            if (ch == '"') quoted = !quoted;
            else if (ch == ',' && !quoted) { cells.push_back(cell); cell.clear(); }
            else cell += ch;
        }
        cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

long double num(const std::string& s) { return std::strtold(s.c_str(), nullptr); }

TEST(ToleranceRules, ParseKindsNamesLinesAndRanges) {
    const ToleranceRule k = parse_tolerance("R=5%");
    EXPECT_EQ(k.target, ToleranceRule::Target::KIND);
    EXPECT_EQ(k.kind, K_R);
    EXPECT_NEAR(k.fraction, 0.05L, 1e-18L);
    const ToleranceRule n = parse_tolerance("BETA=100..300");
    EXPECT_EQ(n.target, ToleranceRule::Target::NAME);
    EXPECT_FALSE(n.relative);
    EXPECT_EQ(n.lo, 100);
    EXPECT_EQ(n.hi, 300);
    // The editor keeps the smaller node first: either order names the same resistor.
    const ToleranceRule l = parse_tolerance("R 4 2=1%");
    EXPECT_EQ(l.target, ToleranceRule::Target::LINE);
    EXPECT_EQ(l.nodes[0], 2);
    EXPECT_EQ(l.nodes[1], 4);
    const ToleranceRule f = parse_tolerance("b 2 3 9 ft=20%");
    EXPECT_EQ(f.kind, K_BJT);
    EXPECT_EQ(f.field, 3);
    const ToleranceRule si = parse_tolerance("Ft=100M..300M");
    EXPECT_NEAR(si.hi, 3e8L, 1);
    for (const char* bad : {"R", "R=5", "R=-5%", "X=5%", "BJT=5%", "BETA=300..100", "R 2=1%", "Q 1 2=1%",
                            "B 2 3 9 Foo=1%", "R 0 2=1%", "=5%", "R=a..b"})
        EXPECT_THROW(parse_tolerance(bad), studies::StudyError) << bad;
}

TEST(ToleranceRules, TheMostParticularRuleWinsAndALineMustExist) {
    const Circuit c = circuit_of({4, 1, 3, 4}, {{K_R, {1, 2, 0, 0}, {1000}},
                                                {K_R, {2, 3, 0, 0}, {2000}},
                                                {K_L, {3, 4, 0, 0}, {1e-3L, 5}},
                                                {K_BJT, {2, 3, 4, 0}, {100, 1e-3L, 3e8L, 0, 0, 0}}});
    std::vector<std::string> notes;
    const auto v = toleranced_values(c, rules({"R=5%", "R 2 1=1%", "L=10%", "beta=100..300", "C=10%"}), &notes);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].label, "R 1 2");
    EXPECT_NEAR(v[0].half, 10, 1e-9L);  // the line's 1 %
    EXPECT_EQ(v[1].label, "R 2 3");
    EXPECT_NEAR(v[1].half, 100, 1e-9L);
    EXPECT_EQ(v[2].label, "L 3 4");  // the inductance, not its series resistance
    EXPECT_EQ(v[2].field, 1);
    EXPECT_EQ(v[3].label, "B 2 3 4 Beta");
    EXPECT_EQ(v[3].lo, 100);
    EXPECT_EQ(v[3].hi, 300);
    EXPECT_EQ(v[3].nominal, 100);
    ASSERT_EQ(notes.size(), 1u);  // C=10% matches nothing
    EXPECT_NE(notes[0].find("C=10%"), std::string::npos);
    EXPECT_THROW(toleranced_values(c, rules({"R 1 3=1%"})), studies::StudyError);
}

// R=150% drew resistors down to -1500 ohm and counted none of those runs refused.
TEST(ToleranceRules, ARangeThatReachesZeroIsRefusedForValuesThatMustBePositive) {
    const Circuit c = circuit_of({5, 1, 3, 5}, {{K_R, {1, 2, 0, 0}, {1000}},
                                                {K_C, {2, 5, 0, 0}, {1e-6L}},
                                                {K_L, {2, 3, 0, 0}, {1e-3L, 5}},
                                                {K_BJT, {2, 3, 5, 0}, {100, 1e-3L, 3e8L, 0, 0, 0}},
                                                {K_AMP, {3, 5, 4, 0}, {-10, 1e7L, 1e6L}},
                                                {K_TFM, {4, 5, 3, 5}, {2}},
                                                {K_M, {1, 5, 4, 5}, {1e-3L, 1e-3L, 0.5L, 1, 1}}});
    const struct {
        const char* rule;
        const char* names;  // the value the refusal names; nullptr: accepted
    } cases[] = {
        {"R=150%", "R 1 2"},         {"R=1000%", "R 1 2"},       {"R=100%", "R 1 2"},  // exactly 0 too
        {"R 1 2=-100..1000", "R 1 2"}, {"R 1 2=0..1000", "R 1 2"}, {"C=200%", "C 2 5"},
        {"L=100%", "L 2 3"},         {"L 2 3 R=-1..5", "L 2 3 R"}, {"Beta=0..300", "B 2 3 5 Beta"},
        {"Ft=100%", "B 2 3 5 Ft"},   {"Ic=-1m..1m", "B 2 3 5 Ic"}, {"Zin=150%", "A 3 5 4 Zin"},
        {"Lp=-1m..1m", "M 1 5 4 5 Lp"}, {"Rs=100%", "M 1 5 4 5 Rs"},
        // Just above zero, a value that may be negative or zero, and a zero that stays zero.
        {"R=99.99%", nullptr},        {"C=1p..1u", nullptr},      {"Gain=300%", nullptr},
        {"Gain=-100..100", nullptr},  {"Ratio=150%", nullptr},    {"K=-1..1", nullptr},
        {"Cbc=50%", nullptr},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.rule);
        if (!t.names) {
            EXPECT_FALSE(toleranced_values(c, rules({t.rule})).empty());
            continue;
        }
        try {
            toleranced_values(c, rules({t.rule}));
            ADD_FAILURE() << "accepted";
        } catch (const studies::StudyError& e) {
            const std::string why = e.what();
            EXPECT_NE(why.find(std::string("'") + t.rule + "'"), std::string::npos) << why;
            EXPECT_NE(why.find(std::string(" ") + t.names + " to "), std::string::npos) << why;
            EXPECT_NE(why.find("above 0"), std::string::npos) << why;
        }
    }
}

TEST(ToleranceSampling, DistributionsKeepTheirShapeAndBounds) {
    for (const Distribution d : {Distribution::UNIFORM, Distribution::GAUSS}) {
        long double sum = 0, sq = 0;
        std::size_t inside_third = 0;
        constexpr std::size_t N = 20000;
        long double u[3];
        for (std::size_t s = 0; s < N; ++s) {
            draw_sample(7, s, d, 3, u);
            for (long double x : u) {
                ASSERT_GE(x, -1);
                ASSERT_LE(x, 1);
                sum += x;
                sq += x * x;
                inside_third += std::fabs(x) <= 1.0L / 3;
            }
        }
        const long double n = 3 * N, mean = sum / n, var = sq / n - mean * mean;
        EXPECT_NEAR(mean, 0, 0.01L);
        if (d == Distribution::UNIFORM) {
            EXPECT_NEAR(var, 1.0L / 3, 0.01L);
        } else {
            // Three sigma to the tolerance: sigma 1/3, 68 % within one sigma.
            EXPECT_NEAR(std::sqrt(var), 1.0L / 3, 0.01L);
            EXPECT_NEAR(inside_third / n, 0.6827L, 0.01L);
        }
    }
    long double a[4], b[4];
    draw_sample(1, 5, Distribution::UNIFORM, 4, a);
    draw_sample(1, 5, Distribution::UNIFORM, 4, b);
    EXPECT_TRUE(std::equal(a, a + 4, b));
    draw_sample(2, 5, Distribution::UNIFORM, 4, b);
    EXPECT_FALSE(std::equal(a, a + 4, b));
}

TEST(ToleranceSampling, SamplesLieInsideTheDividersBoundsAndReachThem) {
    const Circuit c = circuit_of({3, 1, 2, 3}, DIVIDER);
    const auto values = toleranced_values(c, rules({"R=5%"}));
    const ToleranceRuns r = monte_carlo(c, values, freqs_of({1000}), 4000, 3, Distribution::UNIFORM, 4);
    ASSERT_EQ(r.analysed(), 4000u);
    const long double lo = db(950.0L / (950 + 1050)), hi = db(1050.0L / (1050 + 950));
    const Envelopes e = envelopes(r, 2);
    EXPECT_GE(e.gain[0].min, lo - 1e-9L);
    EXPECT_LE(e.gain[0].max, hi + 1e-9L);
    EXPECT_NEAR(e.gain[0].min, lo, 0.02L);
    EXPECT_NEAR(e.gain[0].max, hi, 0.02L);
    EXPECT_NEAR(e.gain[0].p50, db(0.5L), 0.01L);
    EXPECT_NEAR(r.nominal_gain[0], db(0.5L), 1e-9L);
}

// Percentiles from the samples drawn, by the rule stated: rank (n - 1) p / 100 from 0,
// linear between the ranks on either side.
long double percentile_of(std::vector<long double> v, long double p) {
    std::sort(v.begin(), v.end());
    const long double rank = (v.size() - 1) * p / 100;
    const std::size_t below = static_cast<std::size_t>(rank);
    const std::size_t above = std::min(below + 1, v.size() - 1);
    return v[below] + (rank - below) * (v[above] - v[below]);
}

TEST(ToleranceSampling, PercentilesAreThoseOfTheSamplesAndNoThreadCountChangesThem) {
    const Circuit c = circuit_of({3, 1, 2, 3}, LOWPASS);
    const auto values = toleranced_values(c, rules({"R=5%", "C=10%"}));
    const auto f = freqs_of({10, 159.15494309189533577L, 1000, 1e5});
    for (const std::size_t runs : {1u, 2u, 101u, 1000u}) {
        const ToleranceRuns one = monte_carlo(c, values, f, runs, 42, Distribution::GAUSS, 1);
        const ToleranceRuns many = monte_carlo(c, values, f, runs, 42, Distribution::GAUSS, 7);
        EXPECT_EQ(one.gain, many.gain);
        EXPECT_EQ(one.phase, many.phase);
        const Envelopes e = envelopes(many, 3);
        for (std::size_t i = 0; i < f.size(); ++i)
            for (const bool phase : {false, true}) {
                std::vector<long double> col;
                for (std::size_t s = 0; s < runs; ++s) col.push_back((phase ? one.phase : one.gain)[s * f.size() + i]);
                const Envelope& got = (phase ? e.phase : e.gain)[i];
                EXPECT_EQ(got.min, *std::min_element(col.begin(), col.end()));
                EXPECT_EQ(got.max, *std::max_element(col.begin(), col.end()));
                EXPECT_EQ(got.p1, percentile_of(col, 1)) << runs;
                EXPECT_EQ(got.p50, percentile_of(col, 50)) << runs;
                EXPECT_EQ(got.p99, percentile_of(col, 99)) << runs;
                EXPECT_EQ(col[got.argmin], got.min);
                EXPECT_EQ(col[got.argmax], got.max);
            }
    }
}

// Envelopes of made-up runs: every sign and size of value, ties, both zeros, a run that
// gave no curve, and more frequencies than one pass takes, against a plain sort.
TEST(ToleranceSampling, EnvelopesOfAnyValuesAreThoseOfASortedCopy) {
    // Minus infinity is a zero gain's.
    const std::vector<long double> kinds = {0.0L, -0.0L, 1.0L, -1.0L, 1e-4000L, -1e-4000L, 1e4000L, -1e4000L,
                                            3.25L, -3.25L, 0.1L, 2.5e-300L, -7e300L, 1.0L + 1e-18L, -INFINITY};
    ToleranceRuns r;
    const std::size_t nf = 19, runs = 157;
    r.freqs.assign(nf, WorkReal(1));
    r.runs = runs;
    r.ok.assign(runs, 1);
    r.ok[3] = r.ok[100] = 0;
    std::uint64_t z = 7;
    auto next = [&] { return (z = z * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
    for (std::size_t k = 0; k < runs * nf; ++k) {
        // Some frequencies hold only a few distinct values, so ties fall on the percentiles.
        const std::size_t i = k % nf;
        const long double x = kinds[next() % (i % 3 == 0 ? 2 : kinds.size())];
        r.gain.push_back(x);
        r.phase.push_back(std::isinf(x) ? 0 : -x * static_cast<long double>(next() % 5));
    }
    for (const int threads : {1, 4}) {
        const Envelopes e = envelopes(r, threads);
        for (std::size_t i = 0; i < nf; ++i)
            for (const bool phase : {false, true}) {
                std::vector<long double> col;
                for (std::size_t s = 0; s < runs; ++s)
                    if (r.ok[s]) col.push_back((phase ? r.phase : r.gain)[s * nf + i]);
                std::vector<long double> sorted = col;
                std::sort(sorted.begin(), sorted.end());
                const Envelope& got = (phase ? e.phase : e.gain)[i];
                SCOPED_TRACE(testing::Message() << "frequency " << i << (phase ? " phase" : " gain"));
                EXPECT_EQ(got.min, sorted.front());
                EXPECT_EQ(got.max, sorted.back());
                EXPECT_EQ(got.p1, percentile(sorted, 1));
                EXPECT_EQ(got.p50, percentile(sorted, 50));
                EXPECT_EQ(got.p99, percentile(sorted, 99));
                // The first run that reaches the least and the greatest value.
                std::size_t first_min = runs, first_max = runs;
                for (std::size_t s = 0; s < runs; ++s) {
                    if (!r.ok[s]) continue;
                    const long double x = (phase ? r.phase : r.gain)[s * nf + i];
                    if (first_min == runs && x == sorted.front()) first_min = s;
                    if (first_max == runs && x == sorted.back()) first_max = s;
                }
                EXPECT_EQ(got.argmin, first_min);
                EXPECT_EQ(got.argmax, first_max);
            }
    }
}

TEST(ToleranceSampling, EachSampleIsTheCircuitWithItsValuesStored) {
    // One run's gain is that of the engine on the circuit with the drawn values in its
    // records, as 6-byte reals.
    const Circuit c = circuit_of({3, 1, 2, 3}, LOWPASS);
    const auto values = toleranced_values(c, rules({"R=5%", "C=10%"}));
    const auto f = freqs_of({300});
    const ToleranceRuns r = monte_carlo(c, values, f, 5, 9, Distribution::UNIFORM, 2);
    for (std::size_t s = 0; s < 5; ++s) {
        long double u[2];
        draw_sample(9, s, Distribution::UNIFORM, 2, u);
        Circuit sample = c;
        ASSERT_TRUE(set_values(sample, values, u));
        const long double rv = to_ld(sample.components[0].V(1)), cv = to_ld(sample.components[1].V(1));
        EXPECT_NEAR(rv, 1000 * (1 + 0.05L * u[0]), 1e-6L);
        EXPECT_NEAR(cv, 1e-6L * (1 + 0.1L * u[1]), 1e-15L);
        const long double x = 2 * PI_L * 300 * rv * cv;
        EXPECT_NEAR(r.gain[s], -10 * std::log10(1 + x * x), 1e-6L);
        EXPECT_EQ(r.gain[s], to_ld(Engine(sample).solve(f[0]).gain));
    }
}

TEST(ToleranceWorstCase, EveryCornerUpToTwelveValuesThenSampledCorners) {
    const Circuit c = circuit_of({3, 1, 2, 3}, DIVIDER);
    const auto values = toleranced_values(c, rules({"R=5%"}));
    const CornerRuns w = worst_case(c, values, freqs_of({1000}), 999, 1, 3);
    EXPECT_TRUE(w.exhaustive);
    ASSERT_EQ(w.runs.runs, 4u);
    std::set<std::vector<bool>> distinct(w.corners.begin(), w.corners.end());
    EXPECT_EQ(distinct.size(), 4u);
    const Envelopes e = envelopes(w.runs, 1);
    EXPECT_NEAR(e.gain[0].min, db(950.0L / 2000), 1e-6L);
    EXPECT_NEAR(e.gain[0].max, db(1050.0L / 2000), 1e-6L);
    EXPECT_EQ(corner_name(values, w.corners[e.gain[0].argmin]), "+R 1 2, -R 2 3");
    EXPECT_EQ(corner_name(values, w.corners[e.gain[0].argmax]), "-R 1 2, +R 2 3");

    // Thirteen resistors in series: too many corners to visit, so the runs sample them.
    std::vector<Part> chain;
    for (int k = 1; k <= 7; ++k) chain.push_back({K_R, {k, k + 1, 0, 0}, {100}});
    for (int k = 1; k <= 6; ++k) chain.push_back({K_R, {k, 9, 0, 0}, {1e6L}});
    const Circuit big = circuit_of({9, 1, 8, 9}, chain);
    const auto many = toleranced_values(big, rules({"R=1%"}));
    ASSERT_EQ(many.size(), 13u);
    const CornerRuns s = worst_case(big, many, freqs_of({1000}), 50, 1, 3);
    EXPECT_FALSE(s.exhaustive);
    EXPECT_EQ(s.runs.runs, 50u);
    EXPECT_EQ(s.corners, worst_case(big, many, freqs_of({1000}), 50, 1, 1).corners);
}

TEST(ToleranceWorstCase, CornersTheEngineRefusesAreCountedNotHidden) {
    // At a range's end beyond a 6-byte real the value cannot be stored.
    const Circuit c = circuit_of({3, 1, 2, 3}, DIVIDER);
    const CornerRuns big = worst_case(c, toleranced_values(c, rules({"R 2 3=1..1e39"})), freqs_of({1000}), 1, 1, 2);
    ASSERT_EQ(big.runs.refused.size(), 1u);
    EXPECT_EQ(big.runs.refused[0].sample, 1u);
    EXPECT_NE(big.runs.refused[0].why.find("6-byte"), std::string::npos);
    // The envelope is that of the runs that gave a curve.
    EXPECT_EQ(envelopes(big.runs, 1).gain[0].min, big.runs.gain[0]);
}

TEST(Sensitivity, CentralDifferencesMatchTheDerivatives) {
    // Divider: G = 20 log10(R2 / (R1 + R2)), dG per % of R1 = -20/ln10 * R1/(R1+R2) / 100.
    const auto div = sensitivities(circuit_of({3, 1, 2, 3}, DIVIDER), WorkReal(1000), 0.001L, 2);
    ASSERT_EQ(div.size(), 2u);
    const long double k = 20 / std::log(10.0L) / 100;
    for (const Sensitivity& s : div) {
        EXPECT_NEAR(s.gain_per_pct, (s.label == "R 1 2" ? -0.5L : 0.5L) * k, 1e-7L) << s.label;
        EXPECT_NEAR(s.phase_per_pct, 0, 1e-9L);
        EXPECT_NEAR(s.step_pct, 0.1L, 1e-6L);
    }
    // Low-pass at its corner: x = wRC = 1, dG/d% = -20/ln10 x^2/(1+x^2) / 100 and
    // dphase/d% = -x/(1+x^2) * 180/pi / 100, for R and C alike.
    const long double fc = 1 / (2 * PI_L * 1000 * 1e-6L);
    const auto lp = sensitivities(circuit_of({3, 1, 2, 3}, LOWPASS), WorkReal(fc), 0.001L, 1);
    ASSERT_EQ(lp.size(), 2u);
    for (const Sensitivity& s : lp) {
        EXPECT_NEAR(s.gain_per_pct, -0.5L * k, 1e-6L) << s.label;
        EXPECT_NEAR(s.phase_per_pct, -0.5L * 180 / PI_L / 100, 1e-6L) << s.label;
    }
}

TEST(Sensitivity, SortedBySizeAndZeroValuesLeftOut) {
    // 10 k in series with 100 ohm to common: the output hangs on the small one.
    const Circuit c = circuit_of({3, 1, 2, 3}, {{K_R, {1, 2, 0, 0}, {10000}},
                                                {K_R, {2, 3, 0, 0}, {100}},
                                                {K_C, {2, 3, 0, 0}, {0}},
                                                {K_C, {1, 2, 0, 0}, {1e-9L}}});
    const auto s = sensitivities(c, WorkReal(1000), 0.001L, 2);
    ASSERT_EQ(s.size(), 3u);
    for (std::size_t i = 1; i < s.size(); ++i) EXPECT_GE(std::fabs(s[i - 1].gain_per_pct), std::fabs(s[i].gain_per_pct));
    for (const Sensitivity& x : s) EXPECT_NE(x.label, "C 2 3");
}

class ToleranceCommand : public Sandbox {};

TEST_F(ToleranceCommand, CsvJsonAndPlotsOfAMonteCarloRun) {
    write_circuit(dir / "LP.DAT", {3, 1, 2, 3}, "RC low-pass", LOWPASS);
    const CliRun r = run_korvu("tolerance LP.DAT --from 10 --to 10000 --points-per-decade 2 --tol R=5% --tol C=10% "
                               "--runs 300 --seed 5 --threads 3 --csv t.csv --json t.json --png t.png --svg t.svg", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("300 runs"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("300 analysed, 0 refused"), std::string::npos) << r.out;
    const auto rows = csv_rows(read_file(dir / "t.csv"));
    ASSERT_EQ(rows.size(), 1u + 7u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"frequency_Hz", "gain_dB", "gain_min", "gain_p1", "gain_p50", "gain_p99",
                                                 "gain_max", "phase_deg", "phase_min", "phase_p1", "phase_p50",
                                                 "phase_p99", "phase_max"}));
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 13u);
        const long double f = num(rows[i][0]), x = 2 * PI_L * f * 1e-3L;
        EXPECT_NEAR(num(rows[i][1]), -10 * std::log10(1 + x * x), 1e-6L);
        // Ordered: min <= p1 <= p50 <= p99 <= max, for gain and phase.
        for (std::size_t a : {2u, 8u})
            for (std::size_t k = a; k < a + 4; ++k) EXPECT_LE(num(rows[i][k]), num(rows[i][k + 1])) << i << " " << k;
        // The extremes of the products RC: 0.95 * 0.9 and 1.05 * 1.1 of the nominal.
        const long double lo = x * 1.05L * 1.1L, hi = x * 0.95L * 0.9L;
        EXPECT_GE(num(rows[i][2]), -10 * std::log10(1 + lo * lo) - 1e-9L);
        EXPECT_LE(num(rows[i][6]), -10 * std::log10(1 + hi * hi) + 1e-9L);
    }
    // The same seed gives the same file whatever the thread count; another seed does not.
    ASSERT_EQ(run_korvu("tolerance LP.DAT --from 10 --to 10000 --points-per-decade 2 --tol R=5% --tol C=10% "
                        "--runs 300 --seed 5 --threads 1 --csv one.csv", dir).status, 0);
    EXPECT_EQ(read_file(dir / "one.csv"), read_file(dir / "t.csv"));
    // Options before the file as well as after it.
    ASSERT_EQ(run_korvu("tolerance --tol R=5% --tol C=10% LP.DAT --from 10 --to 10000 --points-per-decade 2 "
                        "--runs 300 --seed 6 --csv other.csv", dir).status, 0);
    EXPECT_NE(read_file(dir / "other.csv"), read_file(dir / "t.csv"));

    const std::string json = read_file(dir / "t.json");
    for (const char* key : {"\"runs\": 300", "\"analysed\": 300", "\"seed\": 5", "\"refused\": []", "\"p99\"",
                            "\"value\": \"R 1 2\"", "\"distribution\": \"uniform\""})
        EXPECT_NE(json.find(key), std::string::npos) << key;
    std::string skip;
    EXPECT_EQ(readback("strict t.json", dir, "json", &skip), "");
    EXPECT_EQ(read_file(dir / "t.png").substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
    EXPECT_NE(read_file(dir / "t.svg").find("<svg"), std::string::npos);
}

TEST_F(ToleranceCommand, WorstCaseNamesItsCornersAndCountsTheRefused) {
    write_circuit(dir / "DIV.DAT", {3, 1, 2, 3}, "Divider", DIVIDER);
    CliRun r = run_korvu("tolerance DIV.DAT --range 22 --tol R=5% --worst-case --csv w.csv --json w.json", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("all 4 corners of 2 values"), std::string::npos) << r.out;
    const auto rows = csv_rows(read_file(dir / "w.csv"));
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0][2], "gain_min");
    EXPECT_EQ(rows[0][7], "gain_min_corner");
    EXPECT_NEAR(num(rows[1][2]), db(950.0L / 2000), 1e-6L);
    EXPECT_NEAR(num(rows[1][3]), db(1050.0L / 2000), 1e-6L);
    EXPECT_EQ(rows[1][7], "+R 1 2, -R 2 3");
    EXPECT_EQ(rows[1][8], "-R 1 2, +R 2 3");
    EXPECT_NE(read_file(dir / "w.json").find("\"exhaustive\": true"), std::string::npos);

    // The high corner lies beyond a 6-byte real.
    r = run_korvu("tolerance DIV.DAT --range 22 --tol 'R 1 2=1..1e39' --worst-case --json z.json", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1 analysed, 1 refused"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("refused: run 1"), std::string::npos) << r.out;
    EXPECT_NE(read_file(dir / "z.json").find("{\"run\": 1, \"why\": "), std::string::npos);
}

TEST_F(ToleranceCommand, FaultsOfTheCommandLineAreOneLineAndStatusTwo) {
    write_circuit(dir / "DIV.DAT", {3, 1, 2, 3}, "Divider", DIVIDER);
    for (const char* args : {"tolerance DIV.DAT --tol R=5%", "tolerance DIV.DAT --csv a.csv",
                             "tolerance DIV.DAT --tol R=5% --dist normal --csv a.csv",
                             "tolerance DIV.DAT --tol 'R 1 3=1%' --csv a.csv", "tolerance DIV.DAT --tol C=5% --csv a.csv",
                             "tolerance DIV.DAT --tol R=5% --runs 0 --csv a.csv", "tolerance DIV.DAT --tol R=5% --csv DIV.DAT",
                             "sensitivity DIV.DAT", "sensitivity DIV.DAT -f 0", "sensitivity DIV.DAT -f 1k --step 0"}) {
        const CliRun r = run_korvu(args, dir);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << "\n" << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "a.csv"));
}

// A percentile with any weight on minus infinity is minus infinity, never a NaN.
TEST(ToleranceSampling, PercentilesOfZeroGainsAreMinusInfinity) {
    const long double inf = INFINITY;
    const struct {
        std::vector<long double> sorted;
        long double p, want;
    } cases[] = {
        {{-inf, -inf, -inf}, 50, -inf}, {{-inf, 1, 2}, 25, -inf}, {{-inf, 1, 2}, 50, 1},
        {{-inf, 1, 2}, 75, 1.5L},       {{-inf, -inf}, 99, -inf},  {{-inf}, 1, -inf},
    };
    for (const auto& c : cases) EXPECT_EQ(percentile(c.sorted, c.p), c.want) << c.p;
}

// Output 2 tied to common alone: the gain is exactly zero in every run.
const std::vector<Part> DEAD = {{K_R, {1, 3, 0, 0}, {1000}}, {K_R, {2, 3, 0, 0}, {1000}}};

// JSON has no number for a zero gain's minus infinity: its statistics are null, and the
// point names them and says why. The CSV and the summary say -inf, not the screen's floor.
TEST_F(ToleranceCommand, AZeroGainIsNullInJsonAndThePointSaysWhy) {
    write_circuit(dir / "DEAD.DAT", {3, 1, 2, 3}, "No path", DEAD);
    for (const char* method : {"--runs 20", "--worst-case"}) {
        SCOPED_TRACE(method);
        const CliRun r = run_korvu(std::string("tolerance DEAD.DAT --from 100 --to 1000 --points-per-decade 1 --tol R=5% ") + method +
                                       " --json t.json --csv t.csv",
                                   dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("lowest gain  -inf dB"), std::string::npos) << r.out;
        const std::string json = read_file(dir / "t.json");
        for (const char* never : {"Infinity", "NaN", "-999"}) EXPECT_EQ(json.find(never), std::string::npos) << never << json;
        const bool wc = std::string(method) == "--worst-case";
        // The runs of the extremes: all equal, so the first.
        const std::string gain = wc ? "\"gain\": {\"nominal\": null, \"min\": null, \"max\": null, \"min_run\": 0, \"max_run\": 0, \"min_corner\": "
                                    : "\"gain\": {\"nominal\": null, \"min\": null, \"p1\": null, \"p50\": null, \"p99\": null, \"max\": null, "
                                      "\"min_run\": 0, \"max_run\": 0}";
        EXPECT_NE(json.find("{\"frequency\": 100, " + gain), std::string::npos) << json;
        const std::string why = wc ? "\"why_null\": \"gain nominal, gain min, gain max: a gain of exactly zero has no decibel value\"}"
                                   : "\"why_null\": \"gain nominal, gain min, gain p1, gain p50, gain p99, gain max: a gain of "
                                     "exactly zero has no decibel value\"}";
        EXPECT_NE(json.find(why), std::string::npos) << json;
        const auto rows = csv_rows(read_file(dir / "t.csv"));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[1][1], "-inf");
        EXPECT_EQ(rows[1][2], "-inf");
        std::string skip;
        EXPECT_EQ(readback("strict t.json", dir, "json", &skip), "");
    }
    // Nor has a sensitivity of a zero gain any number.
    const CliRun r = run_korvu("sensitivity DEAD.DAT -f 1k --csv s.csv", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = csv_rows(read_file(dir / "s.csv"));
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][3], "") << rows[i][1];
        EXPECT_EQ(rows[i][6], "a gain of exactly zero has no decibel value") << rows[i][1];
    }
}

// Both methods refuse a tolerance that reaches zero before any run, naming the value.
TEST_F(ToleranceCommand, ATolerancePastZeroIsRefusedBeforeAnyRun) {
    write_circuit(dir / "DIV.DAT", {3, 1, 2, 3}, "Divider", DIVIDER);
    for (const char* args : {"tolerance DIV.DAT --tol R=150% --csv a.csv", "tolerance DIV.DAT --tol R=100% --worst-case --csv a.csv",
                             "tolerance DIV.DAT --tol 'R 2 3=-100..1000' --worst-case --csv a.csv"}) {
        const CliRun r = run_korvu(args, dir);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << "\n" << r.err;
        EXPECT_NE(r.err.find("must stay above 0"), std::string::npos) << args << "\n" << r.err;
        EXPECT_EQ(r.out, "") << args;
    }
    EXPECT_FALSE(fs::exists(dir / "a.csv"));
}

TEST_F(ToleranceCommand, SensitivityTableAndCsv) {
    write_circuit(dir / "LP.DAT", {3, 1, 2, 3}, "RC low-pass", LOWPASS);
    CliRun r = run_korvu("sensitivity LP.DAT -f 159.15494309189533577 -f 10k", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("0.1 % up and down"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("at 10000 Hz"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-0.043429"), std::string::npos) << r.out;  // dB per % at the corner
    r = run_korvu("sensitivity -f 159.15494309189533577 LP.DAT --step 0.5 --csv s.csv", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = csv_rows(read_file(dir / "s.csv"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"frequency_Hz", "value", "nominal", "gain_dB_per_pct", "phase_deg_per_pct",
                                                 "step_pct", "error"}));
    EXPECT_EQ(rows[1][1], "R 1 2");  // equal sensitivities: file order
    EXPECT_EQ(rows[2][1], "C 2 3");
    EXPECT_NEAR(num(rows[1][5]), 0.5L, 1e-6L);
    EXPECT_NEAR(num(rows[1][3]), -10 / std::log(10.0L) / 100, 1e-4L);
}

}  // namespace

// The studies share their runs out among threads: what they print and write is byte for
// byte what one thread gives, more threads than processors included.
TEST_F(ToleranceCommand, AnyThreadCountGivesWhatOneThreadGives) {
    write_circuit(dir / "LP.DAT", {3, 1, 2, 3}, "RC low-pass", LOWPASS);
    // Seven sections of R and C to common: 14 values, so the worst case samples its corners.
    std::vector<Part> ladder;
    for (int k = 1; k <= 7; ++k) {
        ladder.push_back({K_R, {k, k + 1, 0, 0}, {1000.0L * k}});
        ladder.push_back({K_C, {k + 1, 9, 0, 0}, {1e-8L * k}});
    }
    write_circuit(dir / "LADDER.DAT", {9, 1, 8, 9}, "RC ladder", ladder);
    const char* const studies[] = {
        "tolerance LADDER.DAT --range 36 --tol R=5% --tol C=10% --runs 3000 --dist gauss --seed 9 --csv o.csv --json o.json",
        "tolerance LADDER.DAT --range 36 --tol R=5% --tol C=10% --worst-case --runs 700 --csv o.csv --json o.json",
        "tolerance LP.DAT --range 22 --tol R=5% --tol C=10% --worst-case --csv o.csv --json o.json",
        // Some runs refused (a value beyond the 6-byte real): the same ones, in the same order.
        "tolerance LP.DAT --range 22 --tol 'R 1 2=1..1e39' --runs 500 --json o.json",
        "sensitivity LADDER.DAT -f 10 -f 1k -f 100k --csv o.csv",
    };
    const std::string many = std::to_string(korvu::usable_processors() + 3);
    for (const char* args : studies) {
        SCOPED_TRACE(args);
        std::string first_out, first_csv, first_json;
        for (const std::string threads : {"1", "2", many.c_str(), ""}) {
            SCOPED_TRACE(threads);
            fs::remove(dir / "o.csv");
            fs::remove(dir / "o.json");
            const CliRun r = run_korvu(std::string(args) + (threads.empty() ? "" : " --threads " + threads), dir);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string csv = fs::exists(dir / "o.csv") ? read_file(dir / "o.csv") : "";
            const std::string json = fs::exists(dir / "o.json") ? read_file(dir / "o.json") : "";
            if (threads == "1") {
                first_out = r.out, first_csv = csv, first_json = json;
                continue;
            }
            EXPECT_EQ(r.out, first_out);
            EXPECT_TRUE(csv == first_csv);
            EXPECT_TRUE(json == first_json);
        }
        if (std::string(args).find("1e39") != std::string::npos) EXPECT_NE(first_json.find("6-byte real"), std::string::npos);
    }
}

// The study says how its samples were solved; batch percentiles are written as doubles, at
// most 17 digits, and --exact gives every sample to the engine, written as before.
TEST_F(ToleranceCommand, ThePrecisionIsSaidAndBatchFiguresAreDoubles) {
    write_circuit(dir / "LP.DAT", {3, 1, 2, 3}, "RC low-pass", LOWPASS);
    const std::string base = "tolerance LP.DAT --from 10 --to 10000 --points-per-decade 2 --tol R=5% --tol C=10% --runs 300 ";
    const CliRun b = run_korvu(base + "--csv b.csv --json b.json", dir);
    const CliRun e = run_korvu(base + "--exact --csv e.csv --json e.json", dir);
    ASSERT_EQ(b.status, 0) << b.err;
    ASSERT_EQ(e.status, 0) << e.err;
    const char* exact_words = BUILD_IS_REAL ? "\"precision\": \"real6\"" : "\"precision\": \"extended\"";
    EXPECT_NE(read_file(dir / "e.json").find(exact_words), std::string::npos);
    EXPECT_NE(read_file(dir / "b.json").find(BUILD_IS_REAL ? exact_words : "\"precision\": \"double\""), std::string::npos);
    EXPECT_NE(b.out.find(BUILD_IS_REAL ? "precision: every sample on the 6-byte real engine"
                                       : "precision: samples in double-precision batches"),
              std::string::npos)
        << b.out;
    EXPECT_NE(e.out.find(BUILD_IS_REAL ? "6-byte real engine" : "precision: every sample on the 80-bit engine"), std::string::npos);
    const auto rb = csv_rows(read_file(dir / "b.csv")), re = csv_rows(read_file(dir / "e.csv"));
    ASSERT_EQ(rb.size(), re.size());
    for (std::size_t i = 1; i < rb.size(); ++i)
        for (std::size_t k = 0; k < rb[i].size(); ++k) {
            // Frequency, nominal, min and max are the engine's in both; the percentiles near.
            const bool percentile = (k >= 3 && k <= 5) || (k >= 9 && k <= 11);
            if (!percentile || BUILD_IS_REAL) {
                EXPECT_EQ(rb[i][k], re[i][k]) << i << " " << k;
                continue;
            }
            EXPECT_NEAR(num(rb[i][k]), num(re[i][k]), k < 7 ? 1e-6L : 1e-5L);
            // Significant digits: from the first that is not 0 to the exponent.
            std::size_t digits = 0;
            bool leading = true;
            for (char ch : rb[i][k].substr(0, rb[i][k].find('e'))) {
                if (ch < '0' || ch > '9') continue;
                leading = leading && ch == '0';
                digits += !leading;
            }
            EXPECT_LE(digits, 17u) << rb[i][k];
            EXPECT_EQ(static_cast<double>(num(rb[i][k])), std::strtod(rb[i][k].c_str(), nullptr));
        }
}

// The yield against masks is the share of runs whose own values meet them: each exported
// run's R and C give its gain by the formula, and the count of those that meet both masks
// is the yield the command gives, in the summary, the JSON and the mask table.
TEST_F(ToleranceCommand, TheYieldIsTheShareOfExportedRunsThatMeetTheMasks) {
    write_circuit(dir / "LP.DAT", {3, 1, 2, 3}, "RC low-pass", LOWPASS);
    // Nominal -3.01 dB at 159.15 Hz; at 100 Hz -1.44 dB.
    const CliRun r = run_korvu("tolerance LP.DAT --from 10 --to 1000 --points-per-decade 10 --tol R=5% --tol C=10% --runs 1500 "
                               "--mask 'gain>=-1.6dB@..100' --mask 'gain<=-3dB@158.489319246' --export-runs runs.csv "
                               "--json y.json --yield-csv y.csv --drivers-csv d.csv",
                               dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = csv_rows(read_file(dir / "runs.csv"));
    ASSERT_EQ(rows.size(), 1501u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"run", "R 1 2", "C 2 3", "pass", "margin gain>=-1.6dB@..100",
                                                 "margin gain<=-3dB@158.489319246"}));
    std::size_t pass = 0;
    for (std::size_t k = 1; k < rows.size(); ++k) {
        const long double R = num(rows[k][1]), C = num(rows[k][2]);
        // The worst of each band: the highest frequency of the first, the one point of the second.
        const long double f1 = 100, f2 = 158.48931924611134L;
        const auto gain = [&](long double f) {
            const long double x = 2 * PI_L * f * R * C;
            return -10 * std::log10(1 + x * x);
        };
        const long double m1 = gain(f1) + 1.6L, m2 = -3 - gain(f2);
        EXPECT_NEAR(num(rows[k][4]), m1, 1e-6L) << k;
        EXPECT_NEAR(num(rows[k][5]), m2, 1e-6L) << k;
        const bool meets = m1 >= 0 && m2 >= 0;
        // Away from the limits, where rounding cannot decide it.
        if (std::fabs(m1) > 1e-6L && std::fabs(m2) > 1e-6L) EXPECT_EQ(rows[k][3], meets ? "1" : "0") << k;
        pass += rows[k][3] == "1";
    }
    ASSERT_GT(pass, 100u);
    ASSERT_LT(pass, 1400u);
    const std::string share = std::to_string(pass) + " of 1500 runs meet every mask";
    EXPECT_NE(r.out.find(share), std::string::npos) << r.out;
    const std::string json = read_file(dir / "y.json");
    EXPECT_NE(json.find("\"yield\": "), std::string::npos);
    std::string skip;
    EXPECT_EQ(readback("strict y.json", dir, "json", &skip), "");
    const auto table = csv_rows(read_file(dir / "y.csv"));
    ASSERT_GE(table.size(), 2u);
    EXPECT_EQ(table[1][0], "every mask");
    EXPECT_EQ(table[1][4], std::to_string(1500 - pass));
    // C moves twice as far as R: it drives the second mask's margin most.
    const auto drivers = csv_rows(read_file(dir / "d.csv"));
    ASSERT_EQ(drivers.size(), 3u);
    EXPECT_EQ(drivers[1][0], "C 2 3");
}

TEST_F(ToleranceCommand, MasksAreRefusedInOneLine) {
    write_circuit(dir / "LP.DAT", {3, 1, 2, 3}, "RC low-pass", LOWPASS);
    for (const char* bad : {"--mask 'gain<=x@1k'", "--mask 'gain<=-3dB@1e6..2e6'", "--yield-csv y.csv"}) {
        const CliRun r = run_korvu(std::string("tolerance LP.DAT --from 10 --to 1000 --tol R=5% --csv t.csv ") + bad, dir);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        if (bad[2] == 'm') EXPECT_EQ(r.err.rfind("korvu: --mask '", 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(dir / "t.csv")) << bad;
    }
}
