// Texts the companion commands write into their files and tables.
#pragma once
#include <string>

namespace korvu::inline KORVU_NS::cli {

// A CSV field, quoted when it holds a comma, a quote or a line end.
std::string csv_field(const std::string& s);
// A JSON string, with quotes, backslashes and control characters escaped; a byte that is
// no part of UTF-8 becomes U+FFFD, so strict readers take every text.
std::string json_string(const std::string& s);
// A JSON number: the value's full text, or null for what JSON has no number for (an
// infinity, a NaN). The writer says beside a null why it is one.
std::string json_number(long double x);
char* put_json_number(char* at, long double x);  // the same into at, FULL_TEXT_MAX room
// A number for people: six significant digits.
std::string short_number(long double x);

}  // namespace korvu::cli
