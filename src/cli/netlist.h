// The open circuit as a SPICE netlist: the same models as the engine, in standard elements.
#pragma once
#include <string>

#include "cli/circuit_input.h"
#include "cli/sweep_run.h"

namespace korvu::inline KORVU_NS::cli {

// The netlist of the open circuit file, with an AC source of 1 V on the input, the common
// node as ground and an .ac line over plan's frequencies.
std::string spice_netlist(const OpenedCircuit& circuit, const SweepPlan& plan);

}  // namespace korvu::cli
