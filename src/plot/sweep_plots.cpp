#include "plot/sweep_plots.h"

namespace korvu::inline KORVU_NS::plot {

using formats::SweptCircuit;
using formats::ToleranceTables;
using studies::Envelope;
using studies::SweepPlan;

// The plot keeps a bounded form of the points as they come, whatever the sweep's length.
BodeStream sweep_plot(const std::vector<SweptCircuit>& circuits, const SweepPlan& plan, const BodeOptions& look) {
    std::vector<std::string> labels;
    for (const SweptCircuit& c : circuits) labels.push_back(c.message.empty() ? c.name : c.name + ": " + c.message);
    std::string title;
    if (circuits.size() == 1) {
        const SweptCircuit& c = circuits.front();
        title = c.message.empty() ? c.name : c.message + " \u2014 " + c.name;
    } else {
        title = "Bode plot of " + std::to_string(circuits.size()) + " circuits";
    }
    return BodeStream(title, labels, static_cast<double>(to_ld(plan.front())), static_cast<double>(to_ld(plan.back())),
                      look);
}

BodePlot tolerance_plot(const ToleranceTables& r, const std::string& message, const std::vector<std::string>& tols,
                        const std::vector<studies::MaskRule>& masks) {
    BodePlot plot;
    plot.masks = masks;
    plot.deviation = true;
    const bool wc = r.corners != nullptr;
    std::string what;
    for (const std::string& t : tols) what += (what.empty() ? "" : ", ") + t;
    plot.title = (message.empty() ? r.circuit : message + " \u2014 " + r.circuit) + ": " + what;
    BodeCurve curve;
    curve.label = "nominal";
    for (std::size_t i = 0; i < r.runs->freqs.size(); ++i) {
        curve.freq.push_back(static_cast<double>(to_ld(r.runs->freqs[i])));
        curve.gain.push_back(static_cast<double>(r.runs->nominal_gain[i]));
        curve.phase.push_back(static_cast<double>(r.runs->nominal_phase[i]));
    }
    if (r.runs->analysed() > 0) {
        auto band = [&](const std::string& label, double opacity, auto lo, auto hi) {
            BodeBand b;
            b.label = label;
            b.opacity = opacity;
            for (std::size_t i = 0; i < r.runs->freqs.size(); ++i) {
                b.gain_lo.push_back(static_cast<double>(lo(r.env->gain[i])));
                b.gain_hi.push_back(static_cast<double>(hi(r.env->gain[i])));
                b.phase_lo.push_back(static_cast<double>(lo(r.env->phase[i])));
                b.phase_hi.push_back(static_cast<double>(hi(r.env->phase[i])));
            }
            curve.bands.push_back(std::move(b));
        };
        const std::string n = std::to_string(r.runs->analysed());
        if (wc) {
            band((r.corners->exhaustive ? "all " + n + " corners" : n + " sampled corners") + ": min to max", 0.25,
                 [](const Envelope& e) { return e.min; }, [](const Envelope& e) { return e.max; });
        } else {
            band(n + " runs: min to max", 0.18, [](const Envelope& e) { return e.min; }, [](const Envelope& e) { return e.max; });
            band("1st to 99th percentile", 0.30, [](const Envelope& e) { return e.p1; }, [](const Envelope& e) { return e.p99; });
        }
    }
    plot.curves.push_back(std::move(curve));
    return plot;
}

}  // namespace korvu::plot
