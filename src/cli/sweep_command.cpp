// korvu sweep: the response of circuit files over a range, as numbers or Bode plots.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/bode_plot.h"
#include "cli/circuit_input.h"
#include "cli/commands.h"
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
};

struct CircuitSweep {
    OpenedCircuit circuit;
    SweepResult sweep;
};

std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// A point's cells of a CSV row: the frequency first for the first file, its four values,
// and the row's end for the last file. The shortest round-trip text costs about as much
// as the analysis, so the sweep's workers write it as they go.
PointText csv_cells(bool first_file, bool last_file) {
    PointText t;
    t.max = 5 * (FULL_TEXT_MAX + 1);
    t.put = [first_file, last_file](const ResponsePoint& p, char* at) {
        if (first_file) at = put_full_text(at, to_ld(p.freq));
        for (WorkReal v : {p.gain, p.phase, p.zin, p.zout}) {
            *at++ = ',';
            at = put_full_text(at, to_ld(v));
        }
        if (last_file) *at++ = '\n';
        return at;
    };
    return t;
}

void write_csv(const std::string& path, const std::vector<CircuitSweep>& sweeps) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw UsageError("cannot write '" + path + "': " + std::strerror(errno));
    // Rows of about a hundred bytes: a large buffer makes a few writes of them, not hundreds.
    // It is never freed, so that it outlives the stream whatever way this is left.
    constexpr std::size_t BUFFER = std::size_t{1} << 20;
    static char* const buffer = new char[BUFFER];
    std::setvbuf(f, buffer, _IOFBF, BUFFER);
    static const char* const COLUMNS[] = {"gain_dB", "phase_deg", "zin_ohm", "zout_ohm"};
    std::string line = "frequency_Hz";
    for (const CircuitSweep& s : sweeps)
        for (const char* c : COLUMNS)
            line += "," + csv_field(sweeps.size() > 1 ? s.circuit.name + " " + c : std::string(c));
    std::fprintf(f, "%s\n", line.c_str());
    // One row a frequency, every file's cells in turn. Cells that lie one after another
    // (one file's rows, as its workers wrote them) go out in one write.
    const char* run = nullptr;
    std::size_t run_size = 0;
    for (std::size_t i = 0; i < sweeps.front().sweep.size(); ++i)
        for (const CircuitSweep& s : sweeps) {
            const std::string_view cells = s.sweep.text(i);
            if (run && run + run_size == cells.data()) {
                run_size += cells.size();
                continue;
            }
            if (run) std::fwrite(run, 1, run_size, f);
            run = cells.data();
            run_size = cells.size();
        }
    if (run) std::fwrite(run, 1, run_size, f);
    const bool bad = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || bad) throw UsageError("cannot write '" + path + "'");
}

BodePlot plot_of(const std::vector<CircuitSweep>& sweeps) {
    BodePlot plot;
    for (const CircuitSweep& s : sweeps) {
        BodeCurve c;
        c.label = s.circuit.message.empty() ? s.circuit.name : s.circuit.name + ": " + s.circuit.message;
        for (std::size_t i = 0; i < s.sweep.size(); ++i) {
            const ResponsePoint p = s.sweep.point(i);
            c.freq.push_back(static_cast<double>(to_ld(p.freq)));
            c.gain.push_back(static_cast<double>(to_ld(p.gain)));
            c.phase.push_back(static_cast<double>(to_ld(p.phase)));
        }
        plot.curves.push_back(std::move(c));
    }
    if (sweeps.size() == 1) {
        const OpenedCircuit& c = sweeps.front().circuit;
        plot.title = c.message.empty() ? c.name : c.message + " \u2014 " + c.name;
    } else {
        plot.title = "Bode plot of " + std::to_string(sweeps.size()) + " circuits";
    }
    return plot;
}

int run_sweep(const SweepOptions& o) {
    if (o.csv.empty() && o.svg.empty() && o.png.empty()) throw UsageError("give at least one of --csv, --svg and --png");
    for (const std::string* out : {&o.csv, &o.svg, &o.png})
        if (!out->empty()) refuse_overwrite(*out, o.files);
    const SweepPlan plan = plan_from_options(o.range, o.from, o.to, o.ppd);
    const int workers = sweep_workers(plan.freqs.size());
    std::vector<CircuitSweep> sweeps;
    for (const std::string& file : o.files) {
        CircuitSweep s;
        s.circuit = open_circuit(file);
        for (const std::string& note : s.circuit.notes) std::fprintf(stderr, "korvu: %s: %s\n", file.c_str(), note.c_str());
        try {
            s.sweep = sweep_open_circuit(plan, workers, o.csv.empty() ? PointText{} : csv_cells(sweeps.empty(), sweeps.size() + 1 == o.files.size()));
        } catch (...) {
            close_circuit();
            throw;
        }
        close_circuit();
        sweeps.push_back(std::move(s));
    }
    if (!o.csv.empty()) write_csv(o.csv, sweeps);
    if (!o.svg.empty() || !o.png.empty()) {
        const BodePlot plot = plot_of(sweeps);
        if (!o.svg.empty()) write_bode(plot, o.svg, PlotFormat::SVG);
        if (!o.png.empty()) write_bode(plot, o.png, PlotFormat::PNG);
    }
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
    sub->add_option("--csv", o->csv, "frequency, gain (dB), phase (degrees), Zin and Zout (ohms) to this file");
    sub->add_option("--svg", o->svg, "a Bode plot to this SVG file");
    sub->add_option("--png", o->png, "a Bode plot to this PNG file");
    sub->footer("Example: korvu sweep HPFILTER.DAT --range 35 --csv hp.csv --png hp.png\n");
    sub->callback([&action, o, how] { action = [o, how] { return in_chosen_build(how, [o] { return run_reporting([o] { return run_sweep(*o); }); }); }; });
}

}  // namespace korvu::cli
