// What the two transistor kinds share: the hybrid-pi form of their SPICE elements.
#pragma once
#include "analysis/kinds/model.h"

namespace korvu::inline KORVU_NS::kinds {

// Base/gate n1, collector/drain n2, emitter/source n3; rpi only for the BJT.
inline void spice_hybrid_pi(SpiceOut& w, const WorkReal* rpi, WorkReal gm, WorkReal cin, WorkReal cbc,
                            WorkReal cce) {
    const std::string n1 = w.node(1), n2 = w.node(2), n3 = w.node(3);
    if (rpi) w.el("RPI", n1 + " " + n3, w.num(*rpi));
    if (!spice_zero(cin)) w.el("CIN", n1 + " " + n3, w.num(cin));
    if (!spice_zero(cbc)) w.el("CFB", n1 + " " + n2, w.num(cbc));
    if (!spice_zero(cce)) w.el("COUT", n2 + " " + n3, w.num(cce));
    w.el("GM", n2 + " " + n3 + " " + n1 + " " + n3, w.num(gm));
}

}  // namespace korvu::kinds
