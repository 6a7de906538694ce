// Alt-H: show and change the circuit's message, revision and format version.
#pragma once

namespace korvu::inline KORVU_NS {

void EDIT_HEADER();

}  // namespace korvu
