// The single-frequency response command.
#pragma once

namespace korvu::inline KORVU_NS {

// Asks for frequencies one after another and writes one row of results for each; a line
// that is not a number ends it. Through an Alt hot key it shows the diagnostic form.
void RESPONSE_SCREEN();

}  // namespace korvu
