// The CSV's number text: the sweep's shortest round-trip text of a value against
// std::to_chars of the same long double, over values spread as a response's are.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <random>
#include <vector>

#include "core/full_text.h"

using namespace korvu;

namespace {

const std::vector<long double>& values() {
    static const std::vector<long double> v = [] {
        std::mt19937_64 g(7);
        std::uniform_real_distribution<double> u(-4, 9);
        std::vector<long double> out(4096);
        for (long double& x : out) x = std::pow(10.0L, static_cast<long double>(u(g))) * (g() & 1 ? 1 : -1);
        return out;
    }();
    return v;
}

void BM_FullText(benchmark::State& state) {
    char buf[FULL_TEXT_MAX];
    for (auto _ : state)
        for (long double x : values()) benchmark::DoNotOptimize(put_full_text(buf, x));
    state.counters["per_value"] = benchmark::Counter(static_cast<double>(values().size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FullText);

void BM_ToCharsLongDouble(benchmark::State& state) {
    char buf[64];
    for (auto _ : state)
        for (long double x : values()) benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, x).ptr);
    state.counters["per_value"] = benchmark::Counter(static_cast<double>(values().size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ToCharsLongDouble);

}  // namespace

BENCHMARK_MAIN();
