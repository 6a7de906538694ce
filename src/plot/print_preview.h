// Graph files read back as a printer would put them on paper: the stream is interpreted
// into marks on pages (computing only), then drawn.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "plot/plot_error.h"

namespace korvu::inline KORVU_NS::formats {
class OutputFile;
}

namespace korvu::inline KORVU_NS::plot {

// The printer language a graph file speaks, from its extension.
enum class StreamKind { TXT, GRF, ELX, EFX, IBM, E24, HPK };
// False for an extension that is no graph file's.
bool stream_kind_of(const std::string& path, StreamKind& kind);

// One mark on a page, in inches from the page's top left corner.
struct Mark {
    enum Type : std::uint8_t { GLYPH, DOT, PIXEL, RULE } type;
    int page;
    double x, y;       // GLYPH: left end of the baseline; DOT: centre; PIXEL, RULE: top left
    double w, h;       // GLYPH: cell width and font height; DOT: diameter; PIXEL, RULE: size
    std::uint32_t ch;  // GLYPH: the Unicode character
    bool bold;         // GLYPH
};

// Something in the stream the renderer does not know, at its byte offset.
struct StreamIssue {
    long offset;
    std::string what;
};

struct PrintedPages {
    int pages = 1;
    std::vector<Mark> marks;
    std::vector<StreamIssue> issues;
    bool cut = false;  // more marks than MAX_MARKS: the rest were left out
};

constexpr double PAGE_WIDTH_IN = 8.5, PAGE_HEIGHT_IN = 11;
// The most marks kept: many times what a graph file's page holds, and a bound on the
// memory a hostile stream can take.
constexpr std::size_t MAX_MARKS = 1'000'000;
// The largest graph file read: the program's own are at most some 25 KB.
constexpr long MAX_GRAPH_FILE_BYTES = 256L << 10;

// The marks of every page, or of page only_page (from 0) alone; the issues and the page
// count are the whole stream's either way.
PrintedPages interpret_stream(const std::string& bytes, StreamKind kind, int only_page = -1);

// The picture of one page (from 0) at dpi: the page, widened for marks to its right up to a
// bound, and the marks on it that fall within.
struct PagePicture {
    int width_px, height_px;
};
PagePicture page_picture(const PrintedPages& pages, int page, double dpi);

// Draws page (from 0) as a PNG into out. Throws plot::PlotError when it cannot be written.
void write_page_png(const PrintedPages& pages, int page, formats::OutputFile& out);

}  // namespace korvu::plot
