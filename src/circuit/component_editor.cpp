#include "circuit/component_editor.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "circuit/circuit_file.h"
#include "circuit/nodes.h"
#include "core/numtext.h"
#include "core/real6.h"
#include "core/workreal.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "ui/console_utils.h"

namespace korvu {

namespace {

constexpr int LINE_LEN = 78;      // positions 1..78 of the line buffer
constexpr int MAX_NUMBERS = 9;
constexpr std::size_t INPUT_CAP = 127;  // what the line input takes before dropping keys
constexpr int MAX_NODE = 50;

using Real6Bytes = std::array<std::uint8_t, REAL6_SIZE>;

// Defaults and limits go into the file as these exact stored forms.
constexpr Real6Bytes R6_1E_15 = {0x4F, 0x3B, 0xF7, 0x7C, 0x1D, 0x10};
constexpr Real6Bytes R6_1E_12 = {0x59, 0x6F, 0x09, 0xCC, 0xBC, 0x0C};
constexpr Real6Bytes R6_ONE = {0x81, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr Real6Bytes R6_10000 = {0x8E, 0x00, 0x00, 0x00, 0x40, 0x1C};
constexpr Real6Bytes R6_1E7 = {0x98, 0x00, 0x00, 0x80, 0x96, 0x18};
constexpr Real6Bytes R6_3E8 = {0x9D, 0x00, 0x00, 0x18, 0x0D, 0x0F};

struct KindEntry {
    char key;
    Kind kind;
    const char* hint;  // UTF-8, shown on the message line
    int min_count, max_count, delete_count;
};

const KindEntry KINDS[] = {
    {'R', K_R, "Node_1  Node_2  [D ◄─┘]  R(Ω) ◄─┘", 3, 3, 2},
    {'C', K_C, "Node_1  Node_2  [D ◄─┘]  C(µF) ◄─┘", 3, 3, 2},
    {'L', K_L, "Node_1  Node_2  [D ◄─┘]  L(mH) R(Ω)  ◄─┘", 3, 4, 2},
    {'B', K_BJT, "Nodes(b-c-e)  [D ◄─┘]  Beta  Ic(mA)  Ft(MHz)  Cbc  Cbe  Cce(pF) ◄─┘", 5, 9, 3},
    {'A', K_AMP, "Nodes(I/P+ I/P- O/P)  [D ◄─┘]  Gain(dB)  Zin(MΩ)  f-3dB(MHz)  ◄─┘", 3, 6, 3},
    {'T', K_TFM, "Nodes(Pri_S Pri_F Sec_S Sec_F)  [D ◄─┘]  Ratio(1:n)  ◄─┘", 5, 5, 4},
    {'M', K_M, "Nodes(Pri_S Pri_F Sec_S Sec_F)  [D ◄─┘]  Lp(mH)  Ls(mH)  K  Rp(Ω)  Rs(Ω) ◄─┘", 7, 9,
     4},
    {'F', K_FET, "Nodes(g-d-s)  [D ◄─┘]  Gm(mA/V)  Cgd  Cgs  Cds(pF) ◄─┘", 4, 7, 3},
};

const KindEntry* kind_of_key(char key) {
    for (const KindEntry& k : KINDS)
        if (k.key == key) return &k;
    return nullptr;
}

bool beyond_real6(long double x) {
    std::uint8_t tmp[REAL6_SIZE];
    return !real6_encode(x, tmp);
}

// a × b, or false when the product leaves the 6-byte real's range (checked before the
// working type computes it: in korvu-real that would be a floating overflow).
bool times(WorkReal a, WorkReal b, WorkReal& out) {
    if (beyond_real6(to_ld(a) * to_ld(b))) return false;
    out = a * b;
    return true;
}

// Whether exp(x) stays well inside the 6-byte real's range; the small margin covers the
// rounding of the working type's own exponential.
bool exp_fits(WorkReal x) {
    return !beyond_real6(std::exp(to_ld(x)) * (1.0L + 0x1p-30L));
}

long double stored(const CircuitRecord& r, int k) { return real6_decode(r.V_bytes(k)); }

void put_const(CircuitRecord& r, int k, const Real6Bytes& c) {
    std::memcpy(r.V_bytes(k), c.data(), REAL6_SIZE);
}

// Limits compare the stored form, so a value that rounds onto the limit is kept.
void raise_to(CircuitRecord& r, int k, const Real6Bytes& c) {
    if (stored(r, k) < real6_decode(c.data())) put_const(r, k, c);
}
void lower_to(CircuitRecord& r, int k, const Real6Bytes& c) {
    if (stored(r, k) > real6_decode(c.data())) put_const(r, k, c);
}

// A node number rounded to a whole number in 1..50. The range test comes before any
// narrowing, so no large number can wrap into the 8-bit field.
bool node_number(WorkReal x, std::uint8_t& n) {
    if (x > WorkReal(255)) return false;
    const long long v = round_whole(x);
    if (v < 1 || v > MAX_NODE) return false;
    n = static_cast<std::uint8_t>(v);
    return true;
}

// The line as the editor sees it: position 1 is the key, 2..78 the rest of the line.
struct LineBuffer {
    char at[LINE_LEN + 1];
    LineBuffer() { std::memset(at, ' ', sizeof at); }
};

char upcase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Position 2 must be blank; after it only blanks, points, digits and one D that follows a
// blank and ends the line.
void check_syntax(const LineBuffer& line, LineOutcome& out) {
    if (line.at[2] != ' ') out.accepted = false;
    for (int p = 3; p <= LINE_LEN; ++p) {
        const char c = line.at[p];
        if (!(c == ' ' || c == '.' || (c >= '0' && c <= '9') || c == 'D')) out.accepted = false;
        if (out.delete_request && c != ' ') out.accepted = false;
        if (c == 'D') {
            if (line.at[p - 1] == ' ') out.delete_request = true;
            else out.accepted = false;
        }
    }
}

// Unsigned decimals without exponent; a second point in a number is ignored. A number that
// outgrows the 6-byte real rejects the line.
int scan_numbers(const LineBuffer& line, WorkReal num[MAX_NUMBERS + 1], LineOutcome& out) {
    const WorkReal TEN = 10;
    int count = 0;
    bool fraction = false;
    WorkReal step = 0.1L;
    for (int p = 3; p <= LINE_LEN && out.accepted; ++p) {
        const char c = line.at[p];
        if (c == ' ' || c == 'D') continue;
        if (line.at[p - 1] == ' ') {
            if (++count > MAX_NUMBERS) {
                out.accepted = false;
                break;
            }
            fraction = false;
            step = 0.1L;
        }
        if (c == '.') {
            fraction = true;
            continue;
        }
        const int d = c - '0';
        if (!fraction) {
            if (beyond_real6(to_ld(num[count]) * 10 + d)) {
                out.accepted = false;
                break;
            }
            num[count] = num[count] * TEN + WorkReal(d);
        } else {
            num[count] = num[count] + WorkReal(d) * step;
            step = step / TEN;
        }
    }
    return count;
}

// Nodes and values from the number list, by kind. False rejects the line.
bool build_record(CircuitRecord& rec, const KindEntry& kind, const WorkReal num[MAX_NUMBERS + 1],
                  int count, bool del) {
    static const WorkReal KILO = 1000, MEGA = 1000000, TERA = 1e12L;
    static const WorkReal LN10 = ln(WorkReal(10));
    bool ok = true;
    std::uint8_t n = 0;

    if (node_number(num[1], n)) rec.set_N(1, n); else ok = false;
    if (node_number(num[2], n)) rec.set_N(2, n); else ok = false;
    auto node = [&](int k) {
        if (node_number(num[k], n)) rec.set_N(k, n); else ok = false;
    };
    auto put = [&](int k, WorkReal x) {
        if (!rec.set_V(k, x)) ok = false;
    };
    auto put_mega = [&](int k, int i) {
        WorkReal v;
        if (times(num[i], MEGA, v)) put(k, v); else ok = false;
    };
    // Small scales divide by an exact power of ten, so 10 mH is stored as the 6-byte real
    // nearest to 0.01 in both builds.
    auto pico_or_default = [&](int k, int i) {
        if (count >= i) put(k, num[i] / TERA); else put_const(rec, k, R6_1E_12);
    };

    switch (kind.kind) {
    case K_R:
        put(1, num[3]);
        raise_to(rec, 1, R6_1E_15);
        break;
    case K_C:
        put(1, num[3] / MEGA);
        break;
    case K_L:
        put(1, num[3] / KILO);
        if (count >= 4) put(2, num[4]); else put_const(rec, 2, R6_1E_15);
        raise_to(rec, 2, R6_1E_15);
        break;
    case K_BJT:
        node(3);
        put(1, num[4]);
        put(2, num[5] / KILO);
        if (count >= 6) put_mega(3, 6); else put_const(rec, 3, R6_3E8);
        raise_to(rec, 3, R6_ONE);
        pico_or_default(4, 7);
        pico_or_default(5, 8);
        pico_or_default(6, 9);
        // The analysis divides by Beta.
        if (!del && stored(rec, 1) == 0.0L) ok = false;
        break;
    case K_AMP:
        node(3);
        if (count >= 4) {
            WorkReal t;
            if (!times(num[4], LN10, t)) {
                ok = false;
            } else {
                const WorkReal x = t / WorkReal(20);
                if (exp_fits(x)) put(1, exp(x)); else ok = false;
            }
        } else {
            put_const(rec, 1, R6_10000);
        }
        if (count >= 5) put_mega(2, 5); else put_const(rec, 2, R6_1E7);
        if (count >= 6) put_mega(3, 6); else put_const(rec, 3, R6_1E7);
        raise_to(rec, 3, R6_ONE);
        // The analysis divides by Zin.
        if (!del && stored(rec, 2) == 0.0L) ok = false;
        break;
    case K_TFM:
        node(3);
        node(4);
        put(1, num[5]);
        break;
    case K_FET:
        node(3);
        put(1, num[4] / KILO);
        pico_or_default(2, 5);
        pico_or_default(3, 6);
        pico_or_default(4, 7);
        break;
    case K_M:
        node(3);
        node(4);
        put(1, num[5] / KILO);
        put(2, num[6] / KILO);
        put(3, num[7]);
        lower_to(rec, 3, R6_ONE);
        if (count >= 8) put(4, num[8]); else put_const(rec, 4, R6_1E_15);
        raise_to(rec, 4, R6_1E_15);
        if (count >= 9) put(5, num[9]); else put_const(rec, 5, R6_1E_15);
        raise_to(rec, 5, R6_1E_15);
        break;
    default:
        return false;
    }

    if (del) {
        if (count != kind.delete_count) ok = false;
    } else if (count < kind.min_count || count > kind.max_count) {
        ok = false;
    }

    const int n1 = rec.N(1), n2 = rec.N(2), n3 = rec.N(3), n4 = rec.N(4);
    switch (kind.kind) {
    case K_R: case K_C: case K_L:
        if (n1 == n2) ok = false;
        if (n1 > n2) {
            rec.set_N(1, static_cast<std::uint8_t>(n2));
            rec.set_N(2, static_cast<std::uint8_t>(n1));
        }
        break;
    case K_BJT: case K_AMP: case K_FET:
        if (ALL_EQUAL3(n1, n2, n3)) ok = false;
        break;
    default:
        if (ALL_EQUAL4(n1, n2, n3, n4)) ok = false;
        break;
    }
    return ok;
}

}  // namespace

LineOutcome READ_COMPONENT(CircuitRecord& rec) {
    LineOutcome out;
    LineBuffer line;

    WRITE("* ");
    MESSAGE_LINE("R  C  L  M  T  B  F  A or G to go on");
    const char key = GET_KEY();
    // An extended key's scan code is not a typed character: drop it.
    if (key == 0) con().read_key();
    con().write(key);
    if (key == 'G') {
        out.finished = true;
        out.accepted = false;
        return out;
    }

    const KindEntry* kind = kind_of_key(key);
    if (kind) MESSAGE_LINE(CP(kind->hint));
    else out.accepted = false;

    line.at[1] = key;
    if (key != 13) {
        const std::string typed = con().read_line(INPUT_CAP);
        for (int p = 2; p <= LINE_LEN; ++p) {
            const std::size_t i = static_cast<std::size_t>(p - 2);
            line.at[p] = i < typed.size() ? upcase(typed[i]) : ' ';
        }
    }

    WorkReal num[MAX_NUMBERS + 1] = {};
    rec.set_VER(0);
    for (int k = 1; k <= 4; ++k) rec.set_N(k, 0);
    rec.set_KIND(kind ? kind->kind : 0);

    check_syntax(line, out);
    const int count = scan_numbers(line, num, out);
    if (out.accepted && !build_record(rec, *kind, num, count, out.delete_request))
        out.accepted = false;
    return out;
}

void SORT_CIRCUIT() {
    bool swapped;
    do {
        swapped = false;
        const long n = RECORD_COUNT();
        if (n < 2) return;
        CircuitRecord a, b;  // a: record i as it now stands
        READ_RECORD(0, a);
        for (long i = 0; i + 1 < n; ++i) {
            READ_RECORD(i + 1, b);
            if (SORT_KEY(a) > SORT_KEY(b)) {
                WRITE_RECORD(i, b);
                WRITE_RECORD(i + 1, a);
                swapped = true;
            } else {
                a = b;
            }
        }
    } while (swapped);
}

void STORE_COMPONENT(const CircuitRecord& rec, bool delete_request) {
    const long n = RECORD_COUNT();
    CircuitRecord r;
    long p = 1;
    while (p < n) {
        READ_RECORD(p, r);
        if (SAME_COMPONENT(r, rec)) break;
        ++p;
    }
    WRITE_RECORD(p, rec);

    if (!delete_request) {
        // Walk back from where it was written; a replaced record already stands in order.
        const std::int32_t key = SORT_KEY(rec);
        bool placed = false;
        for (long i = p; i > 0 && !placed; --i) {
            READ_RECORD(i - 1, r);
            if (key < SORT_KEY(r)) {
                WRITE_RECORD(i, r);
            } else {
                WRITE_RECORD(i, rec);
                placed = true;
            }
        }
        if (!placed) {
            // Record 0 is not a HEAD record: it has moved down, so the new record takes
            // its place and nothing is lost.
            WRITE_RECORD(0, rec);
            WRITELN("SORT ERROR\a");
        }
        return;
    }

    // Close the gap; a component that was not there was appended above and goes again.
    for (long i = p;; ++i) {
        if (i + 1 >= RECORD_COUNT()) {
            TRUNCATE_RECORDS(i);
            break;
        }
        READ_RECORD(i + 1, r);
        WRITE_RECORD(i, r);
    }
}

void EDIT_COMPONENTS() {
    WRITELN();
    SORT_CIRCUIT();
    CircuitRecord rec;  // kept across lines: unused value fields keep the last line's bytes
    for (;;) {
        const LineOutcome line = READ_COMPONENT(rec);
        if (line.finished) break;
        if (line.accepted) STORE_COMPONENT(rec, line.delete_request);
        else WRITELN("TYPING ERROR\a");
    }
    DEFINE_NODES();
}

}  // namespace korvu
