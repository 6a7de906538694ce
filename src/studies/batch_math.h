// The batch solver's vector log10 and atan2.
#pragma once
#include "core/build.h"

namespace korvu::inline KORVU_NS::studies::batch {

// gain[s] = 20 log10 |re + j im| dB, phase[s] = atan2(im, re) degrees, for finite non-zero
// gains.
void gain_phase(const double* re, const double* im, double* gain, double* phase, int n);

}  // namespace korvu::studies::batch
