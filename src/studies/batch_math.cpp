// Gain and phase of many voltage gains at once. Built with -ffast-math so that GCC calls
// the C library's vector log10 and atan2 (a few ulp); every input here is finite and non-zero,
// the caller sees to that and to the engine's conventions at the edges.
#include "studies/batch_math.h"

#include <cmath>

namespace korvu::inline KORVU_NS::studies::batch {

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define KORVU_CLONES __attribute__((target_clones("default", "avx2", "avx512f")))
#else
#define KORVU_CLONES
#endif

KORVU_CLONES
void gain_phase(const double* re, const double* im, double* gain, double* phase, int n) {
    constexpr double DEG = 57.295779513082320876798154814105170;
    for (int s = 0; s < n; ++s) {
        gain[s] = 10.0 * std::log10(re[s] * re[s] + im[s] * im[s]);
        phase[s] = std::atan2(im[s], re[s]) * DEG;
    }
}

}  // namespace korvu::studies::batch
