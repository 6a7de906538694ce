// korvu preview: a graph file as the printer would put it on paper, as a PNG.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/circuit_input.h"
#include "cli/commands.h"
#include "cli/print_preview.h"

namespace korvu::inline KORVU_NS::cli {

namespace {

struct PreviewOptions {
    std::string file, png;
};

std::string read_whole(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw UsageError("cannot open '" + path + "'");
    std::string bytes;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) throw UsageError("cannot read '" + path + "'");
    return bytes;
}

int run_preview(const PreviewOptions& o) {
    StreamKind kind;
    if (!stream_kind_of(o.file, kind))
        throw UsageError("'" + o.file + "' is no graph file: its extension is none of TXT, GRF, ELX, EFX, IBM, E24, HPK");
    refuse_overwrite(o.png, {o.file});
    const std::string path = host_path_of(o.file);
    const PrintedPages pages = interpret_stream(read_whole(path), kind);
    write_pages_png(pages, o.png);
    for (const StreamIssue& i : pages.issues)
        std::fprintf(stderr, "korvu: %s: byte %ld: %s\n", o.file.c_str(), i.offset, i.what.c_str());
    // The picture is made either way; a status of 1 says it lacks what was not understood.
    return pages.issues.empty() ? 0 : 1;
}

}  // namespace

void add_preview(CLI::App& app, const Invocation& how, Action& action) {
    auto o = std::make_shared<PreviewOptions>();
    CLI::App* sub = app.add_subcommand("preview", "a graph file as the printer would put it on paper, as a PNG");
    sub->add_option("file", o->file, "the graph file (.TXT, .GRF, .ELX, .EFX, .IBM, .E24 or .HPK)")->required();
    sub->add_option("--png", o->png, "the picture of its pages")->required();
    sub->footer(
        "Commands the preview does not know are named on standard error with their byte offset\n"
        "(status 1); the picture is still made.\n"
        "Example: korvu preview HPFILTER.HPK --png page.png\n");
    sub->callback([&action, o, how] {
        (void)how;
        // Reading a printer stream needs no engine: either build draws the same.
        action = [o] { return run_reporting([o] { return run_preview(*o); }); };
    });
}

}  // namespace korvu::cli
