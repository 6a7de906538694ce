// Everything that differs between korvu-ext and korvu-real lives here.
#pragma once
#include <cstdint>

#include "core/workreal.h"

namespace korvu::inline KORVU_NS {

constexpr const char* VERSION_TEXT = "3.20";
constexpr int MAX_NODES = 9;

#if KORVU_REAL
constexpr bool BUILD_IS_REAL = true;
constexpr const char* BUILD_LABEL = " (REAL) ";
constexpr int SCI_DIGITS = 10;      // digits after the point
constexpr int SCI_EXP_DIGITS = 2;
// 0.99999999999 as the nearest 6-byte real.
constexpr std::uint8_t K_MAX_BYTES[6] = {0x80, 0xF5, 0xFF, 0xFF, 0xFF, 0x7F};
inline const WorkReal TINY = WorkReal(1e-25L);
// The lowest frequency analysed: below it the example circuit's Zin is already wrong (its
// two-port determinant, about omega C / R, squared falls under TINY and the quotient's clamp
// takes over there, below 5e-4 Hz). The graph's lowest range starts at 0.003 Hz.
constexpr long double LOWEST_FREQ = 1e-3L;
#else
constexpr bool BUILD_IS_REAL = false;
constexpr const char* BUILD_LABEL = "(EXTENDED)";
constexpr int SCI_DIGITS = 14;
constexpr int SCI_EXP_DIGITS = 4;
// The largest 6-byte real below 1: 1 - 2^-40.
constexpr std::uint8_t K_MAX_BYTES[6] = {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
inline const WorkReal TINY = 1e-250L;
// As above, with TINY 10^225 smaller: the example fails below 1e-115 Hz; smaller
// admittances (pF into megohms) fail some decades higher.
constexpr long double LOWEST_FREQ = 1e-100L;
#endif

// Width of the scientific form: sign, digit, point, digits, "E", sign, exponent digits.
constexpr int SCI_WIDTH = 1 + 1 + 1 + SCI_DIGITS + 1 + 1 + SCI_EXP_DIGITS;

}  // namespace korvu
