#include "edit/component_editor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "open_circuit/circuit_file.h"
#include "analysis/kinds.h"
#include "edit/nodes.h"
#include "core/build.h"
#include "core/numtext.h"
#include "core/real6.h"
#include "core/workreal.h"
#include "console/console.h"
#include "core/cp437.h"
#include "console/keys.h"
#include "ui/circuit_notices.h"
#include "ui/console_utils.h"

namespace korvu::inline KORVU_NS {

namespace {

constexpr int LINE_LEN = 78;      // positions 1..78 of the line buffer
constexpr int MAX_NUMBERS = 9;
constexpr std::size_t INPUT_CAP = 127;  // what the line input takes before dropping keys
constexpr int MAX_NODE = 50;
constexpr long MAX_RECORDS = 32767;  // record positions are 16-bit counts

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
// outgrows the working type rejects the line: in korvu-real that is the 6-byte real, in
// korvu-ext no typed line reaches its limit. Whether the value can be stored is decided on
// the scaled value.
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
            if (BUILD_IS_REAL && beyond_real6(to_ld(num[count]) * 10 + d)) {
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

// The stored value of field k from typed number x, by the field's scale; false when it
// leaves the 6-byte real's range.
bool scaled_value(const ValueField& f, WorkReal x, WorkReal& out) {
    static const WorkReal KILO = 1000, MEGA = 1000000, TERA = 1e12L;
    static const WorkReal LN10 = ln(WorkReal(10));
    switch (f.scale) {
    case Scale::PLAIN: out = x; return true;
    // Small scales divide by an exact power of ten, so 10 mH is stored as the 6-byte real
    // nearest to 0.01 in both builds.
    case Scale::PER_KILO: out = x / KILO; return true;
    case Scale::PER_MEGA: out = x / MEGA; return true;
    case Scale::PER_TERA: out = x / TERA; return true;
    case Scale::TIMES_MEGA: return times(x, MEGA, out);
    case Scale::DECIBEL: {
        WorkReal t;
        if (!times(x, LN10, t)) return false;
        const WorkReal e = t / WorkReal(20);
        if (!exp_fits(e)) return false;
        out = exp(e);
        return true;
    }
    }
    return false;
}

// Nodes and values from the number list. False rejects the line.
bool build_record(CircuitRecord& rec, const KindInfo& kind, const WorkReal num[MAX_NUMBERS + 1],
                  int count, bool del) {
    bool ok = true;
    for (int k = 1; k <= kind.nodes; ++k) {
        std::uint8_t n = 0;
        if (node_number(num[k], n)) rec.set_N(k, n); else ok = false;
    }

    // Value k is number nodes + k; a required one is stored even when the line (a delete
    // line) leaves it out.
    for (int k = 1; k <= kind.field_count; ++k) {
        const ValueField& f = kind.fields[k - 1];
        const int i = kind.nodes + k;
        WorkReal v;
        if (f.deflt && count < i) put_const(rec, k, *f.deflt);
        else if (!scaled_value(f, num[i], v) || !rec.set_V(k, v)) ok = false;
        if (f.floor) raise_to(rec, k, *f.floor);
        if (f.ceiling) lower_to(rec, k, *f.ceiling);
        // The analysis divides by it.
        if (f.nonzero && !del && stored(rec, k) == 0.0L) ok = false;
    }

    if (del) {
        if (count != kind.delete_count) ok = false;
    } else if (count < kind.min_count || count > kind.max_count) {
        ok = false;
    }

    const int n1 = rec.N(1), n2 = rec.N(2), n3 = rec.N(3), n4 = rec.N(4);
    switch (kind.nodes) {
    case 2:
        if (n1 == n2) ok = false;
        if (n1 > n2) {
            rec.set_N(1, static_cast<std::uint8_t>(n2));
            rec.set_N(2, static_cast<std::uint8_t>(n1));
        }
        break;
    case 3:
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
    // An extended key's scan code is not a typed character: drop it.
    const PcKey typed_key = read_pc_key();
    const char key = typed_key.extended ? '\0' : static_cast<char>(typed_key.code);
    con().write(key);
    if (key == 'G') {
        out.finished = true;
        out.accepted = false;
        return out;
    }

    const KindInfo* kind = kind_of_key(key);
    if (kind) MESSAGE_LINE(CP(kind->hint));
    else out.accepted = false;

    line.at[1] = key;
    if (key != KEY_ENTER) {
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

void sort_circuit() {
    const long n = RECORD_COUNT();
    if (n < 3) return;
    std::vector<CircuitRecord> all(static_cast<std::size_t>(n));
    READ_RECORDS(0, n, all.data());
    // Record 0 is the HEAD and never moves, whatever its bytes. The adjacent swaps of the
    // ordering pass give the stable order by key.
    const auto by_key = [](const CircuitRecord& a, const CircuitRecord& b) { return SORT_KEY(a) < SORT_KEY(b); };
    if (std::is_sorted(all.begin() + 1, all.end(), by_key)) return;
    std::stable_sort(all.begin() + 1, all.end(), by_key);
    // One replacement of the file, never pairs of writes that an end between them would
    // leave as a lost and a doubled record.
    REPLACE_RECORDS(all.data(), n, n);
}

void store_component(const CircuitRecord& rec, bool delete_request) {
    const long n = RECORD_COUNT();
    CircuitRecord r;
    long p = 1;
    while (p < n) {
        READ_RECORD(p, r);
        if (same_component(r, rec)) break;
        ++p;
    }

    // Whatever moves other records is one replacement of the file; single writes stand
    // alone. So the file holds every record once at any moment the program may end.
    if (delete_request) {
        if (p == n) return;  // not there: nothing changes
        if (p == n - 1) {
            TRUNCATE_RECORDS(p);
            return;
        }
        std::vector<CircuitRecord> all(static_cast<std::size_t>(n));
        READ_RECORDS(0, n, all.data());
        all.erase(all.begin() + p);
        REPLACE_RECORDS(all.data(), n - 1, n);
        return;
    }

    if (p < n) {
        WRITE_RECORD(p, rec);  // the same component: its key, and so the order, stays
        return;
    }

    if (n >= MAX_RECORDS) {
        WRITELN(" ERROR - The file holds " + int_text(n) + " records - no more can be added !" + SIX_BELLS);
        return;
    }

    // A new component goes after the last record whose key is not larger. Record 0 never
    // moves: when even it sorts after the new record, the file is damaged and says so.
    const std::int32_t key = SORT_KEY(rec);
    long i = n;
    while (i > 1) {
        READ_RECORD(i - 1, r);
        if (!(key < SORT_KEY(r))) break;
        --i;
    }
    bool sort_error = false;
    if (i == 1) {
        READ_RECORD(0, r);
        sort_error = key < SORT_KEY(r);
    }
    if (i == n) {
        WRITE_RECORD(n, rec);
    } else {
        std::vector<CircuitRecord> all(static_cast<std::size_t>(n));
        READ_RECORDS(0, n, all.data());
        all.insert(all.begin() + i, rec);
        REPLACE_RECORDS(all.data(), n + 1, n);
    }
    if (sort_error) WRITELN("SORT ERROR\a");
}

namespace {

// A file the editor leaves as it is: more records than its 16-bit positions count (the
// first deletion would cut it), or a record with a node no typed line can give (a damaged
// or foreign file, whose order key would overflow).
bool refused_file() {
    const long n = whole_record_count();
    std::string why;
    if (n > MAX_RECORDS) {
        why = " ERROR - The file holds " + int_text(n) + " records - at most " + int_text(MAX_RECORDS) +
              " can be edited !";
    } else if (n > 1) {
        std::vector<CircuitRecord> all(static_cast<std::size_t>(n - 1));
        READ_RECORDS(1, n - 1, all.data());
        for (std::size_t i = 0; i < all.size() && why.empty(); ++i)
            for (int k = 1; k <= 4; ++k)
                if (all[i].N(k) > MAX_NODE) {
                    why = " ERROR - Record " + int_text(static_cast<long long>(i) + 1) + " (" +
                          kind_label(all[i].KIND()) + ") uses node " + int_text(all[i].N(k)) +
                          " - nodes above " + int_text(MAX_NODE) + " cannot be edited !";
                    break;
                }
    }
    if (why.empty()) return false;
    WRITELN(why + SIX_BELLS);
    PRESS_ANYKEY();
    return true;
}

// Another program put a new file in place of the one being edited: a line typed for the
// old one is not stored in it. The editing goes on in the new file where this session holds
// it; false when it must stop.
bool went_on_in_new_file() {
    WRITELN(" " + REPLACED_TEXT() + "\a");
    if (CIRCUIT_FILE.read_only()) {
        WRITELN(" " + READ_ONLY_TEXT() + SIX_BELLS);
        PRESS_ANYKEY();
        return false;
    }
    WRITELN(" The line was not stored - type it again to put it in the new file");
    if (refused_file()) return false;
    sort_circuit();
    return true;
}

}  // namespace

void EDIT_COMPONENTS() {
    WRITELN();
    if (refused_file()) return;
    sort_circuit();
    CircuitRecord rec;  // kept across lines: unused value fields keep the last line's bytes
    for (;;) {
        const LineOutcome line = READ_COMPONENT(rec);
        if (line.finished) break;
        // The line goes into the file the path names now, never over a new one.
        if (FOLLOW_CIRCUIT_FILE() == PathCheck::REPLACED) {
            if (!went_on_in_new_file()) return;
            continue;
        }
        if (line.accepted) store_component(rec, line.delete_request);
        else WRITELN("TYPING ERROR\a");
    }
    DEFINE_NODES();
}

}  // namespace korvu
