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
#include "cli/sweep_options.h"

namespace korvu::inline KORVU_NS::cli {

using namespace formats;
using namespace studies;

int run_netlist(const NetlistOptions& o) {
    const SweepPlan plan = plan_from_options(o.range, o.from, o.to, o.ppd);
    const NetlistProbe probe = o.probe == "zin" ? NetlistProbe::Zin : o.probe == "zout" ? NetlistProbe::Zout : NetlistProbe::Gain;
    if (!o.cir.empty()) refuse_overwrite(o.cir, {o.file});
    const CircuitValue c = read_circuit(o.file);
    const std::string text = spice_netlist(c.circuit, c.opened.name, c.opened.message, plan, probe);
    OutputFile out(o.cir.empty() ? "-" : o.cir);
    out.write(text);
    out.commit();
    return 0;
}

}  // namespace korvu::cli
