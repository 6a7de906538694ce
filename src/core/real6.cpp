#include "core/real6.h"

#include <cmath>
#include <cstring>

#include "core/runerror.h"

namespace korvu::inline KORVU_NS {

namespace {
constexpr int BIAS = 129;
constexpr std::uint64_t FRAC_BITS = 39;
}  // namespace

bool real6_encode(long double x, std::uint8_t out[REAL6_SIZE]) {
    if (std::isnan(x) || std::isinf(x)) return false;
    if (x == 0.0L) {
        std::memset(out, 0, REAL6_SIZE);
        return true;
    }
    const bool neg = std::signbit(x);
    int e = 0;
    long double f = std::frexp(std::fabs(x), &e);  // |x| = f * 2^e, f in [0.5, 1)
    int expo = e + 128;                             // biased exponent of 2^(e-1) * 2f
    if (expo < 1) {                                 // below 2^-128
        std::memset(out, 0, REAL6_SIZE);
        return true;
    }
    auto m = static_cast<std::uint64_t>(std::ldexp(f, 64));  // exact: 64-bit mantissa
    std::uint64_t q = m >> 24;                                 // 40 bits, leading 1 included
    if ((m >> 23) & 1u) ++q;                                   // the next lower bit alone
    if (q >> 40) {
        q >>= 1;
        ++expo;
    }
    if (expo > 255) return false;
    std::uint64_t frac = q & ((std::uint64_t{1} << FRAC_BITS) - 1);
    out[0] = static_cast<std::uint8_t>(expo);
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(frac >> (8 * i));
    out[5] = static_cast<std::uint8_t>(((frac >> 32) & 0x7F) | (neg ? 0x80 : 0));
    return true;
}

long double real6_decode(const std::uint8_t in[REAL6_SIZE]) {
    if (in[0] == 0) return 0.0L;
    std::uint64_t frac = 0;
    for (int i = 0; i < 4; ++i) frac |= std::uint64_t{in[1 + i]} << (8 * i);
    frac |= std::uint64_t{in[5] & 0x7Fu} << 32;
    long double v = std::ldexp(static_cast<long double>((std::uint64_t{1} << FRAC_BITS) | frac),
                               int{in[0]} - BIAS - static_cast<int>(FRAC_BITS));
    return (in[5] & 0x80) ? -v : v;
}

Real6 Real6::from_bytes(const std::uint8_t in[REAL6_SIZE]) {
    // Every stored pattern is a value of the format, so no rounding is needed.
    return raw(static_cast<double>(real6_decode(in)));
}

// Zero, underflow, overflow and the values whose rounding may leave the format.
double Real6::fit_edge(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    const unsigned ef = (u >> 52) & 0x7FF;
    if (ef == 0x7FF) run_error(std::isnan(x) ? RT_INVALID_FLOAT : RT_FLOAT_OVERFLOW, "REAL");
    if (ef == 0) return 0.0;                       // zero or a double subnormal: far below 2^-128
    if (static_cast<int>(ef) - 1023 + BIAS < 1) return 0.0;
    u += std::uint64_t{1} << 12;                   // 52 - 39 = 13 bits dropped; round on bit 12
    u &= ~((std::uint64_t{1} << 13) - 1);
    const unsigned ef2 = (u >> 52) & 0x7FF;
    if (static_cast<int>(ef2) - 1023 + BIAS > 255) run_error(RT_FLOAT_OVERFLOW, "REAL");
    double r;
    std::memcpy(&r, &u, sizeof r);
    return r;
}

double Real6::fit_ld(long double x) {
    if (std::isnan(x)) run_error(RT_INVALID_FLOAT, "REAL");
    std::uint8_t b[REAL6_SIZE];
    if (!real6_encode(x, b)) run_error(RT_FLOAT_OVERFLOW, "REAL");
    return static_cast<double>(real6_decode(b));
}

void Real6::divide_by_zero() { run_error(RT_DIV_BY_ZERO, "REAL"); }

Real6 ln(Real6 x) {
    if (x.value() <= 0.0) run_error(RT_INVALID_FLOAT, "LN");
    return Real6(std::log(x.value()));
}
Real6 exp(Real6 x) {
    const double r = std::exp(x.value());
    if (std::isinf(r)) run_error(RT_FLOAT_OVERFLOW, "EXP");
    return Real6(r);
}
Real6 arctan(Real6 x) { return Real6(std::atan(x.value())); }
Real6 sqrt(Real6 x) {
    if (x.value() < 0.0) run_error(RT_INVALID_FLOAT, "SQRT");
    return Real6(std::sqrt(x.value()));
}
Real6 abs(Real6 x) { return x < Real6() ? -x : x; }

}  // namespace korvu
