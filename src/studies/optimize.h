// Optimisation of a circuit's values against goals on its response: a continuous search on
// the logarithm of the values (NLopt), the values then snapped to a preferred series, and a
// design centred for the most yield under tolerances. Computes; draws nothing.
//
// What is minimised. Each goal's margin (the mask's, in its quantity's units) is made
// comparable by a scale, 1 dB for a gain, 1 degree for a phase and 1 % of the limit for a
// delay or an impedance, and multiplied by the goal's weight: n_g = weight * margin / scale.
// While a goal is not met the objective is the penalty sum_g (weight * v_g / scale)^2, where
// v_g is the root mean square of the violations over the band's points (0 where a point
// meets the goal), smooth in the values and 0 exactly when every point meets its goal. Once
// every goal is met it is -min_g n_g: the worst weighted margin is maximised, so the design
// moves to the middle of the mask. The two meet, at 0, on the mask's edge.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/engine.h"
#include "studies/eseries.h"
#include "studies/mask.h"
#include "studies/study_error.h"
#include "studies/tolerance.h"

namespace korvu::inline KORVU_NS::studies {

// What the optimiser refuses; detail is "'TEXT': why" for the input it names.
struct OptimizeError : StudyError {
    enum class Input { NONE, GOAL, VARY, TOL };
    Input input;
    OptimizeError(Input in, const std::string& why);
};

// One --vary: which values (a kind's, a value's by name, or one component's line, as a
// tolerance names them) and the bounds they are searched in (stored units), by default a
// decade either side of each value as it stands.
struct VaryRule {
    ToleranceRule what;
    bool bounded = false;
    long double lo = 0, hi = 0;
    std::string text;
};
// "R", "C 2 4", "R 2 4=100..100k", "B 2 3 9 Beta=50..300". Throws OptimizeError about VARY.
VaryRule parse_vary(const std::string& text);

// One value that varies.
struct Varied {
    std::size_t record = 0;
    int field = 1;
    std::string label;           // "R 2 4", "B 2 3 9 Beta"
    long double start = 0;       // the value as the file stores it
    long double lo = 0, hi = 0;  // the bounds of its search
    bool series = false;         // a resistor's, capacitor's or inductance's value: snapped to a series
};
// The values the rules name, in file order; a line outranks a name, which outranks a kind,
// and of equals the last given. Throws OptimizeError about VARY for a rule that names no
// value of the circuit, a value that may be zero or negative (no logarithm), and bounds
// that are not positive or not LO < HI. A start beyond its bounds starts at the nearer one.
std::vector<Varied> varied_values(const Circuit& c, const std::vector<VaryRule>& rules);

// Goals parsed, each a mask rule; throws OptimizeError about GOAL (a mask's fault, or a band
// without both ends or beyond the analysis' range, LOWEST_FREQ .. HIGHEST_FREQ).
MaskRule parse_goal(const std::string& text);

// The frequencies the goals are judged at: each band sampled at 20 points a decade from its
// low end, with both ends, and a delay's band one point beyond each end so its ends have
// central differences. points[g]: the indices of goal g's frequencies (helpers included),
// rising; counts[g][k] whether points[g][k] lies in the band.
struct GoalGrid {
    std::vector<double> freq;
    std::vector<std::vector<std::size_t>> points;
    std::vector<std::vector<bool>> counts;
};
constexpr int GRID_POINTS_PER_DECADE = 20;
GoalGrid goal_grid(const std::vector<MaskRule>& goals);

// A goal's outcome for one design: the worst margin over the band (the mask's margin, in
// the quantity's units; NaN when the engine gave no answer) and the root mean square of the
// violations over its points.
struct GoalMargin {
    double worst = 0;
    double violation = 0;
};

// Many designs judged at once: values[c * width() + v] (stored units) in, per design c
// out[c * goals + g]. A design a value of which no 6-byte real holds, or that the engine
// refuses, has NaN margins.
class Evaluator {
public:
    virtual ~Evaluator() = default;
    virtual std::size_t width() const = 0;
    virtual void evaluate(const long double* values, std::size_t count, GoalMargin* out) = 0;
    std::size_t evaluations() const { return evaluations_; }
    // Of those, the designs solved in batches in double precision, and of these the ones
    // the batch could not vouch for, solved again on the exact engine.
    std::size_t batch_evaluations() const { return batch_; }
    std::size_t batch_redone() const { return redone_; }

protected:
    std::atomic<std::size_t> evaluations_{0}, batch_{0}, redone_{0};
};
// On the exact engine: a circuit a design, with the values stored as the file stores them,
// solved at every frequency of the grid; designs shared out on threads (0: one a processor).
// values names the records and fields, in the order of each design's values.
std::unique_ptr<Evaluator> exact_evaluator(const Circuit& c, const std::vector<TolValue>& values,
                                           const std::vector<MaskRule>& goals, const GoalGrid& grid, int threads);
// On the batch solver (solve_block: a design it cannot vouch for goes to the exact engine),
// blocks of designs shared out on threads; the exact evaluator where the batch is not usable
// (korvu-real). Its margins agree with the exact engine's to about 1e-6 dB.
std::unique_ptr<Evaluator> batch_evaluator(const Circuit& c, const std::vector<TolValue>& values,
                                           const std::vector<MaskRule>& goals, const GoalGrid& grid, int threads);

// The scale and the objective described at the top.
double goal_scale(const MaskRule& goal);
double objective(const std::vector<MaskRule>& goals, const GoalMargin* margins);
// The worst weighted, scaled margin, -inf for a design without an answer.
double worst_scaled(const std::vector<MaskRule>& goals, const GoalMargin* margins);

struct Design {
    std::vector<long double> values;   // one a varied value, stored units
    std::vector<GoalMargin> margins;   // one a goal, on the exact engine
    double objective = 0;
    bool meets() const;                // every goal met
};

// Yield under tolerances: the share of Monte Carlo samples that meet every goal, with its
// 95 % interval (Wilson's).
struct YieldEstimate {
    std::size_t runs = 0, passed = 0;
    double yield = 0, lo = 0, hi = 0;
};

// The continuous search: local searches (BOBYQA on the logarithm of the values, each
// restarted where it ended while that improves) from a fixed set of starts, run side by
// side on threads: the start given, then points of a low-discrepancy (Kronecker) sequence
// over the box of bounds. The best end wins, by its objective and of equals the earliest
// start, so the result is the same on any number of threads. No search draws random
// numbers. --global runs more starts.
std::size_t search_starts(std::size_t varied, bool global);
constexpr std::size_t EVALS_PER_START = 1000;

struct OptimizeOptions {
    bool global = false;  // more starts
    std::size_t max_evals = 0;  // of the continuous search, shared among the starts; 0: EVALS_PER_START each
    std::optional<ESeries> series;
    bool centre = false;  // centre for yield under tol
    std::vector<ToleranceRule> tol;
    std::size_t runs = 500;
    std::uint64_t seed = 1;
    Distribution dist = Distribution::UNIFORM;
    std::size_t centre_evals = 300;  // objective calls of the centring, each runs designs
    int threads = 0;
};

struct OptimizeResult {
    std::vector<Varied> varied;
    GoalGrid grid;
    Design start, fit;
    std::optional<Design> centred, series;
    std::optional<YieldEstimate> yield_fit, yield_centred, yield_series;
    std::vector<std::string> notes;   // tolerances that match nothing
    std::size_t evaluations = 0;      // designs solved, on every frequency of the grid
    std::size_t batch_evaluations = 0;  // of those, in batches in double precision (series, yield)
    std::size_t batch_redone = 0;       // of these, solved again on the exact engine
    std::size_t starts = 0;             // of the continuous search
    const Design& final() const { return series ? *series : centred ? *centred : fit; }
};

// The whole study. Throws OptimizeError: about GOAL when the continuous search finds no
// design that meets every goal (naming the goal and the best margin found), about TOL for a
// tolerance's fault.
OptimizeResult optimize(const Circuit& c, const std::vector<MaskRule>& goals, const std::vector<VaryRule>& vary,
                        const OptimizeOptions& options);

// The circuit with a design's values stored in it; false when no 6-byte real holds one.
bool apply_design(Circuit& c, const std::vector<Varied>& varied, const std::vector<long double>& values);

// The designs of a series snap: every value between the series members on either side of
// its continuous value (values not snapped keep theirs). Exhaustive up to MAX_SNAP_EXHAUSTIVE
// snapped values, in one batch; beyond, coordinate moves from the nearest members, the best
// single change at a time, until none improves. The candidates are judged by batch; those
// within a hair of the best again by exact, which picks among them and judges the result.
constexpr std::size_t MAX_SNAP_EXHAUSTIVE = 12;
Design snap_to_series(Evaluator& batch, Evaluator& exact, const std::vector<MaskRule>& goals,
                      const std::vector<Varied>& varied, const std::vector<long double>& continuous, ESeries s);

}  // namespace korvu::studies
