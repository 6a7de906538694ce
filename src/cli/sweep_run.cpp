#include "cli/sweep_run.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "analysis/response.h"
#include "cli/circuit_input.h"
#include "files/state.h"
#include "graph/ranges.h"
#include "graph/sweep.h"
#include "platform/forked_loop.h"

namespace korvu::inline KORVU_NS::cli {

namespace {

// A sweep beyond this many points is a typing slip, not a wish.
constexpr long double MAX_POINTS = 10000000;

std::string trimmed(std::string s) {
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

SweepPlan plan_range(int code) {
    if (code == 0) throw UsageError("range 0 is the user-defined range: give --from and --to instead");
    if (code < 1 || code > RANGE_LABEL_LAST)
        throw UsageError("range " + std::to_string(code) + " is no range code (1.." + std::to_string(RANGE_LABEL_LAST) + ")");
    SET_RANGE_CONSTANTS(code);
    SweepPlan p;
    for (int w = FIRST_CURVE_COLUMN; w <= COLUMNS - 1; ++w) p.freqs.push_back(SWEEP_FREQ(w));
    p.points_per_decade = static_cast<int>(std::lround(to_ld(COLS_PER_DECADE)));
    p.describe = "range " + std::to_string(code) + " (" + trimmed(RANGE_LABELS(code)) + " Hz)";
    return p;
}

SweepPlan plan_span(long double from, long double to, int ppd) {
    if (!std::isfinite(from) || !std::isfinite(to) || from <= 0 || to <= 0)
        throw UsageError("--from and --to must be frequencies above 0 Hz");
    if (to <= from) throw UsageError("--to must lie above --from");
    if (ppd < 1) throw UsageError("--points-per-decade must be at least 1");
    // Beyond the 6-byte real's range the engine would end on an overflow.
    if (to > 1e30L) throw UsageError("--to lies beyond the analysis' range (1e30 Hz)");
    const long double steps = std::floor(std::log10(to / from) * ppd + 1e-9L);
    if (steps + 1 > MAX_POINTS) throw UsageError("that sweep has more than 10 000 000 points");
    SweepPlan p;
    const WorkReal ln10 = ln(WorkReal(10));
    const WorkReal start = WorkReal(from);
    for (long i = 0; i <= static_cast<long>(steps); ++i)
        p.freqs.push_back(i == 0 ? start : exp(ln10 * WorkReal(static_cast<long double>(i)) / WorkReal(static_cast<long double>(ppd))) * start);
    p.points_per_decade = ppd;
    p.describe = full_text(from) + " Hz to " + full_text(to) + " Hz";
    return p;
}

SweepPlan plan_from_options(std::optional<int> range, std::optional<long double> from,
                            std::optional<long double> to, std::optional<int> ppd) {
    if (range && (from || to || ppd))
        throw UsageError("give either --range or --from and --to, not both");
    if (from || to) {
        if (!from || !to) throw UsageError("--from and --to go together");
        return plan_span(*from, *to, ppd.value_or(20));
    }
    if (ppd) throw UsageError("--points-per-decade needs --from and --to");
    return plan_range(range.value_or(Defaults{}.F_CODE));
}

int sweep_workers(std::size_t points) {
    if (const char* forced = std::getenv("KORVU_SWEEP_WORKERS")) {
        char* end = nullptr;
        const long n = std::strtol(forced, &end, 10);
        if (end != forced && *end == '\0' && n >= 1 && n <= 64) return static_cast<int>(n);
    }
    // A worker's start costs a fraction of a millisecond: it pays off from a few hundred
    // points on, so the graph's ranges stay in one process.
    constexpr std::size_t MIN_CHUNK = 500, MAX_WORKERS = 16;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::max<std::size_t>(1, std::min({cores, points / MIN_CHUNK, MAX_WORKERS})));
}

SweepResult sweep_open_circuit(const SweepPlan& plan, int workers, const PointText& text) {
    SweepResult r;
    // Point 0 comes first, before any worker: the circuit is compiled once for all of them,
    // and definitions it refuses are found without starting any.
    r.r_ = run_forked(plan.freqs.size(), workers, sizeof(ResponsePoint), text.max,
                      [&](std::size_t i, void* slot, char* to) -> std::size_t {
                          const WorkReal f = plan.freqs[i];
                          FREQ = f;
                          if (RESPONSE().refused) throw UsageError("the node definitions cannot be analysed");
                          const ResponsePoint p{f, GAIN, PHASE, ZIN, ZOUT};
                          std::memcpy(slot, &p, sizeof p);
                          return text.put ? static_cast<std::size_t>(text.put(p, to) - to) : 0;
                      });
    return r;
}

}  // namespace korvu::cli
