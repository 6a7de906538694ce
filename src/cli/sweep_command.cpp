// korvu sweep: the response of circuit files over a range, as numbers or Bode plots.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>
#include <cmath>
#include <complex>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plot/bode_plot.h"
#include "cli/circuit_input.h"
#include "cli/commands.h"
#include "cli/sweep_command.h"
#include "formats/sweep_rows.h"
#include "formats/output_file.h"
#include "cli/progress.h"
#include "cli/sweep_options.h"
#include "formats/format_error.h"
#include "plot/plot_error.h"
#include "plot/sweep_plots.h"
#include "core/cp437.h"
#include "core/build.h"
#include "core/runerror.h"

namespace korvu::inline KORVU_NS::cli {

using namespace formats;
using namespace plot;
using namespace studies;

namespace {

std::string lowered_extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

TouchstoneParams touchstone_params(const std::string& path, const std::string& params) {
    std::string p = params;
    for (char& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!p.empty() && p != "S" && p != "Y" && p != "Z") throw OptionError("--params is S, Y or Z, not '" + params + "'");
    if (path.empty()) {
        if (!p.empty()) throw OptionError("--params goes with --touchstone (or -o FILE.s2p)");
        return TouchstoneParams::S;
    }
    const std::string ext = lowered_extension(path);
    if (ext == ".y2p") {
        if (!p.empty() && p != "Y") throw OptionError("a .y2p file holds Y parameters: give FILE.s2p for --params " + p);
        return TouchstoneParams::Y;
    }
    if (ext != ".s2p") throw OptionError("--touchstone takes a .s2p or .y2p file (--params S, Y or Z), not '" + path + "'");
    return p == "Y" ? TouchstoneParams::Y : p == "Z" ? TouchstoneParams::Z : TouchstoneParams::S;
}

// A text output, written as the rows come: straight to standard output ("-"), a device or a
// pipe, else to a new file that replaces the target only once the sweep is whole, so a fault
// leaves an old file as it was.
using TextOut = OutputFile;

// Each -o FILE joins the output its extension names.
void sort_outputs(SweepOptions& o) {
    for (const std::string& file : o.outputs) {
        const std::string ext = lowered_extension(file);
        std::string* slot = ext == ".csv" ? &o.csv : ext == ".json" ? &o.json : ext == ".svg" ? &o.svg
                          : ext == ".png" ? &o.png : ext == ".s2p" || ext == ".y2p" ? &o.touchstone : nullptr;
        if (!slot)
            throw OptionError("-o '" + file + "': the extension names no output (.csv, .json, .svg, .png, .s2p or .y2p)");
        if (!slot->empty())
            throw OptionError("two " + std::string(slot == &o.touchstone ? "Touchstone" : ext.substr(1)) + " outputs: '" + *slot +
                             "' and '" + file + "'");
        *slot = file;
    }
    int to_stdout = 0;
    for (const std::string* out : {&o.csv, &o.json, &o.svg, &o.png}) to_stdout += *out == "-";
    if (to_stdout > 1) throw OptionError("only one output can go to standard output (-)");
}

// The output choices refused before any work; the Touchstone file's parameters.
TouchstoneParams checked_outputs(SweepOptions& o) {
    sort_outputs(o);
    if (o.csv.empty() && o.json.empty() && o.touchstone.empty() && o.svg.empty() && o.png.empty())
        throw OptionError("give at least one of --csv, --json, --touchstone, --svg, --png and -o");
    for (const std::string* out : {&o.csv, &o.json, &o.touchstone, &o.svg, &o.png})
        if (!out->empty()) refuse_overwrite(*out, o.files);
    const TouchstoneParams params = touchstone_params(o.touchstone, o.params);
    if (!o.touchstone.empty() && o.files.size() != 1) throw OptionError("--touchstone holds one circuit: give one file");
    if (!(o.z0 > 0) || !std::isfinite(o.z0)) throw OptionError("--z0 must be a resistance above 0 ohm");
    return params;
}

// Every file is read and compiled first: one engine each, shared by all the threads.
struct SweptFiles {
    std::vector<SweptCircuit> circuits;
    std::vector<Engine> engines;
};

SweptFiles read_swept_files(const std::vector<std::string>& files) {
    SweptFiles swept;
    for (const std::string& file : files) {
        CircuitValue c = read_circuit_value(file);
        swept.circuits.push_back({c.opened.name, c.opened.message, {c.circuit.nodes, c.circuit.in, c.circuit.out, c.circuit.com}});
        swept.engines.emplace_back(c.circuit);
    }
    return swept;
}

// A text output as the rows come. The first one's rows are written by the sweep's threads;
// the others' here, from the same points.
struct Stream {
    TextOut out;
    RowText row;
    bool json;
};

std::vector<Stream> open_streams(const SweepOptions& o, const std::vector<SweptCircuit>& circuits, const SweepPlan& plan,
                                 TouchstoneParams params, const std::shared_ptr<std::atomic<std::size_t>>& no_parameters) {
    std::vector<Stream> streams;
    const std::size_t files = circuits.size();
    if (!o.csv.empty()) {
        streams.push_back({TextOut(o.csv), csv_row(files), false});
        streams.back().out.write(csv_header(circuits));
    }
    if (!o.json.empty()) {
        streams.push_back({TextOut(o.json), json_row(column_names(circuits)), true});
        streams.back().out.write(json_head(circuits, plan));
    }
    if (!o.touchstone.empty()) {
        streams.push_back({TextOut(o.touchstone), touchstone_row(params, o.z0, no_parameters), false});
        streams.back().out.write(touchstone_head(circuits.front(), params, o.z0));
    }
    return streams;
}

// One block's rows to every text output.
void write_block(std::vector<Stream>& streams, std::vector<char>& scratch, std::size_t files, const SweepBlock& b) {
    for (std::size_t k = 0; k < streams.size(); ++k) {
        Stream& st = streams[k];
        if (k == 0) {
            // The first JSON row goes without its comma.
            st.out.write(st.json && b.first == 0 && !b.text.empty() ? b.text.substr(1) : b.text);
            continue;
        }
        std::string text;
        for (std::size_t r = 0; r < b.count; ++r) {
            char* end = st.row.put(&b.points[r * files], scratch.data());
            const std::size_t skip = st.json && b.first + r == 0 ? 1 : 0;
            text.append(scratch.data() + skip, end);
        }
        st.out.write(text);
    }
}

void plot_block(BodeStream& plot, std::size_t files, const SweepBlock& b) {
    for (std::size_t r = 0; r < b.count; ++r)
        for (std::size_t j = 0; j < files; ++j) {
            const ResponsePoint& p = b.points[r * files + j];
            plot.add(j, static_cast<double>(to_ld(p.freq)), static_cast<double>(to_ld(p.gain)),
                     static_cast<double>(to_ld(p.phase)), static_cast<double>(to_ld(p.zin)),
                     static_cast<double>(to_ld(p.zout)));
        }
}

}  // namespace

int run_sweep(SweepOptions o) {
    const TouchstoneParams params = checked_outputs(o);
    const SweepPlan plan = plan_from_options(o.range, o.from, o.to, o.ppd, o.linear, o.points);
    // The plot's options and measured curves refused before any work.
    const BodeOptions look = bode_options(o.plotting, parse_panels(o.plot), o.wrap_phase);
    std::vector<BodeOverlay> overlays;
    for (const std::string& f : o.plotting.overlays) overlays.push_back(read_overlay(f));
    const SweptFiles swept = read_swept_files(o.files);
    const std::vector<SweptCircuit>& circuits = swept.circuits;
    std::vector<const Engine*> shared;
    for (const Engine& e : swept.engines) shared.push_back(&e);
    const std::size_t files = swept.engines.size();

    const auto no_parameters = std::make_shared<std::atomic<std::size_t>>(0);
    std::vector<Stream> streams = open_streams(o, circuits, plan, params, no_parameters);
    std::vector<char> scratch;
    for (std::size_t k = 1; k < streams.size(); ++k) scratch.resize(std::max(scratch.size(), streams[k].row.max));
    Progress progress(plan.size(), o.csv == "-" || o.json == "-" || o.svg == "-" || o.png == "-");

    // The plot keeps a bounded form of the points as they come.
    const bool plotting = !o.svg.empty() || !o.png.empty();
    std::optional<BodeStream> plot;
    if (plotting) plot.emplace(sweep_plot(circuits, plan, look));
    run_sweep(plan, shared, sweep_workers_for(plan.size()), streams.empty() ? RowText{} : streams.front().row, [&](const SweepBlock& b) {
        write_block(streams, scratch, files, b);
        progress.update(b.first + b.count);
        if (plotting) plot_block(*plot, files, b);
    });
    progress.clear();
    for (Stream& st : streams)
        if (st.json) st.out.write(JSON_TAIL);
    if (plotting)
        for (const BodeOverlay& m : overlays) plot->add_overlay(m);
    // Every output is made before any replaces its target.
    std::optional<OutputFile> svg, png;
    if (!o.svg.empty()) svg.emplace(o.svg).write(plot->encode(PlotFormat::SVG));
    if (!o.png.empty()) png.emplace(o.png).write(plot->encode(PlotFormat::PNG));
    for (Stream& st : streams) st.out.commit();
    if (const std::size_t n = *no_parameters)
        std::fprintf(stderr, "korvu: %s: no %c parameters at %zu of %zu frequencies (a singular matrix): comment lines in their place\n",
                     o.touchstone.c_str(), touchstone_letter(params), n, plan.size());
    if (svg) svg->commit();
    if (png) png->commit();
    return 0;
}

// The one place the subcommands turn their faults into a line and a status.
int run_reporting(const std::function<int()>& work, const char* command) {
    try {
        const int status = work();
        // Every command's standard output, checked once its work is done.
        if (const std::string fault = standard_output_fault(); !fault.empty())
            throw UsageError("cannot write to standard output: " + fault);
        return status;
    } catch (const OptionError& e) {
        if (command) std::fprintf(stderr, "korvu: %s (see korvu %s --help)\n", e.what(), command);
        else std::fprintf(stderr, "korvu: %s\n", e.what());
        return 2;
    } catch (const studies::PlanError& e) {
        // A plan the command made from its options.
        if (command) std::fprintf(stderr, "korvu: %s (see korvu %s --help)\n", plan_message(e).c_str(), command);
        else std::fprintf(stderr, "korvu: %s\n", plan_message(e).c_str());
        return 2;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "korvu: %s\n", e.what());
        return 2;
    } catch (const studies::StudyError& e) {
        std::fprintf(stderr, "korvu: %s\n", option_message(e).c_str());
        return 2;
    } catch (const formats::FormatError& e) {
        std::fprintf(stderr, "korvu: %s\n", e.what());
        return 2;
    } catch (const plot::PlotError& e) {
        std::fprintf(stderr, "korvu: %s\n", option_message(e).c_str());
        return 2;
    } catch (const RunError& e) {
        std::fprintf(stderr, "korvu: the analysis stopped: %s\n", e.what());
        return 2;
    } catch (const std::bad_alloc&) {
        // No allocation here: the message is a literal.
        std::fputs("korvu: out of memory\n", stderr);
        return 2;
    }
}

}  // namespace korvu::cli
