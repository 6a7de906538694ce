// Response masks: limits on the gain, phase, group delay or an impedance over a band of
// frequencies, read from text as korvu tolerance's --mask and korvu optimize's --goal take
// them, and how far a response lies inside or outside them. Computes; draws nothing.
#pragma once
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "studies/study_error.h"

namespace korvu::inline KORVU_NS::studies {

enum class MaskQuantity { GAIN, PHASE, DELAY, ZIN, ZOUT };
enum class MaskOp { AT_MOST, AT_LEAST, EQUAL };

struct MaskRule {
    MaskQuantity quantity = MaskQuantity::GAIN;
    MaskOp op = MaskOp::AT_MOST;
    double limit = 0;      // dB, degrees, seconds or ohms (|Z|)
    double tolerance = 0;  // EQUAL: within limit +- tolerance
    // Hz, ends included; "..1k": from 0, "10k..": no top; "@1k": one frequency.
    double f_lo = 0, f_hi = INFINITY;
    double weight = 1;     // optimize's weight; tolerance ignores it
    std::string text;      // as given
};

// "QUANTITY OP NUMBER[UNIT][+-TOL] @ BAND [,weight=W]": "gain<=-40dB@10k..100k",
// "phase>=-180@1k..2k", "zin=600+-60@..20k", "gd<=2us@1k". Throws StudyError about MASK,
// its detail "'TEXT': why", for the caller to put its option's name before.
MaskRule parse_mask(const std::string& text);

// Whether f lies in the rule's band. The ends hold within a relative 1e-9, so a band's end
// typed as 1k takes a sweep's 999.9999999999 Hz.
bool in_band(const MaskRule& r, double f);

// How far value lies inside the limit (> 0) or outside it (< 0), in the quantity's units;
// 0 is on the limit, which meets it. A gain of -inf (exactly zero) is below any limit: +inf
// for an upper limit, -inf otherwise. NaN (no value) gives NaN, which meets nothing.
double point_margin(const MaskRule& r, double value);

// The worst point of the band: its margin and index. any is false when no frequency lies in
// the band (margin +inf, at n). A NaN margin is the worst of all; of equal margins the first.
struct Margin {
    double margin;
    std::size_t at;
    bool any;
};
Margin mask_margin(const MaskRule& r, const double* freq, std::size_t n, const double* value);
// The worse of two margins of one rule, as mask_margin chooses (a first before b on ties):
// a sweep taken in blocks, each block's at made absolute by the caller.
Margin worse_margin(const Margin& a, const Margin& b);
// Whether a margin meets its rule (a band holding no frequency meets it).
inline bool meets(const Margin& m) { return m.margin >= 0; }

// Group delay -dphi/domega in seconds from a phase in degrees, with numpy.gradient's
// differences: second order on an uneven grid inside a stretch, first order at its ends.
// A NaN phase ends a stretch; a lone point has none (NaN). Jumps of more than half a turn
// between neighbours are taken as whole turns, so a wrapped phase gives the same delay as
// a continuous one. freq rises.
void group_delay(const double* freq, const double* phase_deg, std::size_t n, double* out);
void group_delay(const long double* freq, const long double* phase_deg, std::size_t n, long double* out);
// The delay at m from its neighbours a and z (of a continuous phase); a missing neighbour
// is given as m itself. NaN for a lone point.
double delay_at(double fa, double pa, double fm, double pm, double fz, double pz);
long double delay_at(long double fa, long double pa, long double fm, long double pm, long double fz, long double pz);

// Refuses (StudyError about MASK) the first rule whose band holds no frequency of the sweep.
void check_bands(const std::vector<MaskRule>& rules, const double* freq, std::size_t n);

// "gain", "phase", "delay", "zin", "zout"; "dB", "deg", "s", "ohm".
const char* quantity_name(MaskQuantity q);
const char* quantity_unit(MaskQuantity q);

}  // namespace korvu::studies
