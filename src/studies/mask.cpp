#include "studies/mask.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <optional>

#include "core/read_number.h"

namespace korvu::inline KORVU_NS::studies {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Takes the unit s ends with (compared without case) off s; false when it has none.
bool strip(std::string& s, const char* unit) {
    const std::string u = unit;
    if (s.size() < u.size() || lower(s.substr(s.size() - u.size())) != lower(u)) return false;
    s = trim(s.substr(0, s.size() - u.size()));
    return true;
}

[[noreturn]] void refuse(const std::string& text, const std::string& why) {
    throw StudyError(StudyError::About::MASK, "'" + text + "': " + why);
}

const char* example(MaskQuantity q) {
    switch (q) {
    case MaskQuantity::GAIN: return "a gain in dB, as -3dB";
    case MaskQuantity::PHASE: return "a phase in degrees, as -180";
    case MaskQuantity::DELAY: return "a delay in seconds, as 2us";
    case MaskQuantity::ZIN:
    case MaskQuantity::ZOUT: return "an impedance in ohms, as 4.7k";
    }
    return "";
}

// A limit or tolerance in the quantity's units, its unit optional.
std::optional<double> quantity_number(MaskQuantity q, std::string s) {
    s = trim(s);
    switch (q) {
    case MaskQuantity::GAIN: strip(s, "dB"); break;
    case MaskQuantity::PHASE: strip(s, "deg") || strip(s, "\u00b0"); break;
    case MaskQuantity::DELAY:
        // The reader's suffixes make the unit: 2us is 2u seconds.
        if (!s.empty() && s.back() == 's') s = trim(s.substr(0, s.size() - 1));
        break;
    case MaskQuantity::ZIN:
    case MaskQuantity::ZOUT: strip(s, "ohms") || strip(s, "ohm") || strip(s, "\u03a9"); break;
    }
    const std::optional<long double> x = read_number(s);
    if (!x) return std::nullopt;
    return static_cast<double>(*x);
}

// A band's end in Hz, above 0.
double frequency(const std::string& text, std::string s) {
    s = trim(s);
    const std::string typed = s;
    strip(s, "Hz");
    const std::optional<long double> x = read_number(s);
    if (!x) refuse(text, "'" + typed + "' is no frequency in Hz, as 10k");
    if (!(*x > 0)) refuse(text, "the band's frequency '" + typed + "' is not above 0 Hz");
    return static_cast<double>(*x);
}

template <class T>
T delay_of(T fa, T pa, T fm, T pm, T fz, T pz) {
    const T hs = fm - fa, hd = fz - fm;
    T d;
    if (hs > 0 && hd > 0)
        d = (hs * hs * pz + (hd * hd - hs * hs) * pm - hd * hd * pa) / (hs * hd * (hd + hs));
    else if (hd > 0)
        d = (pz - pm) / hd;
    else if (hs > 0)
        d = (pm - pa) / hs;
    else
        return std::numeric_limits<T>::quiet_NaN();
    return -d / 360;  // degrees per hertz to seconds
}

template <class T>
void delays(const T* f, const T* p, std::size_t n, T* out) {
    std::size_t i = 0;
    while (i < n) {
        if (std::isnan(p[i])) {
            out[i++] = std::numeric_limits<T>::quiet_NaN();
            continue;
        }
        // One stretch of phases, i..j, made continuous as it goes.
        T turns = 0;
        T prev = p[i];  // the previous raw phase
        T m_f = f[i], m_p = p[i];
        std::size_t m = i;
        T l_f = m_f, l_p = m_p;  // the left neighbour of m (m itself at the start)
        for (std::size_t j = i + 1;; ++j) {
            const bool more = j < n && !std::isnan(p[j]);
            T z_f = m_f, z_p = m_p;
            if (more) {
                if (p[j] - prev > 180 || p[j] - prev < -180) turns -= std::nearbyint((p[j] - prev) / 360);
                prev = p[j];
                z_f = f[j];
                z_p = turns == 0 ? p[j] : p[j] + turns * 360;
            }
            out[m] = delay_of(l_f, l_p, m_f, m_p, z_f, z_p);
            if (!more) {
                i = j;
                break;
            }
            l_f = m_f, l_p = m_p;
            m_f = z_f, m_p = z_p;
            m = j;
        }
    }
}

std::string hz(double f) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", f);
    return b;
}

}  // namespace

MaskRule parse_mask(const std::string& text) {
    MaskRule r;
    r.text = text;
    std::string s = text;
    // The weight, after the last comma.
    if (const std::size_t comma = s.rfind(','); comma != std::string::npos) {
        std::string w = trim(s.substr(comma + 1));
        s = s.substr(0, comma);
        const std::size_t eq = w.find('=');
        if (eq == std::string::npos || lower(trim(w.substr(0, eq))) != "weight")
            refuse(text, "after the band only ',weight=W' may follow, not '" + w + "'");
        const std::string wt = trim(w.substr(eq + 1));
        const std::optional<long double> x = read_number(wt);
        if (!x || !(*x > 0)) refuse(text, "the weight must be a number above 0, not '" + wt + "'");
        r.weight = static_cast<double>(*x);
    }
    const std::size_t at = s.find('@');
    if (at == std::string::npos) refuse(text, "give the band after '@', as gain<=-40dB@10k..100k");
    if (s.find('@', at + 1) != std::string::npos) refuse(text, "give one band, after one '@'");
    const std::string left = s.substr(0, at), band = trim(s.substr(at + 1));

    // The quantity and the comparison.
    const std::size_t op = left.find_first_of("<>=");
    if (op == std::string::npos) refuse(text, "give a comparison, <=, >= or =, after the quantity");
    const std::string q = lower(trim(left.substr(0, op)));
    if (q == "gain") r.quantity = MaskQuantity::GAIN;
    else if (q == "phase") r.quantity = MaskQuantity::PHASE;
    else if (q == "delay" || q == "gd") r.quantity = MaskQuantity::DELAY;
    else if (q == "zin") r.quantity = MaskQuantity::ZIN;
    else if (q == "zout") r.quantity = MaskQuantity::ZOUT;
    else if (q.empty()) refuse(text, "name the quantity before the comparison: gain, phase, delay, zin or zout");
    else refuse(text, "'" + trim(left.substr(0, op)) + "' is no quantity: gain, phase, delay (or gd), zin or zout");
    std::size_t after = op + 1;
    if (left[op] == '=') {
        r.op = MaskOp::EQUAL;
    } else {
        if (op + 1 >= left.size() || left[op + 1] != '=')
            refuse(text, std::string("'") + left[op] + "' is no comparison: give <=, >= or =");
        r.op = left[op] == '<' ? MaskOp::AT_MOST : MaskOp::AT_LEAST;
        after = op + 2;
    }

    // The limit and its tolerance.
    std::string value = trim(left.substr(after)), tol;
    bool has_tol = false;
    for (const char* pm : {"+-", "\u00b1"}) {
        if (const std::size_t k = value.find(pm); k != std::string::npos) {
            tol = trim(value.substr(k + std::string(pm).size()));
            value = trim(value.substr(0, k));
            has_tol = true;
            break;
        }
    }
    if (value.empty()) refuse(text, std::string("give the limit after the comparison: ") + example(r.quantity));
    const std::optional<double> limit = quantity_number(r.quantity, value);
    if (!limit) refuse(text, "'" + value + "' is no number: give " + example(r.quantity));
    r.limit = *limit;
    if ((r.quantity == MaskQuantity::ZIN || r.quantity == MaskQuantity::ZOUT) && r.limit < 0)
        refuse(text, "an impedance's magnitude is never below 0 ohm");
    if (r.op == MaskOp::EQUAL) {
        if (!has_tol) refuse(text, "'=' needs a tolerance after +-, as gain=0dB+-1dB");
        const std::optional<double> t = quantity_number(r.quantity, tol);
        if (!t || !(*t > 0)) refuse(text, "the tolerance after +- must be a number above 0, not '" + tol + "'");
        r.tolerance = *t;
    } else if (has_tol) {
        refuse(text, "a tolerance (+-) goes only with '='");
    }

    // The band.
    if (band.empty()) refuse(text, "give the band after '@': LO..HI, ..HI, LO.. or one frequency");
    if (const std::size_t dots = band.find(".."); dots != std::string::npos) {
        const std::string lo = trim(band.substr(0, dots)), hi = trim(band.substr(dots + 2));
        if (lo.empty() && hi.empty()) refuse(text, "the band '..' needs at least one end, as ..1k or 10k..");
        if (!lo.empty()) r.f_lo = frequency(text, lo);
        if (!hi.empty()) r.f_hi = frequency(text, hi);
        if (r.f_lo > r.f_hi) refuse(text, "the band's low end " + lo + " lies above its high end " + hi);
    } else {
        r.f_lo = r.f_hi = frequency(text, band);
    }
    return r;
}

bool in_band(const MaskRule& r, double f) { return f >= r.f_lo * (1 - 1e-9) && f <= r.f_hi * (1 + 1e-9); }

double point_margin(const MaskRule& r, double value) {
    switch (r.op) {
    case MaskOp::AT_MOST: return r.limit - value;
    case MaskOp::AT_LEAST: return value - r.limit;
    case MaskOp::EQUAL: return r.tolerance - std::fabs(value - r.limit);
    }
    return NaN;
}

Margin worse_margin(const Margin& a, const Margin& b) {
    if (!b.any) return a;
    if (!a.any || (std::isnan(b.margin) && !std::isnan(a.margin))) return b;
    return b.margin < a.margin ? b : a;
}

Margin mask_margin(const MaskRule& r, const double* freq, std::size_t n, const double* value) {
    Margin worst{INFINITY, n, false};
    for (std::size_t i = 0; i < n; ++i)
        if (in_band(r, freq[i])) worst = worse_margin(worst, Margin{point_margin(r, value[i]), i, true});
    return worst;
}

double delay_at(double fa, double pa, double fm, double pm, double fz, double pz) {
    return delay_of(fa, pa, fm, pm, fz, pz);
}
long double delay_at(long double fa, long double pa, long double fm, long double pm, long double fz, long double pz) {
    return delay_of(fa, pa, fm, pm, fz, pz);
}
void group_delay(const double* freq, const double* phase_deg, std::size_t n, double* out) {
    delays(freq, phase_deg, n, out);
}
void group_delay(const long double* freq, const long double* phase_deg, std::size_t n, long double* out) {
    delays(freq, phase_deg, n, out);
}

void check_bands(const std::vector<MaskRule>& rules, const double* freq, std::size_t n) {
    for (const MaskRule& r : rules) {
        bool any = false;
        for (std::size_t i = 0; i < n && !any; ++i) any = in_band(r, freq[i]);
        if (any) continue;
        if (n == 0) refuse(r.text, "the sweep has no frequency");
        refuse(r.text, "no frequency of the sweep (" + hz(freq[0]) + " to " + hz(freq[n - 1]) + " Hz) lies in its band");
    }
}

const char* quantity_name(MaskQuantity q) {
    switch (q) {
    case MaskQuantity::GAIN: return "gain";
    case MaskQuantity::PHASE: return "phase";
    case MaskQuantity::DELAY: return "delay";
    case MaskQuantity::ZIN: return "zin";
    case MaskQuantity::ZOUT: return "zout";
    }
    return "";
}

const char* quantity_unit(MaskQuantity q) {
    switch (q) {
    case MaskQuantity::GAIN: return "dB";
    case MaskQuantity::PHASE: return "deg";
    case MaskQuantity::DELAY: return "s";
    case MaskQuantity::ZIN:
    case MaskQuantity::ZOUT: return "ohm";
    }
    return "";
}

}  // namespace korvu::studies
