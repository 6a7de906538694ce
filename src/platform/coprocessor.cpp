#include "platform/coprocessor.h"

#include <cstdlib>
#include <limits>

#include "core/build.h"

namespace korvu::inline KORVU_NS {

int coprocessor_class() {
    // The environment variable 87 overrides the probe: Y or y means fitted, anything else none.
    if (const char* v = std::getenv("87")) {
        if (v[0] != 'Y' && v[0] != 'y') return 0;
    }
#if !(defined(__x86_64__) || defined(__i386__))
    // No x87 unit here: the extended type is done in software, which keeps affine infinities.
#endif
    // Not an 8086-class processor on this host; affine infinities (+inf != -inf) mean the 80387 class.
    volatile long double zero = 0.0L;
    const long double pinf = 1.0L / zero;
    const long double minf = -1.0L / zero;
    return pinf == minf ? 2 : 3;
}

std::string coprocessor_report() {
    if (BUILD_IS_REAL) return " N/A ";
    switch (coprocessor_class()) {
    case 0: return " NIL ";
    case 1: return "8087 ";
    case 2: return "80287";
    case 3: return "80387";
    default: return " ??? ";
    }
}

}  // namespace korvu
