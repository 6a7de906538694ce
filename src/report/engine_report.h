// The engine's results and faults as the screen shows them.
#pragma once
#include <string>

#include "analysis/complex.h"
#include "open_circuit/response.h"

namespace korvu::inline KORVU_NS {

// One screen line: the label (at most 12 characters), the real part in the build's
// scientific form, 17 blanks, the imaginary part in the same form.
void SHOW_Y(const std::string& label, Complex a);

// "ERROR in RESPONSE" with a bell for a refused call or for each record that could not be
// stamped; then, with ALT_KEY on, FREQ and the four two-port parameters.
void show_response_notes(const ResponseNotes& notes);

// RESPONSE at FREQ with its notes shown: what the screens and the sweep call.
void RUN_RESPONSE();

// Run after CHECK_NODES: true (refuse) when the port nodes are 0 or coincide, or a
// component record has a node outside 1..NONODES or a zero value that the models divide
// by. Shows the reason with bells and pauses 3 s, as CHECK_NODES does.
bool CHECK_CIRCUIT();

}  // namespace korvu
