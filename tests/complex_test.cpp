/*
 * Checks the engine's complex arithmetic and the console line that SHOW_Y prints for a complex
 * value. Operands are built by cx, which rounds to the working type, and expect_exact rounds the
 * expected numbers the same way, so one set of literals serves both builds. Where the builds
 * differ in range or digits, BUILD_IS_REAL selects the operands. The arithmetic tests share no
 * state, while the ShowY tests print into a console window that SetUp lays out before each of
 * them.
 */
#include <gtest/gtest.h>

#include <string>

#include "analysis/complex.h"
#include "core/build.h"
#include "console/console.h"
#include "report/engine_report.h"
#include "support.h"

using namespace korvu;
using korvu::test::Sandbox;

namespace {

Complex cx(long double r, long double i) {
    Complex z;
    C_MAKE(z, WorkReal(r), WorkReal(i));
    return z;
}

// Demands equality after rounding, so 1/3 is compared with the build's own nearest value. Negative
// zero passes for zero, which matters after a product with minus one.
void expect_exact(Complex z, long double r, long double i) {
    EXPECT_EQ(to_ld(z.re), to_ld(WorkReal(r)));
    EXPECT_EQ(to_ld(z.im), to_ld(WorkReal(i)));
}

}  // namespace

// The constants are the identities the engine leans on: adding zero, multiplying or dividing
// by one leave any value as it is, bit for bit; minus one negates both parts exactly.
TEST(ComplexArithmetic, ConstantsAreTheIdentities) {
    const Complex values[] = {cx(1.0L / 3, -2.5e-7L), cx(-12345.678L, 9.75e20L), cx(0, -1), cx(7e-25L, 0),
                              cx(-1, 1)};
    for (const Complex& a : values) {
        SCOPED_TRACE(std::to_string(to_ld(a.re)) + " " + std::to_string(to_ld(a.im)));
        Complex z;
        C_ADD(z, a, C_ZERO);
        expect_exact(z, to_ld(a.re), to_ld(a.im));
        C_SUB(z, a, C_ZERO);
        expect_exact(z, to_ld(a.re), to_ld(a.im));
        C_MUL(z, a, C_ONE);
        expect_exact(z, to_ld(a.re), to_ld(a.im));
        C_DIV(z, a, C_ONE);
        expect_exact(z, to_ld(a.re), to_ld(a.im));
        C_MUL(z, a, C_MINUS_ONE);
        expect_exact(z, -to_ld(a.re), -to_ld(a.im));
        C_ADD(z, a, z);  // a + (-a)
        expect_exact(z, 0, 0);
    }
    Complex z;
    C_ADD(z, C_ONE, C_MINUS_ONE);
    expect_exact(z, 0, 0);
    C_MUL(z, C_MINUS_ONE, C_MINUS_ONE);
    expect_exact(z, 1, 0);
    EXPECT_EQ(to_ld(C_ABS(C_MINUS_ONE)), 1.0L);
}

TEST(ComplexArithmetic, SumsDifferencesAndProduct) {
    Complex z;
    C_ADD(z, cx(1, 2), cx(3, -5));
    expect_exact(z, 4, -3);
    C_SUB(z, cx(1, 2), cx(3, -5));
    expect_exact(z, -2, 7);
    C_ADD3(z, cx(1, 2), cx(3, 4), cx(5, 6));
    expect_exact(z, 9, 12);
    C_SUB3(z, cx(1, 2), cx(3, 4), cx(5, 6));
    expect_exact(z, -7, -8);
    C_MUL(z, cx(1, 2), cx(3, 4));  // (3 - 8) + j(6 + 4)
    expect_exact(z, -5, 10);
}

TEST(ComplexArithmetic, SumsRunLeftToRight) {
    // (big + 1) - big loses the 1 in either precision; big + (1 - big) would not.
    const long double big = BUILD_IS_REAL ? 1e15L : 1e20L;
    Complex z;
    // With big at 1e15 or 1e20 the working type has no digit left for the 1, so big + 1 is big
    // again and the result is 0. Adding in the other order would also have to be caught by the
    // second sum, big - (-1) - big.
    C_ADD3(z, cx(big, 0), cx(1, 0), cx(-big, 0));
    EXPECT_EQ(to_ld(z.re), 0.0L);
    C_SUB3(z, cx(big, 0), cx(-1, 0), cx(big, 0));
    EXPECT_EQ(to_ld(z.re), 0.0L);
}

TEST(ComplexArithmetic, DestinationMayBeAnOperand) {
    const Complex a = cx(1.5, -2), b = cx(-3, 0.25), c = cx(0.5, 7);
    struct Case {
        const char* name;
        // The operands come by value and only the destination by reference, so writing the real
        // part of the result cannot disturb an operand that is the same variable.
        void (*two)(Complex&, Complex, Complex);
    };
    const Case two[] = {{"ADD", C_ADD}, {"SUB", C_SUB}, {"MUL", C_MUL}, {"DIV", C_DIV}};
    for (const Case& k : two) {
        SCOPED_TRACE(k.name);
        // apart is worked out with three separate variables and is the yardstick; first and second
        // then repeat the operation with the destination as left and as right operand.
        Complex apart, first = a, second = b;
        k.two(apart, a, b);
        k.two(first, first, b);
        k.two(second, a, second);
        expect_exact(first, to_ld(apart.re), to_ld(apart.im));
        expect_exact(second, to_ld(apart.re), to_ld(apart.im));
    }
    Complex apart, same = a;
    C_ADD3(apart, a, b, c);
    C_ADD3(same, same, b, c);
    expect_exact(same, to_ld(apart.re), to_ld(apart.im));
    same = a;
    C_SUB3(apart, a, b, c);
    C_SUB3(same, same, b, c);
    expect_exact(same, to_ld(apart.re), to_ld(apart.im));
    Complex x = cx(2, 3);
    C_MUL(x, x, x);  // (2 + 3j)^2 = -5 + 12j
    expect_exact(x, -5, 12);
}

TEST(ComplexArithmetic, GuardedQuotient) {
    struct Case {
        Complex a, b;
        long double re, im;
    };
    const Case cases[] = {
        {cx(0, 0), cx(0, 0), 0, 0},   // zero numerator, zero divisor
        {cx(0, 0), cx(5, 1), 0, 0},
        {cx(3, 4), cx(0, 0), 0, 0},   // zero divisor: both sums vanish
        {cx(1, 0), cx(2, 0), 0.5, 0},
        {cx(1, 0), cx(0, 1), 0, -1},
        {cx(3, 4), cx(1, 2), 2.2L, -0.4L},  // (3+4j)(1-2j)/5
    };
    for (const Case& k : cases) {
        Complex z;
        C_DIV(z, k.a, k.b);
        // A tolerance is needed because 2.2 and -0.4 have no exact binary form.
        EXPECT_NEAR(to_ld(z.re), k.re, 1e-11L);
        EXPECT_NEAR(to_ld(z.im), k.im, 1e-11L);
    }
}

TEST(ComplexArithmetic, QuotientByAVanishingDivisorUsesTiny) {
    // The squared magnitude of the divisor is raised to TINY.
    const long double small = BUILD_IS_REAL ? 1e-13L : 1e-130L;
    const long double expect = BUILD_IS_REAL ? 1e12L : 1e120L;  // small / TINY
    Complex z;
    // The square of small is 1e-26 or 1e-260, below a TINY of 1e-25 or 1e-250, so the quotient is
    // small / TINY. Without the floor it would be ten orders larger in the wide build and one in
    // the other.
    C_DIV(z, C_ONE, cx(small, 0));
    EXPECT_NEAR(to_ld(z.re) / expect, 1.0L, 1e-9L);
    EXPECT_EQ(to_ld(z.im), 0.0L);
    // Just above TINY it divides as usual.
    const long double usual = BUILD_IS_REAL ? 1e-12L : 1e-124L;
    // Here the square is 1e-24 or 1e-248, just over the floor, so the plain reciprocal comes out.
    C_DIV(z, C_ONE, cx(usual, 0));
    EXPECT_NEAR(to_ld(z.re) * usual, 1.0L, 1e-9L);
}

TEST(ComplexArithmetic, Magnitude) {
    EXPECT_EQ(to_ld(C_ABS(cx(3, -4))), 5.0L);
    EXPECT_EQ(to_ld(C_ABS(C_ZERO)), 0.0L);
    EXPECT_EQ(to_ld(C_ABS(cx(-2, 0))), 2.0L);
}

class ShowY : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        con().window(1, 3, 80, 24);
    }
};

TEST_F(ShowY, OneLineInTheScientificFormOfTheBuild) {
    SHOW_Y(" Y11      ", cx(1, -2));
    const std::string re = BUILD_IS_REAL ? " 1.0000000000E+00" : " 1.00000000000000E+0000";
    const std::string im = BUILD_IS_REAL ? "-2.0000000000E+00" : "-2.00000000000000E+0000";
    EXPECT_EQ(row(3), " Y11      " + re + std::string(17, ' ') + im);
    // Ten label characters, two numbers and 17 blanks between them: 10 + 17 + 17 + 17 = 61, or 10
    // + 23 + 17 + 23 = 73.
    EXPECT_EQ(row(3).size(), BUILD_IS_REAL ? 61u : 73u);
    EXPECT_EQ(con().wherey(), 2);  // the line was ended
    EXPECT_EQ(con().wherex(), 1);
}

TEST_F(ShowY, LabelIsCutTo12) {
    SHOW_Y("ABCDEFGHIJKLMNOP", C_ZERO);
    // The thirteenth character is already the sign place of the first number, blank for zero.
    EXPECT_EQ(row(3).substr(0, 13), "ABCDEFGHIJKL ");
    EXPECT_EQ(row(3).size(), 12u + 2 * SCI_WIDTH + 17);
}
