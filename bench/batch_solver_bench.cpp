// The batch solver on the benchmarks' 40-component circuit, every value of every record
// within 20 %, blocks of samples over the graph's 127 points of range 36, on one thread;
// and the exact engine on the same samples beside it. Run pinned to one core
// (taskset -c N); the label says which vector width ran.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "analysis/engine.h"
#include "analysis/kinds.h"
#include "bench_circuit.h"
#include "studies/batch_solver.h"
#include "studies/sweep_run.h"
#include "studies/tolerance.h"

using namespace korvu;
using korvu::studies::BatchSolver;
using korvu::studies::TolValue;

namespace {

std::vector<TolValue> every_value(const Circuit& c) {
    std::vector<TolValue> v;
    for (std::size_t r = 0; r < c.components.size(); ++r)
        for (int f = 1; f <= kind_info(c.components[r].KIND())->field_count; ++f) {
            TolValue t;
            t.record = r;
            t.field = f;
            t.nominal = to_ld(c.components[r].V(f));
            v.push_back(t);
        }
    return v;
}

std::vector<long double> samples(const std::vector<TolValue>& v, std::size_t count) {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<long double> u(-0.2L, 0.2L);
    std::vector<long double> x(v.size() * count);
    for (std::size_t q = 0; q < v.size(); ++q)
        for (std::size_t s = 0; s < count; ++s) x[q * count + s] = v[q].nominal * (1 + u(rng));
    return x;
}

void BM_Batch(benchmark::State& state) {
    const Circuit c = bench::bench_circuit();
    const auto v = every_value(c);
    const auto count = static_cast<std::size_t>(state.range(0));
    // The width: 0 the widest here, 1 AVX2, 2 SSE2.
    const char* const widths[] = {"", "avx2", "sse2"};
    if (!BatchSolver::use_width(widths[state.range(1)])) {
        state.SkipWithError("no such width here");
        return;
    }
    const auto x = samples(v, count);
    const std::vector<WorkReal> freqs = studies::plan_range(36).list();
    std::vector<double> f;
    for (const WorkReal w : freqs) f.push_back(static_cast<double>(to_ld(w)));
    const BatchSolver batch(c, v);
    BatchSolver::Out out;
    std::size_t flagged = 0;
    for (auto _ : state) {
        batch.solve(x.data(), count, f.data(), f.size(), out);
        benchmark::DoNotOptimize(out.gain.data());
    }
    for (auto e : out.exact_needed) flagged += e;
    state.SetLabel(std::string(BatchSolver::vector_width()) + (batch.usable() ? "" : " (not usable)"));
    BatchSolver::use_width("");
    state.counters["flagged"] = static_cast<double>(flagged);
    state.counters["per_solution"] = benchmark::Counter(static_cast<double>(count * f.size()),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_Batch)->ArgsProduct({{16, 256, 4096}, {0}})->ArgsProduct({{256}, {1, 2}})->Unit(benchmark::kMicrosecond);

// The same samples, each stored into its circuit and solved on its own engine.
void BM_Exact(benchmark::State& state) {
    const Circuit c = bench::bench_circuit();
    const auto v = every_value(c);
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto x = samples(v, count);
    const std::vector<WorkReal> freqs = studies::plan_range(36).list();
    Workspace ws;
    for (auto _ : state) {
        for (std::size_t s = 0; s < count; ++s) {
            Circuit sample = c;
            for (std::size_t q = 0; q < v.size(); ++q)
                studies::store_value(sample.components[v[q].record], v[q].field, x[q * count + s]);
            const Engine e(std::move(sample));
            for (const WorkReal fr : freqs) benchmark::DoNotOptimize(e.solve(fr, ws).gain);
        }
    }
    state.counters["per_solution"] = benchmark::Counter(static_cast<double>(count * freqs.size()),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_Exact)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
