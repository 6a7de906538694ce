// The masks drawn on a Bode plot, and the panel of a tolerance band's deviation from the
// nominal curve.
#include <gtest/gtest.h>

#include <cmath>

#include "plot/bode_plot.h"
#include "studies/mask.h"

using namespace korvu;
using plot::BodeBand;
using plot::BodeOptions;
using plot::BodeQuantity;
using plot::BodeRect;
using plot::BodeStream;
using studies::parse_mask;

namespace {

double logspace(int i, int n, double f0, double f1) { return f0 * std::pow(f1 / f0, static_cast<double>(i) / (n - 1)); }

// A low-pass of 1 kHz, its gain from 0 to -40 dB over 100 Hz..100 kHz.
BodeStream low_pass(BodeOptions o = {}) {
    BodeStream s("low-pass", {"nominal"}, 100, 1e5, o);
    for (int i = 0; i < 61; ++i) {
        const double f = logspace(i, 61, 100, 1e5), r = f / 1e3;
        s.add(0, f, -10 * std::log10(1 + r * r), -std::atan(r) * 180 / M_PI, 1e3, 1e3);
    }
    return s;
}

struct Axes {
    BodeRect r;
    double lo, hi, flo, fhi;
    double px(double f) const { return r.x + (std::log10(f) - flo) / (fhi - flo) * r.w; }
    double py(double v) const { return r.y + r.h - (v - lo) / (hi - lo) * r.h; }
};
Axes axes(const BodeStream::Layout& L, std::size_t panel) {
    return {L.panels[panel], L.ranges[panel][0], L.ranges[panel][1], 2, 5};
}

TEST(MaskPlot, EachLimitShadesItsForbiddenSideOverItsBand) {
    BodeStream s = low_pass();
    s.add_mask(parse_mask("gain<=-45dB@10k..100k"));  // below the data: the axis reaches it
    s.add_mask(parse_mask("gain>=-1dB@..300"));
    s.add_mask(parse_mask("phase=-45+-10@1k"));
    s.add_mask(parse_mask("zin>=1k@100"));           // no such panel: not drawn
    s.add_mask(parse_mask("gain<=0@1meg.."));        // beyond the axis: not drawn
    const BodeStream::Layout L = s.layout();
    ASSERT_EQ(L.forbidden.size(), 2u);
    const Axes g = axes(L, 0), p = axes(L, 1);
    EXPECT_LE(g.lo, -45);
    ASSERT_EQ(L.forbidden[0].size(), 2u);
    const BodeRect& above = L.forbidden[0][0];
    EXPECT_NEAR(above.x, g.px(1e4), 1e-9);
    EXPECT_NEAR(above.x + above.w, g.px(1e5), 1e-9);
    EXPECT_NEAR(above.y, g.r.y, 1e-9);
    EXPECT_NEAR(above.y + above.h, g.py(-45), 1e-9);
    const BodeRect& below = L.forbidden[0][1];
    EXPECT_NEAR(below.x, g.r.x, 1e-9) << "'..300' starts at the axis";
    EXPECT_NEAR(below.x + below.w, g.px(300), 1e-9);
    EXPECT_NEAR(below.y, g.py(-1), 1e-9);
    EXPECT_NEAR(below.y + below.h, g.r.y + g.r.h, 1e-9);
    // An EQUAL at one frequency: a stripe above and below its window.
    ASSERT_EQ(L.forbidden[1].size(), 2u);
    for (const BodeRect& r : L.forbidden[1]) {
        EXPECT_NEAR(r.x + r.w / 2, p.px(1e3), 1e-9);
        EXPECT_NEAR(r.w, 3, 1e-9);
    }
    EXPECT_NEAR(L.forbidden[1][0].y + L.forbidden[1][0].h, p.py(-35), 1e-9);
    EXPECT_NEAR(L.forbidden[1][1].y, p.py(-55), 1e-9);
    EXPECT_GT(L.legend.w, 0) << "the shading is named";
}

TEST(MaskPlot, ImpedanceAndDelayMasksGoOnTheirLogAndLinearAxes) {
    BodeStream s = low_pass(BodeOptions{{BodeQuantity::Zin, BodeQuantity::Delay}, false});
    s.add_mask(parse_mask("zin<=4.7k@1k.."));
    s.add_mask(parse_mask("delay>=10us@..1k"));
    const BodeStream::Layout L = s.layout();
    const Axes z = axes(L, 0), d = axes(L, 1);
    ASSERT_EQ(L.forbidden[0].size(), 1u);
    EXPECT_NEAR(L.forbidden[0][0].y + L.forbidden[0][0].h, z.py(std::log10(4700)), 1e-9);
    EXPECT_NEAR(L.forbidden[0][0].x + L.forbidden[0][0].w, z.r.x + z.r.w, 1e-9) << "'1k..' runs to the axis' end";
    ASSERT_EQ(L.forbidden[1].size(), 1u);
    EXPECT_NEAR(L.forbidden[1][0].y, d.py(10e-6), 1e-9);
}

TEST(MaskPlot, TheDelayPanelDrawsTheDelayTheMasksHold) {
    // A phase of -3.6 f^2 degrees on an uneven grid: the masks' group delay is f / 50 s
    // inside (0.04 s at 2 Hz), where a plain centred difference gives 0.05 s.
    BodeStream s("delay", {"d"}, 1, 4, BodeOptions{{BodeQuantity::Delay}, false});
    const double f[] = {1, 2, 4}, p[] = {-3.6, -14.4, -57.6};
    for (int i = 0; i < 3; ++i) s.add(0, f[i], 0, p[i], 1, 1);
    double want[3];
    studies::group_delay(f, p, 3, want);
    const BodeStream::Layout L = s.layout();
    ASSERT_EQ(L.points[0].size(), 3u);
    const BodeRect& r = L.panels[0];
    for (int i = 0; i < 3; ++i) {
        const double v = L.ranges[0][0] + (r.y + r.h - L.points[0][i][1]) / r.h * (L.ranges[0][1] - L.ranges[0][0]);
        EXPECT_NEAR(v, want[i], 1e-9) << i;
    }
    EXPECT_NEAR(want[1], 0.04, 1e-15);
}

TEST(MaskPlot, TheDeviationPanelShowsAFewPercentAroundZero) {
    // A band of +-5 % in gain (about +-0.42 dB) around a curve falling 40 dB.
    BodeStream s = low_pass();
    std::vector<double> f, g;
    BodeBand b;
    b.label = "spread";
    for (int i = 0; i < 61; ++i) {
        f.push_back(logspace(i, 61, 100, 1e5));
        const double r = f.back() / 1e3;
        g.push_back(-10 * std::log10(1 + r * r));
        b.gain_lo.push_back(g.back() + 20 * std::log10(0.95));
        b.gain_hi.push_back(g.back() + 20 * std::log10(1.05));
        b.phase_lo.push_back(-std::atan(r) * 180 / M_PI - 1);
        b.phase_hi.push_back(-std::atan(r) * 180 / M_PI + 1);
    }
    s.add_band(0, f, b);
    s.add_deviation(0, f, g);
    const BodeStream::Layout L = s.layout();
    ASSERT_EQ(L.panels.size(), 3u);
    EXPECT_EQ(L.titles[2], "Deviation from nominal (dB)");
    EXPECT_LE(L.ranges[2][0], 20 * std::log10(0.95));
    EXPECT_GE(L.ranges[2][1], 20 * std::log10(1.05));
    EXPECT_GE(L.ranges[2][0], -1) << "the axis fits the spread, not the gain's";
    EXPECT_LE(L.ranges[2][1], 1);
    // The nominal is the line at 0 dB.
    const Axes d = axes(L, 2);
    ASSERT_FALSE(L.points[2].empty());
    for (const auto& pt : L.points[2]) EXPECT_NEAR(pt[1], d.py(0), 1e-9);
}

TEST(MaskPlot, SvgAndPngCarryMasksAndDeviation) {
    plot::BodePlot p;
    p.title = "masks";
    plot::BodeCurve c;
    c.label = "nominal";
    BodeBand b;
    b.label = "runs";
    for (int i = 0; i < 31; ++i) {
        const double f = logspace(i, 31, 100, 1e5), r = f / 1e3;
        c.freq.push_back(f);
        c.gain.push_back(-10 * std::log10(1 + r * r));
        c.phase.push_back(-std::atan(r) * 180 / M_PI);
        b.gain_lo.push_back(c.gain.back() - 0.4), b.gain_hi.push_back(c.gain.back() + 0.4);
        b.phase_lo.push_back(c.phase.back() - 2), b.phase_hi.push_back(c.phase.back() + 2);
    }
    c.bands.push_back(b);
    p.curves.push_back(c);
    const std::string plain = plot::bode_bytes(p, plot::PlotFormat::SVG);
    p.masks = {parse_mask("gain<=-30dB@10k..100k")};
    p.deviation = true;
    const std::string svg = plot::bode_bytes(p, plot::PlotFormat::SVG);
    EXPECT_EQ(plain.find("Deviation from nominal"), std::string::npos);
    EXPECT_NE(svg.find("Deviation from nominal (dB)"), std::string::npos);
    EXPECT_NE(svg.find("outside a mask"), std::string::npos);
    EXPECT_GT(svg.size(), plain.size());
    const std::string png = plot::bode_bytes(p, plot::PlotFormat::PNG);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_NE(png, plot::bode_bytes(plot::BodePlot{p.title, p.curves, {}, false}, plot::PlotFormat::PNG));
}

}  // namespace
