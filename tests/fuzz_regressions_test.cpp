// Inputs the fuzz targets found faults with, kept as tests of the fixes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/build.h"
#include "core/numtext.h"

using namespace korvu;

// A value with no exponent (korvu-ext's extended range overflowed on the way) was read
// past the end of its text when the scientific form rewrote the exponent.
TEST(FuzzRegressions, TheScientificFormOfANonFiniteValueStaysInsideItsText) {
    const long double values[] = {std::numeric_limits<long double>::infinity(),
                                  -std::numeric_limits<long double>::infinity(),
                                  std::numeric_limits<long double>::quiet_NaN()};
    for (long double v : values) {
        EXPECT_LE(sci_text(v).size(), static_cast<std::size_t>(SCI_WIDTH));
        EXPECT_EQ(sci_text(v, SCI_WIDTH).size(), static_cast<std::size_t>(SCI_WIDTH));
        EXPECT_EQ(sci_text(v).find('E'), std::string::npos);
    }
}
