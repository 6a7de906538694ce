#include "cli/number_reader.h"

#include <cmath>

#include "cli/circuit_input.h"

namespace korvu::inline KORVU_NS::cli {

long double read_option(const NumberRule& rule, const std::string& text) {
    const std::optional<long double> x = read_number(text);
    const bool in_range = x && (rule.above_lo ? *x > rule.lo : *x >= rule.lo) && *x <= rule.hi &&
                          (!rule.whole || std::floor(*x) == *x);
    if (!in_range) throw OptionError(std::string(rule.option) + " must be " + rule.says + ", not '" + text + "'");
    // -0 and 0 are one number.
    return *x == 0 ? 0 : *x;
}

namespace rules {
const NumberRule RANGE{"--range", 1, 60, false, true, "a range code from 1 to 60 (the user-defined range is --from and --to)"};
const NumberRule FROM{"--from", 0, 1e30L, true, false, "a frequency above 0 Hz, at most 1e30 Hz"};
const NumberRule TO{"--to", 0, 1e30L, true, false, "a frequency above 0 Hz, at most 1e30 Hz"};
const NumberRule POINTS_PER_DECADE{"--points-per-decade", 1, 10000000, false, true,
                                   "a whole number, at least 1 and at most 10000000"};
const NumberRule POINTS{"--points", 2, 10000000, false, true,
                        "at least 2 (both ends), a whole number up to 10000000"};
const NumberRule Z0{"--z0", 0, 1e30L, true, false, "a resistance above 0 ohm, at most 1e30"};
const NumberRule RUNS{"--runs", 1, 100000000, false, true, "a whole number from 1 to 100000000"};
const NumberRule SEED{"--seed", 0, 18446744073709551615.0L, false, true,
                      "a whole number from 0 to 18446744073709551615"};
const NumberRule THREADS{"--threads", 1, 1024, false, true, "a whole number from 1 to 1024"};
const NumberRule STEP{"--step", 0, 10, true, false, "above 0 and at most 10 (%)"};
const NumberRule FREQ{"-f", 0, 1e30L, true, false, "a frequency above 0 Hz, at most 1e30 Hz, as 1000 or 4.7k"};
const NumberRule DPI{"--dpi", 24, 1200, false, false, "from 24 to 1200 pixels an inch"};
const NumberRule PAGE{"--page", 1, 2147483647, false, true, "a page number, a whole number from 1"};
}  // namespace rules

}  // namespace korvu::cli
