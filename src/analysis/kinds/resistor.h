// R: a resistance between two nodes.
#pragma once
#include "analysis/kinds/model.h"

namespace korvu::inline KORVU_NS::kinds {

struct Resistor {
    static constexpr KindInfo FACTS = {
        K_R, 'R', "R", 2, 3, 3, 2, "Node_1  Node_2  [D ◄─┘]  R(Ω) ◄─┘", 1,
        {{"R", "Ω", Scale::PLAIN, NO_LIMIT, &R6_1E_15, NO_LIMIT, false}}};

    static RecordFault fault(const CircuitRecord& r) {
        return stored_zero(r, 1) ? RecordFault::ZERO_R : RecordFault::NONE;
    }

    struct Element {};  // nothing depends on the frequency

    static bool compile(const CircuitRecord& r, Stamps& s, std::vector<Element>&) {
        const WorkReal ohms = r.V(1);
        stamp_two_terminal(s, r.N(1), r.N(2), {s.konst(ONE / ohms), 0});
        return true;
    }
    static void admit(const Element&, const Frequency&, WorkReal*) {}

    static void spice(SpiceOut& w) { w.el("R", w.node(1) + " " + w.node(2), w.num(w.record().V(1))); }

    static constexpr SpicePart SPICE_PARTS[] = {{"R", "1 2", nullptr, "", true}};
    static void read_spice(SpiceIn& in) { in.put(1, in.exact("R")); }
};

}  // namespace korvu::kinds
