// Bode plots: the phase unwrapped, the legend clear of the data, the panels asked for, real
// text in the SVG, gaps where the gain is zero, and a bounded memory however long the sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>

#include "open_circuit/response.h"
#include "circuit/record.h"
#include "plot/bode_plot.h"
#include "cli_support.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace korvu;
using namespace korvu::test;
using plot::BodeOptions;
using plot::BodeQuantity;
using plot::BodeRect;
using plot::BodeStream;

namespace {

double logspace(int i, int n, double f0, double f1) { return f0 * std::pow(f1 / f0, static_cast<double>(i) / (n - 1)); }

// The phase of a pole pair below an inversion, as the engine gives it: within +-180.
double wrapped(double deg) { return std::remainder(deg, 360.0); }

// The largest step between neighbouring drawn points, in pixels.
double largest_step(const std::vector<std::array<double, 2>>& pts) {
    double m = 0;
    for (std::size_t i = 1; i < pts.size(); ++i) m = std::max(m, std::abs(pts[i][1] - pts[i - 1][1]));
    return m;
}

TEST(BodeStream, PhaseIsUnwrappedAcrossTheHalfTurnUnlessAskedToWrap) {
    // An inverting stage whose phase falls from -90 through -180 to -270: the engine jumps
    // from -179.99 to +179.99 there.
    for (bool wrap : {false, true}) {
        BodeStream s("ce", {"ce"}, 10, 1e6, BodeOptions{{BodeQuantity::Phase}, wrap});
        const int n = 400;
        for (int i = 0; i < n; ++i) {
            const double f = logspace(i, n, 10, 1e6);
            s.add(0, f, 20, wrapped(-90 - 180 * static_cast<double>(i) / (n - 1)), 1e3, 1e3);
        }
        const BodeStream::Layout L = s.layout();
        ASSERT_EQ(L.points.size(), 1u);
        const BodeRect& r = L.panels[0];
        for (const auto& p : L.points[0]) EXPECT_TRUE(p[1] >= r.y - 0.01 && p[1] <= r.y + r.h + 0.01) << wrap;
        if (!wrap) {
            EXPECT_LT(L.ranges[0][0], -265);
            EXPECT_GT(L.ranges[0][1], -95);
            EXPECT_LT(largest_step(L.points[0]), 5);
        } else {
            EXPECT_GE(L.ranges[0][0], -180);
            EXPECT_LE(L.ranges[0][1], 180);
            EXPECT_GT(largest_step(L.points[0]), r.h * 0.8) << "the wrapped form jumps across the panel";
        }
    }
}

TEST(BodeStream, GroupDelayOfAPureDelayIsItsDelay) {
    // A phase of -360 f tau degrees, turning many times, is a delay of tau at every frequency.
    const double tau = 2e-6;
    BodeStream s("delay", {"d"}, 1e3, 1e6, BodeOptions{{BodeQuantity::Delay}, false});
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const double f = logspace(i, n, 1e3, 1e6);
        s.add(0, f, 0, wrapped(-360 * f * tau), 1, 1);
    }
    const BodeStream::Layout L = s.layout();
    EXPECT_LT(L.ranges[0][0], tau);
    EXPECT_GT(L.ranges[0][1], tau);
    EXPECT_LT(L.ranges[0][1] - L.ranges[0][0], 0.5 * tau);
    EXPECT_FALSE(L.points[0].empty());
}

bool inside(const BodeRect& r, const std::array<double, 2>& p) {
    return p[0] >= r.x && p[0] <= r.x + r.w && p[1] >= r.y && p[1] <= r.y + r.h;
}

TEST(BodeStream, TheLegendCoversNoData) {
    struct Case {
        const char* name;
        double (*gain)(double t, int curve);  // t from 0 to 1 across the sweep
        bool outside;
    };
    const Case cases[] = {
        // High on the right, where the legend used to sit.
        {"rising", [](double t, int k) { return -40 + 40 * t - k; }, false},
        {"falling", [](double t, int k) { return -40 * t - k; }, false},
        {"a notch", [](double t, int k) { return -40 * std::exp(-std::pow((t - 0.5) / 0.1, 2)) - k; }, false},
        // Sweeping the whole panel up and down: no corner is free.
        {"everywhere", [](double t, int k) { return std::sin(t * 60 + k) * 20; }, true},
    };
    for (const Case& c : cases) {
        BodeStream s("legend", {"first circuit with a long name", "second"}, 10, 1e5);
        const int n = 3000;
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < n; ++i) {
                const double t = static_cast<double>(i) / (n - 1);
                s.add(static_cast<std::size_t>(k), logspace(i, n, 10, 1e5), c.gain(t, k), 4 * c.gain(t, k), 1, 1);
            }
        const BodeStream::Layout L = s.layout();
        ASSERT_GT(L.legend.w, 0) << c.name;
        EXPECT_EQ(L.legend_outside, c.outside) << c.name;
        for (const auto& panel : L.points)
            for (const auto& p : panel) ASSERT_FALSE(inside(L.legend, p)) << c.name << " at " << p[0] << "," << p[1];
        if (L.legend_outside)
            for (const BodeRect& r : L.panels) EXPECT_LE(L.legend.y + L.legend.h, r.y) << c.name;
    }
}

TEST(BodeStream, AZeroGainIsAGapInTheGainAndPhase) {
    BodeStream s("gap", {"g"}, 1, 1e4, BodeOptions{{BodeQuantity::Gain, BodeQuantity::Phase, BodeQuantity::Zin}, false});
    const int n = 1000;
    for (int i = 0; i < n; ++i) {
        const bool zero = i >= 400 && i < 600;
        s.add(0, logspace(i, n, 1, 1e4), zero ? GAIN_FLOOR : -3, zero ? 0 : -45, 50, 50);
    }
    const BodeStream::Layout L = s.layout();
    // The gap: from 10^1.6 to 10^2.4 Hz, nothing drawn in the gain and phase panels.
    for (int panel = 0; panel < 3; ++panel) {
        const BodeRect& r = L.panels[static_cast<std::size_t>(panel)];
        const double x0 = r.x + r.w * (1.61 / 4), x1 = r.x + r.w * (2.39 / 4);
        int in_gap = 0;
        for (const auto& p : L.points[static_cast<std::size_t>(panel)]) in_gap += p[0] > x0 && p[0] < x1;
        if (panel < 2) EXPECT_EQ(in_gap, 0) << panel;
        else EXPECT_GT(in_gap, 0) << "the impedance is still there";
    }
    // And the same as a file, with the note.
    const fs::path svg = fs::temp_directory_path() / ("korvu-gap-" + std::to_string(::getpid()) + ".svg");
    s.write(svg.string(), plot::PlotFormat::SVG);
    const std::string text = read_file(svg);
    fs::remove(svg);
    EXPECT_NE(text.find(">Shaded: the gain is exactly zero there, with no value in dB</text>"), std::string::npos);
}

TEST(BodeStream, MemoryStaysBoundedHoweverLongTheSweep) {
    // A clean curve, one that wraps and breaks at every point, and interleaved zero gains.
    for (int kind = 0; kind < 3; ++kind) {
        BodeStream s("long", {"a", "b"}, 1, 1e6,
                     BodeOptions{{BodeQuantity::Gain, BodeQuantity::Phase, BodeQuantity::Zin, BodeQuantity::Zout,
                                  BodeQuantity::Delay},
                                 kind == 1});
        const int n = 2'000'000;
        std::size_t at_half = 0;
        for (int i = 0; i < n; ++i) {
            const double f = logspace(i, n, 1, 1e6);
            const double phase = kind == 1 ? (i % 2 ? 179 : -179) : -std::atan(f / 1e3) * 57.3;
            const double gain = kind == 2 && i % 3 == 0 ? GAIN_FLOOR : -10;
            for (std::size_t k = 0; k < 2; ++k) s.add(k, f, gain, phase, 1e3 + i, 1e3);
            if (i == n / 2) at_half = s.stored();
        }
        EXPECT_LE(s.stored(), s.stored_bound()) << kind;
        EXPECT_LT(s.stored_bound(), 2'000'000u) << "the bound is small beside the sweep";
        EXPECT_LT(s.stored(), at_half * 2 + 1000) << kind;
    }
}

// ---- Through korvu sweep. ----

class BodeCommand : public Sandbox {};

const std::vector<Part> CE = {{K_R, {1, 4, 0, 0}, {47e3}},
                              {K_R, {2, 4, 0, 0}, {4700}},
                              {K_R, {3, 4, 0, 0}, {100}},
                              {K_C, {3, 4, 0, 0}, {10e-6L}},
                              {K_BJT, {1, 2, 3, 0}, {150, 1e-3L, 300e6L, 4e-12L, 8e-12L, 1e-12L}}};

TEST_F(BodeCommand, PanelsAsAskedWithTheirLabelsAsText) {
    write_circuit(dir / "CE.DAT", {4, 1, 2, 4}, "common emitter", CE);
    struct Case {
        const char* plot;
        std::vector<std::string> shown, not_shown;
    };
    const Case cases[] = {
        {nullptr, {"Gain (dB)", "Phase (degrees)"}, {"|Zin|", "|Zout|", "Group delay"}},
        {"gain,zin,delay", {"Gain (dB)", "|Zin| (Ω)", "Group delay ("}, {"Phase (degrees)", "|Zout|"}},
        {"zout", {"|Zout| (Ω)"}, {"Gain (dB)", "Phase (degrees)"}},
    };
    for (const Case& c : cases) {
        const CliRun r = run_korvu(std::string("sweep CE.DAT --from 10 --to 1e8 --svg o.svg --png o.png") +
                                       (c.plot ? std::string(" --plot ") + c.plot : ""),
                                   dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string svg = read_file(dir / "o.svg");
        for (const std::string& s : c.shown) EXPECT_NE(svg.find(">" + s), std::string::npos) << s;
        for (const std::string& s : c.not_shown) EXPECT_EQ(svg.find(">" + s), std::string::npos) << s;
        EXPECT_NE(svg.find(">common emitter \u2014 CE.DAT</text>"), std::string::npos);
        EXPECT_NE(svg.find(">Frequency (Hz)</text>"), std::string::npos);
        EXPECT_NE(svg.find(">1 kHz</text>"), std::string::npos);
        EXPECT_EQ(svg.find("glyph"), std::string::npos) << "text as outlines";
        EXPECT_EQ(read_file(dir / "o.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
    }
    for (const char* bad : {"gain,volume", "phase,phase", ""}) {
        const CliRun r = run_korvu(std::string("sweep CE.DAT --svg o2.svg --plot '") + bad + "'", dir);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--plot"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "o2.svg"));
    }
}

}  // namespace

namespace {

// ---- Axes for a report: labelled ticks at both ends, in SI units. ----

struct YTick {
    double value;
    std::string label;
};

// The plot as an SVG, and each panel's y-axis labels (right-aligned left of the panel) with
// the value at their height, bottom to top.
std::vector<std::vector<YTick>> drawn_ticks(BodeStream& s, std::string* svg_text = nullptr) {
    const BodeStream::Layout L = s.layout();
    const fs::path svg = fs::temp_directory_path() / ("korvu-ticks-" + std::to_string(::getpid()) + ".svg");
    s.write(svg.string(), plot::PlotFormat::SVG);
    const std::string text = read_file(svg);
    fs::remove(svg);
    if (svg_text) *svg_text = text;
    std::vector<std::vector<YTick>> out(L.panels.size());
    const std::regex label("<text font-size=\"12\" text-anchor=\"end\" x=\"([0-9.]+)\" y=\"([0-9.]+)\">([^<]*)</text>");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), label); it != std::sregex_iterator(); ++it) {
        const double y = std::stod((*it)[2]) - 0.73 * 12 * 0.5 - 0.5;  // the tick line under the label
        for (std::size_t i = 0; i < L.panels.size(); ++i) {
            const BodeRect& r = L.panels[i];
            if (std::stod((*it)[1]) > r.x || y < r.y - 1 || y > r.y + r.h + 1) continue;
            const double v = L.ranges[i][0] + (r.y + r.h - y) / r.h * (L.ranges[i][1] - L.ranges[i][0]);
            out[i].push_back({v, (*it)[3]});
        }
    }
    for (auto& panel : out)
        std::sort(panel.begin(), panel.end(), [](const YTick& a, const YTick& b) { return a.value < b.value; });
    return out;
}

TEST(BodeAxes, EveryPanelEndsOnLabelledTicksJustBeyondItsData) {
    struct Case {
        const char* name;
        BodeQuantity q;
        double lo, hi;  // the data's span: dB, ohms or seconds
        int curves;
        const char* unit;   // every label ends with it
        const char* title;  // the axis title, when it says the unit
    };
    const Case cases[] = {
        {"Zout within 2.554-2.591 mohm", BodeQuantity::Zout, 2.554e-3, 2.591e-3, 1, "mΩ", nullptr},
        {"a Zin peak of 401 ohm", BodeQuantity::Zin, 47, 401, 1, "Ω", nullptr},
        {"Zin over decades", BodeQuantity::Zin, 20, 3e5, 1, "Ω", nullptr},
        {"group delay up to 1.6 us", BodeQuantity::Delay, 0.2e-6, 1.6e-6, 1, "", "Group delay (µs)"},
        {"group delay of ns", BodeQuantity::Delay, 3e-9, 40e-9, 1, "", "Group delay (ns)"},
        {"three circuits' gains up to 0 dB", BodeQuantity::Gain, -43, 0, 3, "", nullptr},
        {"a gain of a few hundredths of a dB", BodeQuantity::Gain, -0.137, -0.001, 1, "", nullptr},
    };
    const bool log_scale[] = {true, true, true, false, false, false, false};
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        std::vector<std::string> labels;
        for (int k = 0; k < c.curves; ++k) labels.push_back("circuit " + std::to_string(k));
        BodeStream s("axes", labels, 10, 1e5, BodeOptions{{c.q}, false});
        const int points = 500;
        for (int k = 0; k < c.curves; ++k)
            for (int i = 0; i < points; ++i) {
                // A bump from lo up to hi and back, lower for each further circuit.
                const double t = std::sin(M_PI * i / (points - 1)) / (1 + k);
                const double v = log_scale[n] ? c.lo * std::pow(c.hi / c.lo, t) : c.lo + (c.hi - c.lo) * t;
                const double f = logspace(i, points, 10, 1e5);
                if (c.q == BodeQuantity::Delay) {
                    // A phase whose slope is this delay.
                    static double phase = 0, last_f = 10;
                    if (i == 0) phase = 0, last_f = f;
                    phase -= 360 * v * (f - last_f);
                    last_f = f;
                    s.add(static_cast<std::size_t>(k), f, -3, std::remainder(phase, 360.0), 1, 1);
                } else {
                    s.add(static_cast<std::size_t>(k), f, c.q == BodeQuantity::Gain ? v : -3, -45,
                          c.q == BodeQuantity::Zin ? v : 1, c.q == BodeQuantity::Zout ? v : 1);
                }
            }
        std::string svg;
        const auto ticks = drawn_ticks(s, &svg);
        const BodeStream::Layout L = s.layout();
        const std::vector<YTick>& t = ticks[0];
        EXPECT_GE(t.size(), 2u) << "labelled ticks";
        if (t.size() < 2) continue;
        const double top = log_scale[n] ? std::log10(c.hi) : c.hi, bottom = log_scale[n] ? std::log10(c.lo) : c.lo;
        const double step = std::abs(L.ranges[0][1] - L.ranges[0][0]) * 0.004;  // a pixel, about
        // The data in the axis, a tick at each end, and none beyond the first past the data.
        EXPECT_NEAR(t.back().value, L.ranges[0][1], 2 * step) << "the axis ends on a tick at the top";
        EXPECT_NEAR(t.front().value, L.ranges[0][0], 2 * step) << "and on one at the bottom";
        if (c.q != BodeQuantity::Delay) {
            EXPECT_GE(L.ranges[0][1], top - 1e-9);
            EXPECT_LE(L.ranges[0][0], bottom + 1e-9);
            EXPECT_LT(t[t.size() - 2].value, top - step) << "an empty band above the curve";
            EXPECT_GT(t[1].value, bottom + step) << "an empty band below the curve";
        }
        for (const YTick& k : t) {
            EXPECT_EQ(k.label.find("e-"), std::string::npos) << k.label;
            const std::string unit = c.unit;
            EXPECT_TRUE(k.label.size() >= unit.size() && k.label.compare(k.label.size() - unit.size(), unit.size(), unit) == 0)
                << k.label;
        }
        if (c.title) EXPECT_NE(svg.find(std::string(">") + c.title + "</text>"), std::string::npos);
    }
}

}  // namespace

namespace {

// ---- The plot's options through korvu sweep and korvu tolerance. ----

class BodeLook : public Sandbox {};

const std::vector<Part> RC = {{K_R, {1, 2, 0, 0}, {1000}}, {K_C, {2, 3, 0, 0}, {1e-6L}}};

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A PNG's width and height from its header.
std::array<unsigned, 2> png_size(const std::string& png) {
    auto be = [&](std::size_t at) {
        unsigned v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png.at(at + i));
        return v;
    };
    return {be(16), be(20)};
}

TEST_F(BodeLook, LimitsSizeDashesAndOverlays) {
    write_circuit(dir / "LP.DAT", {3, 1, 2, 3}, "low-pass", RC);
    write_circuit(dir / "LP2.DAT", {3, 1, 2, 3}, "", {{K_R, {1, 2, 0, 0}, {2000}}, {K_C, {2, 3, 0, 0}, {1e-6L}}});
    ASSERT_EQ(run_korvu("sweep LP.DAT --from 10 --to 1e5 --csv m.csv", dir).status, 0);
    // A measured S21 of -6 dB and -30 degrees, in MHz, with a comment.
    write_file(dir / "m.s2p", "! measured\n# MHz S DB R 50\n0.001 0 0 -6 -30 -6 -30 0 0\n0.01 0 0 -6 -30\n-6 -30 0 0\n");
    const CliRun r = run_korvu("sweep LP.DAT LP2.DAT --from 10 --to 1e5 --svg o.svg --png o.png --xlim 100..10k "
                               "--ylim gain=-60..5 --ylim phase=-90..0 --size 800x600 --dpi 192 "
                               "--overlay m.csv --overlay m.s2p",
                               dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = read_file(dir / "o.svg");
    EXPECT_NE(svg.find("width=\"800\" height=\"600\""), std::string::npos);
    EXPECT_EQ(png_size(read_file(dir / "o.png")), (std::array<unsigned, 2>{1600, 1200})) << "800x600 at 192 dpi";
    // The frequency axis from 100 Hz to 10 kHz only.
    EXPECT_NE(svg.find(">100 Hz</text>"), std::string::npos);
    EXPECT_NE(svg.find(">10 kHz</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">10 Hz</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">100 kHz</text>"), std::string::npos);
    // The gain axis as asked: ticks within -60..5, none beyond.
    EXPECT_NE(svg.find(">-60</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">-80</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">20</text>"), std::string::npos);
    // Four curves, each in both panels: the first solid, the other three dashed, each its own way.
    const std::regex curve("<path d=\"[^\"]*\" fill=\"none\" stroke=\"(#[0-9a-f]+)\" stroke-width=\"2\"( stroke-dasharray=\"([^\"]*)\")?");
    std::vector<std::string> dashes;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), curve); it != std::sregex_iterator(); ++it)
        dashes.push_back((*it)[3]);
    ASSERT_EQ(dashes.size(), 4u * 2 + 4) << "four curves in two panels and four legend lines";
    for (std::size_t panel = 0; panel < 2; ++panel) {
        EXPECT_EQ(dashes[panel * 4], "");
        std::set<std::string> seen;
        for (std::size_t k = 1; k < 4; ++k) {
            EXPECT_NE(dashes[panel * 4 + k], "") << k;
            seen.insert(dashes[panel * 4 + k]);
        }
        EXPECT_EQ(seen.size(), 3u);
    }
    for (const char* label : {">m.csv</text>", ">m.s2p</text>", ">LP.DAT: low-pass</text>", ">LP2.DAT</text>"})
        EXPECT_NE(svg.find(label), std::string::npos) << label;

    // The same look for a tolerance plot.
    const CliRun t = run_korvu("tolerance LP.DAT --tol R=5% --runs 50 --from 10 --to 1e5 --svg t.svg --size 700x500 "
                               "--ylim gain=-40..0 --overlay m.s2p",
                               dir);
    ASSERT_EQ(t.status, 0) << t.err;
    const std::string tsvg = read_file(dir / "t.svg");
    EXPECT_NE(tsvg.find("width=\"700\" height=\"500\""), std::string::npos);
    EXPECT_NE(tsvg.find(">m.s2p</text>"), std::string::npos);
    EXPECT_NE(tsvg.find(">-40</text>"), std::string::npos);
    EXPECT_EQ(count(tsvg, "stroke-dasharray"), 3u) << "the overlay dashed in both panels and the legend";
}

TEST(BodeOverlayFile, TheGainAndPhaseOfEachFormat) {
    const fs::path d = fs::temp_directory_path() / ("korvu-overlay-" + std::to_string(::getpid()));
    fs::create_directories(d);
    struct Case {
        const char* name;
        std::string text;
        double f0, gain0, phase0;
        double zin0;  // NaN: none
    };
    const Case cases[] = {
        {"m.csv", "frequency_Hz,gain_dB,phase_deg,zin_ohm,zout_ohm\n2000,-3,-45,1414,707\n1000,-1,-20,1100,900\n", 1000, -1, -20, 1100},
        {"short.csv", "# a bench note\n1e3,-2.5,10\n", 1000, -2.5, 10, NAN},
        {"ma.s2p", "# KHZ S MA R 50\n1 0 0 0.5 30 0 0 0 0\n", 1000, 20 * std::log10(0.5), 30, NAN},
        {"ri.s2p", "# HZ S RI\n1000 0 0 0 0.1 0 0 0 0\n", 1000, -20, 90, NAN},
        {"db.S2P", "!c\n#  GHz  s  dB\n1e-6 0 0 -6 -30 0 0 0 0\n", 1000, -6, -30, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(d / c.name, c.text);
        const plot::BodeOverlay m = plot::read_overlay((d / c.name).string());
        EXPECT_EQ(m.label, c.name);
        ASSERT_FALSE(m.freq.empty());
        EXPECT_NEAR(m.freq[0], c.f0, 1e-9);
        EXPECT_NEAR(m.gain[0], c.gain0, 1e-9);
        EXPECT_NEAR(m.phase[0], c.phase0, 1e-9);
        if (std::isnan(c.zin0)) EXPECT_TRUE(std::isnan(m.zin[0]));
        else EXPECT_EQ(m.zin[0], c.zin0);
        EXPECT_TRUE(std::is_sorted(m.freq.begin(), m.freq.end()));
    }
    fs::remove_all(d);
}

TEST_F(BodeLook, FaultsOfTheLookAreOneLineAndNoFile) {
    write_circuit(dir / "LP.DAT", {3, 1, 2, 3}, "low-pass", RC);
    write_file(dir / "bad.csv", "frequency_Hz,gain_dB,phase_deg\n100,-1,-2\n200,x,-3\n");
    write_file(dir / "y.y2p", "# HZ Y RI\n");
    write_file(dir / "t2.s2p", "[Version] 2.0\n");
    fs::create_directory(dir / "dir.csv");
    struct Case {
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"--xlim 10k..100", "--xlim"},
        {"--xlim 0..100", "--xlim"},
        {"--xlim 100", "--xlim"},
        {"--ylim volume=1..2", "--ylim"},
        {"--ylim gain", "--ylim"},
        {"--ylim zin=-1..10", "--ylim"},
        {"--ylim zin=1..10", "no zin panel"},
        {"--ylim gain=1..2 --ylim gain=3..4", "twice"},
        {"--size 100x100", "--size"},
        {"--size 800", "--size"},
        {"--size 800x200", "panels need"},
        {"--dpi 0", "--dpi"},
        {"--dpi 1000 --size 10000x10000", "--dpi"},
        {"--overlay missing.csv", "missing.csv"},
        {"--overlay dir.csv", "dir.csv"},
        {"--overlay bad.csv", "bad.csv' line 3"},
        {"--overlay y.y2p", ".s2p"},
        {"--overlay t2.s2p", "Touchstone 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = run_korvu(std::string("sweep LP.DAT --svg o.svg ") + c.args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(dir / "o.svg"));
    }
}

}  // namespace
