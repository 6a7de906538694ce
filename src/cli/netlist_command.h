// korvu netlist: a circuit file as a SPICE netlist on standard output.
#pragma once
#include <optional>
#include <string>

namespace korvu::inline KORVU_NS::cli {

struct NetlistOptions {
    std::string file, cir;
    std::optional<int> range;
    std::optional<long double> from, to;
    std::optional<int> ppd;
    std::string probe = "gain";
};

int run_netlist(const NetlistOptions& o);

}  // namespace korvu::cli
