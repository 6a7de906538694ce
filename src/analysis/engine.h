// The engine as a value: a circuit in, compiled once, solved at any frequency, results
// out. It reads no program-wide state and writes none, so any number of engines, or
// threads sharing one, run side by side. RESPONSE (response.h) is the program's routine
// over it for the open circuit file.
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "analysis/complex.h"
#include "circuit/circuit.h"
#include "circuit/record.h"
#include "core/build.h"
#include "core/runerror.h"

namespace korvu::inline KORVU_NS {

// The gain shown when the voltage gain is exactly zero (it has no decibel value), dB.
constexpr int GAIN_FLOOR = -999;

// What one solution at one frequency gives.
struct Solution {
    WorkReal gain{}, phase{};  // dB (GAIN_FLOOR for a gain of exactly zero), degrees
    WorkReal zin{}, zout{};    // ohm, negative when the impedance's real part is negative
    // The two-port of input and output against common.
    Complex y11{}, y12{}, y21{}, y22{};
    bool zero_gain = false;    // the voltage gain is exactly zero, so gain holds the floor
    int bad_records = 0;       // component records that could not be stamped (each added nothing)
    bool refused = false;      // node definitions it cannot use: nothing computed
    std::optional<RunError> error;  // the run-time error the computation met, instead of results
};

// The full nodal admittance matrix at one frequency: node n in row and column n.
struct NodalMatrix {
    Complex y[MAX_NODES + 1][MAX_NODES + 1]{};  // rows and columns 1..nodes; the others zero
    int nodes = 0;                              // the circuit's node count, within 0..MAX_NODES
    WorkReal omega{};                           // 2*pi*freq, rad/s
    int bad_records = 0;
    std::optional<RunError> error;              // the run-time error met, instead of the matrix
};

// Scratch memory for solutions; one per thread. Reusing one saves its set-up per call.
struct Workspace {
    std::vector<WorkReal> slots;
    // The compiled values the slots were copied from; kept so they cannot be freed and
    // another circuit's come to the same address.
    std::shared_ptr<const std::vector<WorkReal>> slots_of;
};

// Where each node ends up once input, output and common have been swapped into rows and
// columns 1, 2 and nodes, in the order SWAP_NODES would swap them: the layout the engine
// solves in.
void renumbered_positions(const Circuit& c, int position[MAX_NODES + 1]);

class Engine {
public:
    // Compiles the circuit. Never throws a run-time error: one met here (korvu-real, a
    // value the models cannot hold) is the error of every solution.
    explicit Engine(const Circuit& circuit);
    explicit Engine(Circuit&& circuit);
    Engine(Engine&&) noexcept;
    Engine& operator=(Engine&&) noexcept;
    ~Engine();

    // The response at freq (Hz): the same bits, refusal, bad-record count and error as the
    // program's RESPONSE for this circuit and FREQ = freq, in both builds.
    Solution solve(WorkReal freq, Workspace& ws) const;
    Solution solve(WorkReal freq) const;

    // The full matrix at freq, as the program's BUILD_YMAT leaves it in YMAT.
    NodalMatrix matrix(WorkReal freq, Workspace& ws) const;
    NodalMatrix matrix(WorkReal freq) const;

    const Circuit& circuit() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvu
