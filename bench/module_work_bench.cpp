// The work the Python module's sweeps do, done in C++ in the process, so that
// bench/vs-simulator-python can tell the module's own cost from the engine's: a circuit from
// its file's bytes, one engine, every point solved on one thread into the arrays a result
// holds (gain, phase, impedances, the complex H, Zin, Zout and Y, the continuous phase
// and the group delay). The circuit is KORVU_BENCH_CIRCUIT (default
// dist/DATFILES/HPFILTER.DAT, found from the working folder).
//   sweep10001       one circuit, 10,001 points, 1 Hz to 100 kHz
//   variants1000     1,000 circuits, the value of the first resistor changed in each, each
//                    swept over 126 points from 10 Hz to 1 MHz; time a variant
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/engine.h"
#include "analysis/kinds.h"
#include "circuit/circuit_bytes.h"

using namespace korvu;

namespace {

std::string circuit_bytes_in() {
    const char* p = std::getenv("KORVU_BENCH_CIRCUIT");
    std::ifstream in(p && *p ? p : "dist/DATFILES/HPFILTER.DAT", std::ios::binary);
    if (!in) std::abort();
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<WorkReal> geomspace(long double lo, long double hi, int n) {
    std::vector<WorkReal> f;
    for (int i = 0; i < n; ++i) f.emplace_back(lo * std::pow(hi / lo, static_cast<long double>(i) / (n - 1)));
    return f;
}

struct Out {
    std::vector<long double> f, gain, phase, zin, zout, phase_continuous, group_delay;
    std::vector<std::complex<long double>> y, h, zin_c, zout_c;
};

// As a result's arrays are filled: sized for the points, then one solve a point.
void sweep(const Engine& e, const std::vector<WorkReal>& f, Out& o) {
    const std::size_t n = f.size();
    for (auto* v : {&o.f, &o.gain, &o.phase, &o.zin, &o.zout, &o.phase_continuous, &o.group_delay}) v->assign(n, 0);
    o.y.assign(4 * n, {});
    for (auto* v : {&o.h, &o.zin_c, &o.zout_c}) v->assign(n, {});
    Workspace ws;
    for (std::size_t i = 0; i < n; ++i) {
        const Solution s = e.solve(f[i], ws);
        o.f[i] = to_ld(f[i]);
        if (s.error || s.refused) continue;
        o.gain[i] = to_ld(s.gain);
        o.phase[i] = to_ld(s.phase);
        o.zin[i] = to_ld(s.zin);
        o.zout[i] = to_ld(s.zout);
        std::size_t k = 4 * i;
        for (const Complex* y : {&s.y11, &s.y12, &s.y21, &s.y22}) o.y[k++] = {to_ld(y->re), to_ld(y->im)};
        const std::complex<long double> y11 = o.y[4 * i], y12 = o.y[4 * i + 1], y21 = o.y[4 * i + 2], y22 = o.y[4 * i + 3];
        o.zin_c[i] = y22 / (y11 * y22 - y12 * y21);
        o.zout_c[i] = 1.0L / y22;
        o.h[i] = -y21 * o.zout_c[i];
    }
    // The continuous phase and the group delay from it, as a result carries them.
    long double turns = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // As the module does it: under half a turn rounds to none, so no call.
        const long double q = i ? (o.phase[i] - o.phase[i - 1]) / 360 : 0;
        if (!(std::fabs(q) < 0.5L)) turns -= std::nearbyint(q);
        o.phase_continuous[i] = o.phase[i] + turns * 360;
    }
    const std::vector<long double>&x = o.f, &y = o.phase_continuous;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const long double hs = x[i] - x[i - 1], hd = x[i + 1] - x[i];
        o.group_delay[i] = -(hs * hs * y[i + 1] + (hd * hd - hs * hs) * y[i] - hd * hd * y[i - 1]) / (hs * hd * (hd + hs)) / 360;
    }
}

void BM_sweep10001(benchmark::State& state) {
    const std::string bytes = circuit_bytes_in();
    const std::vector<WorkReal> f = geomspace(1, 1e5L, 10001);
    Out o;
    for (auto _ : state) {
        const Engine e(read_circuit_bytes(bytes).circuit);
        sweep(e, f, o);
        benchmark::DoNotOptimize(o.h.data());
    }
    state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_sweep10001)->Name("sweep10001")->Unit(benchmark::kMillisecond);

void BM_variants1000(benchmark::State& state) {
    const std::string bytes = circuit_bytes_in();
    const Circuit base = read_circuit_bytes(bytes).circuit;
    std::size_t r = 0;
    while (r < base.components.size() && base.components[r].KIND() != K_R) ++r;
    if (r == base.components.size()) std::abort();
    const std::vector<WorkReal> f = geomspace(10, 1e6L, 126);
    Out o;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            Circuit c = base;
            c.components[r].set_V(1, WorkReal(800.0L + 0.4L * i));
            const Engine e(c);
            sweep(e, f, o);
            benchmark::DoNotOptimize(o.h.data());
        }
    }
    state.counters["per_variant"] = benchmark::Counter(1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_variants1000)->Name("variants1000")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
