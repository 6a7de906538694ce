// Rows 1 and 2: the build, the version, the circuit file and today's date.
#pragma once

namespace korvu::inline KORVU_NS {

// Redraws rows 1 and 2; keeps the caller's cursor; leaves the working window in force.
void TITLE_LINE();

}  // namespace korvu
