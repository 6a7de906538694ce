// AMP: an amplifier of one pole, inputs + and -, its output driven against the circuit's
// common node.
#pragma once
#include "analysis/kinds/model.h"

namespace korvu::inline KORVU_NS {

inline const WorkReal AMP_GM_FACTOR = WorkReal(0.1L);               // transconductance per unit of gain, S
inline const Complex AMP_GOUT = {WorkReal(0.1L), WorkReal(0)};      // output conductance, S
inline const WorkReal F3DB_MIN = WorkReal(0.1L);                    // lowest -3 dB frequency compared with, Hz
inline const WorkReal F3DB_MIN_USED = WorkReal(Real6(0.1L).ld());   // the 6-byte real nearest 0.1 Hz put in its place

namespace kinds {

struct Amplifier {
    static constexpr KindInfo FACTS = {
        K_AMP, 'A', "AMP", 3, 3, 6, 3, "Nodes(I/P+ I/P- O/P)  [D ◄─┘]  Gain(dB)  Zin(MΩ)  f-3dB(MHz)  ◄─┘", 3,
        {{"Gain", "dB", Scale::DECIBEL, &R6_10000, NO_LIMIT, NO_LIMIT, false},
         {"Zin", "MΩ", Scale::TIMES_MEGA, &R6_1E7, NO_LIMIT, NO_LIMIT, true},
         {"f-3dB", "MHz", Scale::TIMES_MEGA, &R6_1E7, &R6_ONE, NO_LIMIT, false}}};

    static RecordFault fault(const CircuitRecord& r) {
        return stored_zero(r, 2) ? RecordFault::ZERO_ZIN : RecordFault::NONE;
    }

    static WorkReal pole(const CircuitRecord& r) {
        WorkReal f3 = r.V(3);  // Hz
        if (f3 < F3DB_MIN) f3 = F3DB_MIN_USED;
        return f3;
    }

    // Single pole: unloaded output gain / (1 + j*freq/f3) behind 10 ohm to the common node.
    struct Element {
        WorkReal f3, gm;  // Hz, S
        int g, b;         // the transfer admittance's slots
    };

    static bool compile(const CircuitRecord& r, Stamps& s, std::vector<Element>& out) {
        if (s.com() < 1 || s.com() > s.nodes()) return false;  // no common node to drive against
        const WorkReal gain = r.V(1);  // plain ratio
        const WorkReal zin = r.V(2);   // ohm
        const WorkReal f3 = pole(r);
        Element e{f3, gain * AMP_GM_FACTOR, 0, 0};
        e.g = s.variable();
        e.b = s.variable();
        const int gin = s.konst(ONE / zin);
        const int gout = s.konst(AMP_GOUT.re);  // no susceptance
        stamp_amplifier(s, r.N(1), r.N(2), r.N(3), s.com(), {gin, 0}, {e.g, e.b}, {gout, 0});
        out.push_back(e);
        return true;
    }
    static void admit(const Element& e, const Frequency& f, WorkReal* v) {
        Complex num, den, yt;
        C_MAKE(num, e.gm, ZERO);
        C_MAKE(den, ONE, f.freq / e.f3);
        C_DIV(yt, num, den);
        v[e.g] = yt.re;
        v[e.b] = yt.im;
    }

    // Input resistance; the pole as 1 ohm and C = 1/(2 pi f3) on an inner node; the output
    // a transconductance into 10 ohm against the common node.
    static void spice(SpiceOut& w) {
        const CircuitRecord& r = w.record();
        const WorkReal f3 = pole(r);
        const std::string p = w.inner("a");
        w.el("RIN", w.node(1) + " " + w.node(2), w.num(r.V(2)));
        w.el("GPOLE", "0 " + p + " " + w.node(1) + " " + w.node(2), "1");
        w.el("RPOLE", p + " 0", "1");
        w.el("CPOLE", p + " 0", w.num(ONE / (TWO_PI * f3)));
        w.el("GOUT", "0 " + w.node(3) + " " + p + " 0", w.num(r.V(1) * AMP_GM_FACTOR));
        w.el("ROUT", w.node(3) + " 0", w.num(ONE / AMP_GOUT.re));
    }

    static constexpr SpicePart SPICE_PARTS[] = {
        {"RIN", "1 2", nullptr, "", true},   {"GPOLE", "0 a 1 2", nullptr, "", true},
        {"RPOLE", "a 0", nullptr, "", true}, {"CPOLE", "a 0", nullptr, "", true},
        {"GOUT", "0 3 a 0", nullptr, "", true}, {"ROUT", "3 0", nullptr, "", true}};
    static void read_spice(SpiceIn& in) {
        in.constant("GPOLE", 1);
        in.constant("RPOLE", 1);
        in.constant("ROUT", to_ld(ONE / AMP_GOUT.re));
        in.put(1, in.solve("GOUT", in.value("GOUT") / to_ld(AMP_GM_FACTOR), [](WorkReal x) { return x * AMP_GM_FACTOR; }, 1));
        in.put(2, in.exact("RIN"));
        in.put(3, in.solve("CPOLE", 1 / (to_ld(TWO_PI) * in.value("CPOLE")), [](WorkReal x) {
            const WorkReal f3 = x < F3DB_MIN ? F3DB_MIN_USED : x;
            return ONE / (TWO_PI * f3);
        }, 3));
    }
};

}  // namespace kinds
}  // namespace korvu
