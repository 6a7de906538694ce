// The sweeps of the companion commands: which frequencies, and the response at each.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/workreal.h"

namespace korvu::cli {

// The frequencies of one sweep, and how a SPICE .ac line says the same.
struct SweepPlan {
    std::vector<WorkReal> freqs;   // Hz, rising
    int points_per_decade = 0;
    std::string describe;          // "range 22 (1k - 10k)" or "10 Hz to 1e+06 Hz"
};

// A fixed range code 1..60: the graph's columns and their sweep frequencies.
SweepPlan plan_range(int code);
// from..to with n points a decade from from on (to itself when it falls on one).
SweepPlan plan_span(long double from, long double to, int points_per_decade);
// The plan from the command line's choice: a range code, or from and to; neither gives
// the program's default range. Throws UsageError on a choice that makes no sense.
SweepPlan plan_from_options(std::optional<int> range, std::optional<long double> from,
                            std::optional<long double> to, std::optional<int> points_per_decade);

struct ResponsePoint {
    WorkReal freq, gain, phase, zin, zout;
};

// RESPONSE at each frequency of plan on the open circuit file.
std::vector<ResponsePoint> sweep_open_circuit(const SweepPlan& plan);

}  // namespace korvu::cli
