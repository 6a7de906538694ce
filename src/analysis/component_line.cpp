#include "analysis/component_line.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "analysis/kinds.h"
#include "core/build.h"
#include "core/numtext.h"
#include "core/real6.h"
#include "core/workreal.h"

namespace korvu::inline KORVU_NS {

namespace {

constexpr int LINE_LEN = 1 + COMPONENT_LINE_REST;  // positions 1..78 of the line buffer
constexpr int MAX_NUMBERS = 9;
constexpr int MAX_NODE = 50;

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
bool exp_fits(WorkReal x) { return !beyond_real6(std::exp(to_ld(x)) * (1.0L + 0x1p-30L)); }

long double stored(const CircuitRecord& r, int k) { return real6_decode(r.V_bytes(k)); }

void put_const(CircuitRecord& r, int k, const Real6Bytes& c) { std::memcpy(r.V_bytes(k), c.data(), REAL6_SIZE); }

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

void refuse(ComponentLine& out, const std::string& why) {
    if (out.accepted) out.why = why;
    out.accepted = false;
}

std::string shown(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F ? std::string("'") + c + "'" : "character " + std::to_string(u);
}

// Position 2 must be blank; after it only blanks, points, digits and one D that follows a
// blank and ends the line.
void check_syntax(const LineBuffer& line, ComponentLine& out) {
    if (line.at[2] != ' ') refuse(out, "the key letter is not followed by a blank");
    for (int p = 3; p <= LINE_LEN; ++p) {
        const char c = line.at[p];
        if (!(c == ' ' || c == '.' || (c >= '0' && c <= '9') || c == 'D'))
            refuse(out, shown(c) + " at position " + std::to_string(p) +
                            ": a line holds only digits, points, blanks and a D");
        if (out.delete_request && c != ' ') refuse(out, "nothing may follow the D of a delete line");
        if (c == 'D') {
            if (line.at[p - 1] == ' ') out.delete_request = true;
            else refuse(out, "the D of a delete line must follow a blank");
        }
    }
}

// Unsigned decimals without exponent; a second point in a number is ignored. A number that
// outgrows the working type rejects the line: in korvu-real that is the 6-byte real, in
// korvu-ext no typed line reaches its limit. Whether the value can be stored is decided on
// the scaled value.
int scan_numbers(const LineBuffer& line, WorkReal num[MAX_NUMBERS + 1], ComponentLine& out) {
    const WorkReal TEN = 10;
    int count = 0;
    bool fraction = false;
    WorkReal step = 0.1L;
    for (int p = 3; p <= LINE_LEN && out.accepted; ++p) {
        const char c = line.at[p];
        if (c == ' ' || c == 'D') continue;
        if (line.at[p - 1] == ' ') {
            if (++count > MAX_NUMBERS) {
                refuse(out, "more than " + std::to_string(MAX_NUMBERS) + " numbers");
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
                refuse(out, "number " + std::to_string(count) + " is too large to be read");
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

std::string numbers_text(int n) { return std::to_string(n) + (n == 1 ? " number" : " numbers"); }

void check_count(const KindInfo& kind, int count, bool del, ComponentLine& out) {
    const std::string label = kind.label;
    if (del) {
        if (count != kind.delete_count)
            refuse(out, label + " is deleted by its " + std::to_string(kind.delete_count) + " nodes alone, not " +
                            numbers_text(count));
    } else if (count < kind.min_count || count > kind.max_count) {
        const std::string want = kind.min_count == kind.max_count
                                     ? numbers_text(kind.min_count)
                                     : std::to_string(kind.min_count) + " to " + numbers_text(kind.max_count);
        refuse(out, label + " takes " + want + ", nodes included, not " + std::to_string(count));
    }
}

// Nodes and values from the number list.
void build_record(CircuitRecord& rec, const KindInfo& kind, const WorkReal num[MAX_NUMBERS + 1], int count,
                  ComponentLine& out) {
    const bool del = out.delete_request;
    check_count(kind, count, del, out);
    for (int k = 1; k <= kind.nodes; ++k) {
        std::uint8_t n = 0;
        if (node_number(num[k], n)) rec.set_N(k, n);
        else refuse(out, "N" + std::to_string(k) + " is not a whole node number in 1.." + std::to_string(MAX_NODE));
    }

    // Value k is number nodes + k; a required one is stored even when the line (a delete
    // line) leaves it out.
    for (int k = 1; k <= kind.field_count; ++k) {
        const ValueField& f = kind.fields[k - 1];
        const int i = kind.nodes + k;
        WorkReal v;
        if (f.deflt && count < i) put_const(rec, k, *f.deflt);
        else if (!scaled_value(f, num[i], v) || !rec.set_V(k, v))
            refuse(out, std::string(f.name) + " is beyond what a circuit file holds");
        if (f.floor) raise_to(rec, k, *f.floor);
        if (f.ceiling) lower_to(rec, k, *f.ceiling);
        // The analysis divides by it.
        if (f.nonzero && !del && stored(rec, k) == 0.0L)
            refuse(out, std::string(f.name) + " cannot be 0: the analysis divides by it");
    }

    const int n1 = rec.N(1), n2 = rec.N(2), n3 = rec.N(3), n4 = rec.N(4);
    bool one_node = false;
    switch (kind.nodes) {
    case 2:
        one_node = n1 == n2;
        if (n1 > n2) {
            rec.set_N(1, static_cast<std::uint8_t>(n2));
            rec.set_N(2, static_cast<std::uint8_t>(n1));
        }
        break;
    case 3: one_node = n1 == n2 && n2 == n3; break;
    default: one_node = n1 == n2 && n2 == n3 && n3 == n4; break;
    }
    if (one_node) refuse(out, "its nodes are all one node");
}

}  // namespace

ComponentLine read_component_line(char key, std::string_view rest, CircuitRecord& rec) {
    ComponentLine out;
    key = upcase(key);  // the editor's key reading gives it in upper case
    const KindInfo* kind = kind_of_key(key);
    if (!kind) refuse(out, shown(key) + " is the key of no component: R C L M T B F A");

    LineBuffer line;
    line.at[1] = key;
    out.cut = rest.size() > static_cast<std::size_t>(COMPONENT_LINE_REST) &&
              rest.find_first_not_of(' ', COMPONENT_LINE_REST) != std::string_view::npos;
    for (int p = 2; p <= LINE_LEN; ++p) {
        const std::size_t i = static_cast<std::size_t>(p - 2);
        line.at[p] = i < rest.size() ? upcase(rest[i]) : ' ';
    }

    WorkReal num[MAX_NUMBERS + 1] = {};
    rec.set_VER(0);
    for (int k = 1; k <= 4; ++k) rec.set_N(k, 0);
    rec.set_KIND(kind ? kind->kind : 0);

    check_syntax(line, out);
    const int count = scan_numbers(line, num, out);
    if (out.accepted) build_record(rec, *kind, num, count, out);
    return out;
}

}  // namespace korvu
