/*
 * Checks how integers and reals become text, how reals round to whole numbers, and how a capped
 * string cuts what is assigned to it. The tests share no state and can run in any order. Where the
 * two builds differ, BUILD_IS_REAL picks the expected value, so a single run checks only the build
 * it was compiled for.
 */
#include <gtest/gtest.h>

#include "core/build.h"
#include "core/numtext.h"
#include "core/runerror.h"

#include <cmath>
#include "core/text.h"

using namespace korvu;

TEST(NumberText, Integers) {
    EXPECT_EQ(int_text(0), "0");
    EXPECT_EQ(int_text(-42), "-42");
    EXPECT_EQ(int_text(5, 6), "     5");
    EXPECT_EQ(int_text(-20, 6), "   -20");
    EXPECT_EQ(int_text(123456, 3), "123456");  // widened
}

TEST(NumberText, FixedPoint) {
    // The width counts the whole text: 10 blanks and the 8 characters of 1000.000 make 18.
    EXPECT_EQ(real_text(1000.0L, 18, 3), "          1000.000");
    EXPECT_EQ(real_text(-6.0206L, 13, 3), "       -6.021");
    EXPECT_EQ(real_text(0.0L, 12, 0), "           0");
    EXPECT_EQ(real_text(2000.0L, 21, 1), std::string(15, ' ') + "2000.0");
    EXPECT_EQ(real_text(-0.0000004L, 12, 0), "           0");  // no "-0"
    EXPECT_EQ(real_text(123456.789L, 4, 2), "123456.79");    // widened
    EXPECT_EQ(real_text(Real6(500), 15, 2), "         500.00");
}

// An exact half goes away from zero when BUILD_IS_REAL, otherwise to the even digit: 0.0625 gives
// 0.063 or 0.062.
TEST(NumberText, FixedPointHalvesRoundTheBuildsWay) {
    EXPECT_EQ(real_text(0.0625L, 0, 3), BUILD_IS_REAL ? "0.063" : "0.062");
    EXPECT_EQ(real_text(-0.125L, 0, 2), BUILD_IS_REAL ? "-0.13" : "-0.12");
    EXPECT_EQ(real_text(2.5L, 0, 0), BUILD_IS_REAL ? "3" : "2");
    EXPECT_EQ(real_text(9.995L, 0, 2), "9.99");  // not a half in binary: nearest
    // Both rules agree here, since 100 is also the even neighbour of 99.5.
    EXPECT_EQ(real_text(99.5L, 0, 0), BUILD_IS_REAL ? "100" : "100");
    EXPECT_EQ(real_text(0.0626L, 0, 3), "0.063");
}

TEST(NumberText, ScientificFormOfTheBuild) {
    if (BUILD_IS_REAL) {
        EXPECT_EQ(sci_text(1.0L), " 1.0000000000E+00");
        EXPECT_EQ(sci_text(-2.0L), "-2.0000000000E+00");
        EXPECT_EQ(sci_text(100.0L), " 1.0000000000E+02");
        EXPECT_EQ(sci_text(1.5e-12L), " 1.5000000000E-12");
    } else {
        EXPECT_EQ(sci_text(1.0L), " 1.00000000000000E+0000");
        EXPECT_EQ(sci_text(100.0L), " 1.00000000000000E+0002");
        EXPECT_EQ(sci_text(-2.0L), "-2.00000000000000E+0000");
        EXPECT_EQ(sci_text(1e-300L), " 1.00000000000000E-0300");
    }
    // The blank or minus in front counts too: 17 characters when BUILD_IS_REAL, otherwise 23.
    EXPECT_EQ(static_cast<int>(sci_text(3.0L).size()), SCI_WIDTH);
    EXPECT_EQ(sci_text(1.0L, SCI_WIDTH + 4), "    " + sci_text(1.0L));
}

TEST(NumberText, ScientificHalvesRoundTheBuildsWay) {
    // 1 + 2^-11 = 1.00048828125 and 1 + 2^-15 = 1.000030517578125: exact halves in the
    // first digit that each build's form drops.
    if (BUILD_IS_REAL) {
        EXPECT_EQ(sci_text(1.0L + std::ldexp(1.0L, -11)), " 1.0004882813E+00");
        EXPECT_EQ(sci_text(-1.0L - std::ldexp(1.0L, -11)), "-1.0004882813E+00");
        EXPECT_EQ(sci_text(99999999999.5L), " 1.0000000000E+11");  // the carry raises the exponent
    } else {
        // The dropped digit is a lone 5 after an even 2, so the 2 stays.
        EXPECT_EQ(sci_text(1.0L + std::ldexp(1.0L, -15)), " 1.00003051757812E+0000");
        EXPECT_EQ(sci_text(-1.0L - std::ldexp(1.0L, -15)), "-1.00003051757812E+0000");
    }
}

TEST(NumberText, ValuesThatAreNotFiniteNumbersAreAFloatingOverflow) {
    for (long double x : {HUGE_VALL, -HUGE_VALL, std::nanl("")}) {
        for (int form = 0; form < 2; ++form) {
            try {
                const std::string s = form == 0 ? sci_text(x) : real_text(x, 13, 3);
                // Reached only if nothing was thrown; the text shows what was written instead.
                ADD_FAILURE() << "written as " << s;
            } catch (const RunError& e) {
                EXPECT_EQ(e.code, RT_FLOAT_OVERFLOW);
            }
        }
    }
}

TEST(NumberText, RoundingHalves) {
    EXPECT_EQ(round_whole(2.4L), 2);
    EXPECT_EQ(round_whole(2.6L), 3);
    EXPECT_EQ(round_whole(2.5L), BUILD_IS_REAL ? 3 : 2);
    // 4 is both the even neighbour and the one away from zero, so the builds agree.
    EXPECT_EQ(round_whole(3.5L), 4);
    EXPECT_EQ(round_whole(-2.5L), BUILD_IS_REAL ? -3 : -2);
}

TEST(CappedText, AssignmentCuts) {
    // The first 12 of 19 characters are kept.
    Text<12> t = "HPFILTER.DAT.LONGER";
    EXPECT_EQ(t.str(), "HPFILTER.DAT");
    t = std::string("ABC");
    // A shorter value replaces the old one whole, leaving no tail of the earlier 12 characters.
    EXPECT_EQ(t.size(), 3u);
}
