// Graph files read back as a printer would put them on paper: the stream is interpreted
// into marks on pages (computing only), then drawn.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace korvu::inline KORVU_NS::cli {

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
};

constexpr double PAGE_WIDTH_IN = 8.5, PAGE_HEIGHT_IN = 11;

PrintedPages interpret_stream(const std::string& bytes, StreamKind kind);

// Draws the pages one below the other into a PNG. Throws UsageError when it cannot be written.
void write_pages_png(const PrintedPages& pages, const std::string& path);

}  // namespace korvu::cli
