// korvu optimize in the process, on the fifth-order Butterworth low-pass of the tests'
// fixture (1 kHz, 1 kOhm source and load) started with every reactive value 50 % off: one
// design judged at the goals' frequencies, the continuous fit (BOBYQA from 16 starts side by
// side), the E24 snap of its 32 combinations in one batch, the same 500 designs judged in a
// double-precision batch and on the exact engine, and the centring for yield under 5 % parts.
// bench/vs-scipy-optimize runs the same problem with scipy and ngspice.
#include <benchmark/benchmark.h>

#include "analysis/circuit_builder.h"
#include "studies/optimize.h"

using namespace korvu;
using namespace korvu::studies;

namespace {

Circuit butterworth_off() {
    // in 1, out 2, common 3; the values in the editor's units (uF, mH), each 50 % off.
    return CircuitBuilder()
        .add_line("R 1 4 1000")
        .add_line("C 3 4 0.147545")
        .add_line("L 4 5 128.759 0")
        .add_line("C 3 5 0.477465")
        .add_line("L 2 5 128.759 0")
        .add_line("C 2 3 0.147545")
        .add_line("R 2 3 1000")
        .ports(1, 2, 3)
        .build();
}

std::vector<MaskRule> goals() { return {parse_goal("gain=-6.0206dB+-0.1@10..600"), parse_goal("gain<=-30dB@3k")}; }
std::vector<VaryRule> vary() { return {parse_vary("C"), parse_vary("L")}; }

void BM_OneDesign(benchmark::State& state) {
    const Circuit c = butterworth_off();
    const auto g = goals();
    const std::vector<Varied> v = varied_values(c, vary());
    std::vector<TolValue> t;
    std::vector<long double> values;
    for (const Varied& x : v) t.push_back(TolValue{x.record, x.field, x.label, x.start}), values.push_back(x.start);
    const GoalGrid grid = goal_grid(g);
    auto ev = exact_evaluator(c, t, g, grid, 1);
    std::vector<GoalMargin> m(g.size());
    for (auto _ : state) {
        ev->evaluate(values.data(), 1, m.data());
        benchmark::DoNotOptimize(m.data());
    }
    state.counters["frequencies"] = static_cast<double>(grid.freq.size());
}
BENCHMARK(BM_OneDesign)->Unit(benchmark::kMicrosecond);

void BM_ManyDesigns(benchmark::State& state) {
    const Circuit c = butterworth_off();
    const auto g = goals();
    const std::vector<Varied> v = varied_values(c, vary());
    std::vector<TolValue> t;
    std::vector<long double> values;
    for (std::size_t k = 0; k < 500; ++k)
        for (const Varied& x : v) values.push_back(x.start * (1 + 0.0001L * static_cast<long double>(k)));
    for (const Varied& x : v) t.push_back(TolValue{x.record, x.field, x.label, x.start});
    const GoalGrid grid = goal_grid(g);
    auto ev = state.range(0) ? batch_evaluator(c, t, g, grid, 0) : exact_evaluator(c, t, g, grid, 0);
    std::vector<GoalMargin> m(500 * g.size());
    for (auto _ : state) {
        ev->evaluate(values.data(), 500, m.data());
        benchmark::DoNotOptimize(m.data());
    }
    state.counters["designs/s"] = benchmark::Counter(500.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ManyDesigns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fit(benchmark::State& state) {
    const Circuit c = butterworth_off();
    const auto g = goals();
    std::size_t evals = 0;
    for (auto _ : state) {
        const OptimizeResult r = optimize(c, g, vary(), OptimizeOptions{});
        evals = r.evaluations;
        benchmark::DoNotOptimize(r.fit.objective);
    }
    state.counters["evaluations"] = static_cast<double>(evals);
}
BENCHMARK(BM_Fit)->Unit(benchmark::kMillisecond);

void BM_FitAndE24(benchmark::State& state) {
    const Circuit c = butterworth_off();
    const auto g = goals();
    OptimizeOptions o;
    o.series = ESeries::E24;
    for (auto _ : state) benchmark::DoNotOptimize(optimize(c, g, vary(), o).series->objective);
}
BENCHMARK(BM_FitAndE24)->Unit(benchmark::kMillisecond);

void BM_FitAndYield(benchmark::State& state) {
    const Circuit c = butterworth_off();
    const std::vector<MaskRule> g = {parse_goal("gain=-6.0206dB+-0.5@10..600"), parse_goal("gain<=-30dB@3k")};
    OptimizeOptions o;
    o.centre = true;
    o.tol = {parse_tolerance("C=5%"), parse_tolerance("L=5%")};
    std::size_t evals = 0;
    for (auto _ : state) {
        const OptimizeResult r = optimize(c, g, vary(), o);
        evals = r.evaluations;
        benchmark::DoNotOptimize(r.yield_centred->yield);
    }
    state.counters["evaluations"] = static_cast<double>(evals);
}
BENCHMARK(BM_FitAndYield)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
