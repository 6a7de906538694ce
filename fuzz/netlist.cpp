// korvu netlist's writer on random circuit files and file names. The deck must have the
// lines it means to write and no others: its two heading comments, for each record a
// comment then that record's elements, then its source, options, .ac, .print and .end.
// No byte of a name or a message may start a line or carry a control character.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "circuit/record.h"
#include "analysis/kinds.h"
#include "cli/circuit_input.h"
#include "formats/netlist.h"
#include "studies/sweep_run.h"
#include "core/runerror.h"
#include "support.h"

using namespace korvu;
using korvu::fuzz::check;

namespace {

int node_count = 0;  // the circuit's: no element's node is above it

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(s.substr(at, nl - at));
    check(at == s.size(), "the deck does not end with a line end");
    return out;
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t sp; (sp = line.find(' ', at)) != std::string::npos; at = sp + 1) out.push_back(line.substr(at, sp - at));
    out.push_back(line.substr(at));
    return out;
}

bool all_digits(const std::string& s, std::size_t from = 0) {
    if (s.size() <= from) return false;
    for (std::size_t i = from; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

bool number(const std::string& s) {
    if (s.empty()) return false;
    char* end = nullptr;
    std::strtod(s.c_str(), &end);
    return *end == '\0';
}

// An element of record rec: an upper-case name ending in rec, then nodes (the program's
// numbers, 0 as ground, or an inner node: a lower-case letter and rec), controlling
// elements of the same record, and a number last.
void check_element(const std::string& line, long rec) {
    const std::vector<std::string> w = words_of(line);
    const std::string tag = std::to_string(rec);
    check(w.size() >= 4, "an element line with fewer than two nodes and a value: " + line);
    auto named = [&](const std::string& s) {
        std::size_t k = 0;
        while (k < s.size() && s[k] >= 'A' && s[k] <= 'Z') ++k;
        return k > 0 && s.substr(k) == tag;
    };
    check(named(w[0]), "an element line that is not named for its record " + tag + ": " + line);
    for (std::size_t k = 1; k + 1 < w.size(); ++k) {
        const std::string& t = w[k];
        const bool node = all_digits(t) ? std::stol(t) <= node_count
                                        : t.size() > 1 && t[0] >= 'a' && t[0] <= 'z' && t.substr(1) == tag;
        check(node || named(t), "a node that is not the program's in: " + line);
    }
    check(number(w.back()), "an element line that does not end in a number: " + line);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::enter_scratch_folder(argc, argv);
    return 0;
}

// Byte 0 is the length of the file name that follows it; byte 1 chooses the range; the
// rest is the circuit file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t name_len = std::min<std::size_t>(data[0], size - 2);
    const std::string name(reinterpret_cast<const char*>(data) + 2, name_len);
    const std::string file(reinterpret_cast<const char*>(data) + 2 + name_len, size - 2 - name_len);
    const int range = 1 + data[1] % 60;

    fuzz::fresh_start();
    fuzz::put_file("X.DAT", file);
    cli::CircuitValue c;
    try {
        c = cli::read_circuit("X.DAT");
    } catch (const cli::UsageError&) {
        return 0;
    }
    std::string deck;
    try {
        // The name as the command line gave it, any bytes at all.
        deck = formats::spice_netlist(c.circuit, name, c.opened.message, studies::plan_range(range));
    } catch (const RunError&) {
        return 0;  // the command reports the analysis stopped
    }
    const Circuit& circuit = c.circuit;
    node_count = circuit.nodes;
    // The records as the file holds them, read apart from the reader.
    const long n = static_cast<long>(file.size() / RECORD_SIZE);
    std::vector<CircuitRecord> recs(static_cast<std::size_t>(n));
    std::memcpy(recs.data(), file.data(), file.size());
    check(circuit.components.size() == static_cast<std::size_t>(n - 1), "the reader lost or added records");

    for (unsigned char ch : deck) check(ch == '\n' || (ch >= 0x20 && ch != 0x7F), "a control byte in the deck");
    const std::vector<std::string> lines = lines_of(deck);
    check(lines.size() >= 3 + static_cast<std::size_t>(n - 1) + 7, "fewer lines than the deck always has");
    check(lines[0].rfind("* ", 0) == 0, "the first line is not a comment: " + lines[0]);
    check(lines[1].rfind("* KORVU small-signal model;", 0) == 0, "the second line is not the model's comment");
    check(lines[2] == "*korvu nodes in " + std::to_string(recs[0].N(2)) + " out " + std::to_string(recs[0].N(3)) +
                          " com " + std::to_string(recs[0].N(4)),
          "the third line is not the ports' line for korvu import: " + lines[2]);
    std::size_t at = 3;
    for (long i = 1; i < n; ++i) {
        const CircuitRecord& r = recs[static_cast<std::size_t>(i)];
        const std::string head = "* record " + std::to_string(i) + ": " + kind_label(r.KIND());
        check(at < lines.size() && lines[at] == head, "record " + std::to_string(i) + "'s comment is not where it belongs");
        ++at;
        // korvu import's own comments: the stored values of a BJT, an AMP or an M of K 1 or
        // more, a capacitor of 0.
        if (at < lines.size() && lines[at].rfind("*korvu ", 0) == 0) {
            const std::vector<std::string> w = words_of(lines[at]);
            if (r.KIND() == K_BJT || r.KIND() == K_AMP || (r.KIND() == K_M && !(r.V(3) < WorkReal(1)))) {
                check(w.size() >= 3 && w[1] == "values", "no stored values line for a BJT, AMP or M: " + lines[at]);
                for (std::size_t k = 2; k < w.size(); ++k) check(number(w[k]), "a stored value that is no number: " + lines[at]);
            } else {
                check(r.KIND() == K_C && w.size() == 5 && w[1] == "C" + std::to_string(i) && w[4] == "0",
                      "a korvu line that is not a capacitor of 0: " + lines[at]);
            }
            ++at;
        }
        for (; at < lines.size() && lines[at][0] != '*' && lines[at].rfind("VIN ", 0) != 0; ++at)
            check_element(lines[at], i);
        if (at < lines.size() && lines[at] == "* (adds nothing to the model)") ++at;
    }
    check(lines.size() - at == 7, "the deck's end is not its seven lines");
    check(lines[at].rfind("* the gain is ", 0) == 0, "no gain comment before the source");
    check(lines[at + 1] == "VIN " + std::to_string(recs[0].N(2)) + " 0 DC 0 AC 1", "the source line is not the source");
    check(lines[at + 2] == ".options noopac", "no options line");
    check(lines[at + 3].rfind(".ac dec ", 0) == 0, "no .ac line");
    check(lines[at + 4] == "* ngspice's vp() is in radians; the program's phase is in degrees", "no phase unit comment");
    check(lines[at + 5].rfind(".print ac vdb(", 0) == 0, "no .print line");
    check(lines[at + 6] == ".end", "the deck does not end with .end");
    return 0;
}
