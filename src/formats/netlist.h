// A circuit as a SPICE netlist: the same models as the engine, in standard elements.
#pragma once
#include <string>
#include <string_view>

#include "circuit/circuit.h"
#include "studies/sweep_run.h"

namespace korvu::inline KORVU_NS::formats {

// The netlist of a circuit (from a file of that name, its HEAD record's message given), with an AC source of 1 V on the input, the common
// node as ground and an .ac line over plan's frequencies.
// Nothing from the file or its name is more than comment text in it; every name in it is
// the program's own.
// What the deck prints: the gain, or the input or output impedance as the program defines
// them (Zin with the output open, Zout with the input shorted), driven by a 1 A source.
enum class NetlistProbe { Gain, Zin, Zout };
std::string spice_netlist(const Circuit& circuit, const std::string& name, const std::string& message,
                          const studies::SweepPlan& plan, NetlistProbe probe = NetlistProbe::Gain);

// Text from outside (a file name, in UTF-8) as it may stand in a comment line: each control
// character, line and paragraph separators included, and each byte that is no UTF-8 as '?'.
std::string comment_text(std::string_view utf8);

}  // namespace korvu::formats
