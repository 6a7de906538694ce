// FET: a field-effect transistor by its small-signal parameters, gate-drain-source.
#pragma once
#include "analysis/kinds/model.h"
#include "analysis/kinds/transistor.h"

namespace korvu::inline KORVU_NS::kinds {

struct Fet {
    static constexpr KindInfo FACTS = {
        K_FET, 'F', "FET", 3, 4, 7, 3, "Nodes(g-d-s)  [D ◄─┘]  Gm(mA/V)  Cgd  Cgs  Cds(pF) ◄─┘", 4,
        {{"Gm", "mA/V", Scale::PER_KILO, NO_LIMIT, NO_LIMIT, NO_LIMIT, false}, picofarads("Cgd"),
         picofarads("Cgs"), picofarads("Cds")}};

    static RecordFault fault(const CircuitRecord&) { return RecordFault::NONE; }

    struct Element {
        WorkReal cgs, cds, cgd;  // F
        int bgs, bds, bgd;       // the susceptances' slots
    };

    static bool compile(const CircuitRecord& r, Stamps& s, std::vector<Element>& out) {
        const WorkReal gm = r.V(1);  // S
        Element e{r.V(3), r.V(4), r.V(2), 0, 0, 0};
        e.bgs = s.variable();
        e.bds = s.variable();
        e.bgd = s.variable();
        const int g = s.konst(gm);
        stamp_transistor(s, r.N(1), r.N(2), r.N(3), {0, e.bgs}, {0, e.bds}, {0, e.bgd}, {g, 0});
        out.push_back(e);
        return true;
    }
    static void admit(const Element& e, const Frequency& f, WorkReal* v) {
        v[e.bgs] = e.cgs * f.omega;
        v[e.bds] = e.cds * f.omega;
        v[e.bgd] = e.cgd * f.omega;
    }

    static void spice(SpiceOut& w) {
        const CircuitRecord& r = w.record();
        spice_hybrid_pi(w, nullptr, r.V(1), r.V(3), r.V(2), r.V(4));
    }

    static constexpr SpicePart SPICE_PARTS[] = {
        {"CIN", "1 3"}, {"CFB", "1 2"}, {"COUT", "2 3"}, {"GM", "2 3 1 3", nullptr, "", true}};
    static void read_spice(SpiceIn& in) {
        in.put(1, in.exact("GM"));
        in.put(2, in.exact("CFB"));
        in.put(3, in.exact("CIN"));
        in.put(4, in.exact("COUT"));
    }
};

}  // namespace korvu::kinds
