// The analysis on random circuits: any kinds, nodes and 6-byte bit patterns in the
// records, any node definitions, any frequency the build can hold. Whatever passes the
// checks before analysis gives results in range; nothing at all reads or writes outside
// the matrix; only floating overflow and invalid operations may end the program.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "analysis/engine.h"
#include "open_circuit/response.h"
#include "open_circuit/circuit_file.h"
#include "edit/nodes.h"
#include "circuit/record.h"
#include "core/build.h"
#include "core/numtext.h"
#include "core/real6.h"
#include "core/runerror.h"
#include "report/engine_report.h"
#include "ui/console_utils.h"
#include "analysis_checks.h"
#include "support.h"

using namespace korvu;
using korvu::fuzz::check;

namespace {

// Input layout: NONODES, NODEIN, NODEOUT, NODECOM (each a byte, taken as signed), a flags
// byte (bit 0: the diagnostic form; bit 1: the frequency is a 6-byte real, else the
// build's own type), ten bytes of frequency, then the component records, 55 bytes each.
constexpr std::size_t HEADER = 15;

bool frequency(const std::uint8_t* f, bool real6, WorkReal& out) {
    long double v;
    if (real6) {
        v = real6_decode(f);
    } else if (BUILD_IS_REAL) {
        double d;
        std::memcpy(&d, f, sizeof d);
        v = d;
    } else {
        std::memcpy(&v, f, 10);
    }
    // A typed frequency is a finite number; a negative one never reaches the analysis.
    if (!std::isfinite(v)) return false;
    v = std::fabs(v);
    std::uint8_t stored[REAL6_SIZE];
    if (BUILD_IS_REAL && !real6_encode(v, stored)) return false;
    out = WorkReal(v);
    return true;
}

// The response row as the screen writes it, in both forms.
void write_row() {
    std::string s = real_text(to_ld(FREQ), 18, 3) + real_text(to_ld(GAIN), 13, 3) +
                    real_text(to_ld(PHASE), 12, 0) + real_text(to_ld(ZIN), 21, 1) +
                    real_text(to_ld(ZOUT), 15, 2);
    s += sci_text(to_ld(GAIN)) + sci_text(to_ld(PHASE)) + sci_text(to_ld(ZIN)) + sci_text(to_ld(ZOUT));
    check(!s.empty(), "no row");
}

bool same_bits(const WorkReal& a, const WorkReal& b) {
    return std::memcmp(&a, &b, BUILD_IS_REAL ? 8 : 10) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::enter_scratch_folder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HEADER) return 0;
    WorkReal f;
    if (!frequency(data + 5, (data[4] & 2) != 0, f)) return 0;

    fuzz::fresh_start();
    if (CIRCUIT_FILE.create("X.DAT") != 0) fuzz::finding("cannot create X.DAT");
    CircuitRecord head;
    head.set_VER(3);
    WRITE_RECORD(0, head);
    const std::size_t count = (size - HEADER) / RECORD_SIZE;
    for (std::size_t i = 0; i < count; ++i) {
        CircuitRecord r;
        std::memcpy(r.b.data(), data + HEADER + i * RECORD_SIZE, RECORD_SIZE);
        WRITE_RECORD(static_cast<long>(i + 1), r);
    }
    NONODES = static_cast<std::int8_t>(data[0]);
    NODEIN = static_cast<std::int8_t>(data[1]);
    NODEOUT = static_cast<std::int8_t>(data[2]);
    NODECOM = static_cast<std::int8_t>(data[3]);
    ALT_KEY = (data[4] & 1) != 0;
    FREQ = f;

    try {
        // The program's road: the checks, then the response with its notes and its row.
        // Past the checks only a floating overflow may end the program.
        if (!CHECK_NODES() && !CHECK_CIRCUIT()) {
            const ResponseNotes notes = RESPONSE();
            check(!notes.refused, "RESPONSE refused a circuit that passed the checks");
            show_response_notes(notes);
            fuzz::check_results("of a circuit that passed the checks");
            write_row();
        }
    } catch (const RunError& e) {
        check(e.code == RT_FLOAT_OVERFLOW, std::string("a checked circuit ended the program: ") + e.what());
    }
    int error = 0;
    try {
        // RESPONSE guards itself too: whatever the definitions and records, it stays
        // inside the matrix.
        FREQ = f;
        RUN_RESPONSE();
        write_row();
    } catch (const RunError& e) {
        error = e.code;
        check(e.code == RT_FLOAT_OVERFLOW || e.code == RT_INVALID_FLOAT || e.code == RT_DIV_BY_ZERO,
              std::string("the analysis ended the program: ") + e.what());
    }
    // The engine on its own, as the companion commands use it, answers as RESPONSE did.
    const Solution s = Engine(circuit_of_open_file()).solve(f);
    check((s.error ? s.error->code : 0) == error, "the engine's error is not RESPONSE's");
    if (!error && !s.refused)
        check(same_bits(s.gain, GAIN) && same_bits(s.phase, PHASE) && same_bits(s.zin, ZIN) && same_bits(s.zout, ZOUT),
              "the engine's results are not RESPONSE's");
    CIRCUIT_FILE.close();
    return 0;
}
