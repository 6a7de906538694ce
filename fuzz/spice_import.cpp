// korvu import's SPICE reader on random decks. A deck it takes must become a circuit file
// the companion commands open (or refuse only for more nodes than the analysis takes),
// with every record's nodes within the HEAD's count, no record the analysis refuses, and
// korvu netlist of it read back to the same records.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/kinds.h"
#include "circuit/record.h"
#include "cli/circuit_input.h"
#include "formats/netlist.h"
#include "open_circuit/response.h"
#include "formats/spice_import.h"
#include "studies/sweep_run.h"
#include "core/build.h"
#include "core/runerror.h"
#include "support.h"

using namespace korvu;
using korvu::fuzz::check;

namespace {

std::string bytes_of(const std::vector<CircuitRecord>& recs) {
    std::string s;
    for (const CircuitRecord& r : recs) s.append(reinterpret_cast<const char*>(r.b.data()), r.b.size());
    return s;
}

// The records as the file holds them: the HEAD's message up to its length.
std::string differences(const std::vector<CircuitRecord>& a, const std::vector<CircuitRecord>& b) {
    if (a.size() != b.size()) return std::to_string(a.size()) + " records, then " + std::to_string(b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool same = i == 0 ? a[0].MESSAGE() == b[0].MESSAGE() && a[0].VER() == b[0].VER() &&
                                       a[0].REV() == b[0].REV() &&
                                       std::equal(a[0].b.begin(), a[0].b.begin() + 7, b[0].b.begin())
                                 : a[i].b == b[i].b;
        if (!same) return "record " + std::to_string(i) + ": " + fuzz::record_text(a[i]) + " became " + fuzz::record_text(b[i]);
    }
    return "";
}

void check_records(const std::vector<CircuitRecord>& recs) {
    check(!recs.empty() && recs[0].KIND() == K_HEAD, "no HEAD record first");
    check(recs.size() <= 32767, "more records than a circuit file holds");
    const CircuitRecord& h = recs[0];
    const int nodes = h.N(1);
    check(nodes >= 3 && nodes <= 50, "a node count outside 3..50: " + fuzz::record_text(h));
    for (int k = 2; k <= 4; ++k) check(h.N(k) >= 1 && h.N(k) <= nodes, "a port outside the nodes: " + fuzz::record_text(h));
    check(h.N(2) != h.N(3) && h.N(2) != h.N(4) && h.N(3) != h.N(4), "two ports on one node: " + fuzz::record_text(h));
    for (std::size_t i = 1; i < recs.size(); ++i) {
        const CircuitRecord& r = recs[i];
        int bad = 0;
        const RecordFault f = record_fault(r, nodes, bad);
        check(f == RecordFault::NONE, "a record the analysis refuses: " + fuzz::record_text(r));
        for (int k = nodes_used(r.KIND()) + 1; k <= 4; ++k) check(r.N(k) == 0, "an unused node set: " + fuzz::record_text(r));
        if (i > 1) check(SORT_KEY(recs[i - 1]) < SORT_KEY(r), "records out of order or twice: " + fuzz::record_text(r));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::enter_scratch_folder(argc, argv);
    return 0;
}

// Byte 0 chooses the ports given on the command line; the rest is the deck.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const formats::PortNames PORTS[] = {{"", "", ""}, {"", "out", ""}, {"1", "2", ""}, {"in", "out", "0"}};
    const formats::PortNames& ports = PORTS[data[0] % 4];
    const std::string deck(reinterpret_cast<const char*>(data) + 1, size - 1);

    formats::ImportedCircuit first;
    try {
        first = formats::import_spice(deck, ports);
    } catch (const formats::DeckError&) {
        return 0;
    }
    check_records(first.records);

    fuzz::fresh_start();
    fuzz::put_file("X.DAT", bytes_of(first.records));
    cli::CircuitValue c;
    try {
        c = cli::read_circuit("X.DAT");
    } catch (const cli::UsageError& e) {
        check(first.records[0].N(1) > MAX_NODES, std::string("the file import wrote does not open: ") + e.what());
        return 0;
    }
    check(first.records[0].N(1) <= MAX_NODES, "a file of more nodes than the analysis takes opens");
    std::string net;
    try {
        net = formats::spice_netlist(c.circuit, c.opened.name, c.opened.message, studies::plan_range(5));
    } catch (const RunError&) {
        return 0;  // korvu-real's arithmetic at the edges of its range: the command says so
    }

    formats::ImportedCircuit again;
    try {
        again = formats::import_spice(net, {});
    } catch (const formats::DeckError& e) {
        fuzz::finding("the netlist of an imported file is refused at line " + std::to_string(e.line) + ": " +
                      e.what() + "\n" + net);
    }
    const std::string diff = differences(first.records, again.records);
    check(diff.empty(), "netlist then import changed " + diff + "\n" + net);
    return 0;
}
