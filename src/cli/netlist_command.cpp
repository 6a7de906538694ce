// korvu netlist: a circuit file as a SPICE netlist on standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/circuit_input.h"
#include "cli/netlist_command.h"
#include "formats/netlist.h"
#include "formats/output_file.h"
#include "open_circuit/response.h"
#include "cli/sweep_options.h"

namespace korvu::inline KORVU_NS::cli {

int run_netlist(const NetlistOptions& o) {
    const SweepPlan plan = plan_from_options(o.range, o.from, o.to, o.ppd);
    const NetlistProbe probe = o.probe == "zin" ? NetlistProbe::Zin : o.probe == "zout" ? NetlistProbe::Zout : NetlistProbe::Gain;
    if (!o.cir.empty()) refuse_overwrite(o.cir, {o.file});
    const OpenedCircuit c = open_circuit(o.file);
    std::string text;
    try {
        text = spice_netlist(c.name, c.message, circuit_of_open_file(), plan, probe);
    } catch (...) {
        close_circuit();
        throw;
    }
    close_circuit();
    OutputFile out(o.cir.empty() ? "-" : o.cir);
    out.write(text);
    out.commit();
    return 0;
}

}  // namespace korvu::cli
