// What the studies refuse. They know no command line: a caller words these as it likes.
#pragma once
#include <stdexcept>
#include <string>

namespace korvu::inline KORVU_NS::studies {

// Something a study was given that it cannot work with; what() is the whole message, and
// about says what it concerns, for a caller to name in its own words.
struct StudyError : std::runtime_error {
    enum class About {
        NONE,
        TOLERANCE,  // a tolerance rule, as the rule's text: "'R 1 9=1%': the circuit has no such component"
        MASK,       // a mask or goal, as its text: "'gain<=x@1k': 'x' is no number"
    };
    About about = About::NONE;
    std::string detail;  // what is wrong, after the thing it is about

    explicit StudyError(const std::string& what) : std::runtime_error(what), detail(what) {}
    // what(): "tolerance 'R=x%': ...", "mask 'gain<=x@1k': ..."
    StudyError(About a, const std::string& why)
        : std::runtime_error((a == About::TOLERANCE ? "tolerance " : a == About::MASK ? "mask " : "") + why), about(a),
          detail(why) {}
};

// A sweep plan that cannot be: what it is about, so a caller can name its own options.
struct PlanError : std::runtime_error {
    enum class Fault {
        USER_RANGE,         // range code 0: the user-defined range has no fixed frequencies
        NO_RANGE_CODE,      // a range code outside 1..60 (code)
        NOT_ABOVE_ZERO,     // an end that is no frequency above 0 Hz
        ABOVE_RANGE,        // an end above the analysis' range
        BELOW_RANGE,        // an end below it
        TO_NOT_ABOVE_FROM,  // the high end not above the low one
        PPD_BELOW_ONE,      // fewer than one point a decade
        POINTS_BELOW_TWO,   // a linear sweep of fewer than two points
        TOO_MANY_POINTS,    // more than the most a sweep takes
    };
    enum class End { NONE, FROM, TO };  // which end a frequency fault is about

    Fault fault;
    End end;
    long code;  // the range code of NO_RANGE_CODE

    explicit PlanError(Fault f, End e = End::NONE, long c = 0);
};

}  // namespace korvu::studies
