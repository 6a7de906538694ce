// The graph file of each print mode: its control strings and its writer.
#pragma once
#include "graph/graph_file.h"

namespace korvu::inline KORVU_NS {

// The print modes by their LPT values.
enum : int { LPT_TXT = 0, LPT_GRF = 1, LPT_ELX = 9, LPT_EFX = 10, LPT_IBM = 23, LPT_E24 = 24, LPT_HPK = 50 };

// The control strings of a mode, by its LPT value (0, 1, 9, 10, 23, 24); empty slots for any
// other value.
const GraphSlots& MODE_SLOTS(int lpt);

// Writes the graph file of every print mode that LPT selects, or of every mode when all is
// set, in the order GRF, IBM, E24, EFX, ELX, HPK. GRAPH_NAME names the last one written.
void WRITE_MODE_FILES(int lpt, bool all);

}  // namespace korvu
