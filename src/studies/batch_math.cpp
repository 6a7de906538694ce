// Gain and phase of many voltage gains at once. Built with -ffast-math so that GCC calls
// the C library's vector log10 and atan2 (a few ulp); every input here is finite and non-zero,
// the caller sees to that and to the engine's conventions at the edges.
#include "studies/batch_math.h"

#include <cfloat>
#include <cmath>
#include <cstring>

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

// The same steps as real6_encode (round on the bit below the 40 kept, half up in magnitude;
// below 2^-128 before rounding is zero; past the exponent after it is refused), on the
// extended value's own bits rather than through frexp and ldexp, which cost a sample's
// set-up more than its solving.
bool round_real6(long double x, double& value, std::uint8_t bytes[REAL6_SIZE]) {
#if LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && defined(__x86_64__)
    std::uint64_t m;
    std::uint16_t se;
    std::memcpy(&m, &x, sizeof m);
    std::memcpy(&se, reinterpret_cast<const unsigned char*>(&x) + 8, sizeof se);
    const int ex = se & 0x7FFF;
    const bool neg = (se >> 15) != 0;
    // Infinities, NaNs and the encodings no arithmetic makes: the caller's exact path decides.
    if (ex == 0x7FFF || (ex != 0 && (m >> 63) == 0)) return false;
    // Zeros and the extended format's subnormals (far below 2^-128), and all below 2^-128.
    int expo = ex - 16383 + 1 + 128;
    if (ex == 0 || expo < 1) {
        std::memset(bytes, 0, REAL6_SIZE);
        value = 0.0;
        return true;
    }
    std::uint64_t q = (m >> 24) + ((m >> 23) & 1u);
    if (q >> 40) {
        q >>= 1;
        ++expo;
    }
    if (expo > 255) return false;
    const std::uint64_t frac = q & ((std::uint64_t{1} << 39) - 1);
    bytes[0] = static_cast<std::uint8_t>(expo);
    for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<std::uint8_t>(frac >> (8 * i));
    bytes[5] = static_cast<std::uint8_t>(((frac >> 32) & 0x7F) | (neg ? 0x80 : 0));
    const std::uint64_t bits = (neg ? std::uint64_t{1} << 63 : 0) |
                               (static_cast<std::uint64_t>(expo - 129 + 1023) << 52) | (frac << 13);
    std::memcpy(&value, &bits, sizeof value);
    return true;
#else
    if (!real6_encode(x, bytes)) return false;
    value = static_cast<double>(real6_decode(bytes));
    return true;
#endif
}

}  // namespace korvu::studies::batch
