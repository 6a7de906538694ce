// Node definitions: set at the end of an editing run, checked before every analysis.
#pragma once

namespace korvu::inline KORVU_NS {

// Recounts the nodes from every component record, asks for the input, output and common
// nodes when needed, raises REV and rewrites the HEAD record.
void DEFINE_NODES();

// True when the definitions cannot be analysed (the messages are shown, then a 3 s pause).
bool CHECK_NODES();

}  // namespace korvu
