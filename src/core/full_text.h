// Numbers as the files and tables write them: every digit a reader needs.
#pragma once
#include <string>

namespace korvu::inline KORVU_NS {

// A value with enough digits to read back the same binary number: the long double in the
// extended build, the double that holds the 6-byte real exactly in the real build.
std::string full_text(long double x);
// The same text into buf, which has room for FULL_TEXT_MAX characters; returns its end.
constexpr int FULL_TEXT_MAX = 64;
char* put_full_text(char* buf, long double x);

}  // namespace korvu
