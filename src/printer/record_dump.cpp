#include "printer/record_dump.h"

#include "open_circuit/circuit_file.h"
#include "core/numtext.h"
#include "ui/console_utils.h"

namespace korvu::inline KORVU_NS {

namespace {

// A screen holds 19 one-line records and the key hint's row.
constexpr int SCREEN_LINES = 18;

const std::string CR_LF = "\r\n";
const std::string CONTINUED = CR_LF + std::string(24, ' ');

std::string n(const CircuitRecord& r, int k, int w) { return int_text(r.N(k), w); }
std::string v(const CircuitRecord& r, int k) { return sci_text(r.V(k)); }

}  // namespace

int dump_lines(std::uint8_t kind) {
    switch (kind) {
    case K_BJT:
    case K_M: return 3;
    case K_AMP:
    case K_FET: return 2;
    default: return 1;
    }
}

std::string dump_text(const CircuitRecord& r, long position) {
    std::string s = "#" + int_text(position, 3) + " ";
    const std::string gap(3, ' ');
    switch (r.KIND()) {
    case K_HEAD:
        return s + "HEAD" + n(r, 1, 4) + n(r, 2, 3) + n(r, 3, 3) + n(r, 4, 3) + "   " + r.MESSAGE() + int_text(r.REV(), 5) +
               int_text(r.VER(), 4);
    case K_R: return s + "   R" + n(r, 1, 4) + n(r, 2, 3) + std::string(8, ' ') + v(r, 1);
    case K_C: return s + "   C" + n(r, 1, 4) + n(r, 2, 3) + std::string(8, ' ') + v(r, 1);
    case K_L: return s + "   L" + n(r, 1, 4) + n(r, 2, 3) + std::string(8, ' ') + v(r, 1) + gap + v(r, 2);
    case K_BJT:
        return s + " BJT" + n(r, 1, 4) + n(r, 2, 3) + n(r, 3, 3) + std::string(5, ' ') + v(r, 1) + gap + v(r, 2) +
               CONTINUED + v(r, 3) + gap + v(r, 4) + CONTINUED + v(r, 5) + gap + v(r, 6);
    case K_AMP:
        return s + " AMP" + n(r, 1, 4) + n(r, 2, 3) + n(r, 3, 3) + "     " + v(r, 1) + "   " + v(r, 2) + CONTINUED + v(r, 3);
    case K_TFM: return s + " TFM" + n(r, 1, 4) + n(r, 2, 3) + n(r, 3, 3) + n(r, 4, 3) + "  " + v(r, 1);
    case K_M:
        return s + "   M" + n(r, 1, 4) + n(r, 2, 3) + n(r, 3, 3) + n(r, 4, 3) + "  " + v(r, 1) + gap + v(r, 2) + CONTINUED +
               v(r, 3) + CONTINUED + v(r, 4) + gap + v(r, 5);
    case K_FET:
        return s + " FET" + n(r, 1, 4) + n(r, 2, 3) + n(r, 3, 3) + std::string(5, ' ') + v(r, 1) + gap + v(r, 2) +
               CONTINUED + v(r, 3) + gap + v(r, 4);
    case K_YPAR: return s + "YPAR";
    case K_BLANK: return s + "BLANK";
    default: return s + "ERROR - Illegal record here !\a";
    }
}

void DUMP_RECORDS() {
    int lines = -1;
    const long count = RECORD_COUNT();
    CircuitRecord r;
    for (long position = 0; position < count; ++position) {
        READ_RECORD(position, r);
        lines += dump_lines(r.KIND());
        if (lines > SCREEN_LINES) {
            PRESS_ANYKEY();
            lines = 0;
        }
        WRITELN(dump_text(r, position));
    }
    PRESS_ANYKEY();
}

}  // namespace korvu
