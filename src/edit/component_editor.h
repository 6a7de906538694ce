// The line-oriented component editor: one typed line adds, replaces or removes a component
// in the open circuit file, which stays sorted by SORT_KEY after every line.
#pragma once

#include "circuit/record.h"

namespace korvu::inline KORVU_NS {

// Sorts the file, reads component lines until G, then runs DEFINE_NODES.
void EDIT_COMPONENTS();

// The outcome of one typed line.
struct LineOutcome {
    bool accepted = true;
    bool finished = false;        // G was pressed
    bool delete_request = false;
};

// Reads one line at the "* " prompt and builds rec from it. rec's node bytes, KIND and VER
// are set afresh; only the value fields the kind uses are written, the others keep what
// the previous line left.
LineOutcome READ_COMPONENT(CircuitRecord& rec);

// The ordering pass: records 1 onward in the stable order of their keys (what adjacent
// swaps until none is left give), stored in one step; record 0 never moves.
void sort_circuit();

// Stores an accepted line: replaces the record of the same component or inserts it in key
// order; with a delete request removes that component (the file shrinks by one record).
// Every step leaves each record in the file exactly once, whenever the program ends.
void store_component(const CircuitRecord& rec, bool delete_request);

}  // namespace korvu
