// Inputs the fuzz targets found faults with, kept as tests of the fixes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/build.h"
#include "core/numtext.h"
#include "core/runerror.h"

using namespace korvu;

// A value with no exponent (korvu-ext's extended range overflowed on the way) was read
// past the end of its text when the scientific form rewrote the exponent. A value that is
// not a finite number never becomes a text: it is a floating overflow.
TEST(FuzzRegressions, TheScientificFormOfANonFiniteValueIsAFloatingOverflow) {
    const long double values[] = {std::numeric_limits<long double>::infinity(),
                                  -std::numeric_limits<long double>::infinity(),
                                  std::numeric_limits<long double>::quiet_NaN()};
    for (long double v : values) {
        for (int width : {0, SCI_WIDTH}) {
            try {
                (void)sci_text(v, width);
                ADD_FAILURE() << "no run-time error for " << v;
            } catch (const RunError& e) {
                EXPECT_EQ(e.code, RT_FLOAT_OVERFLOW);
            }
        }
    }
}
