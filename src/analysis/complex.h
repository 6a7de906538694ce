// Complex values of the AC analysis: admittances, impedances and voltage ratios.
// Every operation takes its operands by value, so the destination may be one of them.
#pragma once
#include <string>

#include "core/build.h"
#include "core/workreal.h"

namespace korvu::inline KORVU_NS {

struct Complex {
    WorkReal re, im;
};

extern const Complex C_ZERO;
extern const Complex C_ONE;
extern const Complex C_MINUS_ONE;

inline void C_MAKE(Complex& z, WorkReal r, WorkReal i) {
    z.re = r;
    z.im = i;
}

inline void C_ADD(Complex& z, Complex a, Complex b) {
    z.re = a.re + b.re;
    z.im = a.im + b.im;
}

inline void C_ADD3(Complex& z, Complex a, Complex b, Complex c) {
    z.re = (a.re + b.re) + c.re;
    z.im = (a.im + b.im) + c.im;
}

inline void C_SUB(Complex& z, Complex a, Complex b) {
    z.re = a.re - b.re;
    z.im = a.im - b.im;
}

inline void C_SUB3(Complex& z, Complex a, Complex b, Complex c) {
    z.re = (a.re - b.re) - c.re;
    z.im = (a.im - b.im) - c.im;
}

inline void C_MUL(Complex& z, Complex a, Complex b) {
    z.re = a.re * b.re - a.im * b.im;
    z.im = a.im * b.re + a.re * b.im;
}

// Never faults: a zero numerator gives zero whatever the divisor, and a divisor whose
// squared magnitude is below TINY is taken as having squared magnitude TINY.
inline void C_DIV(Complex& z, Complex a, Complex b) {
    const WorkReal zero{};
    if (a.re == zero && a.im == zero) {
        z.re = zero;
        z.im = zero;
        return;
    }
    WorkReal d = b.re * b.re + b.im * b.im;
    if (abs(d) < TINY) d = d >= zero ? TINY : -TINY;
    const WorkReal re = (a.re * b.re + a.im * b.im) / d;
    const WorkReal im = (a.im * b.re - a.re * b.im) / d;
    z.re = re;
    z.im = im;
}

// The squared magnitude C_DIV divides by, with its TINY guard.
inline WorkReal guarded_norm(const Complex& b) {
    const WorkReal zero{};
    WorkReal d = b.re * b.re + b.im * b.im;
    if (abs(d) < TINY) d = d >= zero ? TINY : -TINY;
    return d;
}

// C_DIV(z, a, b) for a non-zero a, with b's guarded squared magnitude d already at hand.
inline void div_by(Complex& z, const Complex& a, const Complex& b, const WorkReal& d) {
    z.re = (a.re * b.re + a.im * b.im) / d;
    z.im = (a.im * b.re - a.re * b.im) / d;
}

// Plain square root of the sum of squares, no scaling.
inline WorkReal C_ABS(Complex a) { return sqrt(a.re * a.re + a.im * a.im); }

}  // namespace korvu
