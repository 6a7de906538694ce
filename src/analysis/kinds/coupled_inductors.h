// M: two coupled inductors with their resistances, primary Pri_S-Pri_F, secondary
// Sec_S-Sec_F.
#pragma once
#include "analysis/kinds/model.h"

namespace korvu::inline KORVU_NS {

inline const WorkReal K_MAX = WorkReal(real6_decode(K_MAX_BYTES));  // the K used for a stored K of 1 or more

namespace kinds {

struct CoupledInductors {
    static constexpr KindInfo FACTS = {
        K_M, 'M', "M", 4, 7, 9, 4, "Nodes(Pri_S Pri_F Sec_S Sec_F)  [D ◄─┘]  Lp(mH)  Ls(mH)  K  Rp(Ω)  Rs(Ω) ◄─┘", 5,
        {{"Lp", "mH", Scale::PER_KILO, NO_LIMIT, NO_LIMIT, NO_LIMIT, false},
         {"Ls", "mH", Scale::PER_KILO, NO_LIMIT, NO_LIMIT, NO_LIMIT, false},
         {"K", "", Scale::PLAIN, NO_LIMIT, NO_LIMIT, &R6_ONE, false},
         {"Rp", "Ω", Scale::PLAIN, &R6_1E_15, &R6_1E_15, NO_LIMIT, false},
         {"Rs", "Ω", Scale::PLAIN, &R6_1E_15, &R6_1E_15, NO_LIMIT, false}}};

    // sqrt(Lp*Ls) of a negative product has no value.
    static RecordFault fault(const CircuitRecord& r) {
        if (!stored_zero(r, 1) && !stored_zero(r, 2) && stored_negative(r, 1) != stored_negative(r, 2))
            return RecordFault::NEGATIVE_LPLS;
        return RecordFault::NONE;
    }

    // The inverse of [[Rp + jwLp, jwM], [jwM, Rs + jwLs]], M = K*sqrt(Lp*Ls).
    struct Element {
        WorkReal lp, ls, k, rp, rs;
        WorkReal rp_rs, k2_minus_1, cross, root;  // Rp*Rs, K*K - 1, Lp*Rs + Ls*Rp, sqrt(Lp*Ls)
        int sec[2], mut[2], pri[2];               // the three admittances' slots
    };

    static bool compile(const CircuitRecord& r, Stamps& s, std::vector<Element>& out) {
        Element e{};
        e.lp = r.V(1);  // H
        e.ls = r.V(2);  // H
        e.k = r.V(3);
        e.rp = r.V(4);  // ohm
        e.rs = r.V(5);  // ohm
        if (e.k >= ONE) e.k = K_MAX;
        e.rp_rs = e.rp * e.rs;
        e.k2_minus_1 = e.k * e.k - ONE;
        e.cross = e.lp * e.rs + e.ls * e.rp;
        e.root = sqrt(e.lp * e.ls);
        for (int* slot : {&e.sec[0], &e.sec[1], &e.mut[0], &e.mut[1], &e.pri[0], &e.pri[1]}) *slot = s.variable();
        stamp_coupled(s, r.N(1), r.N(2), r.N(3), r.N(4), {e.pri[0], e.pri[1]}, {e.sec[0], e.sec[1]},
                      {e.mut[0], e.mut[1]});
        out.push_back(e);
        return true;
    }

    static void admit(const Element& e, const Frequency& f, WorkReal* v) {
        const WorkReal& omega = f.omega;
        Complex delta, x, y;
        C_MAKE(delta, e.rp_rs + omega * omega * e.lp * e.ls * e.k2_minus_1, e.cross * omega);
        // The three quotients share their divisor; its squared magnitude is formed once,
        // when a numerator first needs it.
        WorkReal d{};
        bool have_d = false;
        auto divide = [&](const int* slot) {
            if (x.re == ZERO && x.im == ZERO) {
                C_MAKE(y, ZERO, ZERO);
            } else {
                if (!have_d) d = guarded_norm(delta), have_d = true;
                div_by(y, x, delta, d);
            }
            v[slot[0]] = y.re;
            v[slot[1]] = y.im;
        };
        C_MAKE(x, e.rp, e.lp * omega);
        divide(e.sec);
        C_MAKE(x, ZERO, (e.k * omega) * e.root);
        divide(e.mut);
        C_MAKE(x, e.rs, e.ls * omega);
        divide(e.pri);
    }

    static void spice(SpiceOut& w) {
        const CircuitRecord& r = w.record();
        WorkReal k = r.V(3);
        if (!(k < ONE)) k = K_MAX;
        const std::string p = w.inner("p"), q = w.inner("q");
        const bool rp = !spice_zero(r.V(4)), rs = !spice_zero(r.V(5));
        w.el("LP", w.node(1) + " " + (rp ? p : w.node(2)), w.num(r.V(1)));
        if (rp) w.el("RP", p + " " + w.node(2), w.num(r.V(4)));
        w.el("LS", w.node(3) + " " + (rs ? q : w.node(4)), w.num(r.V(2)));
        if (rs) w.el("RS", q + " " + w.node(4), w.num(r.V(5)));
        if (!spice_zero(k)) w.el("K", w.name("LP") + " " + w.name("LS"), w.num(k));
    }

    static constexpr SpicePart SPICE_PARTS[] = {{"LP", "1 2", "1 p", "", true}, {"RP", "p 2", nullptr, "", false, "LP"},
                                                {"LS", "3 4", "3 q", "", true}, {"RS", "q 4", nullptr, "", false, "LS"},
                                                {"K", "", nullptr, "LP LS"}};
    static void read_spice(SpiceIn& in) {
        in.put(1, in.exact("LP"));
        in.put(2, in.exact("LS"));
        // A K of 1 or more is written as the largest analysed, and the stored K on the
        // values line.
        const long double* k = in.stored(3);
        in.put(3, in.has("K") && k && in.written_as("K", to_ld(K_MAX)) && !(*k < 1) ? in.stored_or(3, {})
                                                                                   : in.exact("K"));
        in.put(4, in.exact("RP"));
        in.put(5, in.exact("RS"));
    }
};

}  // namespace kinds
}  // namespace korvu
