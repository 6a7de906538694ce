#include "formats/sweep_rows.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <optional>

#include "core/build.h"
#include "core/cp437.h"
#include "core/full_text.h"
#include "formats/text_fields.h"

namespace korvu::inline KORVU_NS::formats {

using studies::ResponsePoint;
using studies::RowText;
using studies::SweepPlan;

namespace {

char* put_text(char* at, std::string_view s) { return std::copy(s.begin(), s.end(), at); }

// A gain of exactly zero has no decibel value: minus infinity, not the screen's floor.
char* put_gain(char* at, const ResponsePoint& p, std::string_view minus_infinity) {
    return p.zero_gain ? put_text(at, minus_infinity) : put_full_text(at, to_ld(p.gain));
}

// A 2x2 complex matrix solved against: none where it is singular to within the rounding of
// the engine's numbers, whose cancellation leaves only noise.
using C = std::complex<long double>;
struct Matrix2 {
    C a11, a12, a21, a22;
};

std::optional<Matrix2> inverse(const Matrix2& m) {
    const long double eps = BUILD_IS_REAL ? 0x1p-39L : std::numeric_limits<long double>::epsilon();
    const C p = m.a11 * m.a22, q = m.a12 * m.a21, det = p - q;
    if (!(std::abs(det) > 64 * eps * (std::abs(p) + std::abs(q)))) return std::nullopt;
    Matrix2 r{m.a22 / det, -m.a12 / det, -m.a21 / det, m.a11 / det};
    for (const C& v : {r.a11, r.a12, r.a21, r.a22})
        if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) return std::nullopt;
    return r;
}

// A comment line's text: a control character could end the line and start data.
std::string comment_line_text(std::string s) {
    for (char& ch : s)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    return s;
}

}  // namespace

// A CSV row: the frequency, then every file's four values. The shortest round-trip text
// costs about as much as the analysis, so the sweep's threads write it as they go.
RowText csv_row(std::size_t files) {
    RowText t;
    t.max = (1 + 4 * files) * (FULL_TEXT_MAX + 1);
    t.put = [files](const ResponsePoint* row, char* at) {
        at = put_full_text(at, to_ld(row[0].freq));
        for (std::size_t j = 0; j < files; ++j) {
            *at++ = ',';
            at = put_gain(at, row[j], "-inf");
            for (WorkReal v : {row[j].phase, row[j].zin, row[j].zout}) {
                *at++ = ',';
                at = put_full_text(at, to_ld(v));
            }
        }
        *at++ = '\n';
        return at;
    };
    return t;
}

// A JSON row, as the CSV's with a last column that says why any of its values is null,
// after a comma that the first row goes without.
RowText json_row(const std::vector<std::string>& columns) {
    const std::size_t files = (columns.size() - 1) / 4;
    std::size_t names = 0;
    for (const std::string& c : columns) names += c.size();
    RowText t;
    t.max = 8 + (1 + 4 * files) * (FULL_TEXT_MAX + 2) + 2 + JsonNulls::why_max(names, columns.size()) + 1;
    t.put = [files, columns](const ResponsePoint* row, char* at) {
        JsonNulls nulls;
        at = put_text(at, ",\n    [");
        at = nulls.put(at, to_ld(row[0].freq), columns[0]);
        for (std::size_t j = 0; j < files; ++j) {
            at = put_text(at, ", ");
            at = nulls.put(at, to_ld(row[j].gain), columns[1 + 4 * j], row[j].zero_gain);
            std::size_t col = 2 + 4 * j;
            for (WorkReal v : {row[j].phase, row[j].zin, row[j].zout}) {
                at = put_text(at, ", ");
                at = nulls.put(at, to_ld(v), columns[col++]);
            }
        }
        at = put_text(at, ", ");
        at = put_text(at, nulls.why());
        return put_text(at, "]");
    };
    return t;
}

char touchstone_letter(TouchstoneParams p) { return p == TouchstoneParams::S ? 'S' : p == TouchstoneParams::Y ? 'Y' : 'Z'; }

// The rows of a Touchstone file; a frequency without the parameters (a singular matrix on
// the way) is a comment line in its place, counted in `missing`.
RowText touchstone_row(TouchstoneParams params, long double z0, std::shared_ptr<std::atomic<std::size_t>> missing) {
    RowText t;
    t.max = 9 * (FULL_TEXT_MAX + 1) + 1 + 80;
    t.put = [params, z0, missing](const ResponsePoint* row, char* at) {
        const auto c = [z0](const Complex& y) { return C(to_ld(y.re), to_ld(y.im)) * z0; };
        Matrix2 p{c(row[0].y11), c(row[0].y12), c(row[0].y21), c(row[0].y22)};
        std::optional<Matrix2> out = p;
        if (params == TouchstoneParams::S) {
            // S = (1 - y)(1 + y)^-1 for the normalised admittance matrix y.
            if ((out = inverse({1.0L + p.a11, p.a12, p.a21, 1.0L + p.a22}))) {
                const Matrix2 i = *out;
                const C b11 = 1.0L - p.a11, b12 = -p.a12, b21 = -p.a21, b22 = 1.0L - p.a22;
                out = Matrix2{b11 * i.a11 + b12 * i.a21, b11 * i.a12 + b12 * i.a22, b21 * i.a11 + b22 * i.a21,
                              b21 * i.a12 + b22 * i.a22};
            }
        } else if (params == TouchstoneParams::Z) {
            // z = y^-1 for the normalised matrices: Z / R = (Y R)^-1.
            out = inverse(p);
        }
        if (!out) {
            ++*missing;
            at = put_text(at, "! ");
            at = put_full_text(at, to_ld(row[0].freq));
            at = put_text(at, params == TouchstoneParams::S ? " Hz: no S parameters, 1 + Y R is singular\n"
                                                            : " Hz: no Z parameters, the Y matrix is singular\n");
            return at;
        }
        at = put_full_text(at, to_ld(row[0].freq));
        for (const C& v : {out->a11, out->a21, out->a12, out->a22}) {
            *at++ = ' ';
            at = put_full_text(at, v.real());
            *at++ = ' ';
            at = put_full_text(at, v.imag());
        }
        *at++ = '\n';
        return at;
    };
    return t;
}

std::vector<std::string> column_names(const std::vector<SweptCircuit>& circuits) {
    static const char* const COLUMNS[] = {"gain_dB", "phase_deg", "zin_ohm", "zout_ohm"};
    std::vector<std::string> names{"frequency_Hz"};
    for (const SweptCircuit& c : circuits)
        for (const char* col : COLUMNS) names.push_back(circuits.size() > 1 ? c.name + " " + col : std::string(col));
    return names;
}

std::string csv_header(const std::vector<SweptCircuit>& circuits) {
    std::string line;
    for (const std::string& col : column_names(circuits)) line += (line.empty() ? "" : ",") + csv_field(col);
    return line + "\n";
}

std::string json_head(const std::vector<SweptCircuit>& circuits, const SweepPlan& plan) {
    std::string s = "{\n  \"circuits\": [";
    for (std::size_t j = 0; j < circuits.size(); ++j) {
        const std::array<int, 4>& n = circuits[j].nodes;
        s += std::string(j ? "," : "") + "\n    {\"name\": " + json_string(circuits[j].name) + ", \"message\": " +
             json_string(cp437_to_utf8(circuits[j].message)) + ", \"nodes\": {\"count\": " + std::to_string(n[0]) + ", \"input\": " +
             std::to_string(n[1]) + ", \"output\": " + std::to_string(n[2]) + ", \"common\": " + std::to_string(n[3]) + "}}";
    }
    s += "\n  ],\n  \"sweep\": " + json_string(plan.describe) + ",\n  \"columns\": [";
    const std::vector<std::string> cols = column_names(circuits);
    for (std::size_t k = 0; k < cols.size(); ++k) s += (k ? ", " : "") + json_string(cols[k]);
    return s + ", \"why_null\"],\n  \"rows\": [";
}

// The message is code page 437 text, as the screen shows it.
std::string touchstone_head(const SweptCircuit& c, TouchstoneParams params, long double z0) {
    std::string h = "! " + comment_line_text(c.name + (c.message.empty() ? "" : ": " + cp437_to_utf8(c.message))) + "\n";
    h += std::string("! ") + touchstone_letter(params) +
         (params == TouchstoneParams::S ? " parameters against " : " parameters normalised to ") + full_text(z0) +
         " ohm; port 1 the input, port 2 the output, both against common\n";
    return h + "# Hz " + touchstone_letter(params) + " RI R " + full_text(z0) + "\n";
}

}  // namespace korvu::formats
