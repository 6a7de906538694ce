// The sweeps of the companion commands: which frequencies, and the response at each.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/workreal.h"
#include "platform/forked_loop.h"

namespace korvu::inline KORVU_NS::cli {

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

// How many processes a sweep of this many points is spread over: 1 (all in this process)
// for short sweeps, else about one a core.
// KORVU_SWEEP_WORKERS, a count from 1 to 64, chooses it instead.
int sweep_workers(std::size_t points);

// What a sweep writes of each point as it goes: at most max characters from put(p, at),
// which returns their end.
struct PointText {
    std::size_t max = 0;
    std::function<char*(const ResponsePoint& p, char* at)> put;
};

class SweepResult {
public:
    std::size_t size() const { return r_.size(); }
    ResponsePoint point(std::size_t i) const { return forked_item<ResponsePoint>(r_, i); }
    std::string_view text(std::size_t i) const { return r_.text(i); }

private:
    friend SweepResult sweep_open_circuit(const SweepPlan&, int, const PointText&);
    ForkedResults r_;
};

// RESPONSE at each frequency of plan on the open circuit file, and each point's text when
// asked, in `workers` processes (the engine's state is global, so not threads). The results
// and faults are those of one RESPONSE after another here, bit for bit.
SweepResult sweep_open_circuit(const SweepPlan& plan, int workers, const PointText& text = {});

}  // namespace korvu::cli
