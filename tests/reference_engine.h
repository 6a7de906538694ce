// Today's engine, kept word for word as the reference the engine is proven against: the
// results of korvu::RESPONSE must equal these bit for bit. Compiled into the tests only.
// It reads FREQ, the node definitions and the open circuit file as the engine does, and
// keeps its matrix and results to itself.
#pragma once

#include "open_circuit/response.h"

namespace korvu::inline KORVU_NS::reference {

struct Complex {
    WorkReal re, im;
};

extern Complex YMAT[MAX_NODES + 1][MAX_NODES + 1];
extern WorkReal OMEGA;
extern WorkReal GAIN, PHASE, ZIN, ZOUT;

RecordFault record_fault(const CircuitRecord& r, int nodes, int& bad_node);
int BUILD_YMAT();
void SWAP_NODES(int p, int q);
ResponseNotes RESPONSE();

// The 6-byte rounding of every korvu-real operation as it was written out of line.
double real6_fit(double x);

}  // namespace korvu::reference
