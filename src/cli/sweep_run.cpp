#include "cli/sweep_run.h"

#include <cmath>

#include "analysis/response.h"
#include "cli/circuit_input.h"
#include "files/state.h"
#include "graph/ranges.h"
#include "graph/sweep.h"

namespace korvu::cli {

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

std::vector<ResponsePoint> sweep_open_circuit(const SweepPlan& plan) {
    std::vector<ResponsePoint> out;
    out.reserve(plan.freqs.size());
    for (const WorkReal& f : plan.freqs) {
        FREQ = f;
        if (RESPONSE().refused) throw UsageError("the node definitions cannot be analysed");
        out.push_back({f, GAIN, PHASE, ZIN, ZOUT});
    }
    return out;
}

}  // namespace korvu::cli
