// Many samples of one circuit at once: the engine's stamps, renumbering and pivot order, in
// double precision with the samples innermost so the compiler works on whole vectors of
// samples. A sample it cannot solve as surely as the engine is flagged for the exact engine;
// solve_block does that fallback. korvu-real keeps the 6-byte engine throughout.
#pragma once
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "circuit/circuit.h"
#include "core/workreal.h"
#include "studies/tolerance.h"

namespace korvu::inline KORVU_NS::studies {

class BatchSolver {
public:
    // varied: the values that differ from sample to sample, by record and field; the others
    // stay as the circuit has them.
    BatchSolver(const Circuit& c, const std::vector<TolValue>& varied);
    ~BatchSolver();
    BatchSolver(BatchSolver&&) noexcept;
    BatchSolver& operator=(BatchSolver&&) noexcept;

    // False in korvu-real, and for a circuit the batch does not take: then every sample
    // is left to the exact engine.
    bool usable() const;
    // The vector width the kernels run at here: "avx512f", "avx2", "sse2" (or "scalar").
    static const char* vector_width();
    // For tests and benchmarks: run the elimination at this width ("" the widest here), for
    // every solver, not thread-safe. False when this processor or build has no such width.
    static bool use_width(const char* width);

    struct Out {
        // [i * count + s]: frequency i, sample s. gain dB (minus infinity for a gain of
        // exactly zero, which zero_gain flags), phase degrees, zin and zout ohm, negative
        // when the impedance's real part is.
        std::vector<double> gain, phase, zin, zout;
        std::vector<std::uint8_t> zero_gain;
        // Per sample: the batch could not vouch for it (solve_block then solved it exactly).
        std::vector<std::uint8_t> exact_needed;
        // Per sample, set by solve_block only: the exact engine refused it or met an error
        // (or a value cannot be stored); its results are NaN.
        std::vector<std::uint8_t> failed;
        // When want_complex: the voltage gain, the port impedances and the two-port.
        bool want_complex = false;
        std::vector<std::complex<double>> h, zin_c, zout_c, y11, y12, y21, y22;
    };

    // count samples, values[v * count + s] the value of varied value v in sample s before it
    // is stored (it is rounded as a 6-byte field stores it); nf frequencies (Hz). out is
    // resized as needed.
    void solve(const long double* values, std::size_t count, const double* freqs, std::size_t nf, Out& out) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// solve(), then the samples it flags (all of them when the batch is not usable) on the
// exact engine, into the same Out. The batch takes each frequency as the nearest double.
void solve_block(const BatchSolver& batch, const Circuit& c, const std::vector<TolValue>& varied,
                 const long double* values, std::size_t count, const std::vector<WorkReal>& freqs,
                 BatchSolver::Out& out);

}  // namespace korvu::studies
