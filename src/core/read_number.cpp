#include "core/read_number.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace korvu::inline KORVU_NS {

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

}  // namespace korvu
