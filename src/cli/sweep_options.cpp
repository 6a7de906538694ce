#include "cli/sweep_options.h"

#include <cstdio>
#include <cstdlib>

#include "cli/circuit_input.h"
#include "core/build.h"
#include "files/state.h"
#include "studies/fixed_ranges.h"

namespace korvu::inline KORVU_NS::cli {

using namespace studies;

namespace {

std::string frequency_message(const std::string& option, PlanError::Fault f) {
    if (f == PlanError::Fault::ABOVE_RANGE) return option + " lies beyond the analysis' range (1e30 Hz)";
    char floor[32];
    std::snprintf(floor, sizeof floor, "%Lg", LOWEST_FREQ);
    return option + " lies below the analysis' range (" + floor + " Hz)";
}

// Every plan made from options: its faults are option faults.
template <class Make>
SweepPlan planned(Make make) {
    try {
        return make();
    } catch (const PlanError& e) {
        throw OptionError(plan_message(e));
    }
}

}  // namespace

std::string plan_message(const PlanError& e) {
    using F = PlanError::Fault;
    switch (e.fault) {
    case F::USER_RANGE: return "range 0 is the user-defined range: give --from and --to instead";
    case F::NO_RANGE_CODE:
        return "range " + std::to_string(e.code) + " is no range code (1.." + std::to_string(studies::RANGE_LABEL_LAST) + ")";
    case F::NOT_ABOVE_ZERO: return "--from and --to must be frequencies above 0 Hz";
    case F::ABOVE_RANGE:
    case F::BELOW_RANGE: return frequency_message(e.end == PlanError::End::TO ? "--to" : "--from", e.fault);
    case F::TO_NOT_ABOVE_FROM: return "--to must lie above --from";
    case F::PPD_BELOW_ONE: return "--points-per-decade must be at least 1";
    case F::POINTS_BELOW_TWO: return "--points must be at least 2 (both ends)";
    case F::TOO_MANY_POINTS: return "that sweep has more than 10 000 000 points";
    }
    return e.what();
}

std::string option_message(const studies::StudyError& e) {
    switch (e.about) {
    case studies::StudyError::About::TOLERANCE: return "--tol " + e.detail;
    case studies::StudyError::About::MASK: return "--mask " + e.detail;
    case studies::StudyError::About::NONE: break;
    }
    return e.detail;
}

std::string option_message(const plot::PlotError& e) {
    using A = plot::PlotError::About;
    switch (e.about) {
    case A::NONE: break;
    case A::PANELS: return "--plot " + e.detail;
    case A::XLIM: return "--xlim " + e.detail;
    case A::YLIM: return "--ylim " + e.detail;
    case A::SIZE: return "--size " + e.detail;
    case A::DPI: return "--dpi " + e.detail;
    case A::OVERLAY: return "--overlay " + e.detail;
    }
    return e.detail;
}

void check_frequency(const std::string& option, long double f) {
    if (const auto fault = frequency_fault(f)) throw OptionError(frequency_message(option, *fault));
}

SweepPlan plan_from_options(std::optional<int> range, std::optional<long double> from,
                            std::optional<long double> to, std::optional<int> ppd, bool linear,
                            std::optional<long> points) {
    if (!linear) {
        if (points) throw OptionError("--points goes with --lin (a logarithmic sweep takes --points-per-decade)");
        return plan_from_options(range, from, to, ppd);
    }
    if (range) throw OptionError("--lin takes --from and --to, not --range");
    if (ppd) throw OptionError("--lin takes --points, not --points-per-decade");
    if (!from || !to) throw OptionError("--lin needs --from and --to");
    return planned([&] { return plan_linear(*from, *to, points.value_or(101)); });
}

SweepPlan plan_from_options(std::optional<int> range, std::optional<long double> from,
                            std::optional<long double> to, std::optional<int> ppd) {
    if (range && (from || to || ppd))
        throw OptionError("give either --range or --from and --to, not both");
    if (from || to) {
        if (!from || !to) throw OptionError("--from and --to go together");
        return planned([&] { return plan_span(*from, *to, ppd.value_or(20)); });
    }
    if (ppd) throw OptionError("--points-per-decade needs --from and --to");
    return planned([&] { return plan_range(range.value_or(Defaults{}.F_CODE)); });
}

int sweep_workers_for(std::size_t points) {
    if (const char* forced = std::getenv("KORVU_SWEEP_WORKERS")) {
        char* end = nullptr;
        const long n = std::strtol(forced, &end, 10);
        if (end != forced && *end == '\0' && n >= 1 && n <= 64) return static_cast<int>(n);
    }
    return sweep_workers(points);
}

}  // namespace korvu::cli
