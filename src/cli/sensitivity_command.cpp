// korvu sensitivity: how much the gain and the phase move for a 1 % change of each value.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "open_circuit/response.h"
#include "cli/circuit_input.h"
#include "cli/sensitivity_command.h"
#include "cli/number_reader.h"
#include "formats/output_file.h"
#include "cli/sweep_options.h"
#include "formats/text_fields.h"
#include "studies/tolerance.h"

namespace korvu::inline KORVU_NS::cli {

namespace {

// A sensitivity in a table column: enough decimals for the small ones to show.
std::string per_pct(long double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%+.6Lf", std::fabs(x) < 5e-7L ? 0.0L : x);
    return buf;
}

}  // namespace

int run_sensitivity(const SensitivityOptions& o) {
    if (o.freqs.empty()) throw OptionError("give at least one frequency, as -f 1000");
    std::vector<WorkReal> freqs;
    for (const std::string& text : o.freqs) {
        const long double f = read_option(rules::FREQ, text);
        check_frequency("-f " + text, f);
        freqs.push_back(WorkReal(f));
    }
    if (!(o.step_pct > 0) || o.step_pct > 10) throw OptionError("--step must lie above 0 and at most 10 (%)");
    if (o.threads < 0 || o.threads > 1024) throw OptionError("--threads must lie in 1..1024");
    if (!o.csv.empty()) refuse_overwrite(o.csv, {o.file});
    const CircuitValue value = read_circuit_value(o.file);
    const OpenedCircuit& opened = value.opened;
    const Circuit& circuit = value.circuit;
    const auto lists = sensitivities(circuit, freqs, o.step_pct / 100, o.threads);

    if (!o.csv.empty()) {
        std::string text = "frequency_Hz,value,nominal,gain_dB_per_pct,phase_deg_per_pct,step_pct,error\n";
        for (std::size_t i = 0; i < freqs.size(); ++i)
            for (const Sensitivity& s : lists[i]) {
                const bool ok = s.error.empty();
                text += full_text(to_ld(freqs[i])) + "," + csv_field(s.label) + "," + full_text(s.nominal) + "," +
                        (ok ? full_text(s.gain_per_pct) : "") + "," + (ok ? full_text(s.phase_per_pct) : "") + "," +
                        full_text(s.step_pct) + "," + csv_field(s.error) + "\n";
            }
        OutputFile out(o.csv);  // whole or not at all
        out.write(text);
        out.commit();
        return 0;
    }

    for (std::size_t i = 0; i < freqs.size(); ++i) {
        if (i) std::printf("\n");
        std::printf("%s at %s Hz: sensitivities by central differences, each value %s %% up and down\n",
                    opened.name.c_str(), short_number(to_ld(freqs[i])).c_str(), short_number(o.step_pct).c_str());
        std::printf("  %-22s %14s %14s %14s\n", "value", "nominal", "gain dB/%", "phase deg/%");
        for (const Sensitivity& s : lists[i]) {
            if (s.error.empty())
                std::printf("  %-22s %14s %14s %14s\n", s.label.c_str(), short_number(s.nominal).c_str(),
                            per_pct(s.gain_per_pct).c_str(), per_pct(s.phase_per_pct).c_str());
            else
                std::printf("  %-22s %14s   %s\n", s.label.c_str(), short_number(s.nominal).c_str(), s.error.c_str());
        }
    }
    return 0;
}

}  // namespace korvu::cli
