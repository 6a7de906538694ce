// korvu tolerance: the response of a circuit whose values vary within their tolerances,
// by Monte Carlo or over the corners, as percentiles and shaded Bode plots.
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plot/bode_plot.h"
#include "cli/circuit_input.h"
#include "cli/tolerance_command.h"
#include "platform/memory_room.h"
#include "formats/output_file.h"
#include "formats/text_fields.h"
#include "formats/tolerance_tables.h"
#include "formats/yield_tables.h"
#include "plot/sweep_plots.h"
#include "cli/sweep_options.h"
#include "studies/mask_study.h"
#include "studies/study_stream.h"
#include "studies/tolerance.h"

namespace korvu::inline KORVU_NS::cli {

using namespace formats;
using namespace plot;
using namespace studies;

namespace {

// The refusals listed on the terminal; the JSON holds them all.
constexpr std::size_t REFUSALS_SHOWN = 10;

// On standard error when standard output carries an output's data.
void print_summary(const ToleranceTables& r, std::FILE* to) {
    const ToleranceRuns& runs = *r.runs;
    const bool wc = r.worst_case;
    std::string head = r.circuit + ": ";
    if (wc) {
        head += r.exhaustive ? "worst case, all " + std::to_string(runs.runs) + " corners of "
                                      : "worst case, " + std::to_string(runs.runs) + " sampled corners of ";
        head += std::to_string(r.values->size()) + " values";
    } else {
        head += std::to_string(runs.runs) + " runs, " + r.dist + ", seed " + std::to_string(r.seed) + ", " +
                std::to_string(r.values->size()) + " values";
    }
    head += ", " + r.sweep + ": " + std::to_string(runs.analysed()) + " analysed, " +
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
        if (r.env->gain[i].min < r.env->gain[lo].min) lo = i;
        if (r.env->gain[i].max > r.env->gain[hi].max) hi = i;
    }
    for (auto [i, low] : {std::pair{lo, true}, std::pair{hi, false}}) {
        const Envelope& e = r.env->gain[i];
        std::string line = std::string(low ? "  lowest gain  " : "  highest gain ") + short_number(low ? e.min : e.max) +
                           " dB at " + short_number(to_ld(runs.freqs[i])) + " Hz (nominal " +
                           short_number(runs.nominal_gain[i]) + " dB), run " +
                           std::to_string(low ? e.argmin : e.argmax);
        if (wc) line += ": " + corner_of(r, low ? e.argmin : e.argmax);
        std::fprintf(to, "%s\n", line.c_str());
    }
}

// The study holds a bounded share of its runs: refused before the first run when even that
// does not fit.
void check_memory(std::size_t count, std::size_t points, const ToleranceOptions& o, std::size_t values) {
    const int threads = o.threads > 0 ? o.threads : default_threads();
    const long double need = study_memory(count, points, values, threads, o.exact || BUILD_IS_REAL);
    const long double room = memory_room(threads);
    if (need > room) {
        const auto mb = [](long double b) { return std::to_string(static_cast<long long>(std::ceil(b / 1e6L))) + " MB"; };
        std::size_t fit = 0;
        for (std::size_t lo = 1, hi = count; lo <= hi;) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (study_memory(mid, points, values, threads, o.exact || BUILD_IS_REAL) <= room) fit = mid, lo = mid + 1;
            else hi = mid - 1;
        }
        throw UsageError(std::to_string(count) + (o.worst_case ? " corners" : " runs") + " of " + std::to_string(points) +
                         " points need " + mb(need) + " of memory, and " + mb(room) +
                         " is left to this process (ulimit -v, available memory): " +
                         (fit ? "at most " + std::to_string(fit) + " runs fit" : "not one run fits"));
    }
    fit_arenas(room, need, threads);
}

// --export-runs: each run's values as the file would store them, in run order.
struct RunsWriter {
    OutputFile* out;
    const Circuit* circuit;
    const std::vector<TolValue>* values;
    std::size_t rules;

    void write(std::size_t first, std::size_t count, const long double* u, const std::uint8_t* pass, const double* margin) const {
        if (!out) return;
        const std::size_t nv = values->size();
        std::vector<double> stored(nv);
        std::string text;
        for (std::size_t s = 0; s < count; ++s) {
            for (std::size_t v = 0; v < nv; ++v) {
                const TolValue& t = (*values)[v];
                CircuitRecord r = circuit->components[t.record];
                stored[v] = store_value(r, t.field, sample_value(t, u[s * nv + v])) ? static_cast<double>(to_ld(r.V(t.field)))
                                                                                  : std::numeric_limits<double>::quiet_NaN();
            }
            append_run_row(text, first + s, stored.data(), nv, pass[s] == 2 ? -1 : pass[s], margin + s * rules, rules);
        }
        out->write(text);
    }
};

// How the samples were solved, for the summary.
std::string precision_line(const StudyResult& s) {
    if (s.batch)
        return std::string("  precision: samples in double-precision batches (") + s.vector_width + ", " +
               std::to_string(s.batch_solved) + " of " + std::to_string(s.runs.runs) +
               "), the nominal and each frequency's lowest and highest run on the 80-bit engine";
    return BUILD_IS_REAL ? "  precision: every sample on the 6-byte real engine" : "  precision: every sample on the 80-bit engine";
}

}  // namespace

int run_tolerance(const ToleranceOptions& o) {
    if (o.csv.empty() && o.json.empty() && o.svg.empty() && o.png.empty() && o.export_runs.empty() &&
        o.yield_csv.empty() && o.drivers_csv.empty())
        throw OptionError("give at least one of --csv, --json, --svg, --png, --yield-csv, --drivers-csv and --export-runs");
    if (o.masks.empty() && (!o.yield_csv.empty() || !o.drivers_csv.empty()))
        throw OptionError(std::string(o.yield_csv.empty() ? "--drivers-csv" : "--yield-csv") + " needs a --mask");
    if (o.tols.empty()) throw OptionError("give at least one --tol, as --tol R=5%");
    int to_stdout = 0;
    for (const std::string* out : {&o.csv, &o.json, &o.svg, &o.png, &o.yield_csv, &o.drivers_csv, &o.export_runs}) {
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
    std::vector<MaskRule> masks;
    for (const std::string& m : o.masks) masks.push_back(parse_mask(m));
    const SweepPlan plan = plan_from_options(o.range, o.from, o.to, o.ppd);
    const BodeOptions look = bode_options(o.plotting, BodeOptions{}.panels, false);
    std::vector<BodeOverlay> overlays;
    for (const std::string& f : o.plotting.overlays) overlays.push_back(read_overlay(f));
    CircuitValue value = read_circuit_value(o.file);
    OpenedCircuit& opened = value.opened;
    const Circuit& circuit = value.circuit;
    std::vector<std::string> notes;
    const std::vector<TolValue> values = toleranced_values(circuit, rules, &notes);
    if (values.empty()) throw UsageError("no value of '" + o.file + "' has a tolerance: nothing varies");
    for (const std::string& note : notes) std::fprintf(stderr, "korvu: --tol %s\n", note.c_str());
    const std::size_t count = o.worst_case && values.size() <= MAX_EXHAUSTIVE ? std::size_t{1} << values.size()
                                                                               : static_cast<std::size_t>(o.runs);
    check_memory(count, plan.size(), o, values.size());

    StudyInput in;
    in.circuit = &circuit;
    in.values = &values;
    in.freqs = plan.list();
    in.runs = static_cast<std::size_t>(o.runs);
    in.seed = o.seed;
    in.dist = dist;
    in.worst_case = o.worst_case;
    in.threads = o.threads;
    in.exact = o.exact;
    std::optional<MaskCheck> check;
    // Runs are exported through the masks' check, with no rules when there are no masks.
    if (!masks.empty() || !o.export_runs.empty()) check.emplace(masks, in.freqs, values.size());
    std::optional<OutputFile> runs_file;
    std::vector<std::string> labels;
    for (const TolValue& v : values) labels.push_back(v.label);
    if (!o.export_runs.empty()) {
        runs_file.emplace(o.export_runs);
        runs_file->write(runs_csv_header(labels, masks));
    }
    RunsWriter writer{runs_file ? &*runs_file : nullptr, &circuit, &values, masks.size()};
    if (check && runs_file) check->in_order = [&](const MaskCheck::Ran& b) { writer.write(b.first, b.count, b.u, b.pass, b.margin); };
    const auto each = [&](const SampleBlock& b, int slot) { check->add(b, slot); };
    const StudyResult study = run_study(in, [&](int n) { if (check) check->slots(n); },
                                        check ? std::function<void(const SampleBlock&, int)>(each) : nullptr);
    if (runs_file) runs_file->commit();
    ToleranceTables r;
    r.circuit = opened.name;
    r.sweep = plan.describe;
    r.dist = o.dist;
    r.seed = o.seed;
    r.values = &values;
    r.runs = &study.runs;
    r.env = &study.env;
    r.worst_case = study.worst_case;
    r.exhaustive = study.exhaustive;
    r.batch = study.batch;
    r.precision = study.batch ? "double" : BUILD_IS_REAL ? "real6" : "extended";
    YieldTables yield{&masks, &labels, check ? &check->stats() : nullptr};
    if (!masks.empty()) r.yield = &yield;
    for (const auto& [path, table] : {std::pair{o.yield_csv, &yield_csv}, std::pair{o.drivers_csv, &drivers_csv}}) {
        if (path.empty()) continue;
        OutputFile out(path);
        out.write(table(yield));
        out.commit();
    }
    for (const auto& [path, write] : {std::pair{o.csv, &write_tolerance_csv}, std::pair{o.json, &write_tolerance_json}}) {
        if (path.empty()) continue;
        OutputFile out(path);
        write(out, r);
        out.commit();
    }
    if (!o.svg.empty() || !o.png.empty()) {
        const BodePlot plot = tolerance_plot(r, opened.message, o.tols, masks);
        for (const auto& [path, format] : {std::pair{o.svg, PlotFormat::SVG}, std::pair{o.png, PlotFormat::PNG}}) {
            if (path.empty()) continue;
            OutputFile out(path);
            out.write(bode_bytes(plot, format, look, overlays));
            out.commit();
        }
    }
    std::FILE* to = o.csv == "-" || o.json == "-" || o.svg == "-" || o.png == "-" || o.yield_csv == "-" ||
                            o.drivers_csv == "-" || o.export_runs == "-"
                        ? stderr
                        : stdout;
    print_summary(r, to);
    if (r.yield) std::fputs(yield_text(yield).c_str(), to);
    std::fprintf(to, "%s\n", precision_line(study).c_str());
    return 0;
}

}  // namespace korvu::cli
