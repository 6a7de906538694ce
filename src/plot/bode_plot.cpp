#include "plot/bode_plot.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "core/full_text.h"
#include "plot/plot_error.h"
#include "formats/netlist.h"
#include "core/read_number.h"
#include "studies/tolerance.h"

namespace korvu::inline KORVU_NS::plot {

using formats::comment_text;

namespace {

constexpr double LEFT = 90, RIGHT = 30, TOP = 64, BOTTOM = 62, GAP = 46;
// The smallest picture that still holds its labels, and the largest a PNG side may be.
constexpr double MIN_WIDTH = 400, MIN_PANEL_H = 90, MAX_SIDE = 20000;
// Breaks (gaps, wraps of the phase) kept in one column before the column is drawn through.
constexpr int BREAKS_A_COLUMN = 3;
constexpr std::size_t QUANTITIES = 5;  // the panels --plot names
constexpr std::size_t SERIES = 6;      // and the deviation's

struct Rgb { double r, g, b; };
const Rgb PALETTE[] = {{0.00, 0.35, 0.75}, {0.85, 0.33, 0.10}, {0.10, 0.60, 0.25}, {0.60, 0.20, 0.65},
                       {0.75, 0.60, 0.05}, {0.20, 0.65, 0.75}, {0.55, 0.35, 0.20}, {0.90, 0.20, 0.50}};
const Rgb& colour(std::size_t k) { return PALETTE[k % (sizeof PALETTE / sizeof PALETTE[0])]; }
// What a mask forbids: a red no curve of the palette takes.
constexpr Rgb MASK_RGB{0.80, 0.05, 0.05};
constexpr double MASK_OPACITY = 0.12;

// Each curve's dash pattern, in pixels: a plot printed in black and white still tells the
// curves apart. The first is solid; every later one, an overlay among them, is broken.
using Dash = std::vector<double>;
const Dash DASHES[] = {{}, {10, 5}, {1, 4}, {10, 4, 1, 4}, {5, 4}, {10, 4, 1, 4, 1, 4}};
constexpr std::size_t N_DASHES = sizeof DASHES / sizeof DASHES[0];
const Dash& dash(std::size_t k) { return k == 0 ? DASHES[0] : DASHES[1 + (k - 1) % (N_DASHES - 1)]; }

// A gain at the engine's floor is no gain at all: a gap in the curve, not a value.
bool drawable_gain(double g) { return std::isfinite(g) && g != GAIN_FLOOR; }

struct Pt { double x, v; };  // x: log10 of the frequency

// ---- Drawing surfaces: cairo for PNG, SVG text written here. ----

struct Canvas {
    virtual ~Canvas() = default;
    virtual void fill_rect(BodeRect r, Rgb c, double alpha) = 0;
    virtual void stroke_rect(BodeRect r, Rgb c, double width) = 0;
    // Sub-paths of a polyline, each its own list; fill closes each.
    virtual void path(const std::vector<std::vector<std::array<double, 2>>>& subpaths, Rgb c, double alpha,
                      double width, bool fill, const Dash& dash = {}) = 0;
    // ax: 0 left, 0.5 centre, 1 right; ay: 0 top, 0.5 middle, 1 baseline; angle -90 turns it up.
    virtual void text(const std::string& s, double x, double y, double size, double ax, double ay, bool up) = 0;
    virtual void clip(BodeRect r) = 0;
    virtual void unclip() = 0;
};

const char* const FONT = "DejaVu Sans";

// Text widths come from cairo for both surfaces, so the SVG lays out as the PNG does.
double text_width(const std::string& s, double size) {
    static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    thread_local cairo_t* cr = [] {
        cairo_t* c = cairo_create(surface);
        cairo_select_font_face(c, FONT, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        return c;
    }();
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    return e.x_advance;
}

// The baseline for a wanted vertical place, from the capital height of the face.
double baseline_offset(double size, double ay) { return 0.73 * size * (1 - ay); }

class CairoCanvas final : public Canvas {
public:
    explicit CairoCanvas(cairo_t* cr) : cr_(cr) {
        cairo_select_font_face(cr_, FONT, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    }
    void fill_rect(BodeRect r, Rgb c, double alpha) override {
        cairo_set_source_rgba(cr_, c.r, c.g, c.b, alpha);
        cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
        cairo_fill(cr_);
    }
    void stroke_rect(BodeRect r, Rgb c, double width) override {
        cairo_set_source_rgb(cr_, c.r, c.g, c.b);
        cairo_set_line_width(cr_, width);
        cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
        cairo_stroke(cr_);
    }
    void path(const std::vector<std::vector<std::array<double, 2>>>& subpaths, Rgb c, double alpha, double width,
              bool fill, const Dash& dash) override {
        cairo_set_source_rgba(cr_, c.r, c.g, c.b, alpha);
        cairo_set_dash(cr_, dash.data(), static_cast<int>(dash.size()), 0);
        cairo_set_line_width(cr_, width);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        for (const auto& sp : subpaths) {
            if (sp.empty()) continue;
            cairo_move_to(cr_, sp[0][0], sp[0][1]);
            for (std::size_t i = 1; i < sp.size(); ++i) cairo_line_to(cr_, sp[i][0], sp[i][1]);
            if (sp.size() == 1) cairo_rel_line_to(cr_, 0, 0);
            if (fill) cairo_close_path(cr_);
        }
        if (fill) cairo_fill(cr_);
        else cairo_stroke(cr_);
    }
    void text(const std::string& s, double x, double y, double size, double ax, double ay, bool up) override {
        cairo_save(cr_);
        cairo_set_source_rgb(cr_, 0, 0, 0);
        cairo_set_font_size(cr_, size);
        cairo_translate(cr_, x, y);
        if (up) cairo_rotate(cr_, -M_PI / 2);
        cairo_move_to(cr_, -text_width(s, size) * ax, baseline_offset(size, ay));
        cairo_show_text(cr_, s.c_str());
        cairo_restore(cr_);
    }
    void clip(BodeRect r) override {
        cairo_save(cr_);
        cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
        cairo_clip(cr_);
    }
    void unclip() override { cairo_restore(cr_); }

private:
    cairo_t* cr_;
};

std::string xml_text(const std::string& s) {
    std::string out;
    for (char c : comment_text(s)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

std::string rgb_text(Rgb c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>(std::lround(c.r * 255)),
                  static_cast<int>(std::lround(c.g * 255)), static_cast<int>(std::lround(c.b * 255)));
    return buf;
}

class SvgCanvas final : public Canvas {
public:
    SvgCanvas(double w, double h) {
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(w) +
               "\" height=\"" + num(h) + "\" viewBox=\"0 0 " + num(w) + " " + num(h) + "\" font-family=\"" + FONT +
               ", sans-serif\">\n";
    }
    std::string finish() {
        out += "</svg>\n";
        return std::move(out);
    }
    void fill_rect(BodeRect r, Rgb c, double alpha) override {
        out += "<rect x=\"" + num(r.x) + "\" y=\"" + num(r.y) + "\" width=\"" + num(r.w) + "\" height=\"" + num(r.h) +
               "\" fill=\"" + rgb_text(c) + "\"" + opacity("fill-opacity", alpha) + "/>\n";
    }
    void stroke_rect(BodeRect r, Rgb c, double width) override {
        out += "<rect x=\"" + num(r.x) + "\" y=\"" + num(r.y) + "\" width=\"" + num(r.w) + "\" height=\"" + num(r.h) +
               "\" fill=\"none\" stroke=\"" + rgb_text(c) + "\" stroke-width=\"" + num(width) + "\"/>\n";
    }
    void path(const std::vector<std::vector<std::array<double, 2>>>& subpaths, Rgb c, double alpha, double width,
              bool fill, const Dash& dash) override {
        std::string d;
        for (const auto& sp : subpaths) {
            if (sp.empty()) continue;
            d += "M" + num(sp[0][0]) + " " + num(sp[0][1]);
            for (std::size_t i = 1; i < sp.size(); ++i) d += "L" + num(sp[i][0]) + " " + num(sp[i][1]);
            if (sp.size() == 1) d += "h0";
            if (fill) d += "Z";
        }
        if (d.empty()) return;
        out += "<path d=\"" + d + "\"";
        if (fill) out += " fill=\"" + rgb_text(c) + "\"" + opacity("fill-opacity", alpha) + "/>\n";
        else
            out += " fill=\"none\" stroke=\"" + rgb_text(c) + "\"" + opacity("stroke-opacity", alpha) +
                   " stroke-width=\"" + num(width) + "\"" + dash_text(dash) +
                   " stroke-linejoin=\"round\" stroke-linecap=\"round\"/>\n";
    }
    void text(const std::string& s, double x, double y, double size, double ax, double ay, bool up) override {
        const char* anchor = ax < 0.25 ? "start" : ax > 0.75 ? "end" : "middle";
        out += "<text font-size=\"" + num(size) + "\" text-anchor=\"" + anchor + "\"";
        if (up)
            out += " transform=\"translate(" + num(x) + " " + num(y) + ") rotate(-90)\" x=\"0\" y=\"" +
                   num(baseline_offset(size, ay)) + "\"";
        else out += " x=\"" + num(x) + "\" y=\"" + num(y + baseline_offset(size, ay)) + "\"";
        out += ">" + xml_text(s) + "</text>\n";
    }
    void clip(BodeRect r) override {
        const std::string id = "c" + std::to_string(++clips_);
        out += "<clipPath id=\"" + id + "\"><rect x=\"" + num(r.x) + "\" y=\"" + num(r.y) + "\" width=\"" + num(r.w) +
               "\" height=\"" + num(r.h) + "\"/></clipPath>\n<g clip-path=\"url(#" + id + ")\">\n";
    }
    void unclip() override { out += "</g>\n"; }

private:
    static std::string dash_text(const Dash& dash) {
        if (dash.empty()) return "";
        std::string t;
        for (double v : dash) t += (t.empty() ? "" : " ") + num(v);
        return " stroke-dasharray=\"" + t + "\"";
    }
    static std::string opacity(const char* name, double a) {
        return a >= 1 ? std::string() : std::string(" ") + name + "=\"" + num(a) + "\"";
    }
    std::string out;
    int clips_ = 0;
};

// ---- The decimated form of one curve in one panel. ----

// The points of one column between two breaks: enough to draw the same picture.
struct Bucket {
    int col;
    bool pen_up;  // a break before first
    Pt first, lo, hi, last;
    bool lo_first;  // the lowest came before the highest
};

struct Series {
    std::vector<Bucket> b;
    bool broken = true;
    int breaks_in_col = 0;
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();

    void brk() { broken = true; }
    void add(int col, Pt p) {
        lo = std::min(lo, p.v);
        hi = std::max(hi, p.v);
        const bool same_col = !b.empty() && b.back().col == col;
        if (same_col && broken) {
            // Too many breaks within a column: draw through it, the column's span stays.
            if (++breaks_in_col > BREAKS_A_COLUMN) broken = false;
        } else if (!same_col) {
            breaks_in_col = 0;
        }
        if (same_col && !broken) {
            Bucket& k = b.back();
            if (p.v < k.lo.v) k.lo = p;
            if (p.v > k.hi.v) k.hi = p;
            k.lo_first = k.lo.x <= k.hi.x;
            k.last = p;
            return;
        }
        b.push_back({col, broken, p, p, p, p, true});
        broken = false;
    }
};

struct Gap { double x0, x1; int col1; };

struct Curve {
    std::string label;
    std::array<Series, SERIES> s;
    std::vector<Gap> gaps;
    bool in_gap = false;
    // Unwrapping.
    bool have_phase = false;
    double last_raw = 0, offset = 0;
    // Group delay: the point waiting for its right neighbour, and its left one.
    struct P { double x, f, ph; };
    std::optional<P> pend, left;
    // Bands: whole, as korvu tolerance gives them.
    struct Band { std::vector<double> freq; BodeBand band; };
    std::vector<Band> bands;
    // The nominal gain the deviation panel takes from the bands.
    std::vector<double> dev_freq, dev_gain;
};

std::size_t index(BodeQuantity q) { return static_cast<std::size_t>(q); }

}  // namespace

struct BodeStream::State {
    std::string title;
    BodeOptions o;
    double flo, fhi;
    // Columns kept a panel: two a pixel, so the SVG's lines stay as fine as the PNG's.
    int cols;
    std::vector<Curve> curves;
    std::vector<studies::MaskRule> masks;
    bool finished = false;

    int column(double x) const {
        const double t = (x - flo) / (fhi - flo) * cols;
        if (!(t > 0)) return 0;
        return std::min(cols - 1, static_cast<int>(t));
    }
    // Points beyond the frequency axis (a narrower --xlim) are not drawn and set no range.
    void put(Curve& c, BodeQuantity q, double x, double v) {
        const double eps = (fhi - flo) * 1e-9;
        if (x < flo - eps || x > fhi + eps) return;
        c.s[index(q)].add(column(x), {x, v});
    }

    // Group delay at the waiting point from its neighbours, as the studies take it: second
    // order inside a stretch, one-sided at its ends, none for a lone point.
    void delay_of(Curve& c, const std::optional<Curve::P>& right) {
        if (!c.pend) return;
        const Curve::P& m = *c.pend;
        const Curve::P& a = c.left ? *c.left : m;
        const Curve::P& z = right ? *right : m;
        if (z.f > a.f) {
            const double d = studies::delay_at(a.f, a.ph, m.f, m.ph, z.f, z.ph);
            if (std::isfinite(d)) put(c, BodeQuantity::Delay, m.x, d);
            else c.s[index(BodeQuantity::Delay)].brk();
        }
    }
    void end_stretch(Curve& c) {
        delay_of(c, std::nullopt);
        c.pend.reset();
        c.left.reset();
        c.s[index(BodeQuantity::Delay)].brk();
    }
    void finish() {
        if (finished) return;
        for (Curve& c : curves) end_stretch(c);
        finished = true;
    }
};

std::vector<BodeQuantity> parse_panels(const std::string& list) {
    static const char* const NAMES[] = {"gain", "phase", "zin", "zout", "delay"};
    std::vector<BodeQuantity> out;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = list.find(',', at);
        const std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        std::size_t k = 0;
        while (k < QUANTITIES && name != NAMES[k]) ++k;
        if (k == QUANTITIES)
            throw plot::PlotError(plot::PlotError::About::PANELS, "takes panels from gain, phase, zin, zout and delay, not '" + name + "'");
        const auto q = static_cast<BodeQuantity>(k);
        if (std::find(out.begin(), out.end(), q) != out.end()) throw plot::PlotError(plot::PlotError::About::PANELS, "names '" + name + "' twice");
        out.push_back(q);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

BodeStream::BodeStream(std::string title, std::vector<std::string> labels, double fmin, double fmax, BodeOptions options)
    : s_(std::make_unique<State>()) {
    s_->title = std::move(title);
    s_->o = std::move(options);
    if (s_->o.panels.empty()) s_->o.panels = BodeOptions{}.panels;
    if (s_->o.xhi > s_->o.xlo && s_->o.xlo > 0) fmin = s_->o.xlo, fmax = s_->o.xhi;
    if (!(fmin > 0) || !std::isfinite(fmin)) fmin = 1;
    if (!(fmax > fmin) || !std::isfinite(fmax)) fmax = fmin * 10;
    s_->flo = std::log10(fmin);
    s_->fhi = std::log10(fmax);
    s_->cols = 2 * static_cast<int>(s_->o.width - LEFT - RIGHT);
    for (std::string& l : labels) {
        Curve c;
        c.label = std::move(l);
        s_->curves.push_back(std::move(c));
    }
}
BodeStream::~BodeStream() = default;
BodeStream::BodeStream(BodeStream&&) noexcept = default;
BodeStream& BodeStream::operator=(BodeStream&&) noexcept = default;

void BodeStream::add(std::size_t k, double f, double gain, double phase, double zin, double zout) {
    State& st = *s_;
    Curve& c = st.curves.at(k);
    if (!(f > 0) || !std::isfinite(f)) return;
    const double x = std::log10(f);
    // Impedances on a log axis: their magnitudes, none for zero.
    for (auto [q, z] : {std::pair{BodeQuantity::Zin, zin}, std::pair{BodeQuantity::Zout, zout}}) {
        const double m = std::abs(z);
        if (m > 0 && std::isfinite(m)) st.put(c, q, x, std::log10(m));
        else c.s[index(q)].brk();
    }
    if (!drawable_gain(gain) || !std::isfinite(phase)) {
        for (BodeQuantity q : {BodeQuantity::Gain, BodeQuantity::Phase}) c.s[index(q)].brk();
        st.end_stretch(c);
        const int col = st.column(x);
        if (c.in_gap) c.gaps.back().x1 = x, c.gaps.back().col1 = col;
        else if (!c.gaps.empty() && c.gaps.back().col1 >= col - 1) c.gaps.back().x1 = x, c.gaps.back().col1 = col;
        else c.gaps.push_back({x, x, col});
        c.in_gap = true;
        return;
    }
    c.in_gap = false;
    // A step of more than half a turn between neighbours is a wrap at +-180 degrees.
    if (c.have_phase) {
        const double step = phase - c.last_raw;
        if (step > 180) c.offset -= 360;
        else if (step < -180) c.offset += 360;
    }
    const bool wrapped = c.have_phase && std::abs(phase - c.last_raw) > 180;
    c.have_phase = true;
    c.last_raw = phase;
    const double unwrapped = phase + c.offset;
    st.put(c, BodeQuantity::Gain, x, gain);
    if (st.o.wrap_phase) {
        if (wrapped) c.s[index(BodeQuantity::Phase)].brk();
        st.put(c, BodeQuantity::Phase, x, phase);
    } else {
        st.put(c, BodeQuantity::Phase, x, unwrapped);
    }
    const Curve::P p{x, f, unwrapped};
    if (c.pend) {
        st.delay_of(c, p);
        c.left = c.pend;
    }
    c.pend = p;
}

void BodeStream::add_overlay(const BodeOverlay& m) {
    Curve c;
    c.label = m.label;
    s_->curves.push_back(std::move(c));
    const std::size_t k = s_->curves.size() - 1;
    for (std::size_t i = 0; i < m.freq.size(); ++i)
        add(k, m.freq[i], m.gain[i], m.phase[i], i < m.zin.size() ? m.zin[i] : NAN, i < m.zout.size() ? m.zout[i] : NAN);
}

void BodeStream::add_band(std::size_t k, const std::vector<double>& freq, BodeBand band) {
    s_->curves.at(k).bands.push_back({freq, std::move(band)});
}

std::size_t BodeStream::stored() const {
    std::size_t n = 0;
    for (const Curve& c : s_->curves) {
        for (const Series& s : c.s) n += s.b.size() * 8;
        n += c.gaps.size() * 2;
    }
    return n;
}

std::size_t BodeStream::stored_bound() const {
    // Per series a bucket a column and one more for each break kept, eight values each; a
    // gap a column at most.
    const std::size_t cols = static_cast<std::size_t>(s_->cols);
    return s_->curves.size() * (SERIES * cols * (1 + BREAKS_A_COLUMN) * 8 + cols * 2);
}

void BodeStream::add_mask(const studies::MaskRule& m) { s_->masks.push_back(m); }

void BodeStream::add_deviation(std::size_t k, const std::vector<double>& freq, const std::vector<double>& gain) {
    State& st = *s_;
    Curve& c = st.curves.at(k);
    c.dev_freq = freq;
    c.dev_gain = gain;
    if (std::find(st.o.panels.begin(), st.o.panels.end(), BodeQuantity::Deviation) == st.o.panels.end())
        st.o.panels.push_back(BodeQuantity::Deviation);
    // The nominal itself is the line at 0 dB.
    Series& z = c.s[index(BodeQuantity::Deviation)];
    for (std::size_t i = 0; i < freq.size() && i < gain.size(); ++i) {
        if (freq[i] > 0 && std::isfinite(freq[i]) && drawable_gain(gain[i])) st.put(c, BodeQuantity::Deviation, std::log10(freq[i]), 0);
        else z.brk();
    }
}

namespace {

struct Tick {
    double pos;  // on the axis: the value, or log10 of it on a log axis
    std::string label;
};

struct Axis {
    BodeRect r;
    double lo, hi;    // value range, bottom to top
    double flo, fhi;  // log10 of the frequency range
    BodeQuantity q;
    std::vector<Tick> ticks;
    std::string title;
    double px(double x) const { return r.x + (x - flo) / (fhi - flo) * r.w; }
    double py(double v) const { return r.y + r.h - (v - lo) / (hi - lo) * r.h; }
    bool log() const { return q == BodeQuantity::Zin || q == BodeQuantity::Zout; }
};

std::string number_label(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", std::abs(v) < 1e-12 ? 0.0 : v);
    return buf;
}

const char* const PREFIX[] = {"f", "p", "n", "µ", "m", "", "k", "M", "G", "T", "P"};

int thousands(double v) {
    return std::clamp(static_cast<int>(std::floor(std::log10(std::abs(v)) / 3 + 1e-9)), -5, 5);
}

std::string si_label(double v, const char* unit) {
    if (v == 0) return std::string("0 ") + unit;
    const int e3 = thousands(v);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%g %s%s", v / std::pow(10.0, 3 * e3), PREFIX[e3 + 5], unit);
    return buf;
}

const char* axis_title(BodeQuantity q) {
    switch (q) {
    case BodeQuantity::Gain: return "Gain (dB)";
    case BodeQuantity::Phase: return "Phase (degrees)";
    case BodeQuantity::Zin: return "|Zin| (Ω)";
    case BodeQuantity::Zout: return "|Zout| (Ω)";
    case BodeQuantity::Delay: return "Group delay (s)";
    case BodeQuantity::Deviation: return "Deviation from nominal (dB)";
    }
    return "";
}

// The multiples of step from the last at or below lo to the first at or above hi, each
// from its index so that no error gathers.
std::vector<double> steps_over(double lo, double hi, double step) {
    std::vector<double> t;
    const double a = std::floor(lo / step + 1e-9), b = std::ceil(hi / step - 1e-9);
    for (double i = a; i <= b; ++i) t.push_back(i == 0 ? 0 : i * step);
    return t;
}

double nice_step(double span, int target, bool phase) {
    if (phase && span >= 90) {
        double step = 45;
        while (span / step > target + 2) step *= 2;
        return step;
    }
    const double raw = span / std::max(1, target);
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double r = raw / mag;
    return (r <= 1 ? 1 : r <= 2 ? 2 : r <= 5 ? 5 : 10) * mag;
}

// Log-axis tick sets, coarse to fine: decades, 1-2-5, every digit.
const std::vector<int> MANTISSAS[] = {{1}, {1, 2, 5}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};

struct LogTick { double pos, value; };

// A set's ticks from the last at or below lo to the first at or above hi (log10 values).
std::vector<LogTick> set_ticks(double lo, double hi, const std::vector<int>& ms) {
    std::vector<LogTick> all;
    for (int d = static_cast<int>(std::floor(lo)) - 1; d <= static_cast<int>(std::ceil(hi)) + 1; ++d)
        for (int m : ms) all.push_back({std::log10(m) + d, m * std::pow(10.0, d)});
    std::size_t a = 0, b = all.size() - 1;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].pos <= lo + 1e-9) a = i;
    for (std::size_t i = all.size(); i-- > 0;)
        if (all[i].pos >= hi - 1e-9) b = i;
    return {all.begin() + static_cast<long>(a), all.begin() + static_cast<long>(b) + 1};
}

// Ticks of a linear spread of values on a log axis: the fallback of a narrow span.
std::vector<LogTick> linear_ticks_on_log(double lo, double hi, bool within) {
    const double vlo = std::pow(10.0, lo), vhi = std::pow(10.0, hi);
    std::vector<LogTick> t;
    for (double v : steps_over(vlo, vhi, nice_step(vhi - vlo, 5, false)))
        if (v > 0 && (!within || (v >= vlo * (1 - 1e-9) && v <= vhi * (1 + 1e-9)))) t.push_back({std::log10(v), v});
    return t;
}

// Ticks to label within lo..hi of a log axis, at least two: the coarsest set that gives
// three, else a linear spread.
std::vector<LogTick> log_labels_within(double lo, double hi) {
    for (const std::vector<int>& ms : MANTISSAS) {
        std::vector<LogTick> t;
        for (const LogTick& k : set_ticks(lo, hi, ms))
            if (k.pos >= lo - 1e-9 && k.pos <= hi + 1e-9) t.push_back(k);
        if (t.size() >= 3) return t;
    }
    return linear_ticks_on_log(lo, hi, true);
}

// A log axis around data lo..hi: the coarsest set whose ticks enclosing the data give three
// and leave it at least half the axis, else a linear spread; the axis ends on its ticks.
std::vector<LogTick> log_fit(double lo, double hi) {
    for (const std::vector<int>& ms : MANTISSAS) {
        std::vector<LogTick> t = set_ticks(lo, hi, ms);
        if (t.size() >= 3 && hi - lo >= 0.5 * (t.back().pos - t.front().pos)) return t;
    }
    std::vector<LogTick> t = linear_ticks_on_log(lo, hi, false);
    if (t.size() < 2 || t.front().pos > lo) t.insert(t.begin(), {lo, std::pow(10.0, lo)});
    return t;
}

// The axis and its labelled ticks: ending on a tick at or beyond the data at both ends, or
// exactly at the limits given, with the ticks inside them.
void fit_axis(Axis& a, double lo, double hi, const std::optional<std::array<double, 2>>& limit, bool wrap) {
    const bool phase = a.q == BodeQuantity::Phase;
    a.title = axis_title(a.q);
    if (a.log()) {
        std::vector<LogTick> t;
        if (limit) {
            a.lo = std::log10((*limit)[0]), a.hi = std::log10((*limit)[1]);
            t = log_labels_within(a.lo, a.hi);
        } else {
            t = log_fit(lo, hi);
            a.lo = t.front().pos, a.hi = t.back().pos;
        }
        for (const LogTick& k : t) a.ticks.push_back({k.pos, si_label(k.value, "Ω")});
        return;
    }
    std::vector<double> t;
    if (limit) {
        a.lo = (*limit)[0], a.hi = (*limit)[1];
        for (double v : nice_ticks(a.lo, a.hi, 6, phase))
            if (v >= a.lo - (a.hi - a.lo) * 1e-9 && v <= a.hi + (a.hi - a.lo) * 1e-9) t.push_back(v);
    } else {
        t = nice_ticks(lo, hi, 6, phase);
        // The wrapped phase never leaves +-180 degrees: no axis beyond a half turn.
        if (phase && wrap) {
            std::erase_if(t, [](double v) { return v < -180 || v > 180; });
            if (t.front() > lo) t.insert(t.begin(), -180);
            if (t.back() < hi) t.push_back(180);
        }
        a.lo = t.front(), a.hi = t.back();
    }
    // A delay in the unit that suits its largest tick: µs or ns, not 8e-07.
    double scale = 1;
    if (a.q == BodeQuantity::Delay) {
        const double m = std::max(std::abs(a.lo), std::abs(a.hi));
        const int e3 = m > 0 ? std::min(0, thousands(m)) : 0;
        scale = std::pow(10.0, -3 * e3);
        a.title = std::string("Group delay (") + PREFIX[e3 + 5] + "s)";
    }
    for (double v : t) a.ticks.push_back({v, number_label(v * scale)});
}
using Seg = std::array<double, 4>;
using Subpaths = std::vector<std::vector<std::array<double, 2>>>;

// Does the segment a-b meet the rectangle? (Liang-Barsky clipping.)
bool meets(const BodeRect& r, const Seg& s) {
    double t0 = 0, t1 = 1;
    const double dx = s[2] - s[0], dy = s[3] - s[1];
    const double p[] = {-dx, dx, -dy, dy};
    const double q[] = {s[0] - r.x, r.x + r.w - s[0], s[1] - r.y, r.y + r.h - s[1]};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    return true;
}

Subpaths series_paths(const Series& s, const Axis& a) {
    Subpaths out;
    for (const Bucket& k : s.b) {
        if (k.pen_up || out.empty()) out.emplace_back();
        auto& sp = out.back();
        auto put = [&](const Pt& p) {
            const std::array<double, 2> xy{a.px(p.x), a.py(p.v)};
            if (sp.empty() || sp.back() != xy) sp.push_back(xy);
        };
        put(k.first);
        put(k.lo_first ? k.lo : k.hi);
        put(k.lo_first ? k.hi : k.lo);
        put(k.last);
    }
    return out;
}

// A band's stretches as closed outlines: along the top, back along the bottom.
Subpaths band_paths(const Curve::Band& b, const Axis& a, bool wrap) {
    Subpaths out;
    const bool phase = a.q == BodeQuantity::Phase;
    const std::vector<double>& lo = phase ? b.band.phase_lo : b.band.gain_lo;
    const std::vector<double>& hi = phase ? b.band.phase_hi : b.band.gain_hi;
    const std::size_t n = std::min({b.freq.size(), lo.size(), hi.size(), b.band.gain_lo.size(), b.band.gain_hi.size()});
    auto ok = [&](std::size_t i) {
        return b.freq[i] > 0 && std::isfinite(lo[i]) && std::isfinite(hi[i]) && drawable_gain(b.band.gain_lo[i]) &&
               drawable_gain(b.band.gain_hi[i]);
    };
    std::size_t i = 0;
    while (i < n) {
        if (!ok(i)) { ++i; continue; }
        std::size_t j = i;
        // In the wrapped form a band breaks where its phase wraps.
        while (j + 1 < n && ok(j + 1) && !(phase && wrap && std::abs(lo[j + 1] - lo[j]) > 180)) ++j;
        auto& sp = out.emplace_back();
        for (std::size_t k = i; k <= j; ++k) sp.push_back({a.px(std::log10(b.freq[k])), a.py(hi[k])});
        for (std::size_t k = j + 1; k-- > i;) sp.push_back({a.px(std::log10(b.freq[k])), a.py(lo[k])});
        i = j + 1;
    }
    return out;
}

void band_range(const Curve::Band& b, BodeQuantity q, double& lo, double& hi) {
    const bool phase = q == BodeQuantity::Phase;
    const std::vector<double>& l = phase ? b.band.phase_lo : b.band.gain_lo;
    const std::vector<double>& h = phase ? b.band.phase_hi : b.band.gain_hi;
    for (std::size_t i = 0; i < std::min(l.size(), h.size()) && i < b.band.gain_lo.size() && i < b.band.gain_hi.size(); ++i) {
        if (!drawable_gain(b.band.gain_lo[i]) || !drawable_gain(b.band.gain_hi[i])) continue;
        if (!std::isfinite(l[i]) || !std::isfinite(h[i])) continue;
        lo = std::min(lo, l[i]);
        hi = std::max(hi, h[i]);
    }
}

// A band less its curve's nominal gain, as a band of gains; empty unless it lies at the
// nominal's frequencies.
Curve::Band deviation_band(const Curve& c, const Curve::Band& b) {
    Curve::Band d;
    d.band.opacity = b.band.opacity;
    if (b.freq != c.dev_freq) return d;
    d.freq = b.freq;
    const std::size_t n = b.freq.size();
    d.band.gain_lo.assign(n, NAN);
    d.band.gain_hi.assign(n, NAN);
    for (std::size_t i = 0; i < n && i < c.dev_gain.size() && i < b.band.gain_lo.size() && i < b.band.gain_hi.size(); ++i) {
        if (!drawable_gain(c.dev_gain[i]) || !drawable_gain(b.band.gain_lo[i]) || !drawable_gain(b.band.gain_hi[i])) continue;
        d.band.gain_lo[i] = b.band.gain_lo[i] - c.dev_gain[i];
        d.band.gain_hi[i] = b.band.gain_hi[i] - c.dev_gain[i];
    }
    return d;
}

// The panel a mask's quantity is drawn on.
bool mask_on(const studies::MaskRule& m, BodeQuantity q) {
    using M = studies::MaskQuantity;
    switch (m.quantity) {
    case M::GAIN: return q == BodeQuantity::Gain;
    case M::PHASE: return q == BodeQuantity::Phase;
    case M::DELAY: return q == BodeQuantity::Delay;
    case M::ZIN: return q == BodeQuantity::Zin;
    case M::ZOUT: return q == BodeQuantity::Zout;
    }
    return false;
}

// A limit as its axis takes it: log10 of an impedance, none (-inf) for 0 ohm.
double axis_value(BodeQuantity q, double v) {
    if (q != BodeQuantity::Zin && q != BodeQuantity::Zout) return v;
    return v > 0 ? std::log10(v) : -std::numeric_limits<double>::infinity();
}

// The limits a mask draws: one, or the two ends of an EQUAL's window.
std::vector<double> mask_limits(const studies::MaskRule& m) {
    if (m.op == studies::MaskOp::EQUAL) return {m.limit + m.tolerance, m.limit - m.tolerance};
    return {m.limit};
}

// Does a mask's band meet the frequency axis (log10 flo..fhi)?
bool band_meets(const studies::MaskRule& m, double flo, double fhi) {
    const double lo = m.f_lo > 0 ? std::log10(m.f_lo) : -std::numeric_limits<double>::infinity();
    const double hi = std::isfinite(m.f_hi) ? std::log10(m.f_hi) : std::numeric_limits<double>::infinity();
    return hi >= flo - 1e-9 && lo <= fhi + 1e-9;
}

// The data's span in a panel, widened only where it is flat or empty.
void range_of(const std::vector<Curve>& curves, BodeQuantity q, double& lo, double& hi) {
    lo = std::numeric_limits<double>::infinity();
    hi = -lo;
    for (const Curve& c : curves) {
        lo = std::min(lo, c.s[index(q)].lo);
        hi = std::max(hi, c.s[index(q)].hi);
        if (q == BodeQuantity::Gain || q == BodeQuantity::Phase)
            for (const Curve::Band& b : c.bands) band_range(b, q, lo, hi);
        if (q == BodeQuantity::Deviation)
            for (const Curve::Band& b : c.bands) band_range(deviation_band(c, b), q, lo, hi);
    }
    const bool log = q == BodeQuantity::Zin || q == BodeQuantity::Zout;
    if (!(lo <= hi)) {
        switch (q) {
        case BodeQuantity::Gain: lo = -20, hi = 0; break;
        case BodeQuantity::Phase: lo = -180, hi = 180; break;
        case BodeQuantity::Delay: lo = 0, hi = 1e-3; break;
        case BodeQuantity::Deviation: lo = -1, hi = 1; break;
        default: lo = 0, hi = 3;
        }
    }
    // A flat curve still gets an axis around it: a tenth of its value each way.
    if (hi - lo <= 1e-6 * std::max(std::abs(hi), std::abs(lo))) {
        const double pad = log ? std::log10(1.1) : std::abs(hi) > 0 ? std::abs(hi) * 0.1 : q == BodeQuantity::Delay ? 1e-9 : 1.0;
        lo -= pad;
        hi += pad;
    }
}

struct Legend {
    struct Row { std::string label; Rgb rgb; double band_opacity; std::size_t curve; };
    std::vector<Row> rows;
    double w = 0, h = 0;
};

constexpr double ROW = 18;

// What a mask forbids in a panel: the shaded region and its limit's line.
struct Forbidden {
    BodeRect r;
    double line_y;
    const studies::MaskRule* mask;
};

std::vector<Forbidden> forbidden(const Axis& a, const std::vector<studies::MaskRule>& masks) {
    std::vector<Forbidden> out;
    const double left = a.r.x, right = a.r.x + a.r.w, top = a.r.y, bottom = a.r.y + a.r.h;
    for (const studies::MaskRule& m : masks) {
        if (!mask_on(m, a.q) || !band_meets(m, a.flo, a.fhi)) continue;
        double x0 = m.f_lo > 0 ? std::clamp(a.px(std::log10(m.f_lo)), left, right) : left;
        double x1 = std::isfinite(m.f_hi) ? std::clamp(a.px(std::log10(m.f_hi)), left, right) : right;
        // One frequency is still a visible stripe.
        if (x1 - x0 < 3) x0 = std::max(left, (x0 + x1) / 2 - 1.5), x1 = std::min(right, x0 + 3);
        const auto y_of = [&](double v) {
            const double t = axis_value(a.q, v);
            if (t == -std::numeric_limits<double>::infinity()) return bottom;
            return std::clamp(a.py(t), top, bottom);
        };
        const std::vector<double> lim = mask_limits(m);
        // Above an upper limit, below a lower one; an EQUAL's window is clear between its ends.
        if (m.op != studies::MaskOp::AT_LEAST) {
            const double y = y_of(lim[0]);
            out.push_back({{x0, top, x1 - x0, y - top}, y, &m});
        }
        if (m.op != studies::MaskOp::AT_MOST) {
            const double y = y_of(lim.back());
            out.push_back({{x0, y, x1 - x0, bottom - y}, y, &m});
        }
    }
    return out;
}

void draw_panel(Canvas& cv, const Axis& a, const BodeStream::State& st, const std::vector<Curve>& curves,
                const std::vector<Subpaths>& paths,
                const std::vector<std::vector<Subpaths>>& bands) {
    cv.fill_rect(a.r, {1, 1, 1}, 1);
    const int d0 = static_cast<int>(std::floor(a.flo + 1e-9)), d1 = static_cast<int>(std::ceil(a.fhi - 1e-9));
    for (int d = d0; d <= d1; ++d)
        for (int m = 1; m <= 9; ++m) {
            const double lf = std::log10(m * std::pow(10.0, d));
            if (lf < a.flo - 1e-9 || lf > a.fhi + 1e-9) continue;
            const double x = std::round(a.px(lf)) + 0.5;
            cv.path({{{x, a.r.y}, {x, a.r.y + a.r.h}}}, m == 1 ? Rgb{0.55, 0.55, 0.55} : Rgb{0.88, 0.88, 0.88}, 1, 1, false);
        }
    // Labels as the y axes take them: decades, 1-2-5 or every digit, or a linear spread.
    for (const LogTick& k : log_labels_within(a.flo, a.fhi)) {
        const double x = std::round(a.px(k.pos)) + 0.5;
        cv.path({{{x, a.r.y + a.r.h - 5}, {x, a.r.y + a.r.h}}}, {0.3, 0.3, 0.3}, 1, 1, false);
        cv.text(si_label(k.value, "Hz"), x, a.r.y + a.r.h + 8, 12, 0.5, 0, false);
    }
    for (const Tick& t : a.ticks) {
        const double y = std::round(a.py(t.pos)) + 0.5;
        cv.path({{{a.r.x, y}, {a.r.x + a.r.w, y}}}, {0.80, 0.80, 0.80}, 1, 1, false);
        cv.text(t.label, a.r.x - 8, y, 12, 1, 0.5, false);
    }
    cv.stroke_rect({a.r.x + 0.5, a.r.y + 0.5, a.r.w - 1, a.r.h - 1}, {0, 0, 0}, 1);
    cv.text(a.title, 22, a.r.y + a.r.h / 2, 14, 0.5, 0.5, true);

    cv.clip(a.r);
    for (const Forbidden& f : forbidden(a, st.masks)) {
        cv.fill_rect(f.r, MASK_RGB, MASK_OPACITY);
        cv.path({{{f.r.x, f.line_y}, {f.r.x + f.r.w, f.line_y}}}, MASK_RGB, 0.9, 3, false);
    }
    // Where the gain is exactly zero there is no decibel value: a shaded gap.
    if (a.q != BodeQuantity::Zin && a.q != BodeQuantity::Zout)
        for (std::size_t k = 0; k < curves.size(); ++k)
            for (const Gap& g : curves[k].gaps) {
                double x0 = a.px(g.x0), x1 = a.px(g.x1);
                if (x1 - x0 < 3) x0 = (x0 + x1) / 2 - 1.5, x1 = x0 + 3;
                cv.fill_rect({x0, a.r.y, x1 - x0, a.r.h}, colour(k), 0.15);
            }
    for (std::size_t k = 0; k < curves.size(); ++k) {
        const Rgb& rgb = colour(k);
        for (std::size_t j = 0; j < bands[k].size(); ++j) cv.path(bands[k][j], rgb, curves[k].bands[j].band.opacity, 0, true);
        cv.path(paths[k], rgb, 1, 2, false, dash(k));
    }
    cv.unclip();
}

using State = BodeStream::State;
using Layout = BodeStream::Layout;

// A row a curve and a row each of its bands.
Legend legend_rows(const std::vector<Curve>& curves, bool& any_band) {
    Legend lg;
    any_band = false;
    for (std::size_t k = 0; k < curves.size(); ++k) {
        lg.rows.push_back({curves[k].label, colour(k), 0, k});
        for (const Curve::Band& b : curves[k].bands) {
            lg.rows.push_back({b.band.label, colour(k), b.band.opacity, k});
            any_band = true;
        }
    }
    for (const Legend::Row& r : lg.rows) lg.w = std::max(lg.w, text_width(r.label, 12));
    lg.w += 56;
    lg.h = ROW * static_cast<double>(lg.rows.size()) + 10;
    return lg;
}

// The panels' axes, fitted to their data or to the limits asked for; placed later.
std::vector<Axis> panel_axes(const State& st, double plot_w, double panel_h) {
    std::vector<Axis> axes;
    for (BodeQuantity q : st.o.panels) {
        Axis a{{LEFT, 0, plot_w, panel_h}, 0, 0, st.flo, st.fhi, q, {}, {}};
        double lo, hi;
        range_of(st.curves, q, lo, hi);
        // A mask's limits in view, so the margin to them shows.
        for (const studies::MaskRule& m : st.masks)
            if (mask_on(m, q) && band_meets(m, st.flo, st.fhi))
                for (double v : mask_limits(m))
                    if (const double t = axis_value(q, v); std::isfinite(t)) lo = std::min(lo, t), hi = std::max(hi, t);
        std::optional<std::array<double, 2>> limit;
        for (const BodeLimit& l : st.o.ylim)
            if (l.q == q) limit = {l.lo, l.hi};
        fit_axis(a, lo, hi, limit, st.o.wrap_phase);
        axes.push_back(std::move(a));
    }
    return axes;
}

// The panels placed from their top down, and the curves' and bands' paths in them.
struct Placed {
    std::vector<std::vector<Subpaths>> paths;                // [panel][curve]
    std::vector<std::vector<std::vector<Subpaths>>> bands;  // [panel][curve][band]
};

void place(Placed& pl, std::vector<Axis>& axes, const State& st, double top, double foot, double& panel_h) {
    const std::size_t n = axes.size();
    pl.paths.assign(n, {});
    pl.bands.assign(n, {});
    // A picture of a given height shares what the title, legend and labels leave.
    if (st.o.height > 0)
        panel_h = std::max(MIN_PANEL_H / 2, (st.o.height - top - foot - GAP * static_cast<double>(n - 1)) / static_cast<double>(n));
    for (std::size_t i = 0; i < n; ++i) {
        axes[i].r.y = top + static_cast<double>(i) * (panel_h + GAP);
        axes[i].r.h = panel_h;
        for (const Curve& c : st.curves) {
            pl.paths[i].push_back(series_paths(c.s[index(axes[i].q)], axes[i]));
            auto& bs = pl.bands[i].emplace_back();
            if (axes[i].q == BodeQuantity::Gain || axes[i].q == BodeQuantity::Phase)
                for (const Curve::Band& b : c.bands) bs.push_back(band_paths(b, axes[i], st.o.wrap_phase));
            else if (axes[i].q == BodeQuantity::Deviation)
                for (const Curve::Band& b : c.bands) bs.push_back(band_paths(deviation_band(c, b), axes[i], false));
            else bs.resize(c.bands.size());
        }
    }
}

// Does any data of panel i come near the box?
bool hits(const Placed& pl, std::size_t i, BodeRect box) {
    const BodeRect r{box.x - 4, box.y - 4, box.w + 8, box.h + 8};
    for (const Subpaths& c : pl.paths[i])
        for (const auto& sp : c)
            for (std::size_t k = 0; k < sp.size(); ++k) {
                const auto& b = sp[k + 1 < sp.size() ? k + 1 : k];
                if (meets(r, {sp[k][0], sp[k][1], b[0], b[1]})) return true;
            }
    for (const auto& c : pl.bands[i])
        for (const Subpaths& b : c)
            for (const auto& sp : b) {
                // An outline covers what lies between its top and its bottom.
                const std::size_t m = sp.size();
                for (std::size_t k = 0; k < m; ++k) {
                    const auto& o = sp[m - 1 - k];
                    if (meets(r, {sp[k][0], sp[k][1], o[0], o[1]})) return true;
                    const auto& nx = sp[(k + 1) % m];
                    if (meets(r, {sp[k][0], sp[k][1], nx[0], nx[1]})) return true;
                }
            }
    return false;
}

// The legend in the first panel's corner that no data comes near; false when none is free.
bool legend_in_corner(const Placed& pl, const std::vector<Axis>& axes, const Legend& lg, Layout& L) {
    for (std::size_t i = 0; i < axes.size(); ++i) {
        const BodeRect& r = axes[i].r;
        const BodeRect corners[] = {{r.x + r.w - lg.w - 10, r.y + 10, lg.w, lg.h},
                                    {r.x + 10, r.y + 10, lg.w, lg.h},
                                    {r.x + r.w - lg.w - 10, r.y + r.h - lg.h - 10, lg.w, lg.h},
                                    {r.x + 10, r.y + r.h - lg.h - 10, lg.w, lg.h}};
        for (const BodeRect& c : corners)
            if (lg.h + 20 <= r.h && lg.w + 20 <= r.w && !hits(pl, i, c)) {
                L.legend = c;
                return true;
            }
    }
    return false;
}

// Each panel's rectangle, range, titles and drawn points, for checking the layout.
void describe_panels(Layout& L, const std::vector<Axis>& axes, const Placed& pl, const State& st) {
    for (std::size_t i = 0; i < axes.size(); ++i) {
        L.panels.push_back(axes[i].r);
        auto& fb = L.forbidden.emplace_back();
        for (const Forbidden& f : forbidden(axes[i], st.masks)) fb.push_back(f.r);
        L.ranges.push_back({axes[i].lo, axes[i].hi});
        L.titles.push_back(axes[i].title);
        auto& labels = L.tick_labels.emplace_back();
        for (const Tick& t : axes[i].ticks) labels.push_back(t.label);
        auto& pts = L.points.emplace_back();
        for (const Subpaths& c : pl.paths[i])
            for (const auto& sp : c) pts.insert(pts.end(), sp.begin(), sp.end());
    }
}

void draw_legend(Canvas& cv, const Legend& lg, const BodeRect& b) {
    cv.fill_rect(b, {1, 1, 1}, 0.9);
    cv.stroke_rect(b, {0.4, 0.4, 0.4}, 1);
    for (std::size_t k = 0; k < lg.rows.size(); ++k) {
        const Legend::Row& r = lg.rows[k];
        const double yy = b.y + 5 + ROW * (static_cast<double>(k) + 0.5);
        if (r.band_opacity > 0) cv.fill_rect({b.x + 8, yy - 6, 34, 12}, r.rgb, r.band_opacity);
        else cv.path({{{b.x + 8, yy}, {b.x + 42, yy}}}, r.rgb, 1, 2, false, dash(r.curve));
        cv.text(r.label, b.x + 48, yy, 12, 0, 0.5, false);
    }
}

}  // namespace

BodeStream::Layout BodeStream::layout() { return render(nullptr); }

BodeStream::Layout BodeStream::render(void* canvas) {
    State& st = *s_;
    st.finish();
    Canvas* cv = static_cast<Canvas*>(canvas);
    const std::size_t n = st.o.panels.size();
    const double width = st.o.width, plot_w = width - LEFT - RIGHT;
    double panel_h = n <= 2 ? 294 : n == 3 ? 230 : 190;
    bool gaps = false;
    for (const Curve& c : st.curves) gaps = gaps || !c.gaps.empty();
    const double foot = BOTTOM + (gaps ? 22 : 0);

    bool any_band = false;
    Legend lg = legend_rows(st.curves, any_band);
    std::vector<Axis> axes = panel_axes(st, plot_w, panel_h);
    bool any_mask = false;
    for (const Axis& a : axes)
        for (const studies::MaskRule& m : st.masks) any_mask = any_mask || (mask_on(m, a.q) && band_meets(m, a.flo, a.fhi));
    if (any_mask) {
        lg.rows.push_back({"outside a mask", MASK_RGB, MASK_OPACITY * 2, 0});
        lg.w = std::max(lg.w, text_width("outside a mask", 12) + 56);
        lg.h += ROW;
    }
    const bool legend = st.curves.size() > 1 || any_band || any_mask;
    Placed pl;
    Layout L;
    double top = TOP;
    place(pl, axes, st, top, foot, panel_h);
    // Else the legend goes above the panels.
    if (legend && !legend_in_corner(pl, axes, lg, L)) {
        top = 44 + lg.h + 12;
        place(pl, axes, st, top, foot, panel_h);
        L.legend = {LEFT + plot_w - lg.w, 40, lg.w, lg.h};
        L.legend_outside = true;
    }
    const double bottom = axes.empty() ? top : axes.back().r.y + panel_h;
    L.width = width;
    L.height = st.o.height > 0 ? std::max(st.o.height, bottom + foot) : bottom + foot;
    describe_panels(L, axes, pl, st);
    if (!cv) return L;

    cv->fill_rect({0, 0, L.width, L.height}, {0.97, 0.97, 0.97}, 1);
    cv->text(st.title, width / 2, 24, 17, 0.5, 0.5, false);
    for (std::size_t i = 0; i < n; ++i) draw_panel(*cv, axes[i], st, st.curves, pl.paths[i], pl.bands[i]);
    cv->text("Frequency (Hz)", LEFT + plot_w / 2, bottom + 40, 14, 0.5, 0.5, false);
    if (gaps)
        cv->text(st.curves.size() > 1 ? "Shaded in a curve's colour: its gain is exactly zero there, with no value in dB"
                                      : "Shaded: the gain is exactly zero there, with no value in dB",
                 LEFT, bottom + 64, 12, 0, 0.5, false);
    if (legend) draw_legend(*cv, lg, L.legend);
    return L;
}

namespace {

cairo_status_t append_png(void* to, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(to)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string BodeStream::encode(PlotFormat format) {
    const Layout L = layout();
    if (format == PlotFormat::SVG) {
        SvgCanvas cv(L.width, L.height);
        render(&cv);
        return cv.finish();
    }
    // The picture's CSS pixels at the resolution asked: 96 dpi is one pixel each.
    const double zoom = s_->o.dpi / 96;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(std::ceil(L.width * zoom)),
                                                    static_cast<int>(std::ceil(L.height * zoom)));
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        const cairo_status_t st = cairo_surface_status(s);
        cairo_surface_destroy(s);
        throw plot::PlotError(std::string("cannot draw the plot: ") + cairo_status_to_string(st));
    }
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, zoom, zoom);
    {
        CairoCanvas cv(cr);
        render(&cv);
    }
    cairo_destroy(cr);
    // Into memory, so the picture can go anywhere: a device or a pipe as well as a file.
    std::string png;
    const cairo_status_t st = cairo_surface_write_to_png_stream(s, append_png, &png);
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS) throw plot::PlotError(std::string("cannot draw the plot: ") + cairo_status_to_string(st));
    return png;
}

void BodeStream::write(const std::string& path, PlotFormat format) {
    const std::string bytes = encode(format);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    if (!ok) throw plot::PlotError("cannot write '" + path + "'");
}

std::vector<double> nice_ticks(double lo, double hi, int target, bool phase) {
    return steps_over(lo, hi, nice_step(hi - lo, target, phase));
}

namespace {

bool parse_number(const std::string& text, long double& out) {
    const std::optional<long double> v = read_number(text);
    if (v) out = *v;
    return v.has_value();
}

// "LO..HI" with the number suffixes, LO below HI.
std::array<double, 2> parse_span(const std::string& text, plot::PlotError::About what) {
    const std::size_t dots = text.find("..");
    long double lo = 0, hi = 0;
    if (dots == std::string::npos || !parse_number(text.substr(0, dots), lo) || !parse_number(text.substr(dots + 2), hi) ||
        !(lo < hi) || !std::isfinite(static_cast<double>(lo)) || !std::isfinite(static_cast<double>(hi)))
        throw plot::PlotError(what, "'" + text + "': give LO..HI with LO below HI, as " +
                                        (what == plot::PlotError::About::XLIM ? "100..10k" : "gain=-60..5"));
    return {static_cast<double>(lo), static_cast<double>(hi)};
}

}  // namespace

BodeOptions bode_options(const PlotChoices& c, std::vector<BodeQuantity> panels, bool wrap_phase) {
    BodeOptions o;
    o.panels = std::move(panels);
    o.wrap_phase = wrap_phase;
    if (!c.xlim.empty()) {
        const auto [lo, hi] = parse_span(c.xlim, plot::PlotError::About::XLIM);
        if (!(lo > 0)) throw plot::PlotError(plot::PlotError::About::XLIM, "'" + c.xlim + "': the frequencies must lie above 0 Hz");
        o.xlo = lo, o.xhi = hi;
    }
    for (const std::string& y : c.ylim) {
        const std::size_t eq = y.find('=');
        if (eq == std::string::npos) throw plot::PlotError(plot::PlotError::About::YLIM, "'" + y + "': give PANEL=LO..HI, as gain=-60..5");
        std::vector<BodeQuantity> q;
        try {
            q = parse_panels(y.substr(0, eq));
        } catch (const plot::PlotError&) {
            throw plot::PlotError(plot::PlotError::About::YLIM, "'" + y + "': the panels are gain, phase, zin, zout and delay");
        }
        if (q.size() != 1) throw plot::PlotError(plot::PlotError::About::YLIM, "'" + y + "': one panel at a time");
        if (std::find(o.panels.begin(), o.panels.end(), q[0]) == o.panels.end())
            throw plot::PlotError(plot::PlotError::About::YLIM, "'" + y + "': the plot has no " + y.substr(0, eq) + " panel");
        for (const BodeLimit& l : o.ylim)
            if (l.q == q[0]) throw plot::PlotError(plot::PlotError::About::YLIM, "names '" + y.substr(0, eq) + "' twice");
        const auto [lo, hi] = parse_span(y.substr(eq + 1), plot::PlotError::About::YLIM);
        if ((q[0] == BodeQuantity::Zin || q[0] == BodeQuantity::Zout) && !(lo > 0))
            throw plot::PlotError(plot::PlotError::About::YLIM, "'" + y + "': an impedance axis is logarithmic, its ends above 0 ohm");
        o.ylim.push_back({q[0], lo, hi});
    }
    if (!c.size.empty()) {
        const std::size_t x = c.size.find_first_of("xX");
        long double w = 0, h = 0;
        if (x == std::string::npos || !parse_number(c.size.substr(0, x), w) || !parse_number(c.size.substr(x + 1), h) ||
            !(w >= MIN_WIDTH && w <= MAX_SIDE && h <= MAX_SIDE))
            throw plot::PlotError(plot::PlotError::About::SIZE, "'" + c.size + "': give WxH in pixels, as 800x600, " + num(MIN_WIDTH) + " to " +
                             num(MAX_SIDE) + " each");
        const std::size_t n = o.panels.size();
        const double least = TOP + BOTTOM + 22 + static_cast<double>(n) * MIN_PANEL_H + GAP * static_cast<double>(n - 1);
        if (h < least)
            throw plot::PlotError(plot::PlotError::About::SIZE, "'" + c.size + "': " + std::to_string(n) + " panels need a height of " + num(least) +
                             " pixels at least");
        o.width = static_cast<double>(w), o.height = static_cast<double>(h);
    }
    if (!(c.dpi >= 24 && c.dpi <= 1200)) throw plot::PlotError(plot::PlotError::About::DPI, "must lie in 24..1200");
    o.dpi = c.dpi;
    const double h = o.height > 0 ? o.height : 1300;
    if (std::max(o.width, h) * o.dpi / 96 > MAX_SIDE)
        throw plot::PlotError(plot::PlotError::About::DPI, num(c.dpi) + ": the PNG would be over " + num(MAX_SIDE) + " pixels a side");
    return o;
}

std::string bode_bytes(const BodePlot& plot, PlotFormat format, const BodeOptions& options,
                       const std::vector<BodeOverlay>& overlays) {
    double fmin = std::numeric_limits<double>::infinity(), fmax = 0;
    std::vector<std::string> labels;
    for (const BodeCurve& c : plot.curves) {
        labels.push_back(c.label);
        for (double f : c.freq)
            if (f > 0 && std::isfinite(f)) fmin = std::min(fmin, f), fmax = std::max(fmax, f);
    }
    BodeStream s(plot.title, labels, fmin, fmax, options);
    for (std::size_t k = 0; k < plot.curves.size(); ++k) {
        const BodeCurve& c = plot.curves[k];
        // The bands turn with the curve: each point moved by the turns unwrapping gave it.
        std::vector<double> turn(c.freq.size(), 0);
        double offset = 0, last = 0;
        bool have = false;
        for (std::size_t i = 0; i < c.freq.size() && i < c.phase.size() && i < c.gain.size(); ++i) {
            if (drawable_gain(c.gain[i]) && std::isfinite(c.phase[i])) {
                if (have && c.phase[i] - last > 180) offset -= 360;
                else if (have && c.phase[i] - last < -180) offset += 360;
                last = c.phase[i];
                have = true;
            }
            turn[i] = offset;
            s.add(k, c.freq[i], c.gain[i], c.phase[i], 0, 0);
        }
        for (BodeBand b : c.bands) {
            if (!options.wrap_phase)
                for (std::size_t i = 0; i < turn.size(); ++i) {
                    if (i < b.phase_lo.size()) b.phase_lo[i] += turn[i];
                    if (i < b.phase_hi.size()) b.phase_hi[i] += turn[i];
                }
            s.add_band(k, c.freq, std::move(b));
        }
        if (k == 0 && plot.deviation && !c.bands.empty()) s.add_deviation(k, c.freq, c.gain);
    }
    for (const studies::MaskRule& m : plot.masks) s.add_mask(m);
    for (const BodeOverlay& m : overlays) s.add_overlay(m);
    return s.encode(format);
}

}  // namespace korvu::plot
