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

#include "open_circuit/response.h"
#include "bench_circuit.h"
#include "open_circuit/circuit_file.h"
#include "files/state.h"
#include "graph/graph_command.h"
#include "graph/ranges.h"
#include "graph/sweep.h"
#include "console/headless.h"
#include "graph/graph_state.h"
#include "ui/run_state.h"

using namespace korvu;

namespace {

class Circuit {
public:
    Circuit() {
        keys_ = use_headless();
        old_ = std::filesystem::current_path();
        char tmpl[] = "/tmp/korvu-bench-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::filesystem::current_path(dir_);
        bench::create_bench_circuit("BENCH.DAT");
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
