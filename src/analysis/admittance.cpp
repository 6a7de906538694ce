// The model constants, the checks of what a record's models can use, and the matrix as
// built. The models and stamps themselves are compiled per circuit (compiled_circuit.cpp).
#include "analysis/admittance.h"

#include "analysis/compiled_circuit.h"
#include "analysis/response.h"
#include "circuit/kinds.h"

namespace korvu::inline KORVU_NS {

Complex YMAT[MAX_NODES + 1][MAX_NODES + 1];
WorkReal OMEGA;

namespace {
constexpr long double PI_L = 3.141592653589793238462643383279502884L;
}  // namespace

const WorkReal VT = WorkReal(0.026L);
const WorkReal TFM_G = WorkReal(15000);
const WorkReal AMP_GM_FACTOR = WorkReal(0.1L);
const Complex AMP_GOUT = {WorkReal(0.1L), WorkReal(0)};
const WorkReal F3DB_MIN = WorkReal(0.1L);
const WorkReal F3DB_MIN_USED = WorkReal(Real6(0.1L).ld());
const WorkReal K_MAX = WorkReal(real6_decode(K_MAX_BYTES));
const WorkReal TWO_PI = WorkReal(2.0L * PI_L);

namespace {

// Stored fields are tested on their bytes: exponent byte 0 is zero, bit 7 of byte 5 the sign.
bool field_zero(const CircuitRecord& r, int k) { return r.V_bytes(k)[0] == 0; }
bool field_negative(const CircuitRecord& r, int k) {
    return !field_zero(r, k) && (r.V_bytes(k)[5] & 0x80) != 0;
}

}  // namespace

RecordFault record_fault(const CircuitRecord& r, int nodes, int& bad_node) {
    const int used = nodes_used(r.KIND());
    for (int k = 1; k <= used; ++k) {
        const int n = r.N(k);
        if (n < 1 || n > nodes) {
            bad_node = n;
            return RecordFault::NODE;
        }
    }
    switch (r.KIND()) {
    case K_R:
        if (field_zero(r, 1)) return RecordFault::ZERO_R;
        break;
    case K_BJT:
        if (field_zero(r, 1)) return RecordFault::ZERO_BETA;
        if (field_zero(r, 3)) return RecordFault::ZERO_FT;
        break;
    case K_AMP:
        if (field_zero(r, 2)) return RecordFault::ZERO_ZIN;
        break;
    case K_M:
        // sqrt(Lp*Ls) of a negative product has no value.
        if (!field_zero(r, 1) && !field_zero(r, 2) && field_negative(r, 1) != field_negative(r, 2))
            return RecordFault::NEGATIVE_LPLS;
        break;
    default: break;
    }
    return RecordFault::NONE;
}

int BUILD_YMAT() {
    int position[MAX_NODES + 1];
    for (int n = 0; n <= MAX_NODES; ++n) position[n] = n;
    CompiledCircuit& c = compiled_circuit(position, CompiledCircuit::Layout::FULL);
    c.evaluate();
    return c.bad_records();
}

}  // namespace korvu
