// Component models and their stamps, compiled once per circuit. Values are read from the
// record in SI units: ohms, farads, henries, amperes, hertz, siemens; ratios are plain
// numbers. Each model computes its admittances by the same expressions on the same
// operands as stamping record by record would, and each stamp makes its updates in a fixed
// order: the order shapes the rounding.
#include "analysis/compiled_circuit.h"

#include <cmath>
#include <cstring>

#include "analysis/admittance.h"
#include "analysis/response.h"
#include "circuit/circuit_file.h"
#include "circuit/kinds.h"
#include "circuit/record_cache.h"

namespace korvu::inline KORVU_NS {

namespace {

const WorkReal ZERO{};
const WorkReal ONE = WorkReal(1);

using Ops = std::vector<int>;  // slot s added as s, subtracted as ~s

// A complex admittance as two slots of the value table.
struct Sym {
    int re, im;
};

// The stamps of the records, gathered per cell while the records are compiled.
class Stamps {
public:
    Stamps(std::vector<WorkReal>& val, std::vector<bool>& var, const int* position, int nodes)
        : val_(val), var_(var), pos_(position), re_(cells(nodes)), im_(cells(nodes)) {}

    int konst(WorkReal v) {
        val_.push_back(v);
        var_.push_back(false);
        return static_cast<int>(val_.size()) - 1;
    }
    int variable() {
        val_.push_back(ZERO);
        var_.push_back(true);
        return static_cast<int>(val_.size()) - 1;
    }
    // a + b or a - b as one term, part by part.
    Sym combine(Sym a, Sym b, bool sub, std::vector<CompiledCircuit::Compound>* later);

    void add(int a, int b, Sym x) { push(a, b, x, false); }
    void sub(int a, int b, Sym x) { push(a, b, x, true); }
    // [a][b] takes the value [c][d] has now.
    void copy(int a, int b, int c, int d) {
        re_[cell(a, b)] = re_[cell(c, d)];
        im_[cell(a, b)] = im_[cell(c, d)];
    }

    const Ops& re(int i, int j) const { return re_[static_cast<std::size_t>(i * (MAX_NODES + 1) + j)]; }
    const Ops& im(int i, int j) const { return im_[static_cast<std::size_t>(i * (MAX_NODES + 1) + j)]; }

private:
    static std::vector<Ops> cells(int) { return std::vector<Ops>((MAX_NODES + 1) * (MAX_NODES + 1)); }
    std::size_t cell(int a, int b) const {
        return static_cast<std::size_t>(pos_[a] * (MAX_NODES + 1) + pos_[b]);
    }
    void push(int a, int b, Sym x, bool sub) {
        // Slot 0 is an exact zero by the model: adding it to a cell, never -0, changes nothing.
        if (x.re != 0) re_[cell(a, b)].push_back(sub ? ~x.re : x.re);
        if (x.im != 0) im_[cell(a, b)].push_back(sub ? ~x.im : x.im);
    }
    int combine_part(int a, int b, bool sub, std::vector<CompiledCircuit::Compound>* later);

    std::vector<WorkReal>& val_;
    std::vector<bool>& var_;
    const int* pos_;
    std::vector<Ops> re_, im_;
};

int Stamps::combine_part(int a, int b, bool sub, std::vector<CompiledCircuit::Compound>* later) {
    // x - 0 and x + 0 are x but for the sign of a zero, which no cell sum can see; 0 - x
    // is kept as written.
    if (b == 0) return a;
    if (a == 0 && !sub) return b;
    if (!var_[static_cast<std::size_t>(a)] && !var_[static_cast<std::size_t>(b)]) {
        const WorkReal x = val_[static_cast<std::size_t>(a)], y = val_[static_cast<std::size_t>(b)];
        return konst(sub ? x - y : x + y);
    }
    const int dst = variable();
    later->push_back({dst, a, b, sub});
    return dst;
}

Sym Stamps::combine(Sym a, Sym b, bool sub, std::vector<CompiledCircuit::Compound>* later) {
    const int re = combine_part(a.re, b.re, sub, later);
    const int im = combine_part(a.im, b.im, sub, later);
    return {re, im};
}

// ---- stamps, in the order of the model ----

// Y between n1 and n2. [n2][n1] is copied from [n1][n2]: the two-terminal records come
// first in the file, while YMAT is still symmetric.
void stamp_two_terminal(Stamps& s, int n1, int n2, Sym y) {
    s.sub(n1, n2, y);
    s.copy(n2, n1, n1, n2);
    s.add(n1, n1, y);
    s.add(n2, n2, y);
}

// Base (gate) b, collector (drain) c, emitter (source) e; a current gm*(Vb - Ve) flows
// from c to e.
void stamp_transistor(Stamps& s, std::vector<CompiledCircuit::Compound>* later, int b, int c, int e,
                      Sym ybe, Sym yce, Sym ybc, Sym gm) {
    s.add(b, b, ybe);
    s.add(b, b, ybc);
    s.sub(b, c, ybc);
    s.sub(b, e, ybe);
    s.add(c, b, s.combine(gm, ybc, true, later));
    s.add(c, c, yce);
    s.add(c, c, ybc);
    s.sub(c, e, yce);
    s.sub(c, e, gm);
    s.sub(e, b, ybe);
    s.sub(e, b, gm);
    s.sub(e, c, yce);
    s.add(e, e, s.combine(s.combine(ybe, yce, false, later), gm, false, later));
}

// Input p, m; output o driven against the circuit's common node com.
void stamp_amplifier(Stamps& s, int p, int m, int o, int com, Sym yin, Sym yt, Sym gout) {
    s.add(p, p, yin);
    s.sub(p, m, yin);
    s.sub(m, p, yin);
    s.add(m, m, yin);
    s.sub(o, p, yt);
    s.add(o, m, yt);
    s.add(o, o, gout);
    s.sub(o, com, gout);
    s.add(com, p, yt);
    s.sub(com, m, yt);
    s.sub(com, o, gout);
    s.add(com, com, gout);
}

// Primary ps-pf, secondary ss-sf.
void stamp_coupled(Stamps& s, int ps, int pf, int ss, int sf, Sym ypri, Sym ysec, Sym ymut) {
    s.add(ss, ss, ysec);
    s.sub(ss, sf, ysec);
    s.sub(sf, ss, ysec);
    s.add(sf, sf, ysec);

    s.sub(ps, ss, ymut);
    s.add(ps, sf, ymut);
    s.add(pf, ss, ymut);
    s.sub(pf, sf, ymut);
    s.sub(ss, ps, ymut);
    s.add(ss, pf, ymut);
    s.add(sf, ps, ymut);
    s.sub(sf, pf, ymut);

    s.add(ps, ps, ypri);
    s.sub(ps, pf, ypri);
    s.sub(pf, ps, ypri);
    s.add(pf, pf, ypri);
}

// The squared magnitude C_DIV divides by, with its TINY guard.
inline WorkReal guarded_norm(const Complex& b) {
    WorkReal d = b.re * b.re + b.im * b.im;
    if (abs(d) < TINY) d = d >= ZERO ? TINY : -TINY;
    return d;
}

// C_DIV(z, a, b) with b's guarded squared magnitude d already at hand.
inline void div_by(Complex& z, const Complex& a, const Complex& b, const WorkReal& d) {
    z.re = (a.re * b.re + a.im * b.im) / d;
    z.im = (a.im * b.re - a.re * b.im) / d;
}

inline bool is_zero(const Complex& a) { return a.re == ZERO && a.im == ZERO; }

// GCC's assembler syntax only: clang (the fuzz build) takes the C++ form, which gives the
// same bits.
#if !KORVU_REAL && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)
#define KORVU_X87_UPDATE 1
// One update of the elimination, the same operations in the same order as the C++ below,
// with the cell's sums kept in st(0) and st(1) all along: the compiler's own code keeps
// one of them in memory, an 80-bit store and load at every update. a, b and p point at
// {re, im} pairs, d at the pivot's guarded squared magnitude; LD loads one of them.
#define KORVU_X87_UPDATE_CODE(LD)   \
    LD("%2")                        \
    LD("%3")                        \
    "fld st(1)\n\t"                 \
    "fmul st, st(1)\n\t"            \
    LD("%2+16")                     \
    LD("%3+16")                     \
    "fld st(1)\n\t"                 \
    "fmul st, st(1)\n\t"            \
    "fsubp st(3), st\n\t"           \
    "fmulp st(4), st\n\t"           \
    "fmulp st(2), st\n\t"           \
    "fxch st(1)\n\t"                \
    "faddp st(2), st\n\t"           \
    "fldz\n\t"                      \
    "fucomi st, st(1)\n\t"          \
    "jp 1f\n\t"                     \
    "jne 1f\n\t"                    \
    "fucomi st, st(2)\n\t"          \
    "jp 1f\n\t"                     \
    "jne 1f\n\t"                    \
    "fstp st(0)\n\t"                \
    "fstp st(0)\n\t"                \
    "fstp st(0)\n\t"                \
    "jmp 2f\n"                       \
    "1:\n\t"                        \
    "fstp st(0)\n\t"                \
    LD("%4")                        \
    LD("%4+16")                     \
    "fld st(2)\n\t"                 \
    "fmul st, st(2)\n\t"            \
    "fld st(4)\n\t"                 \
    "fmul st, st(2)\n\t"            \
    "faddp st(1), st\n\t"           \
    LD("%5")                        \
    "fdiv st(1), st\n\t"            \
    "fxch st(1)\n\t"                \
    "fsubp st(6), st\n\t"           \
    "fxch st(4)\n\t"                \
    "fmulp st(2), st\n\t"           \
    "fmulp st(2), st\n\t"           \
    "fsubrp st(1), st\n\t"          \
    "fdivrp st(1), st\n\t"          \
    "fsubp st(2), st\n"              \
    "2:\n\t"
#define KORVU_LD80(AT) "fld tbyte ptr [" AT "]\n\t"
#define KORVU_LD_MIRROR(AT) "fld qword ptr [" AT "]\n\tfadd qword ptr [" AT "+8]\n\t"

inline void x87_update(long double& re, long double& im, const long double* a, const long double* b,
                       const long double* p, const long double* d) {
    __asm__(".intel_syntax noprefix\n\t" KORVU_X87_UPDATE_CODE(KORVU_LD80) ".att_syntax prefix"
            : "+t"(re), "+u"(im)
            : "r"(a), "r"(b), "r"(p), "r"(d)
            : "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "cc", "memory");
}

// The values the elimination reads again, each as two doubles whose sum is exactly the
// 80-bit value: an 80-bit load takes several times as long as two 64-bit ones.
struct Mirror {
    double re_hi, re_lo, im_hi, im_lo;
};
Mirror mirrors[MAX_NODES + 1][MAX_NODES + 1];
double norm_mirrors[MAX_NODES + 1][2];

// x as out[0] + out[1], exactly when it returns true: false for an infinity, a NaN and a
// magnitude outside double's range. The low part is -(hi - x), which keeps the sign of a
// zero x. In x87 code throughout: the compiler's own moves the parts through SSE registers
// and the stack.
#define KORVU_X87_SPLIT(HI, LO)              \
    "fld st(0)\n\t"                          \
    "fstp qword ptr [" HI "]\n\t"            \
    "fld qword ptr [" HI "]\n\t"             \
    "fld st(0)\n\t"                          \
    "fsub st, st(2)\n\t"                     \
    "fchs\n\t"                               \
    "fstp qword ptr [" LO "]\n\t"            \
    "fadd qword ptr [" LO "]\n\t"            \
    "fucomip st, st(1)\n\t"

inline bool split(long double x, double* out) {
    unsigned char equal, ordered;
    __asm__(
        ".intel_syntax noprefix\n\t"
        KORVU_X87_SPLIT("%2", "%2+8")
        "sete %0\n\t"
        "setnp %1\n\t"
        ".att_syntax prefix"
        : "=&q"(equal), "=&q"(ordered)
        : "r"(out), "t"(x)
        : "st(1)", "st(2)", "cc", "memory");
    return equal & ordered;
}

// Both parts of a complex value.
inline bool split(long double re, long double im, Mirror* out) {
    unsigned char equal_re, ordered_re, equal_im, ordered_im;
    __asm__(
        ".intel_syntax noprefix\n\t"
        KORVU_X87_SPLIT("%4", "%4+8")
        "sete %0\n\t"
        "setnp %1\n\t"
        "fxch st(1)\n\t"
        KORVU_X87_SPLIT("%4+16", "%4+24")
        "sete %2\n\t"
        "setnp %3\n\t"
        "fxch st(1)\n\t"
        ".att_syntax prefix"
        : "=&q"(equal_re), "=&q"(ordered_re), "=&q"(equal_im), "=&q"(ordered_im)
        : "r"(out), "t"(re), "u"(im)
        : "st(2)", "st(3)", "st(4)", "cc", "memory");
    return equal_re & ordered_re & equal_im & ordered_im;
}
#undef KORVU_X87_SPLIT

// The slots as mirrors: each value is written as its exact two-double form, if it has one.
struct MirroredSlots {
    double* m;
    bool exact = true;
    void put(int s, long double x) { exact &= split(x, m + 2 * s); }
    long double get(int s) const {
        return static_cast<long double>(m[2 * s]) + static_cast<long double>(m[2 * s + 1]);
    }
};

// cell_sum over the slots' mirrors.
inline long double mirrored_sum(long double acc, const int* op, const int* end, const MirroredSlots& v) {
    for (; op != end; ++op) acc = *op >= 0 ? acc + v.get(*op) : acc - v.get(~*op);
    return acc;
}

// x87_update with its operands read from their mirrors: the same values, so the same
// operations on the same bits.
inline void x87_update_mirrored(long double& re, long double& im, const Mirror* a, const Mirror* b,
                                const Mirror* p, const double* d) {
    __asm__(".intel_syntax noprefix\n\t" KORVU_X87_UPDATE_CODE(KORVU_LD_MIRROR) ".att_syntax prefix"
            : "+t"(re), "+u"(im)
            : "r"(a), "r"(b), "r"(p), "r"(d)
            : "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "cc", "memory");
}
#undef KORVU_X87_UPDATE_CODE
#undef KORVU_LD80
#undef KORVU_LD_MIRROR
#endif

struct PlainSlots {
    WorkReal* v;
    void put(int s, const WorkReal& x) { v[s] = x; }
    const WorkReal& get(int s) const { return v[s]; }
};

}  // namespace

void CompiledCircuit::compile(const CircuitRecord* recs, int count, int nodes, const int* position,
                              Layout layout) {
    layout_ = layout;
    nodes_ = nodes;
    bad_ = 0;
    mirrorable_ = false;
    val_.assign(1, ZERO);
    std::vector<bool> var(1, false);
    elements_.clear();
    compounds_.clear();
    ops_.clear();
    cells_.clear();
    shadow_.clear();
    shadow_slots_.clear();
    shadow_terms_ = 0;
    shadow_start_ = ZERO;

    Stamps s(val_, var, position, nodes);
    const Sym gout = {s.konst(AMP_GOUT.re), 0};  // no susceptance
    for (int r = 0; r < count; ++r) {
        const CircuitRecord& rec = recs[r];
        const std::uint8_t kind = rec.KIND();
        if (kind == K_YPAR) continue;  // known, contributes nothing
        int bad_node = 0;
        if (kind < K_R || kind > K_YPAR || record_fault(rec, nodes, bad_node) != RecordFault::NONE ||
            (kind == K_AMP && (NODECOM < 1 || NODECOM > nodes))) {
            ++bad_;
            continue;
        }
        const int n1 = rec.N(1), n2 = rec.N(2), n3 = rec.N(3), n4 = rec.N(4);
        Element e{};
        e.kind = kind;
        switch (kind) {
        case K_R: {
            const WorkReal ohms = rec.V(1);
            stamp_two_terminal(s, n1, n2, {s.konst(ONE / ohms), 0});
            continue;
        }
        case K_C: {
            e.c[0] = rec.V(1);  // F
            e.s[0] = s.variable();
            stamp_two_terminal(s, n1, n2, {0, e.s[0]});
            break;
        }
        case K_L: {
            e.c[0] = rec.V(1);  // H
            e.c[1] = rec.V(2);  // series resistance, ohm
            e.s[0] = s.variable();
            e.s[1] = s.variable();
            stamp_two_terminal(s, n1, n2, {e.s[0], e.s[1]});
            break;
        }
        case K_BJT: {
            // Hybrid-pi: input conductance gm/Beta, input susceptance omega*gm/(2*pi*Ft)
            // taken as FREQ*gm/Ft. The stored Cbe (V5) is not part of the model.
            const WorkReal beta = rec.V(1);
            const WorkReal amps = rec.V(2);  // collector current
            const WorkReal gm = amps / VT;   // S
            e.c[0] = gm;
            e.c[1] = rec.V(3);  // Ft, Hz
            e.c[2] = rec.V(6);  // Cce, F
            e.c[3] = rec.V(4);  // Cbc, F
            const int ybe_re = s.konst(gm / beta);
            for (int k = 0; k < 3; ++k) e.s[k] = s.variable();
            stamp_transistor(s, &compounds_, n1, n2, n3, {ybe_re, e.s[0]}, {0, e.s[1]}, {0, e.s[2]},
                             {s.konst(gm), 0});
            break;
        }
        case K_FET: {
            const WorkReal gm = rec.V(1);  // S
            e.c[0] = rec.V(3);  // Cgs, F
            e.c[1] = rec.V(4);  // Cds, F
            e.c[2] = rec.V(2);  // Cgd, F
            for (int k = 0; k < 3; ++k) e.s[k] = s.variable();
            stamp_transistor(s, &compounds_, n1, n2, n3, {0, e.s[0]}, {0, e.s[1]}, {0, e.s[2]},
                             {s.konst(gm), 0});
            break;
        }
        case K_AMP: {
            // Single pole: unloaded output gain / (1 + j*FREQ/f3) behind 10 ohm to the
            // common node.
            const WorkReal gain = rec.V(1);  // plain ratio
            const WorkReal zin = rec.V(2);   // ohm
            WorkReal f3 = rec.V(3);          // Hz
            if (f3 < F3DB_MIN) f3 = F3DB_MIN_USED;
            e.c[0] = f3;
            e.c[1] = gain * AMP_GM_FACTOR;
            e.s[0] = s.variable();
            e.s[1] = s.variable();
            stamp_amplifier(s, n1, n2, n3, NODECOM, {s.konst(ONE / zin), 0}, {e.s[0], e.s[1]}, gout);
            break;
        }
        case K_TFM: {
            // Ideal 1:n transformer behind a series conductance TFM_G on the secondary.
            const WorkReal n = rec.V(1);
            const Sym ysec = {s.konst(TFM_G), 0};
            const Sym ymut = {s.konst(n * TFM_G), 0};
            const Sym ypri = {s.konst((n * n) * TFM_G), 0};
            stamp_coupled(s, n1, n2, n3, n4, ypri, ysec, ymut);
            continue;
        }
        case K_M: {
            // The inverse of [[Rp + jwLp, jwM], [jwM, Rs + jwLs]], M = K*sqrt(Lp*Ls).
            const WorkReal lp = rec.V(1);  // H
            const WorkReal ls = rec.V(2);  // H
            WorkReal k = rec.V(3);
            const WorkReal rp = rec.V(4);  // ohm
            const WorkReal rs = rec.V(5);  // ohm
            if (k >= ONE) k = K_MAX;
            e.c[0] = lp;
            e.c[1] = ls;
            e.c[2] = k;
            e.c[3] = rp;
            e.c[4] = rs;
            e.c[5] = rp * rs;
            e.c[6] = k * k - ONE;
            e.c[7] = lp * rs + ls * rp;
            e.c[8] = sqrt(lp * ls);
            for (int q = 0; q < 6; ++q) e.s[q] = s.variable();
            stamp_coupled(s, n1, n2, n3, n4, {e.s[4], e.s[5]}, {e.s[0], e.s[1]}, {e.s[2], e.s[3]});
            break;
        }
        default: break;
        }
        elements_.push_back(e);
    }

    // One ordered sum per cell: the constant terms that lead it are added up now.
    auto make_cell = [&](int i, int j) {
        Cell c{};
        c.i = i;
        c.j = j;
        auto fold = [&](const Ops& ops, WorkReal& start) {
            start = ZERO;
            std::size_t q = 0;
            for (; q < ops.size(); ++q) {
                const int op = ops[q];
                const int slot = op >= 0 ? op : ~op;
                if (var[static_cast<std::size_t>(slot)]) break;
                const WorkReal x = val_[static_cast<std::size_t>(slot)];
                start = op >= 0 ? start + x : start - x;
            }
            ops_.insert(ops_.end(), ops.begin() + static_cast<std::ptrdiff_t>(q), ops.end());
        };
        c.re_ops = static_cast<int>(ops_.size());
        fold(s.re(i, j), c.re0);
        c.im_ops = static_cast<int>(ops_.size());
        fold(s.im(i, j), c.im0);
        c.end = static_cast<int>(ops_.size());
        return c;
    };

    if (layout == Layout::FULL) {
        for (int i = 1; i <= nodes; ++i)
            for (int j = 1; j <= nodes; ++j) cells_.push_back(make_cell(i, j));
        return;
    }

    // REDUCED: a cell is final once the pivots above it have updated it, so the cells go
    // border by border, from the last kept node's row and column inwards.
    const int kept = nodes - 1;
    for (int m = kept; m >= 1; --m) {
        for (int j = 1; j <= m; ++j) cells_.push_back(make_cell(m, j));
        for (int i = 1; i < m; ++i) cells_.push_back(make_cell(i, m));
    }
    // A pivot whose row or column entry for the cell is an exact zero at every frequency
    // gives a product of zeros, which the quotient's zero rule makes nothing to subtract;
    // such pivots are left out of the cell's list.
    bool nonzero[MAX_NODES + 1][MAX_NODES + 1] = {};
    pivots_.clear();
    for (Cell& c : cells_) {
        const int m = c.i > c.j ? c.i : c.j;
        c.k_last = m + 1 > 3 ? m + 1 : 3;
        c.piv = static_cast<int>(pivots_.size());
        for (int k = kept; k >= c.k_last; --k)
            if (nonzero[k][c.j] && nonzero[c.i][k]) pivots_.push_back(static_cast<std::uint8_t>(k));
        c.piv_end = static_cast<int>(pivots_.size());
        nonzero[c.i][c.j] = c.end > c.re_ops || c.re0 != ZERO || c.im0 != ZERO || c.piv_end > c.piv;
    }
#ifdef KORVU_X87_UPDATE
    // The constants' mirrors, once: a constant without one keeps the circuit to YMAT.
    mirrorable_ = true;
    slot_mirrors_.assign(2 * val_.size(), 0.0);
    for (std::size_t q = 0; q < val_.size(); ++q)
        if (!var[q]) mirrorable_ &= split(val_[q], &slot_mirrors_[2 * q]);
    for (Cell& c : cells_) {
        mirrorable_ &= split(c.re0, c.re0_mirror);
        mirrorable_ &= split(c.im0, c.im0_mirror);
    }
#endif
    // korvu-real: the common row and column are never read, but their sums can overflow
    // as they did when every cell was stamped; they are worked out when that is possible.
    if (BUILD_IS_REAL) {
        std::vector<bool> used(val_.size(), false);
        for (int i = 1; i <= nodes; ++i)
            for (int j = 1; j <= nodes; ++j) {
                if (i != nodes && j != nodes) continue;
                const Cell c = make_cell(i, j);
                if (c.end == c.re_ops) continue;  // constants only, added up above
                const int terms = (c.im_ops - c.re_ops) > (c.end - c.im_ops) ? c.im_ops - c.re_ops : c.end - c.im_ops;
                if (terms > shadow_terms_) shadow_terms_ = terms;
                if (abs(c.re0) > shadow_start_) shadow_start_ = abs(c.re0);
                if (abs(c.im0) > shadow_start_) shadow_start_ = abs(c.im0);
                for (int q = c.re_ops; q < c.end; ++q) {
                    const int slot = ops_[static_cast<std::size_t>(q)] >= 0 ? ops_[static_cast<std::size_t>(q)] : ~ops_[static_cast<std::size_t>(q)];
                    used[static_cast<std::size_t>(slot)] = true;
                }
                shadow_.push_back(c);
            }
        for (std::size_t q = 0; q < used.size(); ++q)
            if (used[q]) shadow_slots_.push_back(static_cast<int>(q));
    }
}

template <class Slots>
void CompiledCircuit::eval_elements(Slots& v) {
    for (const Element& e : elements_) {
        switch (e.kind) {
        case K_C: v.put(e.s[0], e.c[0] * OMEGA); break;
        case K_L: {
            Complex z, y;
            C_MAKE(z, e.c[1], e.c[0] * OMEGA);
            C_DIV(y, C_ONE, z);
            v.put(e.s[0], y.re);
            v.put(e.s[1], y.im);
            break;
        }
        case K_BJT:
            v.put(e.s[0], FREQ * e.c[0] / e.c[1]);
            v.put(e.s[1], e.c[2] * OMEGA);
            v.put(e.s[2], e.c[3] * OMEGA);
            break;
        case K_FET:
            v.put(e.s[0], e.c[0] * OMEGA);
            v.put(e.s[1], e.c[1] * OMEGA);
            v.put(e.s[2], e.c[2] * OMEGA);
            break;
        case K_AMP: {
            Complex num, den, yt;
            C_MAKE(num, e.c[1], ZERO);
            C_MAKE(den, ONE, FREQ / e.c[0]);
            C_DIV(yt, num, den);
            v.put(e.s[0], yt.re);
            v.put(e.s[1], yt.im);
            break;
        }
        case K_M: {
            const WorkReal &lp = e.c[0], &ls = e.c[1], &k = e.c[2], &rp = e.c[3], &rs = e.c[4];
            Complex delta, x, y;
            C_MAKE(delta, e.c[5] + OMEGA * OMEGA * lp * ls * e.c[6], e.c[7] * OMEGA);
            // The three quotients share their divisor; its squared magnitude is formed
            // once, when a numerator first needs it.
            WorkReal d{};
            bool have_d = false;
            auto divide = [&](int slot) {
                if (is_zero(x)) {
                    C_MAKE(y, ZERO, ZERO);
                } else {
                    if (!have_d) d = guarded_norm(delta), have_d = true;
                    div_by(y, x, delta, d);
                }
                v.put(e.s[slot], y.re);
                v.put(e.s[slot + 1], y.im);
            };
            C_MAKE(x, rp, lp * OMEGA);
            divide(0);  // Ysec
            C_MAKE(x, ZERO, (k * OMEGA) * e.c[8]);
            divide(2);  // Ymut
            C_MAKE(x, rs, ls * OMEGA);
            divide(4);  // Ypri
            break;
        }
        default: break;
        }
    }
    for (const Compound& c : compounds_) v.put(c.dst, c.sub ? v.get(c.a) - v.get(c.b) : v.get(c.a) + v.get(c.b));
}

namespace {

inline WorkReal cell_sum(WorkReal acc, const int* op, const int* end, const WorkReal* v) {
    for (; op != end; ++op) acc = *op >= 0 ? acc + v[*op] : acc - v[~*op];
    return acc;
}

}  // namespace

void CompiledCircuit::eval_cells(const std::vector<Cell>& cells) {
    const WorkReal* v = val_.data();
    const int* ops = ops_.data();
    for (const Cell& c : cells) {
        YMAT[c.i][c.j].re = cell_sum(c.re0, ops + c.re_ops, ops + c.im_ops, v);
        YMAT[c.i][c.j].im = cell_sum(c.im0, ops + c.im_ops, ops + c.end, v);
    }
}

// Node elimination without pivoting, as row operations pivot by pivot would do it: cell
// (i, j) is updated by the pivots k = nodes-1 down to max(i, j) + 1, in that order, each
// from the final values of row and column k. Done cell by cell, border by border, every
// cell is summed in registers and stored once. SPARSE takes only the pivots of the cell's
// list: the others multiply an exact zero by a finite value.
#if defined(__GNUC__) && !defined(__clang__)
// Each cell's two parts are stored one by one: stored as one vector, they were read back
// from the stack as one wide value just after two narrow writes, which cannot be forwarded.
#define KORVU_SEPARATE_STORES __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define KORVU_SEPARATE_STORES
#endif

template <bool SPARSE>
KORVU_SEPARATE_STORES void CompiledCircuit::eliminate_and_store() {
    const WorkReal* v = val_.data();
    const int* ops = ops_.data();
    const std::uint8_t* piv = pivots_.data();
    const int top = nodes_ - 1;
    WorkReal d[MAX_NODES + 1];
    [[maybe_unused]] bool have_d[MAX_NODES + 1] = {};  // korvu-real only, with the x87 update
    int border = top;
    for (const Cell& c : cells_) {
        const int m = c.i > c.j ? c.i : c.j;
        // korvu-ext: a pivot's squared magnitude is formed once its border is final. A
        // korvu-real square can overflow, so it is formed only when a quotient needs it,
        // as the quotient's own would be.
        if (!BUILD_IS_REAL && m < border) {
            for (int k = border; k > m; --k)
                if (k >= 3) d[k] = guarded_norm(YMAT[k][k]), have_d[k] = true;
            border = m;
        }
        WorkReal re = cell_sum(c.re0, ops + c.re_ops, ops + c.im_ops, v);
        WorkReal im = cell_sum(c.im0, ops + c.im_ops, ops + c.end, v);
        const int n = SPARSE ? c.piv_end - c.piv : top - c.k_last + 1;
        for (int q = 0; q < n; ++q) {
            const int k = SPARSE ? piv[c.piv + q] : top - q;
#ifdef KORVU_X87_UPDATE
            x87_update(re, im, &YMAT[k][c.j].re, &YMAT[c.i][k].re, &YMAT[k][k].re, &d[k]);
#else
            const Complex& a = YMAT[k][c.j];
            const Complex& b = YMAT[c.i][k];
            const WorkReal t_re = a.re * b.re - a.im * b.im;
            const WorkReal t_im = a.im * b.re + a.re * b.im;
            if (t_re == ZERO && t_im == ZERO) continue;  // the quotient's zero rule: nothing to subtract
            if (BUILD_IS_REAL && !have_d[k]) d[k] = guarded_norm(YMAT[k][k]), have_d[k] = true;
            const Complex& p = YMAT[k][k];
            re = re - (t_re * p.re + t_im * p.im) / d[k];
            im = im - (t_im * p.re - t_re * p.im) / d[k];
#endif
        }
        YMAT[c.i][c.j].re = re;
        YMAT[c.i][c.j].im = im;
    }
}

#ifdef KORVU_X87_UPDATE
// eval_elements and eliminate_and_store<true> on mirrors: the slots and the pivot rows and
// columns are kept as exact two-double forms, which only this reads; the two-port goes to
// YMAT. False, part done, as soon as a value has no exact mirror: every mirrored value is
// then finite, which SPARSE needs.
KORVU_SEPARATE_STORES bool CompiledCircuit::eliminate_mirrored() {
    if (!mirrorable_) return false;
    MirroredSlots v{slot_mirrors_.data()};
    eval_elements(v);
    if (!v.exact) return false;
    const int* ops = ops_.data();
    const std::uint8_t* piv = pivots_.data();
    for (const Cell& c : cells_) {
        const long double re0 = static_cast<long double>(c.re0_mirror[0]) + static_cast<long double>(c.re0_mirror[1]);
        const long double im0 = static_cast<long double>(c.im0_mirror[0]) + static_cast<long double>(c.im0_mirror[1]);
        WorkReal re = mirrored_sum(re0, ops + c.re_ops, ops + c.im_ops, v);
        WorkReal im = mirrored_sum(im0, ops + c.im_ops, ops + c.end, v);
        for (int q = c.piv; q < c.piv_end; ++q) {
            const int k = piv[q];
            x87_update_mirrored(re, im, &mirrors[k][c.j], &mirrors[c.i][k], &mirrors[k][k], norm_mirrors[k]);
        }
        if (c.i < 3 && c.j < 3) {
            YMAT[c.i][c.j].re = re;
            YMAT[c.i][c.j].im = im;
            continue;
        }
        bool exact = split(re, im, &mirrors[c.i][c.j]);
        if (c.i == c.j) exact &= split(guarded_norm({re, im}), norm_mirrors[c.i]);
        if (!exact) return false;
    }
    return true;
}
#endif

namespace {

// korvu-ext: whether a value of the pivot rows and columns is infinite or not a number. A
// zero times such a value is no zero, so the pivots left out by SPARSE would have counted.
bool pivot_borders_finite(int top) {
    if constexpr (BUILD_IS_REAL) return true;  // korvu-real holds finite values only
    unsigned bad = 0;
    for (int i = 1; i <= top; ++i)
        for (int j = 1; j <= top; ++j) {
            if (i < 3 && j < 3) continue;
            for (const WorkReal* x : {&YMAT[i][j].re, &YMAT[i][j].im}) {
                std::uint16_t w;
                std::memcpy(&w, reinterpret_cast<const unsigned char*>(x) + 8, sizeof w);
                bad |= (w & 0x7FFFu) + 1u;  // 0x8000 only for the all-ones exponent
            }
        }
    return (bad & 0x8000u) == 0;
}

}  // namespace

void CompiledCircuit::evaluate() {
    OMEGA = TWO_PI * FREQ;
#ifdef KORVU_X87_UPDATE
    if (layout_ == Layout::REDUCED && eliminate_mirrored()) return;
#endif
    PlainSlots slots{val_.data()};
    eval_elements(slots);
    if (layout_ == Layout::FULL) {
        eval_cells(cells_);
        return;
    }
    if (BUILD_IS_REAL && !shadow_.empty()) {
        // A sum of terms no larger than 1e37 / (terms + 1) stays inside the format.
        WorkReal most = shadow_start_;
        for (int s : shadow_slots_)
            if (abs(val_[static_cast<std::size_t>(s)]) > most) most = abs(val_[static_cast<std::size_t>(s)]);
        if (!(most < WorkReal(1e37L) / WorkReal(shadow_terms_ + 1))) {
            const WorkReal* v = val_.data();
            const int* ops = ops_.data();
            for (const Cell& c : shadow_) {
                cell_sum(c.re0, ops + c.re_ops, ops + c.im_ops, v);
                cell_sum(c.im0, ops + c.im_ops, ops + c.end, v);
            }
        }
    }
    eliminate_and_store<true>();
    if (!pivot_borders_finite(nodes_ - 1)) eliminate_and_store<false>();
}

namespace {

struct Entry {
    bool valid = false;
    std::uint64_t version = 0;
    int nodes = 0, com = 0;
    int position[MAX_NODES + 1] = {};
    CompiledCircuit circuit;
};
Entry entries[2];

}  // namespace

CompiledCircuit& compiled_circuit(const int* position, CompiledCircuit::Layout layout) {
    const ComponentRecords recs = COMPONENT_RECORDS();
    const int nodes = layout == CompiledCircuit::Layout::FULL
                          ? (NONODES < 0 ? 0 : (NONODES > MAX_NODES ? MAX_NODES : NONODES))
                          : NONODES;
    Entry& e = entries[layout == CompiledCircuit::Layout::FULL ? 0 : 1];
    bool same = e.valid && e.version == recs.version && e.nodes == nodes && e.com == NODECOM;
    for (int n = 1; same && n <= nodes; ++n) same = e.position[n] == position[n];
    if (same) return e.circuit;
    e.valid = false;
    e.circuit.compile(recs.records, recs.count, nodes, position, layout);
    e.version = recs.version;
    e.nodes = nodes;
    e.com = NODECOM;
    for (int n = 0; n <= MAX_NODES; ++n) e.position[n] = n <= nodes ? position[n] : 0;
    e.valid = true;
    return e.circuit;
}

}  // namespace korvu
