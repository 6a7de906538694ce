// What every kind's header starts from.
//
// A kind is a struct with:
//   FACTS                  its KindInfo (analysis/kinds.h)
//   fault(record)          what its values cannot be (the nodes are checked for every kind)
//   Element                what it keeps of a record to be set at each frequency
//   compile(record, s, e)  its stamps and constants; false when the circuit cannot take it
//   admit(element, f, v)   its slots at the frequency f
//   spice(out)             its SPICE elements
//   SPICE_PARTS            those elements, as the SPICE reading finds them again
//   read_spice(in)         the stored values back from those elements
// The list in analysis/kinds/models.h registers a kind, and checks it against this.
#pragma once
#include <tuple>
#include <vector>

#include "analysis/complex.h"
#include "analysis/kinds.h"
#include "analysis/stamps.h"
#include "circuit/record.h"
#include "core/build.h"

namespace korvu::inline KORVU_NS::kinds {

inline const WorkReal ZERO{};
inline const WorkReal ONE = WorkReal(1);

// Stored fields are tested on their bytes: exponent byte 0 is zero, bit 7 of byte 5 the sign.
inline bool stored_zero(const CircuitRecord& r, int k) { return r.V_bytes(k)[0] == 0; }
inline bool stored_negative(const CircuitRecord& r, int k) {
    return !stored_zero(r, k) && (r.V_bytes(k)[5] & 0x80) != 0;
}

// The shared forms of value fields.
inline constexpr const Real6Bytes* NO_LIMIT = nullptr;
constexpr ValueField picofarads(const char* name) {
    return {name, "pF", Scale::PER_TERA, &R6_1E_12, NO_LIMIT, NO_LIMIT, false};
}

}  // namespace korvu::kinds
