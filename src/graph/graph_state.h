// Graph state that the settings load resets and the test facility touches.
#pragma once
#include "core/workreal.h"

namespace korvu {

extern bool SUPERIMPOSE;   // "Superimpose Mode"
extern bool ENHANCED;
extern bool CLEAR_DATA;
// The user-defined frequency range, hertz.
extern WorkReal START_FREQ;
extern WorkReal END_FREQ;

}  // namespace korvu
