// The preferred number series of resistors and capacitors (IEC 60063): E12 and E24 with
// their historical values (2.7, 3.3, 4.7, 8.2 rather than the rounded geometric ones),
// E48, E96 and E192 in three significant digits. Computes; draws nothing.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace korvu::inline KORVU_NS::studies {

enum class ESeries { E12, E24, E48, E96, E192 };

// "E12", "e24", ...; none for another name.
std::optional<ESeries> parse_series(const std::string& name);
const char* series_name(ESeries s);

// A decade's members as the standard lists them: 10..82 for E12 and E24 (two digits),
// 100..988 for the others (three).
const std::vector<int>& series_members(ESeries s);

// The members nearest to x (> 0, finite) on either side: below <= x <= above, across decade
// edges (9.5 in E12 lies between 8.2 and 10). Both are x when x is a member.
struct Bracket {
    long double below, above;
};
Bracket series_bracket(ESeries s, long double x);

// The member nearest to x on a log scale (the geometric mean of the two is the split).
long double series_nearest(ESeries s, long double x);

}  // namespace korvu::studies
