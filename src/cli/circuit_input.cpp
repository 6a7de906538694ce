#include "cli/circuit_input.h"
#include "cli/launcher.h"

#include <cctype>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "analysis/kinds.h"
#include "circuit/circuit_bytes.h"
#include "circuit/record.h"
#include "core/build.h"
#include "core/runerror.h"
#include "dos/dos.h"

namespace fs = std::filesystem;

namespace korvu::inline KORVU_NS::cli {

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Why a circuit whose node count passed cannot be analysed, or empty when it can.
std::string fault_text(const Circuit& circuit) {
    const NodeCheck nodes = check_nodes(circuit);
    if (nodes.port_below_one) return "a port node is 0";
    if (nodes.ports_coincide) return "two of the input, output and common nodes are the same node";
    const RecordAtFault f = first_record_fault(circuit);
    std::string s = "record " + std::to_string(f.record) + " (" + kind_label(f.kind) + ") ";
    switch (f.fault) {
    case RecordFault::NODE: return s + "uses node " + std::to_string(f.node) + ", outside 1.." + std::to_string(circuit.nodes);
    case RecordFault::ZERO_R: return s + "has a resistance of 0";
    case RecordFault::ZERO_BETA: return s + "has a Beta of 0";
    case RecordFault::ZERO_FT: return s + "has an Ft of 0";
    case RecordFault::ZERO_ZIN: return s + "has an input resistance of 0";
    case RecordFault::NEGATIVE_LPLS: return s + "has inductances whose product is negative";
    case RecordFault::NONE: return {};
    }
    return s + "cannot be analysed";
}

// Why a file of this mode is no input, or empty when it is a regular file.
std::string irregular_text(const std::string& arg, mode_t mode) {
    if (S_ISDIR(mode)) return "cannot open " + quoted(arg) + ": it is a folder";
    if (!S_ISREG(mode)) return "cannot open " + quoted(arg) + ": it is not a regular file (a FIFO, device or socket)";
    return {};
}

// The whole file in one read, its size first checked from the open file so that a file
// that cannot be a circuit is never read.
std::string file_bytes(const std::string& arg, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw UsageError("cannot open " + quoted(arg) + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) check_circuit_size(0);  // no size known: none that holds a circuit
    // Something else put in its place since the path was looked at.
    if (const std::string why = irregular_text(arg, st.st_mode); !why.empty()) throw UsageError(why);
    check_circuit_size(static_cast<std::uint64_t>(st.st_size));
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    for (std::size_t got = 0; got < bytes.size();) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw UsageError("cannot read " + quoted(arg));
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::string file_fault_text(const std::string& arg, const CircuitFileError& e) {
    using Fault = CircuitFileError::Fault;
    switch (e.fault) {
    case Fault::OLDER_FORMAT:
        return quoted(arg) + " is in an older format: open it once in korvu, which brings it up to date";
    case Fault::DAMAGED: return quoted(arg) + ": " + e.what();
    case Fault::SIZE:
    case Fault::TOO_MANY:
    case Fault::NO_HEADER: break;
    }
    return quoted(arg) + " is not a circuit file (" + e.what() + ")";
}

// path with each component that does not exist as written taken in the case the folder
// holds it in, as a DOS lookup finds it; empty when some component is in no case there.
std::string nocase_path(const std::string& path) {
    std::error_code ec;
    const fs::path given(path);
    // Empty for a relative path, so the result stays relative: for datfiles/hp.dat the search
    // lists "." and goes on from DATFILES, not from ./DATFILES.
    fs::path at = given.root_path();
    for (const fs::path& part : given.relative_path()) {
        const std::string name = part.string();
        const fs::path exact = at / part;
        // symlink_status does not follow the last link, so a dangling link counts as existing as
        // written. A folder listing never yields "." or "..", so these two must be taken as they
        // are.
        if (name == "." || name == ".." || fs::exists(fs::symlink_status(exact, ec))) {
            at = exact;
            continue;
        }
        const fs::path dir = at.empty() ? fs::path(".") : at;
        std::optional<fs::path> found;
        // The first match in listing order wins when several names differ only in case. A folder
        // that cannot be read ends the loop through ec and counts as no match.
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
    // A file whose real name holds a backslash or a colon was already returned above, so only
    // names that do not exist are taken as DOS paths.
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
    if (const std::string why = irregular_text(arg, st.st_mode); !why.empty()) throw UsageError(why);
}

CircuitValue read_circuit(const std::string& arg) {
    CircuitValue v;
    OpenedCircuit& c = v.opened;
    c.path = host_path_of(arg);
    c.name = fs::path(arg).filename().string();
    if (c.name.empty()) c.name = arg;
    // Before the open: opening a FIFO would wait for a writer.
    refuse_irregular(arg, c.path);
    CircuitFile file;
    try {
        file = read_circuit_bytes(file_bytes(arg, c.path));
    } catch (const CircuitFileError& e) {
        throw UsageError(file_fault_text(arg, e));
    }
    c.message = std::move(file.message);
    c.notes = std::move(file.notes);
    v.circuit = std::move(file.circuit);
    const Circuit& circuit = v.circuit;
    const NodeCheck nodes = check_nodes(circuit);
    if (nodes.too_few || nodes.too_many || nodes.port_beyond) {
        const std::string why = circuit.nodes == 0 ? "has no nodes defined yet"
                                : nodes.too_few    ? "has fewer than 3 nodes"
                                : nodes.too_many   ? "has more than " + std::to_string(MAX_NODES) + " nodes"
                                                   : "names a port node beyond its " + std::to_string(circuit.nodes) + " nodes";
        throw UsageError(quoted(arg) + " cannot be analysed: it " + why);
    }
    if (const std::string why = fault_text(circuit); !why.empty())
        throw UsageError(quoted(arg) + " cannot be analysed: " + why);
    return v;
}


// Compares the files themselves, not their names, so another spelling or a link to an input is
// caught. Inputs go through host_path_of again to reach the file that was opened; an output that
// does not exist yet cannot be one of them.
void refuse_overwrite(const std::string& out, const std::vector<std::string>& inputs) {
    std::error_code ec;
    for (const std::string& in : inputs)
        if (fs::exists(out, ec) && fs::equivalent(out, host_path_of(in), ec))
            throw UsageError("refusing to write " + quoted(out) + ": it is one of the input files");
}

CircuitValue read_circuit_value(const std::string& arg) {
    CircuitValue v = read_circuit(arg);
    for (const std::string& note : v.opened.notes) std::fprintf(stderr, "korvu: %s: %s\n", arg.c_str(), note.c_str());
    return v;
}

}  // namespace korvu::cli
