// Component models and their stamps into YMAT. Values are read from the record in SI
// units: ohms, farads, henries, amperes, hertz, siemens; ratios are plain numbers.
// Each stamp makes its updates in a fixed order: the order shapes the rounding.
#include "analysis/admittance.h"

#include "analysis/response.h"
#include "circuit/circuit_file.h"
#include "circuit/kinds.h"

namespace korvu {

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

const WorkReal ZERO{};
const WorkReal ONE = WorkReal(1);

// ---- stamp helpers ----

inline void add_at(int a, int b, Complex x) { C_ADD(YMAT[a][b], YMAT[a][b], x); }
inline void sub_at(int a, int b, Complex x) { C_SUB(YMAT[a][b], YMAT[a][b], x); }

// Y between n1 and n2. [n2][n1] is copied from [n1][n2]: the two-terminal records come
// first in the file, while YMAT is still symmetric.
void stamp_two_terminal(int n1, int n2, Complex y) {
    sub_at(n1, n2, y);
    YMAT[n2][n1] = YMAT[n1][n2];
    C_ADD(YMAT[n1][n1], y, YMAT[n1][n1]);
    C_ADD(YMAT[n2][n2], y, YMAT[n2][n2]);
}

// Base (gate) b, collector (drain) c, emitter (source) e; a current gm*(Vb - Ve) flows
// from c to e.
void stamp_transistor(int b, int c, int e, Complex ybe, Complex yce, Complex ybc, Complex gm) {
    Complex t;
    C_ADD3(YMAT[b][b], YMAT[b][b], ybe, ybc);
    sub_at(b, c, ybc);
    sub_at(b, e, ybe);
    C_SUB(t, gm, ybc);
    add_at(c, b, t);
    C_ADD3(YMAT[c][c], YMAT[c][c], yce, ybc);
    C_SUB3(YMAT[c][e], YMAT[c][e], yce, gm);
    C_SUB3(YMAT[e][b], YMAT[e][b], ybe, gm);
    sub_at(e, c, yce);
    C_ADD3(t, ybe, yce, gm);
    add_at(e, e, t);
}

// Input p, m; output o driven against the circuit's common node com.
void stamp_amplifier(int p, int m, int o, int com, Complex yin, Complex yt) {
    add_at(p, p, yin);
    sub_at(p, m, yin);
    sub_at(m, p, yin);
    add_at(m, m, yin);
    sub_at(o, p, yt);
    add_at(o, m, yt);
    add_at(o, o, AMP_GOUT);
    sub_at(o, com, AMP_GOUT);
    add_at(com, p, yt);
    sub_at(com, m, yt);
    sub_at(com, o, AMP_GOUT);
    add_at(com, com, AMP_GOUT);
}

// Primary ps-pf, secondary ss-sf.
void stamp_coupled(int ps, int pf, int ss, int sf, Complex ypri, Complex ysec, Complex ymut) {
    add_at(ss, ss, ysec);
    sub_at(ss, sf, ysec);
    sub_at(sf, ss, ysec);
    add_at(sf, sf, ysec);

    sub_at(ps, ss, ymut);
    add_at(ps, sf, ymut);
    add_at(pf, ss, ymut);
    sub_at(pf, sf, ymut);
    sub_at(ss, ps, ymut);
    add_at(ss, pf, ymut);
    add_at(sf, ps, ymut);
    sub_at(sf, pf, ymut);

    add_at(ps, ps, ypri);
    sub_at(ps, pf, ypri);
    sub_at(pf, ps, ypri);
    add_at(pf, pf, ypri);
}

// ---- element admittances by kind ----

void load_r(const CircuitRecord& r) {
    const WorkReal ohms = r.V(1);
    Complex y;
    C_MAKE(y, ONE / ohms, ZERO);
    stamp_two_terminal(r.N(1), r.N(2), y);
}

void load_c(const CircuitRecord& r) {
    const WorkReal farads = r.V(1);
    Complex y;
    C_MAKE(y, ZERO, farads * OMEGA);
    stamp_two_terminal(r.N(1), r.N(2), y);
}

void load_l(const CircuitRecord& r) {
    const WorkReal henries = r.V(1);
    const WorkReal ohms = r.V(2);  // series resistance
    Complex z, y;
    C_MAKE(z, ohms, henries * OMEGA);
    C_DIV(y, C_ONE, z);
    stamp_two_terminal(r.N(1), r.N(2), y);
}

// Hybrid-pi: input conductance gm/Beta, input susceptance omega*gm/(2*pi*Ft) taken as
// FREQ*gm/Ft. The stored Cbe (V5) is not part of the model.
void load_bjt(const CircuitRecord& r) {
    const WorkReal beta = r.V(1);
    const WorkReal amps = r.V(2);   // collector current
    const WorkReal ft = r.V(3);     // Hz
    const WorkReal cbc = r.V(4);    // F
    const WorkReal cce = r.V(6);    // F
    const WorkReal gm = amps / VT;  // S
    Complex ybe, yce, ybc, g;
    C_MAKE(ybe, gm / beta, FREQ * gm / ft);
    C_MAKE(yce, ZERO, cce * OMEGA);
    C_MAKE(ybc, ZERO, cbc * OMEGA);
    C_MAKE(g, gm, ZERO);
    stamp_transistor(r.N(1), r.N(2), r.N(3), ybe, yce, ybc, g);
}

void load_fet(const CircuitRecord& r) {
    const WorkReal gm = r.V(1);   // S
    const WorkReal cgd = r.V(2);  // F
    const WorkReal cgs = r.V(3);  // F
    const WorkReal cds = r.V(4);  // F
    Complex ygs, yds, ygd, g;
    C_MAKE(ygs, ZERO, cgs * OMEGA);
    C_MAKE(yds, ZERO, cds * OMEGA);
    C_MAKE(ygd, ZERO, cgd * OMEGA);
    C_MAKE(g, gm, ZERO);
    stamp_transistor(r.N(1), r.N(2), r.N(3), ygs, yds, ygd, g);
}

// Single pole: unloaded output gain / (1 + j*FREQ/f3) behind 10 ohm to the common node.
void load_amp(const CircuitRecord& r) {
    const WorkReal gain = r.V(1);  // plain ratio
    const WorkReal zin = r.V(2);   // ohm
    WorkReal f3 = r.V(3);          // Hz
    if (f3 < F3DB_MIN) f3 = F3DB_MIN_USED;
    Complex yin, num, den, yt;
    C_MAKE(yin, ONE / zin, ZERO);
    C_MAKE(num, gain * AMP_GM_FACTOR, ZERO);
    C_MAKE(den, ONE, FREQ / f3);
    C_DIV(yt, num, den);
    stamp_amplifier(r.N(1), r.N(2), r.N(3), NODECOM, yin, yt);
}

// Ideal 1:n transformer behind a series conductance TFM_G on the secondary.
void load_tfm(const CircuitRecord& r) {
    const WorkReal n = r.V(1);
    Complex ypri, ysec, ymut;
    C_MAKE(ysec, TFM_G, ZERO);
    C_MAKE(ymut, n * TFM_G, ZERO);
    C_MAKE(ypri, (n * n) * TFM_G, ZERO);
    stamp_coupled(r.N(1), r.N(2), r.N(3), r.N(4), ypri, ysec, ymut);
}

// The inverse of [[Rp + jwLp, jwM], [jwM, Rs + jwLs]], M = K*sqrt(Lp*Ls).
void load_m(const CircuitRecord& r) {
    const WorkReal lp = r.V(1);  // H
    const WorkReal ls = r.V(2);  // H
    WorkReal k = r.V(3);
    const WorkReal rp = r.V(4);  // ohm
    const WorkReal rs = r.V(5);  // ohm
    if (k >= ONE) k = K_MAX;
    Complex delta, x, ypri, ysec, ymut;
    C_MAKE(delta, rp * rs + OMEGA * OMEGA * lp * ls * (k * k - ONE), (lp * rs + ls * rp) * OMEGA);
    C_MAKE(x, rp, lp * OMEGA);
    C_DIV(ysec, x, delta);
    C_MAKE(x, ZERO, (k * OMEGA) * sqrt(lp * ls));
    C_DIV(ymut, x, delta);
    C_MAKE(x, rs, ls * OMEGA);
    C_DIV(ypri, x, delta);
    stamp_coupled(r.N(1), r.N(2), r.N(3), r.N(4), ypri, ysec, ymut);
}

// Stored fields are tested on their bytes: exponent byte 0 is zero, bit 7 of byte 5 the sign.
bool field_zero(const CircuitRecord& r, int k) { return r.V_bytes(k)[0] == 0; }
bool field_negative(const CircuitRecord& r, int k) {
    return !field_zero(r, k) && (r.V_bytes(k)[5] & 0x80) != 0;
}

// False when the record cannot be used (the caller reports it).
bool stamp_record(const CircuitRecord& r, int nodes) {
    const std::uint8_t kind = r.KIND();
    if (kind == K_YPAR) return true;  // known, contributes nothing
    int bad_node = 0;
    if (kind < K_R || kind > K_YPAR || record_fault(r, nodes, bad_node) != RecordFault::NONE)
        return false;
    switch (kind) {
    case K_R: load_r(r); break;
    case K_C: load_c(r); break;
    case K_L: load_l(r); break;
    case K_BJT: load_bjt(r); break;
    case K_FET: load_fet(r); break;
    case K_AMP:
        if (NODECOM < 1 || NODECOM > nodes) return false;
        load_amp(r);
        break;
    case K_TFM: load_tfm(r); break;
    case K_M: load_m(r); break;
    default: break;
    }
    return true;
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
    const int nodes = NONODES < 0 ? 0 : (NONODES > MAX_NODES ? MAX_NODES : NONODES);
    OMEGA = TWO_PI * FREQ;
    for (int i = 1; i <= nodes; ++i)
        for (int j = 1; j <= nodes; ++j) YMAT[i][j] = C_ZERO;
    const auto components = static_cast<std::int16_t>(RECORD_COUNT() - 1);
    // Every record is read again at every call, in file order, a block at a time.
    constexpr int BLOCK = 64;
    CircuitRecord recs[BLOCK];
    int bad = 0;
    for (int first = 1; first <= components; first += BLOCK) {
        const int n = components - first + 1 < BLOCK ? components - first + 1 : BLOCK;
        READ_RECORDS(first, n, recs);
        for (int k = 0; k < n; ++k)
            if (!stamp_record(recs[k], nodes)) ++bad;
    }
    return bad;
}

}  // namespace korvu
