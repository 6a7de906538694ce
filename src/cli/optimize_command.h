// korvu optimize: a circuit's values fitted to goals on its response, snapped to a
// preferred series and centred for yield, written as a new circuit file.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "cli/number_reader.h"
#include "plot/bode_plot.h"

namespace korvu::inline KORVU_NS::cli {

struct OptimizeCommandOptions {
    std::string file, output;
    std::vector<std::string> goals, vary;
    bool global = false;
    std::optional<long long> max_evals;
    std::string series;
    bool yield = false;
    std::vector<std::string> tols;
    long long runs = 500;
    unsigned long long seed = 1;
    std::string dist = "uniform";
    int threads = 0;
    bool force = false;
    std::string json, svg, png;
    plot::PlotChoices plotting;
};

int run_optimize(const OptimizeCommandOptions& o);

namespace rules {
extern const NumberRule MAX_EVALS, OPT_RUNS;
}

}  // namespace korvu::cli
