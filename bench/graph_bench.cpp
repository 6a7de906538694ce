// The graph command's work on a 9-node circuit of 40 components of every kind: the
// 127-point sweep of a 132-column range, the plot into the grid with the plain-text graph
// file written, and the two together.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/response.h"
#include "circuit/circuit_file.h"
#include "files/state.h"
#include "graph/graph_command.h"
#include "graph/ranges.h"
#include "graph/sweep.h"
#include "platform/headless.h"
#include "ui/run_state.h"

using namespace korvu;

namespace {

struct Part {
    std::uint8_t kind;
    int n1, n2, n3, n4;
    std::vector<long double> v;
};

// Input 1, output 8, common 9.
const std::vector<Part> PARTS = {
    {K_R, 1, 2, 0, 0, {1e3}},     {K_C, 1, 2, 0, 0, {1e-9}},    {K_R, 2, 9, 0, 0, {47e3}},
    {K_R, 2, 3, 0, 0, {10e3}},    {K_C, 2, 9, 0, 0, {22e-12}},  {K_R, 3, 9, 0, 0, {2.2e3}},
    {K_L, 3, 4, 0, 0, {1e-3, 2}}, {K_C, 3, 4, 0, 0, {100e-12}}, {K_R, 4, 9, 0, 0, {4.7e3}},
    {K_C, 4, 5, 0, 0, {1e-6}},    {K_R, 4, 5, 0, 0, {100e3}},   {K_R, 5, 9, 0, 0, {10e3}},
    {K_C, 5, 9, 0, 0, {10e-12}},  {K_R, 5, 6, 0, 0, {1e3}},     {K_L, 5, 6, 0, 0, {10e-6, 0.5}},
    {K_R, 6, 9, 0, 0, {3.3e3}},   {K_C, 6, 7, 0, 0, {470e-9}},  {K_R, 6, 7, 0, 0, {68e3}},
    {K_R, 7, 9, 0, 0, {1e3}},     {K_C, 7, 9, 0, 0, {5e-12}},   {K_R, 7, 8, 0, 0, {220}},
    {K_L, 7, 8, 0, 0, {5e-3, 1}}, {K_R, 8, 9, 0, 0, {10e3}},    {K_C, 8, 9, 0, 0, {47e-12}},
    {K_R, 1, 9, 0, 0, {1e6}},     {K_R, 3, 5, 0, 0, {150e3}},   {K_C, 2, 6, 0, 0, {3e-12}},
    {K_R, 4, 8, 0, 0, {1e6}},     {K_L, 6, 9, 0, 0, {1e-2, 10}}, {K_C, 1, 9, 0, 0, {10e-12}},
    {K_BJT, 2, 3, 9, 0, {120, 1e-3, 3e8, 2e-12, 10e-12, 1e-12}},
    {K_BJT, 4, 5, 6, 0, {80, 2e-3, 1e8, 4e-12, 20e-12, 2e-12}},
    {K_BJT, 6, 7, 9, 0, {200, 5e-4, 6e8, 1e-12, 5e-12, 1e-12}},
    {K_AMP, 3, 4, 5, 0, {1e4, 1e7, 1e6}},
    {K_AMP, 7, 8, 8, 0, {1e5, 1e12, 10}},
    {K_FET, 5, 6, 9, 0, {5e-3, 2e-12, 10e-12, 1e-12}},
    {K_FET, 1, 2, 3, 0, {1e-3, 1e-12, 5e-12, 1e-12}},
    {K_M, 2, 9, 4, 9, {1e-3, 4e-3, 0.9, 1, 2}},
    {K_M, 6, 9, 8, 9, {1e-4, 1e-4, 1, 0.1, 0.1}},
    {K_TFM, 3, 9, 7, 9, {2}},
};

class Circuit {
public:
    Circuit() {
        keys_ = use_headless();
        old_ = std::filesystem::current_path();
        char tmpl[] = "/tmp/korvu-bench-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::filesystem::current_path(dir_);
        if (CIRCUIT_FILE.create("BENCH.DAT") != 0) std::abort();
        CircuitRecord head;
        head.set_VER(3);
        head.set_N(1, 9);
        head.set_N(2, 1);
        head.set_N(3, 8);
        head.set_N(4, 9);
        WRITE_RECORD(0, head);
        std::vector<CircuitRecord> recs;
        for (const Part& p : PARTS) {
            CircuitRecord r;
            r.set_KIND(p.kind);
            r.set_N(1, static_cast<std::uint8_t>(p.n1));
            r.set_N(2, static_cast<std::uint8_t>(p.n2));
            r.set_N(3, static_cast<std::uint8_t>(p.n3));
            r.set_N(4, static_cast<std::uint8_t>(p.n4));
            for (std::size_t k = 0; k < p.v.size(); ++k) r.set_V(static_cast<int>(k) + 1, WorkReal(p.v[k]));
            recs.push_back(r);
        }
        std::stable_sort(recs.begin(), recs.end(), [](const CircuitRecord& a, const CircuitRecord& b) {
            return SORT_KEY(a) < SORT_KEY(b);
        });
        for (std::size_t i = 0; i < recs.size(); ++i) WRITE_RECORD(static_cast<long>(i) + 1, recs[i]);
        NONODES = 9;
        NODEIN = 1;
        NODEOUT = 8;
        NODECOM = 9;
        std::filesystem::create_directory("GRFFILES");
        GRF_PATH = "GRFFILES\\";
        DATAFILE_NAME = "BENCH.DAT";
    }
    ~Circuit() {
        CIRCUIT_FILE.close();
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    int bells() const { return keys_->bells(); }

private:
    std::shared_ptr<HeadlessBackend> keys_;
    std::filesystem::path old_, dir_;
};

// Code 36 (3 decades, 25 Hz to 36 kHz): 132 columns, sweep columns 5..131.
void set_range() {
    DEFAULTS = Defaults{};
    DEFAULTS.F_CODE = 36;
    SET_RANGE_CONSTANTS(36);
}

void BM_Sweep127(benchmark::State& state) {
    Circuit c;
    set_range();
    for (auto _ : state) {
        if (!SWEEP()) state.SkipWithError("the sweep stopped");
        benchmark::DoNotOptimize(GAIN_TABLE);
    }
    if (c.bells() != 0) state.SkipWithError("a record was not used");
    state.counters["min_dB"] = MIN_GAIN;
    state.counters["max_dB"] = MAX_GAIN;
}
BENCHMARK(BM_Sweep127)->Unit(benchmark::kMicrosecond);

void BM_PlotAndWriteTxt(benchmark::State& state) {
    Circuit c;
    set_range();
    SWEEP();
    for (auto _ : state) {
        CLEAR_DATA = true;
        PLOT_GRAPH();
    }
}
BENCHMARK(BM_PlotAndWriteTxt)->Unit(benchmark::kMicrosecond);

void BM_SweepPlotAndWriteTxt(benchmark::State& state) {
    Circuit c;
    set_range();
    for (auto _ : state) {
        SWEEP();
        CLEAR_DATA = true;
        PLOT_GRAPH();
    }
}
BENCHMARK(BM_SweepPlotAndWriteTxt)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
