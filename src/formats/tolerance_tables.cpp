#include "formats/tolerance_tables.h"

#include <charconv>
#include <cmath>

#include "core/full_text.h"
#include "formats/text_fields.h"

namespace korvu::inline KORVU_NS::formats {

using studies::Envelope;
using studies::Refusal;
using studies::TolValue;
using studies::corner_name;

namespace {

std::string num(long double x) { return full_text(x); }

// A percentile: a batch's double, else the engine's own value.
std::string stat(const ToleranceTables& r, long double x) {
    return r.batch && std::isfinite(x) ? double_text(static_cast<double>(x)) : num(x);
}

}  // namespace

std::string corner_of(const ToleranceTables& r, std::size_t run) {
    return corner_name(*r.values, studies::corner_of_run(r.seed, run, r.values->size(), r.exhaustive));
}

void write_tolerance_csv(OutputFile& out, const ToleranceTables& r) {
    const bool wc = r.worst_case;
    out.write(wc ? "frequency_Hz,gain_dB,gain_min,gain_max,phase_deg,phase_min,phase_max,"
                 "gain_min_corner,gain_max_corner,phase_min_corner,phase_max_corner\n"
               : "frequency_Hz,gain_dB,gain_min,gain_p1,gain_p50,gain_p99,gain_max,"
                 "phase_deg,phase_min,phase_p1,phase_p50,phase_p99,phase_max\n");
    const bool any = r.runs->analysed() > 0;
    for (std::size_t i = 0; i < r.runs->freqs.size(); ++i) {
        const Envelope& g = r.env->gain[i];
        const Envelope& p = r.env->phase[i];
        std::string line = num(to_ld(r.runs->freqs[i])) + "," + num(r.runs->nominal_gain[i]);
        auto cells = [&](const Envelope& e) {
            if (!any) return std::string(wc ? ",," : ",,,,,");
            return wc ? "," + num(e.min) + "," + num(e.max)
                      : "," + num(e.min) + "," + stat(r, e.p1) + "," + stat(r, e.p50) + "," + stat(r, e.p99) + "," + num(e.max);
        };
        line += cells(g) + "," + num(r.runs->nominal_phase[i]) + cells(p);
        if (wc) {
            if (any)
                for (std::size_t run : {g.argmin, g.argmax, p.argmin, p.argmax}) line += "," + csv_field(corner_of(r, run));
            else
                line += ",,,,";
        }
        out.write(line + "\n");
    }
}

void write_tolerance_json(OutputFile& out, const ToleranceTables& r) {
    const bool wc = r.worst_case;
    std::string s = "{\n  \"circuit\": " + json_string(r.circuit) + ",\n";
    s += "  \"sweep\": " + json_string(r.sweep) + ",\n";
    s += std::string("  \"method\": ") + (wc ? "\"worst-case\"" : "\"monte-carlo\"") + ",\n";
    if (wc) {
        s += std::string("  \"exhaustive\": ") + (r.exhaustive ? "true" : "false") + ",\n";
    } else {
        s += "  \"distribution\": " + json_string(r.dist) + ",\n";
    }
    s += "  \"seed\": " + std::to_string(r.seed) + ",\n";
    s += "  \"precision\": " + json_string(r.precision) + ",\n";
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
    if (r.yield) s += yield_json_members(*r.yield) + ",\n";
    out.write(s);
    out.write("  \"points\": [");
    const bool any = r.runs->analysed() > 0;
    for (std::size_t i = 0; i < r.runs->freqs.size(); ++i) {
        std::string p = std::string(i ? ",\n" : "\n") + "    {\"frequency\": " + json_number(to_ld(r.runs->freqs[i]));
        JsonNulls nulls;
        auto stats = [&](const std::string& name, long double nominal, const Envelope& e) {
            // A gain of minus infinity is a zero gain's.
            const auto value = [&](const char* stat, long double x) {
                return nulls.number(x, name + " " + stat, name == "gain" && x == -HUGE_VALL);
            };
            const auto percentile = [&](const char* which, long double x) {
                return r.batch && std::isfinite(x) ? double_text(static_cast<double>(x)) : value(which, x);
            };
            std::string t = ", \"" + name + "\": {\"nominal\": " + value("nominal", nominal);
            if (any) {
                t += ", \"min\": " + value("min", e.min);
                if (!wc) {
                    t += ", \"p1\": " + percentile("p1", e.p1);
                    t += ", \"p50\": " + percentile("p50", e.p50);
                    t += ", \"p99\": " + percentile("p99", e.p99);
                }
                t += ", \"max\": " + value("max", e.max);
                // The runs of the extremes, to be traced to their circuits (--export-runs).
                t += ", \"min_run\": " + std::to_string(e.argmin) + ", \"max_run\": " + std::to_string(e.argmax);
                if (wc) t += ", \"min_corner\": " + json_string(corner_of(r, e.argmin)) + ", \"max_corner\": " + json_string(corner_of(r, e.argmax));
            }
            return t + "}";
        };
        p += stats("gain", r.runs->nominal_gain[i], r.env->gain[i]);
        p += stats("phase", r.runs->nominal_phase[i], r.env->phase[i]);
        p += ", \"why_null\": " + nulls.why();
        out.write(p + "}");
    }
    out.write(r.runs->freqs.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace korvu::formats
