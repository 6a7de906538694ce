#include "formats/yield_tables.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "formats/text_fields.h"

namespace korvu::inline KORVU_NS::formats {

using studies::Driver;
using studies::FailedRun;
using studies::MaskRule;
using studies::RuleFails;

namespace {

std::string jnum(double x) { return std::isfinite(x) ? double_text(x) : "null"; }

std::string hz(double f) { return short_number(f) + " Hz"; }

// A percentage with the decimals that tell its interval's ends apart.
std::string pct(double x, int decimals) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", decimals, 100 * x);
    return b;
}

std::string corr(double r) {
    if (std::isnan(r)) return "   n/a";
    // What rounds to 0 is +0.000, never -0.000.
    const double v = std::round(r * 1000) / 1000;
    char b[16];
    std::snprintf(b, sizeof b, "%+6.3f", v == 0 ? 0.0 : v);
    return b;
}

const char* op_text(studies::MaskOp op) {
    switch (op) {
    case studies::MaskOp::AT_MOST: return "<=";
    case studies::MaskOp::AT_LEAST: return ">=";
    case studies::MaskOp::EQUAL: return "=";
    }
    return "";
}

std::string runs_word(std::size_t n) { return std::to_string(n) + (n == 1 ? " run" : " runs"); }

}  // namespace

std::string double_text(double x) {
    char b[32];
    const auto r = std::to_chars(b, b + sizeof b, x);
    return std::string(b, r.ptr);
}

std::string yield_share_text(double yield, const studies::Interval& iv) {
    int d = 1;
    while (d < 4 && std::fabs(iv.hi - iv.lo) < 10 * std::pow(10.0, -d - 2)) ++d;
    return pct(yield, d) + " % (95 % interval " + pct(iv.lo, d) + "-" + pct(iv.hi, d) + " %)";
}

std::string yield_text(const YieldTables& t, std::size_t show_runs) {
    const studies::YieldStats& s = *t.stats;
    const std::vector<MaskRule>& rules = *t.rules;
    std::string out;
    if (s.runs() == 0) return "yield: no run gave a curve to hold against the masks\n";
    out += "yield " + yield_share_text(s.yield(), s.interval()) + ", " + std::to_string(s.passed()) + " of " +
           runs_word(s.runs()) + " meet every mask\n";
    for (std::size_t r = 0; r < rules.size(); ++r) {
        const RuleFails& f = s.rule_fails(r);
        out += "  " + rules[r].text + ": ";
        if (f.fails == 0) {
            out += "every run meets it\n";
            continue;
        }
        out += runs_word(f.fails) + " fail, worst at";
        const auto common = f.most_common(3);
        for (std::size_t k = 0; k < common.size(); ++k)
            out += (k ? ", " : " ") + hz(common[k].first) + " (" + std::to_string(common[k].second) + ")";
        if (f.at.size() > common.size()) out += " and " + std::to_string(f.at.size() - common.size()) + " more frequencies";
        out += "\n";
    }
    const std::vector<FailedRun> failed = s.failed_runs();
    if (!failed.empty() && show_runs > 0) {
        const std::size_t shown = std::min(show_runs, failed.size());
        out += "  failing runs" + (s.failed() > shown ? " (the first " + std::to_string(shown) + " of " + std::to_string(s.failed()) + ")" : "") + ":\n";
        for (std::size_t k = 0; k < shown; ++k) {
            const FailedRun& f = failed[k];
            out += "    run " + std::to_string(f.run) + ": " + rules[f.rule].text;
            if (std::isfinite(f.freq)) out += " at " + hz(f.freq);
            out += std::isnan(f.margin) ? std::string(", no value")
                                        : ", by " + short_number(f.margin) + " " + studies::quantity_unit(rules[f.rule].quantity);
            if (f.rules_failed > 1) out += " (and " + std::to_string(f.rules_failed - 1) + " more masks)";
            out += "\n";
        }
    }
    const std::vector<Driver> drivers = s.drivers();
    if (!drivers.empty()) {
        out += "  correlation of each value with meeting every mask, and with each mask's margin:\n";
        std::size_t w = 0;
        for (const std::string& l : *t.labels) w = std::max(w, l.size());
        for (const Driver& dr : drivers) {
            const std::string& l = (*t.labels)[dr.value];
            out += "    " + l + std::string(w - l.size(), ' ') + "  " + corr(dr.overall);
            for (double r : dr.per_rule) out += "  " + corr(r);
            out += "\n";
        }
    }
    return out;
}

std::string yield_csv(const YieldTables& t) {
    const studies::YieldStats& s = *t.stats;
    std::string out = "mask,quantity,unit,runs,fails,yield,yield_low,yield_high,fails_at_Hz\n";
    const auto row = [&](const std::string& mask, const char* q, const char* unit, std::size_t fails, const std::string& at) {
        const std::size_t pass = s.runs() - fails;
        const studies::Interval iv = studies::yield_interval(pass, s.runs());
        out += csv_field(mask) + "," + q + "," + unit + "," + std::to_string(s.runs()) + "," + std::to_string(fails) + "," +
               (s.runs() ? double_text(static_cast<double>(pass) / static_cast<double>(s.runs())) : "") + "," +
               double_text(iv.lo) + "," + double_text(iv.hi) + "," + at + "\n";
    };
    row("every mask", "", "", s.failed(), "");
    for (std::size_t r = 0; r < t.rules->size(); ++r) {
        const MaskRule& m = (*t.rules)[r];
        const auto common = s.rule_fails(r).most_common(1);
        row(m.text, studies::quantity_name(m.quantity), studies::quantity_unit(m.quantity), s.rule_fails(r).fails,
            common.empty() ? "" : double_text(common[0].first));
    }
    return out;
}

std::string drivers_csv(const YieldTables& t) {
    std::string out = "value,correlation";
    for (const MaskRule& m : *t.rules) out += "," + csv_field("margin " + m.text);
    out += "\n";
    const auto cell = [](double x) { return std::isnan(x) ? std::string() : double_text(x); };
    for (const Driver& d : t.stats->drivers()) {
        out += csv_field((*t.labels)[d.value]) + "," + cell(d.overall);
        for (double r : d.per_rule) out += "," + cell(r);
        out += "\n";
    }
    return out;
}

std::string yield_json_members(const YieldTables& t) {
    const studies::YieldStats& s = *t.stats;
    const std::vector<MaskRule>& rules = *t.rules;
    const studies::Interval iv = s.interval();
    std::string out = "  \"yield\": " + jnum(s.yield()) + ",\n";
    out += "  \"yield_interval\": [" + jnum(iv.lo) + ", " + jnum(iv.hi) + "],\n";
    out += "  \"runs_meeting_every_mask\": " + std::to_string(s.passed()) + ",\n";
    out += "  \"masks\": [";
    for (std::size_t r = 0; r < rules.size(); ++r) {
        const MaskRule& m = rules[r];
        const RuleFails& f = s.rule_fails(r);
        out += std::string(r ? ",\n" : "\n") + "    {\"mask\": " + json_string(m.text) + ", \"quantity\": \"" +
               studies::quantity_name(m.quantity) + "\", \"unit\": \"" + studies::quantity_unit(m.quantity) +
               "\", \"op\": \"" + op_text(m.op) + "\", \"limit\": " + jnum(m.limit);
        if (m.op == studies::MaskOp::EQUAL) out += ", \"tolerance\": " + jnum(m.tolerance);
        // No top end is null.
        out += ", \"from_Hz\": " + jnum(m.f_lo) + ", \"to_Hz\": " + jnum(m.f_hi) + ", \"fails\": " + std::to_string(f.fails) +
               ", \"fails_at\": [";
        std::size_t k = 0;
        for (const auto& [freq, runs] : f.most_common(f.at.size()))
            out += std::string(k++ ? ", " : "") + "{\"frequency\": " + jnum(freq) + ", \"runs\": " + std::to_string(runs) + "}";
        out += "]}";
    }
    out += rules.empty() ? "],\n" : "\n  ],\n";
    const std::vector<FailedRun> failed = s.failed_runs();
    out += "  \"failing_runs_total\": " + std::to_string(s.failed()) + ",\n";
    out += "  \"failing_runs\": [";
    for (std::size_t k = 0; k < failed.size(); ++k) {
        const FailedRun& f = failed[k];
        out += std::string(k ? ",\n" : "\n") + "    {\"run\": " + std::to_string(f.run) + ", \"mask\": " +
               json_string(rules[f.rule].text) + ", \"frequency\": " + jnum(f.freq) + ", \"margin\": " + jnum(f.margin) +
               ", \"masks_failed\": " + std::to_string(f.rules_failed) + "}";
    }
    out += failed.empty() ? "],\n" : "\n  ],\n";
    out += "  \"drivers\": [";
    const std::vector<Driver> drivers = s.drivers();
    for (std::size_t k = 0; k < drivers.size(); ++k) {
        const Driver& d = drivers[k];
        out += std::string(k ? ",\n" : "\n") + "    {\"value\": " + json_string((*t.labels)[d.value]) +
               ", \"correlation\": " + jnum(d.overall) + ", \"per_mask\": [";
        for (std::size_t r = 0; r < d.per_rule.size(); ++r) out += (r ? ", " : "") + jnum(d.per_rule[r]);
        out += "]}";
    }
    out += drivers.empty() ? "]" : "\n  ]";
    return out;
}

std::string runs_csv_header(const std::vector<std::string>& labels, const std::vector<MaskRule>& rules) {
    std::string out = "run";
    for (const std::string& l : labels) out += "," + csv_field(l);
    out += ",pass";
    for (const MaskRule& m : rules) out += "," + csv_field("margin " + m.text);
    return out + "\n";
}

void append_run_row(std::string& to, std::size_t run, const double* values, std::size_t n_values, int pass,
                    const double* margins, std::size_t n_rules) {
    char b[32];
    to += std::to_string(run);
    for (std::size_t k = 0; k < n_values; ++k) {
        to += ',';
        if (!std::isnan(values[k])) to.append(b, std::to_chars(b, b + sizeof b, values[k]).ptr);
    }
    to += pass > 0 ? ",1" : pass == 0 ? ",0" : ",";
    for (std::size_t r = 0; r < n_rules; ++r) {
        to += ',';
        // A margin of +-inf (a gain of exactly zero) is as the CSV readers spell it.
        if (!std::isnan(margins[r])) to.append(b, std::to_chars(b, b + sizeof b, margins[r]).ptr);
    }
    to += '\n';
}

}  // namespace korvu::formats
