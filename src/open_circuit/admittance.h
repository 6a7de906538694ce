// The nodal admittance matrix of the open circuit file, as the program keeps it.
#pragma once

#include "analysis/complex.h"
#include "analysis/kinds.h"
#include "analysis/stamps.h"
#include "core/build.h"

namespace korvu::inline KORVU_NS {

// Rows and columns 1..MAX_NODES; row and column 0 are never used. BUILD_YMAT leaves the
// full matrix here, RESPONSE the two-port in [1..2][1..2].
extern Complex YMAT[MAX_NODES + 1][MAX_NODES + 1];
// Angular frequency 2*pi*FREQ of the last construction, rad/s.
extern WorkReal OMEGA;

// Sets YMAT rows and columns 1..NONODES to the full matrix of the open circuit file's
// component records at FREQ, each record added in file order. A record that cannot be
// stamped adds nothing; returns how many there were.
int BUILD_YMAT();

}  // namespace korvu
