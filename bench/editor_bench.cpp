// Component editor costs on the record file: entering components line by line, and the
// ordering pass on a file in reverse order.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "open_circuit/circuit_file.h"
#include "edit/component_editor.h"
#include "circuit/record.h"
#include "console/headless.h"

using namespace korvu;

namespace {

// Each run works in its own temporary folder, removed at the end.
struct TempFolder {
    std::filesystem::path old, dir;
    TempFolder() {
        old = std::filesystem::current_path();
        dir = std::filesystem::temp_directory_path() / ("korvu-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    ~TempFolder() {
        CIRCUIT_FILE.close();
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
};

TempFolder& folder() {
    static TempFolder f;
    return f;
}

void fresh_file() {
    folder();
    if (CIRCUIT_FILE.create("BENCH.DAT") != 0) std::abort();
    CircuitRecord head;
    head.set_VER(3);
    head.set_MESSAGE("BENCH");
    WRITE_RECORD(0, head);
    NONODES = NODEIN = NODEOUT = NODECOM = REV = 0;
}

// 200 different components in a scrambled order: resistors, capacitors and inductors
// on pairs of nodes up to 22, and every fifth one a transistor.
std::vector<std::string> component_lines() {
    std::vector<std::pair<int, int>> pairs;
    for (int a = 1; a <= 22; ++a)
        for (int b = a + 1; b <= 22; ++b) pairs.emplace_back(a, b);
    unsigned seed = 2024;
    for (std::size_t i = pairs.size() - 1; i > 0; --i) {
        seed = seed * 1103515245u + 12345u;
        std::swap(pairs[i], pairs[(seed >> 16) % (i + 1)]);
    }
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
        const auto [a, b] = pairs[static_cast<std::size_t>(i)];
        const std::string n = std::to_string(b) + " " + std::to_string(a);
        if (i % 5 == 4) lines.push_back("B " + n + " " + std::to_string(a % 3 + 1) + " 100 1");
        else lines.push_back(std::string(1, "RCL"[i % 3]) + " " + n + " 4.7");
    }
    return lines;
}

void BM_EnterComponents(benchmark::State& state) {
    const auto lines = component_lines();
    for (auto _ : state) {
        state.PauseTiming();
        fresh_file();
        auto keys = use_headless();
        for (const auto& l : lines) keys->line(l);
        keys->key('G').line("1").line("2").line("3");
        state.ResumeTiming();
        EDIT_COMPONENTS();
    }
    if (RECORD_COUNT() != 201) state.SkipWithError("components were lost");
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_EnterComponents)->Unit(benchmark::kMillisecond);

// 500 records in falling key order.
std::vector<CircuitRecord> reversed_records() {
    std::vector<CircuitRecord> rs;
    for (int a = 1; a <= 50 && rs.size() < 500; ++a)
        for (int b = a + 1; b <= 50 && rs.size() < 500; ++b)
            for (int k = K_R; k <= K_L && rs.size() < 500; ++k) {
                CircuitRecord r;
                r.set_KIND(static_cast<std::uint8_t>(k));
                r.set_N(1, static_cast<std::uint8_t>(a));
                r.set_N(2, static_cast<std::uint8_t>(b));
                r.set_V(1, 100);
                rs.push_back(r);
            }
    std::reverse(rs.begin(), rs.end());
    return rs;
}

void BM_OrderingPassReversed500(benchmark::State& state) {
    const auto rs = reversed_records();
    for (auto _ : state) {
        state.PauseTiming();
        fresh_file();
        for (const auto& r : rs) WRITE_RECORD(RECORD_COUNT(), r);
        state.ResumeTiming();
        sort_circuit();
    }
    CircuitRecord a, b;
    for (long i = 1; i + 1 < RECORD_COUNT(); ++i) {
        READ_RECORD(i, a);
        READ_RECORD(i + 1, b);
        if (SORT_KEY(a) >= SORT_KEY(b)) {
            state.SkipWithError("file not sorted");
            break;
        }
    }
}
BENCHMARK(BM_OrderingPassReversed500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
