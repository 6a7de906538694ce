#include "plot/print_preview.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <array>

#include "core/full_text.h"
#include "plot/plot_error.h"
#include "formats/output_file.h"
#include "core/cp437.h"

namespace korvu::inline KORVU_NS::plot {

using formats::OutputFile;

namespace {

// Grey between the pages of the picture, inches.
constexpr double GAP_IN = 0.3;

std::string byte_name(std::uint8_t b) {
    char buf[32];
    if (b > 32 && b < 127) std::snprintf(buf, sizeof buf, "'%c' (%u)", b, b);
    else std::snprintf(buf, sizeof buf, "byte %u", b);
    return buf;
}

std::string lower_ext(const std::string& path) {
    const auto dot = path.rfind('.');
    const auto slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    for (char& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return e;
}

// The stream as a cursor with its offsets, shared by both languages.
struct Reader {
    const std::string& s;
    std::size_t i = 0;
    PrintedPages& out;
    bool at_end() const { return i >= s.size(); }
    std::uint8_t peek() const { return static_cast<std::uint8_t>(s[i]); }
    std::uint8_t next() { return static_cast<std::uint8_t>(s[i++]); }
    int only_page;
    int last_inked = 0;  // the last page with a mark, kept or not
    void issue(std::size_t at, const std::string& what) { out.issues.push_back({static_cast<long>(at), what}); }
    // Whether marks on this page are kept: the page asked for, and room left.
    bool wants(int page) {
        if (only_page >= 0 && page != only_page) return false;
        if (out.marks.size() < MAX_MARKS) return true;
        out.cut = true;
        return false;
    }
    void inked(int page) { last_inked = std::max(last_inked, page); }
    void mark(const Mark& m) {
        inked(m.page);
        if (wants(m.page)) out.marks.push_back(m);
    }
    // n more bytes, or false (and a note) when the stream ends first.
    // The bytes a command's value counts, as a size: anything past the end of the stream
    // counts one more than is left, so need() says it is cut short.
    std::size_t count(double v) const {
        const std::size_t left = s.size() - i;
        if (!(v > 0)) return 0;
        return v > static_cast<double>(left) ? left + 1 : static_cast<std::size_t>(v);
    }
    bool need(std::size_t at, std::size_t n, const char* command) {
        if (s.size() - i >= n) return true;
        issue(at, std::string(command) + " cut short by the end of the file");
        i = s.size();
        return false;
    }
};

// ---- ESC/P: text, print modes and downloaded characters ----

struct Download {
    // Column bytes, three per column for 24 pins (one used for 9 pins).
    std::vector<std::array<std::uint8_t, 3>> cols;
    int left = 0, total = 12;  // space before the columns, and the whole width, in dot columns
    bool lower = false;        // 9 pins: the character sits one pin lower
    bool inked = false;        // it has a dot
};

class EscP {
public:
    EscP(Reader& r, StreamKind kind) : r_(r), pin24_(kind == StreamKind::IBM || kind == StreamKind::E24),
                                      ibm_(kind == StreamKind::IBM), escp_(kind != StreamKind::TXT) {}

    void run() {
        while (!r_.at_end()) {
            const std::size_t at = r_.i;
            const std::uint8_t b = r_.next();
            if (b >= 32 && b != 127) { print(b); continue; }
            switch (b) {
            case 0: break;  // NUL is ignored by the printer
            case 13: x_ = 0; break;
            case 10: line_feed(); break;
            case 12: form_feed(); break;
            case 14: if (escp_) { wide_ = true; break; } [[fallthrough]];
            case 15: if (escp_) { condensed_ = true; break; } [[fallthrough]];
            case 18: if (escp_) { condensed_ = false; break; } [[fallthrough]];
            case 20: if (escp_) { wide_ = false; break; } [[fallthrough]];
            default:
                if (b == 27 && escp_) escape(at);
                else r_.issue(at, "unknown control code " + byte_name(b));
            }
        }
    }

private:
    Reader& r_;
    const bool pin24_, ibm_, escp_;
    double x_ = 0, y_ = TOP;
    int page_ = 0;
    double spacing_ = 1.0 / 6;
    bool condensed_ = false, wide_ = false, bold_ = false, strike_ = false, underline_ = false, user_set_ = false;
    std::map<std::uint8_t, Download> chars_;
    static constexpr double TOP = 0.5, LEFT = 0.25;

    double cell() const { return (condensed_ ? 1 / 17.16 : 0.1) * (wide_ ? 2 : 1); }

    void line_feed() {
        y_ += spacing_;
        x_ = 0;
        wide_ = false;  // double width lasts one line
    }
    void form_feed() {
        ++r_.out.pages;
        ++page_;
        x_ = 0;
        y_ = TOP;
        wide_ = false;
    }

    void print(std::uint8_t c) {
        const double w = cell();
        const auto d = chars_.find(c);
        if (user_set_ && d != chars_.end()) {
            const Download& g = d->second;
            const double col_w = w / g.total, pin = pin24_ ? 1.0 / 180 : 1.0 / 72;
            const int pins = pin24_ ? 24 : 8;
            // Dots of a page not drawn are not made, one by one: only that there are some.
            if (!r_.wants(page_) && g.inked) r_.inked(page_);
            for (std::size_t k = 0; k < g.cols.size() && r_.wants(page_); ++k)
                for (int p = 0; p < pins; ++p) {
                    const std::uint8_t byte = g.cols[k][static_cast<std::size_t>(p / 8)];
                    if (!(byte & (0x80 >> (p % 8)))) continue;
                    const double row = p + (g.lower ? 1 : 0);
                    r_.mark({Mark::DOT, page_, LEFT + x_ + (g.left + static_cast<double>(k) + 0.5) * col_w,
                                            y_ + (row + 0.5) * pin, pin24_ ? 1.0 / 150 : 1.0 / 72, 0, 0, false});
                }
        } else if (c != ' ') {
            // The head's text sits in the top eight of nine pin rows at 1/72 inch.
            r_.mark({Mark::GLYPH, page_, LEFT + x_, y_ + 7.0 / 72, w, 1.0 / 6, cp437_to_unicode(c),
                                    bold_ || strike_});
        }
        if (underline_) r_.mark({Mark::RULE, page_, LEFT + x_, y_ + 8.5 / 72, w, 1.0 / 144, 0, false});
        x_ += w;
    }

    bool arg(std::size_t at, std::uint8_t& v, const char* command) {
        if (!r_.need(at, 1, command)) return false;
        v = r_.next();
        return true;
    }

    // ESC & (ESC = in the IBM set) NUL n m and the definitions of characters n..m.
    void define(std::size_t at) {
        std::uint8_t zero, first, last;
        if (!arg(at, zero, "character definition") || !arg(at, first, "character definition") ||
            !arg(at, last, "character definition"))
            return;
        if (last < first) { r_.issue(at, "character definition with its last code below its first"); return; }
        for (int c = first; c <= last; ++c) {
            Download g;
            if (pin24_) {
                if (!r_.need(at, 3, "character definition")) return;
                const int a0 = r_.next(), a1 = r_.next(), a2 = r_.next();
                if (!r_.need(at, static_cast<std::size_t>(a1) * 3, "character definition")) return;
                for (int k = 0; k < a1; ++k) g.cols.push_back({r_.next(), r_.next(), r_.next()});
                g.left = a0;
                g.total = std::max(1, a0 + a1 + a2);
            } else {
                if (!r_.need(at, 12, "character definition")) return;
                const std::uint8_t a = r_.next();
                for (int k = 0; k < 11; ++k) g.cols.push_back({r_.next(), 0, 0});
                // Bit 7 clear: the character uses the lower eight of the nine pins.
                g.lower = !(a & 0x80);
                g.left = (a >> 4) & 7;
                g.total = 12;
            }
            for (const auto& col : g.cols) g.inked = g.inked || col[0] || (pin24_ && (col[1] || col[2]));
            chars_[static_cast<std::uint8_t>(c)] = std::move(g);
        }
    }

    void escape(std::size_t at) {
        std::uint8_t c, n;
        if (!arg(at, c, "ESC")) return;
        switch (c) {
        case 'E': bold_ = true; break;
        case 'F': bold_ = false; break;
        case 'G': strike_ = true; break;
        case 'H': strike_ = false; break;
        case '-': if (arg(at, n, "ESC -")) underline_ = n & 1; break;
        case '0': spacing_ = 1.0 / 8; break;
        case '2': spacing_ = 1.0 / 6; break;
        case '3': if (arg(at, n, "ESC 3")) spacing_ = n / (pin24_ && !ibm_ ? 180.0 : 216.0); break;
        case 'A': if (arg(at, n, "ESC A")) spacing_ = n / (pin24_ && !ibm_ ? 60.0 : 72.0); break;
        case 'P': condensed_ = false; break;  // 10 characters an inch
        case 'x': case 'p': arg(at, n, "ESC x/p"); break;  // print quality, proportional spacing
        case 'T': break;  // no super- or subscript
        case '@':  // initialize: modes and downloaded characters go, the position stays
            spacing_ = 1.0 / 6;
            condensed_ = wide_ = bold_ = strike_ = underline_ = user_set_ = false;
            chars_.clear();
            break;
        case '%': if (arg(at, n, "ESC %")) user_set_ = n & 1; break;
        case ':':
            // Copy the ROM characters into the download area: they print as before.
            if (r_.need(at, 3, "ESC :")) r_.i += 3;
            break;
        case 28:
            if (ibm_ && r_.need(at, 4, "ESC FS :") && r_.peek() == ':') { r_.i += 4; break; }
            r_.issue(at, "unknown command ESC " + byte_name(c));
            break;
        case '&': if (!ibm_) { define(at); break; } r_.issue(at, "unknown command ESC &"); break;
        case '=': if (ibm_) { define(at); break; } r_.issue(at, "unknown command ESC ="); break;
        default: r_.issue(at, "unknown command ESC " + byte_name(c)); break;
        }
    }
};

// ---- PCL: text in fixed-pitch fonts, cursor moves and raster graphics ----

class Pcl {
public:
    explicit Pcl(Reader& r) : r_(r) {}

    void run() {
        while (!r_.at_end()) {
            const std::size_t at = r_.i;
            const std::uint8_t b = r_.next();
            if (b >= 32 && b != 127) { print(b); continue; }
            switch (b) {
            case 0: break;
            case 13: x_ = 0; break;
            case 10: y_ += 1.0 / lpi_; break;
            case 12: ++r_.out.pages; ++page_; x_ = 0; y_ = first_line(); break;
            case 27: escape(at); break;
            default: r_.issue(at, "unknown control code " + byte_name(b)); break;
            }
        }
    }

private:
    Reader& r_;
    static constexpr double LEFT = 0.25, TOP = 0.5;
    double lpi_ = 6, pitch_ = 10;
    double x_ = 0, y_ = first_line();
    int page_ = 0;
    bool bold_ = false, underline_ = false;
    bool raster_ = false;
    double raster_x_ = 0, raster_y_ = 0, res_ = 75;
    int method_ = 0, width_px_ = 0;

    double first_line() const { return TOP + 0.75 / lpi_; }

    // A command's value as an int: the nearest one in range, 0 for no number.
    static int int_of(double v) {
        if (!(v > -2147483648.0)) return v < 0 ? INT_MIN : 0;
        return v < 2147483647.0 ? static_cast<int>(v) : INT_MAX;
    }

    void print(std::uint8_t c) {
        const double w = 1 / pitch_;
        if (c != ' ')
            r_.mark({Mark::GLYPH, page_, LEFT + x_, y_, w, 1.2 / pitch_ < 0.1667 ? 1.2 / pitch_ : 1.0 / 6,
                                    cp437_to_unicode(c), bold_});
        if (underline_) r_.mark({Mark::RULE, page_, LEFT + x_, y_ + 0.02, w, 0.008, 0, false});
        x_ += w;
    }

    void raster_row(const std::string& data) {
        const std::size_t limit = width_px_ > 0 ? static_cast<std::size_t>(width_px_) : data.size() * 8;
        if (!r_.wants(page_)) {
            for (std::size_t k = 0; k < data.size() && k * 8 < limit; ++k)
                if (static_cast<std::uint8_t>(data[k]) & (0xFF00 >> std::min<std::size_t>(limit - k * 8, 8))) {
                    r_.inked(page_);
                    break;
                }
            raster_y_ += 1 / res_;
            return;
        }
        for (std::size_t k = 0; k < data.size() && k * 8 < limit && r_.wants(page_); ++k)
            for (std::size_t bit = 0; bit < 8; ++bit) {
                const std::size_t px = k * 8 + bit;
                if (px >= limit) break;
                if (static_cast<std::uint8_t>(data[k]) & (0x80 >> bit))
                    r_.mark({Mark::PIXEL, page_, raster_x_ + static_cast<double>(px) / res_, raster_y_, 1 / res_, 1 / res_, 0, false});
            }
        raster_y_ += 1 / res_;
    }

    // Method 2 is PackBits: a control byte n < 128 takes n + 1 literal bytes, n > 128 repeats
    // the next byte 257 - n times, 128 does nothing.
    bool unpack(std::size_t at, const std::string& in, std::string& out) {
        out.clear();
        for (std::size_t k = 0; k < in.size();) {
            const std::uint8_t n = static_cast<std::uint8_t>(in[k++]);
            if (n < 128) {
                if (k + n + 1 > in.size()) { r_.issue(at, "raster row with a literal run past its end"); return false; }
                out.append(in, k, n + 1u);
                k += n + 1u;
            } else if (n > 128) {
                if (k >= in.size()) { r_.issue(at, "raster row with a repeat run past its end"); return false; }
                out.append(257u - n, in[k++]);
            }
        }
        return true;
    }

    void start_raster(bool at_cursor) {
        raster_ = true;
        raster_x_ = at_cursor ? LEFT + x_ : LEFT;
        raster_y_ = y_;
    }

    void end_raster() {
        if (raster_) y_ = raster_y_;
        raster_ = false;
    }

    // One parameter of a parameterized command: group (the character after ESC and the
    // parameterized character), its value and its letter.
    void command(std::size_t at, char pc, char group, const std::string& value, char letter) {
        const double v = value.empty() ? 0 : std::strtod(value.c_str(), nullptr);
        const bool rel = !value.empty() && (value[0] == '+' || value[0] == '-');
        const std::string key = std::string(1, pc) + group + letter;
        if (key == "*rA") start_raster(v == 1);
        else if (key == "*rB" || key == "*rC") end_raster();
        else if (key == "*rS") width_px_ = int_of(v);
        else if (key == "*rT" || key == "*rU" || key == "*rQ" || key == "*pN") {}  // no effect on the picture
        else if (key == "*tR") res_ = v > 0 ? v : 75;
        else if (key == "*bM") method_ = int_of(v);
        else if (key == "*bY") { if (!raster_) start_raster(true); raster_y_ += v / res_; }
        else if (key == "*bW") {
            const std::size_t n = r_.count(v);
            if (!r_.need(at, n, "raster data")) return;
            const std::string data = r_.s.substr(r_.i, n);
            r_.i += n;
            if (!raster_) start_raster(true);
            std::string row;
            if (method_ == 0) raster_row(data);
            else if (method_ == 2) { if (unpack(at, data, row)) raster_row(row); }
            else r_.issue(at, "raster compression method " + std::to_string(method_) + " is not known here");
        }
        else if (key == "*pX") x_ = rel ? x_ + v / 300 : v / 300;
        else if (key == "*pY") y_ = rel ? y_ + v / 300 : first_line() + v / 300;
        else if (key == "&aC") x_ = rel ? x_ + v / pitch_ : v / pitch_;
        else if (key == "&aR") y_ = rel ? y_ + v / lpi_ : first_line() + v / lpi_;
        else if (key == "&aH") x_ = rel ? x_ + v / 720 : v / 720;
        else if (key == "&aV") y_ = rel ? y_ + v / 720 : first_line() + v / 720;
        else if (key == "&lD") { if (v > 0) lpi_ = v; }
        else if (key == "&lO" || key == "&lL") {}  // portrait; perforation skip
        else if (key == "&dD") underline_ = true;
        else if (key == "&d@") underline_ = false;
        else if (key == "(sH") { if (v > 0) pitch_ = v; }
        else if (key == "(sB") bold_ = v > 0;
        else if (key == "(sT" || key == "(sQ" || key == "(sS" || key == "(sP" || key == "(sV") {}  // Courier is what is drawn
        else {
            r_.issue(at, "unknown command ESC " + key.substr(0, 2) + value + key.substr(2));
            // The syntax says how far a W command's data reaches: skip it, do not read it as text.
            if (letter == 'W' && r_.need(at, r_.count(v), "command data")) r_.i += r_.count(v);
        }
    }

    void escape(std::size_t at) {
        if (!r_.need(at, 1, "ESC")) return;
        const std::uint8_t c = r_.next();
        if (c == 'E') {  // reset
            lpi_ = 6;
            pitch_ = 10;
            bold_ = underline_ = raster_ = false;
            res_ = 75;
            method_ = width_px_ = 0;
            x_ = 0;
            y_ = first_line();
            return;
        }
        if (c == '9') return;                         // clear horizontal margins
        if (c < 33 || c > 47) { r_.issue(at, "unknown command ESC " + byte_name(c)); return; }
        // ESC, parameterized character, group character, then values each ended by a
        // parameter letter: lower case continues the command, upper case ends it.
        if (!r_.need(at, 1, "ESC")) return;
        char group = static_cast<char>(r_.peek());
        if (group >= 96 && group <= 126) r_.i++;
        else group = ' ';  // ESC ( 8U: a symbol set, no group
        for (;;) {
            std::string value;
            while (!r_.at_end() && (std::isdigit(r_.peek()) || r_.peek() == '.' || r_.peek() == '+' || r_.peek() == '-'))
                value += static_cast<char>(r_.next());
            if (!r_.need(at, 1, "ESC sequence")) return;
            const std::uint8_t p = r_.next();
            if (p >= 96 && p <= 126) {
                if (group == ' ') { r_.issue(at, "malformed command at ESC " + byte_name(c)); return; }
                command(at, static_cast<char>(c), group, value, static_cast<char>(p - 32));
            } else if (p >= 64 && p <= 94) {
                if (group == ' ') {
                    // Symbol sets choose glyphs this preview draws all alike.
                    if (c != '(' && c != ')') r_.issue(at, "unknown command ESC " + byte_name(c) + value + static_cast<char>(p));
                } else {
                    command(at, static_cast<char>(c), group, value, static_cast<char>(p));
                }
                return;
            } else {
                r_.issue(at, "malformed command at ESC " + byte_name(c));
                r_.i--;  // the byte is read again as text or a control code
                return;
            }
        }
    }
};

}  // namespace

bool stream_kind_of(const std::string& path, StreamKind& kind) {
    static const std::pair<const char*, StreamKind> KINDS[] = {
        {"TXT", StreamKind::TXT}, {"GRF", StreamKind::GRF}, {"ELX", StreamKind::ELX}, {"EFX", StreamKind::EFX},
        {"IBM", StreamKind::IBM}, {"E24", StreamKind::E24}, {"HPK", StreamKind::HPK}};
    const std::string e = lower_ext(path);
    for (const auto& k : KINDS)
        if (e == k.first) { kind = k.second; return true; }
    return false;
}

namespace {

// The widest picture: twice the paper, room for a wide graph printed without condensing.
constexpr double MAX_WIDTH_IN = 2 * PAGE_WIDTH_IN;

// A mark drawn on a page: its numbers finite and of a page's size, and near the paper.
// Streams can move the cursor anywhere; cairo's fixed point would wrap such marks around.
bool drawable(const Mark& m) {
    for (double v : {m.x, m.y, m.w, m.h})
        if (!std::isfinite(v)) return false;
    return m.w >= 0 && m.h >= 0 && m.w <= MAX_WIDTH_IN && m.h <= PAGE_HEIGHT_IN && m.x > -1 && m.x < MAX_WIDTH_IN &&
           m.y > -1 && m.y < PAGE_HEIGHT_IN + 1;
}

void draw_marks(cairo_t* cr, const PrintedPages& pp, int page, double dpi) {
    cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    for (const Mark& m : pp.marks) {
        if (m.page != page || !drawable(m)) continue;
        const double top = GAP_IN / 2;
        const double x = m.x * dpi, y = (m.y + top) * dpi;
        switch (m.type) {
        case Mark::GLYPH: {
            char utf8[8] = {};
            const char32_t c = m.ch;
            if (c < 0x80) utf8[0] = static_cast<char>(c);
            else if (c < 0x800) { utf8[0] = static_cast<char>(0xC0 | (c >> 6)); utf8[1] = static_cast<char>(0x80 | (c & 0x3F)); }
            else { utf8[0] = static_cast<char>(0xE0 | (c >> 12)); utf8[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F)); utf8[2] = static_cast<char>(0x80 | (c & 0x3F)); }
            // A monospaced face squeezed or stretched to the printer's pitch.
            cairo_set_font_size(cr, m.h * dpi * 0.72);
            cairo_text_extents_t e;
            cairo_text_extents(cr, "M", &e);
            cairo_save(cr);
            cairo_translate(cr, x, y);
            cairo_scale(cr, e.x_advance > 0 ? m.w * dpi / e.x_advance : 1, 1);
            for (int pass = 0; pass < (m.bold ? 2 : 1); ++pass) {
                cairo_move_to(cr, pass * 0.06 * dpi * 0.1, 0);
                cairo_show_text(cr, utf8);
            }
            cairo_restore(cr);
            break;
        }
        case Mark::DOT:
            cairo_new_sub_path(cr);
            cairo_arc(cr, x, y, std::max(0.6, m.w * dpi / 2), 0, 2 * M_PI);
            cairo_fill(cr);
            break;
        case Mark::PIXEL:
        case Mark::RULE:
            cairo_rectangle(cr, x, y, std::max(1.0, m.w * dpi), std::max(1.0, m.h * dpi));
            cairo_fill(cr);
            break;
        }
    }
}

}  // namespace

PagePicture page_picture(const PrintedPages& pp, int page, double dpi) {
    double width_in = PAGE_WIDTH_IN;
    for (const Mark& m : pp.marks)
        if (m.page == page && drawable(m)) width_in = std::max(width_in, std::min(m.x + m.w + 0.25, MAX_WIDTH_IN));
    return {static_cast<int>(std::ceil(width_in * dpi)), static_cast<int>(std::ceil((PAGE_HEIGHT_IN + GAP_IN) * dpi))};
}

void write_page_png(const PrintedPages& pp, int page, OutputFile& out) {
    constexpr double DPI = 150;
    const PagePicture pic = page_picture(pp, page, DPI);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pic.width_px, pic.height_px);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, GAP_IN / 2 * DPI, pic.width_px, PAGE_HEIGHT_IN * DPI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.1);
    draw_marks(cr, pp, page, DPI);
    cairo_destroy(cr);
    // Into memory, then to the output: a device or a pipe takes it as well as a file.
    std::string png;
    const cairo_status_t st = cairo_surface_write_to_png_stream(
        s,
        [](void* to, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(to)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS) throw plot::PlotError("cannot write '" + out.target() + "': " + cairo_status_to_string(st));
    out.write(png);
}

PrintedPages interpret_stream(const std::string& bytes, StreamKind kind, int only_page) {
    PrintedPages out;
    Reader r{bytes, 0, out, only_page};
    if (kind == StreamKind::HPK) Pcl(r).run();
    else EscP(r, kind).run();
    // A form feed at the end ejects the last page; the printer feeds no empty one after it.
    out.pages = std::min(out.pages, r.last_inked + 1);
    return out;
}

}  // namespace korvu::plot
