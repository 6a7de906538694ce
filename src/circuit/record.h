// The 55-byte record of the circuit file and the order of records.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "core/workreal.h"

namespace korvu::inline KORVU_NS {

constexpr int RECORD_SIZE = 55;
constexpr int MESSAGE_CAP = 45;

enum Kind : std::uint8_t {
    K_HEAD = 0, K_R = 1, K_C = 2, K_L = 3, K_BJT = 4, K_AMP = 5,
    K_TFM = 6, K_FET = 7, K_M = 8, K_YPAR = 9, K_BLANK = 10,
};

// Raw bytes with typed access; integers little-endian. Value fields V1..V8 are 6-byte reals
// at offsets 7, 13, ..., 49; the HEAD record overlays MESSAGE (offset 7) and REV (offset 53).
struct CircuitRecord {
    std::array<std::uint8_t, RECORD_SIZE> b{};

    std::uint16_t VER() const { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }
    void set_VER(std::uint16_t v) { b[0] = v & 0xFF; b[1] = v >> 8; }
    // Node byte k = 1..4 (N1..N4).
    std::uint8_t N(int k) const { return b[1 + k]; }
    void set_N(int k, std::uint8_t v) { b[1 + k] = v; }
    std::uint8_t KIND() const { return b[6]; }
    void set_KIND(std::uint8_t k) { b[6] = k; }

    // Value field k = 1..8.
    const std::uint8_t* V_bytes(int k) const { return &b[7 + 6 * (k - 1)]; }
    std::uint8_t* V_bytes(int k) { return &b[7 + 6 * (k - 1)]; }
    WorkReal V(int k) const;
    // False (field unchanged) when the value is beyond the largest 6-byte real.
    bool set_V(int k, WorkReal x);
    // Stores the value or ends the program with a floating overflow.
    void put_V(int k, WorkReal x);

    std::string MESSAGE() const;
    void set_MESSAGE(const std::string& m);
    std::int16_t REV() const { return static_cast<std::int16_t>(b[53] | (b[54] << 8)); }
    void set_REV(std::int16_t r) {
        b[53] = static_cast<std::uint8_t>(r & 0xFF);
        b[54] = static_cast<std::uint8_t>((static_cast<std::uint16_t>(r) >> 8) & 0xFF);
    }
};

std::int32_t SORT_KEY(const CircuitRecord& r);

}  // namespace korvu
