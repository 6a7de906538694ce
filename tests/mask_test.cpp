// Response masks: their text, their margins on small sweeps, and the group delay the masks,
// the plots and the Python module share.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "studies/mask.h"

using namespace korvu::studies;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(Mask, ParsesEveryForm) {
    struct Case {
        const char* text;
        MaskQuantity q;
        MaskOp op;
        double limit, tolerance, f_lo, f_hi, weight;
    };
    using Q = MaskQuantity;
    using O = MaskOp;
    const Case cases[] = {
        {"gain<=-40dB@10k..100k", Q::GAIN, O::AT_MOST, -40, 0, 1e4, 1e5, 1},
        {"gain>=-1dB@..1k", Q::GAIN, O::AT_LEAST, -1, 0, 0, 1e3, 1},
        {"phase>=-180@1k..2k", Q::PHASE, O::AT_LEAST, -180, 0, 1e3, 2e3, 1},
        {" PHASE >= -90deg @ 1k ", Q::PHASE, O::AT_LEAST, -90, 0, 1e3, 1e3, 1},
        {"phase<=45\u00b0@10k..", Q::PHASE, O::AT_MOST, 45, 0, 1e4, INF, 1},
        {"gd<=2us@1k..10k", Q::DELAY, O::AT_MOST, 2e-6, 0, 1e3, 1e4, 1},
        {"Delay>=1.5ms@100Hz..1kHz", Q::DELAY, O::AT_LEAST, 1.5e-3, 0, 100, 1e3, 1},
        {"delay<=10n@1meg", Q::DELAY, O::AT_MOST, 10e-9, 0, 1e6, 1e6, 1},
        {"delay<=1@1", Q::DELAY, O::AT_MOST, 1, 0, 1, 1, 1},
        {"zin>=4.7kOhm@..20k", Q::ZIN, O::AT_LEAST, 4700, 0, 0, 2e4, 1},
        {"zout<=1meg@1k", Q::ZOUT, O::AT_MOST, 1e6, 0, 1e3, 1e3, 1},
        {"zout=600+-60@300..3.4k", Q::ZOUT, O::EQUAL, 600, 60, 300, 3400, 1},
        {"gain=0dB\u00b10.5dB@1k..10k,weight=2", Q::GAIN, O::EQUAL, 0, 0.5, 1e3, 1e4, 2},
        {"zin = 50 \u03a9 \u00b1 5 \u03a9 @ 1G", Q::ZIN, O::EQUAL, 50, 5, 1e9, 1e9, 1},
        {"gain<=-3dB@1k..1k, Weight = 0.5", Q::GAIN, O::AT_MOST, -3, 0, 1e3, 1e3, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const MaskRule r = parse_mask(c.text);
        EXPECT_EQ(r.quantity, c.q);
        EXPECT_EQ(r.op, c.op);
        EXPECT_DOUBLE_EQ(r.limit, c.limit);
        EXPECT_DOUBLE_EQ(r.tolerance, c.tolerance);
        EXPECT_DOUBLE_EQ(r.f_lo, c.f_lo);
        EXPECT_EQ(r.f_hi, c.f_hi);
        EXPECT_DOUBLE_EQ(r.weight, c.weight);
        EXPECT_EQ(r.text, c.text);
    }
}

TEST(Mask, RefusesNonsenseInOneLineNamingTheFault) {
    struct Case {
        const char* text;
        const char* why;  // after "'TEXT': "
    };
    const Case cases[] = {
        {"gain<=x@1k", "'x' is no number: give a gain in dB, as -3dB"},
        {"gain<=-40dBm@1k", "'-40dBm' is no number: give a gain in dB, as -3dB"},
        {"phase>=x@1k", "'x' is no number: give a phase in degrees, as -180"},
        {"delay<=2 us s@1k", "'2 us s' is no number: give a delay in seconds, as 2us"},
        {"zin>=abc@1k", "'abc' is no number: give an impedance in ohms, as 4.7k"},
        {"gain<=nan@1k", "'nan' is no number: give a gain in dB, as -3dB"},
        {"gain<=inf@1k", "'inf' is no number: give a gain in dB, as -3dB"},
        {"gain<=1e400@1k", "'1e400' is no number: give a gain in dB, as -3dB"},
        {"gain<=-40dB", "give the band after '@', as gain<=-40dB@10k..100k"},
        {"gain<=-40dB@1k@2k", "give one band, after one '@'"},
        {"gain-40dB@1k", "give a comparison, <=, >= or =, after the quantity"},
        {"gain<-40dB@1k", "'<' is no comparison: give <=, >= or ="},
        {"gain>-40dB@1k", "'>' is no comparison: give <=, >= or ="},
        {"level<=-40dB@1k", "'level' is no quantity: gain, phase, delay (or gd), zin or zout"},
        {"<=-40dB@1k", "name the quantity before the comparison: gain, phase, delay, zin or zout"},
        {"gain<=@1k", "give the limit after the comparison: a gain in dB, as -3dB"},
        {"gain=0dB@1k", "'=' needs a tolerance after +-, as gain=0dB+-1dB"},
        {"gain<=0+-1@1k", "a tolerance (+-) goes only with '='"},
        {"gain=0+-0@1k", "the tolerance after +- must be a number above 0, not '0'"},
        {"gain=0+--1@1k", "the tolerance after +- must be a number above 0, not '-1'"},
        {"gain=0+-@1k", "the tolerance after +- must be a number above 0, not ''"},
        {"zin>=-5@1k", "an impedance's magnitude is never below 0 ohm"},
        {"gain<=0@", "give the band after '@': LO..HI, ..HI, LO.. or one frequency"},
        {"gain<=0@..", "the band '..' needs at least one end, as ..1k or 10k.."},
        {"gain<=0@0..1k", "the band's frequency '0' is not above 0 Hz"},
        {"gain<=0@-5", "the band's frequency '-5' is not above 0 Hz"},
        {"gain<=0@..-1k", "the band's frequency '-1k' is not above 0 Hz"},
        {"gain<=0@10k..1k", "the band's low end 10k lies above its high end 1k"},
        {"gain<=0@1x", "'1x' is no frequency in Hz, as 10k"},
        {"gain<=0@1e400", "'1e400' is no frequency in Hz, as 10k"},
        {"gain<=0@inf", "'inf' is no frequency in Hz, as 10k"},
        {"gain<=0@1k,weight=0", "the weight must be a number above 0, not '0'"},
        {"gain<=0@1k,weight=-1", "the weight must be a number above 0, not '-1'"},
        {"gain<=0@1k,weight=nan", "the weight must be a number above 0, not 'nan'"},
        {"gain<=0@1k,foo", "after the band only ',weight=W' may follow, not 'foo'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_mask(c.text);
            ADD_FAILURE() << "taken";
        } catch (const StudyError& e) {
            EXPECT_EQ(e.about, StudyError::About::MASK);
            EXPECT_EQ(e.detail, "'" + std::string(c.text) + "': " + c.why);
            EXPECT_EQ(std::string(e.what()), "mask " + e.detail);
        }
    }
}

TEST(Mask, PointMarginIsTheDistanceInsideTheLimit) {
    struct Case {
        const char* mask;
        double value, margin;
    };
    const Case cases[] = {
        {"gain<=-40@1k", -45, 5},   {"gain<=-40@1k", -35, -5},  {"gain<=-40@1k", -40, 0},
        {"gain<=-40@1k", -INF, INF}, {"gain>=-1@1k", -0.5, 0.5}, {"gain>=-1@1k", -INF, -INF},
        {"gain=0+-1@1k", -INF, -INF}, {"zout=600+-60@1k", 650, 10}, {"zout=600+-60@1k", 520, -20},
        {"delay<=2u@1k", 1.5e-6, 0.5e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mask) + " at " + std::to_string(c.value));
        EXPECT_DOUBLE_EQ(point_margin(parse_mask(c.mask), c.value), c.margin);
    }
    EXPECT_TRUE(std::isnan(point_margin(parse_mask("gain<=0@1k"), NaN)));
}

TEST(Mask, MarginIsTheWorstPointOfTheBandEndsIncluded) {
    const double f[] = {100, 1e3, 1e4, 1e5};
    const double g[] = {0, -10, -42, -50};
    struct Case {
        const char* mask;
        double margin;
        std::size_t at;
        bool any;
    };
    const Case cases[] = {
        {"gain<=-40@10k..100k", 2, 2, true},
        {"gain<=-45@1k..", -35, 1, true},
        {"gain>=-45@..10k", 3, 2, true},
        {"gain<=-5@1k", 5, 1, true},        // one frequency, exactly a point of the sweep
        {"gain<=-5@1.0000000001k", 5, 1, true},  // an end within 1e-9 of a point holds it
        {"gain<=-5@1.00001k", INF, 4, false},
        {"gain>=-1@..100", 1, 0, true},
        {"gain<=0@500", INF, 4, false},     // no point in the band: met, with nothing to say
        {"gain=-10+-1@..1k", -9, 0, true},
        {"gain=-46+-4@10k..", 0, 2, true},  // both on the limit: the first of equals
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        const Margin m = mask_margin(parse_mask(c.mask), f, 4, g);
        EXPECT_DOUBLE_EQ(m.margin, c.margin);
        EXPECT_EQ(m.at, c.at);
        EXPECT_EQ(m.any, c.any);
    }
}

TEST(Mask, ANaNIsTheWorstPointAndBlocksCombineAsOneSweep) {
    const MaskRule r = parse_mask("gain<=-40@..1meg");
    const double f[] = {1, 2, 3, 4, 5, 6};
    const double g[] = {-50, -30, NaN, -20, -45, -10};
    const Margin whole = mask_margin(r, f, 6, g);
    EXPECT_TRUE(std::isnan(whole.margin));
    EXPECT_EQ(whole.at, 2u);
    EXPECT_FALSE(meets(whole));
    // Without the NaN the worst is -30 at 6 Hz, whichever way the sweep is cut.
    const double h[] = {-50, -30, -45, -20, -45, -10};
    for (std::size_t cut = 0; cut <= 6; ++cut) {
        SCOPED_TRACE(cut);
        Margin a = mask_margin(r, f, cut, h), b = mask_margin(r, f + cut, 6 - cut, h + cut);
        b.at += cut;
        const Margin m = worse_margin(a, b);
        EXPECT_EQ(m.margin, -30);
        EXPECT_EQ(m.at, 5u);
        EXPECT_TRUE(m.any);
    }
    EXPECT_TRUE(meets(Margin{0, 0, true}));
    EXPECT_TRUE(meets(mask_margin(r, f, 0, h)));
}

TEST(Mask, ABandWithoutAFrequencyOfTheSweepIsRefused) {
    const double f[] = {100, 1e3, 1e4, 1e5};
    const std::vector<MaskRule> good{parse_mask("gain<=0@..100"), parse_mask("gain<=0@100k.."), parse_mask("gain<=0@2k..20k")};
    EXPECT_NO_THROW(check_bands(good, f, 4));
    const std::vector<MaskRule> bad{parse_mask("gain<=0@1k"), parse_mask("zin>=1k@2k..5k")};
    try {
        check_bands(bad, f, 4);
        ADD_FAILURE() << "taken";
    } catch (const StudyError& e) {
        EXPECT_EQ(e.about, StudyError::About::MASK);
        EXPECT_EQ(e.detail, "'zin>=1k@2k..5k': no frequency of the sweep (100 to 100000 Hz) lies in its band");
    }
    EXPECT_THROW(check_bands(good, f, 0), StudyError);
}

TEST(Mask, GroupDelayHasSecondOrderDifferencesOnAnUnevenGrid) {
    // A phase of -3.6 f^2 degrees: its delay is f / 50 s, which the second-order differences
    // give exactly inside; the ends are one-sided. A plain centred difference gives 0.05 at 2 Hz.
    const double f[] = {1, 2, 4};
    const double p[] = {-3.6, -14.4, -57.6};
    double d[3];
    group_delay(f, p, 3, d);
    EXPECT_DOUBLE_EQ(d[0], 0.03);
    EXPECT_DOUBLE_EQ(d[1], 0.04);
    EXPECT_DOUBLE_EQ(d[2], 0.06);
    EXPECT_DOUBLE_EQ(delay_at(1.0, -3.6, 2.0, -14.4, 4.0, -57.6), 0.04);
    EXPECT_DOUBLE_EQ(delay_at(1.0, -3.6, 1.0, -3.6, 2.0, -14.4), 0.03);
    EXPECT_TRUE(std::isnan(delay_at(1.0, 0.0, 1.0, 0.0, 1.0, 0.0)));
    // The same in the extended format.
    const long double fl[] = {1, 2, 4}, pl[] = {-3.6L, -14.4L, -57.6L};
    long double dl[3];
    group_delay(fl, pl, 3, dl);
    EXPECT_NEAR(static_cast<double>(dl[1]), 0.04, 1e-15);
}

TEST(Mask, GroupDelayTakesAWrappedPhaseAsItsContinuousFormAndBreaksAtGaps) {
    // A delay of 1 ms from 100 Hz to 1.9 kHz: -0.36 degrees a hertz, wrapped into +-180.
    std::vector<double> f, wrapped, cont;
    for (int i = 1; i <= 19; ++i) {
        f.push_back(100.0 * i);
        cont.push_back(-0.36 * f.back());
        wrapped.push_back(std::remainder(cont.back(), 360.0));
    }
    std::vector<double> a(f.size()), b(f.size());
    group_delay(f.data(), wrapped.data(), f.size(), a.data());
    group_delay(f.data(), cont.data(), f.size(), b.data());
    for (std::size_t i = 0; i < f.size(); ++i) {
        EXPECT_NEAR(a[i], 1e-3, 1e-12) << i;
        EXPECT_NEAR(b[i], 1e-3, 1e-12) << i;
    }
    // A missing phase ends a stretch: its neighbours take one-sided differences, a lone point none.
    const double g[] = {1, 2, 3, 4, 5, 6, 7};
    const double q[] = {0, -36, NaN, -108, -144, NaN, 7};
    double d[7];
    group_delay(g, q, 7, d);
    const double want[] = {0.1, 0.1, NaN, 0.1, 0.1, NaN, NaN};
    for (int i = 0; i < 7; ++i) {
        if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(d[i])) << i;
        else EXPECT_DOUBLE_EQ(d[i], want[i]) << i;
    }
}

TEST(Mask, QuantitiesHaveNamesAndUnits) {
    EXPECT_STREQ(quantity_name(parse_mask("gd<=1u@1k").quantity), "delay");
    EXPECT_STREQ(quantity_unit(MaskQuantity::DELAY), "s");
    EXPECT_STREQ(quantity_name(MaskQuantity::ZOUT), "zout");
    EXPECT_STREQ(quantity_unit(MaskQuantity::ZIN), "ohm");
    EXPECT_STREQ(quantity_unit(MaskQuantity::GAIN), "dB");
    EXPECT_STREQ(quantity_unit(MaskQuantity::PHASE), "deg");
}

}  // namespace
