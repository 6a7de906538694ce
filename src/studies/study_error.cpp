#include "studies/study_error.h"

#include "core/build.h"

namespace korvu::inline KORVU_NS::studies {

namespace {

// Plain words for a caller that has none of its own.
const char* plain(PlanError::Fault f) {
    using F = PlanError::Fault;
    switch (f) {
    case F::USER_RANGE: return "range 0 is the user-defined range: it has no fixed frequencies";
    case F::NO_RANGE_CODE: return "no such range code (1..60)";
    case F::NOT_ABOVE_ZERO: return "the sweep's ends must be frequencies above 0 Hz";
    case F::ABOVE_RANGE: return "a frequency lies beyond the analysis' range";
    case F::BELOW_RANGE: return "a frequency lies below the analysis' range";
    case F::TO_NOT_ABOVE_FROM: return "the sweep's high end must lie above its low end";
    case F::PPD_BELOW_ONE: return "a sweep needs at least 1 point a decade";
    case F::POINTS_BELOW_TWO: return "a linear sweep needs at least 2 points";
    case F::TOO_MANY_POINTS: return "the sweep has too many points";
    }
    return "no such sweep";
}

}  // namespace

PlanError::PlanError(Fault f, End e, long c) : std::runtime_error(plain(f)), fault(f), end(e), code(c) {}

}  // namespace korvu::studies
