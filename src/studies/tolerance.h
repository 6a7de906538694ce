// Tolerances and sensitivities: circuits with changed numbers, solved on the engine by a
// pool of threads, and the statistics of what comes out. Computes; draws nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/engine.h"
#include "core/workreal.h"
#include "studies/pool.h"
#include "studies/study_error.h"

namespace korvu::inline KORVU_NS::studies {

// One --tol: what it names and how far the value may move.
struct ToleranceRule {
    enum class Target { KIND, NAME, LINE } target = Target::KIND;
    std::uint8_t kind = 0;   // KIND and LINE
    int field = 1;           // the value field V1.. of KIND and LINE; NAME: by name
    std::string name;        // NAME: a value's name (Beta, Cbc, ...), compared without case
    int nodes[4] = {0, 0, 0, 0};  // LINE
    bool relative = true;
    long double fraction = 0;     // relative: 0.05 for 5 %
    long double lo = 0, hi = 0;   // absolute: the value's range, stored units
    std::string text;             // as given, for messages
};

// Parses "R=5%", "BETA=100..300", "R 2 4=1%", "B 2 3 9 Ft=20%". Throws studies::StudyError.
ToleranceRule parse_tolerance(const std::string& text);

// One value of the circuit that varies.
struct TolValue {
    std::size_t record = 0;  // index into Circuit::components
    int field = 1;           // V1..
    std::string label;       // "R 2 4", "B 2 3 9 Beta": the editor's line and the value's name
    long double nominal = 0, lo = 0, hi = 0;  // the stored value and the ends it may reach
    long double center = 0, half = 0;         // a sample is center + half * u, u in -1..1
};

// Whether a value field of a kind must stay above 0 under a tolerance: all but an
// amplifier's gain, a transformer's ratio and a coupling factor.
bool must_be_positive(std::uint8_t kind, int field);

// The values the rules give a tolerance, in file order. A line rule outranks a name rule,
// which outranks a kind rule. Throws studies::StudyError for a line that names no component, and
// for a tolerance or range that takes a value which must be positive to 0 or below;
// notes get the rules that match nothing: "'C=10%' matches no value of the circuit".
std::vector<TolValue> toleranced_values(const Circuit& c, const std::vector<ToleranceRule>& rules,
                                        std::vector<std::string>* notes = nullptr);

// How every value of a component record is named: the editor's line for the first value,
// followed by the value's name for the others.
std::string value_label(const CircuitRecord& r, int field);

enum class Distribution { UNIFORM, GAUSS };

// Sample s of seed's stream: u in -1..1 for each value, the same whatever thread asks.
// gauss: a normal deviate over 3 (the tolerance is 3 sigma), clipped to -1..1.
void draw_sample(std::uint64_t seed, std::uint64_t s, Distribution d, std::size_t count, long double* u);

// The value v takes for u in -1..1: center + half * u, exactly its ends for u of -1 and 1.
long double sample_value(const TolValue& v, long double u);

// x as a 6-byte value field stores it; false when no 6-byte real holds it. Every study
// stores a sample's values through this, so all of them see the same circuit.
bool store_value(CircuitRecord& r, int field, long double x);

// The circuit with value i at center + half * u[i] for every value, exactly at its ends
// for u of -1 and 1. False when a value cannot be stored as a 6-byte real.
bool set_values(Circuit& c, const std::vector<TolValue>& values, const long double* u);

// Why a sample gave no curve.
struct Refusal {
    std::size_t sample = 0;
    std::string why;
};

// Runs of one circuit over a sweep.
struct ToleranceRuns {
    std::vector<WorkReal> freqs;
    std::vector<long double> nominal_gain, nominal_phase;  // per frequency
    std::size_t runs = 0;
    // gain[s * freqs.size() + i]: run s at frequency i. The phase is taken within half a
    // turn of the nominal phase, so the spread of a phase near 180 degrees stays whole. A gain
    // of exactly zero is minus infinity, here and in the nominal.
    std::vector<long double> gain, phase;
    std::vector<std::uint8_t> ok;  // per run: 1 when it gave a whole curve
    std::vector<Refusal> refused;  // in run order
    std::size_t analysed() const { return runs - refused.size(); }
};


// The response of the nominal circuit; throws studies::StudyError (naming the frequency) when the
// engine refuses it.
void solve_nominal(const Circuit& c, ToleranceRuns& r);

// Monte Carlo: runs samples of seed's stream, each a circuit value on its own engine. A
// study split in chunks starts one at first: its run k is the whole study's run first + k.
ToleranceRuns monte_carlo(const Circuit& c, const std::vector<TolValue>& values, const std::vector<WorkReal>& freqs,
                          std::size_t runs, std::uint64_t seed, Distribution d, int threads, std::size_t first = 0);

// Worst case: every corner (2^n of them) when exhaustive, else runs corners drawn from
// seed's stream. Run s is corner corners[s]: bit i set puts value i at its high end.
struct CornerRuns {
    ToleranceRuns runs;
    std::vector<std::vector<bool>> corners;
    bool exhaustive = false;
};
constexpr std::size_t MAX_EXHAUSTIVE = 12;
// The corner of run s: bit i set puts value i at its high end. Exhaustive: the bits of s;
// else drawn from seed's stream.
std::vector<bool> corner_of_run(std::uint64_t seed, std::size_t s, std::size_t values, bool exhaustive);
CornerRuns worst_case(const Circuit& c, const std::vector<TolValue>& values, const std::vector<WorkReal>& freqs,
                      std::size_t runs, std::uint64_t seed, int threads);
// "+R 1 2, -C 2 3": each value's sign and label.
std::string corner_name(const std::vector<TolValue>& values, const std::vector<bool>& corner);

// The p-th percentile (0..100) of sorted values, linear between the closest ranks: rank
// (n - 1) p / 100 counted from 0.
long double percentile(const std::vector<long double>& sorted, long double p);

// Per frequency, over the runs that gave a curve.
struct Envelope {
    long double min = 0, p1 = 0, p50 = 0, p99 = 0, max = 0;
    std::size_t argmin = 0, argmax = 0;  // the runs that give min and max (the first of equals)
};
struct Envelopes {
    std::vector<Envelope> gain, phase;
};
Envelopes envelopes(const ToleranceRuns& r, int threads);


// Normalized sensitivities of one value at one frequency.
struct Sensitivity {
    std::size_t record = 0;
    int field = 1;
    std::string label;
    long double nominal = 0;
    long double step_pct = 0;   // the half difference of the two stored values, % of nominal
    long double gain_per_pct = 0, phase_per_pct = 0;  // dB per %, degrees per %
    std::string error;          // why it could not be computed, else empty
    bool batch = false;         // from a double-precision batch, not the exact engine
};
// Every non-zero value the kinds use, by central differences of step (a fraction, as
// 0.001) on each side, sorted by the size of the gain's sensitivity, then the phase's.
std::vector<Sensitivity> sensitivities(const Circuit& c, WorkReal freq, long double step, int threads);
// Several frequencies at once: one list a frequency. batch: the two samples of each value in
// double-precision batches where the batch vouches for them (korvu-ext), else the engine.
std::vector<std::vector<Sensitivity>> sensitivities(const Circuit& c, const std::vector<WorkReal>& freqs,
                                                    long double step, int threads, bool batch = false);

// The phase difference a - b within half a turn.
long double phase_difference(long double a, long double b);

}  // namespace korvu::studies
