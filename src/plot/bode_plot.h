// Bode plots of sweeps: panels over a log frequency axis, as SVG (written here, with real
// text) or PNG (drawn with cairo).
#pragma once
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "plot/plot_error.h"
#include "studies/mask.h"

namespace korvu::inline KORVU_NS::plot {

// A shaded band around a curve, lo..hi at the curve's frequencies: a tolerance envelope.
struct BodeBand {
    std::string label;  // the legend's entry
    std::vector<double> gain_lo, gain_hi, phase_lo, phase_hi;
    double opacity = 0.25;
};

struct BodeCurve {
    std::string label;  // the legend's entry
    std::vector<double> freq, gain, phase;
    std::vector<BodeBand> bands;  // drawn under the curve, in its colour, in this order
};

struct BodePlot {
    std::string title;
    std::vector<BodeCurve> curves;  // several: a legend is drawn
    // Drawn on the panel of their quantity: the forbidden side of each limit shaded over its
    // band, the limit a thick line.
    std::vector<studies::MaskRule> masks;
    // A panel more, the first curve's bands less its own gain: a spread of a few percent
    // shows, which the gain's panel of tens of dB does not.
    bool deviation = false;
};

enum class PlotFormat { SVG, PNG };
// Deviation is no panel of --plot: a plot with bands gains it.
enum class BodeQuantity { Gain, Phase, Zin, Zout, Delay, Deviation };

// A panel's axis fixed by hand: dB, degrees, ohms or seconds, bottom to top.
struct BodeLimit {
    BodeQuantity q;
    double lo, hi;
};

struct BodeOptions {
    std::vector<BodeQuantity> panels{BodeQuantity::Gain, BodeQuantity::Phase};
    bool wrap_phase = false;  // the phase within +-180 degrees instead of continuous
    double xlo = 0, xhi = 0;  // the frequency axis in Hz, when xhi > xlo; else the sweep's
    std::vector<BodeLimit> ylim;
    // The picture in CSS pixels (1/96 inch); height 0 follows from the panels. A PNG has
    // width * dpi / 96 pixels across.
    double width = 1000, height = 0, dpi = 96;
};

// "gain,phase,zin,zout,delay" or any of them, each once. Throws plot::PlotError otherwise.
std::vector<BodeQuantity> parse_panels(const std::string& list);

// The plot's options as the commands take them, as text.
struct PlotChoices {
    std::string xlim;               // "LO..HI", Hz, with the number suffixes: "100..10k"
    std::vector<std::string> ylim;  // "PANEL=LO..HI": "gain=-60..5", "zin=100..10k", "delay=0..2u"
    std::string size;               // "WxH" in CSS pixels: "800x600"
    double dpi = 96;
    std::vector<std::string> overlays;  // measured curves: .csv as korvu sweep writes it, or .s2p
};

// The options for these panels from the choices; every fault a plot::PlotError saying which
// choice it is about.
BodeOptions bode_options(const PlotChoices& c, std::vector<BodeQuantity> panels, bool wrap_phase);

// A measured curve to draw beside the computed ones; no impedance is NaN.
struct BodeOverlay {
    std::string label;  // its file name
    std::vector<double> freq, gain, phase, zin, zout;
};

// A CSV as korvu sweep writes it (frequency, gain dB, phase degrees, Zin, Zout; the first
// circuit's columns of several) or a Touchstone 1 .s2p file, whose S21 gives the gain and
// phase. Points come out in rising frequency. Throws plot::PlotError naming the file and line.
BodeOverlay read_overlay(const std::string& path);

struct BodeRect {
    double x, y, w, h;
};

// A plot built from points that come in rising frequency, one curve after another or
// interleaved: each panel keeps per column of pixels only its first, lowest, highest and last
// values, so its memory does not grow with the sweep.
class BodeStream {
public:
    BodeStream(std::string title, std::vector<std::string> labels, double fmin, double fmax, BodeOptions options = {});
    ~BodeStream();
    BodeStream(BodeStream&&) noexcept;
    BodeStream& operator=(BodeStream&&) noexcept;

    // One point of one curve; a gain of exactly zero (the engine's floor, or -inf) has no
    // decibel value and leaves a gap.
    void add(std::size_t curve, double freq, double gain, double phase, double zin, double zout);
    // A tolerance envelope under a curve, at frequencies of its own.
    void add_band(std::size_t curve, const std::vector<double>& freq, BodeBand band);

    // A whole curve from a file, after the computed ones; drawn dashed.
    void add_overlay(const BodeOverlay& m);

    // A mask on the panel of its quantity, when the plot has one.
    void add_mask(const studies::MaskRule& m);
    // The deviation panel, after the others: the curve's bands (those at these frequencies)
    // less this gain, its nominal, in dB.
    void add_deviation(std::size_t curve, const std::vector<double>& freq, const std::vector<double>& gain);

    // The plot as the bytes of an SVG or PNG file. Throws plot::PlotError when it cannot be drawn.
    std::string encode(PlotFormat format);
    // Writes the plot to path. Throws plot::PlotError when the file cannot be written.
    void write(const std::string& path, PlotFormat format);

    // What the plot keeps, and the most it can keep, in stored values.
    std::size_t stored() const;
    std::size_t stored_bound() const;

    // The layout as drawn, for checking it: the panels, the legend (w = 0 when none) and
    // each curve's drawn points in pixels, a panel after another.
    struct Layout {
        std::vector<BodeRect> panels;
        BodeRect legend{0, 0, 0, 0};
        bool legend_outside = false;
        std::vector<std::vector<std::array<double, 2>>> points;  // [panel] all curves' points
        std::vector<std::array<double, 2>> ranges;                // [panel] its axis, bottom and top
        std::vector<std::vector<std::string>> tick_labels;        // [panel] bottom to top
        std::vector<std::string> titles;                          // [panel] its axis title
        std::vector<std::vector<BodeRect>> forbidden;             // [panel] the masks' shaded regions
        double width = 0, height = 0;
    };
    Layout layout();

    struct State;  // the kept form, opaque

private:
    Layout render(void* canvas);  // a Canvas, or none for the layout alone
    std::unique_ptr<State> s_;
};

// A whole plot at once, as korvu tolerance draws it, the overlays after its curves, as the
// bytes of its file.
std::string bode_bytes(const BodePlot& plot, PlotFormat format, const BodeOptions& options = {},
                       const std::vector<BodeOverlay>& overlays = {});

// Tick values for an axis over lo..hi: multiples of a 1-2-5 step (or of 45 degrees for a
// phase axis wide enough), about target of them.
std::vector<double> nice_ticks(double lo, double hi, int target, bool phase);

}  // namespace korvu::plot
