// What any computed response must satisfy, shared by the targets that run the analysis.
#pragma once
#include <cmath>
#include <string>

#include "analysis/response.h"
#include "core/build.h"
#include "core/workreal.h"
#include "support.h"

namespace korvu::fuzz {

inline bool all_finite() {
    return std::isfinite(to_ld(GAIN)) && std::isfinite(to_ld(PHASE)) && std::isfinite(to_ld(ZIN)) &&
           std::isfinite(to_ld(ZOUT));
}

inline void check_results(const std::string& where) {
    if (!all_finite()) {
        // korvu-ext can overflow its extended range on the way (a huge frequency, or a long
        // chain of near-zero pivots): those results are to become floating overflow
        // (run-time error 205), a fault being fixed apart from the fuzzing. Until then
        // they are let through here; korvu-real cannot hold them at all.
        check(!BUILD_IS_REAL, "a non-finite result " + where);
        return;
    }
    check(to_ld(GAIN) >= GAIN_FLOOR, "GAIN below the floor " + where);
    check(std::fabs(to_ld(PHASE)) <= 180, "PHASE outside -180..180 " + where);
}

}  // namespace korvu::fuzz
