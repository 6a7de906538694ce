// The shortest text that reads back as the same long double: std::to_chars's text, made
// several times faster for the magnitudes a response takes.
#pragma once

namespace korvu::inline KORVU_NS {

// Room shortest_text may need.
constexpr int SHORTEST_TEXT_MAX = 64;

// std::to_chars(first, first + SHORTEST_TEXT_MAX, x)'s text, character for character;
// returns its end.
char* shortest_text(char* first, long double x);

}  // namespace korvu
