// korvu import: a SPICE deck as a new circuit file, written whole or not at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "circuit/record.h"
#include "cli/circuit_input.h"
#include "cli/import_command.h"
#include "formats/output_file.h"
#include "formats/spice_import.h"
#include "dos/dos.h"

namespace fs = std::filesystem;

namespace korvu::inline KORVU_NS::cli {

using namespace formats;

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A new file beside the target, filled and flushed, then renamed into place: a reader
// sees the old state or the whole file. Without force an existing file is never replaced,
// even one that appears while this runs.
void write_whole(const std::string& path, const std::string& bytes, bool force) {
    OutputFile out(path, OutputFile::Kind::CIRCUIT, force ? OutputFile::Existing::REPLACE : OutputFile::Existing::KEEP);
    out.write(bytes);
    out.commit();
}

// The program lists NAME.DAT files of at most eight characters before the point.
bool listed_name(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    const std::size_t dot = name.find('.');
    // Exactly three characters must follow the first point: LOWPASS.DAT has its point at 7 and
    // length 11, while A.B.DAT has it at 1 and length 7, not 5, and is refused.
    if (dot == std::string::npos || dot == 0 || dot > 8 || name.size() != dot + 4) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == "DAT";
}

}  // namespace

int run_import(const ImportOptions& o) {
    // Read a line at a time: a deck too large for a circuit file is refused before it is held.
    std::ifstream in(o.deck, std::ios::binary);
    if (!in) throw UsageError("cannot open " + quoted(o.deck) + ": " + std::strerror(errno));
    ImportedCircuit c;
    try {
        c = import_spice(in, o.ports);
    } catch (const DeckError& e) {
        throw UsageError(o.deck + (e.line > 0 ? ":" + std::to_string(e.line) : "") + ": " + e.what());
    }
    refuse_overwrite(o.output, {o.deck});
    // The session that edits it would write its old records back over the new ones.
    if (o.force && held_by_session(o.output))
        throw UsageError(quoted(o.output) + " is open in a KORVU session: open another file there or quit it first");
    std::error_code ec;
    if (!o.force && o.output != "-" && fs::exists(fs::symlink_status(o.output, ec)))
        throw UsageError(quoted(o.output) + " exists: give --force to replace it");
    std::string bytes;
    for (const CircuitRecord& r : c.records) bytes.append(reinterpret_cast<const char*>(r.b.data()), r.b.size());
    write_whole(o.output, bytes, o.force);

    for (const std::string& n : c.notes) std::fprintf(stderr, "korvu: note: %s\n", n.c_str());
    if (o.output != "-" && !listed_name(o.output))
        std::fprintf(stderr, "korvu: note: the program lists circuit files named NAME.DAT, at most 8 characters before the point\n");
    const CircuitRecord& h = c.records.front();
    std::FILE* said = o.output == "-" ? stderr : stdout;  // standard output holds the file
    std::fprintf(said, "%s: %zu components on %d nodes; input %d, output %d, common %d\n", o.output.c_str(),
                c.records.size() - 1, h.N(1), h.N(2), h.N(3), h.N(4));
    if (!c.renamed.empty()) {
        std::string line = "nodes:";
        for (const auto& [name, n] : c.renamed) line += " " + name + "=" + std::to_string(n);
        std::fprintf(said, "%s\n", line.c_str());
    }
    return 0;
}

}  // namespace korvu::cli
