#include "printer/listing.h"

#include <string>

#include "circuit/circuit_file.h"
#include "circuit/record.h"
#include "core/numtext.h"
#include "core/runerror.h"
#include "core/workreal.h"
#include "files/state.h"
#include "dos/dos.h"
#include "dos/text_file.h"
#include "printer/text_out.h"
#include "ui/console_utils.h"
#include "ui/run_state.h"

namespace korvu::inline KORVU_NS {

namespace {

const std::string ESC(1, '\x1B');
const std::string LINE_END = "\r\n";

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

void out(const std::string& s) {
    if (int e = VIEW_TEXT_FILE.write(s)) run_error(e, "WRITE " + std::string(LIST_FILE));
}

void flush_out() {
    if (int e = VIEW_TEXT_FILE.flush()) run_error(e, "WRITE " + std::string(LIST_FILE));
}

// Stored SI values scaled to the units shown, in the build's working type.
WorkReal scaled(const CircuitRecord& r, int k, long double factor) { return r.V(k) * WorkReal(factor); }
WorkReal divided(const CircuitRecord& r, int k, long double divisor) { return r.V(k) / WorkReal(divisor); }

std::string n(const CircuitRecord& r, int k, int w) { return int_text(r.N(k), w); }

void write_preamble() {
    const int mode = DEFAULTS.LPT;
    if (mode == 1 || mode == 9 || mode == 10 || mode == 24) {
        out(ESC + "2");  // 1/6-inch line spacing
        flush_out();
    } else if (mode == 50) {
        out(ESC + "&l6D" + ESC + "(s10H" + ESC + "(s3T");  // 6 lines per inch, 10 pitch, Courier
        flush_out();
    }
    out(LINE_END + " **************   " + DATAFILE_NAME + "  Rev." + int_text(REV) + "   ***   " + DATE_TEXT() +
        "   **************" + "\n" + LINE_END);
}

std::string head_text(const CircuitRecord& r) {
    return "      NONODES =" + n(r, 1, 3) + "    NODEIN =" + n(r, 2, 3) + "    NODEOUT =" + n(r, 3, 3) +
           "    NODECOM =" + n(r, 4, 3) + LINE_END + LINE_END;
}

std::string heading_text() {
    return "  N1  N2" + blanks(9) + "R(Ohm)" + blanks(12) + "C(uF)" + blanks(13) + "L(mH)" + "  +  R(Ohm)" + LINE_END;
}

std::string bjt_text(const CircuitRecord& r) {
    return "  BJT" + n(r, 1, 5) + n(r, 2, 3) + n(r, 3, 3) + blanks(5) + "Beta =" + real_text(r.V(1), 6, 0) + blanks(8) +
           "Ic  =" + real_text(scaled(r, 2, 1e3L), 7, 2) + "mA" + blanks(5) + "Ft  =" +
           real_text(scaled(r, 3, 1e-6L), 5, 0) + "MHz" + LINE_END + blanks(21) + "Cbc  =" +
           real_text(scaled(r, 4, 1e12L), 6, 1) + "pF" + blanks(6) + "Cbe =" + real_text(scaled(r, 5, 1e12L), 6, 1) +
           "pF" + blanks(6) + "Cce =" + real_text(scaled(r, 6, 1e12L), 6, 1) + "pF" + LINE_END;
}

std::string amp_text(const CircuitRecord& r) {
    const WorkReal gain_db = WorkReal(20) * ln(r.V(1)) / ln(WorkReal(10));
    return "  AMP" + n(r, 1, 5) + n(r, 2, 3) + n(r, 3, 3) + blanks(5) + "Gain =" + real_text(gain_db, 5, 0) +
           "dB      Rin =" + real_text(divided(r, 2, 1e6L), 7, 1) + "MOhm    f =" + real_text(divided(r, 3, 1e6L), 8, 3) +
           "MHz" + LINE_END;
}

std::string tfm_text(const CircuitRecord& r) {
    return "  TFM" + n(r, 1, 5) + n(r, 2, 3) + n(r, 3, 3) + n(r, 4, 3) + blanks(7) + "Ratio =" + real_text(r.V(1), 11, 4) +
           LINE_END;
}

std::string fet_text(const CircuitRecord& r) {
    return "  FET" + n(r, 1, 5) + n(r, 2, 3) + n(r, 3, 3) + blanks(5) + "Gm =" + real_text(scaled(r, 1, 1e3L), 6, 1) +
           "mA/V  Cgd =" + real_text(scaled(r, 2, 1e12L), 5, 1) + "pF  Cgs =" + real_text(scaled(r, 3, 1e12L), 5, 1) +
           "pF  Cds =" + real_text(scaled(r, 4, 1e12L), 5, 1) + "pF" + LINE_END;
}

std::string m_text(const CircuitRecord& r) {
    return "   M" + n(r, 1, 6) + n(r, 2, 3) + n(r, 3, 3) + n(r, 4, 3) + "    Lp =" + real_text(scaled(r, 1, 1e3L), 12, 4) +
           "mH   Ls =" + real_text(scaled(r, 2, 1e3L), 12, 4) + "mH   K =" + real_text(r.V(3), 6, 3) + LINE_END +
           blanks(23) + "Rp =" + real_text(r.V(4), 10, 2) + " Ohm" + blanks(3) + "Rs =" + real_text(r.V(5), 10, 2) +
           " Ohm" + LINE_END;
}

// The line of two-terminal components left open for the next one: its pair and the kind
// in its rightmost column. A component joins it only when it is of that pair and belongs
// in a column further right, as the file's order gives; YPAR and BLANK records, which list
// nothing, leave it open. Anything else in a damaged or foreign file (a pair after another
// kind, a repeated or unordered kind) starts a line of its own, so no value lands under
// another pair, in another column, or on a line without its nodes.
struct OpenLine {
    bool open = false;
    int n1 = 0;
    int n2 = 0;
    int kind = 0;
};

void list_two_terminal(const CircuitRecord& r, OpenLine& line) {
    const int kind = r.KIND();
    const bool same_pair = line.open && kind > line.kind && r.N(1) == line.n1 && r.N(2) == line.n2;
    if (!same_pair) out(LINE_END + n(r, 1, 4) + n(r, 2, 3));
    if (kind == K_R) {
        out(blanks(4) + real_text(r.V(1), 12, 1));
    } else if (kind == K_C) {
        if (!same_pair) out(blanks(16));
        out(blanks(4) + real_text(scaled(r, 1, 1e6L), 15, 7));
    } else {
        if (!same_pair) out(blanks(35));
        else if (line.kind == K_R) out(blanks(19));
        out(blanks(4) + real_text(scaled(r, 1, 1e3L), 13, 4) + blanks(3) + real_text(r.V(2), 6, 1));
    }
    line = OpenLine{true, r.N(1), r.N(2), kind};
}

// A group of one kind of multi-terminal component, preceded by an empty line.
void list_group_member(const std::string& text, int kind, int prev_kind) {
    if (prev_kind != kind) out(LINE_END);
    out(text);
}

// prev_kind is the kind of the record before, whatever it listed.
void list_record(const CircuitRecord& r, int prev_kind, OpenLine& line) {
    const int kind = r.KIND();
    if (kind >= K_BJT && kind <= K_M && prev_kind >= K_HEAD && prev_kind <= K_L) out(LINE_END);
    if (kind >= K_R && kind <= K_L && prev_kind == K_HEAD) out(heading_text());
    switch (kind) {
    case K_HEAD: out(head_text(r)); break;
    case K_R:
    case K_C:
    case K_L: list_two_terminal(r, line); return;
    case K_BJT: list_group_member(bjt_text(r), kind, prev_kind); break;
    case K_AMP: list_group_member(amp_text(r), kind, prev_kind); break;
    case K_TFM: list_group_member(tfm_text(r), kind, prev_kind); break;
    case K_FET: list_group_member(fet_text(r), kind, prev_kind); break;
    case K_M: list_group_member(m_text(r), kind, prev_kind); break;
    case K_YPAR:
    case K_BLANK: return;  // nothing to list; an open line stays open
    default:
        // Only a damaged or foreign file has other kinds: a line of its own says so.
        out(LINE_END + "  ERROR - Illegal record here !   KIND =" + int_text(kind, 4) + LINE_END);
        break;
    }
    line.open = false;
}

}  // namespace

void LIST_COMPONENTS() {
    CREATE_TEXT_OUT(LIST_FILE);
    const bool printing = MENU_ITEM == MI_PRINT;
    if (printing) write_preamble();
    int prev_kind = K_BLANK;  // nothing listed yet
    OpenLine line;
    const long count = RECORD_COUNT();
    CircuitRecord r;
    for (long i = 0; i < count; ++i) {
        READ_RECORD(i, r);
        list_record(r, prev_kind, line);
        prev_kind = r.KIND();
    }
    if (printing) PRINT_TEXT_OUT();
    else SHOW_TEXT_OUT();
    if (int e = dos_erase(LIST_FILE)) run_error(e, "ERASE " + std::string(LIST_FILE));
}

}  // namespace korvu
