// A SPICE deck as a circuit file: its resistors, capacitors, inductors and couplings, and
// every group of elements that korvu netlist writes for a record, read back to the same
// stored values.
#pragma once
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "circuit/record.h"
#include "formats/format_error.h"

namespace korvu::inline KORVU_NS::formats {

// What the deck holds that a circuit file cannot: the line it is on (0 when it is about
// the deck as a whole) and why.
struct DeckError : FormatError {
    int line;
    DeckError(int at, const std::string& why) : FormatError(why), line(at) {}
};

// The input, output and common nodes by their names in the deck; empty: from the deck
// (the AC source's node, the node line korvu netlist writes, ground).
struct PortNames {
    std::string in, out, com;
};

struct ImportedCircuit {
    std::vector<CircuitRecord> records;  // the HEAD record, then the components in file order
    // Deck node names that became other numbers, in number order.
    std::vector<std::pair<std::string, int>> renamed;
    std::vector<std::string> notes;  // worth a word to the user
};

// The circuit file of a deck. Throws DeckError for anything it cannot map, and for a deck
// of more components than a circuit file holds as soon as its lines show it; the stream is
// read a line at a time.
ImportedCircuit import_spice(std::istream& deck, const PortNames& ports);
ImportedCircuit import_spice(std::string_view deck, const PortNames& ports);

// A SPICE number: digits with an optional fraction and exponent, then an optional scale
// (f p n u m k meg g t, also a, mil and µ) and unit letters, which are ignored.
bool spice_value(std::string_view token, long double& out);

}  // namespace korvu::formats
