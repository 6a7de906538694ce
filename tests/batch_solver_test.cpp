// The batch solver against the exact engine on the same stored values: circuits of every
// kind with every value varied, badly conditioned ones, and the samples it must hand back.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "analysis/engine.h"
#include "analysis/kinds.h"
#include "studies/batch_math.h"
#include "studies/batch_solver.h"
#include "studies/tolerance.h"
#include "support.h"

using namespace korvu;
using korvu::studies::BatchSolver;
using korvu::studies::TolValue;
using korvu::test::record;

namespace {

struct Case {
    const char* name;
    int nodes, in, out, com;
    std::vector<CircuitRecord> recs;
};

Circuit circuit_of(const Case& k) {
    Circuit c;
    c.nodes = k.nodes;
    c.in = k.in;
    c.out = k.out;
    c.com = k.com;
    c.components = k.recs;
    return c;
}

// Every value field of every record.
std::vector<TolValue> every_value(const Circuit& c) {
    std::vector<TolValue> v;
    for (std::size_t r = 0; r < c.components.size(); ++r) {
        const KindInfo* info = kind_info(c.components[r].KIND());
        if (!info) continue;
        for (int f = 1; f <= info->field_count; ++f) {
            TolValue t;
            t.record = r;
            t.field = f;
            t.nominal = to_ld(c.components[r].V(f));
            v.push_back(t);
        }
    }
    return v;
}

std::vector<WorkReal> sweep(long double lo, long double hi, int n) {
    std::vector<WorkReal> f;
    for (int i = 0; i < n; ++i) f.push_back(WorkReal(lo * std::pow(hi / lo, static_cast<long double>(i) / (n - 1))));
    return f;
}

// The circuits: every kind (the benchmarks' circuit and a permuted small one), widely
// spread values, a nearly singular node, large gains.
std::vector<Case> cases() {
    std::vector<Case> all;
    all.push_back({"every kind", 9, 1, 8, 9,
                   {record(K_R, {1, 2}, {1e3}), record(K_C, {1, 2}, {1e-9}), record(K_R, {2, 9}, {47e3}),
                    record(K_R, {2, 3}, {10e3}), record(K_C, {2, 9}, {22e-12}), record(K_R, {3, 9}, {2.2e3}),
                    record(K_L, {3, 4}, {1e-3, 2}), record(K_R, {4, 9}, {4.7e3}), record(K_C, {4, 5}, {1e-6}),
                    record(K_R, {5, 9}, {10e3}), record(K_L, {5, 6}, {10e-6, 0.5}), record(K_R, {6, 9}, {3.3e3}),
                    record(K_C, {6, 7}, {470e-9}), record(K_R, {7, 9}, {1e3}), record(K_R, {7, 8}, {220}),
                    record(K_R, {8, 9}, {10e3}), record(K_C, {8, 9}, {47e-12}), record(K_R, {1, 9}, {1e6}),
                    record(K_BJT, {2, 3, 9}, {120, 1e-3, 3e8, 2e-12, 10e-12, 1e-12}),
                    record(K_BJT, {4, 5, 6}, {80, 2e-3, 1e8, 4e-12, 20e-12, 2e-12}),
                    record(K_AMP, {3, 4, 5}, {1e4, 1e7, 1e6}), record(K_AMP, {7, 8, 8}, {1e5, 1e12, 10}),
                    record(K_FET, {5, 6, 9}, {5e-3, 2e-12, 10e-12, 1e-12}),
                    record(K_M, {2, 9, 4, 9}, {1e-3, 4e-3, 0.9, 1, 2}),
                    record(K_M, {6, 9, 8, 9}, {1e-4, 1e-4, 1, 0.1, 0.1}), record(K_TFM, {3, 9, 7, 9}, {2})}});
    // Ports in other rows (input 3, output 1, common 2); a pole below 0.1 Hz; a coupling of 1.
    all.push_back({"renumbered", 6, 3, 1, 2,
                   {record(K_R, {3, 4}, {50}), record(K_L, {4, 5}, {2e-3, 5}), record(K_C, {5, 2}, {1e-7}),
                    record(K_AMP, {5, 2, 6}, {100, 1e6, 0.05}), record(K_R, {6, 2}, {1e3}),
                    record(K_M, {6, 2, 1, 2}, {1e-2, 1e-2, 1, 0.5, 0.5}), record(K_R, {1, 2}, {600}),
                    record(K_FET, {3, 1, 2}, {2e-3, 1e-12, 4e-12, 1e-12}), record(K_TFM, {4, 2, 6, 2}, {0.5})}});
    all.push_back({"spread", 5, 1, 4, 5,
                   {record(K_R, {1, 2}, {1e-3}), record(K_R, {2, 5}, {1e9}), record(K_C, {2, 3}, {1e-3}),
                    record(K_R, {3, 5}, {1e8}), record(K_C, {3, 5}, {1e-15}), record(K_L, {3, 4}, {1e3, 1e-15}),
                    record(K_R, {4, 5}, {1e-2}), record(K_C, {1, 5}, {1e-15})}});
    // Node 3 nearly cancels: 1/1000 S to common against -1/1000.01 S to the input.
    all.push_back({"near singular", 4, 1, 2, 4,
                   {record(K_R, {1, 3}, {-1000.01}), record(K_R, {3, 4}, {1000}), record(K_R, {3, 2}, {1e6}),
                    record(K_R, {2, 4}, {1e3}), record(K_C, {3, 4}, {1e-15})}});
    all.push_back({"large gains", 6, 1, 5, 6,
                   {record(K_R, {1, 6}, {1e3}), record(K_AMP, {1, 6, 2}, {1e9, 1e12, 1e8}),
                    record(K_R, {2, 6}, {10}), record(K_AMP, {2, 6, 3}, {1e9, 1e12, 1e8}),
                    record(K_R, {3, 4}, {1e3}), record(K_BJT, {4, 5, 6}, {1000, 1e-1, 1e9, 1e-12, 1e-12, 1e-12}),
                    record(K_R, {5, 6}, {1e4})}});
    return all;
}

struct Exact {
    bool ok = true;
    std::vector<Solution> at;
};

Exact exact(const Circuit& c, const std::vector<TolValue>& v, const std::vector<long double>& values,
            std::size_t count, std::size_t s, const std::vector<WorkReal>& freqs) {
    Circuit sample = c;
    Exact e;
    for (std::size_t q = 0; q < v.size(); ++q)
        e.ok = e.ok && studies::store_value(sample.components[v[q].record], v[q].field, values[q * count + s]);
    if (!e.ok) return e;
    const Engine engine(sample);
    for (const WorkReal f : freqs) e.at.push_back(engine.solve(f));
    return e;
}

double as_gain(const Solution& s) {
    return s.zero_gain ? -std::numeric_limits<double>::infinity() : static_cast<double>(to_ld(s.gain));
}

// Batch samples agree with the engine to 1e-6 dB, 1e-5 degrees and 1e-7 of zin and zout;
// flagged ones are the engine's own results.
void check_against_engine(const Circuit& c, const std::vector<TolValue>& v, const std::vector<long double>& values,
                          std::size_t count, const std::vector<WorkReal>& freqs, const std::string& what,
                          std::size_t* flagged = nullptr) {
    const BatchSolver batch(c, v);
    EXPECT_EQ(batch.usable(), !BUILD_IS_REAL) << what;
    BatchSolver::Out out;
    out.want_complex = true;
    studies::solve_block(batch, c, v, values.data(), count, freqs, out);
    std::size_t n_flagged = 0;
    for (std::size_t s = 0; s < count; ++s) {
        const Exact e = exact(c, v, values, count, s, freqs);
        n_flagged += out.exact_needed[s];
        // A sample the engine fails at any frequency gives no curve at all.
        bool fails = !e.ok;
        for (const Solution& x : e.at) fails = fails || x.refused || x.error;
        if (fails) {
            EXPECT_TRUE(out.exact_needed[s] && out.failed[s]) << what << " sample " << s;
            for (std::size_t i = 0; i < freqs.size(); ++i) EXPECT_TRUE(std::isnan(out.gain[i * count + s]));
            continue;
        }
        for (std::size_t i = 0; i < freqs.size(); ++i) {
            const std::size_t o = i * count + s;
            const std::string at = what + " sample " + std::to_string(s) + " at " + std::to_string(to_ld(freqs[i]));
            const Solution& x = e.at[i];
            ASSERT_FALSE(out.failed[s]) << at;
            EXPECT_EQ(out.zero_gain[o], x.zero_gain) << at;
            const double g = as_gain(x), p = static_cast<double>(to_ld(x.phase));
            const double zi = static_cast<double>(to_ld(x.zin)), zo = static_cast<double>(to_ld(x.zout));
            if (out.exact_needed[s]) {
                EXPECT_EQ(out.gain[o], g) << at;
                EXPECT_EQ(out.phase[o], p) << at;
                EXPECT_EQ(out.zin[o], zi) << at;
                EXPECT_EQ(out.zout[o], zo) << at;
                continue;
            }
            if (x.zero_gain) EXPECT_EQ(out.gain[o], g) << at;
            else EXPECT_NEAR(out.gain[o], g, 1e-6) << at;
            EXPECT_NEAR(out.phase[o], p, 1e-5) << at;
            EXPECT_NEAR(out.zin[o], zi, 1e-7 * std::fabs(zi)) << at;
            EXPECT_NEAR(out.zout[o], zo, 1e-7 * std::fabs(zo)) << at;
            const double y21 = static_cast<double>(to_ld(x.y21.re));
            EXPECT_NEAR(out.y21[o].real(), y21, 1e-7 * std::abs(out.y21[o]) + 1e-300) << at;
        }
    }
    if (flagged) *flagged = n_flagged;
}

TEST(BatchSolver, RandomSamplesOfEveryValueMatchTheEngine) {
  for (const char* width : {"sse2", "avx2", "avx512f", ""}) {
    if (!BatchSolver::use_width(width)) continue;
    SCOPED_TRACE(std::string("width ") + BatchSolver::vector_width());
    const std::vector<WorkReal> freqs = sweep(1e-2L, 1e9L, 23);
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<long double> u(-0.2L, 0.2L);
    for (const Case& k : cases()) {
        const Circuit c = circuit_of(k);
        const std::vector<TolValue> v = every_value(c);
        const std::size_t count = 37;  // two whole blocks and part of a third
        std::vector<long double> values(v.size() * count);
        for (std::size_t q = 0; q < v.size(); ++q)
            for (std::size_t s = 0; s < count; ++s) values[q * count + s] = v[q].nominal * (1 + u(rng));
        std::size_t flagged = 0;
        check_against_engine(c, v, values, count, freqs, k.name, &flagged);
        // The well-conditioned circuits stay in the batch.
        if (!BUILD_IS_REAL && std::string(k.name) == "every kind") EXPECT_EQ(flagged, 0u);
    }
  }
}

// Samples the batch must hand back: a pivot of exactly zero, one nearly so, and values no
// 6-byte real holds (too large, and a resistance the record cannot have).
TEST(BatchSolver, SamplesItCannotVouchForAreSolvedExactly) {
    // At 0 Hz node 3 has -1/500 + 1/1000 + 1/1000 S: exactly none.
    const Circuit c = circuit_of({"zero pivot", 4, 1, 2, 4,
                                  {record(K_R, {1, 3}, {-500}), record(K_R, {3, 4}, {1000}),
                                   record(K_R, {3, 2}, {1000}), record(K_R, {2, 4}, {1e3}),
                                   record(K_C, {3, 4}, {1e-15})}});
    std::vector<TolValue> v(1);
    v[0].record = 0;  // the resistance from the input to node 3
    v[0].field = 1;
    const std::vector<long double> values = {-500.0L, -1000.0L, -500.0000001L, 1e39L, 0.0L, -250.0L};
    const std::vector<WorkReal> freqs = {WorkReal(0), WorkReal(1e3L), WorkReal(1e7L)};
    check_against_engine(c, v, values, values.size(), freqs, "pivots");
    const BatchSolver batch(c, v);
    BatchSolver::Out out;
    batch.solve(values.data(), values.size(), std::vector<double>{0, 1e3, 1e7}.data(), 3, out);
    const std::vector<std::uint8_t> want = BUILD_IS_REAL ? std::vector<std::uint8_t>(6, 1)
                                                         : std::vector<std::uint8_t>{1, 0, 1, 1, 1, 0};
    EXPECT_EQ(out.exact_needed, want);
}

TEST(BatchSolver, ZeroGainIsMinusInfinityAndFlagged) {
    // The output hangs off the common node alone: no path from the input.
    const Circuit c = circuit_of({"no path", 3, 1, 2, 3,
                                  {record(K_R, {1, 3}, {1e3}), record(K_R, {2, 3}, {1e3}),
                                   record(K_C, {2, 3}, {1e-9})}});
    std::vector<TolValue> v = every_value(c);
    std::vector<long double> values;
    for (const TolValue& t : v) values.insert(values.end(), {t.nominal, t.nominal * 1.1L});
    check_against_engine(c, v, values, 2, {WorkReal(10), WorkReal(1e4L)}, "zero gain");
    BatchSolver::Out out;
    studies::solve_block(BatchSolver(c, v), c, v, values.data(), 2, {WorkReal(10)}, out);
    EXPECT_EQ(out.zero_gain, (std::vector<std::uint8_t>{1, 1}));
    EXPECT_EQ(out.gain[0], -std::numeric_limits<double>::infinity());
}

TEST(BatchSolver, SaysWhichWidthRan) {
    const std::string w = BatchSolver::vector_width();
    EXPECT_TRUE(w == "avx512f" || w == "avx2" || w == "sse2" || w == "scalar") << w;
}

}  // namespace

namespace {

// The batch's own rounding stores exactly what real6_encode stores, and refuses what it refuses.
TEST(BatchSolver, RoundsValuesAsTheRecordStoresThem) {
    std::vector<long double> xs = {0.0L, -0.0L, 1.0L, -1.0L, 1e-9L, 47e3L, -1000.01L, 0.1L, 1e39L, -1e39L,
                                   std::numeric_limits<long double>::denorm_min(), 1e-4000L, 1e4000L,
                                   std::numeric_limits<long double>::infinity(),
                                   std::numeric_limits<long double>::quiet_NaN(),
                                   std::ldexp(1.0L, -128), std::nextafter(std::ldexp(1.0L, -128), 0.0L),
                                   std::ldexp(1.0L, 126) * (2 - std::ldexp(1.0L, -39)),
                                   std::ldexp(1.0L, 126) * (2 - std::ldexp(1.0L, -41)),  // rounds past the top
                                   std::ldexp(1.0L, 127)};
    // Ties on the bit below the 40 kept, and either side of them, and a carry into the exponent.
    for (long double base : {1.0L, 1.5L, -3.25L})
        for (long double d : {std::ldexp(1.0L, -40), std::ldexp(1.0L, -40) * (1 - std::ldexp(1.0L, -20)),
                              std::ldexp(1.0L, -40) * (1 + std::ldexp(1.0L, -20))})
            xs.push_back(base + (base < 0 ? -d : d));
    xs.push_back(2.0L - std::ldexp(1.0L, -41));
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<long double> u(-300.0L, 300.0L);
    for (int i = 0; i < 2000; ++i) xs.push_back((i % 2 ? -1 : 1) * std::pow(2.0L, u(rng)));
    for (const long double x : xs) {
        std::uint8_t want[REAL6_SIZE] = {9, 9, 9, 9, 9, 9}, got[REAL6_SIZE] = {9, 9, 9, 9, 9, 9};
        double value = 42;
        const bool ok = real6_encode(x, want);
        ASSERT_EQ(studies::batch::round_real6(x, value, got), ok) << static_cast<double>(x);
        EXPECT_EQ(std::vector<std::uint8_t>(got, got + REAL6_SIZE), std::vector<std::uint8_t>(want, want + REAL6_SIZE))
            << static_cast<double>(x);
        if (ok) EXPECT_EQ(value, static_cast<double>(real6_decode(want))) << static_cast<double>(x);
    }
}

}  // namespace

TEST(BatchSolver, InductorsUnderTheGuardAreSolvedExactly) {
    // At 0 Hz an inductor of no resistance, and a pair coupled with none on either side, have
    // nothing to divide by: the engine stands TINY in, which the batch leaves to it.
    const Circuit c = circuit_of({"lossless", 5, 1, 3, 5,
                                  {record(K_R, {1, 2}, {100}), record(K_L, {2, 3}, {1e-3, 1}),
                                   record(K_R, {3, 5}, {1e3}), record(K_M, {2, 5, 4, 5}, {1e-3, 1e-3, 0.5, 1, 1}),
                                   record(K_R, {4, 5}, {50})}});
    std::vector<TolValue> v(3);
    v[0].record = 1, v[0].field = 2;  // the inductor's ohms
    v[1].record = 3, v[1].field = 4;  // the pair's primary ohms
    v[2].record = 3, v[2].field = 5;  // and secondary
    // Samples: all lossy; the inductor lossless; the pair lossless; both.
    const std::vector<long double> values = {1, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 0};
    const std::vector<WorkReal> freqs = {WorkReal(0), WorkReal(1e3L)};
    check_against_engine(c, v, values, 4, freqs, "lossless");
    const BatchSolver batch(c, v);
    BatchSolver::Out out;
    batch.solve(values.data(), 4, std::vector<double>{0, 1e3}.data(), 2, out);
    const std::vector<std::uint8_t> want = BUILD_IS_REAL ? std::vector<std::uint8_t>(4, 1)
                                                         : std::vector<std::uint8_t>{0, 1, 1, 1};
    EXPECT_EQ(out.exact_needed, want);
}
