// The fast shortest text of a long double against std::to_chars, character for character.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "core/shortest_text.h"

using namespace korvu;

namespace {

// How many of the values' texts differ; the first few are reported.
class Compare {
public:
    void operator()(long double x) {
        char a[SHORTEST_TEXT_MAX], b[SHORTEST_TEXT_MAX];
        const std::string fast(a, shortest_text(a, x)), lib(b, std::to_chars(b, b + sizeof b, x).ptr);
        ++count_;
        if (fast != lib && ++differ_ <= 10) ADD_FAILURE() << fast << " where std::to_chars gives " << lib;
    }
    // x and its neighbours on either side.
    void around(long double x) {
        (*this)(x);
        (*this)(std::nextafter(x, 0.0L));
        (*this)(std::nextafter(x, HUGE_VALL));
    }
    long count() const { return count_; }
    long differ() const { return differ_; }

private:
    long count_ = 0, differ_ = 0;
};

TEST(ShortestText, IsTheLibrarysTextForEveryKindOfValue) {
    Compare same;
    std::mt19937_64 g(20240611);
    // Every significand at random, over the magnitudes a response takes and beyond them.
    for (int i = 0; i < 400000; ++i) {
        const int e = static_cast<int>(g() % 140) - 125;  // 2^-61 .. 2^78
        const long double x = std::ldexp(static_cast<long double>(g() | (std::uint64_t{1} << 63)), e);
        same(g() & 1 ? x : -x);
    }
    // Doubles, whose extended texts are often short, and short decimals, where the value
    // may be exactly on a decimal or an end of its interval on one: ties and bounds.
    for (int i = 0; i < 100000; ++i)
        same(std::ldexp(static_cast<long double>(static_cast<double>(g() >> 11)), static_cast<int>(g() % 110) - 100));
    for (int i = 0; i < 60000; ++i) {
        char t[48];
        std::snprintf(t, sizeof t, "%llue%d", static_cast<unsigned long long>(g() % 1000000), static_cast<int>(g() % 36) - 22);
        same.around(std::strtold(t, nullptr));
        std::snprintf(t, sizeof t, "%llu5e%d", static_cast<unsigned long long>(g() % 100000000000000000ULL), static_cast<int>(g() % 36) - 30);
        same.around(std::strtold(t, nullptr));
    }
    // Powers of two (a quarter unit below them, half a unit above) and of ten, the edges of
    // the fast range, whole numbers and the values no text of digits covers.
    for (int e = -80; e <= 80; ++e) same.around(std::ldexp(1.0L, e));
    for (int e = -25; e <= 25; ++e) {
        same.around(std::pow(10.0L, e));
        same.around(5 * std::pow(10.0L, e));
        same.around(0.999999999999999999L * std::pow(10.0L, e));
    }
    for (long double x : {1e-15L, 1e15L, 0.0L, -0.0L, 1.0L, 2000.0L, 123456789012345.0L, 0.1L, 1e-300L, 1e300L,
                          HUGE_VALL, -HUGE_VALL, std::nanl(""), 4e-4950L})
        same.around(x);
    for (long i = 1; i < 3000; ++i) same(static_cast<long double>(i * i * 7919));
    EXPECT_EQ(same.differ(), 0) << "of " << same.count();
}

}  // namespace
