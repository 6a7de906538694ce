// The program's routines over the engine for the open circuit file: the engine is kept
// while the file's records and the node definitions stay as they were.
#include "open_circuit/response.h"

#include <optional>
#include <utility>

#include "open_circuit/admittance.h"
#include "analysis/engine.h"
#include "open_circuit/circuit_file.h"
#include "open_circuit/record_cache.h"
#include "core/runerror.h"

namespace korvu::inline KORVU_NS {

WorkReal FREQ;
WorkReal GAIN;
WorkReal PHASE;
WorkReal ZIN;
WorkReal ZOUT;

namespace {

Circuit circuit_from(const ComponentRecords& recs) {
    Circuit c;
    c.components.assign(recs.records, recs.records + recs.count);
    c.nodes = NONODES;
    c.in = NODEIN;
    c.out = NODEOUT;
    c.com = NODECOM;
    return c;
}

// The engine of the open file, for the records and definitions it was made from.
struct KeptEngine {
    std::uint64_t version = 0;
    int nodes = 0, in = 0, out = 0, com = 0;
    std::optional<Engine> engine;
    Workspace ws;
};
KeptEngine kept;

KeptEngine& engine_of_open_file() {
    const ComponentRecords recs = COMPONENT_RECORDS();
    KeptEngine& k = kept;
    if (!k.engine || k.version != recs.version || k.nodes != NONODES || k.in != NODEIN || k.out != NODEOUT ||
        k.com != NODECOM) {
        k.engine.reset();
        k.engine.emplace(circuit_from(recs));
        k.version = recs.version;
        k.nodes = NONODES;
        k.in = NODEIN;
        k.out = NODEOUT;
        k.com = NODECOM;
    }
    return k;
}

}  // namespace

Circuit circuit_of_open_file() { return circuit_from(COMPONENT_RECORDS()); }

void SWAP_NODES(int p, int q) {
    if (p < 1 || p > MAX_NODES || q < 1 || q > MAX_NODES) return;
    const int n = NONODES > MAX_NODES ? MAX_NODES : NONODES;
    for (int i = 1; i <= n; ++i) std::swap(YMAT[i][q], YMAT[i][p]);
    for (int i = 1; i <= n; ++i) std::swap(YMAT[q][i], YMAT[p][i]);
}

ResponseNotes RESPONSE() {
    ResponseNotes notes;
    // Definitions that did not pass CHECK_NODES and CHECK_CIRCUIT get no answer, and the
    // file is not read for them.
    if (!check_nodes(NONODES, NODEIN, NODEOUT, NODECOM).solvable()) {
        notes.refused = true;
        GAIN = WorkReal(GAIN_FLOOR);
        PHASE = ZIN = ZOUT = WorkReal{};
        return notes;
    }
    KeptEngine& k = engine_of_open_file();
    const Solution s = k.engine->solve(FREQ, k.ws);
    if (s.error) throw *s.error;
    OMEGA = TWO_PI * FREQ;
    GAIN = s.gain;
    PHASE = s.phase;
    ZIN = s.zin;
    ZOUT = s.zout;
    YMAT[1][1] = notes.y11 = s.y11;
    YMAT[1][2] = notes.y12 = s.y12;
    YMAT[2][1] = notes.y21 = s.y21;
    YMAT[2][2] = notes.y22 = s.y22;
    notes.bad_records = s.bad_records;
    return notes;
}

int BUILD_YMAT() {
    KeptEngine& k = engine_of_open_file();
    const NodalMatrix m = k.engine->matrix(FREQ, k.ws);
    if (m.error) throw *m.error;
    OMEGA = m.omega;
    for (int i = 1; i <= m.nodes; ++i)
        for (int j = 1; j <= m.nodes; ++j) YMAT[i][j] = m.y[i][j];
    return m.bad_records;
}

CircuitFaults find_circuit_faults() {
    CircuitFaults f;
    const NodeCheck nodes = check_nodes(NONODES, NODEIN, NODEOUT, NODECOM);
    f.port_below_one = nodes.port_below_one;
    f.ports_coincide = nodes.ports_coincide;
    const auto components = static_cast<std::int16_t>(RECORD_COUNT() - 1);
    CircuitRecord rec;
    for (int i = 1; i <= components; ++i) {
        READ_RECORD(i, rec);
        int node = 0;
        const RecordFault fault = record_fault(rec, NONODES, node);
        if (fault == RecordFault::NONE) continue;
        f.record = i;
        f.kind = rec.KIND();
        f.fault = fault;
        f.node = node;
        break;
    }
    return f;
}

}  // namespace korvu
