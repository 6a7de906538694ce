// Bode plots of sweeps: panels over a log frequency axis, as SVG (written here, with real
// text) or PNG (drawn with cairo).
#pragma once
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace korvu::inline KORVU_NS::cli {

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
};

enum class PlotFormat { SVG, PNG };
enum class BodeQuantity { Gain, Phase, Zin, Zout, Delay };

struct BodeOptions {
    std::vector<BodeQuantity> panels{BodeQuantity::Gain, BodeQuantity::Phase};
    bool wrap_phase = false;  // the phase within +-180 degrees instead of continuous
};

// "gain,phase,zin,zout,delay" or any of them, each once. Throws UsageError otherwise.
std::vector<BodeQuantity> parse_panels(const std::string& list);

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

    // The plot as the bytes of an SVG or PNG file. Throws UsageError when it cannot be drawn.
    std::string encode(PlotFormat format);
    // Writes the plot to path. Throws UsageError when the file cannot be written.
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
        double width = 0, height = 0;
    };
    Layout layout();

    struct State;  // the kept form, opaque

private:
    Layout render(void* canvas);  // a Canvas, or none for the layout alone
    std::unique_ptr<State> s_;
};

// A whole plot at once, as korvu tolerance draws it, as the bytes of its file.
std::string bode_bytes(const BodePlot& plot, PlotFormat format, const BodeOptions& options = {});

// Tick values for an axis over lo..hi: multiples of a 1-2-5 step (or of 45 degrees for a
// phase axis wide enough), about target of them.
std::vector<double> nice_ticks(double lo, double hi, int target, bool phase);

}  // namespace korvu::cli
