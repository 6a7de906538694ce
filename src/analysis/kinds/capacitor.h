// C: a capacitance between two nodes.
#pragma once
#include "analysis/kinds/model.h"

namespace korvu::inline KORVU_NS::kinds {

struct Capacitor {
    static constexpr KindInfo FACTS = {
        K_C, 'C', "C", 2, 3, 3, 2, "Node_1  Node_2  [D ◄─┘]  C(µF) ◄─┘", 1,
        {{"C", "µF", Scale::PER_MEGA, NO_LIMIT, NO_LIMIT, NO_LIMIT, false}}};

    static RecordFault fault(const CircuitRecord&) { return RecordFault::NONE; }

    struct Element {
        WorkReal farads;
        int b;  // the susceptance's slot
    };

    static bool compile(const CircuitRecord& r, Stamps& s, std::vector<Element>& out) {
        const Element e{r.V(1), s.variable()};
        stamp_two_terminal(s, r.N(1), r.N(2), {0, e.b});
        out.push_back(e);
        return true;
    }
    static void admit(const Element& e, const Frequency& f, WorkReal* v) { v[e.b] = e.farads * f.omega; }

    static void spice(SpiceOut& w) {
        const WorkReal farads = w.record().V(1);
        if (!spice_zero(farads)) w.el("C", w.node(1) + " " + w.node(2), w.num(farads));
    }

    static constexpr SpicePart SPICE_PARTS[] = {{"C", "1 2", nullptr, "", true}};
    static void read_spice(SpiceIn& in) { in.put(1, in.exact("C")); }
};

}  // namespace korvu::kinds
