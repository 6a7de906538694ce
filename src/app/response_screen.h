// The single-frequency response command.
#pragma once
#include <string_view>

#include "core/workreal.h"

namespace korvu {

// Asks for frequencies one after another and writes one row of results for each; a line
// that is not a number ends it. Through an Alt hot key it shows the diagnostic form.
void RESPONSE_SCREEN();

// A typed number: leading blanks, then a complete decimal real (optional sign, digits,
// optional fraction, optional exponent) that the build's working type can hold.
bool TEXT_TO_REAL(std::string_view s, WorkReal& out);

}  // namespace korvu
