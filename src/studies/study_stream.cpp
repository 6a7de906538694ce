#include "studies/study_stream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#include "core/full_text.h"
#include "studies/batch_solver.h"
#include "studies/pool.h"
#include "studies/study_error.h"

namespace korvu::inline KORVU_NS::studies {

namespace {

// Samples a job: large enough for the batches' vectors, small enough to spread the runs.
constexpr std::size_t BLOCK = 128;
// The first runs are kept whole, for the brackets of the percentiles; a study of no more
// runs is kept whole and needs no second pass.
constexpr long double PILOT_BYTES = 48e6L;
constexpr std::size_t PILOT_MIN = 2048;
// The percentiles a study gives, and how many rank deviations a bracket spans each side.
constexpr long double TARGETS[3] = {1, 50, 99};
constexpr long double BRACKET_SIGMAS = 4;  // as StudyInput's default

constexpr long double INF = std::numeric_limits<long double>::infinity();

// -0 is 0, so that any order of equal values selects the same bits.
template <class T>
T plain(T x) {
    return x == 0 ? T(0) : x;
}

double phase_near(double phase, long double nominal) {
    return static_cast<double>(nominal + phase_difference(phase, nominal));
}

// Linear between neighbouring ranks; an infinite end wins wherever it has any weight.
long double between(long double below, long double above, long double t) {
    if (t == 0 || below == above || std::isinf(below)) return below;
    if (std::isinf(above)) return above;
    return below + t * (above - below);
}

long double gain_of(const Solution& s) {
    return s.zero_gain ? -INF : to_ld(s.gain);
}

// The solutions of one job: statistics' values in T (the exact engine's long double, or the
// batch's double), and the block the caller sees.
template <class T>
struct Job {
    std::vector<long double> u, x;
    std::vector<T> gain, phase;
    std::vector<double> dgain, dphase, zin, zout;
    std::vector<std::uint8_t> ok;
    std::vector<std::string> why;
    BatchSolver::Out out;
    std::size_t batched = 0;  // of this job's samples, the ones a batch solved
};

struct Shared {
    const StudyInput& in;
    const ToleranceRuns& nominal;
    const BatchSolver* batch;  // null: every sample on the exact engine
    std::vector<double> dfreqs;
};

// Run s's sample on the exact engine at the frequencies listed (indices into in.freqs), into
// column s of the job's arrays ([k * count + s] for the k-th listed). False with why set when
// the engine refuses it.
template <class T>
bool solve_exact(const Shared& sh, const std::vector<std::size_t>& at, Job<T>& j, std::size_t s, std::size_t count,
                 Workspace& ws) {
    const std::vector<TolValue>& values = *sh.in.values;
    Circuit sample = *sh.in.circuit;
    if (!set_values(sample, values, &j.u[s * values.size()])) {
        j.why[s] = "a value beyond the range of a 6-byte real";
        return false;
    }
    const Engine e(std::move(sample));
    for (std::size_t k = 0; k < at.size(); ++k) {
        const std::size_t i = at[k];
        const Solution sol = e.solve(sh.in.freqs[i], ws);
        if (sol.error) {
            j.why[s] = std::string(sol.error->what()) + " (at " + full_text(to_ld(sh.in.freqs[i])) + " Hz)";
            return false;
        }
        if (sol.refused || sol.bad_records) {
            j.why[s] = "a component record that could not be stamped";
            return false;
        }
        const std::size_t c = k * count + s;
        const long double g = gain_of(sol);
        const long double p = sh.nominal.nominal_phase[i] + phase_difference(to_ld(sol.phase), sh.nominal.nominal_phase[i]);
        j.gain[c] = plain(static_cast<T>(g));
        j.phase[c] = plain(static_cast<T>(p));
        if constexpr (!std::is_same_v<T, double>) {
            j.dgain[c] = static_cast<double>(g);
            j.dphase[c] = static_cast<double>(p);
        }
        j.zin[c] = static_cast<double>(to_ld(sol.zin));
        j.zout[c] = static_cast<double>(to_ld(sol.zout));
    }
    return true;
}

// Runs first..first+count at the listed frequencies.
template <class T>
void solve_job(const Shared& sh, const std::vector<std::size_t>& at, std::size_t first, std::size_t count, Job<T>& j,
               Workspace& ws) {
    const std::size_t nv = sh.in.values->size(), nf = at.size(), n = nf * count;
    j.u.resize(count * nv);
    for (std::size_t s = 0; s < count; ++s) study_deviates(sh.in, first + s, &j.u[s * nv]);
    // Every value a sample that gives a curve has is written below; a refused one's are not read.
    j.gain.resize(n);
    j.phase.resize(n);
    if constexpr (!std::is_same_v<T, double>) {
        j.dgain.resize(n);
        j.dphase.resize(n);
    }
    j.zin.resize(n);
    j.zout.resize(n);
    j.ok.assign(count, 1);
    j.why.assign(count, std::string());
    std::vector<std::uint8_t> exact(count, 1);
    j.batched = 0;
    if (sh.batch) {
        // The batch takes the values value-major, the samples innermost.
        j.x.resize(count * nv);
        for (std::size_t s = 0; s < count; ++s)
            for (std::size_t v = 0; v < nv; ++v) j.x[v * count + s] = sample_value((*sh.in.values)[v], j.u[s * nv + v]);
        std::vector<double> f(nf);
        for (std::size_t k = 0; k < nf; ++k) f[k] = sh.dfreqs[at[k]];
        sh.batch->solve(j.x.data(), count, f.data(), nf, j.out);
        for (std::size_t s = 0; s < count; ++s) {
            exact[s] = j.out.exact_needed[s];
            j.batched += !exact[s];
        }
        for (std::size_t k = 0; k < nf; ++k) {
            const long double nominal = sh.nominal.nominal_phase[at[k]];
            for (std::size_t s = 0; s < count; ++s) {
                if (exact[s]) continue;
                const std::size_t c = k * count + s;
                const double g = j.out.gain[c], p = phase_near(j.out.phase[c], nominal);
                j.gain[c] = plain(static_cast<T>(g));
                j.phase[c] = plain(static_cast<T>(p));
                j.zin[c] = j.out.zin[c];
                j.zout[c] = j.out.zout[c];
            }
        }
    }
    for (std::size_t s = 0; s < count; ++s)
        if (exact[s] && !solve_exact(sh, at, j, s, count, ws)) j.ok[s] = 0;
}

// One percentile's bracket: the values that can hold its ranks are those in lo..hi;
// below counts the values under lo.
template <class T>
struct Bracket {
    T lo = -std::numeric_limits<T>::infinity(), hi = std::numeric_limits<T>::infinity();
    bool open = true;   // still to be resolved
    double share = 1;   // of the first runs, the part within
};

// What one thread gathers of one quantity at one frequency.
template <class T>
struct Gather {
    T min = 0, max = 0;
    std::size_t argmin = 0, argmax = 0;
    bool any = false;
    // Of each bracket: the values under lo, equal to lo, equal to hi (when hi is above lo),
    // and those between, kept. Ties are counted, not kept: a value every run shares costs
    // nothing.
    std::size_t below[3] = {0, 0, 0}, at_lo[3] = {0, 0, 0}, at_hi[3] = {0, 0, 0};
    std::vector<T> in[3];

    void extremes(T v, std::size_t run) {
        if (!any || v < min || (v == min && run < argmin)) min = v, argmin = run;
        if (!any || v > max || (v == max && run < argmax)) max = v, argmax = run;
        any = true;
    }
};

template <class T>
T select(std::vector<T>& v, std::size_t k) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

template <class T>
class Study {
public:
    Study(const StudyInput& in, const ToleranceRuns& nominal, const BatchSolver* batch, StudyResult& out)
        : sh_{in, nominal, batch, {}}, out_(out), nf_(in.freqs.size()) {
        for (const WorkReal f : in.freqs) sh_.dfreqs.push_back(static_cast<double>(to_ld(f)));
        runs_ = study_runs(in);
        out_.runs.runs = runs_;
        out_.runs.ok.assign(runs_, 0);
        const long double per_run = static_cast<long double>(std::max<std::size_t>(nf_, 1)) * 2 * sizeof(T);
        pilot_ = std::min(runs_, in.kept_runs ? in.kept_runs : std::max(PILOT_MIN, static_cast<std::size_t>(PILOT_BYTES / per_run)));
        all_.resize(nf_);
        for (std::size_t i = 0; i < nf_; ++i) all_[i] = i;
    }

    void run(Pool& pool, const std::function<void(const SampleBlock&, int)>& each) {
        pool_ = &pool;
        const int slots = pool.threads();
        refusals_.assign(static_cast<std::size_t>(slots), {});
        jobs_.resize(static_cast<std::size_t>(slots));
        ws_.resize(static_cast<std::size_t>(slots));
        batched_.assign(static_cast<std::size_t>(slots), 0);
        // The first runs, kept whole.
        kept_gain_.assign(nf_ * pilot_, 0);
        kept_phase_.assign(nf_ * pilot_, 0);
        pass(pool, 0, pilot_, all_, [&](Job<T>& j, std::size_t first, std::size_t count, int slot) {
            keep(j, first, count, slot);
            batched_[static_cast<std::size_t>(slot)] += j.batched;
            hand_on(j, first, count, each, slot);
        });
        if (pilot_ == runs_) {
            count_batched();
            finish_refusals();
            whole();
            return;
        }
        brackets();
        gathers_.assign(static_cast<std::size_t>(slots), std::vector<Gather<T>>(2 * nf_));
        // Room for each thread's share of the values between the brackets, so they are not
        // copied on growing: the kept runs' first, and the others' once the kept are freed.
        const auto room = [&](double runs, bool first_only) {
            for (std::size_t k = 0; k < (first_only ? 1 : gathers_.size()); ++k)
                for (std::size_t which = 0; which < 2 * nf_; ++which)
                    for (int t = 0; t < 3; ++t) {
                        std::vector<T>& in = gathers_[k][which].in[t];
                        in.reserve(in.size() + static_cast<std::size_t>(brackets_[which][static_cast<std::size_t>(t)].share * runs) + 64);
                    }
        };
        room(static_cast<double>(pilot_), true);
        gather_kept();
        free_kept();
        room(static_cast<double>(runs_ - pilot_) / slots * 1.15, false);
        pass(pool, pilot_, runs_ - pilot_, all_, [&](Job<T>& j, std::size_t first, std::size_t count, int slot) {
            note_refusals(j, first, count, slot);
            gather(j, all_, first, count, gathers_[static_cast<std::size_t>(slot)]);
            batched_[static_cast<std::size_t>(slot)] += j.batched;
            hand_on(j, first, count, each, slot);
        });
        count_batched();
        finish_refusals();
        merge();
        // A rank outside its bracket (seldom: the first runs misjudged it) takes a pass of its own.
        while (settle()) {
            std::vector<std::size_t> at;
            for (std::size_t i = 0; i < nf_; ++i)
                if (open_at(i)) at.push_back(i);
            for (auto& g : gathers_) g.assign(2 * nf_, Gather<T>{});
            pass(pool, 0, runs_, at, [&](Job<T>& j, std::size_t first, std::size_t count, int slot) {
                gather(j, at, first, count, gathers_[static_cast<std::size_t>(slot)]);
            });
            merge_open();
        }
    }

private:
    using Take = std::function<void(Job<T>&, std::size_t first, std::size_t count, int slot)>;

    void pass(Pool& pool, std::size_t first, std::size_t n, const std::vector<std::size_t>& at, const Take& take) {
        const std::size_t jobs = (n + BLOCK - 1) / BLOCK;
        if (first == 0) ++out_.passes;
        pool.for_each(jobs, [&](std::size_t job, int slot) {
            const std::size_t a = first + job * BLOCK, count = std::min(BLOCK, first + n - a);
            Job<T>& j = jobs_[static_cast<std::size_t>(slot)];
            solve_job(sh_, at, a, count, j, ws_[static_cast<std::size_t>(slot)]);
            take(j, a, count, slot);
        });
    }

    void note_refusals(Job<T>& j, std::size_t first, std::size_t count, int slot) {
        for (std::size_t s = 0; s < count; ++s) {
            out_.runs.ok[first + s] = j.ok[s];
            if (!j.ok[s]) refusals_[static_cast<std::size_t>(slot)].push_back({first + s, std::move(j.why[s])});
        }
    }

    void keep(Job<T>& j, std::size_t first, std::size_t count, int slot) {
        note_refusals(j, first, count, slot);
        for (std::size_t i = 0; i < nf_; ++i)
            for (std::size_t s = 0; s < count; ++s) {
                kept_gain_[i * pilot_ + first + s] = j.gain[i * count + s];
                kept_phase_[i * pilot_ + first + s] = j.phase[i * count + s];
            }
    }

    void hand_on(const Job<T>& j, std::size_t first, std::size_t count,
                 const std::function<void(const SampleBlock&, int)>& each, int slot) {
        if (!each) return;
        SampleBlock b;
        b.first = first;
        b.count = count;
        b.freqs = nf_;
        b.u = j.u.data();
        if constexpr (std::is_same_v<T, double>) {
            b.gain = j.gain.data();
            b.phase = j.phase.data();
        } else {
            b.gain = j.dgain.data();
            b.phase = j.dphase.data();
        }
        b.zin = j.zin.data();
        b.zout = j.zout.data();
        b.ok = j.ok.data();
        each(b, slot);
    }

    void count_batched() {
        for (const std::size_t b : batched_) out_.batch_solved += b;
    }

    void finish_refusals() {
        for (std::vector<Refusal>& list : refusals_)
            for (Refusal& f : list) out_.runs.refused.push_back(std::move(f));
        std::sort(out_.runs.refused.begin(), out_.runs.refused.end(),
                  [](const Refusal& a, const Refusal& b) { return a.sample < b.sample; });
        refusals_.clear();
        analysed_ = out_.runs.analysed();
    }

    std::vector<T>& kept(int q) { return q ? kept_phase_ : kept_gain_; }
    std::vector<Envelope>& env(int q) { return q ? out_.env.phase : out_.env.gain; }

    // The first runs' values of one quantity at one frequency, over the runs that gave a curve.
    std::vector<T> kept_values(int q, std::size_t i) const {
        const std::vector<T>& all = q ? kept_phase_ : kept_gain_;
        std::vector<T> v;
        v.reserve(pilot_);
        for (std::size_t s = 0; s < pilot_; ++s)
            if (out_.runs.ok[s]) v.push_back(all[i * pilot_ + s]);
        return v;
    }

    // Every run kept: the envelopes straight from them.
    void whole() {
        out_.env.gain.assign(nf_, Envelope{});
        out_.env.phase.assign(nf_, Envelope{});
        if (analysed_ == 0) return;
        parallel(2 * nf_, [&](std::size_t job) {
            const int q = static_cast<int>(job / nf_);
            const std::size_t i = job % nf_;
            Gather<T> g;
            const std::vector<T>& all = kept(q);
            for (std::size_t s = 0; s < pilot_; ++s)
                if (out_.runs.ok[s]) g.extremes(all[i * pilot_ + s], s);
            Envelope& e = env(q)[i];
            e.min = static_cast<long double>(g.min);
            e.max = static_cast<long double>(g.max);
            e.argmin = g.argmin;
            e.argmax = g.argmax;
            long double* p[3] = {&e.p1, &e.p50, &e.p99};
            // With no run refused, the kept values themselves, which are not read again.
            if (analysed_ == pilot_) {
                three_percentiles(kept(q).data() + i * pilot_, pilot_, p);
                return;
            }
            std::vector<T> v = kept_values(q, i);
            three_percentiles(v.data(), v.size(), p);
        });
    }

    // The median first: the lower percentile then lies in the part below it, the upper in
    // the part above, so each later selection looks at half the values.
    static void three_percentiles(T* v, std::size_t n, long double* p[3]) {
        std::size_t k[3];
        long double frac[3];
        for (int t = 0; t < 3; ++t) {
            const long double h = static_cast<long double>(n - 1) * TARGETS[t] / 100;
            k[t] = static_cast<std::size_t>(std::floor(h));
            frac[t] = h - static_cast<long double>(k[t]);
        }
        const auto it = [&](std::size_t i) { return v + i; };
        // The value of rank r once nth_element has put it in [lo, hi), and of rank r + 1,
        // the least of the ranks after it up to the end given.
        const auto take = [&](int t, std::size_t lo, std::size_t hi, std::size_t next_end) {
            std::nth_element(it(lo), it(k[t]), it(hi));
            const T below = v[k[t]];
            if (k[t] + 1 >= n) return static_cast<long double>(below);
            const T above = *std::min_element(it(k[t] + 1), it(next_end));
            return between(static_cast<long double>(below), static_cast<long double>(above), frac[t]);
        };
        *p[1] = take(1, 0, n, n);
        if (k[2] > k[1]) *p[2] = take(2, k[1] + 1, n, n);
        *p[0] = k[0] < k[1] ? take(0, 0, k[1], k[1] + 1) : take(0, 0, n, n);
        // Too few runs to part them: each from all of them.
        if (k[2] <= k[1]) *p[2] = take(2, 0, n, n);
    }

    // The first runs judge where each percentile of all of them lies, give or take
    // BRACKET_SIGMAS deviations of a rank.
    void brackets() {
        brackets_.assign(2 * nf_, std::array<Bracket<T>, 3>{});
        parallel(2 * nf_, [&](std::size_t job) {
            const int q = static_cast<int>(job / nf_);
            const std::size_t i = job % nf_;
            std::vector<T> v = kept_values(q, i);
            if (v.empty()) return;
            std::sort(v.begin(), v.end());
            const long double n = static_cast<long double>(v.size());
            for (int t = 0; t < 3; ++t) {
                const long double p = TARGETS[t] / 100;
                const long double h = (n - 1) * p;
                const long double spread = sh_.in.bracket_sigmas * std::sqrt(n * p * (1 - p)) + (sh_.in.bracket_sigmas > 0 ? 2 : 0);
                const long double a = std::floor(h - spread), b = std::ceil(h + 1 + spread);
                Bracket<T>& br = brackets_[job][static_cast<std::size_t>(t)];
                if (a > 0) br.lo = v[static_cast<std::size_t>(a)];
                if (b < n - 1) br.hi = v[static_cast<std::size_t>(b)];
                br.share = static_cast<double>((std::min(b, n - 1) - std::max(a, 0.0L) + 1) / n);
            }
        });
    }

    void free_kept() {
        std::vector<T>().swap(kept_gain_);
        std::vector<T>().swap(kept_phase_);
    }

    // The kept runs into the first thread's gathers, before their memory goes.
    void gather_kept() {
        std::vector<Gather<T>>& g = gathers_[0];
        for (int q = 0; q < 2; ++q)
            for (std::size_t i = 0; i < nf_; ++i)
                for (std::size_t s = 0; s < pilot_; ++s)
                    if (out_.runs.ok[s]) add(g[static_cast<std::size_t>(q) * nf_ + i], q * nf_ + i, kept(q)[i * pilot_ + s], s);
    }

    void add(Gather<T>& g, std::size_t which, T v, std::size_t run) {
        g.extremes(v, run);
        const std::array<Bracket<T>, 3>& br = brackets_[which];
        for (int t = 0; t < 3; ++t) {
            if (!br[static_cast<std::size_t>(t)].open) continue;
            const Bracket<T>& b = br[static_cast<std::size_t>(t)];
            if (v < b.lo) ++g.below[t];
            else if (v == b.lo) ++g.at_lo[t];
            else if (v < b.hi) g.in[t].push_back(v);
            else if (v == b.hi) ++g.at_hi[t];
        }
    }

    void gather(const Job<T>& j, const std::vector<std::size_t>& at, std::size_t first, std::size_t count,
                std::vector<Gather<T>>& g) {
        for (std::size_t k = 0; k < at.size(); ++k)
            for (int q = 0; q < 2; ++q) {
                const std::size_t which = static_cast<std::size_t>(q) * nf_ + at[k];
                const T* v = q ? &j.phase[k * count] : &j.gain[k * count];
                for (std::size_t s = 0; s < count; ++s)
                    if (j.ok[s]) add(g[which], which, v[s], first + s);
            }
    }

    // The threads' gathers as one.
    Gather<T> merged(std::size_t which) {
        Gather<T> m;
        std::size_t total[3] = {0, 0, 0};
        for (std::vector<Gather<T>>& per : gathers_) {
            Gather<T>& g = per[which];
            if (g.any) {
                m.extremes(g.min, g.argmin);
                m.extremes(g.max, g.argmax);
            }
            for (int t = 0; t < 3; ++t) total[t] += g.in[t].size();
        }
        for (int t = 0; t < 3; ++t) m.in[t].reserve(total[t]);
        for (std::vector<Gather<T>>& per : gathers_) {
            Gather<T>& g = per[which];
            for (int t = 0; t < 3; ++t) {
                m.below[t] += g.below[t];
                m.at_lo[t] += g.at_lo[t];
                m.at_hi[t] += g.at_hi[t];
                m.in[t].insert(m.in[t].end(), g.in[t].begin(), g.in[t].end());
                std::vector<T>().swap(g.in[t]);
            }
        }
        return m;
    }

    void merge() {
        out_.env.gain.assign(nf_, Envelope{});
        out_.env.phase.assign(nf_, Envelope{});
        merged_.assign(2 * nf_, Gather<T>{});
        if (analysed_ == 0) return;
        parallel(2 * nf_, [&](std::size_t which) {
            merged_[which] = merged(which);
            Envelope& e = env(static_cast<int>(which / nf_))[which % nf_];
            e.min = static_cast<long double>(merged_[which].min);
            e.max = static_cast<long double>(merged_[which].max);
            e.argmin = merged_[which].argmin;
            e.argmax = merged_[which].argmax;
            resolve(which);
        });
    }

    // Each open percentile whose ranks lie in its gathered values is taken; the others get a
    // bracket open on the side their ranks lie.
    void resolve(std::size_t which) {
        {
            Envelope& e = env(static_cast<int>(which / nf_))[which % nf_];
            long double* p[3] = {&e.p1, &e.p50, &e.p99};
            for (int t = 0; t < 3; ++t) {
                Bracket<T>& br = brackets_[which][static_cast<std::size_t>(t)];
                if (!br.open) continue;
                Gather<T>& g = merged_[which];
                const long double h = static_cast<long double>(analysed_ - 1) * TARGETS[t] / 100;
                const std::size_t k = static_cast<std::size_t>(std::floor(h));
                const std::size_t need = std::min(k + 1, analysed_ - 1);
                std::vector<T>& v = g.in[t];
                // The ranks below, at lo, between and at hi, in order.
                const std::size_t start = g.below[t], mid = start + g.at_lo[t], top = mid + v.size(), end = top + g.at_hi[t];
                const auto at = [&](std::size_t rank) {
                    if (rank < mid) return br.lo;
                    if (rank >= top) return br.hi;
                    return select(v, rank - mid);
                };
                if (start <= k && need < end) {
                    const long double below = static_cast<long double>(at(k));
                    *p[t] = k + 1 >= analysed_ ? below : between(below, static_cast<long double>(at(k + 1)), h - static_cast<long double>(k));
                    br.open = false;
                } else if (k < start) {
                    br.hi = br.lo;
                    br.lo = -std::numeric_limits<T>::infinity();
                } else {
                    br.lo = br.hi;
                    br.hi = std::numeric_limits<T>::infinity();
                }
                std::vector<T>().swap(v);
                g.below[t] = g.at_lo[t] = g.at_hi[t] = 0;
            }
        }
    }

    void merge_open() {
        parallel(2 * nf_, [&](std::size_t which) {
            Gather<T> m = merged(which);
            for (int t = 0; t < 3; ++t) {
                merged_[which].below[t] = m.below[t];
                merged_[which].at_lo[t] = m.at_lo[t];
                merged_[which].at_hi[t] = m.at_hi[t];
                merged_[which].in[t] = std::move(m.in[t]);
            }
            resolve(which);
        });
    }

    bool open_at(std::size_t i) const {
        for (int q = 0; q < 2; ++q)
            for (const Bracket<T>& b : brackets_[static_cast<std::size_t>(q) * nf_ + i])
                if (b.open) return true;
        return false;
    }
    bool settle() const {
        if (analysed_ == 0) return false;
        for (std::size_t i = 0; i < nf_; ++i)
            if (open_at(i)) return true;
        return false;
    }

    void parallel(std::size_t n, const std::function<void(std::size_t)>& work) {
        pool_->for_each(n, [&](std::size_t i, int) { work(i); });
    }

    Shared sh_;
    Pool* pool_ = nullptr;
    StudyResult& out_;
    std::size_t nf_, runs_ = 0, pilot_ = 0, analysed_ = 0;
    std::vector<std::size_t> all_;
    std::vector<Job<T>> jobs_;
    std::vector<Workspace> ws_;
    std::vector<std::size_t> batched_;
    std::vector<std::vector<Refusal>> refusals_;
    std::vector<T> kept_gain_, kept_phase_;
    std::vector<std::array<Bracket<T>, 3>> brackets_;
    std::vector<std::vector<Gather<T>>> gathers_;
    std::vector<Gather<T>> merged_;
};

// The runs the envelopes name, at the frequencies they name them, again on the exact engine.
void named_runs_exactly(const StudyInput& in, StudyResult& r, Pool& pool) {
    struct Named {
        std::size_t run;
        std::vector<std::pair<std::size_t, long double*>> at;  // frequency, the value it gives
        std::vector<int> what;                                 // 0 gain, 1 phase
    };
    std::vector<Named> named;
    auto name = [&](std::size_t run, std::size_t i, int q, long double* v) {
        auto it = std::find_if(named.begin(), named.end(), [&](const Named& n) { return n.run == run; });
        if (it == named.end()) it = named.insert(named.end(), Named{run, {}, {}});
        it->at.emplace_back(i, v);
        it->what.push_back(q);
    };
    for (std::size_t i = 0; i < r.env.gain.size(); ++i) {
        name(r.env.gain[i].argmin, i, 0, &r.env.gain[i].min);
        name(r.env.gain[i].argmax, i, 0, &r.env.gain[i].max);
        name(r.env.phase[i].argmin, i, 1, &r.env.phase[i].min);
        name(r.env.phase[i].argmax, i, 1, &r.env.phase[i].max);
    }
    const std::size_t nv = in.values->size();
    std::vector<Workspace> ws(static_cast<std::size_t>(pool.threads()));
    pool.for_each(named.size(), [&](std::size_t k, int slot) {
        const Named& n = named[k];
        std::vector<long double> u(nv);
        study_deviates(in, n.run, u.data());
        Circuit sample = *in.circuit;
        if (!set_values(sample, *in.values, u.data())) return;  // the batch refused it too
        const Engine e(std::move(sample));
        for (std::size_t a = 0; a < n.at.size(); ++a) {
            const std::size_t i = n.at[a].first;
            const Solution s = e.solve(in.freqs[i], ws[static_cast<std::size_t>(slot)]);
            if (s.error || s.refused || s.bad_records) continue;
            *n.at[a].second = n.what[a] ? plain(r.runs.nominal_phase[i] + phase_difference(to_ld(s.phase), r.runs.nominal_phase[i]))
                                        : plain(gain_of(s));
        }
    });
}

}  // namespace

std::vector<bool> corner_bits(std::uint64_t seed, std::size_t s, std::size_t values, bool exhaustive) {
    return corner_of_run(seed, s, values, exhaustive);
}

std::size_t study_runs(const StudyInput& in) {
    if (in.worst_case && in.values->size() <= MAX_EXHAUSTIVE) return std::size_t{1} << in.values->size();
    return in.runs;
}

void study_deviates(const StudyInput& in, std::size_t s, long double* u) {
    const std::size_t n = in.values->size();
    if (!in.worst_case) {
        draw_sample(in.seed, s, in.dist, n, u);
        return;
    }
    const std::vector<bool> c = corner_bits(in.seed, s, n, n <= MAX_EXHAUSTIVE);
    for (std::size_t i = 0; i < n; ++i) u[i] = c[i] ? 1 : -1;
}

long double study_memory(std::size_t runs, std::size_t freqs, std::size_t values, int threads, bool exact) {
    if (threads <= 0) threads = default_threads();
    const long double t = exact ? sizeof(long double) : sizeof(double);
    const long double nf = static_cast<long double>(std::max<std::size_t>(freqs, 1));
    const long double per_run = nf * 2 * t;
    const long double pilot = std::min<long double>(static_cast<long double>(runs),
                                                    std::max<long double>(PILOT_MIN, std::floor(PILOT_BYTES / per_run)));
    long double b = pilot * per_run;
    // Each run's bookkeeping: whether it gave a curve.
    b += static_cast<long double>(runs);
    // A job's arrays a thread.
    b += static_cast<long double>(threads) * BLOCK * (nf * (2 * t + 4 * sizeof(double) + 4 * sizeof(double)) + 2 * values * sizeof(long double));
    if (pilot < static_cast<long double>(runs)) {
        // The values gathered between the brackets: about 2 * BRACKET_SIGMAS rank deviations of
        // the first runs' each side, scaled to all the runs, for three percentiles of two quantities.
        long double share = 0;
        for (const long double p : TARGETS)
            share += (2 * BRACKET_SIGMAS * std::sqrt(pilot * p / 100 * (1 - p / 100)) + 6) / pilot;
        b += 2 * nf * share * static_cast<long double>(runs) * t * 1.5L;
    }
    return b;
}

StudyResult run_study(const StudyInput& in, const std::function<void(int slots)>& slots,
                      const std::function<void(const SampleBlock&, int slot)>& each) {
    StudyResult r;
    r.worst_case = in.worst_case;
    r.exhaustive = in.worst_case && in.values->size() <= MAX_EXHAUSTIVE;
    r.runs.freqs = in.freqs;
    solve_nominal(*in.circuit, r.runs);
    std::unique_ptr<BatchSolver> batch;
    if (!in.exact) {
        batch = std::make_unique<BatchSolver>(*in.circuit, *in.values);
        if (!batch->usable()) batch.reset();
    }
    const std::size_t runs = study_runs(in);
    Pool pool(static_cast<int>(std::min<std::size_t>(std::max<std::size_t>((runs + BLOCK - 1) / BLOCK, 1),
                                                     static_cast<std::size_t>(in.threads > 0 ? in.threads : default_threads()))));
    if (slots) slots(pool.threads());
    if (batch) {
        r.batch = true;
        r.vector_width = BatchSolver::vector_width();
        Study<double> s(in, r.runs, batch.get(), r);
        s.run(pool, each);
        if (r.runs.analysed() > 0) named_runs_exactly(in, r, pool);
    } else {
        Study<long double> s(in, r.runs, nullptr, r);
        s.run(pool, each);
    }
    return r;
}

}  // namespace korvu::studies
