#include "core/full_text.h"

#include <charconv>

#include "core/build.h"
#include "core/shortest_text.h"

namespace korvu::inline KORVU_NS {

// The shortest text that reads back as the same binary value: a double for the 6-byte real
// (every one of its values is a double), the extended type's own otherwise.
char* put_full_text(char* buf, long double x) {
    static_assert(FULL_TEXT_MAX >= SHORTEST_TEXT_MAX);
    return BUILD_IS_REAL ? std::to_chars(buf, buf + FULL_TEXT_MAX, static_cast<double>(x)).ptr : shortest_text(buf, x);
}

std::string full_text(long double x) {
    char buf[FULL_TEXT_MAX];
    return std::string(buf, put_full_text(buf, x));
}

}  // namespace korvu
