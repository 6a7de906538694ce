// How the companion commands read the numbers of their options and tolerances: one
// reader for all, with the program's SI suffixes, and one range check with one message.
#pragma once
#include <optional>
#include <string>

#include "core/read_number.h"

namespace korvu::inline KORVU_NS::cli {

// An option's numbers: from lo (or above it, when above_lo) to hi, whole numbers only when
// whole. says is the range as the message words it: "a whole number from 1 to 1024".
struct NumberRule {
    const char* option;
    long double lo, hi;
    bool above_lo = false;
    bool whole = false;
    const char* says = "";
};

// The option's value from its text; OptionError "--runs must be ..., not '1.5'" otherwise.
// A whole number is exact up to 2^64 (the extended format's 64-bit mantissa).
long double read_option(const NumberRule& rule, const std::string& text);

// The companion commands' number options, one rule each.
namespace rules {
extern const NumberRule RANGE, FROM, TO, POINTS_PER_DECADE, POINTS, Z0, RUNS, SEED, THREADS, STEP, FREQ, PAGE, DPI;
}

}  // namespace korvu::cli
