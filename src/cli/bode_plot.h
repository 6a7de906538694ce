// Bode plots of sweeps: gain over phase, a log frequency axis, drawn with cairo.
#pragma once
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

// Writes the plot to path. Throws UsageError when the file cannot be written.
void write_bode(const BodePlot& plot, const std::string& path, PlotFormat format);

// Tick values for an axis over lo..hi: multiples of a 1-2-5 step (or of 45 degrees for a
// phase axis wide enough), about target of them.
std::vector<double> nice_ticks(double lo, double hi, int target, bool phase);

}  // namespace korvu::cli
