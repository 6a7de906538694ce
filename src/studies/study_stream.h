// A tolerance study that holds no run's whole curve: samples are solved a block at a time
// (in double-precision batches, or each on the exact engine), every block is handed to the
// caller's accumulators, and the percentiles are selected exactly from the values that can
// be among their ranks. Computes; draws nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/engine.h"
#include "core/workreal.h"
#include "studies/tolerance.h"

namespace korvu::inline KORVU_NS::studies {

struct StudyInput {
    const Circuit* circuit = nullptr;
    const std::vector<TolValue>* values = nullptr;
    std::vector<WorkReal> freqs;
    std::size_t runs = 0;  // Monte Carlo's runs, or worst case's sampled corners
    std::uint64_t seed = 1;
    Distribution dist = Distribution::UNIFORM;
    bool worst_case = false;
    int threads = 0;     // 0: one a processor
    bool exact = false;  // every sample on the exact engine, even where batches could serve
    // How the percentiles are selected, for tests of that: the runs kept whole (0: as many
    // as a few tens of megabytes hold), and the brackets' width in rank deviations.
    std::size_t kept_runs = 0;
    long double bracket_sigmas = 4;
};

// One block of solved samples, as a caller's accumulator sees it: runs first..first+count,
// their deviates u[v * count + s], and per frequency i and sample s ([i * count + s]) the gain
// (dB; minus infinity for a gain of exactly zero), the phase (within half a turn of the
// nominal's), and |Zin|, |Zout| with the engine's sign. ok[s] is 0 for a refused run, whose
// values are not set.
struct SampleBlock {
    std::size_t first = 0, count = 0, freqs = 0;
    const long double* u = nullptr;
    const double* gain = nullptr;
    const double* phase = nullptr;
    const double* zin = nullptr;
    const double* zout = nullptr;
    const std::uint8_t* ok = nullptr;
};

struct StudyResult {
    ToleranceRuns runs;  // freqs, nominal, runs, ok and refused; no curves
    Envelopes env;
    bool worst_case = false, exhaustive = false;
    // The samples were solved in double-precision batches; the nominal, and each frequency's
    // lowest and highest run, again on the exact engine.
    bool batch = false;
    std::size_t batch_solved = 0;  // samples a batch gave; the others the exact engine
    const char* vector_width = "";
    int passes = 0;  // times every run was solved: 1, and one more for each round of ranks that missed their brackets
};

// Every run of the study, blocks handed to each(block, slot) on the pool's threads (slot is
// the thread's own, 0..threads - 1: for accumulators kept a thread), in no order.
// slots(n) is told the count of slots first. Throws StudyError when the nominal circuit
// cannot be analysed.
StudyResult run_study(const StudyInput& in, const std::function<void(int slots)>& slots,
                      const std::function<void(const SampleBlock&, int slot)>& each);

// The deviates of run s, as run_study draws them: Monte Carlo from seed's stream; a worst
// case's corner as -1 and 1 (corner_bits).
void study_deviates(const StudyInput& in, std::size_t s, long double* u);
std::vector<bool> corner_bits(std::uint64_t seed, std::size_t s, std::size_t values, bool exhaustive);
// The run count of a study: a worst case of few values visits all 2^n corners.
std::size_t study_runs(const StudyInput& in);

// The bytes run_study holds at its peak for runs of freqs points.
long double study_memory(std::size_t runs, std::size_t freqs, std::size_t values, int threads, bool exact);

}  // namespace korvu::studies
