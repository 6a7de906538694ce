#include "cli/number_reader.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "cli/circuit_input.h"

namespace korvu::inline KORVU_NS::cli {

namespace {

struct Suffix {
    const char* text;
    int exponent;
};
constexpr Suffix SUFFIXES[] = {{"f", -15}, {"p", -12}, {"n", -9},   {"u", -6},   {"\u00b5", -6}, {"m", -3},
                               {"k", 3},   {"K", 3},   {"M", 6},    {"meg", 6},  {"MEG", 6},     {"G", 9},
                               {"T", 12}};

bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::optional<long double> read_number(const std::string& s) {
    // The grammar is checked here, so strtold's own extras (spaces, hex, inf, nan) never pass.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    const std::string mantissa = s.substr(0, i);
    // The exponent, held within a bound that keeps it an int: beyond it nothing is in range.
    long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E') && i + 1 < s.size() &&
        (digit(s[i + 1]) || ((s[i + 1] == '+' || s[i + 1] == '-') && i + 2 < s.size() && digit(s[i + 2])))) {
        ++i;
        const bool negative = s[i] == '-';
        if (s[i] == '+' || s[i] == '-') ++i;
        while (i < s.size() && digit(s[i])) {
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (negative) exponent = -exponent;
    }
    const std::string rest = s.substr(i);
    if (!rest.empty()) {
        const Suffix* found = nullptr;
        for (const Suffix& x : SUFFIXES)
            if (rest == x.text) found = &x;
        if (!found) return std::nullopt;
        exponent += found->exponent;
    }
    // The suffix joins the exponent, so 4.7k is read as 4.7e3 is: rounded once.
    const std::string whole = mantissa + "e" + std::to_string(exponent);
    const long double x = std::strtold(whole.c_str(), nullptr);
    const long double m = std::fabs(x);
    if (!(m <= DBL_MAX) || (m != 0 && m < DBL_MIN)) return std::nullopt;
    return x;
}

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
