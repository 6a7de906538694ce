// The response of the circuit at one frequency: gain, phase and port impedances.
#pragma once

#include "core/workreal.h"

namespace korvu {

// FREQ is set by the caller (Hz); the others are results of RESPONSE.
extern WorkReal FREQ;
extern WorkReal GAIN;   // dB
extern WorkReal PHASE;  // degrees
extern WorkReal ZIN;    // ohm, negative when its real part is negative
extern WorkReal ZOUT;   // ohm, likewise

// GAIN when the voltage gain is zero or would lie lower, dB.
constexpr int GAIN_FLOOR = -999;

// Builds YMAT at FREQ, reduces it to the two-port of input and output against common
// and sets GAIN, PHASE, ZIN and ZOUT. With ALT_KEY on it prints FREQ and the two-port
// parameters first.
void RESPONSE();

// Exchanges the roles of nodes p and q in YMAT (columns, then rows).
void SWAP_NODES(int p, int q);

// Run after CHECK_NODES: true (refuse) when the port nodes are 0 or coincide, or a
// component record has a node outside 1..NONODES or a zero value that the models divide
// by. Shows the reason with bells and pauses 3 s, as CHECK_NODES does.
bool CHECK_CIRCUIT();

}  // namespace korvu
