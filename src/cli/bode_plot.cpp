#include "cli/bode_plot.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "analysis/response.h"
#include "cli/circuit_input.h"

namespace korvu::inline KORVU_NS::cli {

namespace {

constexpr double WIDTH = 1000, HEIGHT = 760;
constexpr double LEFT = 90, RIGHT = 30, TOP = 64, BOTTOM = 62, GAP = 46;

struct Rgb { double r, g, b; };
const Rgb PALETTE[] = {{0.00, 0.35, 0.75}, {0.85, 0.33, 0.10}, {0.10, 0.60, 0.25}, {0.60, 0.20, 0.65},
                       {0.75, 0.60, 0.05}, {0.20, 0.65, 0.75}, {0.55, 0.35, 0.20}, {0.90, 0.20, 0.50}};

// A gain at the engine's floor is no gain at all: a gap in the curve, not a value.
bool drawable_gain(double g) { return std::isfinite(g) && g > GAIN_FLOOR; }

struct Panel {
    double x0, y0, w, h;      // pixels
    double lo, hi;            // value range, bottom to top
    double flo, fhi;          // log10 of the frequency range
    double px(double f) const { return x0 + (std::log10(f) - flo) / (fhi - flo) * w; }
    double py(double v) const { return y0 + h - (v - lo) / (hi - lo) * h; }
};

std::string number_label(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", std::abs(v) < 1e-9 ? 0.0 : v);
    return buf;
}

std::string freq_label(double f) {
    static const char* const PREFIX[] = {"p", "n", "µ", "m", "", "k", "M", "G", "T"};
    int e3 = static_cast<int>(std::floor(std::log10(f) / 3 + 1e-9));
    e3 = std::clamp(e3, -4, 4);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g %sHz", f / std::pow(10.0, 3 * e3), PREFIX[e3 + 4]);
    return buf;
}

void text_at(cairo_t* cr, const std::string& s, double x, double y, double align_x, double align_y) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    cairo_move_to(cr, x - e.width * align_x - e.x_bearing, y - e.height * align_y - e.y_bearing);
    cairo_show_text(cr, s.c_str());
}

// ---- Tolerance envelopes: shaded bands under a curve. ----
void band_range(const BodePlot& plot, bool phase, double& lo, double& hi) {
    for (const BodeCurve& c : plot.curves)
        for (const BodeBand& b : c.bands)
            for (std::size_t i = 0; i < c.freq.size(); ++i) {
                const double l = phase ? b.phase_lo[i] : b.gain_lo[i], h = phase ? b.phase_hi[i] : b.gain_hi[i];
                if (!phase && (!drawable_gain(l) || !drawable_gain(h))) continue;
                if (!std::isfinite(l) || !std::isfinite(h)) continue;
                lo = std::min(lo, l);
                hi = std::max(hi, h);
            }
}

// Each stretch of drawable points as one filled outline: along the top, back along the
// bottom.
void draw_bands(cairo_t* cr, const Panel& p, const BodeCurve& c, const Rgb& rgb, bool phase) {
    for (const BodeBand& b : c.bands) {
        cairo_set_source_rgba(cr, rgb.r, rgb.g, rgb.b, b.opacity);
        const std::vector<double>& lo = phase ? b.phase_lo : b.gain_lo;
        const std::vector<double>& hi = phase ? b.phase_hi : b.gain_hi;
        auto ok = [&](std::size_t i) {
            return std::isfinite(lo[i]) && std::isfinite(hi[i]) && drawable_gain(b.gain_lo[i]) && drawable_gain(b.gain_hi[i]);
        };
        std::size_t i = 0;
        while (i < c.freq.size()) {
            if (!ok(i)) { ++i; continue; }
            std::size_t j = i;
            // A band follows its curve across a wrap of the phase no more than the curve does.
            while (j + 1 < c.freq.size() && ok(j + 1) && !(phase && std::abs(c.phase[j + 1] - c.phase[j]) > 180)) ++j;
            cairo_move_to(cr, p.px(c.freq[i]), p.py(hi[i]));
            for (std::size_t k = i + 1; k <= j; ++k) cairo_line_to(cr, p.px(c.freq[k]), p.py(hi[k]));
            for (std::size_t k = j + 1; k-- > i;) cairo_line_to(cr, p.px(c.freq[k]), p.py(lo[k]));
            cairo_fill(cr);
            i = j + 1;
        }
    }
}
// ---- end of tolerance envelopes ----

void value_range(const BodePlot& plot, bool phase, double& lo, double& hi) {
    lo = std::numeric_limits<double>::infinity();
    hi = -lo;
    for (const BodeCurve& c : plot.curves)
        for (std::size_t i = 0; i < c.freq.size(); ++i) {
            const double v = phase ? c.phase[i] : c.gain[i];
            if (!phase && !drawable_gain(v)) continue;
            if (!std::isfinite(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    band_range(plot, phase, lo, hi);
    if (!(lo <= hi)) { lo = phase ? -180 : -20; hi = phase ? 180 : 0; }
    // A flat curve still gets an axis around it.
    const double span = hi - lo;
    const double pad = span > 0 ? span * 0.05 : std::max(1.0, std::abs(hi) * 0.1);
    lo -= pad;
    hi += pad;
    const std::vector<double> t = nice_ticks(lo, hi, 6, phase);
    lo = std::min(lo, t.front());
    hi = std::max(hi, t.back());
    // The phase never leaves +-180 degrees: no axis beyond a half turn.
    if (phase) {
        lo = std::max(lo, -180.0);
        hi = std::min(hi, 180.0);
    }
}

void draw_panel(cairo_t* cr, const Panel& p, const BodePlot& plot, bool phase, bool show_freq_labels) {
    // Frame and grid.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, p.x0, p.y0, p.w, p.h);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1);
    const int d0 = static_cast<int>(std::floor(p.flo + 1e-9)), d1 = static_cast<int>(std::ceil(p.fhi - 1e-9));
    const bool few_decades = (p.fhi - p.flo) < 1.5;
    cairo_set_font_size(cr, 12);
    for (int d = d0; d <= d1; ++d)
        for (int m = 1; m <= 9; ++m) {
            const double f = m * std::pow(10.0, d);
            const double lf = std::log10(f);
            if (lf < p.flo - 1e-9 || lf > p.fhi + 1e-9) continue;
            const double x = p.px(f);
            if (m == 1) cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
            else cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
            cairo_move_to(cr, std::round(x) + 0.5, p.y0);
            cairo_line_to(cr, std::round(x) + 0.5, p.y0 + p.h);
            cairo_stroke(cr);
            if (show_freq_labels && (m == 1 || (few_decades && (m == 2 || m == 5)))) {
                cairo_set_source_rgb(cr, 0, 0, 0);
                text_at(cr, freq_label(f), x, p.y0 + p.h + 8, 0.5, 0);
            }
        }
    for (double v : nice_ticks(p.lo, p.hi, 6, phase)) {
        if (v < p.lo - 1e-9 || v > p.hi + 1e-9) continue;
        const double y = std::round(p.py(v)) + 0.5;
        cairo_set_source_rgb(cr, 0.80, 0.80, 0.80);
        cairo_move_to(cr, p.x0, y);
        cairo_line_to(cr, p.x0 + p.w, y);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text_at(cr, number_label(v), p.x0 - 8, y, 1, 0.5);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, p.x0 + 0.5, p.y0 + 0.5, p.w - 1, p.h - 1);
    cairo_stroke(cr);

    // Axis title, turned up the left side.
    cairo_save(cr);
    cairo_set_font_size(cr, 14);
    cairo_translate(cr, 24, p.y0 + p.h / 2);
    cairo_rotate(cr, -M_PI / 2);
    text_at(cr, phase ? "Phase (degrees)" : "Gain (dB)", 0, 0, 0.5, 0.5);
    cairo_restore(cr);

    // Curves, clipped to the panel.
    cairo_save(cr);
    cairo_rectangle(cr, p.x0, p.y0, p.w, p.h);
    cairo_clip(cr);
    cairo_set_line_width(cr, 2);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (std::size_t k = 0; k < plot.curves.size(); ++k) {
        const BodeCurve& c = plot.curves[k];
        const Rgb& rgb = PALETTE[k % (sizeof PALETTE / sizeof PALETTE[0])];
        draw_bands(cr, p, c, rgb, phase);
        cairo_set_source_rgb(cr, rgb.r, rgb.g, rgb.b);
        bool pen = false;
        double prev = 0;
        for (std::size_t i = 0; i < c.freq.size(); ++i) {
            const double v = phase ? c.phase[i] : c.gain[i];
            const bool ok = phase ? std::isfinite(v) && drawable_gain(c.gain[i]) : drawable_gain(v);
            // The phase wraps at +-180 degrees: a jump of a half turn is a wrap, not a slope.
            if (!ok || (pen && phase && std::abs(v - prev) > 180)) {
                pen = false;
                if (!ok) continue;
            }
            if (pen) cairo_line_to(cr, p.px(c.freq[i]), p.py(v));
            else cairo_move_to(cr, p.px(c.freq[i]), p.py(v));
            if (!pen && (i + 1 >= c.freq.size())) cairo_rel_line_to(cr, 0, 0);
            pen = true;
            prev = v;
        }
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

void draw_legend(cairo_t* cr, const Panel& p, const BodePlot& plot) {
    // A row a curve, and one a band under it (a shaded box).
    struct Row { const std::string* label; Rgb rgb; double band_opacity; };
    std::vector<Row> rows;
    for (std::size_t k = 0; k < plot.curves.size(); ++k) {
        const Rgb& rgb = PALETTE[k % (sizeof PALETTE / sizeof PALETTE[0])];
        rows.push_back({&plot.curves[k].label, rgb, 0});
        for (const BodeBand& b : plot.curves[k].bands) rows.push_back({&b.label, rgb, b.opacity});
    }
    cairo_set_font_size(cr, 12);
    double w = 0;
    for (const Row& r : rows) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, r.label->c_str(), &e);
        w = std::max(w, e.x_advance);
    }
    const double row = 18, box_w = w + 46, box_h = row * static_cast<double>(rows.size()) + 10;
    const double x = p.x0 + p.w - box_w - 10, y = p.y0 + 10;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_rectangle(cr, x, y, box_w, box_h);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const Rgb& rgb = rows[k].rgb;
        const double yy = y + 5 + row * (static_cast<double>(k) + 0.5);
        if (rows[k].band_opacity > 0) {
            cairo_set_source_rgba(cr, rgb.r, rgb.g, rgb.b, rows[k].band_opacity);
            cairo_rectangle(cr, x + 8, yy - 6, 26, 12);
            cairo_fill(cr);
        } else {
            cairo_set_source_rgb(cr, rgb.r, rgb.g, rgb.b);
            cairo_set_line_width(cr, 2);
            cairo_move_to(cr, x + 8, yy);
            cairo_line_to(cr, x + 34, yy);
            cairo_stroke(cr);
        }
        cairo_set_source_rgb(cr, 0, 0, 0);
        text_at(cr, *rows[k].label, x + 40, yy, 0, 0.5);
    }
}

void draw(cairo_t* cr, const BodePlot& plot) {
    cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
    cairo_paint(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

    double fmin = std::numeric_limits<double>::infinity(), fmax = 0;
    for (const BodeCurve& c : plot.curves)
        for (double f : c.freq)
            if (f > 0 && std::isfinite(f)) { fmin = std::min(fmin, f); fmax = std::max(fmax, f); }
    if (!(fmin < fmax)) { fmin = fmin < fmax ? fmin : 1; fmax = fmin * 10; }

    const double panel_h = (HEIGHT - TOP - BOTTOM - GAP) / 2;
    Panel g{LEFT, TOP, WIDTH - LEFT - RIGHT, panel_h, 0, 0, std::log10(fmin), std::log10(fmax)};
    Panel ph = g;
    ph.y0 = TOP + panel_h + GAP;
    value_range(plot, false, g.lo, g.hi);
    value_range(plot, true, ph.lo, ph.hi);

    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_size(cr, 17);
    text_at(cr, plot.title, WIDTH / 2, 24, 0.5, 0.5);
    draw_panel(cr, g, plot, false, true);
    draw_panel(cr, ph, plot, true, true);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_size(cr, 14);
    text_at(cr, "Frequency (Hz)", LEFT + g.w / 2, HEIGHT - 14, 0.5, 1);
    if (plot.curves.size() > 1 || (plot.curves.size() == 1 && !plot.curves.front().bands.empty())) draw_legend(cr, g, plot);
}

}  // namespace

// Returns ticks at a round step that enclose lo..hi, so the first and last may lie outside it. hi
// must be above lo, since the step comes from the logarithm of the span.
std::vector<double> nice_ticks(double lo, double hi, int target, bool phase) {
    const double span = hi - lo;
    double step;
    if (phase && span >= 90) {
        // Phase ticks stay on fractions of a turn: a span of 396 has 8.8 steps of 45 degrees, more
        // than target + 2 = 8, so the step doubles to 90.
        step = 45;
        while (span / step > target + 2) step *= 2;
    } else {
        const double raw = span / std::max(1, target);
        const double mag = std::pow(10.0, std::floor(std::log10(raw)));
        const double r = raw / mag;
        // Rounds the raw step up to 1, 2, 5 or 10 times a power of ten. A span of 4 with target 6
        // gives 0.667, which is 6.67 * 0.1, so the step is 1.
        step = (r <= 1 ? 1 : r <= 2 ? 2 : r <= 5 ? 5 : 10) * mag;
    }
    std::vector<double> t;
    // The small allowance keeps the last tick when the repeated additions end slightly above it.
    for (double v = std::floor(lo / step) * step; v <= std::ceil(hi / step) * step + step * 1e-9; v += step)
        t.push_back(std::abs(v) < step * 1e-9 ? 0 : v);
    return t;
}

void write_bode(const BodePlot& plot, const std::string& path, PlotFormat format) {
    cairo_surface_t* s = format == PlotFormat::SVG
                             ? cairo_svg_surface_create(path.c_str(), WIDTH, HEIGHT)
                             : cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(WIDTH), static_cast<int>(HEIGHT));
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        throw UsageError("cannot write '" + path + "'");
    }
    cairo_t* cr = cairo_create(s);
    draw(cr, plot);
    cairo_destroy(cr);
    cairo_status_t st = CAIRO_STATUS_SUCCESS;
    if (format == PlotFormat::PNG) st = cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_finish(s);
    if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(s);
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS) throw UsageError("cannot write '" + path + "': " + cairo_status_to_string(st));
}

}  // namespace korvu::cli
