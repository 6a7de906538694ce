#include "formats/sensitivity_table.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/full_text.h"
#include "formats/text_fields.h"

namespace korvu::inline KORVU_NS::formats {

using studies::Sensitivity;

namespace {

// A sensitivity in a table column: enough decimals for the small ones to show.
std::string per_pct(long double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%+.6Lf", std::fabs(x) < 5e-7L ? 0.0L : x);
    return buf;
}

// printf's text appended to out.
template <class... Args>
void append_f(std::string& out, const char* format, Args... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0) return;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, args...);
    out.resize(at + static_cast<std::size_t>(n));
}

// A batch's figure as a double, in the shortest text that reads back as the same double.
std::string figure(const Sensitivity& s, long double x) {
    if (!s.batch) return full_text(x);
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(x));
    return std::string(buf, res.ptr);
}

}  // namespace

std::string sensitivity_csv(const std::vector<WorkReal>& freqs, const std::vector<std::vector<Sensitivity>>& lists) {
    std::string text = "frequency_Hz,value,nominal,gain_dB_per_pct,phase_deg_per_pct,step_pct,error\n";
    for (std::size_t i = 0; i < freqs.size(); ++i)
        for (const Sensitivity& s : lists[i]) {
            const bool ok = s.error.empty();
            text += full_text(to_ld(freqs[i])) + "," + csv_field(s.label) + "," + full_text(s.nominal) + "," +
                    (ok ? figure(s, s.gain_per_pct) : "") + "," + (ok ? figure(s, s.phase_per_pct) : "") + "," +
                    full_text(s.step_pct) + "," + csv_field(s.error) + "\n";
        }
    return text;
}

std::string sensitivity_text(const std::string& name, const std::vector<WorkReal>& freqs, long double step_pct,
                             const std::vector<std::vector<Sensitivity>>& lists) {
    std::string text;
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        if (i) text += "\n";
        text += name + " at " + short_number(to_ld(freqs[i])) + " Hz: sensitivities by central differences, each value " +
                short_number(step_pct) + " % up and down\n";
        append_f(text, "  %-22s %14s %14s %14s\n", "value", "nominal", "gain dB/%", "phase deg/%");
        for (const Sensitivity& s : lists[i]) {
            if (s.error.empty()) {
                append_f(text, "  %-22s %14s %14s %14s\n", s.label.c_str(), short_number(s.nominal).c_str(),
                                  per_pct(s.gain_per_pct).c_str(), per_pct(s.phase_per_pct).c_str());
            } else {
                append_f(text, "  %-22s %14s   ", s.label.c_str(), short_number(s.nominal).c_str());
                text += s.error + "\n";
            }
        }
    }
    std::size_t batch = 0, all = 0;
    for (const std::vector<Sensitivity>& list : lists)
        for (const Sensitivity& s : list) batch += s.batch, ++all;
    if (all > 0)
        text += batch ? "precision: " + std::to_string(batch / freqs.size()) + " of " + std::to_string(all / freqs.size()) +
                            " values in a double-precision batch, the others on the exact engine\n"
                      : std::string("precision: every sample on the exact engine\n");
    return text;
}

}  // namespace korvu::formats
