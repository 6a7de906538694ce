// BJT: a bipolar transistor by its small-signal parameters, base-collector-emitter.
#pragma once
#include "analysis/kinds/model.h"
#include "analysis/kinds/transistor.h"

namespace korvu::inline KORVU_NS {

inline const WorkReal VT = WorkReal(0.026L);  // thermal voltage, V

namespace kinds {

struct Bjt {
    static constexpr KindInfo FACTS = {
        K_BJT, 'B', "BJT", 3, 5, 9, 3, "Nodes(b-c-e)  [D ◄─┘]  Beta  Ic(mA)  Ft(MHz)  Cbc  Cbe  Cce(pF) ◄─┘", 6,
        {{"Beta", "", Scale::PLAIN, NO_LIMIT, NO_LIMIT, NO_LIMIT, true},
         {"Ic", "mA", Scale::PER_KILO, NO_LIMIT, NO_LIMIT, NO_LIMIT, false},
         {"Ft", "MHz", Scale::TIMES_MEGA, &R6_3E8, &R6_ONE, NO_LIMIT, false},
         picofarads("Cbc"), picofarads("Cbe"), picofarads("Cce")}};

    static RecordFault fault(const CircuitRecord& r) {
        if (stored_zero(r, 1)) return RecordFault::ZERO_BETA;
        if (stored_zero(r, 3)) return RecordFault::ZERO_FT;
        return RecordFault::NONE;
    }

    // Hybrid-pi: input conductance gm/Beta, input susceptance omega*gm/(2*pi*Ft) taken as
    // freq*gm/Ft. The stored Cbe (V5) is not part of the model.
    struct Element {
        WorkReal gm, ft, cce, cbc;  // S, Hz, F, F
        int bbe, bce, bbc;          // the susceptances' slots
    };

    static bool compile(const CircuitRecord& r, Stamps& s, std::vector<Element>& out) {
        const WorkReal beta = r.V(1);
        const WorkReal amps = r.V(2);  // collector current
        const WorkReal gm = amps / VT;
        Element e{gm, r.V(3), r.V(6), r.V(4), 0, 0, 0};
        const int gbe = s.konst(gm / beta);
        e.bbe = s.variable();
        e.bce = s.variable();
        e.bbc = s.variable();
        const int g = s.konst(gm);
        stamp_transistor(s, r.N(1), r.N(2), r.N(3), {gbe, e.bbe}, {0, e.bce}, {0, e.bbc}, {g, 0});
        out.push_back(e);
        return true;
    }
    static void admit(const Element& e, const Frequency& f, WorkReal* v) {
        v[e.bbe] = f.freq * e.gm / e.ft;
        v[e.bce] = e.cce * f.omega;
        v[e.bbc] = e.cbc * f.omega;
    }

    static void spice(SpiceOut& w) {
        const CircuitRecord& r = w.record();
        const WorkReal gm = r.V(2) / VT;
        const WorkReal cin = gm / (TWO_PI * r.V(3));
        const WorkReal rpi = r.V(1) / gm;
        spice_hybrid_pi(w, &rpi, gm, cin, r.V(4), r.V(6));
    }

    static constexpr SpicePart SPICE_PARTS[] = {{"RPI", "1 3", nullptr, "", true},
                                                {"CIN", "1 3"},
                                                {"CFB", "1 2"},
                                                {"COUT", "2 3"},
                                                {"GM", "2 3 1 3", nullptr, "", true}};
    static void read_spice(SpiceIn& in) {
        const Real6Bytes ic = in.solve("GM", in.value("GM") * to_ld(VT), [](WorkReal x) { return x / VT; }, 2);
        in.put(2, ic);
        // No current, no gain: a Beta of 0, which the import's check refuses.
        if (ic[0] == 0) return;
        const WorkReal gm = work_from_real6(ic.data()) / VT;
        in.put(1, in.solve("RPI", in.value("RPI") * to_ld(gm), [gm](WorkReal x) { return x / gm; }, 1));
        if (in.has("CIN"))
            in.put(3, in.solve("CIN", to_ld(gm) / (to_ld(TWO_PI) * in.value("CIN")),
                               [gm](WorkReal x) { return gm / (TWO_PI * x); }, 3));
        else  // left out as 0: an Ft too large for its capacitance to be stored
            in.put(3, in.stored_or(3, R6_3E8));
        in.put(4, in.exact("CFB"));
        // Cbe is no part of the model: only the values line holds it.
        in.put(5, in.stored_or(5, R6_1E_12));
        in.put(6, in.exact("COUT"));
    }
};

}  // namespace kinds
}  // namespace korvu
