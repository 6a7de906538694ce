// The kinds of component records. Each kind with a model is one header in analysis/kinds/
// that holds all there is to it: its facts (the editor's key letter, label, nodes, the
// numbers an editor line carries and the values it stores), its check, what it works out
// once per circuit, its admittance at a frequency and its SPICE form. This is what the rest
// of the program asks of them.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "circuit/circuit.h"
#include "circuit/record.h"
#include "core/real6.h"

namespace korvu::inline KORVU_NS {

using Real6Bytes = std::array<std::uint8_t, REAL6_SIZE>;

// Stored forms of the editor's defaults and limits.
inline constexpr Real6Bytes R6_1E_15 = {0x4F, 0x3B, 0xF7, 0x7C, 0x1D, 0x10};
inline constexpr Real6Bytes R6_1E_12 = {0x59, 0x6F, 0x09, 0xCC, 0xBC, 0x0C};
inline constexpr Real6Bytes R6_ONE = {0x81, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr Real6Bytes R6_10000 = {0x8E, 0x00, 0x00, 0x00, 0x40, 0x1C};
inline constexpr Real6Bytes R6_1E7 = {0x98, 0x00, 0x00, 0x80, 0x96, 0x18};
inline constexpr Real6Bytes R6_3E8 = {0x9D, 0x00, 0x00, 0x18, 0x0D, 0x0F};

// How a typed number becomes the stored SI value.
enum class Scale : std::uint8_t {
    PLAIN,       // as typed
    PER_KILO,    // milli-units typed: divided by 1000
    PER_MEGA,    // micro-units typed: divided by 10^6
    PER_TERA,    // pico-units typed: divided by 10^12
    TIMES_MEGA,  // mega-units typed: times 10^6
    DECIBEL,     // a gain in dB, stored as the plain ratio
};

// One stored value field V1.. of a kind, in field order.
struct ValueField {
    const char* name;          // as the hint names it: "Beta", "Lp"
    const char* unit;          // the unit typed, UTF-8: "mH", "Ω"; empty for a ratio
    Scale scale;
    const Real6Bytes* deflt;   // stored when the line leaves it out; nullptr: required
    const Real6Bytes* floor;   // a smaller stored value is raised to this
    const Real6Bytes* ceiling; // a larger stored value is lowered to this
    bool nonzero;              // the analysis divides by it: a stored 0 rejects the line
};

struct KindInfo {
    Kind kind;
    char key;                  // the editor's key letter; 0 for kinds it does not make
    const char* label;         // "R", "BJT", "YPAR"
    int nodes;                 // nodes used: N1..N(nodes)
    int min_count, max_count;  // numbers on an editor line, node numbers included
    int delete_count;          // numbers on a delete line: the nodes alone
    const char* hint;          // the editor's message line, UTF-8
    int field_count;
    ValueField fields[6];
};

// The kinds of component records, 1..10; nullptr for HEAD and unknown kinds.
const KindInfo* kind_info(std::uint8_t kind);
// The kind the editor makes for a key letter; nullptr when there is none.
const KindInfo* kind_of_key(char key);
// The label of a kind, or its number when it has none.
std::string kind_label(std::uint8_t kind);
// Nodes a record of this kind uses; 0 for HEAD and unknown kinds.
int nodes_used(std::uint8_t kind);
// Whether two records are the same component: kind and every node it uses.
bool same_component(const CircuitRecord& a, const CircuitRecord& b);

// Why a component record cannot be stamped. Kinds outside 1..9 are not faults of this
// kind: the construction reports them itself and goes on.
enum class RecordFault { NONE, NODE, ZERO_R, ZERO_BETA, ZERO_FT, ZERO_ZIN, NEGATIVE_LPLS };

// The first fault of a record whose nodes must lie in 1..nodes; bad_node gets the node
// number at fault for RecordFault::NODE.
RecordFault record_fault(const CircuitRecord& r, int nodes, int& bad_node);

// The first component record of a circuit that the engine refuses, by its position from 1;
// record 0 when there is none.
struct RecordAtFault {
    long record = 0;
    std::uint8_t kind = 0;
    RecordFault fault = RecordFault::NONE;
    int node = 0;  // the node at fault for RecordFault::NODE
};
RecordAtFault first_record_fault(const Circuit& circuit);

// A record's elements in a SPICE netlist, one line each: the name carries the record's
// position, the common node is ground, and inner nodes are named after the record.
class SpiceOut {
public:
    using Number = std::string (*)(long double);
    SpiceOut(const CircuitRecord& r, long position, int com, Number number)
        : r_(r), tag_(std::to_string(position)), com_(com), number_(number) {}

    const CircuitRecord& record() const { return r_; }
    // Node k of the record.
    std::string node(int k) const { return r_.N(k) == com_ ? "0" : std::to_string(r_.N(k)); }
    // The record's own inner node: "l12" for prefix "l" of record 12.
    std::string inner(const char* prefix) const { return prefix + tag_; }
    // The name of another element of the record: "VSEC12".
    std::string name(const char* prefix) const { return prefix + tag_; }
    std::string num(WorkReal x) const { return number_(to_ld(x)); }
    void el(const char* name, const std::string& nodes, const std::string& value) {
        text_ += name + tag_ + " " + nodes + " " + value + "\n";
    }
    const std::string& text() const { return text_; }

private:
    const CircuitRecord& r_;
    std::string tag_;
    int com_;
    Number number_;
    std::string text_;
};

// SPICE cares for no zero values in some elements: one that would add nothing is left out.
inline bool spice_zero(WorkReal x) { return !(x < WorkReal(0)) && !(x > WorkReal(0)); }

// The record's elements; false for a kind that adds nothing to the model.
bool spice_form(SpiceOut& out);

// One element of a kind's SPICE form, as the reading finds it again: the name's prefix
// (its record's number follows) and its nodes, by slot 1..4 of the record, 0 for the
// common node and a letter for an inner node of the record ("l" is "l12" in record 12).
struct SpicePart {
    const char* part;
    const char* nodes;
    const char* alt = nullptr;        // the other wiring (an inductor with its series resistor)
    const char* refs = "";            // the elements it names (K, and F of a transformer)
    bool required = false;
    const char* series_of = nullptr;  // a resistor needed when this part is wired the other way
};

// What a kind's SPICE reading asks of a record group of the deck, the elements its SPICE
// form wrote: the reader refuses, with the element's line, what cannot be read back. The
// values of a group's "*korvu values" line are the stored fields its elements derive from.
class SpiceIn {
public:
    using Forward = std::function<WorkReal(WorkReal)>;
    explicit SpiceIn(CircuitRecord& r) : r_(r) {}
    virtual ~SpiceIn() = default;

    void put(int field, const Real6Bytes& b) { std::copy(b.begin(), b.end(), r_.V_bytes(field)); }

    virtual bool has(const char* part) const = 0;
    // The value of a part the deck has, as read.
    virtual long double value(const char* part) const = 0;
    // Whether the part is written as the text of x.
    virtual bool written_as(const char* part, long double x) const = 0;
    // The stored form of the part's value; 0 when the deck leaves the part out.
    virtual Real6Bytes exact(const char* part) const = 0;
    // The stored x whose forward(x) is written as the part's text, searched from estimate;
    // the values line's stored field comes first.
    virtual Real6Bytes solve(const char* part, long double estimate, const Forward& forward, int field) const = 0;
    // The values line's stored field; nullptr when the line gives none.
    virtual const long double* stored(int field) const = 0;
    // Its stored form, or deflt when the line gives none.
    virtual Real6Bytes stored_or(int field, const Real6Bytes& deflt) const = 0;
    // Refuses a part whose value is not the model's constant want.
    virtual void constant(const char* part, long double want) const = 0;
    // Refuses two parts whose values are not the same (what: the value they share).
    virtual void same(const char* part, const char* other, const char* what) const = 0;

private:
    CircuitRecord& r_;
};

// The elements of a kind's SPICE form; empty for a kind that adds nothing to the model.
std::span<const SpicePart> spice_parts(std::uint8_t kind);
// The record's values from its SPICE form; false for a kind that adds nothing.
bool spice_read(std::uint8_t kind, SpiceIn& in);

}  // namespace korvu
