#include "studies/tolerance.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "analysis/kinds.h"
#include "circuit/record.h"
#include "core/full_text.h"
#include "core/read_number.h"
#include "core/real6.h"
#include "core/processors.h"
#include "studies/batch_solver.h"
#include "studies/study_error.h"
#include "studies/sweep_run.h"

namespace korvu::inline KORVU_NS::studies {

namespace {

std::string upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

std::string trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> w;
    std::string cur;
    for (char ch : s) {
        if (std::isspace(static_cast<unsigned char>(ch)) || ch == ',') {
            if (!cur.empty()) w.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty()) w.push_back(cur);
    return w;
}

}  // namespace

namespace {

// The field of a kind by its name, 0 when it has none of that name.
int field_named(const KindInfo& k, const std::string& name) {
    for (int f = 0; f < k.field_count; ++f)
        if (upper(k.fields[f].name) == upper(name)) return f + 1;
    return 0;
}

bool rule_matches_line(const ToleranceRule& rule, const CircuitRecord& r) {
    if (r.KIND() != rule.kind) return false;
    const int n = nodes_used(rule.kind);
    for (int k = 1; k <= n; ++k)
        if (r.N(k) != rule.nodes[k - 1]) return false;
    return true;
}

bool store(CircuitRecord& r, int field, long double x) { return store_value(r, field, x); }

constexpr long double PI_L = 3.141592653589793238462643383279502884L;

std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// SplitMix64, one stream a sample: sample s of seed starts from a hash of both, so any
// sample is drawn alike by any thread in any order.
struct Stream {
    std::uint64_t state;
    Stream(std::uint64_t seed, std::uint64_t s) : state(mix64(seed ^ 0x6A09E667F3BCC909ULL) ^ mix64(s + 0x9E3779B97F4A7C15ULL)) {}
    std::uint64_t next() { return mix64(state += 0x9E3779B97F4A7C15ULL); }
    // In [0, 1), 53 bits.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

}  // namespace

ToleranceRule parse_tolerance(const std::string& text) {
    const std::string bad = "'" + text + "': ";
    const std::size_t eq = text.rfind('=');
    if (eq == std::string::npos) throw studies::StudyError(studies::StudyError::About::TOLERANCE, bad + "give WHAT=TOLERANCE, as R=5% or BETA=100..300");
    ToleranceRule r;
    r.text = text;
    const std::string what = trim(text.substr(0, eq));
    const std::string tol = trim(text.substr(eq + 1));
    // The tolerance: a percentage or a range.
    if (!tol.empty() && tol.back() == '%') {
        const std::optional<long double> pct = read_number(trim(tol.substr(0, tol.size() - 1)));
        if (!pct || *pct < 0) throw studies::StudyError(studies::StudyError::About::TOLERANCE, bad + "the tolerance '" + tol + "' is no percentage of 0 or more");
        r.relative = true;
        r.fraction = *pct / 100;
    } else if (const std::size_t dots = tol.find(".."); dots != std::string::npos) {
        const std::optional<long double> lo = read_number(trim(tol.substr(0, dots)));
        const std::optional<long double> hi = read_number(trim(tol.substr(dots + 2)));
        if (!lo || !hi) throw studies::StudyError(studies::StudyError::About::TOLERANCE, bad + "the range '" + tol + "' is not LOW..HIGH");
        r.lo = *lo;
        r.hi = *hi;
        if (r.lo > r.hi) throw studies::StudyError(studies::StudyError::About::TOLERANCE, bad + "the range's low end lies above its high end");
        r.relative = false;
    } else {
        throw studies::StudyError(studies::StudyError::About::TOLERANCE, bad + "the tolerance '" + tol + "' is neither a percentage (5%) nor a range (100..300)");
    }
    const std::vector<std::string> w = words(what);
    if (w.empty()) throw studies::StudyError(studies::StudyError::About::TOLERANCE, bad + "name a kind, a value or a component before '='");
    if (w.size() == 1) {
        const std::string u = upper(w[0]);
        if (u == "R" || u == "C" || u == "L") {
            r.target = ToleranceRule::Target::KIND;
            r.kind = u == "R" ? K_R : u == "C" ? K_C : K_L;
            r.field = 1;
            return r;
        }
        for (std::uint8_t k = K_R; k <= K_M; ++k) {
            const KindInfo* info = kind_info(k);
            if (info && field_named(*info, w[0])) {
                r.target = ToleranceRule::Target::NAME;
                r.name = w[0];
                return r;
            }
        }
        throw studies::StudyError(studies::StudyError::About::TOLERANCE, bad + "'" + w[0] + "' is neither R, C, L nor the name of a value (Beta, Ic, Ft, Cbc, Gm, Lp, K, ...)");
    }
    // A component by its editor line: the key letter, its nodes, and maybe a value's name.
    const KindInfo* info = w[0].size() == 1 ? kind_of_key(static_cast<char>(std::toupper(static_cast<unsigned char>(w[0][0])))) : nullptr;
    if (!info) throw studies::StudyError(studies::StudyError::About::TOLERANCE, bad + "'" + w[0] + "' is no component letter (R, C, L, B, A, T, F, M)");
    const std::size_t n = static_cast<std::size_t>(info->nodes);
    if (w.size() != 1 + n && w.size() != 2 + n)
        throw studies::StudyError(studies::StudyError::About::TOLERANCE, bad + "a " + info->label + " line has " + std::to_string(n) + " node numbers");
    r.target = ToleranceRule::Target::LINE;
    r.kind = info->kind;
    for (std::size_t k = 0; k < n; ++k) {
        char* end = nullptr;
        const long v = std::strtol(w[1 + k].c_str(), &end, 10);
        if (*end != '\0' || v < 1 || v > 50) throw studies::StudyError(studies::StudyError::About::TOLERANCE, bad + "'" + w[1 + k] + "' is no node number (1..50)");
        r.nodes[k] = static_cast<int>(v);
    }
    // The editor keeps the smaller node of a two-terminal part first.
    if (n == 2 && r.nodes[0] > r.nodes[1]) std::swap(r.nodes[0], r.nodes[1]);
    r.field = 1;
    if (w.size() == 2 + n) {
        r.field = field_named(*info, w[1 + n]);
        if (!r.field) throw studies::StudyError(studies::StudyError::About::TOLERANCE, bad + "a " + std::string(info->label) + " has no value named '" + w[1 + n] + "'");
    }
    return r;
}

std::string value_label(const CircuitRecord& r, int field) {
    const KindInfo* info = kind_info(r.KIND());
    if (!info) return kind_label(r.KIND());
    std::string s(1, info->key);
    for (int k = 1; k <= info->nodes; ++k) s += " " + std::to_string(r.N(k));
    // A resistor's, capacitor's or inductor's own value goes by its line alone.
    const bool plain = info->kind == K_R || info->kind == K_C || (info->kind == K_L && field == 1);
    if (!plain) s += std::string(" ") + info->fields[field - 1].name;
    return s;
}

bool must_be_positive(std::uint8_t kind, int field) {
    // An amplifier's gain may invert, a transformer's ratio reverse its winding and a
    // coupling factor be negative; every other value is a part's size, a current or a
    // frequency, and the engine refuses, or gives a meaningless answer for, zero or less.
    if (kind == K_AMP) return field != 1;
    if (kind == K_TFM) return false;
    if (kind == K_M) return field != 3;
    return kind >= K_R && kind <= K_M;
}

std::vector<TolValue> toleranced_values(const Circuit& c, const std::vector<ToleranceRule>& rules,
                                        std::vector<std::string>* notes) {
    std::vector<bool> used(rules.size(), false);
    std::vector<TolValue> out;
    for (std::size_t i = 0; i < c.components.size(); ++i) {
        const CircuitRecord& rec = c.components[i];
        const KindInfo* info = kind_info(rec.KIND());
        if (!info || !info->key) continue;
        for (int f = 1; f <= info->field_count; ++f) {
            // The most particular rule wins; among equals the last one given.
            int best = -1, rank = -1;
            for (std::size_t k = 0; k < rules.size(); ++k) {
                const ToleranceRule& r = rules[k];
                int this_rank = -1;
                if (r.target == ToleranceRule::Target::LINE && r.field == f && rule_matches_line(r, rec)) this_rank = 2;
                else if (r.target == ToleranceRule::Target::NAME && field_named(*info, r.name) == f) this_rank = 1;
                else if (r.target == ToleranceRule::Target::KIND && r.kind == rec.KIND() && r.field == f) this_rank = 0;
                if (this_rank >= 0) used[k] = true;
                if (this_rank >= rank && this_rank >= 0) {
                    best = static_cast<int>(k);
                    rank = this_rank;
                }
            }
            if (best < 0) continue;
            const ToleranceRule& r = rules[static_cast<std::size_t>(best)];
            TolValue v;
            v.record = i;
            v.field = f;
            v.label = value_label(rec, f);
            v.nominal = to_ld(rec.V(f));
            if (r.relative) {
                const long double a = v.nominal * (1 - r.fraction), b = v.nominal * (1 + r.fraction);
                v.lo = std::min(a, b);
                v.hi = std::max(a, b);
                v.center = v.nominal;
                v.half = std::fabs(v.nominal) * r.fraction;
            } else {
                v.lo = r.lo;
                v.hi = r.hi;
                v.center = (r.lo + r.hi) / 2;
                v.half = (r.hi - r.lo) / 2;
            }
            // A zero value under a percentage stays zero: only a move to zero or below is refused.
            const bool moves = !r.relative || v.nominal != 0;
            if (moves && !(v.lo > 0) && must_be_positive(rec.KIND(), f))
                throw studies::StudyError(studies::StudyError::About::TOLERANCE, "'" + r.text + "' takes " + v.label + " to " + full_text(v.lo) +
                                 ": that value must stay above 0");
            out.push_back(v);
        }
    }
    for (std::size_t k = 0; k < rules.size(); ++k) {
        if (used[k]) continue;
        if (rules[k].target == ToleranceRule::Target::LINE)
            throw studies::StudyError(studies::StudyError::About::TOLERANCE, "'" + rules[k].text + "': the circuit has no such component");
        if (notes) notes->push_back("'" + rules[k].text + "' matches no value of the circuit");
    }
    return out;
}

void draw_sample(std::uint64_t seed, std::uint64_t s, Distribution d, std::size_t count, long double* u) {
    Stream st(seed, s);
    for (std::size_t i = 0; i < count; ++i) {
        if (d == Distribution::UNIFORM) {
            u[i] = 2 * static_cast<long double>(st.uniform()) - 1;
        } else {
            // Box-Muller: one deviate from two uniforms, the first kept away from 0.
            const long double a = 1 - static_cast<long double>(st.uniform());
            const long double b = static_cast<long double>(st.uniform());
            const long double z = std::sqrt(-2 * std::log(a)) * std::cos(2 * PI_L * b);
            u[i] = std::clamp(z / 3, -1.0L, 1.0L);
        }
    }
}

bool store_value(CircuitRecord& r, int field, long double x) {
    std::uint8_t tmp[REAL6_SIZE];
    if (!real6_encode(x, tmp)) return false;
    std::copy(tmp, tmp + REAL6_SIZE, r.V_bytes(field));
    return true;
}

long double sample_value(const TolValue& v, long double u) {
    // The ends themselves, not center +- half, so a corner is exactly its end.
    return u == 1 ? v.hi : u == -1 ? v.lo : v.center + v.half * u;
}

bool set_values(Circuit& c, const std::vector<TolValue>& values, const long double* u) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        const TolValue& v = values[i];
        if (!store(c.components[v.record], v.field, sample_value(v, u[i]))) return false;
    }
    return true;
}

namespace {

// work(i, workspace) for every i of n on threads threads (0: one a processor), each thread
// with its own workspace.
void parallel_for(std::size_t n, int threads, const std::function<void(std::size_t, Workspace&)>& work) {
    Pool pool(static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads > 0 ? threads : default_threads()), std::max<std::size_t>(n, 1))));
    std::vector<Workspace> ws(static_cast<std::size_t>(pool.threads()));
    pool.for_each(n, [&](std::size_t i, int slot) { work(i, ws[static_cast<std::size_t>(slot)]); });
}

}  // namespace

long double phase_difference(long double a, long double b) {
    long double d = a - b;
    while (d > 180) d -= 360;
    while (d <= -180) d += 360;
    return d;
}

namespace {

// A gain of exactly zero is minus infinity decibels, not the screen's floor: no statistic
// mistakes it for a number.
long double gain_of(const Solution& s) { return s.zero_gain ? -std::numeric_limits<long double>::infinity() : to_ld(s.gain); }

}  // namespace

void solve_nominal(const Circuit& c, ToleranceRuns& r) {
    const Engine e(c);
    Workspace ws;
    r.nominal_gain.clear();
    r.nominal_phase.clear();
    for (const WorkReal f : r.freqs) {
        const Solution s = e.solve(f, ws);
        if (s.refused) throw studies::StudyError("the node definitions cannot be analysed");
        if (s.error) throw studies::StudyError("the circuit as it stands cannot be analysed at " + full_text(to_ld(f)) + " Hz: " + s.error->what());
        r.nominal_gain.push_back(gain_of(s));
        r.nominal_phase.push_back(to_ld(s.phase));
    }
}

namespace {

// Every run of a set: the values of run s from u_of(s, u), each run on its own engine.
ToleranceRuns run_all(const Circuit& c, const std::vector<TolValue>& values, const std::vector<WorkReal>& freqs,
                      std::size_t runs, int threads, const std::function<void(std::size_t, long double*)>& u_of) {
    ToleranceRuns r;
    r.freqs = freqs;
    solve_nominal(c, r);
    r.runs = runs;
    const std::size_t nf = freqs.size();
    r.gain.assign(runs * nf, 0);
    r.phase.assign(runs * nf, 0);
    r.ok.assign(runs, 0);
    std::vector<std::string> why(runs);
    parallel_for(runs, threads, [&](std::size_t s, Workspace& ws) {
        thread_local std::vector<long double> u;
        u.resize(values.size());
        u_of(s, u.data());
        Circuit sample = c;
        if (!set_values(sample, values, u.data())) {
            why[s] = "a value beyond the range of a 6-byte real";
            return;
        }
        const Engine e(std::move(sample));
        long double* g = &r.gain[s * nf];
        long double* p = &r.phase[s * nf];
        for (std::size_t i = 0; i < nf; ++i) {
            const Solution sol = e.solve(freqs[i], ws);
            if (sol.error) {
                why[s] = std::string(sol.error->what()) + " (at " + full_text(to_ld(freqs[i])) + " Hz)";
                return;
            }
            if (sol.refused || sol.bad_records) {
                why[s] = "a component record that could not be stamped";
                return;
            }
            g[i] = gain_of(sol);
            p[i] = r.nominal_phase[i] + phase_difference(to_ld(sol.phase), r.nominal_phase[i]);
        }
        r.ok[s] = 1;
    });
    for (std::size_t s = 0; s < runs; ++s)
        if (!r.ok[s]) r.refused.push_back({s, std::move(why[s])});
    return r;
}

}  // namespace

ToleranceRuns monte_carlo(const Circuit& c, const std::vector<TolValue>& values, const std::vector<WorkReal>& freqs,
                          std::size_t runs, std::uint64_t seed, Distribution d, int threads, std::size_t first) {
    return run_all(c, values, freqs, runs, threads,
                   [&](std::size_t s, long double* u) { draw_sample(seed, first + s, d, values.size(), u); });
}

std::vector<bool> corner_of_run(std::uint64_t seed, std::size_t s, std::size_t values, bool exhaustive) {
    std::vector<bool> bits(values);
    if (exhaustive) {
        for (std::size_t i = 0; i < values; ++i) bits[i] = (s >> i) & 1;
    } else {
        Stream st(seed, s);
        for (std::size_t i = 0; i < values; ++i) bits[i] = st.next() >> 63;
    }
    return bits;
}

CornerRuns worst_case(const Circuit& c, const std::vector<TolValue>& values, const std::vector<WorkReal>& freqs,
                      std::size_t runs, std::uint64_t seed, int threads) {
    CornerRuns out;
    const std::size_t n = values.size();
    out.exhaustive = n <= MAX_EXHAUSTIVE;
    const std::size_t count = out.exhaustive ? std::size_t{1} << n : runs;
    out.corners.resize(count, std::vector<bool>(n));
    for (std::size_t s = 0; s < count; ++s) out.corners[s] = corner_of_run(seed, s, n, out.exhaustive);
    out.runs = run_all(c, values, freqs, count, threads, [&](std::size_t s, long double* u) {
        for (std::size_t i = 0; i < n; ++i) u[i] = out.corners[s][i] ? 1 : -1;
    });
    return out;
}

std::string corner_name(const std::vector<TolValue>& values, const std::vector<bool>& corner) {
    std::string s;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) s += ", ";
        s += (corner[i] ? "+" : "-") + values[i].label;
    }
    return s;
}

namespace {

// Linear between neighbouring ranks, t of the way from below to above. An infinite end (the
// gain of a zero response) is the answer wherever it has any weight, not a NaN.
long double between(long double below, long double above, long double t) {
    if (t == 0 || below == above || std::isinf(below)) return below;
    if (std::isinf(above)) return above;
    return below + t * (above - below);
}

}  // namespace

long double percentile(const std::vector<long double>& sorted, long double p) {
    if (sorted.empty()) return 0;
    const long double h = static_cast<long double>(sorted.size() - 1) * p / 100;
    const std::size_t k = static_cast<std::size_t>(std::floor(h));
    if (k + 1 >= sorted.size()) return sorted.back();
    return between(sorted[k], sorted[k + 1], h - static_cast<long double>(k));
}

namespace {

// An extended value as a pair of integers that order as the values do (one zero for both
// signs): the selection below compares and moves these far faster than the 80-bit values.
static_assert(std::numeric_limits<long double>::digits == 64, "the 80-bit extended format");
struct OrderKey {
    std::uint64_t hi, lo;
    bool operator<(const OrderKey& o) const { return hi != o.hi ? hi < o.hi : lo < o.lo; }
};

// Read from memory, not through the floating-point unit.
OrderKey key_of(const long double* x) {
    std::uint64_t mant = 0;
    std::uint16_t se = 0;
    std::memcpy(&mant, x, 8);
    std::memcpy(&se, reinterpret_cast<const unsigned char*>(x) + 8, 2);
    if ((se & 0x7fffu) == 0 && mant == 0) se = 0;  // -0 is 0
    // Negative values below the positive ones, the larger magnitude the lower.
    if (se & 0x8000u) return {0x7fffu - (se & 0x7fffu), ~mant};
    return {0x8000u + se, mant};
}

long double value_of(const OrderKey& k) {
    const std::uint64_t mant = k.hi >= 0x8000u ? k.lo : ~k.lo;
    const auto se = static_cast<std::uint16_t>(k.hi >= 0x8000u ? k.hi - 0x8000u : (0x7fffu - k.hi) | 0x8000u);
    unsigned char b[sizeof(long double)] = {};
    std::memcpy(b, &mant, 8);
    std::memcpy(b + 8, &se, 2);
    long double x;
    std::memcpy(&x, b, sizeof x);
    return x;
}

// percentile() without sorting: the two ranks either side are found by selection, which
// leaves the keys in another order but the same keys.
long double selected_percentile(std::vector<OrderKey>& v, long double p) {
    const long double h = static_cast<long double>(v.size() - 1) * p / 100;
    const std::size_t k = static_cast<std::size_t>(std::floor(h));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    const long double below = value_of(v[k]);
    if (k + 1 >= v.size()) return below;
    const long double above = value_of(*std::min_element(v.begin() + static_cast<std::ptrdiff_t>(k) + 1, v.end()));
    return between(below, above, h - static_cast<long double>(k));
}

}  // namespace

namespace {

// A job of the envelopes takes a few neighbouring frequencies of gain or phase: a run's
// values for them lie side by side, so the runs are read once a block rather than once a
// frequency.
constexpr std::size_t BLOCK = 8;

}  // namespace


Envelopes envelopes(const ToleranceRuns& r, int threads) {
    const std::size_t nf = r.freqs.size();
    Envelopes e;
    e.gain.resize(nf);
    e.phase.resize(nf);
    const std::size_t blocks = (nf + BLOCK - 1) / BLOCK;
    parallel_for(2 * blocks, threads, [&](std::size_t job, Workspace&) {
        const bool phase = job >= blocks;
        const std::size_t first = (job % blocks) * BLOCK;
        const std::size_t count = std::min(BLOCK, nf - first);
        const std::vector<long double>& all = phase ? r.phase : r.gain;
        std::vector<OrderKey> v[BLOCK];
        OrderKey lo[BLOCK], hi[BLOCK];
        Envelope env[BLOCK];
        for (std::size_t b = 0; b < count; ++b) v[b].reserve(r.runs);
        bool first_run = true;
        for (std::size_t s = 0; s < r.runs; ++s) {
            if (!r.ok[s]) continue;
            const long double* row = &all[s * nf + first];
            for (std::size_t b = 0; b < count; ++b) {
                const OrderKey k = key_of(row + b);
                // The first run of the least and of the greatest value.
                if (first_run || k < lo[b]) lo[b] = k, env[b].argmin = s;
                if (first_run || hi[b] < k) hi[b] = k, env[b].argmax = s;
                v[b].push_back(k);
            }
            first_run = false;
        }
        for (std::size_t b = 0; b < count; ++b) {
            if (!v[b].empty()) {
                env[b].min = value_of(lo[b]);
                env[b].max = value_of(hi[b]);
                env[b].p1 = selected_percentile(v[b], 1);
                env[b].p50 = selected_percentile(v[b], 50);
                env[b].p99 = selected_percentile(v[b], 99);
            }
            (phase ? e.phase : e.gain)[first + b] = env[b];
        }
    });
    return e;
}

namespace {

// The jobs' sensitivities from one batch: two samples a value, up and down, the others at
// their nominal values. A job is done when the batch vouches for both its samples.
std::vector<std::uint8_t> batch_sensitivities(const Circuit& c, const std::vector<std::pair<std::size_t, int>>& jobs,
                                              const std::vector<WorkReal>& freqs, long double step,
                                              std::vector<std::vector<Sensitivity>>& out) {
    std::vector<std::uint8_t> done(jobs.size(), 0);
    std::vector<TolValue> varied(jobs.size());
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        varied[j].record = jobs[j].first;
        varied[j].field = jobs[j].second;
        varied[j].nominal = to_ld(c.components[jobs[j].first].V(jobs[j].second));
    }
    const BatchSolver batch(c, varied);
    if (!batch.usable() || jobs.empty()) return done;
    const std::size_t count = 2 * jobs.size(), nf = freqs.size();
    std::vector<long double> x(jobs.size() * count);
    for (std::size_t v = 0; v < jobs.size(); ++v)
        for (std::size_t s = 0; s < count; ++s)
            x[v * count + s] = s / 2 != v ? varied[v].nominal : varied[v].nominal * (s % 2 ? 1 - step : 1 + step);
    std::vector<double> f(nf);
    for (std::size_t i = 0; i < nf; ++i) f[i] = static_cast<double>(to_ld(freqs[i]));
    BatchSolver::Out o;
    batch.solve(x.data(), count, f.data(), nf, o);
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        if (o.exact_needed[2 * j] || o.exact_needed[2 * j + 1]) continue;
        const CircuitRecord& rec = c.components[jobs[j].first];
        CircuitRecord up = rec, down = rec;
        store_value(up, jobs[j].second, x[j * count + 2 * j]);
        store_value(down, jobs[j].second, x[j * count + 2 * j + 1]);
        const long double v = varied[j].nominal;
        const long double span_pct = (to_ld(up.V(jobs[j].second)) - to_ld(down.V(jobs[j].second))) / v * 100;
        if (!(span_pct > 0 || span_pct < 0)) continue;  // the exact path says why
        for (std::size_t i = 0; i < nf; ++i) {
            Sensitivity& s = out[i][j];
            s.record = jobs[j].first;
            s.field = jobs[j].second;
            s.label = value_label(rec, jobs[j].second);
            s.nominal = v;
            s.step_pct = span_pct / 2;
            s.batch = true;
            const std::size_t a = i * count + 2 * j, b = a + 1;
            if (o.zero_gain[a] || o.zero_gain[b]) {
                s.error = ZERO_GAIN_WHY;
                continue;
            }
            s.gain_per_pct = static_cast<long double>(o.gain[a] - o.gain[b]) / span_pct;
            s.phase_per_pct = phase_difference(o.phase[a], o.phase[b]) / span_pct;
        }
        done[j] = 1;
    }
    return done;
}

}  // namespace

std::vector<std::vector<Sensitivity>> sensitivities(const Circuit& c, const std::vector<WorkReal>& freqs,
                                                    long double step, int threads, bool batch) {
    struct Job {
        std::size_t record;
        int field;
    };
    std::vector<Job> jobs;
    std::vector<std::pair<std::size_t, int>> fields;
    for (std::size_t i = 0; i < c.components.size(); ++i) {
        const KindInfo* info = kind_info(c.components[i].KIND());
        if (!info || !info->key) continue;
        for (int f = 1; f <= info->field_count; ++f) {
            const WorkReal v = c.components[i].V(f);
            // A value of 0 has no relative change.
            if (v < WorkReal(0) || v > WorkReal(0)) jobs.push_back({i, f}), fields.emplace_back(i, f);
        }
    }
    ToleranceRuns nominal;
    nominal.freqs = freqs;
    solve_nominal(c, nominal);
    const std::size_t nf = freqs.size();
    std::vector<std::vector<Sensitivity>> out(nf, std::vector<Sensitivity>(jobs.size()));
    const std::vector<std::uint8_t> done =
        batch ? batch_sensitivities(c, fields, freqs, step, out) : std::vector<std::uint8_t>(jobs.size(), 0);
    parallel_for(jobs.size(), threads, [&](std::size_t j, Workspace& ws) {
        if (done[j]) return;
        const Job& job = jobs[j];
        const CircuitRecord& rec = c.components[job.record];
        const long double v = to_ld(rec.V(job.field));
        Circuit up = c, down = c;
        std::string error;
        // The stored (6-byte) values on either side: the step is theirs.
        if (!store(up.components[job.record], job.field, v * (1 + step)) ||
            !store(down.components[job.record], job.field, v * (1 - step)))
            error = "a value beyond the range of a 6-byte real";
        const long double vu = to_ld(up.components[job.record].V(job.field));
        const long double vd = to_ld(down.components[job.record].V(job.field));
        const long double span_pct = (vu - vd) / v * 100;
        const Engine eu(up), ed(down);
        for (std::size_t i = 0; i < nf; ++i) {
            Sensitivity& s = out[i][j];
            s.record = job.record;
            s.field = job.field;
            s.label = value_label(rec, job.field);
            s.nominal = v;
            s.step_pct = span_pct / 2;
            s.error = error;
            if (!error.empty()) continue;
            const Solution a = eu.solve(freqs[i], ws), b = ed.solve(freqs[i], ws);
            if (a.error || b.error) {
                s.error = (a.error ? a.error : b.error)->what();
                continue;
            }
            if (a.bad_records || b.bad_records) {
                s.error = "a component record that could not be stamped";
                continue;
            }
            if (a.zero_gain || b.zero_gain) {
                s.error = ZERO_GAIN_WHY;
                continue;
            }
            if (!(span_pct > 0 || span_pct < 0)) {
                s.error = "the value cannot move in a 6-byte real by so small a step";
                continue;
            }
            s.gain_per_pct = (to_ld(a.gain) - to_ld(b.gain)) / span_pct;
            s.phase_per_pct = phase_difference(to_ld(a.phase), to_ld(b.phase)) / span_pct;
        }
    });
    for (std::vector<Sensitivity>& list : out)
        std::stable_sort(list.begin(), list.end(), [](const Sensitivity& a, const Sensitivity& b) {
            // The ones that could not be computed go last.
            if (a.error.empty() != b.error.empty()) return a.error.empty();
            const long double ga = std::fabs(a.gain_per_pct), gb = std::fabs(b.gain_per_pct);
            if (ga != gb) return ga > gb;
            return std::fabs(a.phase_per_pct) > std::fabs(b.phase_per_pct);
        });
    return out;
}

std::vector<Sensitivity> sensitivities(const Circuit& c, WorkReal freq, long double step, int threads) {
    return sensitivities(c, std::vector<WorkReal>{freq}, step, threads).front();
}

}  // namespace korvu::studies
