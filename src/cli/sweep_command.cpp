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
#include "formats/text_fields.h"
#include "formats/output_file.h"
#include "cli/progress.h"
#include "open_circuit/response.h"
#include "cli/sweep_options.h"
#include "formats/format_error.h"
#include "plot/plot_error.h"
#include "open_circuit/circuit_file.h"
#include "core/cp437.h"
#include "core/build.h"
#include "core/runerror.h"


namespace korvu::inline KORVU_NS::cli {

namespace {

std::string lowered_extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

char* put_text(char* at, std::string_view s) { return std::copy(s.begin(), s.end(), at); }

// A gain of exactly zero has no decibel value: minus infinity, not the screen's floor.
char* put_gain(char* at, const ResponsePoint& p, std::string_view minus_infinity) {
    return p.zero_gain ? put_text(at, minus_infinity) : put_full_text(at, to_ld(p.gain));
}

// A CSV row: the frequency, then every file's four values. The shortest round-trip text
// costs about as much as the analysis, so the sweep's threads write it as they go.
RowText csv_row(std::size_t files) {
    RowText t;
    t.max = (1 + 4 * files) * (FULL_TEXT_MAX + 1);
    t.put = [files](const ResponsePoint* row, char* at) {
        at = put_full_text(at, to_ld(row[0].freq));
        for (std::size_t j = 0; j < files; ++j) {
            *at++ = ',';
            at = put_gain(at, row[j], "-inf");
            for (WorkReal v : {row[j].phase, row[j].zin, row[j].zout}) {
                *at++ = ',';
                at = put_full_text(at, to_ld(v));
            }
        }
        *at++ = '\n';
        return at;
    };
    return t;
}

// A JSON row, as the CSV's with a last column that says why any of its values is null,
// after a comma that the first row goes without.
RowText json_row(const std::vector<std::string>& columns) {
    const std::size_t files = (columns.size() - 1) / 4;
    std::size_t names = 0;
    for (const std::string& c : columns) names += c.size();
    RowText t;
    t.max = 8 + (1 + 4 * files) * (FULL_TEXT_MAX + 2) + 2 + JsonNulls::why_max(names, columns.size()) + 1;
    t.put = [files, columns](const ResponsePoint* row, char* at) {
        JsonNulls nulls;
        at = put_text(at, ",\n    [");
        at = nulls.put(at, to_ld(row[0].freq), columns[0]);
        for (std::size_t j = 0; j < files; ++j) {
            at = put_text(at, ", ");
            at = nulls.put(at, to_ld(row[j].gain), columns[1 + 4 * j], row[j].zero_gain);
            std::size_t col = 2 + 4 * j;
            for (WorkReal v : {row[j].phase, row[j].zin, row[j].zout}) {
                at = put_text(at, ", ");
                at = nulls.put(at, to_ld(v), columns[col++]);
            }
        }
        at = put_text(at, ", ");
        at = put_text(at, nulls.why());
        return put_text(at, "]");
    };
    return t;
}

// Touchstone 1.x holds one two-port in a .sNp file whatever its parameters: S against R,
// or Y and Z normalised to R (Y times R, Z over R), real and imaginary parts, in the order
// 11 21 12 22. A .y2p name is taken too, for Y.
enum class TouchstoneParams { S, Y, Z };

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

char touchstone_letter(TouchstoneParams p) { return p == TouchstoneParams::S ? 'S' : p == TouchstoneParams::Y ? 'Y' : 'Z'; }

// A 2x2 complex matrix solved against: none where it is singular to within the rounding of
// the engine's numbers, whose cancellation leaves only noise.
using C = std::complex<long double>;
struct Matrix2 {
    C a11, a12, a21, a22;
};

std::optional<Matrix2> inverse(const Matrix2& m) {
    const long double eps = BUILD_IS_REAL ? 0x1p-39L : std::numeric_limits<long double>::epsilon();
    const C p = m.a11 * m.a22, q = m.a12 * m.a21, det = p - q;
    if (!(std::abs(det) > 64 * eps * (std::abs(p) + std::abs(q)))) return std::nullopt;
    Matrix2 r{m.a22 / det, -m.a12 / det, -m.a21 / det, m.a11 / det};
    for (const C& v : {r.a11, r.a12, r.a21, r.a22})
        if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) return std::nullopt;
    return r;
}

// The rows of a Touchstone file; a frequency without the parameters (a singular matrix on
// the way) is a comment line in its place, counted in `missing`.
RowText touchstone_row(TouchstoneParams params, long double z0, std::shared_ptr<std::atomic<std::size_t>> missing) {
    RowText t;
    t.max = 9 * (FULL_TEXT_MAX + 1) + 1 + 80;
    t.put = [params, z0, missing](const ResponsePoint* row, char* at) {
        const auto c = [z0](const Complex& y) { return C(to_ld(y.re), to_ld(y.im)) * z0; };
        Matrix2 p{c(row[0].y11), c(row[0].y12), c(row[0].y21), c(row[0].y22)};
        std::optional<Matrix2> out = p;
        if (params == TouchstoneParams::S) {
            // S = (1 - y)(1 + y)^-1 for the normalised admittance matrix y.
            if ((out = inverse({1.0L + p.a11, p.a12, p.a21, 1.0L + p.a22}))) {
                const Matrix2 i = *out;
                const C b11 = 1.0L - p.a11, b12 = -p.a12, b21 = -p.a21, b22 = 1.0L - p.a22;
                out = Matrix2{b11 * i.a11 + b12 * i.a21, b11 * i.a12 + b12 * i.a22, b21 * i.a11 + b22 * i.a21,
                              b21 * i.a12 + b22 * i.a22};
            }
        } else if (params == TouchstoneParams::Z) {
            // z = y^-1 for the normalised matrices: Z / R = (Y R)^-1.
            out = inverse(p);
        }
        if (!out) {
            ++*missing;
            at = put_text(at, "! ");
            at = put_full_text(at, to_ld(row[0].freq));
            at = put_text(at, params == TouchstoneParams::S ? " Hz: no S parameters, 1 + Y R is singular\n"
                                                            : " Hz: no Z parameters, the Y matrix is singular\n");
            return at;
        }
        at = put_full_text(at, to_ld(row[0].freq));
        for (const C& v : {out->a11, out->a21, out->a12, out->a22}) {
            *at++ = ' ';
            at = put_full_text(at, v.real());
            *at++ = ' ';
            at = put_full_text(at, v.imag());
        }
        *at++ = '\n';
        return at;
    };
    return t;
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

std::vector<std::string> column_names(const std::vector<OpenedCircuit>& circuits) {
    static const char* const COLUMNS[] = {"gain_dB", "phase_deg", "zin_ohm", "zout_ohm"};
    std::vector<std::string> names{"frequency_Hz"};
    for (const OpenedCircuit& c : circuits)
        for (const char* col : COLUMNS) names.push_back(circuits.size() > 1 ? c.name + " " + col : std::string(col));
    return names;
}

std::string csv_header(const std::vector<OpenedCircuit>& circuits) {
    std::string line;
    for (const std::string& col : column_names(circuits)) line += (line.empty() ? "" : ",") + csv_field(col);
    return line + "\n";
}

std::string json_head(const std::vector<OpenedCircuit>& circuits, const std::vector<std::array<int, 4>>& nodes,
                      const SweepPlan& plan) {
    std::string s = "{\n  \"circuits\": [";
    for (std::size_t j = 0; j < circuits.size(); ++j) {
        const std::array<int, 4>& n = nodes[j];
        s += std::string(j ? "," : "") + "\n    {\"name\": " + json_string(circuits[j].name) + ", \"message\": " +
             json_string(cp437_to_utf8(circuits[j].message)) + ", \"nodes\": {\"count\": " + std::to_string(n[0]) + ", \"input\": " +
             std::to_string(n[1]) + ", \"output\": " + std::to_string(n[2]) + ", \"common\": " + std::to_string(n[3]) + "}}";
    }
    s += "\n  ],\n  \"sweep\": " + json_string(plan.describe) + ",\n  \"columns\": [";
    const std::vector<std::string> cols = column_names(circuits);
    for (std::size_t k = 0; k < cols.size(); ++k) s += (k ? ", " : "") + json_string(cols[k]);
    return s + ", \"why_null\"],\n  \"rows\": [";
}

// A comment line's text: a control character could end the line and start data.
std::string comment_text(std::string s) {
    for (char& ch : s)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    return s;
}

// The message is code page 437 text, as the screen shows it.
std::string touchstone_head(const OpenedCircuit& c, TouchstoneParams params, long double z0) {
    std::string h = "! " + comment_text(c.name + (c.message.empty() ? "" : ": " + cp437_to_utf8(c.message))) + "\n";
    h += std::string("! ") + touchstone_letter(params) +
         (params == TouchstoneParams::S ? " parameters against " : " parameters normalised to ") + full_text(z0) +
         " ohm; port 1 the input, port 2 the output, both against common\n";
    return h + "# Hz " + touchstone_letter(params) + " RI R " + full_text(z0) + "\n";
}

// The plot keeps a bounded form of the points as they come, whatever the sweep's length.
BodeStream plot_frame(const std::vector<OpenedCircuit>& circuits, const SweepPlan& plan, const BodeOptions& look) {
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
                      look);
}

}  // namespace

int run_sweep(SweepOptions o) {
    sort_outputs(o);
    if (o.csv.empty() && o.json.empty() && o.touchstone.empty() && o.svg.empty() && o.png.empty())
        throw OptionError("give at least one of --csv, --json, --touchstone, --svg, --png and -o");
    for (const std::string* out : {&o.csv, &o.json, &o.touchstone, &o.svg, &o.png})
        if (!out->empty()) refuse_overwrite(*out, o.files);
    const TouchstoneParams params = touchstone_params(o.touchstone, o.params);
    if (!o.touchstone.empty() && o.files.size() != 1) throw OptionError("--touchstone holds one circuit: give one file");
    if (!(o.z0 > 0) || !std::isfinite(o.z0)) throw OptionError("--z0 must be a resistance above 0 ohm");
    const SweepPlan plan = plan_from_options(o.range, o.from, o.to, o.ppd, o.linear, o.points);
    // The plot's options and measured curves refused before any work.
    const BodeOptions look = bode_options(o.plotting, parse_panels(o.plot), o.wrap_phase);
    std::vector<BodeOverlay> overlays;
    for (const std::string& f : o.plotting.overlays) overlays.push_back(read_overlay(f));
    // Every file is read and compiled first: one engine each, shared by all the threads.
    std::vector<OpenedCircuit> circuits;
    std::vector<std::array<int, 4>> nodes;
    std::vector<Engine> engines;
    for (const std::string& file : o.files) {
        CircuitValue c = read_circuit_value(file);
        nodes.push_back({c.circuit.nodes, c.circuit.in, c.circuit.out, c.circuit.com});
        engines.emplace_back(c.circuit);
        circuits.push_back(std::move(c.opened));
    }
    std::vector<const Engine*> shared;
    for (const Engine& e : engines) shared.push_back(&e);
    const std::size_t files = engines.size();

    // The text outputs as the rows come. The first one's rows are written by the sweep's
    // threads; the others' here, from the same points.
    struct Stream {
        TextOut out;
        RowText row;
        bool json;
    };
    std::vector<Stream> streams;
    const auto no_parameters = std::make_shared<std::atomic<std::size_t>>(0);
    if (!o.csv.empty()) {
        streams.push_back({TextOut(o.csv), csv_row(files), false});
        streams.back().out.write(csv_header(circuits));
    }
    if (!o.json.empty()) {
        streams.push_back({TextOut(o.json), json_row(column_names(circuits)), true});
        streams.back().out.write(json_head(circuits, nodes, plan));
    }
    if (!o.touchstone.empty()) {
        streams.push_back({TextOut(o.touchstone), touchstone_row(params, o.z0, no_parameters), false});
        streams.back().out.write(touchstone_head(circuits.front(), params, o.z0));
    }
    std::vector<char> scratch;
    for (std::size_t k = 1; k < streams.size(); ++k) scratch.resize(std::max(scratch.size(), streams[k].row.max));
    Progress progress(plan.size(), o.csv == "-" || o.json == "-" || o.svg == "-" || o.png == "-");

    // The plot keeps a bounded form of the points as they come.
    const bool plotting = !o.svg.empty() || !o.png.empty();
    std::optional<BodeStream> plot;
    if (plotting) plot.emplace(plot_frame(circuits, plan, look));
    run_sweep(plan, shared, sweep_workers_for(plan.size()), streams.empty() ? RowText{} : streams.front().row, [&](const SweepBlock& b) {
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
        progress.update(b.first + b.count);
        if (!plotting) return;
        for (std::size_t r = 0; r < b.count; ++r)
            for (std::size_t j = 0; j < files; ++j) {
                const ResponsePoint& p = b.points[r * files + j];
                plot->add(j, static_cast<double>(to_ld(p.freq)), static_cast<double>(to_ld(p.gain)),
                          static_cast<double>(to_ld(p.phase)), static_cast<double>(to_ld(p.zin)),
                          static_cast<double>(to_ld(p.zout)));
            }
    });
    progress.clear();
    for (Stream& st : streams)
        if (st.json) st.out.write("\n  ]\n}\n");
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
        std::fprintf(stderr, "korvu: %s\n", e.what());
        return 2;
    } catch (const formats::FormatError& e) {
        std::fprintf(stderr, "korvu: %s\n", e.what());
        return 2;
    } catch (const plot::PlotError& e) {
        std::fprintf(stderr, "korvu: %s\n", e.what());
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
