// korvu sweep: the response of circuit files over a range, as numbers or Bode plots.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/bode_plot.h"
#include "cli/circuit_input.h"
#include "cli/commands.h"
#include "cli/sweep_command.h"
#include "cli/text_fields.h"
#include "cli/output_file.h"
#include "analysis/response.h"
#include "cli/sweep_run.h"
#include "circuit/circuit_file.h"
#include "console/cp437.h"
#include "core/runerror.h"

#include <unistd.h>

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

// A JSON number; what JSON has no number for is written as Python's json module reads it.
char* put_json_number(char* at, long double v) {
    if (std::isnan(v)) return put_text(at, "NaN");
    if (std::isinf(v)) return put_text(at, v < 0 ? "-Infinity" : "Infinity");
    return put_full_text(at, v);
}

// A JSON row, as the CSV's, after a comma that the first row goes without.
RowText json_row(std::size_t files) {
    RowText t;
    t.max = 8 + (1 + 4 * files) * (FULL_TEXT_MAX + 2);
    t.put = [files](const ResponsePoint* row, char* at) {
        at = put_text(at, ",\n    [");
        at = put_json_number(at, to_ld(row[0].freq));
        for (std::size_t j = 0; j < files; ++j) {
            at = put_text(at, ", ");
            at = row[j].zero_gain ? put_text(at, "-Infinity") : put_json_number(at, to_ld(row[j].gain));
            for (WorkReal v : {row[j].phase, row[j].zin, row[j].zout}) {
                at = put_text(at, ", ");
                at = put_json_number(at, to_ld(v));
            }
        }
        return put_text(at, "]");
    };
    return t;
}

// Touchstone 1.1 holds one two-port: Y normalised to z0 (.y2p) or S against z0 (.s2p),
// real and imaginary parts, in the order 11 21 12 22.
bool touchstone_is_s(const std::string& path) {
    const std::string ext = lowered_extension(path);
    if (ext == ".s2p") return true;
    if (ext == ".y2p") return false;
    throw OptionError("--touchstone takes a .s2p or .y2p file (S or Y parameters), not '" + path + "'");
}

RowText touchstone_row(bool s_params, long double z0) {
    RowText t;
    t.max = 9 * (FULL_TEXT_MAX + 1) + 1;
    t.put = [s_params, z0](const ResponsePoint* row, char* at) {
        using C = std::complex<long double>;
        const auto c = [z0](const Complex& y) { return C(to_ld(y.re), to_ld(y.im)) * z0; };
        C p11 = c(row[0].y11), p12 = c(row[0].y12), p21 = c(row[0].y21), p22 = c(row[0].y22);
        if (s_params) {
            // S = (1 - y)(1 + y)^-1 for the normalised admittance matrix y.
            const C a11 = 1.0L + p11, a12 = p12, a21 = p21, a22 = 1.0L + p22;
            const C det = a11 * a22 - a12 * a21;
            const C i11 = a22 / det, i12 = -a12 / det, i21 = -a21 / det, i22 = a11 / det;
            const C b11 = 1.0L - p11, b12 = -p12, b21 = -p21, b22 = 1.0L - p22;
            p11 = b11 * i11 + b12 * i21;
            p12 = b11 * i12 + b12 * i22;
            p21 = b21 * i11 + b22 * i21;
            p22 = b21 * i12 + b22 * i22;
        }
        at = put_full_text(at, to_ld(row[0].freq));
        for (const C& v : {p11, p21, p12, p22}) {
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

// A text output, written as the rows come: to standard output for "-", else to a new file
// that replaces the target only once the sweep is whole, so a fault leaves an old file as it was.
class TextOut {
public:
    explicit TextOut(const std::string& path) : path_(path) {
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

// A plot for standard output is drawn into a file of its own first: the drawing wants a
// file by name.
void draw_to_stdout(BodeStream& plot, PlotFormat format) {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    OutputFile tmp((ec ? std::filesystem::path("/tmp") : dir).string() + "/korvu-plot");
    plot.write(tmp.path(), format);
    std::FILE* in = std::fopen(tmp.path().c_str(), "rb");
    if (!in) throw UsageError("cannot read the plot back: " + std::string(std::strerror(errno)));
    ignore_file_size_signal();
    char buf[1 << 16];
    bool ok = true;
    for (std::size_t n; ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0;) ok = std::fwrite(buf, 1, n, stdout) == n;
    std::fclose(in);
    if (!ok || std::fflush(stdout) != 0)
        throw UsageError("cannot write to standard output: " + std::string(std::strerror(errno)));
}

// A bar on the terminal for a sweep that takes a while; nothing when standard error is not
// a terminal, or is the terminal the rows go to.
class Progress {
public:
    Progress(std::size_t total, bool rows_to_terminal)
        : total_(total), on_(total > 0 && ::isatty(STDERR_FILENO) && !(rows_to_terminal && ::isatty(STDOUT_FILENO))),
          start_(std::chrono::steady_clock::now()) {}
    ~Progress() { clear(); }

    void update(std::size_t done) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        // Only past a second, and a few times a second: short sweeps never show one.
        if (now - start_ < std::chrono::seconds(1) || (shown_ && now - last_ < std::chrono::milliseconds(100))) return;
        last_ = now;
        shown_ = true;
        constexpr int WIDTH = 40;
        const int filled = static_cast<int>(static_cast<long double>(done) / total_ * WIDTH);
        std::string bar = "\rkorvu sweep [" + std::string(filled, '#') + std::string(WIDTH - filled, '.') + "] ";
        bar += std::to_string(done * 100 / total_) + "%  " + std::to_string(done) + " of " + std::to_string(total_) + " points";
        std::fputs(bar.c_str(), stderr);
        width_ = bar.size();
        std::fflush(stderr);
    }
    void clear() {
        if (!shown_) return;
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
        std::fflush(stderr);
        shown_ = false;
    }

private:
    std::size_t total_;
    bool on_, shown_ = false;
    std::size_t width_ = 0;
    std::chrono::steady_clock::time_point start_, last_;
};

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
    return s + "],\n  \"rows\": [";
}

// A comment line's text: a control character could end the line and start data.
std::string comment_text(std::string s) {
    for (char& ch : s)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    return s;
}

// The message is code page 437 text, as the screen shows it.
std::string touchstone_head(const OpenedCircuit& c, bool s_params, long double z0) {
    std::string h = "! " + comment_text(c.name + (c.message.empty() ? "" : ": " + cp437_to_utf8(c.message))) + "\n";
    h += std::string("! ") + (s_params ? "S parameters against " : "Y parameters normalised to ") + full_text(z0) +
         " ohm; port 1 the input, port 2 the output, both against common\n";
    return h + "# Hz " + (s_params ? "S" : "Y") + " RI R " + full_text(z0) + "\n";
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

}  // namespace

int run_sweep(SweepOptions o) {
    sort_outputs(o);
    if (o.csv.empty() && o.json.empty() && o.touchstone.empty() && o.svg.empty() && o.png.empty())
        throw OptionError("give at least one of --csv, --json, --touchstone, --svg, --png and -o");
    for (const std::string* out : {&o.csv, &o.json, &o.touchstone, &o.svg, &o.png})
        if (!out->empty()) refuse_overwrite(*out, o.files);
    const bool touchstone_s = !o.touchstone.empty() && touchstone_is_s(o.touchstone);
    if (!o.touchstone.empty() && o.files.size() != 1) throw OptionError("--touchstone holds one circuit: give one file");
    if (!(o.z0 > 0) || !std::isfinite(o.z0)) throw OptionError("--z0 must be a resistance above 0 ohm");
    const SweepPlan plan = plan_from_options(o.range, o.from, o.to, o.ppd, o.linear, o.points);
    parse_panels(o.plot);  // a bad --plot refused before any work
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
    if (!o.csv.empty()) {
        streams.push_back({TextOut(o.csv), csv_row(files), false});
        streams.back().out.write(csv_header(circuits));
    }
    if (!o.json.empty()) {
        streams.push_back({TextOut(o.json), json_row(files), true});
        streams.back().out.write(json_head(circuits, nodes, plan));
    }
    if (!o.touchstone.empty()) {
        streams.push_back({TextOut(o.touchstone), touchstone_row(touchstone_s, o.z0), false});
        streams.back().out.write(touchstone_head(circuits.front(), touchstone_s, o.z0));
    }
    std::vector<char> scratch;
    for (std::size_t k = 1; k < streams.size(); ++k) scratch.resize(std::max(scratch.size(), streams[k].row.max));
    Progress progress(plan.size(), o.csv == "-" || o.json == "-" || o.svg == "-" || o.png == "-");

    // The plot keeps a bounded form of the points as they come.
    const bool plotting = !o.svg.empty() || !o.png.empty();
    std::optional<BodeStream> plot;
    if (plotting) plot.emplace(plot_frame(circuits, plan, o));
    run_sweep(plan, shared, sweep_workers(plan.size()), streams.empty() ? RowText{} : streams.front().row, [&](const SweepBlock& b) {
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
    // Every output is made before any replaces its target.
    std::optional<OutputFile> svg, png;
    if (o.svg == "-") draw_to_stdout(*plot, PlotFormat::SVG);
    else if (!o.svg.empty()) draw(*plot, svg.emplace(o.svg), PlotFormat::SVG);
    if (o.png == "-") draw_to_stdout(*plot, PlotFormat::PNG);
    else if (!o.png.empty()) draw(*plot, png.emplace(o.png), PlotFormat::PNG);
    for (Stream& st : streams) st.out.commit();
    if (svg) svg->commit();
    if (png) png->commit();
    return 0;
}

// The one place the subcommands turn their faults into a line and a status.
int run_reporting(const std::function<int()>& work, const char* command) {
    try {
        return work();
    } catch (const OptionError& e) {
        if (command) std::fprintf(stderr, "korvu: %s (see korvu %s --help)\n", e.what(), command);
        else std::fprintf(stderr, "korvu: %s\n", e.what());
        return 2;
    } catch (const UsageError& e) {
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
