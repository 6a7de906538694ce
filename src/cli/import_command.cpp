// korvu import: a SPICE deck as a new circuit file, written whole or not at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "circuit/record.h"
#include "cli/circuit_input.h"
#include "cli/import_command.h"
#include "cli/spice_import.h"
#include "dos/dos.h"

namespace fs = std::filesystem;

namespace korvu::inline KORVU_NS::cli {

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string read_deck_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot open " + quoted(path) + ": " + std::strerror(errno));
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) throw UsageError("cannot read " + quoted(path));
    return s.str();
}

// A new file beside the target, filled and flushed, then renamed into place: a reader
// sees the old state or the whole file. Without force an existing file is never replaced,
// even one that appears while this runs.
void write_whole(const std::string& path, const std::string& bytes, bool force) {
    const fs::path target(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string tmp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw UsageError("cannot write in " + quoted(dir.string()) + ": " + std::strerror(errno));
    auto fail = [&](const std::string& what) {
        const int e = errno;
        ::unlink(tmp.c_str());
        throw UsageError(what + ": " + std::strerror(e));
    };
    const mode_t mask = ::umask(0);
    ::umask(mask);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            fail("cannot write " + quoted(path));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, 0666 & ~mask) != 0 || ::fsync(fd) != 0) {
        ::close(fd);
        fail("cannot write " + quoted(path));
    }
    if (::close(fd) != 0) fail("cannot write " + quoted(path));
    if (force) {
        if (::rename(tmp.c_str(), path.c_str()) != 0) fail("cannot write " + quoted(path));
    } else if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) {
            ::unlink(tmp.c_str());
            throw UsageError(quoted(path) + " exists: give --force to replace it");
        }
        // A file system without the no-replace rename: a hard link refuses an existing name too.
        if (errno != EINVAL && errno != ENOSYS) fail("cannot write " + quoted(path));
        if (::link(tmp.c_str(), path.c_str()) != 0) {
            if (errno == EEXIST) {
                ::unlink(tmp.c_str());
                throw UsageError(quoted(path) + " exists: give --force to replace it");
            }
            fail("cannot write " + quoted(path));
        }
        ::unlink(tmp.c_str());
    }
    if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
}

// The program lists NAME.DAT files of at most eight characters before the point.
bool listed_name(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 8 || name.size() != dot + 4) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == "DAT";
}

}  // namespace

int run_import(const ImportOptions& o) {
    const std::string text = read_deck_file(o.deck);
    ImportedCircuit c;
    try {
        c = import_spice(text, o.ports);
    } catch (const DeckError& e) {
        throw UsageError(o.deck + (e.line > 0 ? ":" + std::to_string(e.line) : "") + ": " + e.what());
    }
    refuse_overwrite(o.output, {o.deck});
    // The session that edits it would write its old records back over the new ones.
    if (o.force && held_by_session(o.output))
        throw UsageError(quoted(o.output) + " is being edited in a KORVU session: leave that file there first");
    std::error_code ec;
    if (!o.force && fs::exists(fs::symlink_status(o.output, ec)))
        throw UsageError(quoted(o.output) + " exists: give --force to replace it");
    std::string bytes;
    for (const CircuitRecord& r : c.records) bytes.append(reinterpret_cast<const char*>(r.b.data()), r.b.size());
    write_whole(o.output, bytes, o.force);

    for (const std::string& n : c.notes) std::fprintf(stderr, "korvu: note: %s\n", n.c_str());
    if (!listed_name(o.output))
        std::fprintf(stderr, "korvu: note: the program lists circuit files named NAME.DAT, at most 8 characters before the point\n");
    const CircuitRecord& h = c.records.front();
    std::printf("%s: %zu components on %d nodes; input %d, output %d, common %d\n", o.output.c_str(),
                c.records.size() - 1, h.N(1), h.N(2), h.N(3), h.N(4));
    if (!c.renamed.empty()) {
        std::string line = "nodes:";
        for (const auto& [name, n] : c.renamed) line += " " + name + "=" + std::to_string(n);
        std::printf("%s\n", line.c_str());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace korvu::cli
