// A circuit made in code, swept on several threads and written as CSV, with nothing but
// the engine, the studies and the formats: the second-order RC high-pass filter of the
// example file, 10 Hz to 1 MHz at 2000 points a decade.
//
//     sweep_in_code OUT.csv [CIRCUIT.DAT]
//
// OUT.csv gets the rows korvu sweep writes for the same circuit and frequencies; the
// circuit itself goes to CIRCUIT.DAT when it is named, for korvu to read.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/circuit_builder.h"
#include "analysis/engine.h"
#include "circuit/circuit_bytes.h"
#include "formats/output_file.h"
#include "formats/sweep_rows.h"
#include "studies/sweep_run.h"

using namespace korvu;

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUT.csv [CIRCUIT.DAT]\n", argv[0]);
        return 2;
    }
    try {
        // Values in SI units as the file stores them: farads and ohms.
        const Circuit circuit = CircuitBuilder()
                                    .add(K_C, {1, 2}, {1e-6L})
                                    .add(K_R, {2, 4}, {1000})
                                    .add(K_C, {2, 3}, {1e-6L})
                                    .add(K_R, {3, 4}, {10000})
                                    .ports(1, 3, 4)
                                    .build();
        if (argc == 3) {
            CircuitFile file;
            file.circuit = circuit;
            file.head = head_of(circuit, "Made in code", 1);
            std::ofstream(argv[2], std::ios::binary) << circuit_bytes(file);
        }

        const Engine engine(circuit);
        const studies::SweepPlan plan = studies::plan_span(10, 1e6L, 2000);
        const studies::RowText rows = formats::csv_row(1);
        formats::OutputFile out(argv[1]);
        out.write(formats::csv_header({{"FILTER.DAT", "Made in code", {circuit.nodes, circuit.in, circuit.out, circuit.com}}}));
        // Four threads share the one engine; the rows come back in frequency order.
        studies::run_sweep(plan, {&engine}, 4, rows, [&](const studies::SweepBlock& block) { out.write(block.text); });
        out.commit();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sweep_in_code: %s\n", e.what());
        return 1;
    }
    return 0;
}
