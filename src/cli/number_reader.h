// How the companion commands read the numbers of their options and tolerances: one
// reader for all, with the program's SI suffixes, and one range check with one message.
#pragma once
#include <optional>
#include <string>

namespace korvu::inline KORVU_NS::cli {

// A decimal number ("4.7k", "10u", "-3", "1e-9", ".5") with at most one suffix after it:
// f p n u µ m k K M meg MEG G T (M and meg are mega, m milli). Nothing else before or
// after. nullopt for any other text, and for a magnitude a double cannot hold (inf, nan,
// 1e400, 1e-400): what the outputs carry.
std::optional<long double> read_number(const std::string& text);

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
