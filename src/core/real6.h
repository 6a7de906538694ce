// The 6-byte real of the circuit file: the stored form and, in korvu-real, the number type.
#pragma once
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace korvu::inline KORVU_NS {

constexpr int REAL6_SIZE = 6;

// Stored form. Returns false (and leaves out untouched) when |x| exceeds the largest Real6.
bool real6_encode(long double x, std::uint8_t out[REAL6_SIZE]);
long double real6_decode(const std::uint8_t in[REAL6_SIZE]);

// A number that always holds a value of the stored format: 39-bit fraction, magnitudes
// 2^-128 .. 2^126*(2-2^-39). Every result is rounded on the next lower bit (half away from
// zero in magnitude); underflow gives 0, overflow is run-time error 205.
class Real6 {
public:
    constexpr Real6() : v_(0.0) {}
    Real6(int x) : v_(fit(static_cast<double>(x))) {}
    Real6(long x) : v_(fit(static_cast<long double>(x))) {}
    Real6(double x) : v_(fit(x)) {}
    Real6(long double x) : v_(fit_ld(x)) {}

    static Real6 from_bytes(const std::uint8_t in[REAL6_SIZE]);
    bool to_bytes(std::uint8_t out[REAL6_SIZE]) const { return real6_encode(v_, out); }

    double value() const { return v_; }
    long double ld() const { return v_; }
    explicit operator long double() const { return v_; }
    explicit operator double() const { return v_; }

    friend Real6 operator+(Real6 a, Real6 b) { return raw(fit(a.v_ + b.v_)); }
    friend Real6 operator-(Real6 a, Real6 b) { return raw(fit(a.v_ - b.v_)); }
    friend Real6 operator*(Real6 a, Real6 b) { return raw(fit(a.v_ * b.v_)); }
    friend Real6 operator/(Real6 a, Real6 b) {
        if (b.v_ == 0.0) divide_by_zero();
        return raw(fit(a.v_ / b.v_));
    }
    Real6 operator-() const { return raw(-v_); }
    Real6& operator+=(Real6 b) { return *this = *this + b; }
    Real6& operator-=(Real6 b) { return *this = *this - b; }
    Real6& operator*=(Real6 b) { return *this = *this * b; }
    Real6& operator/=(Real6 b) { return *this = *this / b; }

    friend bool operator==(Real6 a, Real6 b) { return a.v_ == b.v_; }
    friend bool operator!=(Real6 a, Real6 b) { return a.v_ != b.v_; }
    friend bool operator<(Real6 a, Real6 b) { return a.v_ < b.v_; }
    friend bool operator>(Real6 a, Real6 b) { return a.v_ > b.v_; }
    friend bool operator<=(Real6 a, Real6 b) { return a.v_ <= b.v_; }
    friend bool operator>=(Real6 a, Real6 b) { return a.v_ >= b.v_; }

    // Rounds a double to the format. Every operation ends here, so the common case (a
    // result whose exponent stays inside the format even after rounding up) is inline.
    // The rounding is done on the vector register that holds the value, so the value need
    // not travel to an integer register and back: only the range test reads it there.
    // Zeros, which products of the sparse matrices give often, are handled here as well.
    static double fit(double x) {
        std::uint64_t u;
        std::memcpy(&u, &x, sizeof u);
        const unsigned ef = (u >> 52) & 0x7FF;
        if (ef - FIT_LOW > FIT_HIGH - FIT_LOW) return ef == 0 ? 0.0 : fit_edge(x);
        __m128i v = _mm_castpd_si128(_mm_set_sd(x));
        v = _mm_and_si128(_mm_add_epi64(v, _mm_set1_epi64x(std::int64_t{1} << 12)),  // round on bit 12
                          _mm_set1_epi64x(~((std::int64_t{1} << 13) - 1)));
        return _mm_cvtsd_f64(_mm_castsi128_pd(v));
    }
    // Rounds an extended value to the format directly, with no intermediate double.
    static double fit_ld(long double x);

private:
    // Double exponents that round into the format without leaving it: 2^-128 up to below
    // 2^126, whose rounding can carry at most to 2^126.
    static constexpr unsigned FIT_LOW = 1023 - 128;
    static constexpr unsigned FIT_HIGH = 1023 + 125;
    static double fit_edge(double x);
    [[noreturn]] static void divide_by_zero();
    static Real6 raw(double v) { Real6 r; r.v_ = v; return r; }
    double v_;
};

Real6 ln(Real6 x);
Real6 exp(Real6 x);
Real6 arctan(Real6 x);
Real6 sqrt(Real6 x);
Real6 abs(Real6 x);

}  // namespace korvu
