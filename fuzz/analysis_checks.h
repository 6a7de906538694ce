// What any computed response must satisfy, shared by the targets that run the analysis.
#pragma once
#include <cmath>
#include <string>

#include "open_circuit/response.h"
#include "core/build.h"
#include "core/workreal.h"
#include "support.h"

namespace korvu::inline KORVU_NS::fuzz {

inline bool all_finite() {
    return std::isfinite(to_ld(GAIN)) && std::isfinite(to_ld(PHASE)) && std::isfinite(to_ld(ZIN)) &&
           std::isfinite(to_ld(ZOUT));
}

inline void check_results(const std::string& where) {
    // A result beyond the working type's range ends the program with a floating overflow
    // (run-time error 205) before it is returned, in both builds. Gains below the -999 dB
    // of an exact zero are computed values, so GAIN has no floor to check.
    check(all_finite(), "a non-finite result " + where);
    check(std::fabs(to_ld(PHASE)) <= 180, "PHASE outside -180..180 " + where);
}

}  // namespace korvu::fuzz
