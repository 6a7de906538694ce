// The response of the circuit at one frequency: gain, phase and port impedances.
#pragma once
#include <cstdint>

#include "open_circuit/admittance.h"
#include "analysis/complex.h"
#include "analysis/engine.h"
#include "core/workreal.h"

namespace korvu::inline KORVU_NS {

// FREQ is set by the caller (Hz); the others are results of RESPONSE.
extern WorkReal FREQ;
extern WorkReal GAIN;   // dB
extern WorkReal PHASE;  // degrees
extern WorkReal ZIN;    // ohm, negative when its real part is negative
extern WorkReal ZOUT;   // ohm, likewise

// What one RESPONSE call has to say beside its results.
struct ResponseNotes {
    bool refused = false;  // node definitions it cannot use: nothing was computed
    int bad_records = 0;   // component records that could not be stamped (each added nothing)
    // The two-port parameters of input and output against common, for the diagnostic form.
    Complex y11, y12, y21, y22;
};

// The open circuit file's component records (from memory while the file is unchanged) and
// the node definitions in force.
Circuit circuit_of_open_file();

// The response of the open circuit at FREQ: sets GAIN, PHASE, ZIN, ZOUT, OMEGA and the
// two-port in YMAT[1..2][1..2]. Draws nothing. The engine is kept while the records and the
// node definitions stay the same. A run-time error of the computation is thrown.
ResponseNotes RESPONSE();

// Exchanges the roles of nodes p and q in YMAT (columns, then rows).
void SWAP_NODES(int p, int q);

// Why the open circuit cannot be analysed, found before any frequency is tried.
struct CircuitFaults {
    bool port_below_one = false;     // a port node is 0 or less
    bool ports_coincide = false;     // two port nodes are the same
    long record = 0;                 // the first component record at fault, 0 for none
    std::uint8_t kind = 0;           // its kind
    RecordFault fault = RecordFault::NONE;
    int node = 0;                    // the node at fault for RecordFault::NODE
    bool any() const { return port_below_one || ports_coincide || record != 0; }
};

// Run after CHECK_NODES has passed the node count (3..MAX_NODES): the port nodes and the
// first component record with a node outside 1..NONODES or a zero value that the models
// divide by.
CircuitFaults find_circuit_faults();

}  // namespace korvu
