/*
 * Converts value fields and the message between program types and the record's raw bytes, and
 * folds kind and nodes into one integer for ordering records.
 */
#include "circuit/record.h"

#include "core/runerror.h"

namespace korvu::inline KORVU_NS {

WorkReal CircuitRecord::V(int k) const { return work_from_real6(V_bytes(k)); }

bool CircuitRecord::set_V(int k, WorkReal x) {
    // Encoding goes to a scratch buffer first, so a failed conversion leaves the field's old bytes
    // untouched.
    std::uint8_t tmp[REAL6_SIZE];
    if (!real6_encode(to_ld(x), tmp)) return false;
    for (int i = 0; i < REAL6_SIZE; ++i) V_bytes(k)[i] = tmp[i];
    return true;
}

void CircuitRecord::put_V(int k, WorkReal x) {
    if (!set_V(k, x)) run_error(RT_FLOAT_OVERFLOW, "STORE VALUE");
}

std::string CircuitRecord::MESSAGE() const {
    // The length byte may exceed the capacity; the cap keeps the read within offsets 8 to 52,
    // short of REV at 53.
    const int n = b[7] > MESSAGE_CAP ? MESSAGE_CAP : b[7];
    return std::string(reinterpret_cast<const char*>(&b[8]), static_cast<std::size_t>(n));
}

void CircuitRecord::set_MESSAGE(const std::string& m) {
    const std::size_t n = m.size() > MESSAGE_CAP ? MESSAGE_CAP : m.size();
    b[7] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i) b[8 + i] = static_cast<std::uint8_t>(m[i]);
}

std::int32_t SORT_KEY(const CircuitRecord& r) {
    const int n1 = r.N(1), n2 = r.N(2), n3 = r.N(3), n4 = r.N(4);
    int g;
    switch (r.KIND()) {
    case K_HEAD: return 0;
    case K_R: case K_C: case K_L:
        // The cast can wrap: N1 = 219, N2 = 0 and kind 1 give 32851, stored as -32685, which sorts
        // before HEAD.
        return static_cast<std::int16_t>(n1 * 150 + n2 * 3 + r.KIND());  // 16-bit arithmetic
    case K_BJT: g = 0; break;
    case K_AMP: g = 1; break;
    case K_FET: g = 2; break;
    case K_M: g = 3; break;
    case K_TFM: g = 4; break;
    case K_YPAR: g = 5; break;  // kinds without a group sort after all others
    case K_BLANK: g = 6; break;
    default: g = 7; break;
    }
    // Group and nodes act as base-50 digits; a node of 50 or more carries into the digit before
    // it.
    return ((((g * 50 + n1) * 50 + n2) * 50 + n3) * 50 + n4);
}

}  // namespace korvu
