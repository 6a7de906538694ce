#include "printer/listing.h"

#include <string>

#include "open_circuit/circuit_file.h"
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

std::string n(const CircuitRecord& r, int k, int w) { return int_text(r.N(k), w); }

// Fixed point with a minus sign whenever the value is negative, also when it rounds to zero.
std::string fixed(WorkReal x, int w, int d) {
    std::string s = real_text(x, w, d);
    if (!(x < WorkReal(0)) || s.find('-') != std::string::npos) return s;
    const std::size_t digits = s.find_first_not_of(' ');
    return pad_left("-" + s.substr(digits), w);
}

// A value the build cannot compute in the units shown (korvu-real: beyond the 6-byte
// real) is written as a word in its field; the listing goes on.
template <class F>
std::string value(F compute, int w, int d) {
    try {
        return fixed(compute(), w, d);
    } catch (const RunError&) {
        return pad_left("overflow", w);
    }
}

std::string v(const CircuitRecord& r, int k, int w, int d) {
    return value([&] { return r.V(k); }, w, d);
}
std::string scaled(const CircuitRecord& r, int k, long double factor, int w, int d) {
    return value([&] { return r.V(k) * WorkReal(factor); }, w, d);
}
std::string divided(const CircuitRecord& r, int k, long double divisor, int w, int d) {
    return value([&] { return r.V(k) / WorkReal(divisor); }, w, d);
}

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
    return "  BJT" + n(r, 1, 5) + n(r, 2, 3) + n(r, 3, 3) + blanks(5) + "Beta =" + v(r, 1, 6, 0) + blanks(8) +
           "Ic  =" + scaled(r, 2, 1e3L, 7, 2) + "mA" + blanks(5) + "Ft  =" +
           scaled(r, 3, 1e-6L, 5, 0) + "MHz" + LINE_END + blanks(21) + "Cbc  =" +
           scaled(r, 4, 1e12L, 6, 1) + "pF" + blanks(6) + "Cbe =" + scaled(r, 5, 1e12L, 6, 1) +
           "pF" + blanks(6) + "Cce =" + scaled(r, 6, 1e12L, 6, 1) + "pF" + LINE_END;
}

// A gain of 0 or below has no decibel value: it is shown as the plain ratio it is.
std::string gain_text(const CircuitRecord& r) {
    if (!(r.V(1) > WorkReal(0))) return v(r, 1, 5, 2) + " V/V    Rin =";
    return value([&] { return WorkReal(20) * ln(r.V(1)) / ln(WorkReal(10)); }, 5, 0) + "dB      Rin =";
}

std::string amp_text(const CircuitRecord& r) {
    return "  AMP" + n(r, 1, 5) + n(r, 2, 3) + n(r, 3, 3) + blanks(5) + "Gain =" + gain_text(r) +
           divided(r, 2, 1e6L, 7, 1) + "MOhm    f =" + divided(r, 3, 1e6L, 8, 3) +
           "MHz" + LINE_END;
}

std::string tfm_text(const CircuitRecord& r) {
    return "  TFM" + n(r, 1, 5) + n(r, 2, 3) + n(r, 3, 3) + n(r, 4, 3) + blanks(7) + "Ratio =" + v(r, 1, 11, 4) +
           LINE_END;
}

std::string fet_text(const CircuitRecord& r) {
    return "  FET" + n(r, 1, 5) + n(r, 2, 3) + n(r, 3, 3) + blanks(5) + "Gm =" + scaled(r, 1, 1e3L, 6, 1) +
           "mA/V  Cgd =" + scaled(r, 2, 1e12L, 5, 1) + "pF  Cgs =" + scaled(r, 3, 1e12L, 5, 1) +
           "pF  Cds =" + scaled(r, 4, 1e12L, 5, 1) + "pF" + LINE_END;
}

std::string m_text(const CircuitRecord& r) {
    return "   M" + n(r, 1, 6) + n(r, 2, 3) + n(r, 3, 3) + n(r, 4, 3) + "    Lp =" + scaled(r, 1, 1e3L, 12, 4) +
           "mH   Ls =" + scaled(r, 2, 1e3L, 12, 4) + "mH   K =" + v(r, 3, 6, 3) + LINE_END +
           blanks(23) + "Rp =" + v(r, 4, 10, 2) + " Ohm" + blanks(3) + "Rs =" + v(r, 5, 10, 2) +
           " Ohm" + LINE_END;
}

// The previous record, whatever its kind: a two-terminal component joins the line of the
// record before when it has the same nodes, and the kind before decides the fillers and the
// empty line ahead of a group.
struct Previous {
    int n1 = 0;
    int n2 = 0;
    int kind = K_BLANK;  // nothing listed yet
};

void list_two_terminal(const CircuitRecord& r, const Previous& prev) {
    const int kind = r.KIND();
    const bool new_pair = r.N(1) != prev.n1 || r.N(2) != prev.n2;
    if (new_pair) out(LINE_END + n(r, 1, 4) + n(r, 2, 3));
    if (kind == K_R) {
        out(blanks(4) + v(r, 1, 12, 1));
    } else if (kind == K_C) {
        if (new_pair) out(blanks(16));
        out(blanks(4) + scaled(r, 1, 1e6L, 15, 7));
    } else {
        if (new_pair) out(blanks(35));
        else if (prev.kind == K_R) out(blanks(19));
        out(blanks(4) + scaled(r, 1, 1e3L, 13, 4) + blanks(3) + v(r, 2, 6, 1));
    }
}

// A group of one kind of multi-terminal component, preceded by an empty line.
void list_group_member(const std::string& text, int kind, int prev_kind) {
    if (prev_kind != kind) out(LINE_END);
    out(text);
}

// Lists r and makes it the previous record.
void list_record(const CircuitRecord& r, Previous& prev) {
    const int kind = r.KIND();
    if (kind >= K_BJT && kind <= K_M && prev.kind >= K_HEAD && prev.kind <= K_L) out(LINE_END);
    if (kind >= K_R && kind <= K_L && prev.kind == K_HEAD) out(heading_text());
    switch (kind) {
    case K_HEAD: out(head_text(r)); break;
    case K_R:
    case K_C:
    case K_L: list_two_terminal(r, prev); break;
    case K_BJT: list_group_member(bjt_text(r), kind, prev.kind); break;
    case K_AMP: list_group_member(amp_text(r), kind, prev.kind); break;
    case K_TFM: list_group_member(tfm_text(r), kind, prev.kind); break;
    case K_FET: list_group_member(fet_text(r), kind, prev.kind); break;
    case K_M: list_group_member(m_text(r), kind, prev.kind); break;
    case K_YPAR:
    case K_BLANK: break;  // nothing to list
    default:
        // Only a damaged or foreign file has other kinds: a line of its own says so, and
        // what follows lists as after nothing.
        out(LINE_END + "  ERROR - Illegal record here !   KIND =" + int_text(kind, 4) + LINE_END);
        prev = Previous{};
        return;
    }
    prev = Previous{r.N(1), r.N(2), kind};
}

}  // namespace

void LIST_COMPONENTS() {
    CREATE_TEXT_OUT(LIST_FILE);
    // The report file goes whatever ends the listing.
    try {
        const bool printing = MENU_ITEM == MI_PRINT;
        if (printing) write_preamble();
        Previous prev;
        const long count = RECORD_COUNT();
        CircuitRecord r;
        for (long i = 0; i < count; ++i) {
            READ_RECORD(i, r);
            list_record(r, prev);
        }
        if (printing) PRINT_TEXT_OUT();
        else SHOW_TEXT_OUT();
    } catch (...) {
        VIEW_TEXT_FILE.close();
        dos_erase(LIST_FILE);
        throw;
    }
    if (int e = dos_erase(LIST_FILE)) run_error(e, "ERASE " + std::string(LIST_FILE));
}

}  // namespace korvu
