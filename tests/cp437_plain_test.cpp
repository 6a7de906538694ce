// The plain stand-ins drawn where the locale cannot show code page 437 glyphs.
#include <gtest/gtest.h>

#include <string>

#include "core/cp437.h"

namespace korvu::inline KORVU_NS {
namespace {

std::string plain(const std::string& utf8) {
    std::string out;
    for (char b : CP(utf8)) out += cp437_plain(static_cast<std::uint8_t>(b));
    return out;
}

TEST(Cp437Plain, ScreenGlyphsBecomePlainCharacters) {
    EXPECT_EQ(plain("╔═══╗"), "+---+");
    EXPECT_EQ(plain("║ ┌─┐ │"), "| +-+ |");
    EXPECT_EQ(plain("╚═╩═╝ └┴┘ ╠╬╣ ├┼┤"), "+-+-+ +++ +++ +++");
    EXPECT_EQ(plain("◄─┘"), "<-+");
    EXPECT_EQ(plain("↑↓→←↕"), "^v><^");
    EXPECT_EQ(plain("PHASE(°) Zin(Ω) 4.7µF ±"), "PHASE(o) Zin(O) 4.7uF +");
    EXPECT_EQ(plain("░▒▓█▄▀"), "######");
    EXPECT_EQ(plain("Çüé"), "Cue");
}

TEST(Cp437Plain, EveryByteHasAPrintableStandInAndAsciiStays) {
    for (int b = 0; b < 256; ++b) {
        const char c = cp437_plain(static_cast<std::uint8_t>(b));
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << b;
        if (b >= 0x20 && b < 0x7F) EXPECT_EQ(c, static_cast<char>(b)) << "byte " << b;
    }
    EXPECT_EQ(cp437_plain(0x00), ' ');
    EXPECT_EQ(cp437_plain(0xFF), ' ');  // no-break space
}

}  // namespace
}  // namespace korvu
