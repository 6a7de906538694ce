// Number texts as the program writes them on screens and into files.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/workreal.h"

namespace korvu::inline KORVU_NS {

// An integer: exactly its digits and sign, or right-aligned in w (widened when needed).
std::string int_text(long long v);
std::string int_text(long long v, int w);

// Fixed point with d decimals, rounded in the last decimal, right-aligned in w.
std::string real_text(long double x, int w, int d);
inline std::string real_text(const Real6& x, int w, int d) { return real_text(x.ld(), w, d); }

// The build's scientific form; a width above its length pads with blanks on the left.
std::string sci_text(long double x, int w = 0);
inline std::string sci_text(const Real6& x, int w = 0) { return sci_text(x.ld(), w); }

// Nearest whole number: halves to even in korvu-ext, away from zero in korvu-real.
long long round_whole(long double x);
inline long long round_whole(const Real6& x) { return round_whole(x.ld()); }

// Right-aligns s in w characters (no cut).
std::string pad_left(const std::string& s, int w);

// A typed number: leading blanks, then a complete decimal real (optional sign, digits,
// optional fraction, optional exponent) that the build's working type can hold.
bool TEXT_TO_REAL(std::string_view s, WorkReal& out);

}  // namespace korvu
