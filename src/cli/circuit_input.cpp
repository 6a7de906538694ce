#include "cli/circuit_input.h"
#include "cli/launcher.h"

#include <cctype>
#include <charconv>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "open_circuit/response.h"
#include "open_circuit/circuit_file.h"
#include "analysis/kinds.h"
#include "circuit/record.h"
#include "core/build.h"
#include "core/runerror.h"
#include "dos/dos.h"

namespace fs = std::filesystem;

namespace korvu::inline KORVU_NS::cli {

namespace {

// The format version the program writes; older files are upgraded (rewritten) on opening,
// which these commands never do.
const int CURRENT_FORMAT = VERSION_TEXT[0] - '0';

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string fault_text(const CircuitFaults& f) {
    if (f.port_below_one) return "a port node is 0";
    if (f.ports_coincide) return "two of the input, output and common nodes are the same node";
    std::string s = "record " + std::to_string(f.record) + " (" + kind_label(f.kind) + ") ";
    switch (f.fault) {
    case RecordFault::NODE: return s + "uses node " + std::to_string(f.node) + ", outside 1.." + std::to_string(NONODES);
    case RecordFault::ZERO_R: return s + "has a resistance of 0";
    case RecordFault::ZERO_BETA: return s + "has a Beta of 0";
    case RecordFault::ZERO_FT: return s + "has an Ft of 0";
    case RecordFault::ZERO_ZIN: return s + "has an input resistance of 0";
    case RecordFault::NEGATIVE_LPLS: return s + "has inductances whose product is negative";
    case RecordFault::NONE: break;
    }
    return s + "cannot be analysed";
}

// path with each component that does not exist as written taken in the case the folder
// holds it in, as a DOS lookup finds it; empty when some component is in no case there.
std::string nocase_path(const std::string& path) {
    std::error_code ec;
    const fs::path given(path);
    fs::path at = given.root_path();
    for (const fs::path& part : given.relative_path()) {
        const std::string name = part.string();
        const fs::path exact = at / part;
        if (name == "." || name == ".." || fs::exists(fs::symlink_status(exact, ec))) {
            at = exact;
            continue;
        }
        const fs::path dir = at.empty() ? fs::path(".") : at;
        std::optional<fs::path> found;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (same_name_nocase(it->path().filename().string(), name)) {
                found = at / it->path().filename();
                break;
            }
        if (!found) return {};
        at = *found;
    }
    return at.string();
}

}  // namespace

std::string host_path_of(const std::string& arg) {
    std::error_code ec;
    if (arg.empty() || fs::exists(arg, ec)) return arg;
    const bool dos_style = arg.find('\\') != std::string::npos ||
                           (arg.size() >= 2 && arg[1] == ':' && std::isalpha(static_cast<unsigned char>(arg[0])));
    if (dos_style) {
        const HostPath h = map_dos_path(arg);
        if (h.code == DOS_OK) return h.path;
    }
    if (std::string found = nocase_path(arg); !found.empty()) return found;
    return arg;
}

void refuse_irregular(const std::string& arg, const std::string& path) {
    struct stat st {};
    // A path that names nothing is left to the open, which says so.
    if (::stat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) throw UsageError("cannot open " + quoted(arg) + ": it is a folder");
    if (!S_ISREG(st.st_mode))
        throw UsageError("cannot open " + quoted(arg) + ": it is not a regular file (a FIFO, device or socket)");
}

OpenedCircuit open_circuit(const std::string& arg) {
    OpenedCircuit c;
    c.path = host_path_of(arg);
    c.name = fs::path(arg).filename().string();
    if (c.name.empty()) c.name = arg;
    refuse_irregular(arg, c.path);
    if (const int e = CIRCUIT_FILE.open_host_read_only(c.path))
        throw UsageError("cannot open " + quoted(arg) + ": " + std::strerror(e));

    struct stat st {};
    const std::string not_circuit = quoted(arg) + " is not a circuit file";
    // count() drops a part record; the whole size says whether there is one.
    if (::stat(c.path.c_str(), &st) != 0 || st.st_size < RECORD_SIZE || st.st_size % RECORD_SIZE != 0) {
        close_circuit();
        throw UsageError(not_circuit + " (its size is not a whole number of " + std::to_string(RECORD_SIZE) +
                         "-byte records)");
    }
    const long n = RECORD_COUNT();
    if (CIRCUIT_FILE.count() > 32767) {
        close_circuit();
        throw UsageError(not_circuit + " (more records than a circuit file can hold)");
    }
    std::vector<CircuitRecord> recs(static_cast<std::size_t>(n));
    try {
        READ_RECORDS(0, n, recs.data());
    } catch (const RunError&) {
        close_circuit();
        throw UsageError("cannot read " + quoted(arg));
    }
    const CircuitRecord& head = recs[0];
    if (head.KIND() != K_HEAD || head.VER() == 0 || head.VER() > CURRENT_FORMAT) {
        close_circuit();
        throw UsageError(not_circuit + " (its first record is not a header)");
    }
    if (head.VER() < CURRENT_FORMAT) {
        close_circuit();
        throw UsageError(quoted(arg) + " is in an older format: open it once in korvu, which brings it up to date");
    }
    c.message = head.MESSAGE();
    while (!c.message.empty() && (c.message.back() == ' ' || c.message.back() == '\0')) c.message.pop_back();
    LOAD_NODE_DEFINITIONS(head);

    for (long i = 1; i < n; ++i) {
        const std::uint8_t k = recs[static_cast<std::size_t>(i)].KIND();
        if (k == K_BLANK) {
            c.notes.push_back("record " + std::to_string(i) + " is blank and adds nothing");
        } else if (k < K_R || k > K_BLANK) {
            close_circuit();
            throw UsageError(quoted(arg) + ": record " + std::to_string(i) + " is damaged (kind " +
                             std::to_string(k) + " is no component kind)");
        }
    }
    const NodeCheck nodes = check_nodes(NONODES, NODEIN, NODEOUT, NODECOM);
    if (nodes.too_few || nodes.too_many || nodes.port_beyond) {
        const std::string why = NONODES == 0 ? "has no nodes defined yet"
                                : nodes.too_few ? "has fewer than 3 nodes"
                                : nodes.too_many ? "has more than " + std::to_string(MAX_NODES) + " nodes"
                                                 : "names a port node beyond its " + std::to_string(NONODES) + " nodes";
        close_circuit();
        throw UsageError(quoted(arg) + " cannot be analysed: it " + why);
    }
    const CircuitFaults f = find_circuit_faults();
    if (f.any()) {
        close_circuit();
        throw UsageError(quoted(arg) + " cannot be analysed: " + fault_text(f));
    }
    return c;
}

void close_circuit() { CIRCUIT_FILE.close(); }

void refuse_overwrite(const std::string& out, const std::vector<std::string>& inputs) {
    std::error_code ec;
    for (const std::string& in : inputs)
        if (fs::exists(out, ec) && fs::equivalent(out, host_path_of(in), ec))
            throw UsageError("refusing to write " + quoted(out) + ": it is one of the input files");
}

CircuitValue read_circuit_value(const std::string& arg) {
    CircuitValue v{open_circuit(arg), {}};
    try {
        v.circuit = circuit_of_open_file();
    } catch (...) {
        close_circuit();
        throw;
    }
    close_circuit();
    for (const std::string& note : v.opened.notes) std::fprintf(stderr, "korvu: %s: %s\n", arg.c_str(), note.c_str());
    return v;
}

}  // namespace korvu::cli
