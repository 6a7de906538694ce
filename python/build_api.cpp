// One build's side of the Python module: compiled once for each build, its names in
// korvu_py::ext or korvu_py::real.
#define KORVU_PY_NS KORVU_NS
#include "build_api.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <fstream>
#include <stdexcept>
#include <tuple>

#include "analysis/circuit_builder.h"
#include "analysis/engine.h"
#include "analysis/kinds.h"
#include "circuit/circuit_bytes.h"
#include "core/build.h"
#include "core/full_text.h"
#include "cli/circuit_input.h"
#include "formats/spice_import.h"
#include "studies/mask.h"
#include "studies/pool.h"
#include "studies/study_error.h"
#include "studies/sweep_run.h"
#include "studies/tolerance.h"

namespace korvu_py::KORVU_PY_NS {

using namespace korvu::KORVU_NS;

namespace {

[[noreturn]] void bad(const std::string& why) { throw std::invalid_argument(why); }

CircuitFile file_of(const std::string& bytes) {
    try {
        return read_circuit_bytes(bytes);
    } catch (const CircuitFileError& e) {
        bad(std::string("not a circuit file (") + e.what() + ")");
    }
}

std::string bytes_of(const Circuit& c, const std::string& message, int rev) {
    CircuitFile file;
    file.circuit = c;
    file.head = head_of(c, message, rev);
    return circuit_bytes(file);
}

// The same file with other components, its message and revision kept.
std::string rewritten(const CircuitFile& file, const Circuit& c) {
    CircuitFile out = file;
    out.circuit = c;
    return circuit_bytes(out);
}

}  // namespace

std::string read_file(const std::string& path) {
    try {
        korvu::KORVU_NS::cli::CircuitValue v = korvu::KORVU_NS::cli::read_circuit(path);
    } catch (const korvu::KORVU_NS::cli::UsageError& e) {
        bad(e.what());
    }
    // Checked whole above; the bytes as they are, so a write gives them back unchanged.
    std::ifstream in(korvu::KORVU_NS::cli::host_path_of(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string from_parts(const std::vector<PartOrLine>& parts, int in, int out, int com) {
    CircuitBuilder b;
    try {
        for (const PartOrLine& p : parts) {
            if (const std::string* line = std::get_if<std::string>(&p)) {
                b.add_line(*line);
                continue;
            }
            const Part& part = std::get<Part>(p);
            const KindInfo* info = nullptr;
            for (int k = 1; k <= K_BLANK && !info; ++k)
                if (kind_label(k) == part.kind || (kind_info(k) && kind_info(k)->key == part.kind[0] && part.kind.size() == 1))
                    info = kind_info(k);
            if (!info) bad("no component kind '" + part.kind + "'");
            b.add(info->kind, part.nodes, part.values);
        }
        b.ports(in, out, com);
        return bytes_of(b.build(), "", 0);
    } catch (const CircuitBuildError& e) {
        bad(e.what());
    }
}

std::string from_spice(const std::string& deck, const std::string& in, const std::string& out, const std::string& com) {
    try {
        formats::ImportedCircuit c = formats::import_spice(std::string_view(deck), {in, out, com});
        std::string bytes;
        for (const CircuitRecord& r : c.records) bytes.append(reinterpret_cast<const char*>(r.b.data()), r.b.size());
        return bytes;
    } catch (const formats::DeckError& e) {
        bad((e.line > 0 ? "line " + std::to_string(e.line) + ": " : std::string()) + e.what());
    }
}

std::vector<Part> parts(const std::string& bytes) {
    std::vector<Part> out;
    for (const CircuitRecord& r : file_of(bytes).circuit.components) {
        Part p;
        p.kind = kind_label(r.KIND());
        const KindInfo* info = kind_info(r.KIND());
        if (info) {
            for (int k = 1; k <= info->nodes; ++k) p.nodes.push_back(r.N(k));
            for (int f = 1; f <= info->field_count; ++f) p.values.push_back(to_ld(r.V(f)));
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<std::string> lines(const std::string& bytes) {
    std::vector<std::string> out;
    for (const CircuitRecord& r : file_of(bytes).circuit.components) {
        const KindInfo* info = kind_info(r.KIND());
        std::string s = info && info->key ? std::string(1, info->key) : kind_label(r.KIND());
        for (int k = 1; info && k <= info->nodes; ++k) s += " " + std::to_string(r.N(k));
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<int> ports(const std::string& bytes) {
    const Circuit c = file_of(bytes).circuit;
    return {c.nodes, c.in, c.out, c.com};
}

std::string message(const std::string& bytes) { return file_of(bytes).message; }

std::string with_values(const std::string& bytes, const std::vector<std::pair<std::string, long double>>& values) {
    const CircuitFile file = file_of(bytes);
    Circuit c = file.circuit;
    for (const auto& [name, value] : values) {
        bool found = false;
        for (CircuitRecord& r : c.components) {
            const KindInfo* info = kind_info(r.KIND());
            if (!info) continue;
            for (int f = 1; f <= info->field_count && !found; ++f) {
                std::string label = studies::value_label(r, f), want = name;
                for (std::string* s : {&label, &want})
                    for (char& ch : *s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                if (label != want) continue;
                if (!r.set_V(f, WorkReal(value))) bad("'" + name + "': " + full_text(value) + " is beyond the largest 6-byte real");
                found = true;
            }
            if (found) break;
        }
        if (!found) bad("'" + name + "' names no component value of the circuit");
    }
    return rewritten(file, c);
}

namespace {

// Why a circuit cannot be swept, in the command's words, or nothing.
Circuit sweepable(const std::string& bytes) {
    const Circuit c = file_of(bytes).circuit;
    const NodeCheck n = check_nodes(c);
    if (!n.solvable()) bad("the circuit cannot be analysed: its node definitions are incomplete");
    return c;
}

std::vector<WorkReal> work_freqs(const std::vector<long double>& f) {
    std::vector<WorkReal> w;
    w.reserve(f.size());
    for (long double x : f) {
        if (std::isnan(x)) bad("a frequency is not a number");
        if (const auto fault = studies::frequency_fault(x)) bad("frequency " + full_text(x) + " Hz: " + studies::PlanError(*fault).what());
        w.emplace_back(x);
    }
    return w;
}

constexpr long double NaN = std::numeric_limits<long double>::quiet_NaN();

void size_out(SweepOut& o, std::size_t n) {
    for (auto* v : {&o.f, &o.gain, &o.phase, &o.zin, &o.zout, &o.phase_continuous, &o.group_delay}) v->assign(n, NaN);
    o.y.assign(4 * n, {NaN, NaN});
    for (auto* v : {&o.h, &o.zin_c, &o.zout_c}) v->assign(n, {NaN, NaN});
    o.zero_gain.assign(n, 0);
    o.failed.assign(n, 0);
}

void solve_range(const Engine& e, const std::vector<WorkReal>& f, std::size_t from, std::size_t to, SweepOut& o) {
    Workspace ws;
    for (std::size_t i = from; i < to; ++i) {
        const Solution s = e.solve(f[i], ws);
        o.f[i] = to_ld(f[i]);
        if (s.error || s.refused) {
            o.failed[i] = 1;
            continue;
        }
        o.gain[i] = s.zero_gain ? -std::numeric_limits<long double>::infinity() : to_ld(s.gain);
        o.phase[i] = to_ld(s.phase);
        o.zin[i] = to_ld(s.zin);
        o.zout[i] = to_ld(s.zout);
        o.zero_gain[i] = s.zero_gain;
        std::size_t k = 4 * i;
        for (const Complex* y : {&s.y11, &s.y12, &s.y21, &s.y22}) o.y[k++] = {to_ld(y->re), to_ld(y->im)};
        // The complex port quantities, as the engine forms their magnitudes: output open
        // for Zin, input shorted for Zout.
        const std::complex<long double> y11 = o.y[4 * i], y12 = o.y[4 * i + 1], y21 = o.y[4 * i + 2], y22 = o.y[4 * i + 3];
        o.zin_c[i] = y22 / (y11 * y22 - y12 * y21);
        o.zout_c[i] = 1.0L / y22;
        o.h[i] = -y21 * o.zout_c[i];        if (s.bad_records) o.failed[i] = 2;
    }
}

// The wrapped phase made continuous (whole turns added where it jumps by more than half of
// one, over the points that have a phase), and the group delay from it as the masks and
// plots take it.
void continuous_phase(SweepOut& o) {
    const std::size_t n = o.f.size();
    long double turns = 0, last = NaN;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(o.phase[i])) continue;
        if (!std::isnan(last)) turns -= std::nearbyint((o.phase[i] - last) / 360);
        last = o.phase[i];
        o.phase_continuous[i] = o.phase[i] + turns * 360;
    }
    if (n < 2) return;
    korvu::KORVU_NS::studies::group_delay(o.f.data(), o.phase_continuous.data(), n, o.group_delay.data());
}

void count(SweepOut& o) {
    continuous_phase(o);
    o.errors = static_cast<std::size_t>(std::count(o.failed.begin(), o.failed.end(), 1));
    o.bad_records = static_cast<std::size_t>(std::count(o.failed.begin(), o.failed.end(), 2));
}

// job(k, n) for k in 0..n on the studies' pool, n no more than the jobs.
template <class Job>
void on_threads(std::size_t jobs, int workers, Job job) {
    workers = static_cast<int>(std::min<std::size_t>(std::max(workers, 1), std::max<std::size_t>(jobs, 1)));
    if (workers == 1) {
        job(0, 1);
        return;
    }
    studies::Pool pool(workers);
    pool.for_each(static_cast<std::size_t>(workers), [&](std::size_t k, int) { job(static_cast<int>(k), workers); });
}

}  // namespace

void sweep(const std::string& bytes, const std::vector<long double>& f, int threads, SweepOut& out) {
    const Engine e(sweepable(bytes));
    const std::vector<WorkReal> w = work_freqs(f);
    size_out(out, w.size());
    const int workers = studies::sweep_workers(w.size(), threads);
    on_threads(w.size(), workers, [&](int k, int n) {
        solve_range(e, w, w.size() * k / n, w.size() * (k + 1) / n, out);
    });
    count(out);
}

void sweep_many(const std::vector<std::string>& circuits, const std::vector<long double>& f, int threads,
                std::vector<SweepOut>& out) {
    std::vector<Engine> engines;
    for (const std::string& c : circuits) engines.emplace_back(sweepable(c));
    const std::vector<WorkReal> w = work_freqs(f);
    out.assign(circuits.size(), {});
    for (SweepOut& o : out) size_out(o, w.size());
    const int workers = studies::sweep_workers(w.size() * circuits.size(), threads);
    on_threads(circuits.size(), workers, [&](int k, int n) {
        for (std::size_t c = static_cast<std::size_t>(k); c < circuits.size(); c += static_cast<std::size_t>(n))
            solve_range(engines[c], w, 0, w.size(), out[c]);
    });
    for (SweepOut& o : out) count(o);
}

}  // namespace korvu_py

namespace korvu_py::KORVU_PY_NS {

namespace {

int checked_threads(int threads) {
    if (threads < 0 || threads > 1024) bad("threads must lie in 1..1024");
    return threads;
}

void fill_envelopes(const studies::ToleranceRuns& r, int threads, bool compute, ToleranceOut& out) {
    using namespace korvu::KORVU_NS::studies;
    const std::size_t n = r.freqs.size();
    const bool any = compute && r.analysed() > 0;
    Envelopes env;
    if (any) env = envelopes(r, threads);
    for (auto [from, stats, arg] : {std::tuple{&env.gain, out.gain_stats, out.gain_arg},
                                    std::tuple{&env.phase, out.phase_stats, out.phase_arg}}) {
        for (int k = 0; k < 5; ++k) stats[k].assign(n, NaN);
        for (int k = 0; k < 2; ++k) arg[k].assign(n, 0);
        for (std::size_t i = 0; i < n && any; ++i) {
            const Envelope& e = (*from)[i];
            const long double v[5] = {e.min, e.p1, e.p50, e.p99, e.max};
            for (int k = 0; k < 5; ++k) stats[k][i] = v[k];
            arg[0][i] = e.argmin;
            arg[1][i] = e.argmax;
        }
    }
}

}  // namespace

void tolerance(const std::string& bytes, const std::vector<long double>& f, const ToleranceIn& in, ToleranceOut& out) {
    using namespace korvu::KORVU_NS::studies;
    if (in.tols.empty()) bad("give at least one tolerance, as \"R=5%\"");
    if (in.runs < 1 || in.runs > 100000000) bad("runs must lie in 1..100000000");
    checked_threads(in.threads);
    Distribution dist = Distribution::UNIFORM;
    if (in.dist == "gauss") dist = Distribution::GAUSS;
    else if (in.dist != "uniform") bad("dist is uniform or gauss, not '" + in.dist + "'");
    const Circuit c = sweepable(bytes);
    const std::vector<WorkReal> freqs = work_freqs(f);
    // Every run's curve is kept for the percentiles, as the command keeps it.
    constexpr long double MAX_KEPT = 50e6L;
    const long double kept = static_cast<long double>(in.worst_case ? std::max<long long>(in.runs, 1 << MAX_EXHAUSTIVE) : in.runs) *
                             static_cast<long double>(freqs.size());
    if (kept > MAX_KEPT) bad("that is " + full_text(kept) + " points of runs to keep, more than 50 000 000: fewer runs or frequencies");
    std::vector<TolValue> values;
    try {
        std::vector<ToleranceRule> rules;
        for (const std::string& t : in.tols) rules.push_back(parse_tolerance(t));
        values = toleranced_values(c, rules, &out.notes);
    } catch (const StudyError& e) {
        bad(e.what());
    }
    if (values.empty()) bad("no value of the circuit has a tolerance: nothing varies");
    const bool chunk = in.count >= 0;
    if (chunk && (in.worst_case || in.first < 0 || in.first + in.count > in.runs))
        bad("a chunk is runs first..first + count of a Monte Carlo's runs");
    ToleranceRuns mc;
    CornerRuns wc;
    const ToleranceRuns* r = &mc;
    try {
        if (in.worst_case) {
            wc = worst_case(c, values, freqs, static_cast<std::size_t>(in.runs), in.seed, in.threads);
            r = &wc.runs;
        } else if (chunk) {
            // A chunk of the study: its runs and refusals numbered as the whole study's.
            mc = monte_carlo(c, values, freqs, static_cast<std::size_t>(in.count), in.seed, dist, in.threads,
                             static_cast<std::size_t>(in.first));
            for (Refusal& refused : mc.refused) refused.sample += static_cast<std::size_t>(in.first);
        } else {
            mc = monte_carlo(c, values, freqs, static_cast<std::size_t>(in.runs), in.seed, dist, in.threads);
        }
    } catch (const StudyError& e) {
        bad(e.what());
    }
    const std::size_t n = r->freqs.size();
    for (std::size_t i = 0; i < n; ++i) out.f.push_back(to_ld(r->freqs[i]));
    out.nominal_gain = r->nominal_gain;
    out.nominal_phase = r->nominal_phase;
    out.runs = r->runs;
    out.gain = r->gain;
    out.phase = r->phase;
    out.ok.assign(r->ok.begin(), r->ok.end());
    for (std::size_t s = 0; s < r->runs; ++s)
        if (!r->ok[s])
            for (std::size_t i = 0; i < n; ++i) out.gain[s * n + i] = out.phase[s * n + i] = NaN;
    for (const Refusal& x : r->refused) {
        out.refused_runs.push_back(x.sample);
        out.refused_why.push_back(x.why);
    }
    for (const TolValue& v : values) {
        out.labels.push_back(v.label);
        out.nominal.push_back(v.nominal);
        out.low.push_back(v.lo);
        out.high.push_back(v.hi);
    }
    fill_envelopes(*r, in.threads, !chunk, out);
    if (in.worst_case) {
        out.exhaustive = wc.exhaustive;
        for (const auto& corner : wc.corners) out.corners.push_back(corner_name(values, corner));
    }
}

void merged_envelopes(const std::vector<long double>& f, std::size_t runs, const std::vector<long double>& gain,
                      const std::vector<long double>& phase, const std::vector<unsigned char>& ok, int threads,
                      ToleranceOut& out) {
    using namespace korvu::KORVU_NS::studies;
    checked_threads(threads);
    if (gain.size() != runs * f.size() || phase.size() != gain.size() || ok.size() != runs)
        bad("the merged runs are runs x frequencies of gain and phase, and one ok a run");
    ToleranceRuns r;
    r.freqs = work_freqs(f);
    r.runs = runs;
    r.gain = gain;
    r.phase = phase;
    r.ok.assign(ok.begin(), ok.end());
    for (std::size_t s = 0; s < runs; ++s)
        if (!ok[s]) r.refused.push_back({s, ""});
    fill_envelopes(r, threads, true, out);
}

void sensitivity(const std::string& bytes, const std::vector<long double>& f, long double step_pct, int threads,
                 std::vector<SensitivityRow>& out) {
    using namespace korvu::KORVU_NS::studies;
    if (!(step_pct > 0) || step_pct > 10) bad("step must lie above 0 and at most 10 (%)");
    checked_threads(threads);
    const Circuit c = sweepable(bytes);
    const std::vector<WorkReal> freqs = work_freqs(f);
    std::vector<std::vector<Sensitivity>> lists;
    try {
        lists = sensitivities(c, freqs, step_pct / 100, threads);
    } catch (const StudyError& e) {
        bad(e.what());
    }
    for (std::size_t i = 0; i < freqs.size(); ++i)
        for (const Sensitivity& s : lists[i])
            out.push_back({to_ld(freqs[i]), s.label, s.nominal, s.gain_per_pct, s.phase_per_pct, s.step_pct, s.error});
}

}  // namespace korvu_py

namespace korvu_py::KORVU_PY_NS {

std::vector<std::complex<long double>> s_params(const std::vector<std::complex<long double>>& y, long double z0) {
    using C = std::complex<long double>;
    if (!(z0 > 0) || z0 > 1e30L) bad("z0 is a resistance above 0 ohm, at most 1e30");
    // The Touchstone writer's own steps, so the numbers are its numbers.
    const long double eps = BUILD_IS_REAL ? 0x1p-39L : std::numeric_limits<long double>::epsilon();
    std::vector<C> out(y.size(), C(NaN, NaN));
    for (std::size_t k = 0; k + 3 < y.size(); k += 4) {
        const C a11 = y[k] * z0, a12 = y[k + 1] * z0, a21 = y[k + 2] * z0, a22 = y[k + 3] * z0;
        const C m11 = 1.0L + a11, m12 = a12, m21 = a21, m22 = 1.0L + a22;
        const C p = m11 * m22, q = m12 * m21, det = p - q;
        if (!(std::abs(det) > 64 * eps * (std::abs(p) + std::abs(q)))) continue;
        const C i11 = m22 / det, i12 = -m12 / det, i21 = -m21 / det, i22 = m11 / det;
        bool finite = true;
        for (const C& v : {i11, i12, i21, i22}) finite = finite && std::isfinite(v.real()) && std::isfinite(v.imag());
        if (!finite) continue;
        const C b11 = 1.0L - a11, b12 = -a12, b21 = -a21, b22 = 1.0L - a22;
        out[k] = b11 * i11 + b12 * i21;
        out[k + 1] = b11 * i12 + b12 * i22;
        out[k + 2] = b21 * i11 + b22 * i21;
        out[k + 3] = b21 * i12 + b22 * i22;
    }
    return out;
}

}  // namespace korvu_py
