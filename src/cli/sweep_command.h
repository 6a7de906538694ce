// korvu sweep: the response of circuit files over a range, as numbers or Bode plots.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "plot/bode_plot.h"

namespace korvu::inline KORVU_NS::cli {

struct SweepOptions {
    std::vector<std::string> files;
    std::optional<int> range;
    std::optional<long double> from, to;
    std::optional<int> ppd;
    std::string csv, svg, png;
    std::string plot = "gain,phase";
    bool wrap_phase = false;
    bool linear = false;
    std::optional<long> points;
    std::string json, touchstone;
    long double z0 = 50;
    std::string params;  // the Touchstone file's S, Y or Z; empty: S, or Y for a .y2p name
    std::vector<std::string> outputs;  // -o: the format from each one's extension
    plot::PlotChoices plotting;
};

int run_sweep(SweepOptions o);

}  // namespace korvu::cli
