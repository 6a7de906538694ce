// The analysis against references a person can check: closed-form two-port results
// computed here in long double complex arithmetic from the values as stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "open_circuit/admittance.h"
#include "analysis/kinds/coupled_inductors.h"
#include "open_circuit/response.h"
#include "open_circuit/circuit_file.h"
#include "core/build.h"
#include "core/runerror.h"
#include "console/console.h"
#include "ui/console_utils.h"
#include "report/engine_report.h"
#include "support.h"

using namespace korvu;
using korvu::test::Sandbox;

namespace {

using Cx = std::complex<long double>;
constexpr long double PI = 3.141592653589793238462643383279502884L;
const Cx J{0.0L, 1.0L};

// A value as the circuit file holds it.
long double st(long double x) {
    std::uint8_t b[REAL6_SIZE];
    EXPECT_TRUE(real6_encode(x, b));
    return real6_decode(b);
}

struct Part {
    std::uint8_t kind;
    std::array<int, 4> n;
    std::vector<long double> v;  // V1, V2, ...
};

CircuitRecord record_of(const Part& p) { return korvu::test::record(p.kind, p.n, p.v); }

// Writes a HEAD record and the parts in file order, and sets the node definitions.
void write_circuit(int nonodes, int in, int out, int com, const std::vector<Part>& parts,
                   bool sort = true) {
    ASSERT_EQ(CIRCUIT_FILE.create("CIRCUIT.DAT"), 0);
    WRITE_RECORD(0, korvu::test::head_record(3, {nonodes, in, out, com}, "", 0));
    std::vector<CircuitRecord> recs;
    for (const Part& p : parts) recs.push_back(record_of(p));
    if (sort)
        std::stable_sort(recs.begin(), recs.end(), [](const CircuitRecord& a, const CircuitRecord& b) {
            return SORT_KEY(a) < SORT_KEY(b);
        });
    for (std::size_t i = 0; i < recs.size(); ++i) WRITE_RECORD(static_cast<long>(i) + 1, recs[i]);
    NONODES = static_cast<std::int16_t>(nonodes);
    NODEIN = static_cast<std::int16_t>(in);
    NODEOUT = static_cast<std::int16_t>(out);
    NODECOM = static_cast<std::int16_t>(com);
}

Part R(int a, int b, long double ohms) { return {K_R, {a, b, 0, 0}, {ohms}}; }
Part C(int a, int b, long double farads) { return {K_C, {a, b, 0, 0}, {farads}}; }
Part L(int a, int b, long double henries, long double ohms) { return {K_L, {a, b, 0, 0}, {henries, ohms}}; }

long double tol() { return BUILD_IS_REAL ? 1e-9L : 1e-12L; }

// The reference two-port: the unloaded voltage gain, the input impedance with the output
// open and the output impedance with the input shorted.
struct Port {
    Cx av, zin, zout;
};

void expect_close(const char* what, long double got, long double want, long double scale) {
    EXPECT_LE(std::fabs(got - want), tol() * std::max(std::fabs(want), scale))
        << what << ": got " << got << " want " << want;
}

// GAIN and PHASE are compared as the relative error of Av they stand for (one relative
// unit moves GAIN by 20/ln 10 dB and PHASE by 180/pi degrees); near zero that is the only
// meaningful measure. ZIN and ZOUT are compared relative to themselves.
// zin_cond: the factor by which forming the determinant of the two-port amplifies
// rounding, where it cancels (a transformer's huge model conductance).
void expect_port(const Port& p, long double zin_cond = 1) {
    const long double gain = 20.0L * std::log10(std::abs(p.av));
    long double phase = std::arg(p.av) * 180.0L / PI;
    if (p.av.imag() == 0.0L && p.av.real() < 0.0L) phase = -180.0L;  // a negative real gain
    const long double zin = p.zin.real() < 0 ? -std::abs(p.zin) : std::abs(p.zin);
    const long double zout = p.zout.real() < 0 ? -std::abs(p.zout) : std::abs(p.zout);
    expect_close("GAIN", to_ld(GAIN), gain, 20.0L / std::log(10.0L));
    expect_close("PHASE", to_ld(PHASE), phase, 180.0L / PI);
    EXPECT_LE(std::fabs(to_ld(ZIN) - zin), tol() * zin_cond * std::fabs(zin)) << "ZIN: got " << to_ld(ZIN) << " want " << zin;
    expect_close("ZOUT", to_ld(ZOUT), zout, 0.0L);
}

// Series impedance z then shunt admittance y, as a chain matrix [[A, B], [C, D]].
struct Chain {
    Cx a{1}, b{0}, c{0}, d{1};
    void series(Cx z) { b += a * z; d += c * z; }
    void shunt(Cx y) { a += b * y; c += d * y; }
    Port port() const { return {1.0L / a, a / c, b / a}; }
};

class Response : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        con().window(1, 3, 80, 24);
    }
    // FREQ as the build holds it, and the angular frequency of the reference.
    long double at(long double hz) {
        FREQ = WorkReal(hz);
        return 2.0L * PI * to_ld(FREQ);
    }
    Cx cell(int i, int j) const { return {to_ld(YMAT[i][j].re), to_ld(YMAT[i][j].im)}; }
    void expect_cell(int i, int j, Cx want) {
        const Cx got = cell(i, j);
        EXPECT_LE(std::abs(got - want), tol() * std::abs(want)) << "YMAT[" << i << "][" << j << "] = " << got;
    }
};

// ---- worked examples and hand-checkable circuits ----

TEST_F(Response, DividerInEveryNumbering) {
    // 1000 ohm from input to output and from output to common.
    const int numberings[][3] = {{1, 2, 3}, {3, 1, 2}, {2, 1, 3}, {2, 3, 1}, {3, 2, 1}, {1, 3, 2}};
    for (const auto& nb : numberings) {
        const int in = nb[0], out = nb[1], com = nb[2];
        SCOPED_TRACE(testing::Message() << "in " << in << " out " << out << " com " << com);
        write_circuit(3, in, out, com, {R(std::min(in, out), std::max(in, out), 1000),
                                        R(std::min(out, com), std::max(out, com), 1000)});
        at(1000);
        RUN_RESPONSE();
        expect_close("GAIN", to_ld(GAIN), 20.0L * std::log10(0.5L), 8.7L);
        EXPECT_NEAR(to_ld(GAIN), -6.0206L, 1e-4L);
        EXPECT_EQ(to_ld(PHASE), 0.0L);
        EXPECT_FALSE(std::signbit(to_ld(PHASE)));  // shown as 0, never -0
        expect_close("ZIN", to_ld(ZIN), 2000.0L, 0);
        expect_close("ZOUT", to_ld(ZOUT), 500.0L, 0);
    }
}

TEST_F(Response, VoltageFollowerAt1kHz) {
    // Editor defaults: gain 10000, Zin 1e7 ohm, -3 dB at 1e7 Hz; I/P- and O/P on node 2.
    write_circuit(3, 1, 2, 3, {R(1, 3, 1e6), {K_AMP, {1, 2, 2, 0}, {1e4, 1e7, 1e7}}});
    const long double w = at(1000);
    const long double a = st(1e4), zi = st(1e7), f3 = st(1e7), r = st(1e6);
    const Cx yin = 1.0L / zi;
    const Cx yt = a * 0.1L / (1.0L + J * (w / (2 * PI)) / f3);
    const Cx g = 0.1L;
    const Cx y11 = yin + 1.0L / r, y12 = -yin, y21 = -yin - yt, y22 = yin + yt + g;
    const Cx dy = y11 * y22 - y12 * y21;
    RUN_RESPONSE();
    expect_port({-y21 / y22, y22 / dy, 1.0L / y22});
    // The figures of a hand calculation.
    EXPECT_NEAR(to_ld(GAIN), -0.000869L, 1e-6L);
    EXPECT_NEAR(to_ld(PHASE), -5.7e-7L, 0.05e-7L);
    EXPECT_NEAR(to_ld(ZIN), 999990.0L, 1.0L);
    EXPECT_NEAR(to_ld(ZOUT), 0.0009999L, 1e-7L);
}

TEST_F(Response, RcLowPassAtItsCorner) {
    write_circuit(3, 1, 2, 3, {R(1, 2, 1000), C(2, 3, 1e-6)});
    const long double r = st(1000), c = st(1e-6);
    const long double w = at(1.0L / (2 * PI * r * c));
    const Cx zc = 1.0L / (J * w * c);
    RUN_RESPONSE();
    expect_port({zc / (r + zc), r + zc, r * zc / (r + zc)});
    EXPECT_NEAR(to_ld(GAIN), -3.0103L, 1e-4L);
    EXPECT_NEAR(to_ld(PHASE), -45.0L, 1e-6L);
}

TEST_F(Response, SeriesLcAtResonance) {
    // 1 mH with 1 ohm, 1 uF: the capacitor voltage is Q = sqrt(L/C)/R times the input.
    write_circuit(3, 1, 2, 3, {L(1, 2, 1e-3, 1), C(2, 3, 1e-6)});
    const long double l = st(1e-3), rs = st(1), c = st(1e-6);
    const long double w = at(1.0L / (2 * PI * std::sqrt(l * c)));
    const Cx zl = rs + J * w * l, zc = 1.0L / (J * w * c);
    RUN_RESPONSE();
    expect_port({zc / (zl + zc), zl + zc, zl * zc / (zl + zc)});
    EXPECT_NEAR(to_ld(GAIN), 20.0L * std::log10(std::sqrt(1e-3L / 1e-6L)), 1e-6L);
    EXPECT_NEAR(to_ld(PHASE), -90.0L, 1e-6L);
    EXPECT_NEAR(to_ld(ZIN), 1.0L, 1e-6L);
}

TEST_F(Response, TransformerTurnsRatio) {
    // 1:3, primary 1-3, secondary 2-3.
    const long double g = 15000, n = 3;
    write_circuit(3, 1, 2, 3, {{K_TFM, {1, 3, 2, 3}, {n}}});
    at(50);
    RUN_RESPONSE();
    expect_close("GAIN", to_ld(GAIN), 20.0L * std::log10(n), 8.7L);
    EXPECT_EQ(to_ld(PHASE), 0.0L);
    expect_close("ZOUT", to_ld(ZOUT), 1.0L / g, 0);

    // Loaded by 900 ohm: Av = n*G*RL/(G*RL + 1), Zin = (RL + 1/G)/n^2. The determinant
    // Y11*Y22 - Y12*Y21 = n^2*G/RL is the small difference of two terms near n^2*G^2, so
    // ZIN carries about G*RL times the rounding of the build.
    const long double rl = 900;
    write_circuit(3, 1, 2, 3, {R(2, 3, rl), {K_TFM, {1, 3, 2, 3}, {n}}});
    RUN_RESPONSE();
    expect_port({n * g * rl / (g * rl + 1), (rl + 1 / g) / (n * n), 1.0L / (g + 1 / rl)}, 4 * g * rl);
    EXPECT_NEAR(to_ld(ZIN), 100.0L, 1e-5L);

    // The secondary the other way round: a negative real gain is -180 degrees.
    write_circuit(3, 1, 2, 3, {R(2, 3, rl), {K_TFM, {1, 3, 3, 2}, {n}}});
    RUN_RESPONSE();
    EXPECT_EQ(to_ld(PHASE), -180.0L);
    expect_close("GAIN", to_ld(GAIN), 20.0L * std::log10(n * g * rl / (g * rl + 1)), 8.7L);

    // ... and with a capacitive load where wC = G: Av = -n/(1 + j), 135 degrees.
    write_circuit(3, 1, 2, 3, {C(2, 3, 1e-6), {K_TFM, {1, 3, 3, 2}, {n}}});
    const long double c = st(1e-6);
    const long double w = at(g / (2 * PI * c));
    const Cx ys = g + J * w * c;
    RUN_RESPONSE();
    expect_port({-n * g / ys, ys / (n * n * g * J * w * c), 1.0L / ys});
    EXPECT_NEAR(to_ld(PHASE), 135.0L, 1e-6L);
}

TEST_F(Response, CoupledInductors) {
    // Lp 1 mH, Ls 4 mH, K 0.5, Rp 2, Rs 3; primary 1-3, secondary 2-3, secondary open.
    const long double lp = st(1e-3), ls = st(4e-3), k = st(0.5), rp = st(2), rs = st(3);
    write_circuit(3, 1, 2, 3, {{K_M, {1, 3, 2, 3}, {1e-3, 4e-3, 0.5, 2, 3}}});
    const long double w = at(10000);
    const Cx zp = rp + J * w * lp, zs = rs + J * w * ls, zm = J * w * k * std::sqrt(lp * ls);
    RUN_RESPONSE();
    expect_port({zm / zp, zp, zs - zm * zm / zp});

    // K of 1 is used as K_MAX.
    write_circuit(3, 1, 2, 3, {{K_M, {1, 3, 2, 3}, {1e-3, 4e-3, 1, 2, 3}}});
    const long double kmax = BUILD_IS_REAL ? st(0.99999999999L) : 1.0L - std::ldexp(1.0L, -40);
    EXPECT_EQ(to_ld(K_MAX), kmax);
    const Cx zm1 = J * w * kmax * std::sqrt(lp * ls);
    RUN_RESPONSE();
    expect_port({zm1 / zp, zp, zs - zm1 * zm1 / zp});
}

TEST_F(Response, BjtInputAdmittance) {
    // Beta 100, Ic 1 mA, Ft 300 MHz at 1 MHz: gm = Ic/26 mV, Ybe = (gm/Beta, FREQ*gm/Ft).
    write_circuit(3, 1, 2, 3, {{K_BJT, {1, 2, 3, 0}, {100, 1e-3, 3e8, 0, 5e-12, 0}}});
    at(1e6);
    BUILD_YMAT();
    const long double gm = st(1e-3) / 0.026L;
    const Cx ybe{gm / st(100), to_ld(FREQ) * gm / st(3e8)};
    expect_cell(1, 1, ybe);
    EXPECT_NEAR(ybe.real(), 3.84615e-4L, 1e-9L);
    EXPECT_NEAR(ybe.imag(), 1.28205e-4L, 1e-9L);
    expect_cell(2, 1, gm);   // the transconductance, collector row
    expect_cell(3, 1, -ybe - gm);
    expect_cell(3, 3, ybe + gm);

    // A 1 kohm collector load: Av = -gm*RC, Zin = 1/Ybe, Zout = RC.
    write_circuit(3, 1, 2, 3, {R(2, 3, 1000), {K_BJT, {1, 2, 3, 0}, {100, 1e-3, 3e8, 0, 5e-12, 0}}});
    RUN_RESPONSE();
    expect_port({-gm * st(1000), 1.0L / ybe, st(1000)});
    EXPECT_EQ(to_ld(PHASE), -180.0L);
}

TEST_F(Response, NineNodeLadderNeedsRenumberingAndFullReduction) {
    // Seven RC stages; the ladder's nodes numbered out of order, common node 2.
    const int path[] = {4, 9, 1, 6, 3, 8, 5, 7};
    const int com = 2;
    std::vector<Part> parts;
    for (int k = 1; k <= 7; ++k) {
        const int a = path[k - 1], b = path[k];
        parts.push_back(R(std::min(a, b), std::max(a, b), 100.0L * k));
        parts.push_back(C(std::min(path[k], com), std::max(path[k], com), 1e-8L * k));
    }
    write_circuit(9, path[0], path[7], com, parts);
    const long double w = at(2000);
    Chain ch;
    for (int k = 1; k <= 7; ++k) {
        ch.series(st(100.0L * k));
        ch.shunt(J * w * st(1e-8L * k));
    }
    RUN_RESPONSE();
    expect_port(ch.port());
}

TEST_F(Response, FetCommonSourceWithCapacitances) {
    // Gm 5 mS, Cgd 2 pF, Cgs 10 pF, Cds 1 pF; drain load 2 kohm; gate 1, drain 2, source 3.
    write_circuit(3, 1, 2, 3, {R(2, 3, 2000), {K_FET, {1, 2, 3, 0}, {5e-3, 2e-12, 10e-12, 1e-12}}});
    const long double w = at(1e7);
    const long double gm = st(5e-3);
    const Cx ygd = J * w * st(2e-12), ygs = J * w * st(10e-12), yds = J * w * st(1e-12);
    const Cx y11 = ygs + ygd, y12 = -ygd, y21 = gm - ygd, y22 = 1.0L / st(2000) + yds + ygd;
    RUN_RESPONSE();
    expect_port({-y21 / y22, y22 / (y11 * y22 - y12 * y21), 1.0L / y22});
}

// ---- construction rules ----

TEST_F(Response, ResistorBeforeTransistorLeavesItsShareInTheUnsymmetricCell) {
    write_circuit(3, 1, 2, 3, {R(1, 2, 500), {K_BJT, {1, 2, 3, 0}, {100, 1e-3, 3e8, 1e-12, 0, 0}}});
    const long double w = at(1e5);
    BUILD_YMAT();
    const long double gm = st(1e-3) / 0.026L;
    const Cx ybc = J * w * st(1e-12);
    expect_cell(2, 1, -1.0L / 500 + gm - ybc);
    expect_cell(1, 2, -1.0L / 500 - ybc);
}

TEST_F(Response, ZeroFrequencyOpensCapacitorsAndLosslessInductors) {
    write_circuit(3, 1, 2, 3, {C(1, 2, 1e-6), L(2, 3, 1e-3, 0), L(1, 3, 1e-3, 1e-15)});
    at(0);
    BUILD_YMAT();
    expect_cell(1, 2, 0);
    expect_cell(2, 2, 0);
    // 1/R of the editor's floor of 1e-15 ohm: 1e15 S. In korvu-real R*R = 1e-30 lies below
    // TINY, so the quotient divides by TINY instead: 1e-15 / 1e-25 = 1e10 S.
    expect_cell(1, 1, BUILD_IS_REAL ? st(1e-15) / to_ld(TINY) : 1.0L / st(1e-15));
}

TEST_F(Response, CoupledPairWithoutResistanceAtZeroHertzAddsNothing) {
    write_circuit(4, 1, 2, 3, {{K_M, {1, 3, 2, 4}, {1e-3, 1e-3, 0.9, 0, 0}}});
    at(0);
    BUILD_YMAT();
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j) expect_cell(i, j, 0);
}

TEST_F(Response, AmplifierPoleBelowTheFloorUsesOneTenthHertz) {
    write_circuit(4, 1, 2, 3, {{K_AMP, {1, 2, 4, 0}, {1000, 1e6, 0.05}}});
    const long double f = 2;
    at(f);
    BUILD_YMAT();
    const Cx yt = st(1000) * 0.1L / (1.0L + J * f / st(0.1L));
    expect_cell(4, 1, -yt);
    expect_cell(3, 1, yt);      // the common node row
    expect_cell(4, 3, -0.1L);   // output conductance to common
    CircuitRecord back;
    READ_RECORD(1, back);
    EXPECT_EQ(to_ld(back.V(3)), st(0.05L));  // the file keeps its value
}

TEST_F(Response, TransformerOfRatioZeroOnlyLoadsTheSecondary) {
    write_circuit(4, 1, 2, 3, {{K_TFM, {1, 3, 2, 4}, {0}}});
    at(100);
    BUILD_YMAT();
    expect_cell(2, 2, 15000);
    expect_cell(2, 4, -15000);
    expect_cell(4, 4, 15000);
    expect_cell(1, 1, 0);
    expect_cell(1, 2, 0);
    expect_cell(3, 2, 0);
}

TEST_F(Response, CbeHasNoEffect) {
    long double gains[2], zins[2];
    for (int i = 0; i < 2; ++i) {
        write_circuit(3, 1, 2, 3, {R(2, 3, 1000), {K_BJT, {1, 2, 3, 0}, {100, 1e-3, 3e8, 1e-12, i ? 1e-9L : 0, 0}}});
        at(1e6);
        RUN_RESPONSE();
        gains[i] = to_ld(GAIN);
        zins[i] = to_ld(ZIN);
    }
    EXPECT_EQ(gains[0], gains[1]);
    EXPECT_EQ(zins[0], zins[1]);
}

TEST_F(Response, RecordKindsOutsideTheModels) {
    // Kind 9 adds nothing silently; kind 10 and kind 0 are reported and add nothing.
    const struct {
        std::uint8_t kind;
        int bells;
    } cases[] = {{K_YPAR, 0}, {K_BLANK, 1}, {K_HEAD, 1}, {42, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(int(k.kind));
        keys = korvu::use_headless();
        con().window(1, 3, 80, 24);
        write_circuit(3, 1, 2, 3, {R(1, 2, 1000), R(2, 3, 1000), {k.kind, {1, 2, 3, 0}, {1, 2, 3}}},
                      false);
        at(1000);
        RUN_RESPONSE();
        EXPECT_EQ(keys->bells(), k.bells);
        EXPECT_EQ(row(3), k.bells ? "ERROR in RESPONSE" : "");
        EXPECT_NEAR(to_ld(ZIN), 2000.0L, 1e-6L);
    }
}

// ---- solution rules ----

TEST_F(Response, FloatingOutputGivesTheGainFloor) {
    write_circuit(3, 1, 2, 3, {R(1, 3, 1000)});
    at(1000);
    RUN_RESPONSE();
    EXPECT_EQ(to_ld(GAIN), -999.0L);
    EXPECT_EQ(to_ld(PHASE), 0.0L);
    EXPECT_EQ(to_ld(ZIN), 0.0L);
    EXPECT_EQ(to_ld(ZOUT), 0.0L);
}

TEST_F(Response, OnlyAZeroGainHasTheFloor) {
    // Gains below the floor are computed: korvu-ext Av = 1e-60 (-1200 dB); korvu-real
    // Av = 1e-20 (-400 dB), whose squared magnitude lies below the smallest 6-byte real.
    if (BUILD_IS_REAL)
        write_circuit(3, 1, 2, 3, {R(1, 2, 1e20), R(2, 3, 1)});
    else
        write_circuit(3, 1, 2, 3, {R(1, 2, 1e30), R(2, 3, 1e-30)});
    at(0);
    RUN_RESPONSE();
    EXPECT_NEAR(to_ld(GAIN), BUILD_IS_REAL ? -400.0L : -1200.0L, 1e-6L);
    // Just below the floor: Av = 1e-52 in korvu-ext, and the 6-byte range allows -770 dB.
    if (!BUILD_IS_REAL) {
        write_circuit(3, 1, 2, 3, {R(1, 2, 1e26), R(2, 3, 1e-26)});
        RUN_RESPONSE();
        EXPECT_NEAR(to_ld(GAIN), -1040.0L, 1e-6L);
    }
    write_circuit(3, 1, 2, 3, {R(1, 2, 1e15), R(2, 3, 1)});
    RUN_RESPONSE();
    EXPECT_NEAR(to_ld(GAIN), -300.0L, 1e-6L);
}

TEST_F(Response, AResultThatIsNotAFiniteNumberIsAFloatingOverflow) {
    // The capacitor's admittance at this frequency is beyond what each build can square.
    write_circuit(3, 1, 2, 3, {R(1, 2, 1000), {K_C, {2, 3, 0, 0}, {1}}});
    FREQ = BUILD_IS_REAL ? WorkReal(1e37L) : WorkReal(1e4000L);
    try {
        RUN_RESPONSE();
        FAIL() << "no run error; GAIN " << to_ld(GAIN) << " PHASE " << to_ld(PHASE);
    } catch (const RunError& e) {
        EXPECT_EQ(e.code, RT_FLOAT_OVERFLOW);
    }
    EXPECT_EQ(screen().find("nan"), std::string::npos);
}

TEST_F(Response, SwapNodesExchangesColumnsThenRows) {
    NONODES = 3;
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) C_MAKE(YMAT[i][j], WorkReal(10 * i + j), WorkReal(0));
    SWAP_NODES(1, 3);
    EXPECT_EQ(to_ld(YMAT[1][1].re), 33.0L);
    EXPECT_EQ(to_ld(YMAT[1][3].re), 31.0L);
    EXPECT_EQ(to_ld(YMAT[3][1].re), 13.0L);
    EXPECT_EQ(to_ld(YMAT[2][1].re), 23.0L);
    EXPECT_EQ(to_ld(YMAT[1][2].re), 32.0L);
    SWAP_NODES(2, 2);
    EXPECT_EQ(to_ld(YMAT[2][2].re), 22.0L);
}

TEST_F(Response, DiagnosticPrintUnderAltKey) {
    write_circuit(3, 1, 2, 3, {R(1, 2, 1000), R(2, 3, 1000)});
    at(1000);
    ALT_KEY = true;
    RUN_RESPONSE();
    const std::string one = BUILD_IS_REAL ? " 1.0000000000E+03" : " 1.00000000000000E+0003";
    EXPECT_EQ(row(3), " Freq     " + one + " Hz");
    EXPECT_EQ(row(4).substr(0, 10), " Y11      ");
    EXPECT_EQ(row(5).substr(0, 10), " Y12      ");
    EXPECT_EQ(row(6).substr(0, 10), " Y21      ");
    EXPECT_EQ(row(7).substr(0, 10), " Y22      ");
    const std::string y22 = BUILD_IS_REAL ? " 2.0000000000E-03" : " 2.00000000000000E-0003";
    EXPECT_EQ(row(7).substr(10, SCI_WIDTH), y22);
    EXPECT_EQ(row(8), "");
    EXPECT_EQ(con().wherey(), 7);  // six lines written
    ALT_KEY = false;
    keys = korvu::use_headless();
    RUN_RESPONSE();
    EXPECT_EQ(row(1), "");
}

// ---- refusing what the models cannot use ----

TEST_F(Response, CheckCircuitAcceptsASoundCircuit) {
    write_circuit(4, 1, 2, 4, {R(1, 2, 1000), {K_AMP, {1, 2, 3, 0}, {10, 1e6, 1e5}},
                               {K_YPAR, {0, 0, 0, 0}, {}}});
    EXPECT_FALSE(CHECK_CIRCUIT());
    EXPECT_EQ(keys->bells(), 0);
    EXPECT_EQ(keys->clock_ms(), 0);
}

TEST_F(Response, CheckCircuitRefusals) {
    struct Case {
        const char* name;
        int in, out, com;
        std::vector<Part> parts;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"port node 0", 0, 2, 3, {R(1, 2, 1)},
         {" ERROR - Input/Output/Common Nodes 0/2/3 must each be 1 or more !"}},
        {"ports coincide", 1, 1, 3, {R(1, 2, 1)},
         {" ERROR - Input/Output/Common Nodes 1/1/3 must be three different nodes !"}},
        {"both", 0, 0, 3, {R(1, 2, 1)},
         {" ERROR - Input/Output/Common Nodes 0/0/3 must each be 1 or more !",
          " ERROR - Input/Output/Common Nodes 0/0/3 must be three different nodes !"}},
        {"node above NONODES", 1, 2, 3, {R(1, 2, 1), R(2, 7, 1)},
         {" ERROR - Record 2 (R) uses node 7 - the circuit has nodes 1 to 3 !"}},
        {"used node field 0", 1, 2, 3, {{K_BJT, {1, 2, 0, 0}, {100, 1e-3, 1e8}}},
         {" ERROR - Record 1 (BJT) uses node 0 - the circuit has nodes 1 to 3 !"}},
        {"zero resistance", 1, 2, 3, {R(1, 2, 1), R(2, 3, 0)},
         {" ERROR - Record 2 (R) has a resistance of 0 !"}},
        {"zero Beta", 1, 2, 3, {{K_BJT, {1, 2, 3, 0}, {0, 1e-3, 1e8}}},
         {" ERROR - Record 1 (BJT) has a Beta of 0 !"}},
        {"zero Ft", 1, 2, 3, {{K_BJT, {1, 2, 3, 0}, {100, 1e-3, 0}}},
         {" ERROR - Record 1 (BJT) has an Ft of 0 !"}},
        {"zero Zin", 1, 2, 3, {{K_AMP, {1, 2, 3, 0}, {10, 0, 1e5}}},
         {" ERROR - Record 1 (AMP) has a Zin of 0 !"}},
        {"opposite inductances", 1, 2, 3, {{K_M, {1, 3, 2, 3}, {1e-3, -1e-3, 0.5, 1, 1}}},
         {" ERROR - Record 1 (M) has Lp and Ls of opposite signs !"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        keys = korvu::use_headless();
        con().window(1, 3, 80, 24);
        write_circuit(3, k.in, k.out, k.com, k.parts);
        EXPECT_TRUE(CHECK_CIRCUIT());
        for (std::size_t i = 0; i < k.lines.size(); ++i) EXPECT_EQ(row(4 + 2 * static_cast<int>(i)), k.lines[i]);
        EXPECT_EQ(keys->bells(), 6 * static_cast<int>(k.lines.size()));
        EXPECT_EQ(keys->clock_ms(), 3000);
    }
}

TEST_F(Response, UnusableRecordsAreSkippedEvenUnchecked) {
    // Called without CHECK_CIRCUIT: a bad record is reported, never stamped out of range.
    write_circuit(3, 1, 2, 3, {R(1, 2, 1000), R(2, 3, 1000), R(3, 12, 5), R(1, 3, 0)});
    at(1000);
    RUN_RESPONSE();
    EXPECT_EQ(keys->bells(), 2);
    EXPECT_EQ(row(3), "ERROR in RESPONSE");
    EXPECT_NEAR(to_ld(ZIN), 2000.0L, 1e-6L);
    NODECOM = 0;
    RUN_RESPONSE();
    EXPECT_EQ(to_ld(GAIN), -999.0L);
    EXPECT_EQ(keys->bells(), 3);
}

TEST_F(Response, TheEngineDrawsNothingAndReturnsWhatTheScreenShows) {
    write_circuit(3, 1, 2, 3, {R(1, 2, 1000), R(2, 3, 1000), R(3, 12, 5)});
    at(1000);
    ALT_KEY = true;  // the engine ignores it: only the screen routine reads it
    const ResponseNotes notes = RESPONSE();
    ALT_KEY = false;
    EXPECT_EQ(screen().find_first_not_of(" \n"), std::string::npos);
    EXPECT_EQ(keys->bells(), 0);
    EXPECT_FALSE(notes.refused);
    EXPECT_EQ(notes.bad_records, 1);
    EXPECT_NEAR(to_ld(ZIN), 2000.0L, 1e-6L);
    // The reduced two-port of input and output: Y22 is the 1 kohm to common.
    EXPECT_NEAR(to_ld(notes.y22.re), 1.0L / 1000 + 1.0L / 1000, 1e-12L);

    NODECOM = 0;
    EXPECT_TRUE(RESPONSE().refused);
    EXPECT_EQ(to_ld(GAIN), -999.0L);
    EXPECT_EQ(keys->bells(), 0);
}

TEST_F(Response, CircuitFaultsNameTheFirstBadRecord) {
    write_circuit(3, 1, 2, 3, {R(1, 2, 1000), R(2, 3, 0), R(3, 12, 5)});
    const CircuitFaults f = find_circuit_faults();
    EXPECT_TRUE(f.any());
    EXPECT_FALSE(f.port_below_one || f.ports_coincide);
    EXPECT_EQ(f.record, 2);
    EXPECT_EQ(f.kind, K_R);
    EXPECT_EQ(f.fault, RecordFault::ZERO_R);
    EXPECT_EQ(keys->bells(), 0);
    EXPECT_EQ(keys->clock_ms(), 0);
}

}  // namespace
