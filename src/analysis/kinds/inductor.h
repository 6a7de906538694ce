// L: an inductance with its series resistance between two nodes.
#pragma once
#include "analysis/kinds/model.h"

namespace korvu::inline KORVU_NS::kinds {

struct Inductor {
    static constexpr KindInfo FACTS = {
        K_L, 'L', "L", 2, 3, 4, 2, "Node_1  Node_2  [D ◄─┘]  L(mH) R(Ω)  ◄─┘", 2,
        {{"L", "mH", Scale::PER_KILO, NO_LIMIT, NO_LIMIT, NO_LIMIT, false},
         {"R", "Ω", Scale::PLAIN, &R6_1E_15, &R6_1E_15, NO_LIMIT, false}}};

    static RecordFault fault(const CircuitRecord&) { return RecordFault::NONE; }

    struct Element {
        WorkReal henries, ohms;
        int g, b;  // the admittance's slots
    };

    static bool compile(const CircuitRecord& r, Stamps& s, std::vector<Element>& out) {
        Element e{r.V(1), r.V(2), 0, 0};
        e.g = s.variable();
        e.b = s.variable();
        stamp_two_terminal(s, r.N(1), r.N(2), {e.g, e.b});
        out.push_back(e);
        return true;
    }
    static void admit(const Element& e, const Frequency& f, WorkReal* v) {
        Complex z, y;
        C_MAKE(z, e.ohms, e.henries * f.omega);
        C_DIV(y, C_ONE, z);
        v[e.g] = y.re;
        v[e.b] = y.im;
    }

    // The series resistance, then the inductance.
    static void spice(SpiceOut& w) {
        const CircuitRecord& r = w.record();
        if (spice_zero(r.V(2))) {
            w.el("L", w.node(1) + " " + w.node(2), w.num(r.V(1)));
        } else {
            w.el("L", w.node(1) + " " + w.inner("l"), w.num(r.V(1)));
            w.el("RL", w.inner("l") + " " + w.node(2), w.num(r.V(2)));
        }
    }

    static constexpr SpicePart SPICE_PARTS[] = {{"L", "1 2", "1 l", "", true}, {"RL", "l 2", nullptr, "", false, "L"}};
    static void read_spice(SpiceIn& in) {
        in.put(1, in.exact("L"));
        in.put(2, in.exact("RL"));
    }
};

}  // namespace korvu::kinds
