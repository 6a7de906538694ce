// The streamed tolerance study: the envelopes of all its runs without holding them, the
// same as those of every run's curve kept whole.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cmath>

#include "studies/study_stream.h"
#include "studies/tolerance.h"
#include "cli_support.h"
#include "support.h"

using namespace korvu;
using namespace korvu::studies;
using namespace korvu::test;

namespace {

Circuit ladder() {
    Circuit c;
    c.nodes = 4;
    c.in = 1;
    c.out = 3;
    c.com = 4;
    const std::vector<Part> parts = {{K_R, {1, 2, 0, 0}, {1000}},
                                     {K_C, {2, 4, 0, 0}, {100e-9L}},
                                     {K_R, {2, 3, 0, 0}, {2200}},
                                     {K_C, {3, 4, 0, 0}, {47e-9L}},
                                     {K_R, {3, 4, 0, 0}, {10000}}};
    for (const Part& p : parts) c.components.push_back(record(p.kind, p.n, p.v));
    return c;
}

std::vector<ToleranceRule> rules_of(std::initializer_list<const char*> texts) {
    std::vector<ToleranceRule> r;
    for (const char* t : texts) r.push_back(parse_tolerance(t));
    return r;
}

std::vector<WorkReal> freqs() {
    std::vector<WorkReal> f;
    for (long double x : {10.0L, 300.0L, 1000.0L, 3000.0L, 1e5L}) f.push_back(WorkReal(x));
    return f;
}

void expect_same(const Envelopes& a, const Envelopes& b, const std::string& what) {
    ASSERT_EQ(a.gain.size(), b.gain.size());
    for (int q = 0; q < 2; ++q)
        for (std::size_t i = 0; i < a.gain.size(); ++i) {
            const Envelope& x = q ? a.phase[i] : a.gain[i];
            const Envelope& y = q ? b.phase[i] : b.gain[i];
            SCOPED_TRACE(what + (q ? " phase " : " gain ") + std::to_string(i));
            EXPECT_EQ(x.min, y.min);
            EXPECT_EQ(x.p1, y.p1);
            EXPECT_EQ(x.p50, y.p50);
            EXPECT_EQ(x.p99, y.p99);
            EXPECT_EQ(x.max, y.max);
            EXPECT_EQ(x.argmin, y.argmin);
            EXPECT_EQ(x.argmax, y.argmax);
        }
}

}  // namespace

// On the exact engine, the selection from brackets gives the bits of every curve kept and
// sorted: whole, from brackets, and from brackets so narrow that most ranks miss them and take
// passes of their own.
TEST(StudyStream, ExactEnvelopesAreThoseOfEveryRunKeptWhole) {
    const Circuit c = ladder();
    const std::vector<TolValue> values = toleranced_values(c, rules_of({"R=5%", "C=10%"}));
    const ToleranceRuns all = monte_carlo(c, values, freqs(), 3000, 7, Distribution::GAUSS, 3);
    const Envelopes want = envelopes(all, 3);
    struct Case {
        std::size_t kept;
        long double sigmas;
        int threads;
        int passes;  // at least
    } cases[] = {{0, 4, 3, 1}, {300, 4, 2, 1}, {300, 0, 5, 2}, {64, 0.5L, 1, 2}};
    for (const Case& k : cases) {
        StudyInput in;
        in.circuit = &c;
        in.values = &values;
        in.freqs = freqs();
        in.runs = 3000;
        in.seed = 7;
        in.dist = Distribution::GAUSS;
        in.threads = k.threads;
        in.exact = true;
        in.kept_runs = k.kept;
        in.bracket_sigmas = k.sigmas;
        std::atomic<std::size_t> seen{0};
        const StudyResult r = run_study(in, nullptr, [&](const SampleBlock& b, int) { seen += b.count; });
        EXPECT_EQ(seen.load(), 3000u) << "every run handed on once";
        EXPECT_FALSE(r.batch);
        EXPECT_GE(r.passes, k.passes);
        if (k.kept == 0) EXPECT_EQ(r.passes, 1);
        EXPECT_EQ(r.runs.nominal_gain, all.nominal_gain);
        EXPECT_EQ(r.runs.analysed(), 3000u);
        expect_same(r.env, want, ("kept " + std::to_string(k.kept) + " sigmas " + std::to_string(static_cast<double>(k.sigmas))).c_str());
    }
}

// Refused runs are left out of the statistics, named in order, and a worst case visits each
// corner as worst_case does.
TEST(StudyStream, RefusalsAndCornersAsTheWholeRunsGiveThem) {
    const Circuit c = ladder();
    const std::vector<TolValue> values = toleranced_values(c, rules_of({"R 1 2=1..1e39", "C=10%"}));
    const CornerRuns wc = worst_case(c, values, freqs(), 1, 1, 2);
    StudyInput in;
    in.circuit = &c;
    in.values = &values;
    in.freqs = freqs();
    in.runs = 1;
    in.worst_case = true;
    in.threads = 2;
    in.exact = true;
    const StudyResult r = run_study(in, nullptr, nullptr);
    EXPECT_TRUE(r.exhaustive);
    ASSERT_EQ(r.runs.runs, wc.runs.runs);
    ASSERT_EQ(r.runs.refused.size(), wc.runs.refused.size());
    ASSERT_FALSE(r.runs.refused.empty());
    for (std::size_t k = 0; k < r.runs.refused.size(); ++k) {
        EXPECT_EQ(r.runs.refused[k].sample, wc.runs.refused[k].sample);
        EXPECT_EQ(r.runs.refused[k].why, wc.runs.refused[k].why);
    }
    expect_same(r.env, envelopes(wc.runs, 2), "corners");
    for (std::size_t s = 0; s < wc.corners.size(); ++s) EXPECT_EQ(corner_bits(1, s, values.size(), true), wc.corners[s]);
}

namespace {

// Every kind, each with a tolerance on its values.
Circuit every_kind() {
    Circuit c;
    c.nodes = 9;
    c.in = 1;
    c.out = 8;
    c.com = 9;
    c.components = {record(K_R, {1, 2}, {1e3}), record(K_C, {1, 2}, {1e-9}), record(K_R, {2, 9}, {47e3}),
                    record(K_R, {2, 3}, {10e3}), record(K_C, {2, 9}, {22e-12}), record(K_R, {3, 9}, {2.2e3}),
                    record(K_L, {3, 4}, {1e-3, 2}), record(K_R, {4, 9}, {4.7e3}), record(K_C, {4, 5}, {1e-6}),
                    record(K_R, {5, 9}, {10e3}), record(K_R, {6, 9}, {3.3e3}), record(K_C, {6, 7}, {470e-9}),
                    record(K_R, {7, 9}, {1e3}), record(K_R, {7, 8}, {220}), record(K_R, {8, 9}, {10e3}),
                    record(K_BJT, {2, 3, 9}, {120, 1e-3, 3e8, 2e-12, 10e-12, 1e-12}),
                    record(K_AMP, {3, 4, 5}, {1e4, 1e7, 1e6}), record(K_FET, {5, 6, 9}, {5e-3, 2e-12, 10e-12, 1e-12}),
                    record(K_M, {2, 9, 4, 9}, {1e-3, 4e-3, 0.9, 1, 2}), record(K_TFM, {3, 9, 7, 9}, {2})};
    return c;
}

std::vector<WorkReal> wide() {
    std::vector<WorkReal> f;
    for (int i = 0; i <= 40; ++i) f.push_back(WorkReal(10 * std::pow(10.0L, i / 8.0L)));
    return f;
}

}  // namespace

// In batches, every number a user can trace to one circuit is the engine's: the nominal,
// each frequency's lowest and highest run. The percentiles are the batch's, within the
// studies' bound of the exact engine's.
TEST(StudyStream, BatchesKeepTheNamedRunsExactAndThePercentilesWithinTheBound) {
    const Circuit c = every_kind();
    const std::vector<TolValue> values =
        toleranced_values(c, rules_of({"R=5%", "C=10%", "L=10%", "BETA=20%", "B 2 3 9 Ft=20%", "A 3 4 5=10%", "T 3 9 7 9=2%",
                                       "F 5 6 9=10%", "M 2 9 4 9 K=5%"}));
    for (const bool wc : {false, true}) {
        StudyInput in;
        in.circuit = &c;
        in.values = &values;
        in.freqs = wide();
        in.runs = 600;
        in.seed = 3;
        in.worst_case = wc;
        in.threads = 4;
        in.kept_runs = 200;  // brackets too
        StudyInput exact = in;
        exact.exact = true;
        const StudyResult b = run_study(in, nullptr, nullptr), e = run_study(exact, nullptr, nullptr);
        EXPECT_EQ(b.batch, !BUILD_IS_REAL);
        EXPECT_EQ(b.runs.nominal_gain, e.runs.nominal_gain);
        ASSERT_EQ(b.runs.analysed(), e.runs.analysed());
        for (int q = 0; q < 2; ++q)
            for (std::size_t i = 0; i < e.env.gain.size(); ++i) {
                const Envelope& x = q ? b.env.phase[i] : b.env.gain[i];
                const Envelope& y = q ? e.env.phase[i] : e.env.gain[i];
                SCOPED_TRACE((q ? "phase " : "gain ") + std::to_string(i) + (wc ? " worst case" : ""));
                // The same runs, solved again exactly.
                EXPECT_EQ(x.argmin, y.argmin);
                EXPECT_EQ(x.argmax, y.argmax);
                EXPECT_EQ(x.min, y.min);
                EXPECT_EQ(x.max, y.max);
                const long double bound = q ? 1e-5L : 1e-6L;
                EXPECT_NEAR(x.p1, y.p1, bound);
                EXPECT_NEAR(x.p50, y.p50, bound);
                EXPECT_NEAR(x.p99, y.p99, bound);
            }
    }
}

TEST(StudyStream, SensitivitiesInABatchAreWithinTheBoundOfTheEngines) {
    const Circuit c = every_kind();
    const auto b = sensitivities(c, wide(), 0.001L, 3, true), e = sensitivities(c, wide(), 0.001L, 3, false);
    ASSERT_EQ(b.size(), e.size());
    std::size_t batched = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        ASSERT_EQ(b[i].size(), e[i].size());
        // The order may differ only between figures within the bound of each other.
        for (const Sensitivity& s : b[i]) {
            const auto it = std::find_if(e[i].begin(), e[i].end(),
                                         [&](const Sensitivity& t) { return t.record == s.record && t.field == s.field; });
            ASSERT_NE(it, e[i].end());
            EXPECT_EQ(s.error, it->error) << s.label;
            EXPECT_EQ(s.step_pct, it->step_pct) << s.label;
            // A difference of two solutions over a step of 0.2 %: the bound of each, over the step.
            EXPECT_NEAR(s.gain_per_pct, it->gain_per_pct, 2e-6L / 0.2L) << s.label;
            EXPECT_NEAR(s.phase_per_pct, it->phase_per_pct, 2e-5L / 0.2L) << s.label;
            batched += s.batch;
            EXPECT_FALSE(it->batch);
        }
    }
    EXPECT_EQ(batched > 0, !BUILD_IS_REAL);
}

// Values every run shares (a divider's phase is exactly 0) are counted, not kept, and
// still select as the whole runs give them.
TEST(StudyStream, TiedValuesSelectAsTheWholeRunsGiveThem) {
    Circuit c;
    c.nodes = 3;
    c.in = 1;
    c.out = 2;
    c.com = 3;
    c.components = {record(K_R, {1, 2}, {1000}), record(K_R, {2, 3}, {1000})};
    const std::vector<TolValue> values = toleranced_values(c, rules_of({"R 1 2=5%"}));
    const ToleranceRuns all = monte_carlo(c, values, freqs(), 2000, 2, Distribution::UNIFORM, 2);
    for (const bool exact : {true, false})
        for (const long double sigmas : {4.0L, 0.0L}) {
            StudyInput in;
            in.circuit = &c;
            in.values = &values;
            in.freqs = freqs();
            in.runs = 2000;
            in.seed = 2;
            in.threads = 3;
            in.exact = exact;
            in.kept_runs = 100;
            in.bracket_sigmas = sigmas;
            const StudyResult r = run_study(in, nullptr, nullptr);
            for (const Envelope& e : r.env.phase) {
                EXPECT_EQ(e.p1, 0);
                EXPECT_EQ(e.p50, 0);
                EXPECT_EQ(e.p99, 0);
            }
            if (exact) expect_same(r.env, envelopes(all, 2), sigmas ? "ties" : "ties, narrow");
        }
}
