// korvu sensitivity: how much the gain and the phase move for a 1 % change of each value.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/circuit_input.h"
#include "cli/sensitivity_command.h"
#include "cli/number_reader.h"
#include "formats/output_file.h"
#include "cli/sweep_options.h"
#include "formats/sensitivity_table.h"
#include "studies/tolerance.h"

namespace korvu::inline KORVU_NS::cli {

using namespace formats;
using namespace studies;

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
    const auto lists = sensitivities(circuit, freqs, o.step_pct / 100, o.threads, !o.exact);

    if (!o.csv.empty()) {
        OutputFile out(o.csv);  // whole or not at all
        out.write(sensitivity_csv(freqs, lists));
        out.commit();
        return 0;
    }

    std::fputs(sensitivity_text(opened.name, freqs, o.step_pct, lists).c_str(), stdout);
    return 0;
}

}  // namespace korvu::cli
