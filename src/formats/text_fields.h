// Texts the companion commands write into their files and tables.
#pragma once
#include <string>

#include "studies/sweep_run.h"

namespace korvu::inline KORVU_NS::formats {

// A CSV field, quoted when it holds a comma, a quote or a line end.
std::string csv_field(const std::string& s);
// A JSON string, with quotes, backslashes and control characters escaped; a byte that is
// no part of UTF-8 becomes U+FFFD, so strict readers take every text.
std::string json_string(const std::string& s);
// A JSON number: the value's full text, or null for what JSON has no number for (an
// infinity, a NaN). The writer says beside a null why it is one.
std::string json_number(long double x);
char* put_json_number(char* at, long double x);  // the same into at, FULL_TEXT_MAX room

// The nulls of one JSON row and why each is one, for the row's "why_null".
class JsonNulls {
public:
    // x into at as put_json_number does, as null too where zero_gain says it is a gain of
    // exactly zero; a null is noted under its name.
    char* put(char* at, long double x, const std::string& name, bool zero_gain = false);
    std::string number(long double x, const std::string& name, bool zero_gain = false);
    // null when the row holds none, else a string: "gain_dB: a gain of exactly zero has no
    // decibel value", each reason once after the names it applies to.
    std::string why() const;
    // The most characters why() may take for names of these total characters.
    static std::size_t why_max(std::size_t names, std::size_t count);

private:
    std::string zero_gain_, not_finite_;  // the names, comma separated
};
// A number for people: six significant digits.
std::string short_number(long double x);

}  // namespace korvu::formats
