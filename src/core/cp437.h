// Code page 437: the screen's and the files' character set, and its Unicode glyphs.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace korvu::inline KORVU_NS {

// Unicode code point of each byte as the PC screen shows it (0x00 shows as blank).
char32_t cp437_to_unicode(std::uint8_t b);
// The plain ASCII character that stands in for a byte's glyph on a terminal that cannot
// show it (box drawing as + - |, arrows as ^ v < >, Ω as O, ° as o, µ as u).
char cp437_plain(std::uint8_t b);
// The byte of a code point, or -1 when code page 437 lacks it.
int unicode_to_cp437(char32_t c);

std::string cp437_to_utf8(std::string_view bytes);
// Program texts are written in UTF-8 in the source; this gives their code page 437 bytes.
// ASCII passes unchanged; a character code page 437 lacks is dropped.
std::string CP(std::string_view utf8);

// The code page 437 bytes of a UTF-8 text; false when the text is not valid UTF-8 or holds
// a character that code page 437 lacks.
bool utf8_to_cp437(std::string_view utf8, std::string& out);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t c);

}  // namespace korvu
