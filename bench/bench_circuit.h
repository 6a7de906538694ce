// The benchmarks' own circuit: 9 nodes, 40 components of every kind, input 1, output 8,
// common 9, written as the editor keeps a file (components in their sorted order).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "open_circuit/circuit_file.h"
#include "circuit/circuit.h"
#include "circuit/record.h"

namespace korvu::inline KORVU_NS::bench {

struct Part {
    std::uint8_t kind;
    int n1, n2, n3, n4;
    std::vector<long double> v;
};

inline const std::vector<Part> BENCH_PARTS = {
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

// The circuit's component records in the file's order.
inline std::vector<CircuitRecord> bench_records() {
    std::vector<CircuitRecord> recs;
    for (const Part& p : BENCH_PARTS) {
        CircuitRecord r;
        r.set_KIND(p.kind);
        r.set_N(1, static_cast<std::uint8_t>(p.n1));
        r.set_N(2, static_cast<std::uint8_t>(p.n2));
        r.set_N(3, static_cast<std::uint8_t>(p.n3));
        r.set_N(4, static_cast<std::uint8_t>(p.n4));
        for (std::size_t k = 0; k < p.v.size(); ++k) r.set_V(static_cast<int>(k) + 1, WorkReal(p.v[k]));
        recs.push_back(r);
    }
    std::stable_sort(recs.begin(), recs.end(),
                     [](const CircuitRecord& a, const CircuitRecord& b) { return SORT_KEY(a) < SORT_KEY(b); });
    return recs;
}

// The circuit as a value: 9 nodes, input 1, output 8, common 9.
inline Circuit bench_circuit() {
    Circuit c;
    c.nodes = 9;
    c.in = 1;
    c.out = 8;
    c.com = 9;
    c.components = bench_records();
    return c;
}

// The benchmarks' circuits' header: 9 nodes, input 1, output 8, common 9.
inline CircuitRecord bench_head() {
    CircuitRecord head;
    head.set_VER(3);
    head.set_N(1, 9);
    head.set_N(2, 1);
    head.set_N(3, 8);
    head.set_N(4, 9);
    return head;
}

// Creates the DOS file name as the benchmarks' circuit and leaves it open.
inline void create_bench_circuit(const char* name) {
    if (CIRCUIT_FILE.create(name) != 0) std::abort();
    WRITE_RECORD(0, bench_head());
    const std::vector<CircuitRecord> recs = bench_records();
    for (std::size_t i = 0; i < recs.size(); ++i) WRITE_RECORD(static_cast<long>(i) + 1, recs[i]);
}

}  // namespace korvu::bench
