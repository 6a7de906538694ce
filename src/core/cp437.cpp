#include "core/cp437.h"

#include <array>
#include <unordered_map>

namespace korvu::inline KORVU_NS {

namespace {
constexpr std::array<char32_t, 256> TABLE = {
#include "core/cp437_table.inc"
};

const std::unordered_map<char32_t, std::uint8_t>& reverse() {
    static const auto m = [] {
        std::unordered_map<char32_t, std::uint8_t> r;
        for (int b = 255; b >= 1; --b) r[TABLE[b]] = static_cast<std::uint8_t>(b);
        for (char32_t c = 1; c < 0x20; ++c) r[c] = static_cast<std::uint8_t>(c);  // controls stay
        r[0x7F] = 0x7F;
        r[0x20] = 0x20;
        r[0xA0] = 0xFF;
        return r;
    }();
    return m;
}

// One plain ASCII stand-in per byte: lines and corners as - | +, blocks as #, arrows as
// ^ v < >, letters without their accents, Greek letters by their Latin look-alike.
constexpr char PLAIN[] =
    " oo*****#o#*****"  // 00
    "><^!PS-^^v><+-^v"  // 10
    " !\"#$%&'()*+,-./"  // 20
    "0123456789:;<=>?"  // 30
    "@ABCDEFGHIJKLMNO"  // 40
    "PQRSTUVWXYZ[\\]^_"  // 50
    "`abcdefghijklmno"  // 60
    "pqrstuvwxyz{|}~#"  // 70
    "CueaaaaceeeiiiAA"  // 80
    "EaAooouuyOUcLYPf"  // 90
    "aiounNao?--%%!<>"  // A0
    "###|++++++|+++++"  // B0
    "++++-++++++++-++"  // C0
    "+++++++++++#####"  // D0
    "aBGpSsutFOOd*fen"  // E0
    "=+><||/~o..vn2# ";  // F0
static_assert(sizeof PLAIN == 257, "one stand-in per byte");
}  // namespace

char32_t cp437_to_unicode(std::uint8_t b) { return TABLE[b]; }

char cp437_plain(std::uint8_t b) { return PLAIN[b]; }

int unicode_to_cp437(char32_t c) {
    if (c < 0x80) return static_cast<int>(c);
    const auto& m = reverse();
    auto it = m.find(c);
    return it == m.end() ? -1 : it->second;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string cp437_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) append_utf8(out, TABLE[b]);
    return out;
}

bool utf8_to_cp437(std::string_view s, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t c;
        std::size_t n;
        char32_t least;  // the smallest code point of this length: shorter forms are invalid
        if (b < 0x80) { c = b; n = 1; least = 0; }
        else if ((b >> 5) == 6) { c = b & 0x1F; n = 2; least = 0x80; }
        else if ((b >> 4) == 14) { c = b & 0x0F; n = 3; least = 0x800; }
        else if ((b >> 3) == 30) { c = b & 0x07; n = 4; least = 0x10000; }
        else return false;
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t >> 6) != 2) return false;
            c = (c << 6) | (t & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        const int cp = unicode_to_cp437(c);
        if (cp < 0) return false;
        out += static_cast<char>(cp);
        i += n;
    }
    return true;
}

std::string CP(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        char32_t c;
        int n;
        if (b < 0x80) { c = b; n = 1; }
        else if ((b >> 5) == 6) { c = b & 0x1F; n = 2; }
        else if ((b >> 4) == 14) { c = b & 0x0F; n = 3; }
        else { c = b & 0x07; n = 4; }
        for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        int cp = unicode_to_cp437(c);
        if (cp >= 0) out += static_cast<char>(cp);
    }
    return out;
}

}  // namespace korvu
