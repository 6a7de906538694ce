#include "formats/netlist.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "analysis/kinds.h"
#include "circuit/record.h"
#include "core/cp437.h"
#include "core/full_text.h"

namespace korvu::inline KORVU_NS::formats {

using studies::SweepPlan;

namespace {

std::string node(int n, int com) { return n == com ? "0" : std::to_string(n); }
std::string num(WorkReal x) { return full_text(to_ld(x)); }

// A frequency limit as a person writes it: the fewest digits within a part in 1e10 of the
// value (1e6 for 1000000.0000000000003) that keep `holds`, the exponent without its plus
// sign and zeros.
std::string round_limit(WorkReal x, const std::function<bool(long double)>& holds) {
    const long double v = to_ld(x);
    char buf[64];
    int digits = 1;
    long double r = v;
    for (; digits < 21; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*Le", digits - 1, v);
        const long double step = std::pow(10.0L, std::atoi(std::strchr(buf, 'e') + 1) - (digits - 1));
        const long double nearest = std::strtold(buf, nullptr);
        // The nearest text, else a neighbour that holds.
        for (const long double c : {nearest, nearest - step, nearest + step, nearest - 2 * step, nearest + 2 * step}) {
            r = c;
            if (std::fabs(r - v) <= std::fabs(v) * 1e-10L && holds(r)) break;
        }
        if (std::fabs(r - v) <= std::fabs(v) * 1e-10L && holds(r)) break;
    }
    if (digits == 21) r = v;
    std::snprintf(buf, sizeof buf, "%.*Lg", digits, r);
    const std::string s = buf;
    const std::size_t e = s.find('e');
    if (e == std::string::npos) return s;
    // Small whole numbers read better without an exponent: 10 and 150, not 1e1 and 1.5e2.
    const int p = std::atoi(s.c_str() + e + 1);
    if (p >= 0 && p <= 5 && digits - 1 <= p) {
        std::snprintf(buf, sizeof buf, "%.0Lf", r);
        if (std::strlen(buf) <= e + 2) return buf;
    }
    return s.substr(0, e) + "e" + std::to_string(p);
}

// SPICE cares for no part of a line after the title but the elements; names carry the
// record's position so a line leads back to its record. Each kind writes its own elements.
struct Writer {
    std::string out;
    void line(const std::string& s) { out += s + "\n"; }
};

// A value that adds nothing: SPICE refuses some zero values, so such elements are left out.
bool zero(WorkReal x) { return !(x < WorkReal(0)) && !(x > WorkReal(0)); }

// For korvu import, which reads a netlist back to the same records: the stored values of
// the kinds whose elements are derived from them, and of a coupling of 1 or more (its K
// element is the largest K analysed, which a stored K may also be), and a capacitor of 0
// that is left out.
void korvu_import_lines(Writer& w, const CircuitRecord& r, const std::string& tag, int com) {
    if (r.KIND() == K_BJT || r.KIND() == K_AMP || (r.KIND() == K_M && !(r.V(3) < WorkReal(1)))) {
        std::string s = "*korvu values";
        for (int k = 1; k <= kind_info(r.KIND())->field_count; ++k) s += " " + num(r.V(k));
        w.line(s);
    }
    if (r.KIND() == K_C && zero(r.V(1))) w.line("*korvu C" + tag + " " + node(r.N(1), com) + " " + node(r.N(2), com) + " 0");
}

void write_record(Writer& w, long i, const CircuitRecord& r, int com) {
    const std::string tag = std::to_string(i);
    w.line("* record " + tag + ": " + kind_label(r.KIND()));
    korvu_import_lines(w, r, tag, com);
    SpiceOut elements(r, i, com, &full_text);
    if (spice_form(elements)) w.out += elements.text();
    else w.line("* (adds nothing to the model)");
}

}  // namespace

std::string comment_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += b >= 0x20 && b != 0x7F ? static_cast<char>(b) : '?';
            ++i;
            continue;
        }
        // One well-formed UTF-8 sequence: its length from the lead byte, no overlong form,
        // no surrogate, nothing past U+10FFFF.
        const std::size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        char32_t c = n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        bool ok = n != 0 && i + n <= s.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            ok = (t & 0xC0) == 0x80;
            c = (c << 6) | (t & 0x3F);
        }
        ok = ok && !(n == 3 && c < 0x800) && !(n == 4 && (c < 0x10000 || c > 0x10FFFF)) && !(c >= 0xD800 && c <= 0xDFFF);
        if (!ok) {
            out += '?';
            ++i;
            continue;
        }
        const bool control = (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
        if (control) out += '?';
        else out.append(s, i, n);
        i += n;
    }
    return out;
}

std::string spice_netlist(const Circuit& c, const std::string& name, const std::string& file_message,
                          const SweepPlan& plan, NetlistProbe probe) {
    Writer w;
    // The message is code page 437 text, as the screen shows it.
    const std::string message = comment_text(cp437_to_utf8(file_message));
    w.line("* " + comment_text(name) + (message.empty() ? "" : ": " + message));
    w.line("* KORVU small-signal model; input node " + std::to_string(c.in) + ", output node " +
           std::to_string(c.out) + ", common node " + std::to_string(c.com) + " as ground");
    w.line("*korvu nodes in " + std::to_string(c.in) + " out " + std::to_string(c.out) + " com " +
           std::to_string(c.com));
    for (std::size_t i = 0; i < c.components.size(); ++i)
        write_record(w, static_cast<long>(i) + 1, c.components[i], c.com);
    const std::string in = node(c.in, c.com), out = node(c.out, c.com);
    switch (probe) {
    case NetlistProbe::Gain:
        w.line("* the gain is V(" + out + ") / V(" + in + ") with the output unloaded");
        w.line("VIN " + in + " 0 DC 0 AC 1");
        break;
    case NetlistProbe::Zin:
        // 1 A into the input with the output open: the input's voltage is Zin in ohms.
        w.line("* Zin is V(" + in + ") / I(IIN): 1 A into the input, the output open");
        w.line("IIN 0 " + in + " DC 0 AC 1");
        break;
    case NetlistProbe::Zout:
        // The input shorted by a source of 0 V, 1 A into the output: its voltage is Zout.
        w.line("* Zout is V(" + out + ") / I(IOUT): 1 A into the output, the input shorted");
        w.line("VIN " + in + " 0 DC 0 AC 0");
        w.line("IOUT 0 " + out + " DC 0 AC 1");
        break;
    }
    // The model is linear and may leave nodes without a path to ground at DC: no operating
    // point is needed, and trying one would fail on such a node.
    w.line(".options noopac");
    // ngspice divides the span it reads into floor(log10(stop / start) * N) steps, in
    // double: the rounded limits must still make the sweep's own count.
    const std::string start = round_limit(plan.front(), [](long double) { return true; });
    const double lo = std::strtod(start.c_str(), nullptr), steps = static_cast<double>(plan.size() - 1);
    const std::string stop = round_limit(plan.back(), [&](long double hi) {
        return std::floor(std::fabs(std::log10(static_cast<double>(hi) / lo)) * plan.points_per_decade) == steps;
    });
    w.line(".ac dec " + std::to_string(plan.points_per_decade) + " " + start + " " + stop);
    const std::string at = probe == NetlistProbe::Zout ? out : probe == NetlistProbe::Zin ? in : out;
    w.line("* ngspice's vp() is in radians; the program's phase is in degrees");
    if (probe == NetlistProbe::Gain) w.line(".print ac vdb(" + at + ") vp(" + at + ")");
    else w.line(".print ac vm(" + at + ") vp(" + at + ")");
    w.line(".end");
    return w.out;
}

}  // namespace korvu::formats
