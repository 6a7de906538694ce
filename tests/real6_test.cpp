#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "core/build.h"
#include "core/real6.h"
#include "core/runerror.h"
#include "support.h"

using namespace korvu;

namespace {
std::string hex(const std::uint8_t* b) { return korvu::test::hex6(b); }
std::string enc(long double x) { return korvu::test::real6_hex(x); }
}  // namespace

struct Real6Case { long double value; const char* bytes; };

class Real6Table : public ::testing::TestWithParam<Real6Case> {};

TEST_P(Real6Table, EncodesAndDecodesByteForByte) {
    const auto& c = GetParam();
    EXPECT_EQ(enc(c.value), c.bytes);
    std::uint8_t b[6];
    real6_encode(c.value, b);
    // Reading back gives the stored value, which is the nearest 6-byte real.
    const long double back = real6_decode(b);
    EXPECT_LE(std::fabs(back - c.value), std::fabs(c.value) * 0x1p-40L);
    // The number type stores the same bytes.
    std::uint8_t b2[6];
    Real6(c.value).to_bytes(b2);
    EXPECT_EQ(hex(b2), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, Real6Table,
    ::testing::Values(Real6Case{0.0L, "00 00 00 00 00 00"}, Real6Case{1.0L, "81 00 00 00 00 00"},
                      Real6Case{0.5L, "80 00 00 00 00 00"}, Real6Case{10.0L, "84 00 00 00 00 20"},
                      Real6Case{-2.5L, "82 00 00 00 00 A0"}, Real6Case{10000.0L, "8E 00 00 00 40 1C"},
                      Real6Case{1e7L, "98 00 00 80 96 18"}, Real6Case{3e8L, "9D 00 00 18 0D 0F"},
                      Real6Case{1e-12L, "59 6F 09 CC BC 0C"}, Real6Case{1e-15L, "4F 3B F7 7C 1D 10"},
                      Real6Case{0.1L, "7D CD CC CC CC 4C"}),
    [](const auto& info) {
        char v[32];
        std::snprintf(v, sizeof v, "%Lg", info.param.value);
        return "Value_" + korvu::test::name_of(v);
    });

TEST(Real6Format, ExponentZeroReadsAsZeroWhateverTheRest) {
    const std::uint8_t b[6] = {0x00, 0xFF, 0x12, 0x34, 0x56, 0xFF};
    EXPECT_EQ(real6_decode(b), 0.0L);
    EXPECT_EQ(Real6::from_bytes(b).value(), 0.0);
}

TEST(Real6Format, RoundsOnTheNextLowerBitWithCarryIntoExponent) {
    // 2 - 2^-41 has all 40 kept bits set and the next bit set: rounds up to 2.0.
    EXPECT_EQ(enc(2.0L - 0x1p-41L), "82 00 00 00 00 00");
    // 1 + 2^-40 exactly: next bit set, rounds up to 1 + 2^-39.
    EXPECT_EQ(enc(1.0L + 0x1p-40L), "81 01 00 00 00 00");
    // 1 + 2^-41: next bit clear, rounds down.
    EXPECT_EQ(enc(1.0L + 0x1p-41L), "81 00 00 00 00 00");
}

TEST(Real6Format, RangeLimits) {
    EXPECT_EQ(enc(0x1p-128L), "01 00 00 00 00 00");
    EXPECT_EQ(enc(0x1p-129L), "00 00 00 00 00 00");
    EXPECT_EQ(enc(-1e-40L), "00 00 00 00 00 00");
    const long double largest = 0x1p126L * (2.0L - 0x1p-39L);
    EXPECT_EQ(enc(largest), "FF FF FF FF FF 7F");
    std::uint8_t b[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(real6_encode(largest * 1.01L, b));
    EXPECT_EQ(b[0], 1);  // untouched
    EXPECT_FALSE(real6_encode(1e39L, b));
    EXPECT_THROW(Real6(1e39L), RunError);
}

TEST(Real6Number, ArithmeticKeepsTheFormat) {
    const Real6 third = Real6(1) / Real6(3);
    std::uint8_t b[6];
    third.to_bytes(b);
    EXPECT_EQ(real6_decode(b), third.ld());  // the value is exactly a stored pattern
    EXPECT_NEAR(third.value(), 1.0 / 3.0, 1e-12);
    EXPECT_EQ((Real6(2) + Real6(3)).value(), 5.0);
    EXPECT_EQ((Real6(2) - Real6(3)).value(), -1.0);
    EXPECT_EQ((Real6(2.5) * Real6(4)).value(), 10.0);
    EXPECT_TRUE(Real6(1) < Real6(2));
    EXPECT_NEAR(ln(Real6(10)).value(), 2.302585092994, 1e-11);
    EXPECT_NEAR(exp(Real6(1)).value(), 2.718281828459, 1e-11);
    EXPECT_NEAR(arctan(Real6(1)).value() * 4, 3.14159265359, 1e-11);
    EXPECT_NEAR(sqrt(Real6(2)).value(), 1.41421356237, 1e-11);
    // A product below the smallest magnitude underflows to zero.
    EXPECT_EQ((Real6(1e-30L) * Real6(1e-30L)).value(), 0.0);
}

TEST(Real6Number, RunTimeErrors) {
    auto code = [](auto f) {
        try {
            f();
        } catch (const RunError& e) {
            return e.code;
        }
        return 0;
    };
    EXPECT_EQ(code([] { (void)(Real6(1e30L) * Real6(1e30L)); }), 205);
    EXPECT_EQ(code([] { (void)(Real6(1) / Real6(0)); }), 200);
    EXPECT_EQ(code([] { (void)exp(Real6(100)); }), 205);
}
