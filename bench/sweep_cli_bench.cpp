// korvu sweep of a 9-node circuit over 10,001 points to CSV, the command's whole work in
// process: the parse, opening and checking the file, the sweep and the CSV file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_circuit.h"
#include "circuit/record.h"
#include "cli/commands.h"
#include "dos/dos.h"

using namespace korvu;

namespace {

using bench::Part;

// Input 1, output 8, common 9: a ladder of every kind of component.
const std::vector<Part> PARTS = {
    {K_R, 1, 2, 0, 0, {1e3}},     {K_C, 1, 2, 0, 0, {1e-9}},    {K_R, 2, 9, 0, 0, {47e3}},
    {K_R, 2, 3, 0, 0, {10e3}},    {K_C, 2, 9, 0, 0, {22e-12}},  {K_R, 3, 9, 0, 0, {2.2e3}},
    {K_L, 3, 4, 0, 0, {1e-3, 2}}, {K_C, 3, 4, 0, 0, {100e-12}}, {K_R, 4, 9, 0, 0, {4.7e3}},
    {K_C, 4, 5, 0, 0, {1e-6}},    {K_R, 4, 5, 0, 0, {100e3}},   {K_R, 5, 9, 0, 0, {10e3}},
    {K_C, 5, 9, 0, 0, {10e-12}},  {K_R, 5, 6, 0, 0, {1e3}},     {K_L, 5, 6, 0, 0, {10e-6, 0.5}},
    {K_R, 6, 9, 0, 0, {3.3e3}},   {K_C, 6, 7, 0, 0, {470e-9}},  {K_R, 6, 7, 0, 0, {68e3}},
    {K_R, 7, 9, 0, 0, {1e3}},     {K_C, 7, 9, 0, 0, {5e-12}},   {K_R, 7, 8, 0, 0, {220}},
    {K_L, 7, 8, 0, 0, {5e-3, 1}}, {K_R, 8, 9, 0, 0, {10e3}},    {K_C, 8, 9, 0, 0, {47e-12}},
    {K_BJT, 2, 3, 9, 0, {120, 1e-3, 3e8, 2e-12, 10e-12, 1e-12}},
    {K_BJT, 6, 7, 9, 0, {200, 5e-4, 6e8, 1e-12, 5e-12, 1e-12}},
    {K_AMP, 3, 4, 5, 0, {1e4, 1e7, 1e6}},
    {K_FET, 5, 6, 9, 0, {5e-3, 2e-12, 10e-12, 1e-12}},
    {K_M, 2, 9, 4, 9, {1e-3, 4e-3, 0.9, 1, 2}},
    {K_TFM, 3, 9, 7, 9, {2}},
};

std::string make_circuit(const std::filesystem::path& dir) {
    CircuitRecord head = bench::bench_head();
    head.set_MESSAGE("bench ladder");
    std::vector<CircuitRecord> recs;
    for (const Part& p : PARTS) {
        CircuitRecord r;
        r.set_VER(3);
        r.set_KIND(p.kind);
        for (int k = 1; k <= 4; ++k) r.set_N(k, static_cast<std::uint8_t>(k == 1 ? p.n1 : k == 2 ? p.n2 : k == 3 ? p.n3 : p.n4));
        for (std::size_t k = 0; k < p.v.size(); ++k) r.set_V(static_cast<int>(k) + 1, WorkReal(p.v[k]));
        recs.push_back(r);
    }
    std::stable_sort(recs.begin(), recs.end(), [](const CircuitRecord& a, const CircuitRecord& b) { return SORT_KEY(a) < SORT_KEY(b); });
    const std::string path = (dir / "BENCH.DAT").string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(head.b.data(), 1, head.b.size(), f);
    for (const CircuitRecord& r : recs) std::fwrite(r.b.data(), 1, r.b.size(), f);
    std::fclose(f);
    return path;
}

void BM_SweepCsv10001(benchmark::State& state) {
    char tmpl[] = "/tmp/korvu-sweep-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    const std::string dat = make_circuit(dir), csv = (dir / "out.csv").string();
    // 1 Hz to 100 kHz at 2000 points a decade: 10,001 points.
    std::vector<std::string> args = {"korvu", "sweep", dat, "--from", "1", "--to", "1e5", "--points-per-decade", "2000", "--csv", csv};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    for (auto _ : state)
        if (cli::launcher_main(static_cast<int>(argv.size()), argv.data()) != 0) state.SkipWithError("the sweep failed");
    state.counters["points_per_s"] = benchmark::Counter(10001, benchmark::Counter::kIsIterationInvariantRate);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SweepCsv10001)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
