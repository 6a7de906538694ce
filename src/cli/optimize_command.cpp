// korvu optimize: a circuit's values fitted to goals on its response, snapped to a
// preferred series and centred for yield, written as a new circuit file.
#include "cli/optimize_command.h"
#include "formats/yield_tables.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "circuit/circuit_bytes.h"
#include "cli/circuit_input.h"
#include "cli/sweep_options.h"
#include "dos/dos.h"
#include "formats/output_file.h"
#include "formats/text_fields.h"
#include "plot/bode_plot.h"
#include "studies/optimize.h"

namespace fs = std::filesystem;

namespace korvu::inline KORVU_NS::cli {

using namespace formats;
using namespace plot;
using namespace studies;

namespace rules {
const NumberRule MAX_EVALS{"--max-evals", 10, 100000000, false, true, "a whole number from 10 to 100000000"};
const NumberRule OPT_RUNS{"--runs", 10, 1000000, false, true, "a whole number from 10 to 1000000"};
}  // namespace rules

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The option an optimiser's fault is about, before its own words.
std::string option_words(const OptimizeError& e) {
    switch (e.input) {
    case OptimizeError::Input::GOAL: return "--goal " + e.detail;
    case OptimizeError::Input::VARY: return "--vary " + e.detail;
    case OptimizeError::Input::TOL: return "--tol " + e.detail;
    case OptimizeError::Input::NONE: break;
    }
    return e.detail;
}

std::string margin_text(const GoalMargin& m, const MaskRule& g) {
    if (std::isnan(m.worst)) return "no answer";
    return short_number(m.worst) + " " + quantity_unit(g.quantity);
}

std::string yield_text(const YieldEstimate& y) {
    std::string t = yield_share_text(y.yield, {y.lo, y.hi});
    t.pop_back();  // the interval's bracket, which the counts close
    return t + ", " + std::to_string(y.passed) + " of " + std::to_string(y.runs) + ")";
}

std::string pad(std::string s, std::size_t w) {
    if (s.size() < w) s.append(w - s.size(), ' ');
    return s + " ";
}

void print_table(std::FILE* to, const std::string& name, const OptimizeResult& r, const std::vector<MaskRule>& goals,
                 const OptimizeCommandOptions& o, double seconds) {
    const bool centred = r.centred.has_value(), series = r.series.has_value();
    std::fprintf(to, "%s: %zu values varied, %zu goals at %zu frequencies\n", name.c_str(), r.varied.size(), goals.size(),
                 r.grid.freq.size());
    std::size_t w = 6;
    for (const Varied& v : r.varied) w = std::max(w, v.label.size());
    for (const MaskRule& g : goals) w = std::max(w, g.text.size());
    std::string head = pad("value", w) + pad("start", 13) + pad("fit", 13);
    if (centred) head += pad("centred", 13);
    if (series) head += o.series;
    std::fprintf(to, "%s\n", head.c_str());
    for (std::size_t i = 0; i < r.varied.size(); ++i) {
        std::string line = pad(r.varied[i].label, w) + pad(short_number(r.start.values[i]), 13) + pad(short_number(r.fit.values[i]), 13);
        if (centred) line += pad(short_number(r.centred->values[i]), 13);
        if (series) line += short_number(r.series->values[i]) + (r.varied[i].series ? "" : " (not a series value)");
        std::fprintf(to, "%s\n", line.c_str());
    }
    head = pad("goal: worst margin", w) + pad("start", 13) + pad("fit", 13);
    if (centred) head += pad("centred", 13);
    if (series) head += o.series;
    std::fprintf(to, "%s\n", head.c_str());
    for (std::size_t g = 0; g < goals.size(); ++g) {
        std::string line = pad(goals[g].text, w) + pad(margin_text(r.start.margins[g], goals[g]), 13) +
                           pad(margin_text(r.fit.margins[g], goals[g]), 13);
        if (centred) line += pad(margin_text(r.centred->margins[g], goals[g]), 13);
        if (series) line += margin_text(r.series->margins[g], goals[g]);
        std::fprintf(to, "%s\n", line.c_str());
    }
    if (series) {
        if (r.series->meets()) {
            std::fprintf(to, "the %s design meets every goal\n", o.series.c_str());
        } else {
            std::string misses;
            for (std::size_t g = 0; g < goals.size(); ++g)
                if (!(r.series->margins[g].worst >= 0))
                    misses += (misses.empty() ? "" : ", ") + goals[g].text + " by " +
                              (std::isnan(r.series->margins[g].worst) ? std::string("(no answer)") : short_number(-r.series->margins[g].worst) + " " + quantity_unit(goals[g].quantity));
            std::fprintf(to, "the best %s design misses %s\n", o.series.c_str(), misses.c_str());
        }
    }
    if (r.yield_fit) {
        std::fprintf(to, "yield, %zu runs, seed %llu: fit %s\n", r.yield_fit->runs, o.seed, yield_text(*r.yield_fit).c_str());
        std::fprintf(to, "                     centred %s\n", yield_text(*r.yield_centred).c_str());
        if (r.yield_series) std::fprintf(to, "                     %s %s\n", o.series.c_str(), yield_text(*r.yield_series).c_str());
    }
    std::fprintf(to, "%zu evaluations in %s s: the fit from %zu starts side by side", r.evaluations, short_number(seconds).c_str(), r.starts);
    if (r.batch_evaluations)
        std::fprintf(to, "; %zu in batches in double precision (%zu of them redone on the exact engine)", r.batch_evaluations, r.batch_redone);
    std::fprintf(to, "; every margin shown is the exact engine's\n");
}

std::string json_design(const Design& d, const std::vector<MaskRule>& goals) {
    std::string s = "{\"values\": [";
    for (std::size_t i = 0; i < d.values.size(); ++i) s += (i ? ", " : "") + json_number(d.values[i]);
    s += "], \"margins\": [";
    for (std::size_t g = 0; g < goals.size(); ++g) s += (g ? ", " : "") + json_number(d.margins[g].worst);
    s += "], \"meets\": " + std::string(d.meets() ? "true" : "false") + "}";
    return s;
}

std::string json_yield(const YieldEstimate& y) {
    return "{\"runs\": " + std::to_string(y.runs) + ", \"passed\": " + std::to_string(y.passed) + ", \"yield\": " +
           json_number(y.yield) + ", \"lo95\": " + json_number(y.lo) + ", \"hi95\": " + json_number(y.hi) + "}";
}

std::string json_report(const std::string& name, const OptimizeResult& r, const std::vector<MaskRule>& goals,
                        const OptimizeCommandOptions& o, double seconds) {
    std::string s = "{\n  \"circuit\": " + json_string(name) + ",\n  \"output\": " + json_string(o.output) + ",\n  \"varied\": [";
    for (std::size_t i = 0; i < r.varied.size(); ++i) {
        const Varied& v = r.varied[i];
        s += std::string(i ? "," : "") + "\n    {\"label\": " + json_string(v.label) + ", \"lo\": " + json_number(v.lo) +
             ", \"hi\": " + json_number(v.hi) + ", \"series\": " + (v.series ? "true" : "false") + "}";
    }
    s += "\n  ],\n  \"goals\": [";
    for (std::size_t g = 0; g < goals.size(); ++g)
        s += std::string(g ? "," : "") + "\n    {\"goal\": " + json_string(goals[g].text) + ", \"unit\": " +
             json_string(quantity_unit(goals[g].quantity)) + ", \"weight\": " + json_number(goals[g].weight) + "}";
    s += "\n  ],\n  \"start\": " + json_design(r.start, goals) + ",\n  \"fit\": " + json_design(r.fit, goals);
    s += ",\n  \"centred\": " + (r.centred ? json_design(*r.centred, goals) : std::string("null"));
    s += ",\n  \"series\": " + (r.series ? json_design(*r.series, goals) : std::string("null"));
    s += ",\n  \"series_name\": " + (r.series ? json_string(o.series) : std::string("null"));
    s += ",\n  \"yield\": ";
    if (r.yield_fit) {
        s += "{\"fit\": " + json_yield(*r.yield_fit) + ", \"centred\": " + json_yield(*r.yield_centred) +
             ", \"series\": " + (r.yield_series ? json_yield(*r.yield_series) : std::string("null")) + ", \"seed\": " +
             std::to_string(o.seed) + "}";
    } else {
        s += "null";
    }
    s += ",\n  \"frequencies\": " + std::to_string(r.grid.freq.size());
    s += ",\n  \"starts\": " + std::to_string(r.starts) + ",\n  \"batch_evaluations\": " + std::to_string(r.batch_evaluations) +
         ",\n  \"batch_redone\": " + std::to_string(r.batch_redone);
    s += ",\n  \"evaluations\": " + std::to_string(r.evaluations) + ",\n  \"seconds\": " + json_number(seconds) + "\n}\n";
    return s;
}

// The response before and after over the goals' span, a decade beyond it either way.
std::string plot_bytes(const Circuit& before, const Circuit& after, const std::string& name, const std::vector<MaskRule>& goals,
                       const PlotChoices& choices, PlotFormat format) {
    double lo = INFINITY, hi = 0;
    std::vector<BodeQuantity> panels{BodeQuantity::Gain};
    for (const MaskRule& g : goals) {
        lo = std::min(lo, g.f_lo);
        hi = std::max(hi, g.f_hi);
        const BodeQuantity q = g.quantity == MaskQuantity::PHASE ? BodeQuantity::Phase
                               : g.quantity == MaskQuantity::DELAY ? BodeQuantity::Delay
                               : g.quantity == MaskQuantity::ZIN   ? BodeQuantity::Zin
                               : g.quantity == MaskQuantity::ZOUT  ? BodeQuantity::Zout
                                                                    : BodeQuantity::Gain;
        if (std::find(panels.begin(), panels.end(), q) == panels.end()) panels.push_back(q);
    }
    lo = std::max(lo / 10, static_cast<double>(LOWEST_FREQ));
    hi = std::min(hi * 10, static_cast<double>(HIGHEST_FREQ));
    const BodeOptions look = bode_options(choices, panels, false);
    BodeStream plot(name + ": before and after", {"before", "after"}, lo, hi, look);
    for (const MaskRule& g : goals) plot.add_mask(g);
    const int per_decade = 100;
    const int n = std::max(2, static_cast<int>(std::ceil(std::log10(hi / lo) * per_decade)) + 1);
    const Engine engines[2] = {Engine(before), Engine(after)};
    Workspace ws;
    for (int i = 0; i < n; ++i) {
        const double f = lo * std::pow(hi / lo, static_cast<double>(i) / (n - 1));
        for (std::size_t k = 0; k < 2; ++k) {
            const Solution s = engines[k].solve(WorkReal(static_cast<long double>(f)), ws);
            if (s.refused || s.error) continue;
            plot.add(k, f, s.zero_gain ? -INFINITY : static_cast<double>(to_ld(s.gain)), static_cast<double>(to_ld(s.phase)),
                     static_cast<double>(to_ld(s.zin)), static_cast<double>(to_ld(s.zout)));
        }
    }
    return plot.encode(format);
}

std::string file_bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (!in) throw UsageError("cannot read " + quoted(path));
    return s.str();
}

}  // namespace

int run_optimize(const OptimizeCommandOptions& o) {
    if (o.goals.empty()) throw OptionError("give at least one --goal, as --goal 'gain>=-6.1dB@10..600'");
    if (o.vary.empty()) throw OptionError("give at least one --vary, as --vary C or --vary 'R 2 4=100..100k'");
    if (o.yield && o.tols.empty()) throw OptionError("--yield needs the tolerances: give --tol, as --tol R=5%");
    if (!o.yield && !o.tols.empty()) throw OptionError("--tol goes with --yield");
    if (o.threads < 0 || o.threads > 1024) throw OptionError("--threads must lie in 1..1024");
    OptimizeOptions opt;
    opt.global = o.global;
    if (o.max_evals) opt.max_evals = static_cast<std::size_t>(*o.max_evals);
    if (!o.series.empty()) {
        opt.series = parse_series(o.series);
        if (!opt.series) throw OptionError("--series is E12, E24, E48, E96 or E192, not " + quoted(o.series));
    }
    if (o.dist == "uniform") opt.dist = Distribution::UNIFORM;
    else if (o.dist == "gauss") opt.dist = Distribution::GAUSS;
    else throw OptionError("--dist is uniform or gauss, not " + quoted(o.dist));
    opt.centre = o.yield;
    opt.runs = static_cast<std::size_t>(o.runs);
    opt.seed = o.seed;
    opt.threads = o.threads;
    int to_stdout = 0;
    for (const std::string* out : {&o.json, &o.svg, &o.png}) {
        if (!out->empty()) refuse_overwrite(*out, {o.file});
        to_stdout += *out == "-";
    }
    if (to_stdout > 1) throw OptionError("only one output can go to standard output (-)");
    if (o.output == "-") throw OptionError("-o names the new circuit file: standard output takes no circuit file");
    refuse_overwrite(o.output, {o.file});
    std::vector<MaskRule> goals;
    std::vector<VaryRule> vary;
    try {
        for (const std::string& g : o.goals) goals.push_back(parse_goal(g));
        for (const std::string& v : o.vary) vary.push_back(parse_vary(v));
        for (const std::string& t : o.tols) opt.tol.push_back(parse_tolerance(t));
    } catch (const OptimizeError& e) {
        throw OptionError(option_words(e));
    } catch (const StudyError& e) {
        throw OptionError(option_message(e));
    }
    if (o.force && held_by_session(o.output))
        throw UsageError(quoted(o.output) + " is open in a KORVU session: open another file there or quit it first");
    std::error_code ec;
    if (!o.force && fs::exists(fs::symlink_status(o.output, ec)))
        throw UsageError(quoted(o.output) + " exists: give --force to replace it");

    CircuitValue value = read_circuit_value(o.file);
    const auto t0 = std::chrono::steady_clock::now();
    OptimizeResult r;
    try {
        r = optimize(value.circuit, goals, vary, opt);
    } catch (const OptimizeError& e) {
        throw UsageError(option_words(e));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (const std::string& note : r.notes) std::fprintf(stderr, "korvu: --tol %s\n", note.c_str());

    Circuit after = value.circuit;
    if (!apply_design(after, r.varied, r.final().values)) throw UsageError("a value of the design is beyond the range of a 6-byte real");
    CircuitFile file;
    try {
        file = read_circuit_bytes(file_bytes_of(value.opened.path));
    } catch (const CircuitFileError& e) {
        throw UsageError(quoted(o.file) + " changed while it was optimised: " + e.what());
    }
    file.circuit = after;
    {
        OutputFile out(o.output, OutputFile::Kind::CIRCUIT, o.force ? OutputFile::Existing::REPLACE : OutputFile::Existing::KEEP);
        out.write(circuit_bytes(file));
        out.commit();
    }
    if (!o.json.empty()) {
        OutputFile out(o.json);
        out.write(json_report(value.opened.name, r, goals, o, seconds));
        out.commit();
    }
    for (const auto& [path, format] : {std::pair{o.svg, PlotFormat::SVG}, std::pair{o.png, PlotFormat::PNG}}) {
        if (path.empty()) continue;
        const std::string bytes = plot_bytes(value.circuit, after, value.opened.name, goals, o.plotting, format);
        OutputFile out(path);
        out.write(bytes);
        out.commit();
    }
    print_table(to_stdout ? stderr : stdout, value.opened.name, r, goals, o, seconds);
    return 0;
}

}  // namespace korvu::cli
