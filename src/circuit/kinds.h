// What each kind of component record is: its key letter in the editor, its label, the
// nodes it uses, the numbers an editor line carries and the values it stores.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "circuit/record.h"
#include "core/real6.h"

namespace korvu::inline KORVU_NS {

using Real6Bytes = std::array<std::uint8_t, REAL6_SIZE>;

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

// Stored forms of the editor's defaults and limits.
extern const Real6Bytes R6_1E_15, R6_1E_12, R6_ONE, R6_10000, R6_1E7, R6_3E8;

}  // namespace korvu
