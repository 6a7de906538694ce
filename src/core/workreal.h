// The working floating type of the build and the few functions the program needs on it.
#pragma once
#include <cmath>

#include "core/real6.h"

#ifndef KORVU_REAL
#define KORVU_REAL 0
#endif

namespace korvu::inline KORVU_NS {

#if KORVU_REAL
using WorkReal = Real6;
inline long double to_ld(WorkReal x) { return x.ld(); }
// A stored 6-byte value as the working type (exact in both builds).
inline WorkReal work_from_real6(const std::uint8_t in[REAL6_SIZE]) { return Real6::from_bytes(in); }
#else
using WorkReal = long double;
inline long double to_ld(long double x) { return x; }
inline WorkReal work_from_real6(const std::uint8_t in[REAL6_SIZE]) { return real6_decode(in); }
inline long double ln(long double x) { return std::log(x); }
inline long double exp(long double x) { return std::exp(x); }
inline long double arctan(long double x) { return std::atan(x); }
inline long double sqrt(long double x) { return std::sqrt(x); }
inline long double abs(long double x) { return std::fabs(x); }
#endif

}  // namespace korvu
