#include "core/numtext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <charconv>
#include <cstdint>

#include "core/build.h"
#include "core/real6.h"
#include "core/runerror.h"

namespace korvu::inline KORVU_NS {

std::string pad_left(const std::string& s, int w) {
    if (static_cast<int>(s.size()) >= w) return s;
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

std::string int_text(long long v) { return std::to_string(v); }
std::string int_text(long long v, int w) { return pad_left(std::to_string(v), w); }

namespace {

// In korvu-real an exact half in the first dropped decimal goes away from zero, as the
// build rounds all halves; printf sends it to the even neighbour.
bool half_away(long double x, int d, std::string& out) {
    if (!BUILD_IS_REAL || !std::isfinite(x)) return false;
    // A 6-byte real has at most 39 - exponent fraction bits, so 60 more decimals are exact
    // for every magnitude where a half can matter.
    char buf[5000];
    std::snprintf(buf, sizeof buf, "%.*Lf", d + 60, std::fabs(x));
    std::string s(buf);
    const auto point = s.find('.');
    const std::size_t cut = point + 1 + static_cast<std::size_t>(d);
    if (s[cut] != '5' || s.find_first_not_of('0', cut + 1) != std::string::npos) return false;
    s.resize(d == 0 ? point : cut);
    // Add one unit in the last kept decimal.
    int i = static_cast<int>(s.size()) - 1;
    for (; i >= 0; --i) {
        if (s[static_cast<std::size_t>(i)] == '.') continue;
        if (s[static_cast<std::size_t>(i)] == '9') {
            s[static_cast<std::size_t>(i)] = '0';
        } else {
            ++s[static_cast<std::size_t>(i)];
            break;
        }
    }
    if (i < 0) s.insert(0, "1");
    out = (x < 0 ? "-" : "") + s;
    return true;
}

// The same rule for the scientific form: s is printf's "%.*Le" text of x, replaced when x
// is an exact half in the first dropped digit.
void sci_half_away(long double x, std::string& s) {
    if (!BUILD_IS_REAL) return;
    // Every 6-byte real has fewer than 140 significant decimals: 200 digits are exact.
    char buf[300];
    std::snprintf(buf, sizeof buf, "%.*Le", SCI_DIGITS + 200, std::fabs(x));
    const std::string full(buf);
    const auto epos = full.find('e');
    const std::size_t cut = 2 + static_cast<std::size_t>(SCI_DIGITS);  // "d." then the kept digits
    if (full[cut] != '5' || full.find_first_not_of('0', cut + 1) != epos) return;
    std::string mant = full.substr(0, cut);
    int ex = std::atoi(full.c_str() + epos + 1);
    int i = static_cast<int>(mant.size()) - 1;
    for (; i >= 0; --i) {
        char& c = mant[static_cast<std::size_t>(i)];
        if (c == '.') continue;
        if (c == '9') {
            c = '0';
        } else {
            ++c;
            break;
        }
    }
    if (i < 0) {  // 9.99..9 became 10.00..0
        mant = "1." + std::string(static_cast<std::size_t>(SCI_DIGITS), '0');
        ++ex;
    }
    char tail[16];
    std::snprintf(tail, sizeof tail, "e%c%02d", ex < 0 ? '-' : '+', ex < 0 ? -ex : ex);
    s = (x < 0 ? "-" : "") + mant + tail;
}

// Neither build writes a value that is not a finite number: korvu-real cannot hold one,
// and in korvu-ext it can only come from an overflow.
void check_finite(long double x) {
    if (!std::isfinite(x)) run_error(RT_FLOAT_OVERFLOW, "NUMBER TEXT");
}

}  // namespace

std::string real_text(long double x, int w, int d) {
    check_finite(x);
    if (d < 0) d = 0;
    char buf[5000];
    std::snprintf(buf, sizeof buf, "%.*Lf", d, x);
    std::string s(buf);
    half_away(x, d, s);
    // A value that rounds to zero is written without a sign.
    if (!s.empty() && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return pad_left(s, w);
}

std::string sci_text(long double x, int w) {
    char buf[64];
    check_finite(x);
    std::snprintf(buf, sizeof buf, "%.*Le", SCI_DIGITS, x);
    std::string s(buf);  // [-]d.ddddE[+-]xx...
    sci_half_away(x, s);
    const auto epos = s.find('e');
    // Only a finite value has an exponent to rewrite.
    if (epos == std::string::npos) return pad_left(s, w);
    std::string mant = s.substr(0, epos);
    const char esign = s[epos + 1];
    int ex = std::atoi(s.c_str() + epos + 2);
    std::string digits = std::to_string(ex);
    while (static_cast<int>(digits.size()) < SCI_EXP_DIGITS) digits.insert(0, "0");
    if (mant[0] != '-') mant.insert(0, " ");
    std::string r = mant + "E" + esign + digits;
    return pad_left(r, w);
}

long long round_whole(long double x) {
    if (BUILD_IS_REAL) return static_cast<long long>(std::round(x));
    return static_cast<long long>(std::nearbyint(x));  // default rounding: halves to even
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips a run of digits; true when there was at least one.
bool digits(std::string_view s, std::size_t& i) {
    const std::size_t from = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i > from;
}

}  // namespace

bool TEXT_TO_REAL(std::string_view s, WorkReal& out) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t number = i;
    if (!digits(s, i)) return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits(s, i)) return false;
    }
    bool tiny_exponent = false;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        ++i;
        tiny_exponent = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits(s, i)) return false;
    }
    if (i != s.size()) return false;

    long double v = 0.0L;
    const auto r = std::from_chars(s.data() + number, s.data() + s.size(), v);
    // Out of range with a negative exponent can only be too small (35 characters cannot
    // make it too large): that is zero. Too large for the working type fails.
    if (r.ec == std::errc::result_out_of_range && tiny_exponent) v = 0.0L;
    else if (r.ec != std::errc() || !std::isfinite(v)) return false;
    if (negative) v = -v;
    std::uint8_t stored[REAL6_SIZE];
    if (BUILD_IS_REAL && !real6_encode(v, stored)) return false;  // beyond the 6-byte real
    out = WorkReal(v);
    return true;
}

}  // namespace korvu
