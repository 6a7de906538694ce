// korvu optimize: the preferred series, the fit of a Butterworth filter started 50 % off,
// the series snap against a brute force of its own, and the command's refusals and files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "analysis/circuit_builder.h"
#include "analysis/engine.h"
#include "analysis/kinds.h"
#include "core/build.h"
#include "circuit/circuit_bytes.h"
#include "cli_support.h"
#include "studies/eseries.h"
#include "studies/mask.h"
#include "studies/optimize.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace korvu;
using namespace korvu::test;
using namespace korvu::studies;

namespace {

const fs::path FIXTURE = fs::path(KORVU_SOURCE_DIR) / "tests" / "fixtures" / "BUTTER5.DAT";

Circuit butterworth_off() { return read_circuit_bytes(read_file(FIXTURE)).circuit; }

bool has(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// ---- Preferred series ----

TEST(ESeriesTables, CountsAndTheStandardsMembers) {
    EXPECT_EQ(series_members(ESeries::E12).size(), 12u);
    EXPECT_EQ(series_members(ESeries::E24).size(), 24u);
    EXPECT_EQ(series_members(ESeries::E48).size(), 48u);
    EXPECT_EQ(series_members(ESeries::E96).size(), 96u);
    EXPECT_EQ(series_members(ESeries::E192).size(), 192u);
    // The historical E12/E24 values, not the rounded geometric 2.6, 2.9, 3.2, 3.5, 3.8, 4.2, 4.6, 8.3.
    for (int m : {10, 12, 15, 18, 22, 27, 33, 39, 47, 56, 68, 82}) EXPECT_TRUE(has(series_members(ESeries::E12), m)) << m;
    for (int m : {11, 13, 16, 20, 24, 27, 30, 33, 36, 39, 43, 47, 51, 62, 75, 82, 91})
        EXPECT_TRUE(has(series_members(ESeries::E24), m)) << m;
    for (int m : {26, 29, 32, 35, 38, 42, 46, 83}) EXPECT_FALSE(has(series_members(ESeries::E24), m)) << m;
    // Three digits; E192's 920 where the geometric value rounds to 919.
    for (int m : {100, 105, 110, 121, 147, 316, 464, 681, 953}) EXPECT_TRUE(has(series_members(ESeries::E48), m)) << m;
    for (int m : {102, 107, 113, 137, 187, 249, 301, 412, 499, 732, 976}) EXPECT_TRUE(has(series_members(ESeries::E96), m)) << m;
    for (int m : {101, 104, 109, 184, 271, 920, 988}) EXPECT_TRUE(has(series_members(ESeries::E192), m)) << m;
    EXPECT_FALSE(has(series_members(ESeries::E192), 919));
    // Each series is every second member of the next, and every list rises.
    const ESeries chain[] = {ESeries::E48, ESeries::E96, ESeries::E192};
    for (int k = 0; k < 2; ++k) {
        const auto& a = series_members(chain[k]);
        const auto& b = series_members(chain[k + 1]);
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[2 * i]);
    }
    for (ESeries s : {ESeries::E12, ESeries::E24, ESeries::E48, ESeries::E96, ESeries::E192})
        EXPECT_TRUE(std::is_sorted(series_members(s).begin(), series_members(s).end()));
    EXPECT_EQ(parse_series("e24"), ESeries::E24);
    EXPECT_FALSE(parse_series("E6").has_value());
}

struct BracketCase {
    ESeries s;
    long double x, below, above;
};

TEST(ESeriesTables, BothNeighboursAcrossDecadeEdges) {
    const BracketCase cases[] = {
        {ESeries::E12, 5.0L, 4.7L, 5.6L},       {ESeries::E12, 4.7L, 4.7L, 4.7L},
        {ESeries::E12, 9.5L, 8.2L, 10.0L},      {ESeries::E12, 0.95L, 0.82L, 1.0L},
        {ESeries::E12, 10.0L, 10.0L, 10.0L},    {ESeries::E12, 1.01e-7L, 1e-7L, 1.2e-7L},
        {ESeries::E24, 3.1L, 3.0L, 3.3L},       {ESeries::E24, 1.05e-8L, 1e-8L, 1.1e-8L},
        {ESeries::E24, 0.0999999L, 0.091L, 0.1L}, {ESeries::E24, 1000.0L, 1000.0L, 1000.0L},
        {ESeries::E24, 95000.0L, 91000.0L, 100000.0L},
        {ESeries::E96, 9.8L, 9.76L, 10.0L},     {ESeries::E96, 1.01L, 1.0L, 1.02L},
        {ESeries::E192, 9.9L, 9.88L, 10.0L},    {ESeries::E192, 0.9195L, 0.909L, 0.92L},
    };
    for (const BracketCase& c : cases) {
        const Bracket b = series_bracket(c.s, c.x);
        EXPECT_NEAR(static_cast<double>(b.below / c.below), 1.0, 1e-12) << series_name(c.s) << " " << static_cast<double>(c.x);
        EXPECT_NEAR(static_cast<double>(b.above / c.above), 1.0, 1e-12) << series_name(c.s) << " " << static_cast<double>(c.x);
    }
    // The nearest on a log scale: the split of 4.7 and 5.6 lies at their geometric mean, 5.13.
    EXPECT_NEAR(static_cast<double>(series_nearest(ESeries::E12, 5.1L)), 4.7, 1e-12);
    EXPECT_NEAR(static_cast<double>(series_nearest(ESeries::E12, 5.2L)), 5.6, 1e-12);
    // A value stored as a 6-byte real is a member still.
    const Circuit c = CircuitBuilder().add_line("R 1 2 4700").add_line("R 2 3 1").ports(1, 2, 3).build();
    const Bracket b = series_bracket(ESeries::E24, to_ld(c.components[0].V(1)));
    EXPECT_EQ(b.below, b.above);
}

// ---- The fit ----

std::vector<MaskRule> goals_of(std::initializer_list<const char*> texts) {
    std::vector<MaskRule> g;
    for (const char* t : texts) g.push_back(parse_goal(t));
    return g;
}

TEST(OptimizeFit, ButterworthFromFiftyPercentOffMeetsItsGoals) {
    const Circuit c = butterworth_off();
    // The pass band up to 600 Hz, where the Butterworth is 0.03 dB down, and 30 dB of stop band.
    const auto goals = goals_of({"gain=-6.0206dB+-0.1@10..600", "gain<=-30dB@3k"});
    OptimizeOptions o;
    o.series = ESeries::E24;
    const OptimizeResult r = optimize(c, goals, {parse_vary("C"), parse_vary("L")}, o);
    ASSERT_EQ(r.varied.size(), 5u);
    EXPECT_FALSE(r.start.meets());
    EXPECT_TRUE(r.fit.meets());
    EXPECT_GT(r.fit.margins[0].worst, 0.05);  // centred well inside the +-0.1 dB
    ASSERT_TRUE(r.series.has_value());
    // E24 values keep the pass band within +-0.5 dB: at most 0.4 dB beyond the +-0.1.
    EXPECT_GE(r.series->margins[0].worst, -0.4);
    EXPECT_GE(r.series->margins[1].worst, 0);
    for (std::size_t i = 0; i < 5; ++i) {
        const Bracket b = series_bracket(ESeries::E24, r.fit.values[i]);
        EXPECT_TRUE(r.series->values[i] == b.below || r.series->values[i] == b.above) << r.varied[i].label;
    }
    EXPECT_GT(r.evaluations, 32u);

    // The written design gives on a fresh engine the margins the study reports.
    Circuit after = c;
    ASSERT_TRUE(apply_design(after, r.varied, r.series->values));
    const Engine e(after);
    double worst = INFINITY;
    for (double f : r.grid.freq)
        if (in_band(goals[0], f)) worst = std::min(worst, point_margin(goals[0], static_cast<double>(to_ld(e.solve(WorkReal(static_cast<long double>(f))).gain))));
    EXPECT_DOUBLE_EQ(worst, r.series->margins[0].worst);

    // Centred for yield under 5 % parts: reported before and after, in 0..1 with its interval.
    OptimizeOptions y;
    y.centre = true;
    y.tol = {parse_tolerance("C=5%"), parse_tolerance("L=5%")};
    y.runs = 200;
    const OptimizeResult ry = optimize(c, goals_of({"gain=-6.0206dB+-0.5@10..600", "gain<=-30dB@3k"}), {parse_vary("C"), parse_vary("L")}, y);
    ASSERT_TRUE(ry.yield_fit && ry.yield_centred);
    EXPECT_EQ(ry.yield_fit->runs, 200u);
    EXPECT_GE(ry.yield_centred->passed, ry.yield_fit->passed);
    EXPECT_LE(ry.yield_centred->lo, ry.yield_centred->yield);
    EXPECT_GE(ry.yield_centred->hi, ry.yield_centred->yield);
}

TEST(OptimizeFit, SeriesSnapIsTheBestOfEveryNeighbourCombination) {
    const Circuit c = butterworth_off();
    const auto goals = goals_of({"gain=-6.0206dB+-0.5@10..600", "gain<=-30dB@3k"});
    OptimizeOptions o;
    o.series = ESeries::E12;
    const OptimizeResult r = optimize(c, goals, {parse_vary("C"), parse_vary("L")}, o);
    ASSERT_TRUE(r.series.has_value());
    // Brute force: every combination of the two neighbours, judged here on the engine over the
    // same frequencies; the best worst margin (scaled: both goals are in dB, weight 1).
    const std::size_t n = r.varied.size();
    double best = -INFINITY;
    for (std::size_t combo = 0; combo < (std::size_t{1} << n); ++combo) {
        std::vector<long double> v(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Bracket b = series_bracket(ESeries::E12, r.fit.values[i]);
            v[i] = (combo >> i) & 1 ? b.above : b.below;
        }
        Circuit trial = c;
        ASSERT_TRUE(apply_design(trial, r.varied, v));
        const Engine e(trial);
        double worst = INFINITY;
        for (const MaskRule& g : goals)
            for (double f : r.grid.freq)
                if (in_band(g, f)) worst = std::min(worst, point_margin(g, static_cast<double>(to_ld(e.solve(WorkReal(static_cast<long double>(f))).gain))));
        best = std::max(best, worst);
    }
    ASSERT_GE(best, 0) << "some E12 combination meets both goals";
    EXPECT_DOUBLE_EQ(std::min(r.series->margins[0].worst, r.series->margins[1].worst), best);
}

TEST(OptimizeFit, BeyondTwelveValuesCoordinateMovesImproveOnRounding) {
    // Thirteen resistors from the input along nodes 1..8 (each node to the next two), over
    // one to common: a divider of nine nodes, the most the analysis takes.
    CircuitBuilder b;
    std::vector<VaryRule> vary;
    for (int k = 1; k <= 7; ++k)
        for (int d = 1; d <= 2; ++d)
            if (k + d <= 8 && vary.size() < 13) {
                const std::string line = "R " + std::to_string(k) + " " + std::to_string(k + d);
                b.add_line(line + " 1234");
                vary.push_back(parse_vary(line));
            }
    b.add_line("R 8 9 10000").ports(1, 8, 9);
    const Circuit c = b.build();
    const auto goals = goals_of({"gain=-6dB+-0.02@1k"});
    OptimizeOptions o;
    o.series = ESeries::E24;
    const OptimizeResult r = optimize(c, goals, vary, o);
    ASSERT_EQ(r.varied.size(), 13u);
    ASSERT_TRUE(r.series.has_value());
    // Plain rounding to the nearest member, judged by the same evaluator.
    std::vector<long double> rounded;
    for (long double x : r.fit.values) rounded.push_back(series_nearest(ESeries::E24, x));
    auto ev = exact_evaluator(c, [&] {
        std::vector<TolValue> t;
        for (const Varied& x : r.varied) t.push_back(TolValue{x.record, x.field, x.label, x.start});
        return t;
    }(), goals, r.grid, 1);
    GoalMargin m;
    ev->evaluate(rounded.data(), 1, &m);
    EXPECT_GE(r.series->objective, -INFINITY);
    EXPECT_LE(r.series->objective, objective(goals, &m));
    for (std::size_t i = 0; i < 13; ++i) {
        const Bracket br = series_bracket(ESeries::E24, r.fit.values[i]);
        EXPECT_TRUE(r.series->values[i] == br.below || r.series->values[i] == br.above);
    }
}

// ---- From poor starting values ----

const fs::path FIXTURES = fs::path(KORVU_SOURCE_DIR) / "tests" / "fixtures";

// The fifth-order Butterworth (1 kHz, 1 kOhm either end) with every L and C times k.
Circuit butterworth_times(double k) {
    const auto v = [k](double x) { return std::to_string(x * k); };
    const double c15 = 0.618 / (2 * M_PI * 1e3 * 1e3) * 1e6, l24 = 1.618 * 1e3 / (2 * M_PI * 1e3) * 1e3,
                 c3 = 2 / (2 * M_PI * 1e3 * 1e3) * 1e6;  // uF, mH, uF
    return CircuitBuilder()
        .add_line("R 1 4 1000")
        .add_line("C 3 4 " + v(c15))
        .add_line("L 4 5 " + v(l24) + " 0")
        .add_line("C 3 5 " + v(c3))
        .add_line("L 2 5 " + v(l24) + " 0")
        .add_line("C 2 3 " + v(c15))
        .add_line("R 2 3 1000")
        .ports(1, 2, 3)
        .build();
}

TEST(OptimizeFromPoorStarts, ButterworthEveryValueOffOneWay) {
    const auto goals = goals_of({"gain=-6.0206dB+-0.1@10..600", "gain<=-30dB@3k"});
    OptimizeOptions o;
    o.series = ESeries::E24;
    for (double k : {1.5, 0.5, 3.0, 1.0 / 3, 5.0, 0.2, 7.0, 0.15}) {
        SCOPED_TRACE(std::to_string(k));
        const OptimizeResult r = optimize(butterworth_times(k), goals, {parse_vary("C"), parse_vary("L")}, o);
        EXPECT_FALSE(r.start.meets());
        EXPECT_TRUE(r.fit.meets());
        EXPECT_GT(r.fit.margins[0].worst, 0.05);
        EXPECT_GT(r.fit.margins[1].worst, 0);
        ASSERT_TRUE(r.series.has_value());
        EXPECT_GE(r.series->margins[0].worst, -0.4);  // within +-0.5 dB
        EXPECT_GE(r.series->margins[1].worst, 0);
    }
}

struct StageCase {
    const char* file;
    std::vector<const char*> vary;
    std::vector<const char*> goals;
};

TEST(OptimizeFromPoorStarts, AmplifierStages) {
    const StageCase cases[] = {
        // Common-emitter stage: Rc a third, Re 3x and the bypassed Re at 1k, 100 uF; 20 dB
        // over the band and at least 3 dB down at 10 Hz.
        {"CEAMP.DAT", {"R 3 5", "R 6 7", "R 3 7", "C 3 7"}, {"gain=20dB+-0.5@100..10k", "gain<=17dB@10"}},
        {"CEAMP.DAT", {"R 3 5", "R 6 7"}, {"gain=20dB+-0.5@100..10k"}},
        // Unity-gain Sallen-Key low-pass on an amplifier record, its capacitors 3x high.
        {"SKLP2.DAT", {"C"}, {"gain=0dB+-0.5@10..500", "gain<=-10dB@2k"}},
        {"SKLP2.DAT", {"C", "R 4 5"}, {"gain=0dB+-0.3@10..400", "gain<=-20dB@4k"}},
        {"CEAMP.DAT", {"R 3 5=100..100k", "R 6 7=10..10k", "R 3 7=10..10k", "C 3 7=1u..1m"}, {"gain=20dB+-0.5@100..10k", "gain<=17dB@10"}},
        {"SKLP2.DAT", {"C=100p..10u", "R=100..1M"}, {"gain=0dB+-0.5@10..500", "gain<=-10dB@2k"}},
    };
    for (const StageCase& k : cases) {
        SCOPED_TRACE(k.file);
        const Circuit c = read_circuit_bytes(read_file(FIXTURES / k.file)).circuit;
        std::vector<VaryRule> vary;
        for (const char* v : k.vary) vary.push_back(parse_vary(v));
        std::vector<MaskRule> goals;
        for (const char* g : k.goals) goals.push_back(parse_goal(g));
        OptimizeOptions o;
        o.series = ESeries::E24;
        const OptimizeResult r = optimize(c, goals, vary, o);
        EXPECT_FALSE(r.start.meets());
        EXPECT_TRUE(r.fit.meets());
        EXPECT_GT(worst_scaled(goals, r.fit.margins.data()), 0.2) << "well inside the mask";
        ASSERT_TRUE(r.series.has_value());
        for (std::size_t g = 0; g < goals.size(); ++g) EXPECT_GE(r.series->margins[g].worst, -0.25) << goals[g].text;
    }
}

TEST(OptimizeSearch, TheSameDesignOnAnyNumberOfThreads) {
    const Circuit c = butterworth_times(3);
    const auto goals = goals_of({"gain=-6.0206dB+-0.1@10..600", "gain<=-30dB@3k"});
    OptimizeOptions o;
    o.series = ESeries::E24;
    o.threads = 1;
    const OptimizeResult one = optimize(c, goals, {parse_vary("C"), parse_vary("L")}, o);
    EXPECT_EQ(one.starts, search_starts(5, false));
    for (int t : {2, 7, 0}) {
        SCOPED_TRACE(t);
        o.threads = t;
        const OptimizeResult r = optimize(c, goals, {parse_vary("C"), parse_vary("L")}, o);
        EXPECT_EQ(r.fit.values, one.fit.values);
        EXPECT_EQ(r.series->values, one.series->values);
        EXPECT_EQ(r.evaluations, one.evaluations);
    }
    // A budget given is shared among fewer starts.
    o.max_evals = 300;
    const OptimizeResult small = optimize(c, goals, {parse_vary("C"), parse_vary("L")}, o);
    EXPECT_LT(small.starts, one.starts);
    EXPECT_LE(small.evaluations, 300u + 1 + 4 + 32);  // the search, the start, the series snap and its checks
}

TEST(OptimizeSearch, ManyCandidatesGoToTheBatchAndTheReportIsExact) {
    const Circuit c = butterworth_off();
    const auto goals = goals_of({"gain=-6.0206dB+-0.5@10..600", "gain<=-30dB@3k"});
    OptimizeOptions o;
    o.series = ESeries::E24;
    o.centre = true;
    o.tol = {parse_tolerance("C=5%"), parse_tolerance("L=5%")};
    o.runs = 100;
    const OptimizeResult r = optimize(c, goals, {parse_vary("C"), parse_vary("L")}, o);
    // The 32 series combinations and every yield sample: in batches, unless korvu-real.
    if (BUILD_IS_REAL) {
        EXPECT_EQ(r.batch_evaluations, 0u);
    } else {
        EXPECT_GE(r.batch_evaluations, 32u + 3 * 100u);
        EXPECT_LT(r.batch_evaluations, r.evaluations);
    }
    EXPECT_LE(r.batch_redone, r.batch_evaluations);
    // The margins of each design reported are the exact engine's, bit for bit.
    for (const Design* d : {&r.fit, &*r.centred, &*r.series}) {
        Circuit after = c;
        ASSERT_TRUE(apply_design(after, r.varied, d->values));
        const Engine e(after);
        for (std::size_t g = 0; g < goals.size(); ++g) {
            double worst = INFINITY;
            for (double f : r.grid.freq)
                if (in_band(goals[g], f)) worst = std::min(worst, point_margin(goals[g], static_cast<double>(to_ld(e.solve(WorkReal(static_cast<long double>(f))).gain))));
            EXPECT_EQ(worst, d->margins[g].worst);
        }
    }
}

// ---- The command ----

class OptimizeCommand : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        fs::copy_file(FIXTURE, dir / "BUTTER5.DAT");
        original = read_file(dir / "BUTTER5.DAT");
    }
    std::string original;
    const std::string goals = " --goal 'gain=-6.0206dB+-0.1@10..600' --goal 'gain<=-30dB@3k'";
};

struct RefusalCase {
    const char* name;
    const char* args;
    const char* says;
};

TEST_F(OptimizeCommand, RefusesInWords) {
    const std::string g = goals;
    const RefusalCase cases[] = {
        {"NoGoal", "optimize BUTTER5.DAT -o NEW.DAT --vary C", "give at least one --goal"},
        {"NoVary", "optimize BUTTER5.DAT -o NEW.DAT --goal 'gain<=-30dB@3k'", "give at least one --vary"},
        {"BoundNotPositive", "optimize BUTTER5.DAT -o NEW.DAT --goal 'gain<=-30dB@3k' --vary 'C=0..1u'", "must be above 0"},
        {"LowNotBelowHigh", "optimize BUTTER5.DAT -o NEW.DAT --goal 'gain<=-30dB@3k' --vary 'C=1u..1n'", "low bound must lie below"},
        {"NoSuchComponent", "optimize BUTTER5.DAT -o NEW.DAT --goal 'gain<=-30dB@3k' --vary 'R 7 9'", "--vary 'R 7 9': the circuit has no such component"},
        {"NoSuchValue", "optimize BUTTER5.DAT -o NEW.DAT --goal 'gain<=-30dB@3k' --vary Beta", "--vary 'Beta': the circuit has no such value"},
        {"BandBeyondRange", "optimize BUTTER5.DAT -o NEW.DAT --goal 'gain<=-30dB@1e31' --vary C", "above the analysis' range"},
        {"OpenBand", "optimize BUTTER5.DAT -o NEW.DAT --goal 'gain<=-30dB@3k..' --vary C", "needs both ends"},
        {"Unattainable", "optimize BUTTER5.DAT -o NEW.DAT --goal 'gain>=-1dB@10..600' --vary C --vary L",
         "--goal 'gain>=-1dB@10..600': no choice of the varied values within their bounds meets it; the best design found misses it by"},
        {"OutputIsInput", "optimize BUTTER5.DAT -o ./BUTTER5.DAT --vary C --goal 'gain<=-30dB@3k'", "it is one of the input files"},
        {"OutputIsInputByLink", "optimize BUTTER5.DAT -o LINK.DAT --vary C --goal 'gain<=-30dB@3k' --force", "it is one of the input files"},
        {"BadSeries", "optimize BUTTER5.DAT -o NEW.DAT --goal 'gain<=-30dB@3k' --vary C --series E7", "--series is E12"},
        {"YieldWithoutTol", "optimize BUTTER5.DAT -o NEW.DAT --goal 'gain<=-30dB@3k' --vary C --yield", "--yield needs the tolerances"},
    };
    fs::create_symlink("BUTTER5.DAT", dir / "LINK.DAT");
    for (const RefusalCase& k : cases) {
        SCOPED_TRACE(k.name);
        const CliRun r = run_korvu(k.args, dir);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(dir / "NEW.DAT"));
        EXPECT_EQ(read_file(dir / "BUTTER5.DAT"), original);
    }
}

TEST_F(OptimizeCommand, WritesTheNewFileWholeAndNeverOverAFileWithoutForce) {
    const std::string args = "optimize BUTTER5.DAT -o NEW.DAT --vary C --vary L --series E24 --json r.json" + goals;
    CliRun r = run_korvu(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "BUTTER5.DAT"), original);
    // The new file: the same records but the values, each the E24 value the table names.
    const CircuitFile before = read_circuit_bytes(original);
    const CircuitFile after = read_circuit_bytes(read_file(dir / "NEW.DAT"));
    EXPECT_EQ(after.message, before.message);
    ASSERT_EQ(after.circuit.components.size(), before.circuit.components.size());
    int changed = 0;
    for (std::size_t i = 0; i < after.circuit.components.size(); ++i) {
        const CircuitRecord& a = after.circuit.components[i];
        if (a.KIND() == K_R) EXPECT_EQ(record_bytes(a), record_bytes(before.circuit.components[i]));
        if (a.KIND() == K_C || a.KIND() == K_L) {
            const long double v = to_ld(a.V(1));
            const Bracket b = series_bracket(ESeries::E24, v);
            EXPECT_EQ(b.below, b.above) << "an E24 value: " << static_cast<double>(v);
            changed += record_bytes(a) != record_bytes(before.circuit.components[i]);
        }
    }
    EXPECT_EQ(changed, 5);
    EXPECT_NE(r.out.find("C 3 5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("evaluations in"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the fit from " + std::to_string(search_starts(5, false)) + " starts"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("in batches in double precision") == std::string::npos, !BUILD_IS_REAL) << r.out;
    const std::string json = read_file(dir / "r.json");
    EXPECT_NE(json.find("\"evaluations\": "), std::string::npos);
    EXPECT_NE(json.find(BUILD_IS_REAL ? "\"batch_evaluations\": 0," : "\"batch_evaluations\": 32,"), std::string::npos) << json;
    EXPECT_EQ(json.find("nan"), std::string::npos);
    EXPECT_EQ(json.find("inf"), std::string::npos);

    // Again: the existing file is kept without --force, and replaced with it.
    write_file(dir / "NEW.DAT", "mine");
    r = run_korvu(args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("'NEW.DAT' exists: give --force to replace it"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "NEW.DAT"), "mine");
    r = run_korvu(args + " --force", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "NEW.DAT").size(), original.size());
    EXPECT_EQ(read_file(dir / "BUTTER5.DAT"), original);
    // Nothing left beside it: the new file was renamed into place.
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string().rfind(".korvu", 0), 0u) << e.path();
}

}  // namespace
