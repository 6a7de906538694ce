// The network solution: renumbering, node elimination without pivoting, port quantities.
#include "analysis/response.h"

#include <cmath>
#include <utility>

#include "analysis/admittance.h"
#include "analysis/compiled_circuit.h"
#include "circuit/circuit_file.h"
#include "core/runerror.h"

namespace korvu::inline KORVU_NS {

WorkReal FREQ;
WorkReal GAIN;
WorkReal PHASE;
WorkReal ZIN;
WorkReal ZOUT;

namespace {

constexpr long double PI_L = 3.141592653589793238462643383279502884L;
const WorkReal ZERO{};
const WorkReal TWENTY = WorkReal(20);
const WorkReal LN_10 = ln(WorkReal(10));
const WorkReal DEG_PER_RAD = WorkReal(180.0L / PI_L);
const WorkReal HALF_TURN = WorkReal(180);
const WorkReal MINUS_HALF_TURN = WorkReal(-180);
const WorkReal FLOOR_DB = WorkReal(GAIN_FLOOR);

bool is_node(int n) { return n >= 1 && n <= NONODES; }

// What a call leaves when it cannot run: no gain, no impedances.
void no_response() {
    GAIN = FLOOR_DB;
    PHASE = ZERO;
    ZIN = ZERO;
    ZOUT = ZERO;
}

// Where each node ends up once input, output and common have been swapped into rows and
// columns 1, 2 and NONODES, in the order SWAP_NODES would swap them.
void renumbered_positions(int position[MAX_NODES + 1]) {
    int node_at[MAX_NODES + 1];
    for (int n = 0; n <= MAX_NODES; ++n) node_at[n] = n;
    int out = NODEOUT;
    int com = NODECOM;
    if (NODEIN != 1) {
        std::swap(node_at[1], node_at[NODEIN]);
        if (out == 1) out = NODEIN;
        if (com == 1) com = NODEIN;
    }
    if (out != 2) {
        std::swap(node_at[2], node_at[out]);
        if (com == 2) com = out;
    }
    if (com != NONODES) std::swap(node_at[NONODES], node_at[com]);
    for (int p = 0; p <= MAX_NODES; ++p) position[node_at[p]] = p;
}

// ZIN and ZOUT carry the sign of the real part of their impedance.
WorkReal signed_magnitude(Complex z) {
    const WorkReal m = C_ABS(z);
    return z.re < ZERO ? -m : m;
}

bool finite(WorkReal x) { return std::isfinite(to_ld(x)); }
bool finite(Complex z) { return finite(z.re) && finite(z.im); }

// ln |z| for a non-zero z whose squared magnitude underflows: the larger part is taken out
// before squaring.
WorkReal ln_of_tiny_magnitude(Complex z) {
    WorkReal big = abs(z.re), small = abs(z.im);
    if (small > big) std::swap(big, small);
    const WorkReal s = small / big;
    return ln(big) + ln(WorkReal(1) + s * s) / WorkReal(2);
}

void port_quantities() {
    const Complex y11 = YMAT[1][1], y12 = YMAT[1][2], y21 = YMAT[2][1], y22 = YMAT[2][2];
    Complex t, dy, zin, zout, av;
    C_MUL(t, y12, y21);
    C_MUL(dy, y11, y22);
    C_SUB(dy, dy, t);
    C_DIV(zin, y22, dy);       // port 2 open
    C_DIV(zout, C_ONE, y22);   // port 1 shorted
    C_MUL(av, y21, zout);
    C_MUL(av, av, C_MINUS_ONE);

    // Only a gain of exactly zero has no decibel value: it gets the floor. Any other gain,
    // however small, is shown as computed.
    const WorkReal mag = C_ABS(av);
    if (av.re == ZERO && av.im == ZERO) GAIN = FLOOR_DB;
    else if (mag != ZERO) GAIN = TWENTY * ln(mag) / LN_10;
    else GAIN = TWENTY * ln_of_tiny_magnitude(av) / LN_10;

    if (abs(av.re) < TINY) av.re = av.re >= ZERO ? TINY : -TINY;
    PHASE = arctan(av.im / av.re) * DEG_PER_RAD;
    if (av.re < ZERO) PHASE = av.im > ZERO ? PHASE + HALF_TURN : PHASE + MINUS_HALF_TURN;
    if (PHASE == ZERO) PHASE = ZERO;  // a zero phase of a negative zero part shows as 0, not -0

    ZIN = signed_magnitude(zin);
    ZOUT = signed_magnitude(zout);

    // korvu-real cannot hold a value that is not a finite number: its arithmetic ends the
    // program with a floating overflow first. The extended type carries infinities and
    // NaNs through instead, so its results are checked here, before anything shows them.
    if (!finite(y11) || !finite(y12) || !finite(y21) || !finite(y22) || !finite(GAIN) ||
        !finite(PHASE) || !finite(ZIN) || !finite(ZOUT))
        run_error(RT_FLOAT_OVERFLOW, "RESPONSE");
}

}  // namespace

// Swapping the columns and then the rows moves the diagonal terms too: for p = 1 and q = 2, the
// old [1][1] goes to [1][2] and then to [2][2]. A number outside 1..MAX_NODES leaves YMAT alone,
// and p equal to q changes nothing.
void SWAP_NODES(int p, int q) {
    if (p < 1 || p > MAX_NODES || q < 1 || q > MAX_NODES) return;
    const int n = NONODES > MAX_NODES ? MAX_NODES : NONODES;
    for (int i = 1; i <= n; ++i) std::swap(YMAT[i][q], YMAT[i][p]);
    for (int i = 1; i <= n; ++i) std::swap(YMAT[q][i], YMAT[p][i]);
}

ResponseNotes RESPONSE() {
    ResponseNotes notes;
    // Only definitions that passed CHECK_NODES and CHECK_CIRCUIT get here; anything else
    // would index outside YMAT.
    if (NONODES < 3 || NONODES > MAX_NODES || !is_node(NODEIN) || !is_node(NODEOUT) ||
        !is_node(NODECOM)) {
        notes.refused = true;
        no_response();
        return notes;
    }
    // YMAT is stamped straight into the renumbered rows and columns and reduced there; the
    // common row and column, never read again, are not built.
    int position[MAX_NODES + 1];
    renumbered_positions(position);
    CompiledCircuit& circuit = compiled_circuit(position, CompiledCircuit::Layout::REDUCED);
    notes.bad_records = circuit.bad_records();
    circuit.evaluate();
    notes.y11 = YMAT[1][1];
    notes.y12 = YMAT[1][2];
    notes.y21 = YMAT[2][1];
    notes.y22 = YMAT[2][2];
    port_quantities();
    return notes;
}

CircuitFaults find_circuit_faults() {
    CircuitFaults f;
    if (NODEIN < 1 || NODEOUT < 1 || NODECOM < 1) f.port_below_one = true;
    if (NODEIN == NODEOUT || NODEIN == NODECOM || NODEOUT == NODECOM) f.ports_coincide = true;
    // Record 0 is the HEAD record, so components run from 1 to count - 1. RECORD_COUNT stops at
    // 32767, which keeps the cast within 16 bits, and a count of 0 gives -1 and no pass of the
    // loop.
    const auto components = static_cast<std::int16_t>(RECORD_COUNT() - 1);
    CircuitRecord rec;
    for (int i = 1; i <= components; ++i) {
        READ_RECORD(i, rec);
        int node = 0;
        const RecordFault fault = record_fault(rec, NONODES, node);
        if (fault == RecordFault::NONE) continue;
        f.record = i;
        f.kind = rec.KIND();
        f.fault = fault;
        f.node = node;
        break;
    }
    return f;
}

}  // namespace korvu
