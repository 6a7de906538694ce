// korvu sweep: the response of circuit files over a range, as numbers or Bode plots.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/bode_plot.h"
#include "cli/circuit_input.h"
#include "cli/commands.h"
#include "cli/output_file.h"
#include "analysis/response.h"
#include "cli/sweep_run.h"
#include "core/runerror.h"

namespace korvu::inline KORVU_NS::cli {

namespace {

struct SweepOptions {
    std::vector<std::string> files;
    std::optional<int> range;
    std::optional<long double> from, to;
    std::optional<int> ppd;
    std::string csv, svg, png;
    std::string plot = "gain,phase";
    bool wrap_phase = false;
};

std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// A CSV row: the frequency, then every file's four values. The shortest round-trip text
// costs about as much as the analysis, so the sweep's threads write it as they go.
RowText csv_row(std::size_t files) {
    RowText t;
    t.max = (1 + 4 * files) * (FULL_TEXT_MAX + 1);
    t.put = [files](const ResponsePoint* row, char* at) {
        at = put_full_text(at, to_ld(row[0].freq));
        for (std::size_t j = 0; j < files; ++j)
            for (WorkReal v : {row[j].gain, row[j].phase, row[j].zin, row[j].zout}) {
                *at++ = ',';
                at = put_full_text(at, to_ld(v));
            }
        *at++ = '\n';
        return at;
    };
    return t;
}

// The CSV, written as the rows come: to standard output for "-", else to a new file that
// replaces the target only once the sweep is whole, so a fault leaves an old file as it was.
class CsvOut {
public:
    explicit CsvOut(const std::string& path) : path_(path) {
        if (path != "-") file_.emplace(path);
        else ignore_file_size_signal();
    }
    void write(std::string_view s) {
        if (file_) return file_->write(s);
        if (std::fwrite(s.data(), 1, s.size(), stdout) != s.size() || std::fflush(stdout) != 0)
            throw UsageError("cannot write to standard output: " + std::string(std::strerror(errno)));
    }
    void commit() {
        if (file_) file_->commit();
    }

private:
    std::string path_;
    std::optional<OutputFile> file_;
};

// The plot into the output's new file; a fault names the target, not the new file.
void draw(BodeStream& plot, const OutputFile& out, PlotFormat format) {
    try {
        plot.write(out.path(), format);
    } catch (const UsageError& e) {
        std::string why = e.what();
        for (std::size_t at; (at = why.find(out.path())) != std::string::npos;) why.replace(at, out.path().size(), out.target());
        throw UsageError(why);
    }
}

std::string csv_header(const std::vector<OpenedCircuit>& circuits) {
    static const char* const COLUMNS[] = {"gain_dB", "phase_deg", "zin_ohm", "zout_ohm"};
    std::string line = "frequency_Hz";
    for (const OpenedCircuit& c : circuits)
        for (const char* col : COLUMNS)
            line += "," + csv_field(circuits.size() > 1 ? c.name + " " + col : std::string(col));
    return line + "\n";
}

// The plot keeps a bounded form of the points as they come, whatever the sweep's length.
BodeStream plot_frame(const std::vector<OpenedCircuit>& circuits, const SweepPlan& plan, const SweepOptions& o) {
    std::vector<std::string> labels;
    for (const OpenedCircuit& c : circuits) labels.push_back(c.message.empty() ? c.name : c.name + ": " + c.message);
    std::string title;
    if (circuits.size() == 1) {
        const OpenedCircuit& c = circuits.front();
        title = c.message.empty() ? c.name : c.message + " \u2014 " + c.name;
    } else {
        title = "Bode plot of " + std::to_string(circuits.size()) + " circuits";
    }
    return BodeStream(title, labels, static_cast<double>(to_ld(plan.front())), static_cast<double>(to_ld(plan.back())),
                      BodeOptions{parse_panels(o.plot), o.wrap_phase});
}

int run_sweep(const SweepOptions& o) {
    if (o.csv.empty() && o.svg.empty() && o.png.empty()) throw UsageError("give at least one of --csv, --svg and --png");
    for (const std::string* out : {&o.csv, &o.svg, &o.png})
        if (!out->empty()) refuse_overwrite(*out, o.files);
    const SweepPlan plan = plan_from_options(o.range, o.from, o.to, o.ppd);
    parse_panels(o.plot);  // a bad --plot refused before any work
    // Every file is read and compiled first: one engine each, shared by all the threads.
    std::vector<OpenedCircuit> circuits;
    std::vector<Engine> engines;
    for (const std::string& file : o.files) {
        OpenedCircuit c = open_circuit(file);
        for (const std::string& note : c.notes) std::fprintf(stderr, "korvu: %s: %s\n", file.c_str(), note.c_str());
        Circuit circuit;
        try {
            circuit = circuit_of_open_file();
        } catch (...) {
            close_circuit();
            throw;
        }
        close_circuit();
        engines.emplace_back(circuit);
        circuits.push_back(std::move(c));
    }
    std::vector<const Engine*> shared;
    for (const Engine& e : engines) shared.push_back(&e);

    std::optional<CsvOut> csv;
    if (!o.csv.empty()) {
        csv.emplace(o.csv);
        csv->write(csv_header(circuits));
    }
    const bool plotting = !o.svg.empty() || !o.png.empty();
    std::optional<BodeStream> plot;
    if (plotting) plot.emplace(plot_frame(circuits, plan, o));
    const std::size_t files = engines.size();
    run_sweep(plan, shared, sweep_workers(plan.size()), csv ? csv_row(files) : RowText{}, [&](const SweepBlock& b) {
        if (csv) csv->write(b.text);
        if (!plotting) return;
        for (std::size_t r = 0; r < b.count; ++r)
            for (std::size_t j = 0; j < files; ++j) {
                const ResponsePoint& p = b.points[r * files + j];
                plot->add(j, static_cast<double>(to_ld(p.freq)), static_cast<double>(to_ld(p.gain)),
                          static_cast<double>(to_ld(p.phase)), static_cast<double>(to_ld(p.zin)),
                          static_cast<double>(to_ld(p.zout)));
            }
    });
    // Every output is made before any replaces its target.
    std::optional<OutputFile> svg, png;
    if (!o.svg.empty()) draw(*plot, svg.emplace(o.svg), PlotFormat::SVG);
    if (!o.png.empty()) draw(*plot, png.emplace(o.png), PlotFormat::PNG);
    if (csv) csv->commit();
    if (svg) svg->commit();
    if (png) png->commit();
    return 0;
}

}  // namespace

// The one place the subcommands turn their faults into a line and a status.
int run_reporting(const std::function<int()>& work) {
    try {
        return work();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "korvu: %s\n", e.what());
        return 2;
    } catch (const RunError& e) {
        std::fprintf(stderr, "korvu: the analysis stopped: %s\n", e.what());
        return 2;
    }
}

void add_sweep(CLI::App& app, const Invocation& how, Action& action) {
    auto o = std::make_shared<SweepOptions>();
    CLI::App* sub = app.add_subcommand("sweep", "the response of circuit files over a range, as CSV, SVG or PNG");
    sub->add_option("files", o->files, "circuit files (NAME.DAT); several share one plot")->required();
    sub->add_option("--range", o->range, "a fixed range code 1..60, as the graph's ranges (default 5)");
    sub->add_option("--from", o->from, "lowest frequency, Hz (with --to)");
    sub->add_option("--to", o->to, "highest frequency, Hz (with --from)");
    sub->add_option("--points-per-decade", o->ppd, "points a decade with --from and --to (default 20)");
    sub->add_option("--csv", o->csv, "frequency, gain (dB), phase (degrees), Zin and Zout (ohms) to this file (- for standard output)");
    sub->add_option("--svg", o->svg, "a Bode plot to this SVG file");
    sub->add_option("--png", o->png, "a Bode plot to this PNG file");
    sub->add_option("--plot", o->plot, "the plot's panels, from gain,phase,zin,zout,delay (default gain,phase)");
    sub->add_flag("--wrap-phase", o->wrap_phase, "the phase within +-180 degrees instead of continuous");
    sub->footer("Example: korvu sweep HPFILTER.DAT --range 35 --csv hp.csv --png hp.png\n");
    sub->callback([&action, o, how] { action = [o, how] { return in_chosen_build(how, [o] { return run_reporting([o] { return run_sweep(*o); }); }); }; });
}

}  // namespace korvu::cli
