// A component line as the editor takes it: the key letter of a kind, then its node numbers
// and values as typed ("R 1 2 1000", "C 1 2 1" in µF), or the nodes and a D to delete it.
#pragma once
#include <string>
#include <string_view>

#include "circuit/record.h"

namespace korvu::inline KORVU_NS {

// Positions 2.. of a line that the editor reads after the key; the rest is not read.
constexpr int COMPONENT_LINE_REST = 77;

struct ComponentLine {
    bool accepted = true;
    bool delete_request = false;
    bool cut = false;  // text past what the editor reads, which it drops
    std::string why;   // for a refused line, the first reason
};

// Builds rec from the key and the text typed after it (cut to what the editor reads, in
// upper case as the editor sees them). rec's node bytes, KIND and VER are set afresh; only
// the value fields the kind uses are written, the others keep their bytes. A refused line
// may leave rec half written, as the editor's line does.
ComponentLine read_component_line(char key, std::string_view rest, CircuitRecord& rec);

}  // namespace korvu
