// korvu tolerance: the response of a circuit whose values vary within their tolerances,
// by Monte Carlo or over the corners, as percentiles and shaded Bode plots.
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "open_circuit/response.h"
#include "plot/bode_plot.h"
#include "cli/circuit_input.h"
#include "cli/tolerance_command.h"
#include "cli/memory_room.h"
#include "formats/output_file.h"
#include "formats/text_fields.h"
#include "cli/sweep_options.h"
#include "studies/tolerance.h"

namespace korvu::inline KORVU_NS::cli {

namespace {

// The refusals listed on the terminal; the JSON holds them all.
constexpr std::size_t REFUSALS_SHOWN = 10;

std::string num(long double x) { return full_text(x); }

// Each file is written whole or not at all.
struct OutFile {
    OutputFile file;
    explicit OutFile(const std::string& p) : file(p) {}
    void put(const std::string& s) { file.write(s); }
    void close() { file.commit(); }
};

struct Report {
    const OpenedCircuit* circuit;
    const SweepPlan* plan;
    const ToleranceOptions* o;
    const std::vector<TolValue>* values;
    const ToleranceRuns* runs;
    const CornerRuns* corners;  // worst case only
    Envelopes env;
};

std::string corner_of(const Report& r, std::size_t run) { return corner_name(*r.values, r.corners->corners[run]); }

void write_csv(const Report& r) {
    OutFile out(r.o->csv);
    const bool wc = r.corners != nullptr;
    out.put(wc ? "frequency_Hz,gain_dB,gain_min,gain_max,phase_deg,phase_min,phase_max,"
                 "gain_min_corner,gain_max_corner,phase_min_corner,phase_max_corner\n"
               : "frequency_Hz,gain_dB,gain_min,gain_p1,gain_p50,gain_p99,gain_max,"
                 "phase_deg,phase_min,phase_p1,phase_p50,phase_p99,phase_max\n");
    const bool any = r.runs->analysed() > 0;
    for (std::size_t i = 0; i < r.runs->freqs.size(); ++i) {
        const Envelope& g = r.env.gain[i];
        const Envelope& p = r.env.phase[i];
        std::string line = num(to_ld(r.runs->freqs[i])) + "," + num(r.runs->nominal_gain[i]);
        auto cells = [&](const Envelope& e) {
            if (!any) return std::string(wc ? ",," : ",,,,,");
            return wc ? "," + num(e.min) + "," + num(e.max)
                      : "," + num(e.min) + "," + num(e.p1) + "," + num(e.p50) + "," + num(e.p99) + "," + num(e.max);
        };
        line += cells(g) + "," + num(r.runs->nominal_phase[i]) + cells(p);
        if (wc) {
            if (any)
                for (std::size_t run : {g.argmin, g.argmax, p.argmin, p.argmax}) line += "," + csv_field(corner_of(r, run));
            else
                line += ",,,,";
        }
        out.put(line + "\n");
    }
    out.close();
}

void write_json(const Report& r) {
    OutFile out(r.o->json);
    const bool wc = r.corners != nullptr;
    std::string s = "{\n  \"circuit\": " + json_string(r.circuit->name) + ",\n";
    s += "  \"sweep\": " + json_string(r.plan->describe) + ",\n";
    s += std::string("  \"method\": ") + (wc ? "\"worst-case\"" : "\"monte-carlo\"") + ",\n";
    if (wc) {
        s += std::string("  \"exhaustive\": ") + (r.corners->exhaustive ? "true" : "false") + ",\n";
    } else {
        s += "  \"distribution\": " + json_string(r.o->dist) + ",\n";
    }
    s += "  \"seed\": " + std::to_string(r.o->seed) + ",\n";
    s += "  \"runs\": " + std::to_string(r.runs->runs) + ",\n";
    s += "  \"analysed\": " + std::to_string(r.runs->analysed()) + ",\n";
    s += "  \"tolerances\": [";
    for (std::size_t k = 0; k < r.values->size(); ++k) {
        const TolValue& v = (*r.values)[k];
        s += std::string(k ? ",\n" : "\n") + "    {\"value\": " + json_string(v.label) + ", \"nominal\": " + json_number(v.nominal) +
             ", \"low\": " + json_number(v.lo) + ", \"high\": " + json_number(v.hi) + "}";
    }
    s += r.values->empty() ? "],\n" : "\n  ],\n";
    s += "  \"refused\": [";
    for (std::size_t k = 0; k < r.runs->refused.size(); ++k) {
        const Refusal& f = r.runs->refused[k];
        s += std::string(k ? ",\n" : "\n") + "    {\"run\": " + std::to_string(f.sample) + ", \"why\": " + json_string(f.why);
        if (wc) s += ", \"corner\": " + json_string(corner_of(r, f.sample));
        s += "}";
    }
    s += r.runs->refused.empty() ? "],\n" : "\n  ],\n";
    out.put(s);
    out.put("  \"points\": [");
    const bool any = r.runs->analysed() > 0;
    for (std::size_t i = 0; i < r.runs->freqs.size(); ++i) {
        std::string p = std::string(i ? ",\n" : "\n") + "    {\"frequency\": " + json_number(to_ld(r.runs->freqs[i]));
        JsonNulls nulls;
        auto stats = [&](const std::string& name, long double nominal, const Envelope& e) {
            // A gain of minus infinity is a zero gain's.
            const auto value = [&](const char* stat, long double x) {
                return nulls.number(x, name + " " + stat, name == "gain" && x == -HUGE_VALL);
            };
            std::string t = ", \"" + name + "\": {\"nominal\": " + value("nominal", nominal);
            if (any) {
                t += ", \"min\": " + value("min", e.min);
                if (!wc) {
                    t += ", \"p1\": " + value("p1", e.p1);
                    t += ", \"p50\": " + value("p50", e.p50);
                    t += ", \"p99\": " + value("p99", e.p99);
                }
                t += ", \"max\": " + value("max", e.max);
                if (wc) t += ", \"min_corner\": " + json_string(corner_of(r, e.argmin)) + ", \"max_corner\": " + json_string(corner_of(r, e.argmax));
            }
            return t + "}";
        };
        p += stats("gain", r.runs->nominal_gain[i], r.env.gain[i]);
        p += stats("phase", r.runs->nominal_phase[i], r.env.phase[i]);
        p += ", \"why_null\": " + nulls.why();
        out.put(p + "}");
    }
    out.put(r.runs->freqs.empty() ? "]\n}\n" : "\n  ]\n}\n");
    out.close();
}

BodePlot plot_of(const Report& r) {
    BodePlot plot;
    const bool wc = r.corners != nullptr;
    const OpenedCircuit& c = *r.circuit;
    std::string what;
    for (const std::string& t : r.o->tols) what += (what.empty() ? "" : ", ") + t;
    plot.title = (c.message.empty() ? c.name : c.message + " \u2014 " + c.name) + ": " + what;
    BodeCurve curve;
    curve.label = "nominal";
    for (std::size_t i = 0; i < r.runs->freqs.size(); ++i) {
        curve.freq.push_back(static_cast<double>(to_ld(r.runs->freqs[i])));
        curve.gain.push_back(static_cast<double>(r.runs->nominal_gain[i]));
        curve.phase.push_back(static_cast<double>(r.runs->nominal_phase[i]));
    }
    if (r.runs->analysed() > 0) {
        auto band = [&](const std::string& label, double opacity, auto lo, auto hi) {
            BodeBand b;
            b.label = label;
            b.opacity = opacity;
            for (std::size_t i = 0; i < r.runs->freqs.size(); ++i) {
                b.gain_lo.push_back(static_cast<double>(lo(r.env.gain[i])));
                b.gain_hi.push_back(static_cast<double>(hi(r.env.gain[i])));
                b.phase_lo.push_back(static_cast<double>(lo(r.env.phase[i])));
                b.phase_hi.push_back(static_cast<double>(hi(r.env.phase[i])));
            }
            curve.bands.push_back(std::move(b));
        };
        const std::string n = std::to_string(r.runs->analysed());
        if (wc) {
            band((r.corners->exhaustive ? "all " + n + " corners" : n + " sampled corners") + ": min to max", 0.25,
                 [](const Envelope& e) { return e.min; }, [](const Envelope& e) { return e.max; });
        } else {
            band(n + " runs: min to max", 0.18, [](const Envelope& e) { return e.min; }, [](const Envelope& e) { return e.max; });
            band("1st to 99th percentile", 0.30, [](const Envelope& e) { return e.p1; }, [](const Envelope& e) { return e.p99; });
        }
    }
    plot.curves.push_back(std::move(curve));
    return plot;
}

// On standard error when standard output carries an output's data.
void print_summary(const Report& r, std::FILE* to) {
    const ToleranceRuns& runs = *r.runs;
    const bool wc = r.corners != nullptr;
    std::string head = r.circuit->name + ": ";
    if (wc) {
        head += r.corners->exhaustive ? "worst case, all " + std::to_string(runs.runs) + " corners of "
                                      : "worst case, " + std::to_string(runs.runs) + " sampled corners of ";
        head += std::to_string(r.values->size()) + " values";
    } else {
        head += std::to_string(runs.runs) + " runs, " + r.o->dist + ", seed " + std::to_string(r.o->seed) + ", " +
                std::to_string(r.values->size()) + " values";
    }
    head += ", " + r.plan->describe + ": " + std::to_string(runs.analysed()) + " analysed, " +
            std::to_string(runs.refused.size()) + " refused";
    std::fprintf(to, "%s\n", head.c_str());
    for (std::size_t k = 0; k < runs.refused.size() && k < REFUSALS_SHOWN; ++k) {
        const Refusal& f = runs.refused[k];
        std::string line = "  refused: run " + std::to_string(f.sample) + ": " + f.why;
        if (wc) line += " [" + corner_of(r, f.sample) + "]";
        std::fprintf(to, "%s\n", line.c_str());
    }
    if (runs.refused.size() > REFUSALS_SHOWN)
        std::fprintf(to, "  refused: and %zu more\n", runs.refused.size() - REFUSALS_SHOWN);
    if (runs.analysed() == 0 || runs.freqs.empty()) return;
    // The extremes over the whole sweep, and for the worst case the corners that give them.
    std::size_t lo = 0, hi = 0;
    for (std::size_t i = 1; i < runs.freqs.size(); ++i) {
        if (r.env.gain[i].min < r.env.gain[lo].min) lo = i;
        if (r.env.gain[i].max > r.env.gain[hi].max) hi = i;
    }
    for (auto [i, low] : {std::pair{lo, true}, std::pair{hi, false}}) {
        const Envelope& e = r.env.gain[i];
        std::string line = std::string(low ? "  lowest gain  " : "  highest gain ") + short_number(low ? e.min : e.max) +
                           " dB at " + short_number(to_ld(runs.freqs[i])) + " Hz (nominal " +
                           short_number(runs.nominal_gain[i]) + " dB), run " +
                           std::to_string(low ? e.argmin : e.argmax);
        if (wc) line += ": " + corner_of(r, low ? e.argmin : e.argmax);
        std::fprintf(to, "%s\n", line.c_str());
    }
}

// Every run's curve is held for the exact percentiles: refused before the first run when
// the memory cannot hold them all.
void check_memory(std::size_t count, std::size_t points, const ToleranceOptions& o, std::size_t values) {
    const int threads = o.threads > 0 ? o.threads : default_threads();
    const long double need = run_memory(count, points, threads, o.worst_case, values);
    const long double room = memory_room(threads);
    if (need > room) {
        const auto mb = [](long double b) { return std::to_string(static_cast<long long>(std::ceil(b / 1e6L))) + " MB"; };
        const std::size_t fit = runs_that_fit(room, points, threads, o.worst_case, values);
        throw UsageError(std::to_string(count) + (o.worst_case ? " corners" : " runs") + " of " + std::to_string(points) +
                         " points need " + mb(need) + " of memory, and " + mb(room) +
                         " is left to this process (ulimit -v, available memory): " +
                         (fit ? "at most " + std::to_string(fit) + " runs fit" : "not one run fits"));
    }
    fit_arenas(room, need, threads);
}

}  // namespace

int run_tolerance(const ToleranceOptions& o) {
    if (o.csv.empty() && o.json.empty() && o.svg.empty() && o.png.empty())
        throw OptionError("give at least one of --csv, --json, --svg and --png");
    if (o.tols.empty()) throw OptionError("give at least one --tol, as --tol R=5%");
    int to_stdout = 0;
    for (const std::string* out : {&o.csv, &o.json, &o.svg, &o.png}) {
        if (!out->empty()) refuse_overwrite(*out, {o.file});
        to_stdout += *out == "-";
    }
    if (to_stdout > 1) throw OptionError("only one output can go to standard output (-)");
    if (o.runs < 1 || o.runs > 100000000) throw OptionError("--runs must lie in 1..100000000");
    if (o.threads < 0 || o.threads > 1024) throw OptionError("--threads must lie in 1..1024");
    Distribution dist;
    if (o.dist == "uniform") dist = Distribution::UNIFORM;
    else if (o.dist == "gauss") dist = Distribution::GAUSS;
    else throw OptionError("--dist is uniform or gauss, not '" + o.dist + "'");
    std::vector<ToleranceRule> rules;
    for (const std::string& t : o.tols) rules.push_back(parse_tolerance(t));
    const SweepPlan plan = plan_from_options(o.range, o.from, o.to, o.ppd);
    const BodeOptions look = bode_options(o.plotting, BodeOptions{}.panels, false);
    std::vector<BodeOverlay> overlays;
    for (const std::string& f : o.plotting.overlays) overlays.push_back(read_overlay(f));
    // Every run's curve is kept for the percentiles: 32 bytes a point.
    constexpr long double MAX_KEPT = 50e6L;
    const long double kept = static_cast<long double>(o.worst_case ? std::max<long long>(o.runs, 1 << MAX_EXHAUSTIVE) : o.runs) *
                             static_cast<long double>(plan.size());
    if (kept > MAX_KEPT) throw OptionError("that is " + short_number(kept) + " points of runs to keep, more than 50 000 000: fewer --runs or points");

    CircuitValue value = read_circuit_value(o.file);
    OpenedCircuit& opened = value.opened;
    const Circuit& circuit = value.circuit;
    std::vector<std::string> notes;
    const std::vector<TolValue> values = toleranced_values(circuit, rules, &notes);
    if (values.empty()) throw UsageError("no value of '" + o.file + "' has a tolerance: nothing varies");
    for (const std::string& note : notes) std::fprintf(stderr, "korvu: %s\n", note.c_str());
    const std::size_t count = o.worst_case && values.size() <= MAX_EXHAUSTIVE ? std::size_t{1} << values.size()
                                                                               : static_cast<std::size_t>(o.runs);
    check_memory(count, plan.size(), o, values.size());

    const std::vector<WorkReal> freqs = plan.list();
    Report r{&opened, &plan, &o, &values, nullptr, nullptr, {}};
    ToleranceRuns mc;
    CornerRuns wc;
    if (o.worst_case) {
        wc = worst_case(circuit, values, freqs, static_cast<std::size_t>(o.runs), o.seed, o.threads);
        r.runs = &wc.runs;
        r.corners = &wc;
    } else {
        mc = monte_carlo(circuit, values, freqs, static_cast<std::size_t>(o.runs), o.seed, dist, o.threads);
        r.runs = &mc;
    }
    r.env = envelopes(*r.runs, o.threads);
    if (!o.csv.empty()) write_csv(r);
    if (!o.json.empty()) write_json(r);
    if (!o.svg.empty() || !o.png.empty()) {
        const BodePlot plot = plot_of(r);
        for (const auto& [path, format] : {std::pair{o.svg, PlotFormat::SVG}, std::pair{o.png, PlotFormat::PNG}}) {
            if (path.empty()) continue;
            OutputFile out(path);
            out.write(bode_bytes(plot, format, look, overlays));
            out.commit();
        }
    }
    print_summary(r, o.csv == "-" || o.json == "-" || o.svg == "-" || o.png == "-" ? stderr : stdout);
    return 0;
}

}  // namespace korvu::cli
