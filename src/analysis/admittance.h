// The nodal admittance matrix of the open circuit file at the frequency FREQ.
#pragma once
#include <string>

#include "analysis/complex.h"
#include "circuit/record.h"
#include "core/build.h"

namespace korvu::inline KORVU_NS {

// Rows and columns 1..MAX_NODES; row and column 0 are never used.
extern Complex YMAT[MAX_NODES + 1][MAX_NODES + 1];
// Angular frequency 2*pi*FREQ of the last construction, rad/s.
extern WorkReal OMEGA;

// Model constants.
extern const WorkReal VT;             // thermal voltage, V
extern const WorkReal TFM_G;          // transformer conductance scale, S
extern const WorkReal AMP_GM_FACTOR;  // amplifier transconductance per unit of gain, S
extern const Complex AMP_GOUT;        // amplifier output conductance, S
extern const WorkReal F3DB_MIN;       // lowest amplifier -3 dB frequency compared with, Hz
extern const WorkReal F3DB_MIN_USED;  // the 6-byte real nearest 0.1 Hz put in its place
extern const WorkReal K_MAX;          // coupling factor used for a stored K of 1 or more
extern const WorkReal TWO_PI;

// Why a component record cannot be stamped. Kinds outside 1..9 are not faults of this
// kind: the construction reports them itself and goes on.
enum class RecordFault { NONE, NODE, ZERO_R, ZERO_BETA, ZERO_FT, ZERO_ZIN, NEGATIVE_LPLS };

// The first fault of a record whose nodes must lie in 1..nodes; bad_node gets the node
// number at fault for RecordFault::NODE.
RecordFault record_fault(const CircuitRecord& r, int nodes, int& bad_node);

// Clears YMAT rows and columns 1..NONODES and adds every component record of the open
// circuit file at FREQ, in file order. A record that cannot be stamped adds nothing;
// returns how many there were.
int BUILD_YMAT();

}  // namespace korvu
