// std::to_chars of a long double works through 128-bit mantissas and costs about 400 ns.
// An 80-bit value has a 64-bit significand, so its interval of texts that read back as it
// fits 128-bit integers once scaled by a power of ten: the digits are found as Ryu finds
// them (drop digits while the interval still holds a shorter number, then round the
// value's own digits), and the formatting is std::to_chars's plain form. Magnitudes out
// of the range below, and texts whose fixed form would need padding zeros, go to
// std::to_chars itself.
#include "core/shortest_text.h"

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace korvu::inline KORVU_NS {

#if defined(__SIZEOF_INT128__) && LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && \
    defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

namespace {

using u128 = unsigned __int128;
using u64 = std::uint64_t;

constexpr std::array<u128, 39> POW10 = [] {
    std::array<u128, 39> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
}();

u64 lo64(u128 v) { return static_cast<u64>(v); }
u64 hi64(u128 v) { return static_cast<u64>(v >> 64); }

// floor(a * b / 2^s), and whether that dropped anything. The product has at most 256 bits
// and the quotient at most 128.
struct Scaled {
    u128 q;
    bool exact;
};
Scaled mul_shift(u128 a, u128 b, int s) {
    const u128 p00 = static_cast<u128>(lo64(a)) * lo64(b), p01 = static_cast<u128>(lo64(a)) * hi64(b);
    const u128 p10 = static_cast<u128>(hi64(a)) * lo64(b), p11 = static_cast<u128>(hi64(a)) * hi64(b);
    const u128 mid = static_cast<u128>(hi64(p00)) + lo64(p01) + lo64(p10);
    const u128 mid2 = static_cast<u128>(hi64(mid)) + hi64(p01) + hi64(p10) + lo64(p11);
    const u128 lo = (static_cast<u128>(lo64(mid)) << 64) | lo64(p00);
    const u128 hi = (static_cast<u128>(hi64(mid2) + hi64(p11)) << 64) | lo64(mid2);
    if (s < 128) return {(lo >> s) | (hi << (128 - s)), (lo << (128 - s)) == 0};
    if (s == 128) return {hi, lo == 0};
    return {hi >> (s - 128), lo == 0 && (hi << (256 - s)) == 0};
}

// v / 10 for v below 2^100, in 64-bit steps: 2^64 = 10 * 1844674407370955161 + 6.
u128 div10(u128 v) {
    const u64 hi = hi64(v), lo = lo64(v);
    const u64 r = hi % 10;
    const u128 t = static_cast<u128>(r) * 6 + lo;
    return (static_cast<u128>(hi / 10) << 64) + static_cast<u128>(r) * 1844674407370955161u +
           static_cast<u64>(t >> 1) / 5;
}

constexpr char PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// n digits of v, the leading ones zeros if need be.
void put_u64(char* at, u64 v, int n) {
    while (n >= 2) {
        std::memcpy(at + n - 2, PAIRS + 2 * (v % 100), 2);
        v /= 100;
        n -= 2;
    }
    if (n == 1) at[0] = static_cast<char>('0' + v % 10);
}

// The n digits of v (below 10^23).
char* put_digits(char* at, u128 v, int n) {
    if (hi64(v) == 0) {
        put_u64(at, lo64(v), n);
        return at + n;
    }
    // v / 10^9 in 64-bit steps: 10^9 = 2^9 * 1953125, 2^64 = 10^9 * 18446744073 + 709551616.
    const u64 hi = hi64(v);  // below 2^13, so below 10^9
    const u128 t = static_cast<u128>(hi) * 709551616u + lo64(v);
    const u64 upper = hi * 18446744073u + static_cast<u64>(t >> 9) / 1953125u;
    put_u64(at, upper, n - 9);
    put_u64(at + n - 9, lo64(v - static_cast<u128>(upper) * 1000000000u), 9);
    return at + n;
}

int digit_count(u128 v) {
    const int bits = hi64(v) ? 128 - __builtin_clzll(hi64(v)) : 64 - __builtin_clzll(lo64(v) | 1);
    const int n = (bits * 1233) >> 12;  // floor(bits * log10(2)): v has n or n + 1 digits
    return n + (v >= POW10[static_cast<std::size_t>(n)]);
}

// The shortest digits when no end of the interval nor the value falls on a decimal at the
// first scale (nearly always). The top and the value are carried as their small distances
// above the bottom, so one 128-bit division a digit does.
[[gnu::always_inline]] inline u128 common_digits(u128 vm, u128 up, u128 vr, int& removed) {
    u64 top = lo64(up - vm), val = lo64(vr - vm);
    bool round_up = false;
    for (;;) {
        const u128 vm10 = div10(vm);
        const u64 rm = lo64(vm) - 10 * lo64(vm10);
        if (rm + top < 10) break;
        round_up = (rm + val) % 10 >= 5;
        top = (rm + top) / 10, val = (rm + val) / 10, vm = vm10;
        ++removed;
    }
    return vm + val + ((val == 0 || round_up) ? 1 : 0);
}

// The shortest digits when an end or the value is exact: trailing zeros decide ties.
[[gnu::noinline]] u128 exact_digits(u128 vm, u128 up, u128 vr, bool vm_trailing_zeros,
                                    bool vr_trailing_zeros, bool accept_ends, int& removed) {
    int last_digit = 0;
    for (;;) {
        const u128 up10 = div10(up), vm10 = div10(vm);
        if (up10 <= vm10) break;
        const u128 vr10 = div10(vr);
        vm_trailing_zeros &= vm - vm10 * 10 == 0;
        vr_trailing_zeros &= last_digit == 0;
        last_digit = static_cast<int>(vr - vr10 * 10);
        vr = vr10, up = up10, vm = vm10;
        ++removed;
    }
    if (vm_trailing_zeros) {
        for (;;) {
            const u128 vm10 = div10(vm);
            if (vm - vm10 * 10 != 0) break;
            const u128 vr10 = div10(vr);
            vr_trailing_zeros &= last_digit == 0;
            last_digit = static_cast<int>(vr - vr10 * 10);
            vr = vr10, up = div10(up), vm = vm10;
            ++removed;
        }
    }
    if (vr_trailing_zeros && last_digit == 5 && (vr & 1) == 0) last_digit = 4;  // a tie: to even
    return vr + (((vr == vm && (!accept_ends || !vm_trailing_zeros)) || last_digit >= 5) ? 1 : 0);
}

// The shortest text's digits, value = digits * 10^exp10.
struct Decimal {
    u128 digits;
    int exp10;
};

[[gnu::always_inline]] inline Decimal shortest_decimal(long double ax) {
    // The x87 extended format: the 64-bit significand, then sign and 15-bit biased exponent.
    u64 m;
    std::uint16_t se;
    std::memcpy(&m, &ax, sizeof m);
    std::memcpy(&se, reinterpret_cast<const char*>(&ax) + sizeof m, sizeof se);
    const int k = (se & 0x7fff) - 16382;  // ax = m * 2^(k - 64), m in [2^63, 2^64)
    // In quarter units of the last place: the value and the ends of the interval of values
    // that round to it (half a unit either side; a quarter below a power of two).
    const u128 mv = static_cast<u128>(m) << 2, mp = mv + 2, mm = mv - (m == (u64{1} << 63) ? 1 : 2);
    const bool accept_ends = (m & 1) == 0;  // reading ties to even
    const int s = 66 - k;                    // ax = mv / 2^s
    // 10 * 2^s <= 10^q: the interval spans tens of units, so at least one digit is dropped.
    const int q = ((s * 78913) >> 18) + 2;
    Scaled vp = mul_shift(mp, POW10[static_cast<std::size_t>(q)], s);
    const Scaled vr0 = mul_shift(mv, POW10[static_cast<std::size_t>(q)], s);
    const Scaled vm0 = mul_shift(mm, POW10[static_cast<std::size_t>(q)], s);
    const bool vm_trailing_zeros = accept_ends && vm0.exact;
    const bool vr_trailing_zeros = vr0.exact;
    if (!accept_ends && vp.exact) --vp.q;
    int removed = 0;
    const u128 out = (!vm_trailing_zeros && !vr_trailing_zeros)
                         ? common_digits(vm0.q, vp.q, vr0.q, removed)
                         : exact_digits(vm0.q, vp.q, vr0.q, vm_trailing_zeros, vr_trailing_zeros,
                                        accept_ends, removed);
    return {out, removed - q};
}

// d.ddde+XX (or de+XX) at `at`, for the n digits of `digits` and the exponent e.
[[gnu::always_inline]] inline char* put_scientific(char* at, u128 digits, int n, int e) {
    char* end = put_digits(at + 1, digits, n);
    at[0] = at[1];
    if (n > 1) {
        at[1] = '.';
    } else {
        end = at + 1;
    }
    *end++ = 'e';
    *end++ = e < 0 ? '-' : '+';
    const int ae = e < 0 ? -e : e;
    if (ae >= 100) *end++ = static_cast<char>('0' + ae / 100);
    *end++ = static_cast<char>('0' + ae / 10 % 10);
    *end++ = static_cast<char>('0' + ae % 10);
    return end;
}

}  // namespace

char* shortest_text(char* first, long double x) {
    const long double ax = std::fabs(x);
    if (!(ax >= 1e-15L && ax < 1e15L)) return std::to_chars(first, first + SHORTEST_TEXT_MAX, x).ptr;
    const Decimal d = shortest_decimal(ax);
    const u128 out = d.digits;
    const int n = digit_count(out);
    const int e = d.exp10 + n - 1;  // the scientific form's exponent
    const int sci_len = n + (n > 1) + 4 + (e <= -100 || e >= 100);
    char* at = first;
    if (x < 0) *at++ = '-';
    if (e >= 0) {
        if (n <= e + 1) return std::to_chars(first, first + SHORTEST_TEXT_MAX, x).ptr;  // padding zeros
        if (n + 1 <= sci_len) {  // digits, the point inside them
            char* end = put_digits(at + 1, out, n);
            std::memmove(at, at + 1, static_cast<std::size_t>(e + 1));
            at[e + 1] = '.';
            return end;
        }
    } else if (n + 1 - e <= sci_len) {  // 0.000ddd
        *at++ = '0';
        *at++ = '.';
        for (int i = 0; i < -e - 1; ++i) *at++ = '0';
        return put_digits(at, out, n);
    }
    return put_scientific(at, out, n, e);
}

#else

char* shortest_text(char* first, long double x) { return std::to_chars(first, first + SHORTEST_TEXT_MAX, x).ptr; }

#endif

}  // namespace korvu
