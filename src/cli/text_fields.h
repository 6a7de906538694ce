// Texts the companion commands write into their files and tables.
#pragma once
#include <string>

namespace korvu::inline KORVU_NS::cli {

// A CSV field, quoted when it holds a comma, a quote or a line end.
std::string csv_field(const std::string& s);
// A JSON string, with quotes, backslashes and control characters escaped.
std::string json_string(const std::string& s);
// A number for people: six significant digits.
std::string short_number(long double x);

}  // namespace korvu::cli
