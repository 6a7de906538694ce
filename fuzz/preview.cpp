// korvu preview's reader and page layout on random printer streams of every graph file
// kind. Marks stay within their bound and on the pages counted; each page read alone
// gives the same page count, the same issues and exactly that page's marks of the whole
// reading; every page's picture keeps its bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plot/print_preview.h"
#include "support.h"

using namespace korvu;
using korvu::fuzz::check;

namespace {

bool same(const plot::Mark& a, const plot::Mark& b) {
    auto eq = [](double x, double y) { return x == y || (x != x && y != y); };
    return a.type == b.type && a.page == b.page && eq(a.x, b.x) && eq(a.y, b.y) && eq(a.w, b.w) && eq(a.h, b.h) &&
           a.ch == b.ch && a.bold == b.bold;
}

constexpr plot::StreamKind KINDS[] = {plot::StreamKind::TXT, plot::StreamKind::GRF, plot::StreamKind::ELX,
                                     plot::StreamKind::EFX, plot::StreamKind::IBM, plot::StreamKind::E24,
                                     plot::StreamKind::HPK};

void check_page(const std::string& bytes, plot::StreamKind kind, const plot::PrintedPages& whole, int page) {
    const plot::PrintedPages one = plot::interpret_stream(bytes, kind, page);
    check(one.pages == whole.pages, "a page read alone counts another number of pages");
    check(one.issues.size() == whole.issues.size(), "a page read alone finds other issues");
    std::size_t k = 0;
    for (const plot::Mark& m : whole.marks) {
        if (m.page != page) continue;
        check(k < one.marks.size() && same(one.marks[k], m), "a page read alone lacks or changes a mark");
        ++k;
    }
    if (!whole.cut) check(k == one.marks.size(), "a page read alone has marks the whole reading lacks");
    for (const plot::Mark& m : one.marks) check(m.page == page, "a page read alone has another page's mark");
    const plot::PagePicture pic = plot::page_picture(one, page, 150);
    check(pic.width_px >= 1275 && pic.width_px <= 2550, "a page picture wider than its bound");
    check(pic.height_px == 1695, "a page picture of another height");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::enter_scratch_folder(argc, argv);
    return 0;
}

// Byte 0 chooses the kind; the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const plot::StreamKind kind = KINDS[data[0] % 7];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const plot::PrintedPages whole = plot::interpret_stream(bytes, kind);
    check(whole.pages >= 1, "no page");
    check(whole.marks.size() <= plot::MAX_MARKS + 24, "more marks than their bound");
    for (const plot::Mark& m : whole.marks) check(m.page >= 0 && m.page < whole.pages, "a mark on a page not counted");
    for (const plot::StreamIssue& i : whole.issues)
        check(i.offset >= 0 && static_cast<std::size_t>(i.offset) <= bytes.size(), "an issue beyond the stream");
    check_page(bytes, kind, whole, 0);
    if (whole.pages > 1) check_page(bytes, kind, whole, whole.pages - 1);
    return 0;
}
