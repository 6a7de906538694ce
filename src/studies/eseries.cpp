#include "studies/eseries.h"

#include <cctype>
#include <cmath>

namespace korvu::inline KORVU_NS::studies {

namespace {

const std::vector<int> E12 = {10, 12, 15, 18, 22, 27, 33, 39, 47, 56, 68, 82};
const std::vector<int> E24 = {10, 11, 12, 13, 15, 16, 18, 20, 22, 24, 27, 30,
                              33, 36, 39, 43, 47, 51, 56, 62, 68, 75, 82, 91};
const std::vector<int> E192 = {
    100, 101, 102, 104, 105, 106, 107, 109, 110, 111, 113, 114, 115, 117, 118, 120, 121, 123, 124, 126,
    127, 129, 130, 132, 133, 135, 137, 138, 140, 142, 143, 145, 147, 149, 150, 152, 154, 156, 158, 160,
    162, 164, 165, 167, 169, 172, 174, 176, 178, 180, 182, 184, 187, 189, 191, 193, 196, 198, 200, 203,
    205, 208, 210, 213, 215, 218, 221, 223, 226, 229, 232, 234, 237, 240, 243, 246, 249, 252, 255, 258,
    261, 264, 267, 271, 274, 277, 280, 284, 287, 291, 294, 298, 301, 305, 309, 312, 316, 320, 324, 328,
    332, 336, 340, 344, 348, 352, 357, 361, 365, 370, 374, 379, 383, 388, 392, 397, 402, 407, 412, 417,
    422, 427, 432, 437, 442, 448, 453, 459, 464, 470, 475, 481, 487, 493, 499, 505, 511, 517, 523, 530,
    536, 542, 549, 556, 562, 569, 576, 583, 590, 597, 604, 612, 619, 626, 634, 642, 649, 657, 665, 673,
    681, 690, 698, 706, 715, 723, 732, 741, 750, 759, 768, 777, 787, 796, 806, 816, 825, 835, 845, 856,
    866, 876, 887, 898, 909, 920, 931, 942, 953, 965, 976, 988};

// E96 is every second member of E192, E48 every fourth.
std::vector<int> every(int step) {
    std::vector<int> out;
    for (std::size_t i = 0; i < E192.size(); i += static_cast<std::size_t>(step)) out.push_back(E192[i]);
    return out;
}
const std::vector<int> E96 = every(2);
const std::vector<int> E48 = every(4);

// Member i of decade d (i may run one past either end into the next decade).
long double member(const std::vector<int>& m, long long i, int d, int digits) {
    const long long n = static_cast<long long>(m.size());
    while (i < 0) i += n, --d;
    while (i >= n) i -= n, ++d;
    const int e = d - (digits - 1);
    const long double v = static_cast<long double>(m[static_cast<std::size_t>(i)]);
    return e >= 0 ? v * std::pow(10.0L, e) : v / std::pow(10.0L, -e);
}

// Equal within what a stored value keeps (the 6-byte real's 40 bits).
bool same(long double a, long double b) { return std::fabs(a - b) <= 1e-10L * std::fabs(b); }

}  // namespace

std::optional<ESeries> parse_series(const std::string& name) {
    std::string u;
    for (char c : name) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u == "E12") return ESeries::E12;
    if (u == "E24") return ESeries::E24;
    if (u == "E48") return ESeries::E48;
    if (u == "E96") return ESeries::E96;
    if (u == "E192") return ESeries::E192;
    return std::nullopt;
}

const char* series_name(ESeries s) {
    switch (s) {
    case ESeries::E12: return "E12";
    case ESeries::E24: return "E24";
    case ESeries::E48: return "E48";
    case ESeries::E96: return "E96";
    case ESeries::E192: return "E192";
    }
    return "";
}

const std::vector<int>& series_members(ESeries s) {
    switch (s) {
    case ESeries::E12: return E12;
    case ESeries::E24: return E24;
    case ESeries::E48: return E48;
    case ESeries::E96: return E96;
    case ESeries::E192: return E192;
    }
    return E24;
}

Bracket series_bracket(ESeries s, long double x) {
    const std::vector<int>& m = series_members(s);
    const int unit = m.front() == 10 ? 2 : 3;  // significant digits
    int d = static_cast<int>(std::floor(std::log10(x)));
    // log10 may land a decade off at the very edge: the first member of the decade found
    // must not lie above x, nor the next decade's first at or below it.
    if (member(m, 0, d, unit) > x && !same(x, member(m, 0, d, unit))) --d;
    if (member(m, 0, d + 1, unit) <= x) ++d;
    long long i = 0;
    while (i + 1 < static_cast<long long>(m.size()) && member(m, i + 1, d, unit) <= x) ++i;
    const long double below = member(m, i, d, unit), above = member(m, i + 1, d, unit);
    if (same(x, below)) return {below, below};
    if (same(x, above)) return {above, above};
    return {below, above};
}

long double series_nearest(ESeries s, long double x) {
    const Bracket b = series_bracket(s, x);
    return x * x <= b.below * b.above ? b.below : b.above;
}

}  // namespace korvu::studies
