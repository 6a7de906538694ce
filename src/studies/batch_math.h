// The batch solver's vector log10 and atan2, and its rounding of a value to the 6-byte real.
#pragma once
#include <cstdint>

#include "core/build.h"
#include "core/real6.h"

namespace korvu::inline KORVU_NS::studies::batch {

// gain[s] = 20 log10 |re + j im| dB, phase[s] = atan2(im, re) degrees, for finite non-zero
// gains.
void gain_phase(const double* re, const double* im, double* gain, double* phase, int n);

// x as real6_encode stores it, bytes and all, with the stored value as a double: false
// (bytes untouched) where real6_encode refuses it. Works on the extended format's bits
// where long double is that format, else through real6_encode itself.
bool round_real6(long double x, double& value, std::uint8_t bytes[REAL6_SIZE]);

}  // namespace korvu::studies::batch
