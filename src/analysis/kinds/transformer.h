// TFM: an ideal 1:n transformer, primary Pri_S-Pri_F, secondary Sec_S-Sec_F.
#pragma once
#include "analysis/kinds/model.h"

namespace korvu::inline KORVU_NS {

inline const WorkReal TFM_G = WorkReal(15000);  // the secondary's series conductance, S

namespace kinds {

struct Transformer {
    static constexpr KindInfo FACTS = {
        K_TFM, 'T', "TFM", 4, 5, 5, 4, "Nodes(Pri_S Pri_F Sec_S Sec_F)  [D ◄─┘]  Ratio(1:n)  ◄─┘", 1,
        {{"Ratio", "", Scale::PLAIN, NO_LIMIT, NO_LIMIT, NO_LIMIT, false}}};

    static RecordFault fault(const CircuitRecord&) { return RecordFault::NONE; }

    struct Element {};  // nothing depends on the frequency

    // Behind the series conductance TFM_G on the secondary.
    static bool compile(const CircuitRecord& r, Stamps& s, std::vector<Element>&) {
        const WorkReal n = r.V(1);
        const Sym ysec = {s.konst(TFM_G), 0};
        const Sym ymut = {s.konst(n * TFM_G), 0};
        const Sym ypri = {s.konst((n * n) * TFM_G), 0};
        stamp_coupled(s, r.N(1), r.N(2), r.N(3), r.N(4), ypri, ysec, ymut);
        return true;
    }
    static void admit(const Element&, const Frequency&, WorkReal*) {}

    // V(sec) = n V(pri) and I(pri) = -n I(sec), behind the secondary's series conductance.
    static void spice(SpiceOut& w) {
        const CircuitRecord& r = w.record();
        const std::string s = w.inner("t"), m = w.inner("u");
        w.el("RSEC", w.node(3) + " " + s, w.num(ONE / TFM_G));
        w.el("ESEC", s + " " + m + " " + w.node(1) + " " + w.node(2), w.num(r.V(1)));
        w.el("VSEC", m + " " + w.node(4), "0");
        w.el("FPRI", w.node(2) + " " + w.node(1) + " " + w.name("VSEC"), w.num(r.V(1)));
    }

    static constexpr SpicePart SPICE_PARTS[] = {{"RSEC", "3 t", nullptr, "", true},
                                                {"ESEC", "t u 1 2", nullptr, "", true},
                                                {"VSEC", "u 4", nullptr, "", true},
                                                {"FPRI", "2 1", nullptr, "VSEC", true}};
    static void read_spice(SpiceIn& in) {
        in.constant("RSEC", to_ld(ONE / TFM_G));
        in.constant("VSEC", 0);
        in.same("FPRI", "ESEC", "ratio");
        in.put(1, in.exact("ESEC"));
    }
};

}  // namespace kinds
}  // namespace korvu
