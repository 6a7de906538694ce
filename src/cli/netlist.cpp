#include "cli/netlist.h"

#include <vector>

#include "analysis/kinds.h"
#include "circuit/circuit_file.h"
#include "circuit/record.h"

namespace korvu::inline KORVU_NS::cli {

namespace {

std::string node(int n) { return n == NODECOM ? "0" : std::to_string(n); }
std::string num(WorkReal x) { return full_text(to_ld(x)); }

// SPICE cares for no part of a line after the title but the elements; names carry the
// record's position so a line leads back to its record. Each kind writes its own elements.
struct Writer {
    std::string out;
    void line(const std::string& s) { out += s + "\n"; }
};

void write_record(Writer& w, long i, const CircuitRecord& r) {
    w.line("* record " + std::to_string(i) + ": " + kind_label(r.KIND()));
    SpiceOut elements(r, i, NODECOM, &full_text);
    if (spice_form(elements)) w.out += elements.text();
    else w.line("* (adds nothing to the model)");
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
    w.line(".ac dec " + std::to_string(plan.points_per_decade) + " " + num(plan.freqs.front()) + " " +
           num(plan.freqs.back()));
    w.line(".print ac vdb(" + node(NODEOUT) + ") vp(" + node(NODEOUT) + ")");
    w.line(".end");
    return w.out;
}

}  // namespace korvu::cli
