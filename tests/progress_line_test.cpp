// The progress line's text: it fits the terminal whatever the counts, the bar giving way first.
#include <gtest/gtest.h>

#include <string>

#include "cli/progress.h"

using namespace korvu::cli;

namespace {

std::string bar(std::size_t filled, std::size_t length) { return std::string(filled, '#') + std::string(length - filled, '.'); }

TEST(ProgressLine, TheBarShortensFirstThenTheWords) {
    const struct {
        std::size_t done, total;
        int width;
        std::string want;
    } cases[] = {
        {450, 1000, 80, "korvu sweep [" + bar(18, 40) + "] 45%  450 of 1000 points"},
        // Seven-digit counts leave the bar 34 long on 80 columns: 79 characters, not 85.
        {1234567, 9999999, 80, "korvu sweep [" + bar(4, 34) + "] 12%  1234567 of 9999999 points"},
        {1234567, 9999999, 56, "korvu sweep [" + bar(1, 10) + "] 12%  1234567 of 9999999 points"},
        {1234567, 9999999, 55, "korvu sweep 12%  1234567 of 9999999 points"},
        {1234567, 9999999, 40, "korvu sweep 12%  1234567 of 9999999"},
        {1234567, 9999999, 30, "12%  1234567 of 9999999"},
        {1234567, 9999999, 20, "korvu sweep 12%"},
        {1234567, 9999999, 5, "12%"},
        {1234567, 9999999, 3, ""},
        {1234567, 9999999, 0, ""},
        {9999999, 9999999, 200, "korvu sweep [" + bar(40, 40) + "] 100%  9999999 of 9999999 points"},
        {0, 3, 80, "korvu sweep [" + bar(0, 40) + "] 0%  0 of 3 points"},
        {5, 0, 80, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.done << " of " << c.total << " on " << c.width);
        EXPECT_EQ(progress_line("korvu sweep", c.done, c.total, c.width), c.want);
    }
}

// Never the last column, on any width, for counts of any length.
TEST(ProgressLine, NeverReachesTheLastColumn) {
    for (const std::size_t total : {std::size_t{1}, std::size_t{999999}, std::size_t{4000000000}, ~std::size_t{0}})
        for (const std::size_t done : {std::size_t{0}, total / 3, total})
            for (int width = -1; width <= 120; ++width) {
                const std::string line = progress_line("korvu sweep", done, total, width);
                EXPECT_LE(static_cast<int>(line.size()), width > 0 ? width - 1 : 0) << done << " of " << total << " on " << width;
            }
}

}  // namespace
