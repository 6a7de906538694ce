// Word for word the engine as it was before the matrix was compiled per circuit; only the
// namespace, the constants it defines for itself and one qualified call (the engine has a
// record_fault of the same signature) differ. Its port quantities follow the engine's own
// rules for very low gains and results that are not finite.
#include "reference_engine.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "open_circuit/circuit_file.h"
#include "analysis/kinds.h"
#include "core/runerror.h"

namespace korvu::inline KORVU_NS::reference {

using korvu::FREQ;

namespace {

const Complex C_ZERO = {WorkReal(0), WorkReal(0)};
const Complex C_ONE = {WorkReal(1), WorkReal(0)};
const Complex C_MINUS_ONE = {WorkReal(-1), WorkReal(0)};

inline void C_MAKE(Complex& z, WorkReal r, WorkReal i) {
    z.re = r;
    z.im = i;
}

inline void C_ADD(Complex& z, Complex a, Complex b) {
    z.re = a.re + b.re;
    z.im = a.im + b.im;
}

inline void C_ADD3(Complex& z, Complex a, Complex b, Complex c) {
    z.re = (a.re + b.re) + c.re;
    z.im = (a.im + b.im) + c.im;
}

inline void C_SUB(Complex& z, Complex a, Complex b) {
    z.re = a.re - b.re;
    z.im = a.im - b.im;
}

inline void C_SUB3(Complex& z, Complex a, Complex b, Complex c) {
    z.re = (a.re - b.re) - c.re;
    z.im = (a.im - b.im) - c.im;
}

inline void C_MUL(Complex& z, Complex a, Complex b) {
    z.re = a.re * b.re - a.im * b.im;
    z.im = a.im * b.re + a.re * b.im;
}

// Never faults: a zero numerator gives zero whatever the divisor, and a divisor whose
// squared magnitude is below TINY is taken as having squared magnitude TINY.
inline void C_DIV(Complex& z, Complex a, Complex b) {
    const WorkReal zero{};
    if (a.re == zero && a.im == zero) {
        z.re = zero;
        z.im = zero;
        return;
    }
    WorkReal d = b.re * b.re + b.im * b.im;
    if (abs(d) < TINY) d = d >= zero ? TINY : -TINY;
    const WorkReal re = (a.re * b.re + a.im * b.im) / d;
    const WorkReal im = (a.im * b.re - a.re * b.im) / d;
    z.re = re;
    z.im = im;
}

// Plain square root of the sum of squares, no scaling.
inline WorkReal C_ABS(Complex a) { return sqrt(a.re * a.re + a.im * a.im); }


}  // namespace

Complex YMAT[MAX_NODES + 1][MAX_NODES + 1];
WorkReal OMEGA;

namespace {
constexpr long double PI_L = 3.141592653589793238462643383279502884L;
}  // namespace

namespace {
const WorkReal VT = WorkReal(0.026L);
const WorkReal TFM_G = WorkReal(15000);
const WorkReal AMP_GM_FACTOR = WorkReal(0.1L);
const Complex AMP_GOUT = {WorkReal(0.1L), WorkReal(0)};
const WorkReal F3DB_MIN = WorkReal(0.1L);
const WorkReal F3DB_MIN_USED = WorkReal(Real6(0.1L).ld());
const WorkReal K_MAX = WorkReal(real6_decode(K_MAX_BYTES));
const WorkReal TWO_PI = WorkReal(2.0L * PI_L);
}  // namespace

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
    if (kind < K_R || kind > K_YPAR || reference::record_fault(r, nodes, bad_node) != RecordFault::NONE)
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


WorkReal GAIN;
WorkReal PHASE;
WorkReal ZIN;
WorkReal ZOUT;

namespace {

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

void renumber() {
    int out = NODEOUT;
    int com = NODECOM;
    if (NODEIN != 1) {
        SWAP_NODES(1, NODEIN);
        if (out == 1) out = NODEIN;
        if (com == 1) com = NODEIN;
    }
    if (out != 2) {
        SWAP_NODES(2, out);
        if (com == 2) com = out;
    }
    if (com != NONODES) SWAP_NODES(NONODES, com);
}

// Eliminates nodes NONODES-1 down to 3; row and column NONODES (the common node) are
// left out, which makes it the reference. A zero pivot drops its node through C_DIV.
void reduce() {
    Complex t;
    for (int k = NONODES - 1; k >= 3; --k)
        for (int i = 1; i <= k - 1; ++i)
            for (int j = 1; j <= k - 1; ++j) {
                C_MUL(t, YMAT[k][j], YMAT[i][k]);
                C_DIV(t, t, YMAT[k][k]);
                C_SUB(YMAT[i][j], YMAT[i][j], t);
            }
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
    notes.bad_records = BUILD_YMAT();
    renumber();
    reduce();
    notes.y11 = {YMAT[1][1].re, YMAT[1][1].im};
    notes.y12 = {YMAT[1][2].re, YMAT[1][2].im};
    notes.y21 = {YMAT[2][1].re, YMAT[2][1].im};
    notes.y22 = {YMAT[2][2].re, YMAT[2][2].im};
    port_quantities();
    return notes;
}


double real6_fit(double x) {
    constexpr int BIAS = 129;
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    const unsigned ef = (u >> 52) & 0x7FF;
    if (ef == 0x7FF) run_error(std::isnan(x) ? RT_INVALID_FLOAT : RT_FLOAT_OVERFLOW, "REAL");
    if (ef == 0) return 0.0;                       // zero or a double subnormal: far below 2^-128
    if (static_cast<int>(ef) - 1023 + BIAS < 1) return 0.0;
    u += std::uint64_t{1} << 12;                   // 52 - 39 = 13 bits dropped; round on bit 12
    u &= ~((std::uint64_t{1} << 13) - 1);
    const unsigned ef2 = (u >> 52) & 0x7FF;
    if (static_cast<int>(ef2) - 1023 + BIAS > 255) run_error(RT_FLOAT_OVERFLOW, "REAL");
    double r;
    std::memcpy(&r, &u, sizeof r);
    return r;
}

}  // namespace korvu::reference
