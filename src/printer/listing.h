// The component listing: the open circuit file in engineering units, grouped by kind,
// shown on the screen or, from " Print components    ", printed.
#pragma once

namespace korvu::inline KORVU_NS {

// The listing's temporary file in the current folder; it is deleted when the listing ends.
constexpr const char* LIST_FILE = "KORVU.TMP";

void LIST_COMPONENTS();

}  // namespace korvu
