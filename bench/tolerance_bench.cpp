// korvu tolerance's Monte Carlo in the process: the benchmarks' 40-component circuit with
// R 5 %, C 10 % and L 10 %, over the graph's 127 points of range 36, on every processor;
// then the percentiles of the runs. bench/vs-simulator-tolerance times the whole command
// next to ngspice.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench_circuit.h"
#include "studies/sweep_run.h"
#include "studies/tolerance.h"

using namespace korvu;
using korvu::studies::Distribution;
using korvu::studies::SweepPlan;
using korvu::studies::TolValue;
using korvu::studies::ToleranceRule;
using korvu::studies::ToleranceRuns;
using korvu::studies::envelopes;
using korvu::studies::monte_carlo;
using korvu::studies::parse_tolerance;
using korvu::studies::plan_range;
using korvu::studies::toleranced_values;

namespace {

std::vector<TolValue> bench_values(const Circuit& c) {
    std::vector<ToleranceRule> rules;
    for (const char* t : {"R=5%", "C=10%", "L=10%"}) rules.push_back(parse_tolerance(t));
    return toleranced_values(c, rules);
}

void BM_MonteCarlo(benchmark::State& state) {
    const Circuit c = bench::bench_circuit();
    const auto values = bench_values(c);
    const SweepPlan plan = plan_range(36);
    const auto runs = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        const ToleranceRuns r = monte_carlo(c, values, plan.list(), runs, 1, Distribution::UNIFORM, 0);
        benchmark::DoNotOptimize(r.gain.data());
    }
    state.counters["per_solution"] = benchmark::Counter(
        static_cast<double>(runs * plan.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MonteCarlo)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Envelopes(benchmark::State& state) {
    const Circuit c = bench::bench_circuit();
    const SweepPlan plan = plan_range(36);
    const ToleranceRuns r = monte_carlo(c, bench_values(c), plan.list(), 10000, 1, Distribution::UNIFORM, 0);
    for (auto _ : state) benchmark::DoNotOptimize(envelopes(r, 0).gain.data());
}
BENCHMARK(BM_Envelopes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
