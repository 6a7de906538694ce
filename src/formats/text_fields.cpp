#include "formats/text_fields.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/full_text.h"

namespace korvu::inline KORVU_NS::formats {

using studies::ZERO_GAIN_WHY;

namespace {

// The length of the well-formed UTF-8 sequence at s[i] (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0 when there is none.
std::size_t utf8_sequence(const std::string& s, std::size_t i) {
    const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned c = at(0);
    const auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xbf) { return at(k) >= lo && at(k) <= hi; };
    if (c < 0x80) return 1;
    if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
    if (c >= 0xe0 && c <= 0xef) {
        const unsigned lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
        return cont(1, lo, hi) && cont(2) ? 3 : 0;
    }
    if (c >= 0xf0 && c <= 0xf4) {
        const unsigned lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
        return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string json_string(const std::string& s) {
    std::string q = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) {
            q += "\xef\xbf\xbd";
            ++i;
        } else if (n > 1) {
            q.append(s, i, n);
            i += n;
        } else {
            if (c == '"' || c == '\\') {
                q += '\\';
                q += static_cast<char>(c);
            } else if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                q += buf;
            } else {
                q += static_cast<char>(c);
            }
            ++i;
        }
    }
    return q + "\"";
}

char* put_json_number(char* at, long double x) {
    if (std::isfinite(x)) return put_full_text(at, x);
    std::memcpy(at, "null", 4);
    return at + 4;
}

std::string json_number(long double x) {
    char buf[FULL_TEXT_MAX];
    return std::string(buf, put_json_number(buf, x));
}

namespace {
constexpr const char* NOT_FINITE_WHY = "not a finite number";
}

char* JsonNulls::put(char* at, long double x, const std::string& name, bool zero_gain) {
    if (!zero_gain && std::isfinite(x)) return put_full_text(at, x);
    std::string& names = zero_gain ? zero_gain_ : not_finite_;
    names += (names.empty() ? "" : ", ") + name;
    std::memcpy(at, "null", 4);
    return at + 4;
}

std::string JsonNulls::number(long double x, const std::string& name, bool zero_gain) {
    char buf[FULL_TEXT_MAX];
    return std::string(buf, put(buf, x, name, zero_gain));
}

std::string JsonNulls::why() const {
    std::string s;
    if (!zero_gain_.empty()) s = zero_gain_ + ": " + ZERO_GAIN_WHY;
    if (!not_finite_.empty()) s += (s.empty() ? "" : "; ") + not_finite_ + ": " + NOT_FINITE_WHY;
    return s.empty() ? "null" : json_string(s);
}

std::size_t JsonNulls::why_max(std::size_t names, std::size_t count) {
    // Each byte may take six as JSON text (a control character's \u escape).
    return 2 + 6 * (names + 2 * count + 4 + std::strlen(ZERO_GAIN_WHY) + std::strlen(NOT_FINITE_WHY));
}

std::string short_number(long double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6Lg", x);
    return buf;
}

}  // namespace korvu::formats
