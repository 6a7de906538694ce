// korvu tolerance: the response of a circuit whose values vary within their tolerances,
// by Monte Carlo or over the corners, as percentiles and shaded Bode plots.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "plot/bode_plot.h"

namespace korvu::inline KORVU_NS::cli {

struct ToleranceOptions {
    std::string file;
    std::optional<int> range;
    std::optional<long double> from, to;
    std::optional<int> ppd;
    std::vector<std::string> tols;
    long long runs = 1000;
    unsigned long long seed = 1;
    std::string dist = "uniform";
    int threads = 0;
    bool worst_case = false;
    bool exact = false;  // every sample on the exact engine
    std::string csv, json, svg, png;
    std::vector<std::string> masks;             // --mask: the yield against them
    std::string yield_csv, drivers_csv, export_runs;
    plot::PlotChoices plotting;
};

int run_tolerance(const ToleranceOptions& o);

}  // namespace korvu::cli
