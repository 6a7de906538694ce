// RESPONSE per frequency point and over the two sweeps a user runs: the graph's 127 columns
// of range 36 and a fine 10001-point sweep. The circuit is the file named by
// KORVU_BENCH_CIRCUIT (its HEAD record gives the nodes) or, without it, a built-in 9-node
// circuit of 40 components of every kind.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "open_circuit/admittance.h"
#include "bench_circuit.h"
#include "open_circuit/response.h"
#include "open_circuit/circuit_file.h"
#include "console/headless.h"

using namespace korvu;

namespace {

std::string bench_circuit_name() {
    const char* p = std::getenv("KORVU_BENCH_CIRCUIT");
    return p && *p ? p : "";
}

// The circuit open as the program has it: a private copy in a scratch folder, its nodes
// loaded from the HEAD record. The copy is dated an hour back, as a circuit saved earlier
// is when it is analysed.
class BenchFile {
public:
    BenchFile() {
        keys_ = use_headless();
        old_ = std::filesystem::current_path();
        char tmpl[] = "/tmp/korvu-bench-XXXXXX";
        dir_ = mkdtemp(tmpl);
        const std::string from = bench_circuit_name();
        if (!from.empty()) {
            std::ifstream in(from, std::ios::binary);
            if (!in) std::abort();
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            std::ofstream(dir_ / "BENCH.DAT", std::ios::binary) << bytes;
        }
        std::filesystem::current_path(dir_);
        if (from.empty()) write_built_in();
        std::filesystem::last_write_time(
            "BENCH.DAT", std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        if (CIRCUIT_FILE.open_existing("BENCH.DAT") != 0) std::abort();
        CircuitRecord head;
        READ_RECORD(0, head);
        LOAD_NODE_DEFINITIONS(head);
    }
    ~BenchFile() {
        CIRCUIT_FILE.close();
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    int bells() const { return keys_->bells(); }
    const std::filesystem::path& origin() const { return old_; }

private:
    static void write_built_in() {
        bench::create_bench_circuit("BENCH.DAT");
        CIRCUIT_FILE.close();
    }

    std::shared_ptr<HeadlessBackend> keys_;
    std::filesystem::path old_, dir_;
};

// The graph's sweep of range 36 (3 decades from 30 Hz, 40 columns a decade, 30 Hz at
// column 8), one frequency per column 5..131, computed as the graph computes it.
std::vector<WorkReal> range36() {
    const WorkReal ln10 = ln(WorkReal(10));
    const WorkReal start = exp(ln10 * WorkReal(36 - 36) / WorkReal(1)) * WorkReal(30);
    std::vector<WorkReal> f;
    for (int w = 5; w <= 131; ++w) f.push_back(exp(ln10 * WorkReal(w - 8) / WorkReal(40)) * start);
    return f;
}

// 1 Hz to 100 kHz, 2000 points a decade.
std::vector<WorkReal> fine_sweep() {
    const WorkReal ln10 = ln(WorkReal(10));
    std::vector<WorkReal> f;
    for (int i = 0; i <= 10000; ++i) f.push_back(exp(ln10 * WorkReal(i) / WorkReal(2000)));
    return f;
}

void sweep(benchmark::State& state, const std::vector<WorkReal>& freqs) {
    BenchFile c;
    int bad = 0;
    for (auto _ : state) {
        for (const WorkReal& f : freqs) {
            FREQ = f;
            bad = RESPONSE().bad_records;
            benchmark::DoNotOptimize(GAIN);
        }
    }
    const auto points = static_cast<double>(freqs.size());
    state.counters["points"] = points;
    state.counters["per_point"] =  // seconds
        benchmark::Counter(points, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["bad_records"] = bad;
}

void BM_ResponsePoint(benchmark::State& state) {
    BenchFile c;
    FREQ = WorkReal(1000);
    for (auto _ : state) {
        RESPONSE();
        benchmark::DoNotOptimize(GAIN);
    }
    if (c.bells() != 0) state.SkipWithError("a record was not used");
    state.counters["gain_dB"] = static_cast<double>(to_ld(GAIN));
}
BENCHMARK(BM_ResponsePoint)->Unit(benchmark::kMicrosecond);

void sweep127(benchmark::State& state) { sweep(state, range36()); }
BENCHMARK(sweep127)->Unit(benchmark::kMicrosecond);

void sweep10001(benchmark::State& state) { sweep(state, fine_sweep()); }
BENCHMARK(sweep10001)->Unit(benchmark::kMillisecond);

// The engine alone, as the companion commands use it: one compiled circuit, one workspace.
void BM_EngineSolvePoint(benchmark::State& state) {
    BenchFile c;
    const Engine engine(circuit_of_open_file());
    Workspace ws;
    for (auto _ : state) {
        const Solution s = engine.solve(WorkReal(1000), ws);
        benchmark::DoNotOptimize(s.gain);
    }
}
BENCHMARK(BM_EngineSolvePoint)->Unit(benchmark::kMicrosecond);

// Compiling the circuit: what a change of the file costs the next point.
void BM_EngineCompile(benchmark::State& state) {
    BenchFile c;
    const Circuit circuit = circuit_of_open_file();
    for (auto _ : state) {
        const Engine engine(circuit);
        benchmark::DoNotOptimize(&engine);
    }
}
BENCHMARK(BM_EngineCompile)->Unit(benchmark::kMicrosecond);

// The records read one by one, as the other passes over the file do.
void BM_ReadRecordsOneByOne(benchmark::State& state) {
    BenchFile c;
    CircuitRecord rec;
    for (auto _ : state) {
        const long n = RECORD_COUNT();
        for (long i = 1; i < n; ++i) READ_RECORD(i, rec);
        benchmark::DoNotOptimize(rec);
    }
}
BENCHMARK(BM_ReadRecordsOneByOne)->Unit(benchmark::kMicrosecond);

void BM_BuildYmatOnly(benchmark::State& state) {
    BenchFile c;
    FREQ = WorkReal(1000);
    for (auto _ : state) {
        BUILD_YMAT();
        benchmark::DoNotOptimize(YMAT);
    }
}
BENCHMARK(BM_BuildYmatOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

// --save_circuit=PATH writes the circuit the benchmarks run on to PATH and exits, so the
// same circuit can be given to another simulator (bench/vs-simulator does).
int save_circuit(const std::string& to) {
    BenchFile c;
    std::ifstream in("BENCH.DAT", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::ofstream out(std::filesystem::path(c.origin()) / to, std::ios::binary);
    out << bytes;
    return out ? 0 : 1;
}

int main(int argc, char** argv) {
    const std::string save = "--save_circuit=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(save, 0) == 0) return save_circuit(argv[i] + save.size());
    const std::string from = bench_circuit_name();
    benchmark::AddCustomContext("korvu_circuit", from.empty() ? "built-in (40 components, 9 nodes)" : from);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
