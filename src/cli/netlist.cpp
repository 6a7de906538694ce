#include "cli/netlist.h"

#include <vector>

#include "analysis/admittance.h"
#include "circuit/circuit_file.h"
#include "circuit/kinds.h"
#include "circuit/record.h"

namespace korvu::inline KORVU_NS::cli {

namespace {

std::string node(int n) { return n == NODECOM ? "0" : std::to_string(n); }
std::string num(WorkReal x) { return full_text(to_ld(x)); }

// SPICE cares for no part of a line after the title but the elements; names carry the
// record's position so a line leads back to its record.
struct Writer {
    std::string out;
    void line(const std::string& s) { out += s + "\n"; }
    void el(const std::string& name, long rec, const std::string& nodes, const std::string& value) {
        line(name + std::to_string(rec) + " " + nodes + " " + value);
    }
};

// An element that would add nothing is left out: SPICE refuses some zero values.
bool zero(WorkReal x) { return !(x < WorkReal(0)) && !(x > WorkReal(0)); }

void write_record(Writer& w, long i, const CircuitRecord& r) {
    const std::string n1 = node(r.N(1)), n2 = node(r.N(2)), n3 = node(r.N(3)), n4 = node(r.N(4));
    const std::string tag = std::to_string(i);
    w.line("* record " + tag + ": " + kind_label(r.KIND()));
    switch (r.KIND()) {
    case K_R: w.el("R", i, n1 + " " + n2, num(r.V(1))); break;
    case K_C:
        if (!zero(r.V(1))) w.el("C", i, n1 + " " + n2, num(r.V(1)));
        break;
    case K_L:
        // Its series resistance, then the inductance.
        if (zero(r.V(2))) {
            w.el("L", i, n1 + " " + n2, num(r.V(1)));
        } else {
            w.el("L", i, n1 + " l" + tag, num(r.V(1)));
            w.el("RL", i, "l" + tag + " " + n2, num(r.V(2)));
        }
        break;
    case K_BJT:
    case K_FET: {
        // Base/gate n1, collector/drain n2, emitter/source n3: the hybrid-pi model.
        const bool bjt = r.KIND() == K_BJT;
        const WorkReal gm = bjt ? r.V(2) / VT : r.V(1);
        const WorkReal cin = bjt ? gm / (TWO_PI * r.V(3)) : r.V(3);
        const WorkReal cbc = bjt ? r.V(4) : r.V(2);
        const WorkReal cce = bjt ? r.V(6) : r.V(4);
        if (bjt) w.el("RPI", i, n1 + " " + n3, num(r.V(1) / gm));
        if (!zero(cin)) w.el("CIN", i, n1 + " " + n3, num(cin));
        if (!zero(cbc)) w.el("CFB", i, n1 + " " + n2, num(cbc));
        if (!zero(cce)) w.el("COUT", i, n2 + " " + n3, num(cce));
        w.el("GM", i, n2 + " " + n3 + " " + n1 + " " + n3, num(gm));
        break;
    }
    case K_AMP: {
        // Input resistance; the pole as 1 ohm and C = 1/(2 pi f3) on an inner node; the
        // output a transconductance into 10 ohm against the common node.
        WorkReal f3 = r.V(3);
        if (f3 < F3DB_MIN) f3 = F3DB_MIN_USED;
        const std::string p = "a" + tag;
        w.el("RIN", i, n1 + " " + n2, num(r.V(2)));
        w.el("GPOLE", i, "0 " + p + " " + n1 + " " + n2, "1");
        w.el("RPOLE", i, p + " 0", "1");
        w.el("CPOLE", i, p + " 0", num(WorkReal(1) / (TWO_PI * f3)));
        w.el("GOUT", i, "0 " + n3 + " " + p + " 0", num(r.V(1) * AMP_GM_FACTOR));
        w.el("ROUT", i, n3 + " 0", num(WorkReal(1) / AMP_GOUT.re));
        break;
    }
    case K_TFM: {
        // Ideal 1:n transformer, V(sec) = n V(pri) and I(pri) = -n I(sec), behind the
        // secondary's series conductance.
        const std::string s = "t" + tag, m = "u" + tag;
        w.el("RSEC", i, n3 + " " + s, num(WorkReal(1) / TFM_G));
        w.el("ESEC", i, s + " " + m + " " + n1 + " " + n2, num(r.V(1)));
        w.el("VSEC", i, m + " " + n4, "0");
        w.el("FPRI", i, n2 + " " + n1 + " VSEC" + tag, num(r.V(1)));
        break;
    }
    case K_M: {
        WorkReal k = r.V(3);
        if (!(k < WorkReal(1))) k = K_MAX;
        const std::string p = "p" + tag, q = "q" + tag;
        const bool rp = !zero(r.V(4)), rs = !zero(r.V(5));
        w.el("LP", i, n1 + " " + (rp ? p : n2), num(r.V(1)));
        if (rp) w.el("RP", i, p + " " + n2, num(r.V(4)));
        w.el("LS", i, n3 + " " + (rs ? q : n4), num(r.V(2)));
        if (rs) w.el("RS", i, q + " " + n4, num(r.V(5)));
        if (!zero(k)) w.el("K", i, "LP" + tag + " LS" + tag, num(k));
        break;
    }
    default: w.line("* (adds nothing to the model)"); break;
    }
}

}  // namespace

std::string spice_netlist(const OpenedCircuit& c, const SweepPlan& plan) {
    Writer w;
    w.line("* " + c.name + (c.message.empty() ? "" : ": " + c.message));
    w.line("* KORVU small-signal model; input node " + std::to_string(NODEIN) + ", output node " +
           std::to_string(NODEOUT) + ", common node " + std::to_string(NODECOM) + " as ground");
    const long n = RECORD_COUNT();
    std::vector<CircuitRecord> recs(static_cast<std::size_t>(n));
    READ_RECORDS(0, n, recs.data());
    for (long i = 1; i < n; ++i) write_record(w, i, recs[static_cast<std::size_t>(i)]);
    w.line("* the gain is V(" + node(NODEOUT) + ") / V(" + node(NODEIN) + ") with the output unloaded");
    w.line("VIN " + node(NODEIN) + " 0 DC 0 AC 1");
    // The model is linear and may leave nodes without a path to ground at DC: no operating
    // point is needed, and trying one would fail on such a node.
    w.line(".options noopac");
    w.line(".ac dec " + std::to_string(plan.points_per_decade) + " " + num(plan.front()) + " " +
           num(plan.back()));
    w.line(".print ac vdb(" + node(NODEOUT) + ") vp(" + node(NODEOUT) + ")");
    w.line(".end");
    return w.out;
}

}  // namespace korvu::cli
