/*
 * Fits chosen circuit values to goals: rules become values with bounds, goals become points of one
 * shared frequency grid, and the values' logarithms are searched from several starts for the
 * lowest objective. Evaluators solve candidate designs over the grid and give each goal's margins,
 * one design at a time on the exact engine or in blocks through the batch solver; objective()
 * turns the margins into one number. The best design must meet the goals, or optimize() throws. It
 * can then be centred for yield over tolerance samples and snapped to a series, with the batch's
 * close calls settled on the exact engine.
 */
#include "studies/optimize.h"

#include <nlopt.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "analysis/kinds.h"
#include "core/full_text.h"
#include "core/read_number.h"
#include "core/real6.h"
#include "studies/batch_solver.h"
#include "studies/pool.h"
#include "studies/sweep_run.h"
#include "studies/yield.h"

namespace korvu::inline KORVU_NS::studies {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// The objective of a design the engine gives no answer for: worse than any answer.
constexpr double NO_ANSWER = 1e30;

const char* input_word(OptimizeError::Input in) {
    switch (in) {
    case OptimizeError::Input::GOAL: return "goal ";
    case OptimizeError::Input::VARY: return "vary ";
    case OptimizeError::Input::TOL: return "tolerance ";
    case OptimizeError::Input::NONE: break;
    }
    return "";
}

// isspace is undefined for a negative char, hence the casts to unsigned char.
std::string trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

// Encodes into a temporary first, so a value the format can't hold returns false and leaves the
// record as it was. What is solved later is the encoded value, not the long double given.
bool store(CircuitRecord& r, int field, long double x) {
    std::uint8_t tmp[REAL6_SIZE];
    if (!real6_encode(x, tmp)) return false;
    std::copy(tmp, tmp + REAL6_SIZE, r.V_bytes(field));
    return true;
}

// How closely a rule names its values: a line beats a name, and a name beats the rest.
// varied_values uses it when two rules reach the same field.
int rank_of(const ToleranceRule& r) {
    return r.target == ToleranceRule::Target::LINE ? 2 : r.target == ToleranceRule::Target::NAME ? 1 : 0;
}

}  // namespace

// The message opens with the input's word, while detail holds the bare reason, so a caller can put
// a name of its own before it.
OptimizeError::OptimizeError(Input in, const std::string& why) : StudyError(input_word(in) + why), input(in) {
    detail = why;
}

// Splits "R=100..100k" at the '=' into the values' name and their bounds. Without an '=' the whole
// text is the name and the bounds are left to varied_values.
VaryRule parse_vary(const std::string& text) {
    VaryRule v;
    v.text = text;
    const std::string bad = "'" + text + "': ";
    const std::size_t eq = text.find('=');
    const std::string what = trim(text.substr(0, eq));
    if (eq != std::string::npos) {
        const std::string range = trim(text.substr(eq + 1));
        const std::size_t dots = range.find("..");
        const std::optional<long double> lo = dots == std::string::npos ? std::nullopt : read_number(trim(range.substr(0, dots)));
        const std::optional<long double> hi = dots == std::string::npos ? std::nullopt : read_number(trim(range.substr(dots + 2)));
        if (!lo || !hi) throw OptimizeError(OptimizeError::Input::VARY, bad + "the bounds '" + range + "' are not LO..HI, as 100..100k");
        // The comparisons here are negated so that a NaN bound is refused too.
        if (!(*lo > 0) || !(*hi > 0)) throw OptimizeError(OptimizeError::Input::VARY, bad + "the bounds must be above 0 (the search is on the values' logarithm)");
        if (!(*lo < *hi)) throw OptimizeError(OptimizeError::Input::VARY, bad + "the low bound must lie below the high one");
        // The low bound is already known to be below the high one, so only the high one can still
        // be infinite.
        if (!std::isfinite(*hi)) throw OptimizeError(OptimizeError::Input::VARY, bad + "the high bound is no finite number");
        v.bounded = true;
        v.lo = *lo;
        v.hi = *hi;
    }
    // The values are named as a tolerance names them; the tolerance itself is unused.
    const std::string as_tol = what + "=0%";
    // "R=100..100k" is parsed as "R=0%". An error would quote that made-up text, so its prefix is
    // cut off and the user's own text put in its place.
    try {
        v.what = parse_tolerance(as_tol);
    } catch (const StudyError& e) {
        std::string why = e.detail;
        const std::string prefix = "'" + as_tol + "': ";
        if (why.rfind(prefix, 0) == 0) why = why.substr(prefix.size());
        throw OptimizeError(OptimizeError::Input::VARY, bad + why);
    }
    // Replaces the made-up "=0%" text, so that later errors about this rule quote what the user
    // gave; varied_values strips exactly this text as a prefix.
    v.what.text = text;
    return v;
}

// Resolves the rules to single record fields, each listed once however many rules name it. Throws
// when a rule finds nothing, or finds a value that the logarithmic search can't handle.
std::vector<Varied> varied_values(const Circuit& c, const std::vector<VaryRule>& rules) {
    std::map<std::pair<std::size_t, int>, std::pair<Varied, int>> chosen;  // by record and field, with the rule's rank
    for (const VaryRule& rule : rules) {
        const std::string bad = "'" + rule.text + "': ";
        std::vector<TolValue> found;
        try {
            found = toleranced_values(c, {rule.what});
        } catch (const StudyError& e) {
            std::string why = e.detail;
            const std::string prefix = "'" + rule.text + "': ";
            if (why.rfind(prefix, 0) == 0) why = why.substr(prefix.size());
            throw OptimizeError(OptimizeError::Input::VARY, bad + why);
        }
        if (found.empty()) throw OptimizeError(OptimizeError::Input::VARY, bad + "the circuit has no such value");
        for (const TolValue& t : found) {
            const std::uint8_t kind = c.components[t.record].KIND();
            // The kind and field decide this, not the present value: a field that may go to zero
            // or below is refused even if it is positive now.
            if (!must_be_positive(kind, t.field))
                throw OptimizeError(OptimizeError::Input::VARY, bad + t.label + " may be zero or negative, and the search is on the values' logarithm");
            if (!(t.nominal > 0))
                throw OptimizeError(OptimizeError::Input::VARY, bad + t.label + " is " + full_text(t.nominal) + ": only a value above 0 can vary");
            Varied v;
            v.record = t.record;
            v.field = t.field;
            v.label = t.label;
            v.start = t.nominal;
            // Without bounds a value may move a decade either way: 10k is searched from 1k to
            // 100k.
            v.lo = rule.bounded ? rule.lo : t.nominal / 10;
            v.hi = rule.bounded ? rule.hi : t.nominal * 10;
            // Marks the values snap_to_series may round to a series; the others keep their
            // continuous value.
            v.series = kind == K_R || kind == K_C || (kind == K_L && t.field == 1);
            const int rank = rank_of(rule.what);
            auto at = chosen.find({t.record, t.field});
            // A closer rule wins whatever the order, and of equal ranks the later one: after
            // "R=1k..10k", a rule for one line replaces that line's bounds, and a further "R" rule
            // doesn't take them back.
            if (at == chosen.end() || rank >= at->second.second) chosen[{t.record, t.field}] = {v, rank};
        }
    }
    std::vector<Varied> out;
    for (auto& [key, v] : chosen) out.push_back(v.first);  // the map's order is the file's
    return out;
}

// Takes the mask syntax, then adds what the search needs of a goal: a finite band within the
// analysis' range, and a weight above 0.
MaskRule parse_goal(const std::string& text) {
    MaskRule g;
    try {
        g = parse_mask(text);
    } catch (const StudyError& e) {
        throw OptimizeError(OptimizeError::Input::GOAL, e.detail);
    }
    const std::string bad = "'" + text + "': ";
    // goal_grid multiplies its way up from f_lo, so from a low end of 0 it would never reach the
    // top, and an infinite top would give no last point.
    if (!(g.f_lo > 0) || !std::isfinite(g.f_hi))
        throw OptimizeError(OptimizeError::Input::GOAL, bad + "its band needs both ends above 0 Hz (LO..HI, or @F for one frequency)");
    for (double f : {g.f_lo, g.f_hi}) {
        if (const auto fault = frequency_fault(f)) {
            const bool above = *fault == PlanError::Fault::ABOVE_RANGE;
            throw OptimizeError(OptimizeError::Input::GOAL, bad + "its band lies " + (above ? "above" : "below") +
                                                                " the analysis' range (" + full_text(above ? HIGHEST_FREQ : LOWEST_FREQ) + " Hz)");
        }
    }
    if (!(g.weight > 0) || !std::isfinite(g.weight)) throw OptimizeError(OptimizeError::Input::GOAL, bad + "its weight must be above 0");
    return g;
}

// Lays out each goal's own points, merges them into one rising list without duplicates, and gives
// each goal the indices of its points in it. A design is thus solved once per frequency however
// many goals share it. counts tells the points that are judged from those that only help a delay.
GoalGrid goal_grid(const std::vector<MaskRule>& goals) {
    // The ratio between neighbouring points, even on a logarithmic scale.
    const double step = std::pow(10.0, 1.0 / GRID_POINTS_PER_DECADE);
    std::vector<std::vector<double>> wanted(goals.size());
    std::vector<double> all;
    for (std::size_t g = 0; g < goals.size(); ++g) {
        const MaskRule& r = goals[g];
        std::vector<double>& w = wanted[g];
        // A delay is a difference of phases, so one point on each side of the band is added. For
        // "gd<=2us@1k" the points are 1k/step, 1k and 1k*step, of which only the middle one is
        // judged.
        if (r.quantity == MaskQuantity::DELAY) w.push_back(r.f_lo / step);
        for (int k = 0;; ++k) {
            const double f = r.f_lo * std::pow(step, k);
            // Stops just short of the top, which is pushed by itself below; the relative 1e-9
            // avoids a second point that differs from it by rounding alone. For a single frequency
            // the loop ends at k = 0.
            if (f >= r.f_hi * (1 - 1e-9)) break;
            w.push_back(f);
        }
        w.push_back(r.f_hi);
        if (r.quantity == MaskQuantity::DELAY) w.push_back(r.f_hi * step);
        // Helpers beyond the analysis' range are left off: the end then has a one-sided difference.
        w.erase(std::remove_if(w.begin(), w.end(), [](double f) { return frequency_fault(f).has_value(); }), w.end());
        all.insert(all.end(), w.begin(), w.end());
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    GoalGrid grid;
    grid.freq = all;
    for (std::size_t g = 0; g < goals.size(); ++g) {
        std::vector<std::size_t> idx;
        // Each wanted frequency went into all as the same double, so lower_bound finds it exactly.
        for (double f : wanted[g]) idx.push_back(static_cast<std::size_t>(std::lower_bound(all.begin(), all.end(), f) - all.begin()));
        std::sort(idx.begin(), idx.end());
        idx.erase(std::unique(idx.begin(), idx.end()), idx.end());
        std::vector<bool> counts;
        // False for the delay's helper points, which lie outside the band.
        for (std::size_t i : idx) counts.push_back(in_band(goals[g], all[i]));
        grid.points.push_back(std::move(idx));
        grid.counts.push_back(std::move(counts));
    }
    return grid;
}

// The size of one unit of miss, so that goals in different quantities can be compared: 1 dB, 1
// degree, or 1% of a delay or impedance limit. For a limit of 600 ohm the unit is 6 ohm, so a miss
// of 12 ohm weighs like 2 dB. A limit of 0 has no percentage and uses 1.
double goal_scale(const MaskRule& goal) {
    switch (goal.quantity) {
    case MaskQuantity::GAIN:
    case MaskQuantity::PHASE: return 1;
    case MaskQuantity::DELAY:
    case MaskQuantity::ZIN:
    case MaskQuantity::ZOUT: return goal.limit != 0 ? 0.01 * std::fabs(goal.limit) : 1;
    }
    return 1;
}

// The smallest weighted and scaled margin over the goals; 0 or more means that the design meets
// them.
double worst_scaled(const std::vector<MaskRule>& goals, const GoalMargin* m) {
    double worst = INF;
    for (std::size_t g = 0; g < goals.size(); ++g) {
        // std::min(worst, NaN) would return worst and hide the missing answer, so NaN is caught
        // first.
        if (std::isnan(m[g].worst)) return -INF;
        worst = std::min(worst, goals[g].weight * m[g].worst / goal_scale(goals[g]));
    }
    return worst;
}

// One number to minimise. A design that misses a goal gets the sum of its squared weighted
// violations, above 0; one that meets them gets minus its worst scaled margin, 0 or below. So a
// design that meets the goals ranks ahead of one that doesn't, and the search goes on widening the
// margin after that. With weight 2, a violation of 0.5 dB gives (2 * 0.5)^2 = 1; a worst scaled
// margin of 0.3 gives -0.3.
double objective(const std::vector<MaskRule>& goals, const GoalMargin* m) {
    double penalty = 0;
    bool met = true;
    for (std::size_t g = 0; g < goals.size(); ++g) {
        if (std::isnan(m[g].worst)) return NO_ANSWER;
        if (m[g].worst < 0) met = false;
        const double v = goals[g].weight * m[g].violation / goal_scale(goals[g]);
        penalty += v * v;
    }
    // An infinite violation, as from a gain of -inf under a lower limit, ranks with no answer
    // instead of putting infinity into the search.
    if (!met) return std::isfinite(penalty) ? std::min(penalty, NO_ANSWER) : NO_ANSWER;
    return -worst_scaled(goals, m);
}

// The negated test makes a NaN margin fail, while a margin of +inf passes.
bool Design::meets() const {
    for (const GoalMargin& m : margins)
        if (!(m.worst >= 0)) return false;
    return true;
}

namespace {

// The goals' margins of one design's response over the grid: gain dB, phase degrees
// continuous over the grid, |zin| and |zout| ohm.
void judge_response(const std::vector<MaskRule>& goals, const GoalGrid& grid, const std::vector<double>& gain,
                    const std::vector<double>& phase, const std::vector<double>& zin, const std::vector<double>& zout,
                    GoalMargin* out) {
    // f, q and d are reused from goal to goal; q holds the quantity being judged at this goal's
    // points.
    std::vector<double> f, q, d;
    for (std::size_t g = 0; g < goals.size(); ++g) {
        const MaskRule& r = goals[g];
        const std::vector<std::size_t>& idx = grid.points[g];
        // Delay goals start from the phase too and are turned into a delay below.
        const std::vector<double>* src = r.quantity == MaskQuantity::GAIN    ? &gain
                                         : r.quantity == MaskQuantity::ZIN  ? &zin
                                         : r.quantity == MaskQuantity::ZOUT ? &zout
                                                                            : &phase;
        q.resize(idx.size());
        for (std::size_t k = 0; k < idx.size(); ++k) q[k] = (*src)[idx[k]];
        if (r.quantity == MaskQuantity::DELAY) {
            f.resize(idx.size());
            d.resize(idx.size());
            for (std::size_t k = 0; k < idx.size(); ++k) f[k] = grid.freq[idx[k]];
            // Runs over the goal's points with the helpers included, so that the band's ends get a
            // two-sided difference where the helpers exist.
            group_delay(f.data(), q.data(), idx.size(), d.data());
            q.swap(d);
        }
        double worst = INF, sum = 0;
        std::size_t n = 0;
        for (std::size_t k = 0; k < idx.size(); ++k) {
            if (!grid.counts[g][k]) continue;
            const double m = point_margin(r, q[k]);
            // One point without a value spoils the goal: both its figures become NaN, which
            // objective() turns into NO_ANSWER.
            if (std::isnan(m)) {
                worst = NaN;
                break;
            }
            worst = std::min(worst, m);
            if (m < 0) sum += m * m;
            ++n;
        }
        // The violation is the root mean square of the misses over the judged points, those that
        // pass counting as 0. Misses of 3 and 4 dB among 4 points give sqrt(25 / 4) = 2.5. Unlike
        // the worst margin alone, it changes whenever any missed point moves.
        out[g] = {worst, std::isnan(worst) ? NaN : n ? std::sqrt(sum / static_cast<double>(n)) : 0};
    }
}

// Marks a design as unanswered with NaN for each goal: meets() is then false and objective() gives
// NO_ANSWER.
void no_answer(std::size_t goals, GoalMargin* out) {
    for (std::size_t g = 0; g < goals; ++g) out[g] = {NaN, NaN};
}

// Solves each design on the engine, frequency by frequency. The pool is made only when a call
// brings several designs and more than one thread is allowed, so the many one-design calls of a
// search start no threads.
class ExactEvaluator final : public Evaluator {
public:
    ExactEvaluator(const Circuit& c, const std::vector<TolValue>& values, const std::vector<MaskRule>& goals,
                   const GoalGrid& grid, int threads)
        : circuit_(c), values_(values), goals_(goals), grid_(grid), threads_(threads > 0 ? threads : default_threads()) {
        for (double f : grid.freq) freqs_.push_back(WorkReal(static_cast<long double>(f)));
    }
    std::size_t width() const override { return values_.size(); }

    // values holds count rows of width() values; out gets count rows of one margin per goal, in
    // the same order whichever thread solved them.
    void evaluate(const long double* values, std::size_t count, GoalMargin* out) override {
        evaluations_ += count;
        if (count == 1 || threads_ == 1) {
            if (ws_.empty()) ws_.resize(1);
            for (std::size_t c = 0; c < count; ++c) one(values + c * width(), out + c * goals_.size(), ws_[0]);
            return;
        }
        if (!pool_) {
            pool_ = std::make_unique<Pool>(threads_);
            // One workspace per pool thread, picked by slot, so concurrent solves don't share one.
            ws_.resize(static_cast<std::size_t>(pool_->threads()));
        }
        pool_->for_each(count, [&](std::size_t c, int slot) {
            one(values + c * width(), out + c * goals_.size(), ws_[static_cast<std::size_t>(slot)]);
        });
    }

private:
    void one(const long double* v, GoalMargin* out, Workspace& ws) const {
        const std::size_t nf = freqs_.size();
        // Each design works on its own copy of the circuit, so threads can run at once and no
        // design sees another's values.
        Circuit c = circuit_;
        for (std::size_t i = 0; i < values_.size(); ++i)
            if (!store(c.components[values_[i].record], values_[i].field, v[i])) return no_answer(goals_.size(), out);
        const Engine e(std::move(c));
        std::vector<double> gain(nf), phase(nf), zin(nf), zout(nf);
        for (std::size_t i = 0; i < nf; ++i) {
            const Solution s = e.solve(freqs_[i], ws);
            // One failed frequency drops the whole design, for a partly filled grid can't be
            // judged.
            if (s.refused || s.error || s.bad_records) return no_answer(goals_.size(), out);
            // An exactly zero gain has no finite dB; -inf meets any upper limit and fails the
            // others, as point_margin has it.
            gain[i] = s.zero_gain ? -INF : static_cast<double>(to_ld(s.gain));
            // With 170 degrees before it, -170 becomes 190. Without this a phase goal would see a
            // jump of 340 degrees that the circuit doesn't make.
            const double p = static_cast<double>(to_ld(s.phase));
            // Continuous over the grid: each point within half a turn of the one before.
            phase[i] = i == 0 ? p : phase[i - 1] + static_cast<double>(phase_difference(p, phase[i - 1]));
            zin[i] = std::fabs(static_cast<double>(to_ld(s.zin)));
            zout[i] = std::fabs(static_cast<double>(to_ld(s.zout)));
        }
        judge_response(goals_, grid_, gain, phase, zin, zout, out);
    }

    Circuit circuit_;
    std::vector<TolValue> values_;
    std::vector<MaskRule> goals_;
    GoalGrid grid_;
    std::vector<WorkReal> freqs_;
    int threads_;
    std::unique_ptr<Pool> pool_;
    std::vector<Workspace> ws_;
};

// Solves designs in blocks through the batch solver and judges them just as ExactEvaluator does.
// Callers read batch_evaluations() to learn that margins came from here, and settle close calls on
// an exact evaluator.
class BatchEvaluator final : public Evaluator {
public:
    BatchEvaluator(const Circuit& c, const std::vector<TolValue>& values, const std::vector<MaskRule>& goals,
                   const GoalGrid& grid, int threads, BatchSolver&& batch)
        : circuit_(c), values_(values), goals_(goals), grid_(grid), batch_solver_(std::move(batch)),
          threads_(threads > 0 ? threads : default_threads()) {
        for (double f : grid.freq) freqs_.push_back(WorkReal(static_cast<long double>(f)));
    }
    std::size_t width() const override { return values_.size(); }

    void evaluate(const long double* values, std::size_t count, GoalMargin* out) override {
        if (count == 0) return;
        evaluations_ += count;
        // This count being above 0 is what makes snap_to_series and the yield estimate check near
        // ties exactly.
        batch_ += count;
        // Blocks long enough for the batch's vectors, enough of them to share out.
        const std::size_t per = std::clamp<std::size_t>((count + static_cast<std::size_t>(threads_) - 1) / static_cast<std::size_t>(threads_), 16, 256);
        // 1000 designs on 8 threads give blocks of 125, 8 of them. 40 designs would give 5 each,
        // which is raised to 16: blocks of 16, 16 and 8.
        const std::size_t blocks = (count + per - 1) / per;
        if (blocks == 1 || threads_ == 1) {
            if (slots_.empty()) slots_.resize(1);
            for (std::size_t b = 0; b < blocks; ++b) block(values, b * per, std::min(count, (b + 1) * per), out, slots_[0]);
            return;
        }
        if (!pool_) {
            pool_ = std::make_unique<Pool>(threads_);
            slots_.resize(static_cast<std::size_t>(pool_->threads()));
        }
        pool_->for_each(blocks, [&](std::size_t b, int slot) {
            block(values, b * per, std::min(count, (b + 1) * per), out, slots_[static_cast<std::size_t>(slot)]);
        });
    }

private:
    // The buffers of one thread, kept between blocks so that they are not allocated anew each
    // time.
    struct Slot {
        std::vector<long double> v;
        BatchSolver::Out out;
        std::vector<double> gain, phase, zin, zout;
    };

    // Solves the designs from..to-1 and writes their margins at the same places in out; blocks
    // don't overlap, so threads write to separate parts.
    void block(const long double* values, std::size_t from, std::size_t to, GoalMargin* out, Slot& s) {
        const std::size_t n = to - from, w = width(), nf = freqs_.size(), ng = goals_.size();
        s.v.resize(n * w);
        // Turns the rows around: the caller stores design by design, the batch wants value by
        // value. With 16 designs, value 2 of design 3 goes to 2 * 16 + 3 = 35.
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t i = 0; i < w; ++i) s.v[i * n + k] = values[(from + k) * w + i];
        solve_block(batch_solver_, circuit_, values_, s.v.data(), n, freqs_, s.out);
        s.gain.resize(nf), s.phase.resize(nf), s.zin.resize(nf), s.zout.resize(nf);
        std::size_t redone = 0;
        for (std::size_t k = 0; k < n; ++k) {
            // Counts the designs the batch flagged as needing the exact engine; only a statistic,
            // the results are read the same way.
            redone += s.out.exact_needed[k] != 0;
            GoalMargin* o = out + (from + k) * ng;
            if (s.out.failed[k]) {
                no_answer(ng, o);
                continue;
            }
            for (std::size_t i = 0; i < nf; ++i) {
                // Results come by frequency, then design, so one design's response is gathered
                // with a stride of n.
                const std::size_t at = i * n + k;
                s.gain[i] = s.out.gain[at];
                const double p = s.out.phase[at];
                s.phase[i] = i == 0 ? p : s.phase[i - 1] + static_cast<double>(phase_difference(p, s.phase[i - 1]));
                s.zin[i] = std::fabs(s.out.zin[at]);
                s.zout[i] = std::fabs(s.out.zout[at]);
            }
            judge_response(goals_, grid_, s.gain, s.phase, s.zin, s.zout, o);
        }
        redone_ += redone;
    }

    Circuit circuit_;
    std::vector<TolValue> values_;
    std::vector<MaskRule> goals_;
    GoalGrid grid_;
    BatchSolver batch_solver_;
    std::vector<WorkReal> freqs_;
    int threads_;
    std::unique_ptr<Pool> pool_;
    std::vector<Slot> slots_;
};

// Keeps the order of varied, so column i of a design handed to an evaluator is varied[i]. The
// spread is left unset: these values are placed by the search, not sampled.
std::vector<TolValue> as_tol_values(const std::vector<Varied>& varied) {
    std::vector<TolValue> out;
    for (const Varied& v : varied) {
        TolValue t;
        t.record = v.record;
        t.field = v.field;
        t.label = v.label;
        t.nominal = v.start;
        out.push_back(t);
    }
    return out;
}

// Evaluates a single design and keeps its values, margins and objective together.
Design judge(Evaluator& ev, const std::vector<MaskRule>& goals, const std::vector<long double>& values) {
    Design d;
    d.values = values;
    d.margins.resize(goals.size());
    ev.evaluate(values.data(), 1, d.margins.data());
    d.objective = objective(goals, d.margins.data());
    return d;
}

// A search on the logarithm of the values, with NLopt. Keeps the best point it was shown,
// whatever NLopt says of how it ended.
struct LogSearch {
    Evaluator& ev;
    const std::vector<MaskRule>& goals;
    std::vector<double> lb, ub;
    std::function<double(const std::vector<long double>&)> score;  // of values; lower is better
    std::vector<double> best_x;
    double best_f = INF;
    // Calls of score made so far, and the most allowed over all rounds of polish().
    std::size_t calls = 0, budget = 0;

    double operator()(const std::vector<double>& x) {
        // NLopt's wrapper stops the optimiser on this exception and throws it again from
        // optimize(), where run() swallows it; best_x and best_f stand by then.
        if (calls >= budget) throw nlopt::forced_stop();
        ++calls;
        std::vector<long double> v(x.size());
        // x holds natural logarithms. The clamp comes before the exponential, so rounding in the
        // optimiser can't take a value past its bound.
        for (std::size_t i = 0; i < x.size(); ++i) v[i] = std::exp(static_cast<long double>(std::clamp(x[i], lb[i], ub[i])));
        const double f = score(v);
        // The first point is kept whatever its score, so best_x isn't left empty after a call.
        if (f < best_f || best_x.empty()) {
            best_f = f;
            best_x = x;
        }
        return f;
    }

    // NLopt calls a plain function with a pointer; this brings the call back to the object, which
    // must stay in place while run() lasts.
    static double thunk(const std::vector<double>& x, std::vector<double>& grad, void* self) {
        (void)grad;  // derivative-free methods only
        return (*static_cast<LogSearch*>(self))(x);
    }

    // Neither the returned point nor its value is used: the result is read from best_x and best_f.
    // That is why running out of budget or precision needs no handling, while other exceptions
    // pass through.
    void run(nlopt::opt& o, std::vector<double> x) {
        o.set_lower_bounds(lb);
        o.set_upper_bounds(ub);
        o.set_min_objective(&LogSearch::thunk, this);
        double f = 0;
        try {
            o.optimize(x, f);
        } catch (const nlopt::forced_stop&) {
        } catch (const nlopt::roundoff_limited&) {
        }
    }

    nlopt::opt local(double step) const {
        const unsigned n = static_cast<unsigned>(lb.size());
        // BOBYQA models the objective by a quadratic; a single value is searched by COBYLA.
        nlopt::opt o(n >= 2 ? nlopt::LN_BOBYQA : nlopt::LN_COBYLA, n);
        std::vector<double> dx(n);
        // In logarithms a step of 0.3 is a factor of about 1.35. Bounds of 100..110 span only
        // 0.095, so the step there is cut to 0.024, which leaves BOBYQA the room between the
        // bounds that it needs.
        for (unsigned i = 0; i < n; ++i) dx[i] = std::min(step, (ub[i] - lb[i]) / 4);
        o.set_initial_step(dx);
        // An absolute tolerance on a logarithm is a relative one on the value: about 1e-7 of it.
        o.set_xtol_abs(1e-7);
        o.set_ftol_abs(1e-9);
        return o;
    }

    // Local searches from x, each restarted where the last ended while it still improves.
    void polish(std::vector<double> x, double step) {
        // At most four rounds, sharing one budget. A restart gives the optimiser its full first
        // step again, which can carry it out of a place where it had shrunk its steps too early.
        for (int round = 0; round < 4 && calls < budget; ++round) {
            const double before = best_f;
            nlopt::opt o = local(step);
            o.set_maxeval(static_cast<int>(budget - calls));
            run(o, x);
            // Starts from the best point seen, which need not be the one NLopt ended on.
            x = best_x;
            // Negated, so that a round without a real gain ends the polishing.
            if (!(best_f < before - 1e-9)) break;
        }
    }
};

// The values must be above 0; parse_vary and varied_values see to that.
std::vector<double> log_of(const std::vector<long double>& v) {
    std::vector<double> x;
    for (long double a : v) x.push_back(static_cast<double>(std::log(a)));
    return x;
}

// Clamps as LogSearch does when scoring. best_x is stored unclamped, so this gives back the very
// values that were scored.
std::vector<long double> exp_of(const std::vector<double>& x, const std::vector<double>& lb, const std::vector<double>& ub) {
    std::vector<long double> v;
    for (std::size_t i = 0; i < x.size(); ++i) v.push_back(std::exp(static_cast<long double>(std::clamp(x[i], lb[i], ub[i]))));
    return v;
}

// The samples of a yield estimate: the tolerance's values beside the varied ones, and for
// each sample the values a design gives them.
struct YieldSamples {
    std::vector<TolValue> values;   // the varied ones first, then the other toleranced ones
    std::vector<long double> u;     // runs x toleranced, common to every design
    std::vector<int> tol_of;        // per value of values: its toleranced index, or -1
    std::vector<long double> rel;   // per toleranced: half / |center|, a spread relative to the value
    std::vector<TolValue> tol;
    std::size_t runs = 0, nv = 0;

    // The runs designs of a design's varied values, into out (runs x values.size()).
    void fill(const std::vector<long double>& design, std::vector<long double>& out) const {
        // Each row of out is one sample's complete set of values, in the order of values, ready
        // for an evaluator built on them.
        const std::size_t w = values.size();
        out.resize(runs * w);
        for (std::size_t s = 0; s < runs; ++s) {
            const long double* us = &u[s * tol.size()];
            for (std::size_t i = 0; i < w; ++i) {
                const int t = tol_of[i];
                long double x;
                // A design value of 20k with rel 0.05 and a deviate of 0.5 becomes 20k * 1.025 =
                // 20.5k. A varied value without a tolerance (-1) is the same in each sample.
                if (i < nv) {
                    // A varied value keeps its spread relative to wherever the design puts it.
                    x = t < 0 ? design[i] : design[i] * (1 + rel[static_cast<std::size_t>(t)] * us[t]);
                } else {
                    // A value that isn't varied is here only because it has a tolerance, so t
                    // can't be -1; its sample doesn't depend on the design.
                    x = sample_value(tol[static_cast<std::size_t>(t)], us[t]);
                }
                out[s * w + i] = x;
            }
        }
    }
};

// Counts the samples that meet all goals and puts an interval around the share. A sample without
// an answer has a worst margin of -inf and counts as failed; with no runs the yield is NaN.
YieldEstimate estimate(const std::vector<MaskRule>& goals, const std::vector<GoalMargin>& m, std::size_t runs) {
    YieldEstimate y;
    y.runs = runs;
    for (std::size_t s = 0; s < runs; ++s)
        if (worst_scaled(goals, &m[s * goals.size()]) >= 0) ++y.passed;
    y.yield = runs ? static_cast<double>(y.passed) / static_cast<double>(runs) : NaN;
    const Interval i = yield_interval(y.passed, runs);
    y.lo = i.lo;
    y.hi = i.hi;
    return y;
}

// The starts of the continuous search: x0, then count - 1 points of the Kronecker sequence
// of the generalised golden ratio (frac(0.5 + j * alpha)), spread evenly over the box in
// any dimension.
std::vector<std::vector<double>> start_points(const std::vector<double>& x0, const std::vector<double>& lb,
                                              const std::vector<double>& ub, std::size_t count) {
    // The number of searched values. The sequence is fixed by d and j alone, so the same problem
    // starts from the same points each time.
    const std::size_t d = x0.size();
    // phi: the root above 1 of x^(d+1) = x + 1.
    double phi = 2;
    // A fixed-point iteration on x = (1 + x)^(1 / (d + 1)). For d = 1 it settles at 1.618, the
    // golden ratio.
    for (int it = 0; it < 60; ++it) phi = std::pow(1 + phi, 1.0 / static_cast<double>(d + 1));
    std::vector<double> alpha(d);
    for (std::size_t i = 0; i < d; ++i) alpha[i] = std::fmod(1 / std::pow(phi, static_cast<double>(i + 1)), 1.0);
    std::vector<std::vector<double>> out{x0};
    for (std::size_t j = 1; j < count; ++j) {
        std::vector<double> x(d);
        for (std::size_t i = 0; i < d; ++i) {
            // For d = 1 alpha is 0.618, so point 1 lies at frac(1.118) = 0.118 of the box and
            // point 2 at frac(1.736) = 0.736. The box is in logarithms, so the spread is even in
            // ratio, not in value.
            const double u = std::fmod(0.5 + static_cast<double>(j) * alpha[i], 1.0);
            x[i] = lb[i] + u * (ub[i] - lb[i]);
        }
        out.push_back(std::move(x));
    }
    return out;
}

// Adds an evaluator's totals since it was made, so call it once for each, after its last use; a
// second call would count its work twice.
void tally(OptimizeResult& r, const Evaluator& ev) {
    r.evaluations += ev.evaluations();
    r.batch_evaluations += ev.batch_evaluations();
    r.batch_redone += ev.batch_redone();
}

// A sample whose worst scaled margin the batch puts this near 0 is judged again exactly:
// far more than the batch's 1e-6 dB.
constexpr double YIELD_EDGE = 1e-3;

// How sharply the smoothed yield tells a sample in from one out, in scaled margin (0.1 dB).
constexpr double YIELD_SOFTNESS = 0.1;

}  // namespace

std::unique_ptr<Evaluator> exact_evaluator(const Circuit& c, const std::vector<TolValue>& values,
                                           const std::vector<MaskRule>& goals, const GoalGrid& grid, int threads) {
    return std::make_unique<ExactEvaluator>(c, values, goals, grid, threads);
}

// The design's own start plus a number that grows with the values. For 3 values that is 16, or 64
// when global; for 10 it is 21, or 81.
std::size_t search_starts(std::size_t varied, bool global) {
    return global ? 1 + std::max<std::size_t>(63, 8 * varied) : 1 + std::max<std::size_t>(15, 2 * varied);
}

std::unique_ptr<Evaluator> batch_evaluator(const Circuit& c, const std::vector<TolValue>& values,
                                           const std::vector<MaskRule>& goals, const GoalGrid& grid, int threads) {
    BatchSolver batch(c, values);
    // Falls back to the exact engine when the batch can't take this circuit. Such an evaluator
    // adds nothing to its batch count, so callers skip their exact re-check.
    if (!batch.usable()) return exact_evaluator(c, values, goals, grid, threads);
    return std::make_unique<BatchEvaluator>(c, values, goals, grid, threads, std::move(batch));
}

// Stores the values one by one and stops at the first that can't be encoded: on false, those
// before it are already in c.
bool apply_design(Circuit& c, const std::vector<Varied>& varied, const std::vector<long double>& values) {
    for (std::size_t i = 0; i < varied.size(); ++i)
        if (!store(c.components[varied[i].record], varied[i].field, values[i])) return false;
    return true;
}

// Replaces each series value by one of its two neighbours in the series, choosing the combination
// with the lowest objective. Few values are tried in all combinations; with more, a descent
// changes one value per round. ev ranks the candidates and exact gives the final verdict. The
// result may miss a goal: nothing here throws for that.
Design snap_to_series(Evaluator& ev, Evaluator& exact, const std::vector<MaskRule>& goals,
                      const std::vector<Varied>& varied, const std::vector<long double>& continuous, ESeries s) {
    const std::size_t n = varied.size(), ng = goals.size();
    std::vector<std::vector<long double>> choice(n);
    std::vector<std::size_t> snapped;
    for (std::size_t i = 0; i < n; ++i) {
        if (!varied[i].series) {
            choice[i] = {continuous[i]};
            continue;
        }
        const Bracket b = series_bracket(s, continuous[i]);
        choice[i] = {b.below};
        // A value already in the series has both neighbours equal and so no choice; leaving it out
        // of snapped halves the number of combinations.
        if (b.above != b.below) choice[i].push_back(b.above);
        if (choice[i].size() > 1) snapped.push_back(i);
    }
    std::vector<long double> values;
    std::vector<GoalMargin> m;
    // Evaluates the first count rows of values and returns the best row's index and objective; on
    // ties the first. The callers fill values beforehand and read the winner from it.
    const auto best_of = [&](std::size_t count) {
        m.resize(count * ng);
        ev.evaluate(values.data(), count, m.data());
        std::vector<double> f(count);
        double low = INF;
        for (std::size_t c = 0; c < count; ++c) low = std::min(low, f[c] = objective(goals, &m[c * ng]));
        if (ev.batch_evaluations() > 0 && low < NO_ANSWER) {
            // The batch's margins agree with the exact engine's to about 1e-6 dB: the
            // candidates that close to the best are told apart on the exact engine.
            const double near = low + 1e-4 + 1e-6 * std::fabs(low);
            // The margin for a tie grows with the size of the objective: for -0.5 the candidates
            // up to about -0.4999 are solved again.
            std::vector<std::size_t> close;
            std::vector<long double> again;
            for (std::size_t c = 0; c < count; ++c)
                if (f[c] <= near) {
                    close.push_back(c);
                    again.insert(again.end(), values.begin() + static_cast<std::ptrdiff_t>(c * n), values.begin() + static_cast<std::ptrdiff_t>((c + 1) * n));
                }
            std::vector<GoalMargin> em(close.size() * ng);
            exact.evaluate(again.data(), close.size(), em.data());
            // Only the close ones get exact figures; the rest keep the batch's.
            for (std::size_t k = 0; k < close.size(); ++k) f[close[k]] = objective(goals, &em[k * ng]);
        }
        std::size_t best = 0;
        double fb = INF;
        for (std::size_t c = 0; c < count; ++c)
            if (f[c] < fb) fb = f[c], best = c;
        return std::pair{best, fb};
    };
    std::vector<long double> design(n);
    if (snapped.size() <= MAX_SNAP_EXHAUSTIVE) {
        // Each bit of c picks below (0) or above (1) for one snapped value.
        const std::size_t count = std::size_t{1} << snapped.size();
        values.resize(count * n);
        for (std::size_t c = 0; c < count; ++c)
            for (std::size_t i = 0, bit = 0; i < n; ++i) {
                const bool two = choice[i].size() > 1;
                values[c * n + i] = choice[i][two ? (c >> bit) & 1 : 0];
                // The bit moves on only past values that have a choice. With three values of which
                // the middle one is fixed, c = 2 (binary 10) takes the first below and the third
                // above.
                bit += two;
            }
        const std::size_t best = best_of(count).first;
        design.assign(values.begin() + static_cast<std::ptrdiff_t>(best * n), values.begin() + static_cast<std::ptrdiff_t>((best + 1) * n));
    } else {
        std::vector<std::size_t> at(n, 0);
        for (std::size_t i = 0; i < n; ++i) design[i] = choice[i].size() > 1 ? series_nearest(s, continuous[i]) : choice[i][0];
        // at remembers which neighbour the design holds, so that 1 - at is the other one.
        for (std::size_t i = 0; i < n; ++i) at[i] = design[i] == choice[i][0] ? 0 : 1;
        values = design;
        // The objective to beat, for the design with each value at its nearest neighbour.
        double current = best_of(1).second;
        // Each round tries every single change at once and takes the best; a bounded number of rounds.
        for (std::size_t round = 0; round < 4 * snapped.size(); ++round) {
            values.clear();
            for (std::size_t k : snapped) {
                std::vector<long double> d = design;
                // Each row of values differs from the design in one snapped value, so row j stands
                // for a change of snapped[j].
                d[k] = choice[k][1 - at[k]];
                values.insert(values.end(), d.begin(), d.end());
            }
            const auto [best, f] = best_of(snapped.size());
            // Only a strict gain is taken, so the descent can't go back and forth between equal
            // designs.
            if (!(f < current)) break;
            const std::size_t k = snapped[best];
            at[k] = 1 - at[k];
            design[k] = choice[k][at[k]];
            current = f;
        }
    }
    // Judged on the exact engine, so the returned margins and objective don't carry the batch's
    // small differences.
    return judge(exact, goals, design);
}

// Runs the stages in order: start, search, check that the goals are met, then centring and
// snapping as asked. Each stage begins from the design the one before it settled on. Bad input and
// goals that can't be met both come out as OptimizeError.
OptimizeResult optimize(const Circuit& c, const std::vector<MaskRule>& goals, const std::vector<VaryRule>& vary,
                        const OptimizeOptions& o) {
    if (goals.empty()) throw OptimizeError(OptimizeError::Input::GOAL, "give at least one goal, as gain>=-6.1dB@10..600");
    if (vary.empty()) throw OptimizeError(OptimizeError::Input::VARY, "name at least one value to vary, as R or 'C 2 4'");
    OptimizeResult r;
    r.varied = varied_values(c, vary);
    r.grid = goal_grid(goals);
    const std::size_t n = r.varied.size();
    std::unique_ptr<Evaluator> ev = exact_evaluator(c, as_tol_values(r.varied), goals, r.grid, o.threads);

    std::vector<long double> start;
    // Isn't run itself: it holds the bounds in logarithms and later the winning point, while each
    // start below has a search of its own.
    LogSearch search{*ev, goals, {}, {}, {}, {}, INF, 0, 0};
    for (const Varied& v : r.varied) {
        // A nominal outside its bounds begins at the nearer bound, so r.start can differ from the
        // circuit as given.
        start.push_back(std::clamp(v.start, v.lo, v.hi));
        search.lb.push_back(static_cast<double>(std::log(v.lo)));
        search.ub.push_back(static_cast<double>(std::log(v.hi)));
    }
    r.start = judge(*ev, goals, start);
    // The starts, each searched on a thread with an evaluator of its own; every search is
    // deterministic (BOBYQA and COBYLA draw no random numbers), and so is the choice.
    const std::vector<std::vector<double>> starts = start_points(log_of(start), search.lb, search.ub, search_starts(n, o.global));
    const std::size_t total = o.max_evals ? o.max_evals : EVALS_PER_START * starts.size();
    // A search of n values gets at least about 10 * (n + 2) evaluations; a small budget therefore
    // means fewer starts, not starved ones. With 1000 evaluations and 3 values there is room for
    // 1000 / 50 = 20, cut to the 16 starts there are, with 62 evaluations each.
    const std::size_t k = std::clamp<std::size_t>(total / std::max<std::size_t>(1, 10 * (n + 2)), 1, starts.size());
    const std::size_t per = std::max<std::size_t>(1, total / k);
    std::vector<std::vector<double>> ends(k);
    std::vector<double> end_f(k, INF);
    std::vector<std::size_t> end_calls(k, 0);
    {
        // No more threads than searches.
        Pool pool(std::min<int>(o.threads > 0 ? o.threads : default_threads(), static_cast<int>(k)));
        pool.for_each(k, [&](std::size_t i, int) {
            // Single-threaded, since the pool already spreads the searches. An evaluator counts
            // its work and keeps a workspace, so it isn't shared between them.
            std::unique_ptr<Evaluator> own = exact_evaluator(c, as_tol_values(r.varied), goals, r.grid, 1);
            std::vector<GoalMargin> one(goals.size());
            LogSearch s{*own, goals, search.lb, search.ub, {}, {}, INF, 0, per};
            s.score = [&](const std::vector<long double>& v) {
                own->evaluate(v.data(), 1, one.data());
                return objective(goals, one.data());
            };
            // Gives polish() a point to return to even if the search scores nothing; best_f is
            // still infinite, so the first finite score replaces it.
            s.best_x = starts[i];
            s.polish(starts[i], 0.3);
            ends[i] = s.best_x;
            end_f[i] = s.best_f;
            end_calls[i] = own->evaluations();
        });
    }
    std::size_t best = 0;
    for (std::size_t i = 0; i < k; ++i) {
        // Results are stored by index and compared in that order, so of equal ends the earliest
        // start wins, whichever thread finished first.
        if (end_f[i] < end_f[best]) best = i;
        r.evaluations += end_calls[i];
    }
    r.starts = k;
    search.best_x = ends[best];
    // Judged again to get the margins of each goal, since a search keeps only the objective.
    r.fit = judge(*ev, goals, exp_of(search.best_x, search.lb, search.ub));
    if (r.start.objective < r.fit.objective) r.fit = r.start;  // never worse than where it began
    if (!r.fit.meets()) {
        std::size_t worst = 0;
        double w = INF;
        for (std::size_t g = 0; g < goals.size(); ++g) {
            // Picks the goal to name by its scaled miss, leaving out the weight; a goal without an
            // answer counts as the worst.
            const double s = std::isnan(r.fit.margins[g].worst) ? -INF : r.fit.margins[g].worst / goal_scale(goals[g]);
            if (s < w) w = s, worst = g;
        }
        const double m = r.fit.margins[worst].worst;
        // Six digits: a figure to read, not to read back.
        char miss[32];
        std::snprintf(miss, sizeof miss, "%.6g", -m);
        throw OptimizeError(OptimizeError::Input::GOAL,
                            "'" + goals[worst].text + "': no choice of the varied values within their bounds meets it; the best design found " +
                                (std::isnan(m) ? std::string("has no answer") : std::string("misses it by ") + miss + " " + quantity_unit(goals[worst].quantity)));
    }

    if (o.centre) {
        YieldSamples ys;
        try {
            ys.tol = toleranced_values(c, o.tol, &r.notes);
        } catch (const StudyError& e) {
            throw OptimizeError(OptimizeError::Input::TOL, e.detail);
        }
        if (ys.tol.empty()) throw OptimizeError(OptimizeError::Input::TOL, "no value of the circuit has a tolerance: give one, as R=5%");
        ys.runs = o.runs;
        ys.nv = n;
        ys.values = as_tol_values(r.varied);
        // One entry for each value: -1 until a tolerance is found for the varied ones, while those
        // appended below get theirs at once.
        ys.tol_of.assign(n, -1);
        for (std::size_t t = 0; t < ys.tol.size(); ++t) {
            const TolValue& tv = ys.tol[t];
            // A centre of 0 has no relative spread, so it gets 0 instead of a division by zero.
            ys.rel.push_back(tv.center != 0 ? static_cast<long double>(tv.half / std::fabs(tv.center)) : 0.0L);
            bool is_varied = false;
            // Matched by record and field. A toleranced value that is varied keeps its varied
            // column; the others are added after it, so the first n columns stay the design.
            for (std::size_t i = 0; i < n; ++i)
                if (r.varied[i].record == tv.record && r.varied[i].field == tv.field) ys.tol_of[i] = static_cast<int>(t), is_varied = true;
            if (!is_varied) {
                ys.values.push_back(tv);
                ys.tol_of.push_back(static_cast<int>(t));
            }
        }
        ys.u.resize(ys.runs * ys.tol.size());
        // Each run's deviates are drawn once, from the seed and the run's number, and used for
        // every design. Two yields then differ because of the designs, not because of the draw.
        for (std::size_t s = 0; s < ys.runs; ++s) draw_sample(o.seed, s, o.dist, ys.tol.size(), &ys.u[s * ys.tol.size()]);
        std::unique_ptr<Evaluator> yev = batch_evaluator(c, ys.values, goals, r.grid, o.threads);
        std::unique_ptr<Evaluator> yexact = exact_evaluator(c, ys.values, goals, r.grid, o.threads);
        std::vector<long double> batch;
        std::vector<GoalMargin> m(ys.runs * goals.size());
        // Overwrites batch and m, which yield_of and the centring's score both read straight
        // afterwards; a result needed later must be taken out before the next call.
        const auto margins_of = [&](const std::vector<long double>& design) {
            ys.fill(design, batch);
            yev->evaluate(batch.data(), ys.runs, m.data());
        };
        const auto yield_of = [&](const std::vector<long double>& design) {
            margins_of(design);
            if (yev->batch_evaluations() > 0) {
                // A sample this near the mask's edge is counted as the exact engine has it.
                const std::size_t w = ys.values.size(), ng = goals.size();
                std::vector<std::size_t> edge;
                std::vector<long double> again;
                // worst_scaled is 0 at the edge, so a sample at 0.0004 is solved again and one at
                // 0.5 isn't.
                for (std::size_t s = 0; s < ys.runs; ++s)
                    if (const double x = worst_scaled(goals, &m[s * ng]); std::fabs(x) < YIELD_EDGE) {
                        edge.push_back(s);
                        again.insert(again.end(), batch.begin() + static_cast<std::ptrdiff_t>(s * w), batch.begin() + static_cast<std::ptrdiff_t>((s + 1) * w));
                    }
                std::vector<GoalMargin> em(edge.size() * ng);
                yexact->evaluate(again.data(), edge.size(), em.data());
                // Writes the exact margins over the batch's, so that estimate() below counts them
                // without knowing which were redone.
                for (std::size_t k = 0; k < edge.size(); ++k) std::copy(&em[k * ng], &em[(k + 1) * ng], &m[edge[k] * ng]);
            }
            return estimate(goals, m, ys.runs);
        };
        // The count that the centred design has to beat.
        r.yield_fit = yield_of(r.fit.values);
        LogSearch centre{*yev, goals, search.lb, search.ub, {}, {}, INF, 0, o.centre_evals};
        centre.score = [&](const std::vector<long double>& v) {
            margins_of(v);
            // The smoothed share of samples in the mask: the same samples for every design,
            // so a small move of the design moves this a little.
            double sum = 0;
            for (std::size_t s = 0; s < ys.runs; ++s) {
                const double w = worst_scaled(goals, &m[s * goals.size()]);
                // A sample on the edge counts 0.5, one with a scaled margin of 0.1 counts 0.73 and
                // one at -0.1 counts 0.27. A plain count would stay flat between jumps and give
                // the search nothing to follow.
                sum += w == -INF ? 0 : 1 / (1 + std::exp(-w / YIELD_SOFTNESS));
            }
            // Negated because the search minimises.
            return -sum / static_cast<double>(ys.runs);
        };
        // Begins at the fit with a smaller step than the search before it: a factor of about 1.1.
        centre.polish(log_of(r.fit.values), 0.1);
        Design centred = judge(*ev, goals, exp_of(centre.best_x, centre.lb, centre.ub));
        YieldEstimate yc = yield_of(centred.values);
        // The centring keeps the fit unless more samples meet the goals: at equal counts the
        // smoothed yield can trade a wide margin of one goal for a sliver of another.
        if (yc.passed <= r.yield_fit->passed) {
            centred = r.fit;
            yc = *r.yield_fit;
        }
        r.centred = centred;
        r.yield_centred = yc;
        if (o.series) {
            std::unique_ptr<Evaluator> sev = batch_evaluator(c, as_tol_values(r.varied), goals, r.grid, o.threads);
            // Snaps the centred design, so the yield is then estimated for the values that would
            // really be used; ev serves as the exact evaluator.
            r.series = snap_to_series(*sev, *ev, goals, r.varied, r.centred->values, *o.series);
            r.yield_series = yield_of(r.series->values);
            tally(r, *sev);
        }
        // ev is tallied here, after its last use. The searches had evaluators of their own, whose
        // counts were added when their ends were compared.
        tally(r, *ev);
        tally(r, *yev);
        tally(r, *yexact);
        return r;
    }
    // Without centring the fit itself is snapped, and no yield is estimated.
    if (o.series) {
        std::unique_ptr<Evaluator> sev = batch_evaluator(c, as_tol_values(r.varied), goals, r.grid, o.threads);
        r.series = snap_to_series(*sev, *ev, goals, r.varied, r.fit.values, *o.series);
        tally(r, *sev);
    }
    tally(r, *ev);
    return r;
}

}  // namespace korvu::studies
