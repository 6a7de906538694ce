// korvu preview: a graph file as the printer would put it on paper, a PNG for each page.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/circuit_input.h"
#include "cli/preview_command.h"
#include "formats/output_file.h"
#include "plot/print_preview.h"

namespace korvu::inline KORVU_NS::cli {

using namespace formats;
using namespace plot;

namespace {

// More pages than this need --page: each is a picture of its own.
constexpr int MAX_PAGE_FILES = 100;

// The whole graph file, read with a bound. Opened without blocking and checked as opened:
// a FIFO or a device is refused, not waited on or read without end.
std::string read_graph_file(const std::string& arg, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw UsageError("cannot open '" + arg + "': " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw UsageError("cannot read '" + arg + "': " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw UsageError("cannot open '" + arg + "': it is a folder");
    if (!S_ISREG(st.st_mode)) throw UsageError("cannot open '" + arg + "': it is not a regular file (a FIFO, device or socket)");
    const std::string too_big = "'" + arg + "' is larger than a graph file can be (" +
                                std::to_string(MAX_GRAPH_FILE_BYTES / 1024) + " KiB)";
    if (st.st_size > MAX_GRAPH_FILE_BYTES) throw UsageError(too_big);
    // It may grow while it is read: one byte more than the bound says so.
    std::string bytes(static_cast<std::size_t>(MAX_GRAPH_FILE_BYTES) + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw UsageError("cannot read '" + arg + "': " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > static_cast<std::size_t>(MAX_GRAPH_FILE_BYTES)) throw UsageError(too_big);
    bytes.resize(got);
    return bytes;
}

// NAME.png for page n of several: NAME-n.png.
std::string page_file(const std::string& png, int n) {
    const auto slash = png.rfind('/');
    const auto dot = png.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    const std::string tag = "-" + std::to_string(n);
    return has_ext ? png.substr(0, dot) + tag + png.substr(dot) : png + tag;
}

}  // namespace

int run_preview(const PreviewOptions& o) {
    StreamKind kind;
    if (!stream_kind_of(o.file, kind))
        throw UsageError("'" + o.file + "' is no graph file: its extension is none of TXT, GRF, ELX, EFX, IBM, E24, HPK");
    if (o.page && *o.page < 1) throw UsageError("--page counts from 1");
    const std::string path = host_path_of(o.file);
    const std::string bytes = read_graph_file(o.file, path);
    // The first pass counts the pages and finds the issues; each page is then drawn from
    // a pass of its own, so only one page's marks are held at a time.
    const PrintedPages whole = interpret_stream(bytes, kind, o.page ? *o.page - 1 : 0);
    std::vector<int> pages;
    if (o.page) {
        if (*o.page > whole.pages)
            throw UsageError("'" + o.file + "' has " + std::to_string(whole.pages) + " page" + (whole.pages == 1 ? "" : "s"));
        pages.push_back(*o.page - 1);
    } else {
        if (whole.pages > MAX_PAGE_FILES)
            throw UsageError("'" + o.file + "' has " + std::to_string(whole.pages) + " pages: choose one with --page N");
        for (int p = 0; p < whole.pages; ++p) pages.push_back(p);
    }
    if (o.png == "-" && pages.size() > 1)
        throw UsageError("'" + o.file + "' has " + std::to_string(pages.size()) +
                         " pages, and standard output takes one: choose it with --page N");
    std::vector<std::string> targets;
    for (int p : pages) targets.push_back(o.page || whole.pages == 1 ? o.png : page_file(o.png, p + 1));
    for (const std::string& t : targets) refuse_overwrite(t, {o.file});

    // Every picture is made before any is put in place: a fault leaves none of them.
    std::vector<OutputFile> outs;
    std::vector<int> cut;
    for (std::size_t k = 0; k < pages.size(); ++k) {
        outs.emplace_back(targets[k]);
        if (k == 0) {
            write_page_png(whole, pages[k], outs.back());
            if (whole.cut) cut.push_back(pages[k]);
        } else {
            const PrintedPages one = interpret_stream(bytes, kind, pages[k]);
            write_page_png(one, pages[k], outs.back());
            if (one.cut) cut.push_back(pages[k]);
        }
    }
    for (OutputFile& out : outs) out.commit();
    for (const StreamIssue& i : whole.issues)
        std::fprintf(stderr, "korvu: %s: byte %ld: %s\n", o.file.c_str(), i.offset, i.what.c_str());
    for (int p : cut)
        std::fprintf(stderr, "korvu: %s: page %d has more than %zu marks; the rest are left out\n", o.file.c_str(), p + 1,
                     MAX_MARKS);
    // The picture is made either way; a status of 1 says it lacks what was not understood.
    return whole.issues.empty() && cut.empty() ? 0 : 1;
}

}  // namespace korvu::cli
