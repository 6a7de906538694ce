#include "formats/spice_import.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <istream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>

#include "analysis/kinds.h"
#include "analysis/kinds/amplifier.h"
#include "analysis/kinds/bjt.h"
#include "analysis/kinds/coupled_inductors.h"
#include "analysis/kinds/transformer.h"
#include "core/cp437.h"
#include "core/full_text.h"
#include "core/build.h"
#include "core/runerror.h"

namespace korvu::inline KORVU_NS::formats {

namespace {

constexpr int FILE_NODES = 50;  // the node numbers a circuit file's records take

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && blank(s[a])) ++a;
    while (b > a && blank(s[b - 1])) --b;
    return std::string(s.substr(a, b - a));
}

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::string upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// SPICE node names ignore case; 0 and gnd are both ground.
std::string node_name(std::string_view s) {
    std::string n = lower(s);
    return n == "gnd" ? "0" : n;
}

// A node name that is a node number of the circuit file keeps that number.
int numbered(const std::string& n) {
    if (n.empty() || n.size() > 2 || n[0] == '0') return 0;
    for (char c : n)
        if (c < '0' || c > '9') return 0;
    const int v = std::stoi(n);
    return v <= FILE_NODES ? v : 0;
}

std::vector<std::string> tokens(std::string_view s) {
    std::string t;
    for (char c : s) {
        if (c == '(' || c == ')' || c == ',') t += ' ';
        else if (c == '=') t += " = ";
        else t += c;
    }
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && blank(t[i])) ++i;
        std::size_t j = i;
        while (j < t.size() && !blank(t[j])) ++j;
        if (j > i) out.emplace_back(t.substr(i, j - i));
        i = j;
    }
    return out;
}

// ---- The deck's lines ----

struct Statement {
    int line;
    bool comment;  // a comment line korvu netlist writes for import to read
    std::string text;
};

// ";" starts a comment anywhere, "$" when it stands alone between blanks.
std::string cut_tail_comment(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == ';') return s.substr(0, i);
        if (s[i] == '$' && (i == 0 || blank(s[i - 1])) && (i + 1 == s.size() || blank(s[i + 1]))) return s.substr(0, i);
    }
    return s;
}

const char* const KORVU_MARK = "*korvu ";

bool record_header(const std::string& t, int& tag, std::string& label) {
    static const char head[] = "* record ";
    if (t.rfind(head, 0) != 0) return false;
    std::size_t i = sizeof head - 1, j = i;
    while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j;
    if (j == i || j - i > 6 || t.compare(j, 2, ": ") != 0) return false;
    tag = std::stoi(t.substr(i, j - i));
    label = t.substr(j + 2);
    return !label.empty();
}

// ---- Elements ----

struct Element {
    int line = 0;
    std::string name;                // as written
    std::string key;                 // upper case: names are compared without case
    std::vector<std::string> nodes;  // node names
    std::vector<std::string> refs;   // element names, upper case (K, and F of a transformer)
    std::string text;                // the value as written
    long double value = 0;
    int group = -1;                  // the record group it belongs to, or -1
    std::string part;                // its part in that group: "RPI", "L", ...
    int series = -1;                 // an inductor: the resistor found in series with it
    bool merged = false;             // a resistor: taken into an inductor
    int coupling = -1;               // an inductor: the K that couples it
};

// The elements korvu netlist writes for one record are its kind's SPICE_PARTS.

std::vector<std::string> words(const char* s) { return tokens(s ? s : ""); }

struct Group {
    int line;
    int tag;
    std::uint8_t kind;
    std::string slot[5];             // the node names of N1..N4
    std::map<std::string, int> parts;  // part -> element
    std::set<std::string> inner;     // its inner node names
    std::set<std::string> alt;       // parts wired the other way
    std::vector<Element> values;     // the stored values netlist names for the derived ones
};

struct NodeLine {
    int line;
    int in, out, com;
};

struct Parsed {
    std::string title;
    std::vector<Element> els;
    std::vector<Group> groups;
    std::optional<NodeLine> nodes;
    int source = -1;  // the AC input source
};

std::string value_problem(const std::string& name, const std::string& v) {
    if (!v.empty() && (v[0] == '{' || v[0] == '\''))
        return name + " has an expression for its value: give a number";
    if (!v.empty() && std::isalpha(static_cast<unsigned char>(v[0])))
        return name + " names a model or parameter (" + v + ") in place of a value: give a number";
    return name + " has " + (v.empty() ? "no value" : "'" + v + "', which is not a number");
}

void take_value(Element& e, const std::string& v) {
    e.text = v;
    if (!spice_value(v, e.value)) throw DeckError(e.line, value_problem(e.name, v));
}

// An element of a record group, wired as korvu netlist wires that part.
bool parse_part(Element& e, const std::vector<std::string>& t, Group& g, const SpicePart& p) {
    const auto nodes = words(p.nodes), alt = words(p.alt), refs = words(p.refs);
    const std::size_t want = 1 + nodes.size() + refs.size() + 1;
    if (t.size() != want)
        throw DeckError(e.line, e.name + " is not wired as korvu netlist writes the " + kind_label(g.kind) +
                                    " of record " + std::to_string(g.tag));
    for (std::size_t i = 0; i < nodes.size(); ++i) e.nodes.push_back(node_name(t[1 + i]));
    for (std::size_t i = 0; i < refs.size(); ++i) e.refs.push_back(upper(t[1 + nodes.size() + i]));
    for (std::size_t i = 0; i < refs.size(); ++i)
        if (e.refs[i] != refs[i] + std::to_string(g.tag))
            throw DeckError(e.line, e.name + " does not refer to " + refs[i] + std::to_string(g.tag));
    take_value(e, t.back());
    // The inner nodes of the kind's elements are never one of its four nodes.
    std::set<std::string> inner_names;
    for (const SpicePart& q : spice_parts(g.kind))
        for (const char* w : {q.nodes, q.alt})
            for (const std::string& s : words(w))
                if (std::isalpha(static_cast<unsigned char>(s[0]))) inner_names.insert(s + std::to_string(g.tag));
    auto fits = [&](const std::vector<std::string>& shape) {
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const std::string& s = shape[i];
            const std::string& n = e.nodes[i];
            if (s == "0") {
                if (n != "0") return false;
            } else if (std::isdigit(static_cast<unsigned char>(s[0]))) {
                const std::string& bound = g.slot[s[0] - '0'];
                if (inner_names.count(n)) return false;
                if (!bound.empty() && bound != n) return false;
            } else if (n != s + std::to_string(g.tag)) {
                return false;
            }
        }
        return true;
    };
    const bool plain = fits(nodes);
    const bool other = !plain && !alt.empty() && fits(alt);
    if (!plain && !other)
        throw DeckError(e.line, e.name + " is not wired as korvu netlist writes the " + kind_label(g.kind) +
                                    " of record " + std::to_string(g.tag));
    const auto& used = plain ? nodes : alt;
    for (std::size_t i = 0; i < used.size(); ++i) {
        const std::string& s = used[i];
        if (std::isdigit(static_cast<unsigned char>(s[0])) && s != "0") g.slot[s[0] - '0'] = e.nodes[i];
        else if (s != "0") g.inner.insert(e.nodes[i]);
    }
    if (other) g.alt.insert(p.part);
    return true;
}

bool is_number_start(const std::string& s) {
    return !s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.' || s[0] == '+' || s[0] == '-');
}

void parse_passive(Element& e, const std::vector<std::string>& t) {
    if (t.size() < 4) throw DeckError(e.line, e.name + " needs two nodes and a value");
    e.nodes = {node_name(t[1]), node_name(t[2])};
    std::size_t i = 3;
    const std::string k = lower(std::string(1, e.key[0]));
    if (i + 2 < t.size() && lower(t[i]) == k && t[i + 1] == "=") i += 2;
    take_value(e, t[i]);
    for (++i; i < t.size(); i += 3) {
        // An initial condition matters only to a transient run.
        const std::string p = lower(t[i]);
        if ((e.key[0] == 'C' || e.key[0] == 'L') && p == "ic" && i + 2 < t.size() && t[i + 1] == "=" &&
            is_number_start(t[i + 2]))
            continue;
        throw DeckError(e.line, e.name + ": what follows its value (" + t[i] + ") cannot be mapped");
    }
}

// A voltage source is the AC input or it cannot be mapped.
void parse_source(Element& e, const std::vector<std::string>& t) {
    if (t.size() < 3) throw DeckError(e.line, e.name + " needs two nodes");
    e.nodes = {node_name(t[1]), node_name(t[2])};
    bool ac = false;
    for (std::size_t i = 3; i < t.size(); ++i) ac = ac || lower(t[i]) == "ac";
    if (!ac) throw DeckError(e.line, e.name + " is a source other than the AC input (it has no AC value)");
}

std::string refused_element(const Element& e) {
    const std::string& n = e.name;
    switch (e.key[0]) {
    case 'I': return n + " is a current source: only the AC input source can be mapped";
    case 'E': case 'F': case 'G': case 'H': return n + " is a controlled source, which cannot be mapped";
    case 'B': return n + " is a behavioural source, which cannot be mapped";
    case 'D': return n + " is a diode, a nonlinear device";
    case 'Q': return n + " is a bipolar transistor model, a nonlinear device (enter it as a BJT by its small-signal values)";
    case 'J': case 'M': case 'Z': return n + " is a field-effect transistor model, a nonlinear device (enter it as a FET by its small-signal values)";
    case 'X': return n + " calls a subcircuit, which cannot be mapped";
    case 'S': case 'W': return n + " is a switch, which cannot be mapped";
    case 'T': case 'O': case 'U': case 'Y': case 'P': return n + " is a transmission line, which cannot be mapped";
    default: return n + " is an element that cannot be mapped";
    }
}

void dot_card(const Statement& s, const std::vector<std::string>& t, Parsed& p) {
    const std::string c = lower(t[0]);
    static const std::set<std::string> ignored = {
        ".ac", ".dc", ".tran", ".op", ".noise", ".disto", ".pz", ".sens", ".tf", ".four", ".options", ".option",
        ".opt", ".print", ".plot", ".probe", ".save", ".width", ".temp", ".nodeset", ".ic", ".meas", ".measure"};
    if (ignored.count(c)) return;
    if (c == ".title") {
        p.title = trim(std::string_view(s.text).substr(t[0].size()));
        return;
    }
    std::string why;
    if (c == ".subckt" || c == ".ends") why = "a subcircuit, which cannot be mapped";
    else if (c == ".model") why = "a model card, which cannot be used: give the element values";
    else if (c == ".include" || c == ".inc" || c == ".lib") why = "another file, which is not read";
    else if (c == ".param") why = "a parameter; values must be numbers";
    else why = "a control line that cannot be mapped";
    throw DeckError(s.line, t[0] + " is " + why);
}

// "*korvu nodes in 1 out 2 com 3": the port nodes of the circuit file korvu netlist wrote.
bool node_line(const Statement& s, Parsed& p) {
    const auto t = tokens(s.text);
    if (t.size() < 2 || t[1] != "nodes") return false;
    int v[3];
    const char* names[] = {"in", "out", "com"};
    if (t.size() != 8) throw DeckError(s.line, "the *korvu nodes line is not as korvu netlist writes it");
    for (int i = 0; i < 3; ++i) {
        const std::string& n = t[3 + 2 * i];
        if (t[2 + 2 * i] != names[i] || !numbered(n))
            throw DeckError(s.line, "the *korvu nodes line is not as korvu netlist writes it");
        v[i] = numbered(n);
    }
    p.nodes = NodeLine{s.line, v[0], v[1], v[2]};
    return true;
}

// A circuit file holds 32767 records, its HEAD among them.
constexpr long FILE_COMPONENTS = 32766;

// The deck's statements one at a time, as they are read: the deck is never held whole.
class Parser {
public:
    Parsed p;

    void statement(const Statement& s) {
        std::vector<std::string> t;
        if (s.comment) {
            if (korvu_line(s, t)) return;
        } else {
            t = tokens(s.text);
        }
        if (t.empty()) throw DeckError(s.line, "'" + s.text + "' is no element");
        if (t[0][0] == '.') {
            if (s.comment) throw DeckError(s.line, "a *korvu line holds an element");
            dot_card(s, t, p);
            return;
        }
        element(s, t);
    }

private:
    // A *korvu comment: a record's header, a node line or its values are taken here (true);
    // else its words are left in t as an element's.
    bool korvu_line(const Statement& s, std::vector<std::string>& t) {
        int tag;
        std::string label;
        if (record_header(s.text, tag, label)) {
            record_group(s, tag, label);
            return true;
        }
        if (node_line(s, p)) return true;
        t = tokens(std::string_view(s.text).substr(std::strlen(KORVU_MARK)));
        if (t.empty()) throw DeckError(s.line, "an empty *korvu line");
        if (t[0] != "values") return false;
        group_values(s, t);
        return true;
    }

    void record_group(const Statement& s, int tag, const std::string& label) {
        std::uint8_t kind = 0;
        for (int k = K_R; k <= K_BLANK; ++k)
            if (kind_label(static_cast<std::uint8_t>(k)) == label) kind = static_cast<std::uint8_t>(k);
        if (kind == 0) throw DeckError(s.line, "record " + std::to_string(tag) + " is of no known kind (" + label + ")");
        p.groups.push_back(Group{s.line, tag, kind, {}, {}, {}, {}, {}});
        current = static_cast<int>(p.groups.size()) - 1;
        count(s.line);
    }

    void group_values(const Statement& s, const std::vector<std::string>& t) {
        if (current < 0) throw DeckError(s.line, "a *korvu line that belongs to no record group");
        Group& g = p.groups[static_cast<std::size_t>(current)];
        const KindInfo* info = kind_info(g.kind);
        if (g.values.size() + t.size() - 1 > static_cast<std::size_t>(info ? info->field_count : 0))
            throw DeckError(s.line, "more values than record " + std::to_string(g.tag) + " (" +
                                        kind_label(g.kind) + ") stores");
        for (std::size_t i = 1; i < t.size(); ++i) {
            Element v;
            v.line = s.line;
            v.name = "record " + std::to_string(g.tag);
            take_value(v, t[i]);
            g.values.push_back(v);
        }
    }

    void element(const Statement& s, const std::vector<std::string>& t) {
        Element e;
        e.line = s.line;
        e.name = t[0];
        e.key = upper(t[0]);
        if (!std::isalpha(static_cast<unsigned char>(e.key[0]))) throw DeckError(s.line, "'" + t[0] + "' is no element");
        if (names.count(e.key)) throw DeckError(s.line, "a second element named " + e.name);
        // A part of the record group it stands in, or an element of its own.
        const SpicePart* part = nullptr;
        if (current >= 0) {
            Group& g = p.groups[static_cast<std::size_t>(current)];
            for (const SpicePart& ps : spice_parts(g.kind))
                if (e.key == std::string(ps.part) + std::to_string(g.tag)) part = &ps;
            if (part) {
                parse_part(e, t, g, *part);
                e.group = current;
                e.part = part->part;
                g.parts[e.part] = static_cast<int>(p.els.size());
            }
        }
        if (!part) {
            if (s.comment) throw DeckError(s.line, "a *korvu line that belongs to no record group");
            own_element(s, e, t);
            count(s.line);
        }
        names[e.key] = static_cast<int>(p.els.size());
        p.els.push_back(std::move(e));
    }

    // An element of no record group, by its letter.
    void own_element(const Statement& s, Element& e, const std::vector<std::string>& t) {
        switch (e.key[0]) {
        case 'R': parse_passive(e, t), ++resistors; break;
        case 'C': parse_passive(e, t), ++capacitors; break;
        case 'L': parse_passive(e, t), ++inductors; break;
        case 'K':
            if (t.size() != 4) throw DeckError(s.line, e.name + " needs two inductors and a coupling factor");
            e.refs = {upper(t[1]), upper(t[2])};
            take_value(e, t[3]);
            ++couplings;
            break;
        case 'V':
            parse_source(e, t);
            if (p.source >= 0)
                throw DeckError(s.line, e.name + " is a second AC source: only the input can be driven");
            p.source = static_cast<int>(p.els.size());
            break;
        default: throw DeckError(s.line, refused_element(e));
        }
    }

    std::map<std::string, int> names;  // element key -> index
    int current = -1;                  // the record group the lines stand in
    long resistors = 0, capacitors = 0, inductors = 0, couplings = 0;  // of their own, not in a group

    // The fewest records the deck so far can make: a group is one, a capacitor one, an
    // inductor takes at most one resistor in series and shares a record with at most one
    // other (a coupling makes one record of two).
    void count(int line) const {
        const long fewest = static_cast<long>(p.groups.size()) + capacitors + std::max(resistors - inductors, 0L) +
                            std::max(couplings, (inductors + 1) / 2);
        if (fewest > FILE_COMPONENTS)
            throw DeckError(line, "the deck has more components than the " + std::to_string(FILE_COMPONENTS) +
                                      " a circuit file holds");
    }
};

// The longest line kept; a longer element or korvu line is refused, a longer comment or
// title is cut. Nothing a deck needs comes near it.
constexpr std::size_t LINE_CAP = 65536;

// The next line without its line end, at most LINE_CAP bytes of it: cut tells a longer one.
bool next_line(std::streambuf& in, std::string& line, bool& cut) {
    line.clear();
    cut = false;
    if (in.sgetc() == std::char_traits<char>::eof()) return false;
    for (int c; (c = in.sbumpc()) != std::char_traits<char>::eof() && c != '\n';) {
        if (line.size() < LINE_CAP) line += static_cast<char>(c);
        else cut = true;
    }
    return true;
}

// Each statement goes to the parser once a "+" line can no longer continue it; comments,
// blank lines and a .control block are read past and forgotten.
void read_deck(std::istream& in, Parser& parser) {
    std::streambuf* buf = in.rdbuf();
    if (!buf) return;
    std::string raw;
    bool cut = false, control = false;
    int no = 0;
    std::optional<Statement> pending;
    auto flush = [&] {
        if (pending) parser.statement(*pending);
        pending.reset();
    };
    while (next_line(*buf, raw, cut)) {
        if (no == std::numeric_limits<int>::max()) throw DeckError(no, "the deck has more lines than can be counted");
        ++no;
        if (no == 1) {
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            parser.p.title = raw;
            continue;
        }
        std::string t = trim(raw);
        if (control) {
            const auto w = tokens(t);
            if (!w.empty() && lower(w[0]) == ".endc") control = false;
            continue;
        }
        if (t.empty()) continue;
        if (t[0] == '*') {
            int tag;
            std::string label;
            if (t.rfind(KORVU_MARK, 0) == 0 || record_header(t, tag, label)) {
                if (cut) throw DeckError(no, "a *korvu line longer than korvu netlist writes");
                // It belongs after the statement before it, which nothing can continue now.
                flush();
                parser.statement({no, true, t});
            }
            continue;
        }
        if (cut) throw DeckError(no, "a line longer than the " + std::to_string(LINE_CAP) + " characters a deck line may have");
        t = trim(cut_tail_comment(t));
        if (t.empty()) continue;
        if (t[0] == '+') {
            if (!pending) throw DeckError(no, "a continuation line (+) with no line before it to continue");
            if (pending->text.size() + t.size() > LINE_CAP)
                throw DeckError(no, "a line with its continuations longer than the " + std::to_string(LINE_CAP) +
                                        " characters a deck line may have");
            pending->text += " " + t.substr(1);
            continue;
        }
        flush();
        const auto w = tokens(t);
        if (w.empty()) throw DeckError(no, "'" + t + "' is no element");
        const std::string first = lower(w[0]);
        if (first == ".control") {
            control = true;
            continue;
        }
        if (first == ".end") break;
        pending = Statement{no, false, t};
    }
    flush();
}

// ---- Values ----

// The stored form of x. Within rounding of the smallest stored magnitude is that magnitude
// (the text of it that korvu-real writes may read a hair below it); a value further below
// is stored as 0, which is refused unless vanish allows it.
Real6Bytes bytes_of(const Element& e, long double x, bool vanish = false) {
    Real6Bytes b{};
    if (!real6_encode(x, b.data())) throw DeckError(e.line, e.name + "'s value is too large for a circuit file");
    if (b[0] == 0 && x != 0) {
        if (std::fabs(x) >= std::ldexp(1.0L - 0x1p-41L, -128)) {
            b = {0x01, 0, 0, 0, 0, static_cast<std::uint8_t>(std::signbit(x) ? 0x80 : 0)};
        } else if (!vanish) {
            throw DeckError(e.line, e.name + "'s value is too small for a circuit file, which would hold 0");
        }
    }
    return b;
}

long double ld_of(const Real6Bytes& b) { return real6_decode(b.data()); }

// A value of an element of its own, stored as the editor stores it: in SI units, raised to
// its floor, lowered to its ceiling.
Real6Bytes stored(const Element& e, long double x, const Real6Bytes* floor = nullptr, const Real6Bytes* ceiling = nullptr) {
    if (x < 0) throw DeckError(e.line, e.name + " has a negative value, which the editor cannot store");
    Real6Bytes b = bytes_of(e, x, true);
    if (floor && ld_of(b) < ld_of(*floor)) b = *floor;
    if (ceiling && ld_of(b) > ld_of(*ceiling)) b = *ceiling;
    // Raised to its floor, a value too small to store is harmless; otherwise it would vanish.
    if (b[0] == 0 && x != 0) bytes_of(e, x);
    return b;
}

// The stored value that netlist writes as the element's text through forward; when none
// does (the deck was edited, or written by the other build), the one that comes nearest.
Real6Bytes solve_in_range(const Element& e, long double estimate, const std::function<WorkReal(WorkReal)>& forward,
                          const Element* stored_value) {
    // Rounding may give two stored values the same text: the one netlist names comes first.
    if (stored_value) {
        const Real6Bytes c = bytes_of(*stored_value, stored_value->value);
        if (c[0] != 0 && full_text(to_ld(forward(work_from_real6(c.data())))) == e.text) return c;
    }
    const Real6Bytes start = bytes_of(e, estimate);
    const long double x0 = ld_of(start);
    if (x0 == 0) return start;
    int k = 0;
    std::frexp(x0, &k);
    const long double half = std::ldexp(1.0L, k - 41);  // half the spacing below x0's binade top
    Real6Bytes best = start;
    long double gap = INFINITY;
    for (int j = -32; j <= 32; ++j) {
        Real6Bytes c{};
        if (!real6_encode(x0 + j * half, c.data()) || c[0] == 0) continue;
        const WorkReal image = forward(work_from_real6(c.data()));
        if (full_text(to_ld(image)) == e.text) return c;
        const long double g = std::fabs(to_ld(image) - e.value);
        if (g < gap) {
            gap = g;
            best = c;
        }
    }
    return best;
}

// korvu-real's arithmetic stops at the edges of its range; so does the search there.
Real6Bytes solve(const Element& e, long double estimate, const std::function<WorkReal(WorkReal)>& forward,
                 const Element* stored_value = nullptr) {
    try {
        return solve_in_range(e, estimate, forward, stored_value);
    } catch (const RunError&) {
        throw DeckError(e.line, e.name + "'s value leaves the range of a circuit file's numbers");
    }
}

bool near(long double a, long double b) { return std::fabs(a - b) <= 1e-9L * std::fabs(b); }

struct Built {
    CircuitRecord rec;
    int line;
};

void put(CircuitRecord& r, int k, const Real6Bytes& b) { std::memcpy(r.V_bytes(k), b.data(), REAL6_SIZE); }

// solve, by a name GroupValues::solve does not hide.
Real6Bytes solve_stored(const Element& e, long double estimate, const std::function<WorkReal(WorkReal)>& forward,
                        const Element* stored_value) {
    return solve(e, estimate, forward, stored_value);
}

// A record group's elements, as its kind's SPICE reading asks for them.
class GroupValues final : public SpiceIn {
public:
    GroupValues(CircuitRecord& r, const Group& g, const std::vector<Element>& els) : SpiceIn(r), g_(g), els_(els) {}

    bool has(const char* part) const override { return find(part) != nullptr; }
    long double value(const char* part) const override { return get(part).value; }
    bool written_as(const char* part, long double x) const override { return get(part).text == full_text(x); }
    Real6Bytes exact(const char* part) const override {
        const Element* e = find(part);
        return e ? bytes_of(*e, e->value) : Real6Bytes{};
    }
    Real6Bytes solve(const char* part, long double estimate, const Forward& forward, int field) const override {
        return solve_stored(get(part), estimate, forward, named(field));
    }
    const long double* stored(int field) const override {
        const Element* e = named(field);
        return e ? &e->value : nullptr;
    }
    Real6Bytes stored_or(int field, const Real6Bytes& deflt) const override {
        const Element* e = named(field);
        return e ? bytes_of(*e, e->value) : deflt;
    }
    void constant(const char* part, long double want) const override {
        const Element& e = get(part);
        if (!near(e.value, want))
            throw DeckError(e.line, e.name + " is not the " + full_text(want) + " of korvu's " + kind_label(g_.kind) + " model");
    }
    void same(const char* part, const char* other, const char* what) const override {
        const Element& a = get(part);
        const Element& b = get(other);
        if (!near(a.value, b.value)) throw DeckError(a.line, a.name + " and " + b.name + " must have the same " + what);
    }

private:
    const Group& g_;
    const std::vector<Element>& els_;

    const Element* find(const char* part) const {
        const auto it = g_.parts.find(part);
        return it == g_.parts.end() ? nullptr : &els_[static_cast<std::size_t>(it->second)];
    }
    // A part the kind requires, which the group has been checked to hold.
    const Element& get(const char* part) const { return *find(part); }
    const Element* named(int field) const {
        const std::size_t k = static_cast<std::size_t>(field - 1);
        return field >= 1 && k < g_.values.size() ? &g_.values[k] : nullptr;
    }
};

// ---- Nodes ----

struct Ports {
    std::string in, out, com;
};

}  // namespace

bool spice_value(std::string_view t, long double& out) {
    std::size_t i = 0;
    std::string mant;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        if (t[i] == '-') mant += '-';
        ++i;
    }
    int digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) mant += t[i++], ++digits;
    if (i < t.size() && t[i] == '.') {
        mant += t[i++];
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) mant += t[i++], ++digits;
    }
    if (digits == 0) return false;
    long exp10 = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        std::size_t j = i + 1;
        bool neg = false;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) neg = t[j++] == '-';
        if (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) {
            long e = 0;
            while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) {
                if (e < 100000) e = e * 10 + (t[j] - '0');
                ++j;
            }
            exp10 = neg ? -e : e;
            i = j;
        }
    }
    std::string rest = lower(t.substr(i));
    long double factor = 1;
    if (rest.rfind("meg", 0) == 0) exp10 += 6, rest.erase(0, 3);
    else if (rest.rfind("mil", 0) == 0) factor = 25.4e-6L, rest.erase(0, 3);
    else if (rest.rfind("\xc2\xb5", 0) == 0) exp10 -= 6, rest.erase(0, 2);  // µ
    else if (!rest.empty()) {
        static const std::pair<char, int> scales[] = {{'t', 12}, {'g', 9}, {'k', 3}, {'m', -3}, {'u', -6},
                                                       {'n', -9}, {'p', -12}, {'f', -15}, {'a', -18}};
        for (const auto& [c, e] : scales)
            if (rest[0] == c) {
                exp10 += e;
                rest.erase(0, 1);
                break;
            }
    }
    // Units are letters and are not checked: 10kOhm, 1uF, 5mH.
    for (char c : rest)
        if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    // The scale joins the exponent, so the decimal value is rounded once.
    const std::string s = mant + "e" + std::to_string(exp10);
    long double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return false;
    out = v * factor;
    return std::isfinite(out);
}

namespace {

// The deck's title as a HEAD message: korvu netlist's "* NAME.DAT: message" gives the
// message back; code page 437 with control characters as blanks, cut to its capacity.
std::string message_of(std::string title, bool from_netlist) {
    std::string t = trim(title);
    if (!t.empty() && t[0] == '*') t = trim(std::string_view(t).substr(1));
    if (from_netlist) {
        const std::size_t colon = t.find(": ");
        const std::size_t space = t.find(' ');
        if (colon != std::string::npos && colon < space) t = t.substr(colon + 2);
        else if (space == std::string::npos) t.clear();
    }
    std::string out;
    for (std::size_t i = 0; i < t.size() && out.size() < static_cast<std::size_t>(MESSAGE_CAP);) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        char32_t cp = c;
        std::size_t len = 1;
        if (c >= 0x80) {
            len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            cp = len == 1 ? 0 : c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k)
                cp = i + k < t.size() ? (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F) : 0;
        }
        const bool broken = c >= 0x80 && len == 1;
        const int b = broken ? -1 : cp < 0x20 || cp == 0x7F ? ' ' : cp < 0x80 ? static_cast<int>(cp) : unicode_to_cp437(cp);
        out += b > 0 ? static_cast<char>(b) : '?';
        i += len;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string port_name(const std::string& given) { return node_name(trim(given)); }

std::string fault_text(RecordFault f) {
    switch (f) {
    case RecordFault::ZERO_R: return "a resistance of 0";
    case RecordFault::ZERO_BETA: return "a Beta of 0";
    case RecordFault::ZERO_FT: return "an Ft of 0";
    case RecordFault::ZERO_ZIN: return "an input resistance of 0";
    case RecordFault::NEGATIVE_LPLS: return "inductances whose product is negative";
    case RecordFault::NODE: return "a node outside the circuit file's";
    case RecordFault::NONE: break;
    }
    return "values";
}

// The ports: options first, then the node line of a netlist, then the AC source.
Ports resolve_ports(const Parsed& p, const PortNames& given) {
    Ports ports;
    ports.in = port_name(given.in);
    ports.out = port_name(given.out);
    ports.com = port_name(given.com);
    if (p.nodes) {
        if (ports.in.empty()) ports.in = std::to_string(p.nodes->in);
        if (ports.out.empty()) ports.out = std::to_string(p.nodes->out);
    }
    if (ports.com.empty()) ports.com = "0";
    if (p.source >= 0) {
        const Element& v = p.els[static_cast<std::size_t>(p.source)];
        if (ports.in.empty()) ports.in = v.nodes[0];
        if (v.nodes[0] != ports.in)
            throw DeckError(v.line, v.name + " drives node " + v.nodes[0] + ", not the input node " + ports.in);
        if (v.nodes[1] != ports.com)
            throw DeckError(v.line, v.name + " is not driven against the common node " + ports.com);
    }
    if (ports.in.empty()) throw DeckError(0, "no input node: give --in (or an AC source on the input)");
    if (ports.out.empty()) throw DeckError(0, "no output node: give --out");
    if (ports.in == ports.out || ports.in == ports.com || ports.out == ports.com)
        throw DeckError(0, "the input, output and common nodes must be three different nodes");
    return ports;
}

// Record groups: every part they need, their inner nodes their own. Gives the inner nodes.
std::set<std::string> checked_groups(Parsed& p, std::vector<std::string>& notes) {
    std::set<std::string> inner;
    for (Group& g : p.groups) {
        const std::span<const SpicePart> parts = spice_parts(g.kind);
        if (parts.empty()) {
            notes.push_back("record " + std::to_string(g.tag) + " (" + kind_label(g.kind) +
                            ") adds nothing to the model and is left out");
            continue;
        }
        for (const SpicePart& ps : parts) {
            const bool has = g.parts.count(ps.part) > 0;
            const bool need = ps.series_of ? g.alt.count(ps.series_of) > 0 : ps.required;
            if (need && !has)
                throw DeckError(g.line, "record " + std::to_string(g.tag) + " (" + kind_label(g.kind) + ") has no " +
                                            ps.part + std::to_string(g.tag));
            if (!need && has && ps.series_of)
                throw DeckError(p.els[static_cast<std::size_t>(g.parts[ps.part])].line,
                                std::string(ps.part) + std::to_string(g.tag) + " is in series with nothing");
        }
        inner.insert(g.inner.begin(), g.inner.end());
    }
    for (const Element& e : p.els)
        for (const std::string& n : e.nodes)
            if (inner.count(n) && (e.group < 0 || !p.groups[static_cast<std::size_t>(e.group)].inner.count(n)))
                throw DeckError(e.line, e.name + " uses node " + n + ", which belongs inside a record's elements");
    return inner;
}

// A resistor alone with an inductor on a node is its series resistance; of two, the one
// written next to it, after it on a tie.
void merge_series_resistors(std::vector<Element>& els, const Ports& ports) {
    // Every terminal on every node.
    std::map<std::string, std::vector<std::pair<int, int>>> on;  // node -> (element, terminal)
    for (std::size_t i = 0; i < els.size(); ++i)
        for (std::size_t k = 0; k < els[i].nodes.size(); ++k)
            on[els[i].nodes[k]].push_back({static_cast<int>(i), static_cast<int>(k)});
    for (std::size_t i = 0; i < els.size(); ++i) {
        Element& l = els[i];
        if (l.group >= 0 || l.key[0] != 'L') continue;
        int pick = -1, side = 0, far_end = 0;
        for (int k = 0; k < 2; ++k) {
            const std::string& x = l.nodes[static_cast<std::size_t>(k)];
            if (x == "0" || x == ports.in || x == ports.out || x == ports.com) continue;
            const auto& users = on[x];
            if (users.size() != 2) continue;
            const auto [ri, rk] = users[0].first == static_cast<int>(i) ? users[1] : users[0];
            const Element& r = els[static_cast<std::size_t>(ri)];
            if (r.group >= 0 || r.key[0] != 'R' || r.merged || ri == static_cast<int>(i)) continue;
            const std::string& far = r.nodes[static_cast<std::size_t>(1 - rk)];
            if (far == x || far == l.nodes[static_cast<std::size_t>(1 - k)]) continue;
            const auto distance = [&](int e) { return std::abs(els[static_cast<std::size_t>(e)].line - l.line); };
            if (pick < 0 || distance(ri) < distance(pick) ||
                (distance(ri) == distance(pick) && els[static_cast<std::size_t>(ri)].line > els[static_cast<std::size_t>(pick)].line)) {
                pick = ri;
                side = k;
                far_end = 1 - rk;
            }
        }
        if (pick < 0) continue;
        Element& r = els[static_cast<std::size_t>(pick)];
        l.series = pick;
        r.merged = true;
        l.nodes[static_cast<std::size_t>(side)] = r.nodes[static_cast<std::size_t>(far_end)];  // the inductor now reaches the resistor's far end
    }
}

// Couplings, each to its two inductors. Gives every element's index by its key.
std::map<std::string, int> coupled(std::vector<Element>& els) {
    std::map<std::string, int> by_key;
    for (std::size_t i = 0; i < els.size(); ++i) by_key[els[i].key] = static_cast<int>(i);
    for (std::size_t i = 0; i < els.size(); ++i) {
        Element& k = els[i];
        if (k.group >= 0 || k.key[0] != 'K') continue;
        if (k.refs[0] == k.refs[1]) throw DeckError(k.line, k.name + " couples an inductor with itself");
        for (const std::string& ref : k.refs) {
            const auto it = by_key.find(ref);
            if (it == by_key.end() || els[static_cast<std::size_t>(it->second)].key[0] != 'L' ||
                els[static_cast<std::size_t>(it->second)].group >= 0)
                throw DeckError(k.line, k.name + " couples " + ref + ", which is no inductor of the deck");
            Element& l = els[static_cast<std::size_t>(it->second)];
            if (l.coupling >= 0)
                throw DeckError(k.line, k.name + " couples " + l.name + " a second time: a record couples one pair");
            l.coupling = static_cast<int>(i);
        }
    }
    return by_key;
}

// Where a node is first met, and whether a component (not only the source) is on it.
struct NodeUse {
    int line;
    bool component;
};

struct NodeUses {
    std::map<std::string, NodeUse> uses;
    std::vector<std::string> order;  // as first met
};

NodeUses node_uses(const Parsed& p, const std::set<std::string>& inner, const Ports& ports) {
    NodeUses u;
    auto use = [&](const std::string& n, int line, bool component) {
        auto [it, fresh] = u.uses.try_emplace(n, NodeUse{line, component});
        if (fresh) u.order.push_back(n);
        it->second.component = it->second.component || component;
    };
    for (const Element& e : p.els) {
        if (e.merged || e.key[0] == 'K') continue;
        for (const std::string& n : e.nodes)
            if (!inner.count(n)) use(n, e.line, static_cast<int>(&e - p.els.data()) != p.source);
    }
    for (const std::string* port : {&ports.in, &ports.out, &ports.com}) {
        const auto it = u.uses.find(*port);
        if (it == u.uses.end()) throw DeckError(0, "the deck has no node " + *port);
        if (!it->second.component) throw DeckError(0, "node " + *port + " is on no component");
    }
    return u;
}

// Node numbers: a number keeps its number, ground is the common node of a netlist's node
// line; the others take the free numbers, ports first.
std::map<std::string, int> node_numbers(const Parsed& p, NodeUses& u, const Ports& ports) {
    std::map<std::string, int> number;
    std::set<int> taken;
    for (const std::string& n : u.order)
        if (const int v = numbered(n)) {
            number[n] = v;
            taken.insert(v);
        }
    if (p.nodes && u.uses.count("0")) {
        if (taken.count(p.nodes->com))
            throw DeckError(p.nodes->line, "node " + std::to_string(p.nodes->com) +
                                               " of the deck is also the common node the node line names");
        number["0"] = p.nodes->com;
        taken.insert(p.nodes->com);
    }
    std::vector<std::string> rest = {ports.in, ports.out, ports.com};
    for (const std::string& n : u.order)
        if (n != ports.in && n != ports.out && n != ports.com) rest.push_back(n);
    int next = 1;
    for (const std::string& n : rest) {
        if (number.count(n)) continue;
        while (taken.count(next)) ++next;
        if (next > FILE_NODES)
            throw DeckError(u.uses[n].line, "node " + n + " is one more than the " + std::to_string(FILE_NODES) +
                                                " nodes a circuit file holds");
        number[n] = next;
        taken.insert(next);
    }
    return number;
}

void check_two_ends(const Element& e, int a, int b) {
    if (a == b) throw DeckError(e.line, e.name + " has both ends on one node");
}

// An inductor's series resistance as stored: its merged resistor's, else the floor.
Real6Bytes series_resistance(const std::vector<Element>& els, const Element& l) {
    return l.series >= 0 ? stored(els[static_cast<std::size_t>(l.series)], els[static_cast<std::size_t>(l.series)].value, &R6_1E_15)
                         : R6_1E_15;
}

// The records of resistors, capacitors and uncoupled inductors of their own.
void own_records(const std::vector<Element>& els, std::map<std::string, int>& number, std::vector<Built>& built) {
    for (const Element& e : els) {
        if (e.group >= 0 || e.merged) continue;
        const char c = e.key[0];
        if (c == 'V' || c == 'K') continue;
        if (c == 'L' && e.coupling >= 0) continue;
        CircuitRecord r{};
        int a = number[e.nodes[0]], b = number[e.nodes[1]];
        check_two_ends(e, a, b);
        if (a > b) std::swap(a, b);
        r.set_N(1, static_cast<std::uint8_t>(a));
        r.set_N(2, static_cast<std::uint8_t>(b));
        if (c == 'R') {
            r.set_KIND(K_R);
            put(r, 1, stored(e, e.value, &R6_1E_15));
        } else if (c == 'C') {
            r.set_KIND(K_C);
            put(r, 1, stored(e, e.value));
        } else {
            r.set_KIND(K_L);
            put(r, 1, stored(e, e.value));
            put(r, 2, series_resistance(els, e));
        }
        built.push_back({r, e.line});
    }
}

// A record of two coupled inductors for each coupling.
void coupling_records(const std::vector<Element>& els, std::map<std::string, int>& by_key,
                      std::map<std::string, int>& number, std::vector<Built>& built) {
    for (const Element& k : els) {
        if (k.group >= 0 || k.key[0] != 'K') continue;
        const Element& lp = els[static_cast<std::size_t>(by_key[k.refs[0]])];
        const Element& ls = els[static_cast<std::size_t>(by_key[k.refs[1]])];
        CircuitRecord r{};
        r.set_KIND(K_M);
        int n[4] = {number[lp.nodes[0]], number[lp.nodes[1]], number[ls.nodes[0]], number[ls.nodes[1]]};
        check_two_ends(lp, n[0], n[1]);
        check_two_ends(ls, n[2], n[3]);
        // A negative coupling is the secondary the other way round.
        long double kv = k.value;
        if (kv < 0) {
            kv = -kv;
            std::swap(n[2], n[3]);
        }
        for (int i = 0; i < 4; ++i) r.set_N(i + 1, static_cast<std::uint8_t>(n[i]));
        put(r, 1, stored(lp, lp.value));
        put(r, 2, stored(ls, ls.value));
        put(r, 3, stored(k, kv, nullptr, &R6_ONE));
        put(r, 4, series_resistance(els, lp));
        put(r, 5, series_resistance(els, ls));
        built.push_back({r, k.line});
    }
}

// Record groups back to the stored values netlist wrote them from, by their kinds.
void group_records(const Parsed& p, std::map<std::string, int>& number, std::vector<Built>& built) {
    for (const Group& g : p.groups) {
        if (spice_parts(g.kind).empty()) continue;
        CircuitRecord r{};
        r.set_KIND(g.kind);
        const int slots = nodes_used(g.kind);
        for (int i = 1; i <= slots; ++i) r.set_N(i, static_cast<std::uint8_t>(number[g.slot[i]]));
        GroupValues in(r, g, p.els);
        try {
            spice_read(g.kind, in);
        } catch (const RunError&) {
            // korvu-real's arithmetic on values at the edges of its range.
            throw DeckError(g.line, "record " + std::to_string(g.tag) + " (" + kind_label(g.kind) +
                                        ") has values beyond the range of a circuit file's numbers");
        }
        built.push_back({r, g.line});
    }
}

// The records a circuit file can hold and the analysis take, one a component.
void check_records(const std::vector<Built>& built) {
    if (static_cast<long>(built.size()) > FILE_COMPONENTS)
        throw DeckError(0, "the deck makes " + std::to_string(built.size()) + " components, more than the " +
                               std::to_string(FILE_COMPONENTS) + " a circuit file holds");

    // What the analysis refuses is refused here, by the same check.
    const Built* faulty = nullptr;
    RecordFault fault = RecordFault::NONE;
    for (const Built& b : built) {
        int bad_node = 0;
        const RecordFault f = record_fault(b.rec, FILE_NODES, bad_node);
        if (f != RecordFault::NONE && (!faulty || b.line < faulty->line)) faulty = &b, fault = f;
    }
    if (faulty)
        throw DeckError(faulty->line, "the " + kind_label(faulty->rec.KIND()) + " has " + fault_text(fault) +
                                          ", which the analysis cannot take");

    // One record a component, as the editor keeps them: of two, the later line is named.
    std::map<std::array<std::uint8_t, 5>, std::size_t> seen;
    for (std::size_t i = 0; i < built.size(); ++i) {
        const CircuitRecord& r = built[i].rec;
        std::array<std::uint8_t, 5> identity = {r.KIND(), r.N(1), r.N(2), 0, 0};
        for (int k = 3; k <= nodes_used(r.KIND()); ++k) identity[static_cast<std::size_t>(k)] = r.N(k);
        const auto [it, fresh] = seen.try_emplace(identity, i);
        if (fresh) continue;
        const std::size_t j = it->second;
        const std::size_t later = built[i].line > built[j].line ? i : j;
        const std::size_t first = later == i ? j : i;
        throw DeckError(built[later].line, "the same " + kind_label(built[later].rec.KIND()) + " on the same nodes as line " +
                                               std::to_string(built[first].line) + ": a circuit file holds one");
    }
}

CircuitRecord head_record(int nodes, std::map<std::string, int>& number, const Ports& ports, const Parsed& p) {
    CircuitRecord head{};
    head.set_VER(static_cast<std::uint16_t>(VERSION_TEXT[0] - '0'));
    head.set_KIND(K_HEAD);
    head.set_N(1, static_cast<std::uint8_t>(nodes));
    head.set_N(2, static_cast<std::uint8_t>(number[ports.in]));
    head.set_N(3, static_cast<std::uint8_t>(number[ports.out]));
    head.set_N(4, static_cast<std::uint8_t>(number[ports.com]));
    head.set_MESSAGE(message_of(p.title, p.nodes.has_value()));
    head.set_REV(0);
    return head;
}

}  // namespace

ImportedCircuit import_spice(std::string_view text, const PortNames& given) {
    std::istringstream in{std::string(text)};
    return import_spice(in, given);
}

ImportedCircuit import_spice(std::istream& deck, const PortNames& given) {
    Parsed p;
    {
        Parser parser;
        read_deck(deck, parser);
        p = std::move(parser.p);
    }
    ImportedCircuit result;
    const Ports ports = resolve_ports(p, given);
    const std::set<std::string> inner = checked_groups(p, result.notes);
    merge_series_resistors(p.els, ports);
    std::map<std::string, int> by_key = coupled(p.els);

    NodeUses uses = node_uses(p, inner, ports);
    std::map<std::string, int> number = node_numbers(p, uses, ports);
    for (const auto& [n, v] : number)
        if (n != std::to_string(v)) result.renamed.push_back({n, v});
    std::sort(result.renamed.begin(), result.renamed.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });

    std::vector<Built> built;
    own_records(p.els, number, built);
    coupling_records(p.els, by_key, number, built);
    group_records(p, number, built);
    check_records(built);
    std::stable_sort(built.begin(), built.end(),
                     [](const Built& a, const Built& b) { return SORT_KEY(a.rec) < SORT_KEY(b.rec); });

    int nodes = 0;
    for (const Built& b : built)
        for (int k = 1; k <= 4; ++k) nodes = std::max(nodes, static_cast<int>(b.rec.N(k)));
    const CircuitRecord head = head_record(nodes, number, ports, p);
    if (nodes > MAX_NODES)
        result.notes.push_back("the circuit has " + std::to_string(nodes) + " nodes; the analysis takes at most " +
                               std::to_string(MAX_NODES));
    result.records.push_back(head);
    for (const Built& b : built) result.records.push_back(b.rec);
    return result;
}

}  // namespace korvu::formats
