// The engine against the reference copy of the engine it replaced: GAIN, PHASE, ZIN, ZOUT
// and the notes must be the same bits at every frequency, on circuits of every kind, every
// node count, every port numbering and the zero values the models meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/compiled_circuit.h"
#include "analysis/engine.h"
#include "open_circuit/response.h"
#include "open_circuit/circuit_file.h"
#include "core/runerror.h"
#include "reference_engine.h"
#include "support.h"

using namespace korvu;
using korvu::test::name_of;

namespace {

// A component as the tests write it: the kind's code, four node slots of which the unused ones
// hold 0, and the values in the order the record stores them.
struct Part {
    std::uint8_t kind;
    std::array<int, 4> n;
    std::vector<long double> v;
};

// The bytes that make a value: 10 of the 80-bit extended type, 8 of the double a Real6 holds.
std::string bits(WorkReal x) {
    // The whole object is copied and then cut, because an extended value takes more room than its
    // 10 bytes and the padding behind them has no defined content. Comparing bytes also tells -0
    // from 0 and lets two equal NaNs match, which == on the numbers would not do.
    std::string b(sizeof x, '\0');
    std::memcpy(b.data(), &x, sizeof x);
    return b.substr(0, BUILD_IS_REAL ? 8 : 10);
}
std::string bits(const Complex& z) { return bits(z.re) + bits(z.im); }

// With error set, the other fields keep their defaults, so two failed runs are equal when their
// codes are. A refused solve is not an error: its values are still filled in and compared.
struct Outcome {
    std::optional<int> error;  // a run-time error's code instead of results
    std::string values;        // GAIN, PHASE, ZIN, ZOUT, Y11..Y22
    bool refused = false;
    int bad = 0;
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.error == b.error && a.values == b.values && a.refused == b.refused && a.bad == b.bad;
}

Outcome outcome_of(const Solution& s) {
    Outcome o;
    // Returning here leaves values empty, just as outcome() does when its run throws, so a
    // Solution that carries an error and a RunError with the same code compare equal.
    if (s.error) {
        o.error = s.error->code;
        return o;
    }
    // The order has to stay the same as in outcome(), since the two strings are compared as a
    // whole.
    o.values = bits(s.gain) + bits(s.phase) + bits(s.zin) + bits(s.zout) + bits(s.y11) + bits(s.y12) + bits(s.y21) +
               bits(s.y22);
    o.refused = s.refused;
    o.bad = s.bad_records;
    return o;
}

// The four results are taken by reference because callers pass globals that run() fills. They are
// read only after run() has returned; taken by value they would still hold the results of the
// frequency before.
template <class Run>
Outcome outcome(Run run, const WorkReal& g, const WorkReal& p, const WorkReal& zi, const WorkReal& zo) {
    Outcome o;
    try {
        // If this throws, the assignments below are skipped and only the error code is recorded.
        const ResponseNotes n = run();
        o.values = bits(g) + bits(p) + bits(zi) + bits(zo) + bits(n.y11) + bits(n.y12) + bits(n.y21) + bits(n.y22);
        o.refused = n.refused;
        o.bad = n.bad_records;
    } catch (const RunError& e) {
        o.error = e.code;
    }
    return o;
}

// The 127 frequencies of the graph's range 36, computed as the graph computes them.
std::vector<WorkReal> range36() {
    const WorkReal ln10 = ln(WorkReal(10));
    // The exponent is 0, so start is 30 Hz. In the loop w = 5 gives 30 * 10^(-3/40), about 25.2
    // Hz, w = 8 gives 30 Hz, and w = 131 gives 30 * 10^(123/40), about 35.7 kHz.
    const WorkReal start = exp(ln10 * WorkReal(0) / WorkReal(1)) * WorkReal(30);
    std::vector<WorkReal> f;
    for (int w = 5; w <= 131; ++w) f.push_back(exp(ln10 * WorkReal(w - 8) / WorkReal(40)) * start);
    return f;
}

// The fixed points come first and the 127 of the graph's range last: 144 in all when BUILD_IS_REAL
// holds, 153 otherwise. The first is 0 Hz, and 159.154943 Hz makes the angular frequency very
// nearly 1000.
std::vector<WorkReal> frequencies() {
    std::vector<WorkReal> f;
    for (long double hz : {0.0L, 1e-3L, 0.05L, 0.1L, 1.0L, 10.0L, 50.0L, 159.154943L, 1e3L, 2.5e4L,
                           1e5L, 1e6L, 1e7L, 1e8L, 1e9L, 3e10L})
        f.push_back(WorkReal(hz));
    // Beyond what the models were made for: korvu-real overflows, and the extended type
    // reaches infinities and NaNs inside the elimination, where a zero times one is no zero.
    if (BUILD_IS_REAL) f.push_back(WorkReal(1e38L));
    else
        // And around the ends of the double range, where korvu-ext's elimination stops
        // holding its values as pairs of doubles.
        for (long double hz : {1e-300L, 1e-150L, 1e140L, 1e146L, 1e152L, 1e158L, 1e164L, 1e1300L, 1e2500L, 1e4931L})
            f.push_back(WorkReal(hz));
    for (const WorkReal& x : range36()) f.push_back(x);
    return f;
}

// The fixture puts a circuit where both engines look for it, in the open circuit file and the
// global node numbers, and then compares them point by point. write_circuit() has to come before
// expect_identical(), which builds its Engine from the open file.
class EngineIdentity : public korvu::test::Sandbox {
protected:
    void write_circuit(int nonodes, int in, int out, int com, const std::vector<Part>& parts, bool sort) {
        // RandomCircuits writes 150 circuits in one test, so the file of the circuit before is
        // closed before a new one is created.
        CIRCUIT_FILE.close();
        // A failed ASSERT_EQ returns without a value, so this function has to stay void.
        ASSERT_EQ(CIRCUIT_FILE.create("CIRCUIT.DAT"), 0);
        // Record 0 is the head, which carries the node count and the ports; the components follow
        // from record 1.
        WRITE_RECORD(0, korvu::test::head_record(3, {nonodes, in, out, com}, "", 0));
        std::vector<CircuitRecord> recs;
        for (const Part& p : parts) recs.push_back(korvu::test::record(p.kind, p.n, p.v));
        // The sort is stable so that records with equal keys keep the order in which the case
        // lists them. Sums of rounded numbers depend on their order, so the file's order is part
        // of what a case tests.
        if (sort)
            std::stable_sort(recs.begin(), recs.end(), [](const CircuitRecord& a, const CircuitRecord& b) {
                return SORT_KEY(a) < SORT_KEY(b);
            });
        for (std::size_t i = 0; i < recs.size(); ++i) WRITE_RECORD(static_cast<long>(i) + 1, recs[i]);
        // The ports are stated twice, in the head record and in these globals, and both come from
        // the same arguments.
        NONODES = static_cast<std::int16_t>(nonodes);
        NODEIN = static_cast<std::int16_t>(in);
        NODEOUT = static_cast<std::int16_t>(out);
        NODECOM = static_cast<std::int16_t>(com);
    }

    // Both engines at every frequency; returns how many points matched.
    // RESPONSE and the engine on its own: the same bits as the reference.
    int expect_identical(const std::vector<WorkReal>& freqs) {
        int same = 0;
        const Engine engine(circuit_of_open_file());
        // One workspace serves the whole sweep, so anything a solve leaves behind that affects the
        // next one shows up as a difference.
        Workspace ws;
        for (const WorkReal& f : freqs) {
            // RESPONSE() takes no argument, so the frequency has to be in the global before either
            // version is called; engine.solve() is given it directly.
            FREQ = f;
            const Outcome want = outcome([] { return reference::RESPONSE(); }, reference::GAIN,
                                         reference::PHASE, reference::ZIN, reference::ZOUT);
            const Outcome got = outcome([] { return RESPONSE(); }, GAIN, PHASE, ZIN, ZOUT);
            const Outcome alone = outcome_of(engine.solve(f, ws));
            const bool ok = want.error == got.error && want.values == got.values &&
                            want.refused == got.refused && want.bad == got.bad && alone == want;
            // The check does not stop the loop, so one run reports every differing frequency. The
            // word "error" marks a side that threw, whose printed numbers are then not the results
            // of a finished run.
            EXPECT_TRUE(ok) << "at " << to_ld(f) << " Hz: reference GAIN " << to_ld(reference::GAIN)
                            << " PHASE " << to_ld(reference::PHASE) << " ZIN " << to_ld(reference::ZIN)
                            << " ZOUT " << to_ld(reference::ZOUT) << (want.error ? " error" : "")
                            << "; engine " << to_ld(GAIN) << " " << to_ld(PHASE) << " " << to_ld(ZIN)
                            << " " << to_ld(ZOUT) << (got.error ? " error" : "");
            if (ok) ++same;
        }
        return same;
    }
};

// These short makers let a circuit read like a parts list. Nodes come first, in the order the
// record keeps them, and slots that the kind does not use are set to 0.
Part R(int a, int b, long double ohms) { return {K_R, {a, b, 0, 0}, {ohms}}; }
Part C(int a, int b, long double farads) { return {K_C, {a, b, 0, 0}, {farads}}; }
Part L(int a, int b, long double henries, long double ohms) { return {K_L, {a, b, 0, 0}, {henries, ohms}}; }
// From here on most makers pass the value list through unchecked, so a case may give fewer values
// than usual: "records the models do not use" has transistors with three values where other cases
// give six.
Part BJT(int b, int c, int e, std::vector<long double> v) { return {K_BJT, {b, c, e, 0}, std::move(v)}; }
Part FET(int g, int d, int s, std::vector<long double> v) { return {K_FET, {g, d, s, 0}, std::move(v)}; }
Part AMP(int p, int m, int o, std::vector<long double> v) { return {K_AMP, {p, m, o, 0}, std::move(v)}; }
Part TFM(int a, int b, int c, int d, long double n) { return {K_TFM, {a, b, c, d}, {n}}; }
Part M(int a, int b, int c, int d, std::vector<long double> v) { return {K_M, {a, b, c, d}, std::move(v)}; }

// One row of the table below. Ports are node numbers from 1 to nonodes in any order, and they need
// not differ: in "input and output coincide" both are node 2.
struct CircuitCase {
    const char* name;
    int nonodes, in, out, com;
    std::vector<Part> parts;
    bool sorted = true;  // as the editor keeps the file; false: a foreign file's order
};

// The parameter is added here and not in EngineIdentity, so that the plain TEST_F tests can use
// that fixture too.
class Circuits : public EngineIdentity, public ::testing::WithParamInterface<CircuitCase> {};

TEST_P(Circuits, SameBitsAsTheReferenceAtEveryFrequency) {
    const CircuitCase& k = GetParam();
    write_circuit(k.nonodes, k.in, k.out, k.com, k.parts, k.sorted);
    const std::vector<WorkReal> f = frequencies();
    // The count has to equal the number of frequencies, so a single differing point fails the
    // case.
    EXPECT_EQ(expect_identical(f), static_cast<int>(f.size()));
}

// The built-in benchmark circuit: 9 nodes, 40 components of every kind.
std::vector<Part> bench_parts() {
    // The list is not in file order. write_circuit() sorts it when asked to, while circuit_of()
    // hands it to an Engine exactly as it stands here.
    return {R(1, 2, 1e3),    C(1, 2, 1e-9),      R(2, 9, 47e3),  R(2, 3, 10e3),     C(2, 9, 22e-12),
            R(3, 9, 2.2e3),  L(3, 4, 1e-3, 2),   C(3, 4, 1e-10), R(4, 9, 4.7e3),    C(4, 5, 1e-6),
            R(4, 5, 100e3),  R(5, 9, 10e3),      C(5, 9, 1e-11), R(5, 6, 1e3),      L(5, 6, 1e-5, 0.5),
            R(6, 9, 3.3e3),  C(6, 7, 470e-9),    R(6, 7, 68e3),  R(7, 9, 1e3),      C(7, 9, 5e-12),
            R(7, 8, 220),    L(7, 8, 5e-3, 1),   R(8, 9, 10e3),  C(8, 9, 47e-12),   R(1, 9, 1e6),
            R(3, 5, 150e3),  C(2, 6, 3e-12),     R(4, 8, 1e6),   L(6, 9, 1e-2, 10), C(1, 9, 1e-11),
            BJT(2, 3, 9, {120, 1e-3, 3e8, 2e-12, 10e-12, 1e-12}),
            BJT(4, 5, 6, {80, 2e-3, 1e8, 4e-12, 20e-12, 2e-12}),
            BJT(6, 7, 9, {200, 5e-4, 6e8, 1e-12, 5e-12, 1e-12}),
            AMP(3, 4, 5, {1e4, 1e7, 1e6}),
            AMP(7, 8, 8, {1e5, 1e12, 10}),
            FET(5, 6, 9, {5e-3, 2e-12, 10e-12, 1e-12}),
            FET(1, 2, 3, {1e-3, 1e-12, 5e-12, 1e-12}),
            M(2, 9, 4, 9, {1e-3, 4e-3, 0.9, 1, 2}),
            M(6, 9, 8, 9, {1e-4, 1e-4, 1, 0.1, 0.1}),
            TFM(3, 9, 7, 9, 2)};
}

// Each row becomes a test of its own. Names hold spaces, which gtest does not accept, so they pass
// through name_of and must stay distinct afterwards. The four dividers are one circuit under
// different numberings. For the coupled pairs of 1e-3 and 4e-3 henries, K = 1 makes the mutual
// inductance 2e-3, so L1*L2 - M*M is 4e-6 - 4e-6 = 0; K = 1.5 makes it 3e-3 and the difference
// negative, -5e-6.
INSTANTIATE_TEST_SUITE_P(
    Table, Circuits,
    ::testing::Values(
        CircuitCase{"divider", 3, 1, 2, 3, {R(1, 2, 1000), R(2, 3, 1000)}},
        CircuitCase{"divider in 3 out 1 com 2", 3, 3, 1, 2, {R(1, 3, 1000), R(1, 2, 1000)}},
        CircuitCase{"divider in 2 out 1 com 3", 3, 2, 1, 3, {R(1, 2, 1000), R(1, 3, 1000)}},
        CircuitCase{"divider in 2 out 3 com 1", 3, 2, 3, 1, {R(2, 3, 1000), R(1, 3, 1000)}},
        CircuitCase{"rc low pass", 3, 1, 2, 3, {R(1, 2, 1000), C(2, 3, 1e-6)}},
        CircuitCase{"series lc", 3, 1, 2, 3, {L(1, 2, 1e-3, 1), C(2, 3, 1e-6)}},
        CircuitCase{"voltage follower", 3, 1, 2, 3, {R(1, 3, 1e6), AMP(1, 2, 2, {1e4, 1e7, 1e7})}},
        CircuitCase{"bjt stage", 4, 1, 2, 4,
                    {R(1, 3, 1e5), R(2, 3, 4.7e3), C(1, 4, 1e-6), BJT(1, 2, 4, {100, 1e-3, 3e8, 2e-12, 5e-12, 1e-12}),
                     R(3, 4, 1)}},
        CircuitCase{"fet stage", 4, 1, 2, 3,
                    {R(2, 4, 2e3), R(1, 3, 1e6), R(4, 3, 10), FET(1, 2, 3, {5e-3, 2e-12, 10e-12, 1e-12})}},
        CircuitCase{"transformer loaded", 3, 1, 2, 3, {R(2, 3, 900), TFM(1, 3, 2, 3, 3)}},
        CircuitCase{"transformer reversed with capacitor", 3, 1, 2, 3, {C(2, 3, 1e-6), TFM(1, 3, 3, 2, 3)}},
        CircuitCase{"coupled inductors", 4, 1, 2, 4, {R(2, 4, 50), M(1, 4, 2, 4, {1e-3, 4e-3, 0.5, 2, 3})}},
        CircuitCase{"coupled inductors K 1", 3, 1, 2, 3, {M(1, 3, 2, 3, {1e-3, 4e-3, 1, 2, 3})}},
        CircuitCase{"coupled inductors K above 1", 3, 1, 2, 3, {R(2, 3, 1e3), M(1, 3, 2, 3, {1e-3, 4e-3, 1.5, 2, 3})}},
        CircuitCase{"zero values", 5, 1, 2, 5,
                    {R(1, 3, 100), C(1, 2, 0), L(2, 3, 1e-3, 0), L(3, 4, 0, 5), R(2, 5, 1e3), C(3, 5, 1e-9),
                     M(1, 5, 4, 5, {1e-3, 1e-3, 0.9, 0, 0}), TFM(3, 5, 4, 5, 0),
                     AMP(1, 5, 4, {0, 1e6, 1e5}), FET(3, 2, 5, {0, 0, 0, 0}),
                     BJT(4, 2, 5, {100, 0, 1e8, 0, 0, 0})}},
        CircuitCase{"amplifier pole below a tenth of a hertz", 4, 1, 2, 4,
                    {R(1, 4, 1e4), R(2, 4, 1e4), AMP(1, 4, 3, {1000, 1e6, 0.05}), R(3, 2, 100),
                     AMP(3, 4, 2, {10, 1e5, 0})}},
        CircuitCase{"negative values", 4, 1, 2, 4,
                    {R(1, 2, -500), C(2, 3, -1e-9), L(3, 4, -1e-3, -2), R(2, 4, 1e3), R(3, 4, 1e3),
                     TFM(1, 4, 3, 4, -2), AMP(1, 4, 3, {-100, 1e6, 1e3}), M(2, 4, 3, 4, {-1e-3, -2e-3, 0.3, 1, 1})}},
        CircuitCase{"nine node ladder", 9, 4, 7, 2,
                    {R(4, 9, 100), C(2, 9, 1e-8), R(1, 9, 200), C(1, 2, 2e-8), R(1, 6, 300), C(2, 6, 3e-8),
                     R(3, 6, 400), C(2, 3, 4e-8), R(3, 8, 500), C(2, 8, 5e-8), R(5, 8, 600), C(2, 5, 6e-8),
                     R(5, 7, 700), C(2, 7, 7e-8)}},
        CircuitCase{"benchmark circuit", 9, 1, 8, 9, bench_parts()},
        CircuitCase{"benchmark circuit in 8 out 1 com 5", 9, 8, 1, 5, bench_parts()},
        CircuitCase{"benchmark circuit in 9 out 3 com 1", 9, 9, 3, 1, bench_parts()},
        CircuitCase{"six nodes every kind", 6, 2, 5, 1,
                    {R(1, 2, 1e3), C(2, 3, 1e-7), L(3, 6, 1e-2, 3), R(4, 5, 2e3), R(5, 1, 3e3), C(5, 6, 1e-12),
                     BJT(3, 4, 1, {150, 2e-3, 2e8, 3e-12, 0, 2e-12}), FET(6, 5, 1, {2e-3, 1e-12, 3e-12, 1e-12}),
                     AMP(4, 1, 6, {50, 1e5, 1e4}), TFM(6, 1, 5, 1, 0.5), M(2, 1, 4, 1, {1e-3, 1e-3, 0.99, 1, 1})}},
        CircuitCase{"resistor after transistor", 3, 1, 2, 3,
                    {BJT(1, 2, 3, {100, 1e-3, 3e8, 1e-12, 0, 0}), R(1, 2, 500), R(2, 3, 1e3), C(2, 1, 1e-9)}, false},
        CircuitCase{"two terminal on one node", 3, 1, 2, 3, {R(1, 2, 100), R(2, 2, 50), C(3, 3, 1e-6), R(2, 3, 100)}, false},
        CircuitCase{"records the models do not use", 4, 1, 2, 4,
                    {R(1, 2, 1e3), R(2, 4, 1e3), {K_YPAR, {1, 2, 3, 4}, {1, 2}}, {K_BLANK, {1, 2, 0, 0}, {1}},
                     {42, {1, 2, 3, 0}, {1}}, R(3, 7, 5), R(1, 3, 0), BJT(1, 2, 3, {0, 1e-3, 1e8}),
                     BJT(1, 2, 3, {10, 1e-3, 0}), AMP(1, 2, 3, {10, 0, 1e5}), M(1, 4, 2, 4, {1e-3, -1e-3, 0.5, 1, 1})},
                    false},
        CircuitCase{"input and output coincide", 4, 2, 2, 4, {R(1, 2, 1e3), R(2, 4, 1e3), C(2, 3, 1e-9), R(3, 4, 1)}},
        CircuitCase{"common node first", 5, 5, 3, 1,
                    {R(1, 2, 10), R(2, 3, 20), R(3, 4, 30), R(4, 5, 40), C(1, 5, 1e-9), AMP(5, 1, 4, {100, 1e6, 1e3})}},
        CircuitCase{"floating output", 3, 1, 2, 3, {R(1, 3, 1000)}},
        // korvu-real: the common node's own sum leaves the 6-byte range, a run-time error.
        CircuitCase{"common node sum beyond the range", 3, 1, 2, 3,
                    {R(1, 2, 1000), R(2, 3, 1000), C(3, 3, 2e30), C(3, 3, 2e30)}, false},
        CircuitCase{"amplifier output on common", 4, 1, 2, 4, {R(1, 2, 1e3), AMP(1, 2, 4, {10, 1e6, 1e5}), R(2, 4, 1e3)}},
        // Few cells of the matrix are used, so most pivots meet exact zeros in their rows
        // and columns.
        CircuitCase{"sparse chain of every kind", 9, 1, 5, 9,
                    {R(1, 2, 1e3), C(2, 3, 1e-7), L(3, 4, 1e-3, 2), BJT(4, 5, 9, {100, 1e-3, 3e8, 2e-12, 5e-12, 1e-12}),
                     R(5, 6, 2e3), FET(6, 7, 9, {2e-3, 1e-12, 3e-12, 1e-12}), AMP(7, 9, 8, {10, 1e5, 1e4}),
                     TFM(8, 9, 1, 9, 0.5), M(3, 9, 6, 9, {1e-3, 2e-3, 0.7, 1, 1}), R(2, 9, 1e4), R(4, 9, 1e4)}},
        CircuitCase{"star around the common node", 9, 8, 3, 9,
                    {R(1, 9, 10), R(2, 9, 20), R(3, 9, 30), R(4, 9, 40), C(5, 9, 1e-9), L(6, 9, 1e-3, 1),
                     R(7, 9, 70), R(8, 9, 80), R(8, 1, 100), C(1, 2, 1e-8), R(2, 3, 300), R(4, 5, 1e3),
                     R(6, 7, 1e3)}},
        // Equal and opposite values: cells whose sums are exact zeros at every frequency, and
        // cells that are exact zeros at some.
        CircuitCase{"exact cancellations", 6, 1, 2, 6,
                    {R(1, 3, 100), R(1, 3, -100), R(3, 4, 50), R(3, 4, -50), C(4, 5, 1e-9), C(4, 5, -1e-9),
                     L(3, 5, 1e-3, 1), L(3, 5, -1e-3, -1), R(1, 6, 1e3), R(2, 4, 1e3), R(4, 6, 1e3),
                     R(5, 6, 1e2), R(2, 6, 1e3), R(3, 6, 10), R(1, 5, 1e3), TFM(1, 6, 4, 6, 1),
                     TFM(1, 6, 4, 6, -1), C(2, 5, 1e-9)}},
        // Apart from the ports, a susceptance that the extended type takes to infinity at
        // the highest frequencies: a zero times it spreads NaNs to every cell.
        CircuitCase{"infinite susceptance apart from the ports", 6, 1, 2, 6,
                    {R(1, 2, 1e3), R(2, 6, 1e3), R(1, 3, 1e3), R(3, 6, 1e3), C(4, 5, 1e20), R(4, 5, 1e3)}},
        // Negative capacitances and inductances give negative zeros at 0 Hz.
        CircuitCase{"negative reactances", 5, 1, 2, 5,
                    {C(1, 3, -1e-9), C(3, 4, -2e-9), L(4, 2, -1e-3, 0), R(1, 5, 1e3), R(3, 5, 1e3),
                     R(4, 5, 1e3), C(2, 5, -1e-12), FET(3, 4, 5, {1e-3, -1e-12, -2e-12, -1e-12}),
                     BJT(4, 2, 5, {-50, 1e-3, -1e8, -1e-12, -1e-12, -1e-12}), R(2, 3, 1e4)}}),
    [](const ::testing::TestParamInfo<CircuitCase>& p) { return name_of(p.param.name); });

// Circuits drawn at random: every kind, 3 to 9 nodes, values over many decades, now and then
// an exact zero, a record out of order or a node out of range.
TEST_F(EngineIdentity, RandomCircuits) {
    // The fixed seed repeats the same circuits on every run of one build. Another compiler or
    // standard library may draw others, since the distributions and the order in which arguments
    // are evaluated are left to it; both engines still read the same file.
    std::mt19937 rng(14);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // One call in twenty gives an exact zero. Otherwise the exponent is uniform, so every decade
    // is equally likely: value(-2, 7) lies between 0.01 and 1e7.
    auto value = [&](double lo_exp, double hi_exp) -> long double {
        if (pick(0, 19) == 0) return 0;
        return std::pow(10.0L, std::uniform_real_distribution<long double>(lo_exp, hi_exp)(rng));
    };
    std::vector<WorkReal> freqs = {WorkReal(0), WorkReal(1), WorkReal(1234.5L), WorkReal(1e6L), WorkReal(3e8L)};
    const std::vector<WorkReal> sweep = range36();
    // Every ninth of the 127 points, from index 0 to 126, adds 15 frequencies to the 5 above.
    for (std::size_t i = 0; i < sweep.size(); i += 9) freqs.push_back(sweep[i]);
    for (int c = 0; c < 150; ++c) {
        // The node count runs through 3 to 9 again and again: circuit 0 has 3 nodes, circuit 6 has
        // 9 and circuit 7 has 3.
        const int n = 3 + c % 7;
        std::vector<int> ports = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        // Cut to the circuit's own nodes before the shuffle, the list is a random order of 1 to n.
        // Its first three entries serve as in, out and com, so they always differ, and n is at
        // least 3 so they always exist.
        ports.resize(static_cast<std::size_t>(n));
        std::shuffle(ports.begin(), ports.end(), rng);
        std::vector<Part> parts;
        const int count = pick(1, 30);
        // About one node in 61 is n + 1, just outside the circuit. Two nodes of a part may also
        // turn out the same.
        auto node = [&] { return pick(0, 60) == 0 ? n + 1 : pick(1, n); };
        for (int p = 0; p < count; ++p) {
            // Resistors and capacitors have two numbers each and so come up twice as often as any
            // other kind; 9 falls to the default.
            switch (pick(0, 9)) {
            case 0: case 1: parts.push_back(R(node(), node(), value(-2, 7))); break;
            case 2: case 3: parts.push_back(C(node(), node(), value(-13, -3))); break;
            case 4: parts.push_back(L(node(), node(), value(-7, 0), value(-3, 3))); break;
            case 5: parts.push_back(BJT(node(), node(), node(), {value(1, 3), value(-5, -1), value(6, 9),
                                                                 value(-13, -11), value(-12, -10), value(-13, -11)}));
                break;
            case 6: parts.push_back(FET(node(), node(), node(), {value(-4, -1), value(-13, -11), value(-12, -10), value(-13, -11)}));
                break;
            case 7: parts.push_back(AMP(node(), node(), node(), {value(0, 5), value(3, 12), value(-2, 7)})); break;
            case 8: parts.push_back(TFM(node(), node(), node(), node(), value(-1, 1))); break;
            default:
                parts.push_back(M(node(), node(), node(), node(), {value(-6, -1), value(-6, -1),
                                                                   value(-1, 0.1), value(-2, 2), value(-2, 2)}));
                break;
            }
        }
        // A failure names the circuit by its number. To get circuit c again, the ones before it
        // have to be drawn first, because all of them share one generator.
        SCOPED_TRACE(testing::Message() << "random circuit " << c << ": " << n << " nodes, in " << ports[0]
                                        << " out " << ports[1] << " com " << ports[2] << ", " << count << " parts");
        // About one file in ten keeps the order in which its parts were drawn.
        write_circuit(n, ports[0], ports[1], ports[2], parts, pick(0, 9) != 0);
        EXPECT_EQ(expect_identical(freqs), static_cast<int>(freqs.size()));
    }
}

// The matrix as BUILD_YMAT leaves it, cell by cell, for the tests and tools that read it.
TEST_F(EngineIdentity, BuildYmatLeavesTheSameMatrix) {
    write_circuit(9, 1, 8, 9, bench_parts(), true);
    for (const WorkReal& f : {WorkReal(0), WorkReal(1000), WorkReal(2.5e7L)}) {
        FREQ = f;
        // Both builds have to run before the lines below, which compare the OMEGA and YMAT that
        // each of them left in its own globals. The value each returns has to match as well.
        EXPECT_EQ(reference::BUILD_YMAT(), BUILD_YMAT());
        EXPECT_EQ(bits(reference::OMEGA), bits(OMEGA));
        // Nodes are numbered from 1, and so are the rows and columns compared here.
        for (int i = 1; i <= 9; ++i)
            for (int j = 1; j <= 9; ++j)
                EXPECT_EQ(bits(reference::YMAT[i][j].re) + bits(reference::YMAT[i][j].im), bits(YMAT[i][j]))
                    << "YMAT[" << i << "][" << j << "] at " << to_ld(f) << " Hz";
    }
}

// Engines share nothing: two circuits solved on two threads at once, and one engine shared
// by two threads, give at every point what each gives alone.
Circuit circuit_of(int nodes, int in, int out, int com, const std::vector<Part>& parts) {
    // The circuit is built in memory, without the file or the global node numbers, so several can
    // exist side by side. Components stay in the order given.
    Circuit c;
    for (const Part& p : parts) c.components.push_back(korvu::test::record(p.kind, p.n, p.v));
    c.nodes = nodes;
    c.in = in;
    c.out = out;
    c.com = com;
    return c;
}

TEST(EngineThreads, TwoEnginesOnTwoThreadsGiveWhatEachGivesAlone) {
    const Engine bench(circuit_of(9, 1, 8, 9, bench_parts()));
    const Engine six(circuit_of(6, 2, 5, 1,
                                {R(1, 2, 1e3), C(2, 3, 1e-7), L(3, 6, 1e-2, 3), R(4, 5, 2e3), R(5, 1, 3e3),
                                 BJT(3, 4, 1, {150, 2e-3, 2e8, 3e-12, 0, 2e-12}), FET(6, 5, 1, {2e-3, 1e-12, 3e-12, 1e-12}),
                                 AMP(4, 1, 6, {50, 1e5, 1e4}), TFM(6, 1, 5, 1, 0.5), M(2, 1, 4, 1, {1e-3, 1e-3, 0.99, 1, 1})}));
    const std::vector<WorkReal> freqs = frequencies();
    // The expected results are computed on this thread before any other starts, with the form of
    // solve() that takes no workspace.
    auto alone = [&](const Engine& e) {
        std::vector<Outcome> o;
        for (const WorkReal& f : freqs) o.push_back(outcome_of(e.solve(f)));
        return o;
    };
    const std::vector<Outcome> want_bench = alone(bench), want_six = alone(six);
    // If both circuits gave the same values at the first frequency, 0 Hz, results that strayed
    // from one to the other could go unnoticed there.
    ASSERT_NE(want_bench.front().values, want_six.front().values);

    // Each thread counts the points that differ from the engine's own results alone.
    auto run = [&](const Engine& e, const std::vector<Outcome>& want, int& wrong) {
        Workspace ws;
        for (int round = 0; round < 20; ++round)
            for (std::size_t i = 0; i < freqs.size(); ++i)
                if (!(outcome_of(e.solve(freqs[i], ws)) == want[i])) ++wrong;
    };
    // One counter for each thread, so none needs a lock.
    int wrong[4] = {};
    {
        // std::jthread copies its arguments, so the engine and the expected results go in by
        // std::cref, and the counter by std::ref, without which the count would not reach this
        // array. Leaving the block joins both threads, so the second pair starts only after the
        // first has ended, and the counters are read when no thread is running.
        std::jthread a(run, std::cref(bench), std::cref(want_bench), std::ref(wrong[0]));
        std::jthread b(run, std::cref(six), std::cref(want_six), std::ref(wrong[1]));
    }
    {
        // Here both threads call solve() on the same Engine object, each with a workspace of its
        // own.
        std::jthread a(run, std::cref(bench), std::cref(want_bench), std::ref(wrong[2]));
        std::jthread b(run, std::cref(bench), std::cref(want_bench), std::ref(wrong[3]));
    }
    EXPECT_EQ(wrong[0], 0) << "the 9-node circuit beside the 6-node one";
    EXPECT_EQ(wrong[1], 0) << "the 6-node circuit beside the 9-node one";
    EXPECT_EQ(wrong[2] + wrong[3], 0) << "one engine on two threads";
}

// One workspace taken from one engine to another, and an engine that cannot solve.
TEST(EngineThreads, AWorkspaceServesAnyEngine) {
    const Engine a(circuit_of(3, 1, 2, 3, {R(1, 2, 1000), R(2, 3, 1000)}));
    const Engine b(circuit_of(3, 1, 2, 3, {R(1, 2, 1000), C(2, 3, 1e-6)}));
    Workspace ws;
    // The two engines take turns with ws, so each solve after the first starts from what the other
    // engine left in it. The result has to equal that of a solve without a shared workspace.
    for (const WorkReal f : {WorkReal(10), WorkReal(1000), WorkReal(1e5L)}) {
        EXPECT_EQ(outcome_of(a.solve(f, ws)), outcome_of(a.solve(f)));
        EXPECT_EQ(outcome_of(b.solve(f, ws)), outcome_of(b.solve(f)));
    }
    // The output is node 4 in a circuit of 3 nodes, so the engine refuses it. It still returns a
    // Solution, with the gain at GAIN_FLOOR, even though ws holds the remains of earlier solves.
    const Solution refused = Engine(circuit_of(3, 1, 4, 3, {R(1, 2, 1000)})).solve(WorkReal(1000), ws);
    EXPECT_TRUE(refused.refused);
    EXPECT_EQ(to_ld(refused.gain), GAIN_FLOOR);
}

// Every korvu-real operation rounds through the same rounding as before, whatever the value.
TEST(Real6Rounding, SameAsTheOutOfLineRounding) {
    std::mt19937_64 rng(6);
    // Values at the edges of the format: 2^-128 with its neighbour just below and its half, and
    // the top near 2^127. With 39 fraction bits 2 - 2^-39 is the last step below 2, while 2 -
    // 2^-41 lies beyond it, between that step and 2.
    std::vector<double> xs = {0.0, -0.0, 1.0, -1.0, 0.1, std::ldexp(1.0, -128), std::ldexp(1.0, -129),
                              std::nextafter(std::ldexp(1.0, -128), 0.0), std::ldexp(1.0, 126) * (2 - std::ldexp(1.0, -39)),
                              std::ldexp(1.0, 126) * (2 - std::ldexp(1.0, -41)), std::ldexp(1.0, 127),
                              std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (int i = 0; i < 200000; ++i) {
        // Mantissas at random, exponents around the format's range and its rounding carries.
        std::uint64_t u = rng();
        // The remainder is made an int before 150 is taken off, so the offset can be negative. It
        // runs from -270 to 269, which puts e between 753 and 1292: a normal, finite double every
        // time. Adding 1023 undoes the wrap of a negative offset in the unsigned type.
        const std::uint64_t e = 1023 + static_cast<std::uint64_t>(static_cast<int>(rng() % 300) - 150 +
                                                                   (i % 3 == 0 ? -120 : i % 3 == 1 ? 120 : 0));
        // The mask keeps the sign and the 52 mantissa bits and clears the 11 exponent bits, which
        // e then fills.
        u = (u & 0x800FFFFFFFFFFFFFull) | (e << 52);
        // The mask sets the upper 40 mantissa bits, 39 that the format keeps and the one below
        // them, so that rounding up carries through the whole mantissa into the exponent.
        if (i % 5 == 0) u |= 0x000FFFFFFFFFF000ull;  // all ones down to the rounding bit
        double x;
        std::memcpy(&x, &u, sizeof x);
        xs.push_back(x);
    }
    int checked = 0;
    for (double x : xs) {
        std::optional<int> want_error, got_error;
        double want = 0, got = 0;
        // Each call has its own try, so an error in one does not keep the other from running. The
        // codes are compared first, and the values only when neither threw.
        try { want = reference::real6_fit(x); } catch (const RunError& e) { want_error = e.code; }
        try { got = Real6::fit(x); } catch (const RunError& e) { got_error = e.code; }
        ASSERT_EQ(want_error, got_error) << x;
        // The bytes are compared so that 0 and -0 count as different.
        if (!want_error) ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << x << " gives " << got << " not " << want;
        ++checked;
    }
    // An ASSERT that fails leaves the test at once, so this line is reached only after all 200015
    // values, 15 fixed and 200000 random, have been through the loop.
    EXPECT_EQ(checked, static_cast<int>(xs.size()));
}

}  // namespace

// The elimination's paths: korvu-ext holds an ordinary circuit's cells split into doubles
// (the fast path), and an infinity on the way sends it to the plain path, with every pivot
// when a cell the pivots read is not finite. The same bits either way (the tests above).
TEST(EliminationPath, AnOrdinaryCircuitTakesTheSplitPathInTheExtendedBuild) {
    const Circuit c = circuit_of(9, 1, 2, 9, bench_parts());
    int position[MAX_NODES + 1];
    for (int n = 0; n <= MAX_NODES; ++n) position[n] = n;
    const CompiledCircuit cc(c.components.data(), static_cast<int>(c.components.size()), c.nodes, c.com, position,
                             CompiledCircuit::Layout::REDUCED);
    std::vector<WorkReal> slots(*cc.slots());
    Ymat y;
    for (const long double f : {10.0L, 1e3L, 1e6L}) {
        const CompiledCircuit::Path path = cc.evaluate({WorkReal(f), TWO_PI * WorkReal(f)}, slots.data(), y);
        EXPECT_EQ(path, KORVU_SPLIT_CELLS ? CompiledCircuit::Path::SPLIT : CompiledCircuit::Path::SPARSE) << f << " Hz";
    }
    if (!BUILD_IS_REAL) {
        // An infinite admittance (a capacitor at a frequency beyond the range) takes the dense path.
        const long double f = 1e4930L;
        EXPECT_EQ(cc.evaluate({WorkReal(f), TWO_PI * WorkReal(f)}, slots.data(), y), CompiledCircuit::Path::DENSE);
    }
}
