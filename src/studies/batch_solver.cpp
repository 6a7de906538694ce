// The batch solver. Compiled once: the kinds stamp the circuit into the engine's renumbered
// rows and columns (analysis/stamps.h), and each cell keeps its terms and the pivots that
// can reach it, from the last kept node inwards as the engine eliminates. Per block of LANES
// samples the values each record gives its constant slots are worked out once; per tile of
// TILE frequencies only the admittances that move with them, then the cell sums and the
// elimination for all of the tile at once, every loop over the block's samples innermost.
//
// Each cell also carries a bound of its rounding error, as a multiple of the unit roundoff:
// the sum of the magnitudes of its terms, and for each elimination step the bounds of the
// entries it multiplies, scaled by the quotient's. A pivot, or a two-port entry the results
// divide by, that is not at least 2^29 times its bound (in unit roundoffs)
// away from zero has lost too many of
// the double's 53 bits to cancellation: its sample goes to the exact engine. So do samples
// whose values leave the range where the double holds every product, whose quotients meet
// the engine's TINY guard, and any whose results are not finite.
#include "studies/batch_solver.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <limits>
#include <utility>

#include "analysis/engine.h"
#include "analysis/kinds.h"
#include "analysis/kinds/models.h"
#include "analysis/stamps.h"
#include "studies/batch_math.h"

namespace korvu::inline KORVU_NS::studies {

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define KORVU_CLONES __attribute__((target_clones("default", "avx2", "avx512f")))
#define KORVU_HAVE_CLONES 1
#else
#define KORVU_CLONES
#define KORVU_HAVE_CLONES 0
#endif
// The lanes of a loop are samples: no two of them touch the same memory.
#if defined(__GNUC__) && !defined(__clang__)
#define LANES_LOOP _Pragma("GCC ivdep") for (int s = 0; s < LANES; ++s)
#else
#define LANES_LOOP for (int s = 0; s < LANES; ++s)
#endif
#define TILE_LOOP           \
    for (int f = 0; f < TILE; ++f) LANES_LOOP

namespace {

constexpr int LANES = 8;           // samples a block works on at once
// Frequencies a block works on at once: each cell and slot holds TILE rows of LANES samples,
// one a frequency, so the elimination reads each op and each per-sample sum once for all.
constexpr int TILE = 4;
constexpr int SLOT = LANES * TILE;  // a cell's or a slot's stride
constexpr double RATIO = 0x1p29;   // how far from zero a divisor must be, in its error bounds
constexpr double Y_MIN = 1e-70, Y_MAX = 1e70;  // where the two-port's products stay normal doubles
// TINY is a constant in korvu-ext, the one build the batch runs in. The kinds' own constants
// are read when a solver is built (Impl::Kinds): some are worked out as the program starts,
// and the order in which files' constants are set is not one this file can count on.
const double TINY_D = static_cast<double>(to_ld(TINY));
constexpr double TWO_PI_D = 6.283185307179586476925286766559;


// How many constant slots each kind makes, in the order it makes them, and how many
// per-sample constants its admittance needs.
int konsts_of(std::uint8_t kind) {
    switch (kind) {
    case K_R: return 1;
    case K_BJT: return 3;
    case K_FET: return 1;
    case K_AMP: return 2;
    case K_TFM: return 3;
    default: return 0;
    }
}
int element_constants(std::uint8_t kind) {
    switch (kind) {
    case K_C: return 1;
    case K_L: return 2;
    case K_BJT: return 3;
    case K_FET: return 3;
    case K_AMP: return 2;
    case K_M: return 8;
    default: return 0;
    }
}

}  // namespace

struct BatchSolver::Impl {
    struct Scratch;
    // The kinds' constants as doubles.
    struct Kinds {
        double vt, amp_gm, amp_gout, f3db_min, f3db_used, tfm_g, k_max;
    } k{};
    struct Rec {
        std::size_t record;
        std::uint8_t kind;
        CircuitRecord nominal;
        RecordFault fault;           // the nominal record's: a sample must keep it
        double field[7]{};           // the stored values V1..V6
        int varied[7];               // the varied value of each field, or -1
        bool any_varied = false;
        bool stamped = false;
        std::vector<int> konst;      // the constant slots it makes, in order
        int ec = -1;                 // its per-sample constants, from here
        int out[6]{};                // its admittance slots
    };
    struct CellPlan {
        int i, j;
        std::vector<int> re_const, im_const, re_var, im_var;  // slot s as s, -s as ~s
        std::vector<int> piv;        // pivots k, the last kept node first
    };

    bool usable = false;
    int nodes = 0, top = 0;
    int nslots = 0, nec = 0;
    std::size_t nvaried = 0;
    std::vector<Rec> recs;
    // The stamped records of each kind whose admittances move with the frequency, one flat
    // list a kind, so that each kind's loop has no dispatch in it.
    struct Adm {
        int ec;
        int out[6];
    };
    std::vector<Adm> adm_c, adm_l, adm_bjt, adm_fet, adm_amp, adm_m;
    std::vector<double> fixed;       // every slot's nominal value (constants only matter)
    std::vector<Compound> compounds;
    std::vector<CellPlan> cells;     // in the order the elimination needs them
    std::vector<int> varied_field, varied_rec;  // per varied value: field and index into recs (-1: none)
    // The elimination as one stream, offsets into the block's arrays: OP_QUOTIENTS, the
    // pivot, n, the n entries above it; or a cell: OP_CELL, the cell, its constant sum, the
    // count of its slots that move with the frequency, of its updates, where the slots' weights
    // start in coef, the counts of slots added to and taken from its real and imaginary parts,
    // then the slots, then each update's quotient and row entry.
    static constexpr int OP_QUOTIENTS = 0, OP_CELL = 1;
    std::vector<int> prog;
    // Per slot of a cell, what it is multiplied by into the real and the imaginary part: 1, -1
    // or 0. One loop over a cell's slots then, not one for each part and sign, whose
    // changing counts the branches mispredict; a weight of 1 or -1 adds or takes the slot
    // exactly, and one of 0 adds a zero, which leaves the sum as it is.
    std::vector<double> coef;

    int idx(int i, int j) const { return (i - 1) * top + (j - 1); }

    void build(const Circuit& c, const std::vector<TolValue>& varied);
    void run(const long double* values, std::size_t count, std::size_t s0, const double* freqs, std::size_t nf,
             BatchSolver::Out& out, Scratch& w) const;
};

void BatchSolver::Impl::build(const Circuit& c, const std::vector<TolValue>& varied) {
    if (BUILD_IS_REAL || !check_nodes(c).solvable()) return;
    k = {static_cast<double>(to_ld(VT)),     static_cast<double>(to_ld(AMP_GM_FACTOR)), static_cast<double>(to_ld(AMP_GOUT.re)),
         static_cast<double>(to_ld(F3DB_MIN)), static_cast<double>(to_ld(F3DB_MIN_USED)), static_cast<double>(to_ld(TFM_G)),
         static_cast<double>(to_ld(K_MAX))};
    nodes = c.nodes;
    top = nodes - 1;
    int position[MAX_NODES + 1];
    renumbered_positions(c, position);
    Stamps s(position, nodes, c.com);
    nvaried = varied.size();
    varied_field.assign(nvaried, 0);
    varied_rec.assign(nvaried, -1);
    kinds::Models::Elements elements;
    for (std::size_t r = 0; r < c.components.size(); ++r) {
        const CircuitRecord& cr = c.components[r];
        Rec rec{};
        rec.record = r;
        rec.kind = cr.KIND();
        rec.nominal = cr;
        std::fill(std::begin(rec.varied), std::end(rec.varied), -1);
        for (std::size_t v = 0; v < nvaried; ++v)
            if (varied[v].record == r) {
                if (varied[v].field < 1 || varied[v].field > 6) return;
                rec.varied[varied[v].field] = static_cast<int>(v);
                rec.any_varied = true;
                varied_field[v] = varied[v].field;
                varied_rec[v] = static_cast<int>(recs.size());
            }
        int bad_node = 0;
        rec.fault = rec.kind == K_YPAR ? RecordFault::NONE : record_fault(cr, nodes, bad_node);
        const KindInfo* info = kind_info(rec.kind);
        if (rec.kind != K_YPAR && info && rec.fault == RecordFault::NONE) {
            for (int f = 1; f <= info->field_count; ++f) rec.field[f] = static_cast<double>(to_ld(cr.V(f)));
            const int first = static_cast<int>(s.values().size());
            kinds::Models::visit(rec.kind, [&](auto kind) {
                using K = decltype(kind);
                auto& list = std::get<std::vector<typename K::Element>>(elements);
                const std::size_t before = list.size();
                rec.stamped = K::compile(cr, s, list);
                if (list.size() == before) return;
                const auto& e = list.back();
                if constexpr (std::is_same_v<K, kinds::Capacitor>) rec.out[0] = e.b;
                else if constexpr (std::is_same_v<K, kinds::Inductor>) rec.out[0] = e.g, rec.out[1] = e.b;
                else if constexpr (std::is_same_v<K, kinds::Bjt>)
                    rec.out[0] = e.bbe, rec.out[1] = e.bce, rec.out[2] = e.bbc;
                else if constexpr (std::is_same_v<K, kinds::Fet>)
                    rec.out[0] = e.bgs, rec.out[1] = e.bds, rec.out[2] = e.bgd;
                else if constexpr (std::is_same_v<K, kinds::Amplifier>) rec.out[0] = e.g, rec.out[1] = e.b;
                else if constexpr (std::is_same_v<K, kinds::CoupledInductors>) {
                    const int* o[] = {e.sec, e.mut, e.pri};
                    for (int q = 0; q < 6; ++q) rec.out[q] = o[q / 2][q % 2];
                }
            });
            for (int q = first; q < static_cast<int>(s.values().size()); ++q)
                if (!s.is_variable(q)) rec.konst.push_back(q);
            // The constants must be the ones this file works out, or the batch cannot follow.
            if (rec.stamped && static_cast<int>(rec.konst.size()) != konsts_of(rec.kind)) return;
            if (!rec.stamped && static_cast<int>(s.values().size()) != first) return;
            if (rec.stamped) {
                rec.ec = nec;
                nec += element_constants(rec.kind);
            }
        }
        if (rec.stamped) {
            std::vector<Adm>* list = rec.kind == K_C     ? &adm_c
                                     : rec.kind == K_L   ? &adm_l
                                     : rec.kind == K_BJT ? &adm_bjt
                                     : rec.kind == K_FET ? &adm_fet
                                     : rec.kind == K_AMP ? &adm_amp
                                     : rec.kind == K_M   ? &adm_m
                                                         : nullptr;
            if (list) {
                Adm a{rec.ec, {}};
                std::copy(std::begin(rec.out), std::end(rec.out), a.out);
                list->push_back(a);
            }
        }
        recs.push_back(rec);
    }
    nslots = static_cast<int>(s.values().size());
    fixed.resize(static_cast<std::size_t>(nslots));
    for (int q = 0; q < nslots; ++q) fixed[static_cast<std::size_t>(q)] = static_cast<double>(to_ld(s.values()[static_cast<std::size_t>(q)]));
    compounds = s.compounds();

    // The cells border by border, each with the pivots whose products can be non-zero.
    std::vector<std::uint8_t> nonzero(static_cast<std::size_t>(top * top), 0);
    for (int m = top; m >= 1; --m) {
        std::vector<std::pair<int, int>> border;
        for (int j = 1; j <= m; ++j) border.push_back({m, j});
        for (int i = 1; i < m; ++i) border.push_back({i, m});
        for (auto [i, j] : border) {
            CellPlan p{};
            p.i = i;
            p.j = j;
            auto split = [&](const Stamps::Ops& ops, std::vector<int>& k, std::vector<int>& v) {
                for (int op : ops) (s.is_variable(op >= 0 ? op : ~op) ? v : k).push_back(op);
            };
            split(s.re(i, j), p.re_const, p.re_var);
            split(s.im(i, j), p.im_const, p.im_var);
            for (int k = top; k >= std::max(m + 1, 3); --k)
                if (nonzero[static_cast<std::size_t>(idx(k, j))] && nonzero[static_cast<std::size_t>(idx(i, k))])
                    p.piv.push_back(k);
            nonzero[static_cast<std::size_t>(idx(i, j))] =
                !p.re_const.empty() || !p.re_var.empty() || !p.im_const.empty() || !p.im_var.empty() || !p.piv.empty();
            cells.push_back(std::move(p));
        }
    }
    int border = top + 1;
    for (std::size_t ci = 0; ci < cells.size(); ++ci) {
        const CellPlan& p = cells[ci];
        const int m = std::max(p.i, p.j);
        if (m < border) {
            if (border <= top && border >= 3) {
                prog.insert(prog.end(), {OP_QUOTIENTS, idx(border, border) * SLOT, border - 1});
                for (int i = 1; i < border; ++i) prog.push_back(idx(i, border) * SLOT);
            }
            border = m;
        }
        std::vector<int> lists[4];
        for (int op : p.re_var) lists[op >= 0 ? 0 : 1].push_back((op >= 0 ? op : ~op) * SLOT);
        for (int op : p.im_var) lists[op >= 0 ? 2 : 3].push_back((op >= 0 ? op : ~op) * SLOT);
        const int nt = static_cast<int>(lists[0].size() + lists[1].size() + lists[2].size() + lists[3].size());
        prog.insert(prog.end(), {OP_CELL, idx(p.i, p.j) * SLOT, static_cast<int>(ci) * LANES, nt,
                                 static_cast<int>(p.piv.size()), static_cast<int>(coef.size())});
        for (const auto& l : lists) prog.push_back(static_cast<int>(l.size()));
        // In the order the sums took them before: what adds to the real part, what takes from
        // it, then the same for the imaginary part.
        const double weight[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (int q = 0; q < 4; ++q)
            for (int slot : lists[q]) {
                prog.push_back(slot);
                coef.insert(coef.end(), {weight[q][0], weight[q][1]});
            }
        for (int k : p.piv) prog.insert(prog.end(), {idx(p.i, k) * SLOT, idx(k, p.j) * SLOT});
    }
    usable = true;
}

// One block's working memory: [what][sample].
struct BatchSolver::Impl::Scratch {
    std::vector<double> v, ec, cre, cim, cmag, re, im, mag, a1, w, wl, m2;
    std::vector<double> fv;  // per record, fields 1..6
    double flag[LANES];
    double are[LANES], aim[LANES], gain[LANES], phase[LANES];
};

namespace {

using Impl = BatchSolver::Impl;
using Scratch = Impl::Scratch;

// The constants of every record for the block's samples: the values it stores, then what
// each kind works out once (gm = Ic / VT, gm / Beta, 1 / R, the coupling's products...).
void block_constants(const Impl& im, const long double* values, std::size_t count, std::size_t s0, int n,
                     Scratch& w) {
    const Impl::Kinds kc = im.k;
    double* v = w.v.data();
    for (int q = 0; q < im.nslots; ++q)
        LANES_LOOP v[q * SLOT + s] = im.fixed[static_cast<std::size_t>(q)];
    LANES_LOOP w.flag[s] = 0;
    for (std::size_t r = 0; r < im.recs.size(); ++r) {
        const Impl::Rec& rec = im.recs[r];
        double* fv = &w.fv[r * 7 * LANES];
        for (int f = 1; f <= 6; ++f)
            LANES_LOOP fv[f * LANES + s] = rec.field[f];
        if (rec.any_varied) {
            // Each sample's values as the record stores them, and the record must stay as
            // stampable as the nominal one.
            LANES_LOOP {
                const std::size_t smp = s0 + static_cast<std::size_t>(s < n ? s : n - 1);
                CircuitRecord tmp = rec.nominal;
                bool ok = true;
                for (int f = 1; f <= 6; ++f)
                    if (rec.varied[f] >= 0) {
                        const long double x = values[static_cast<std::size_t>(rec.varied[f]) * count + smp];
                        if (!batch::round_real6(x, fv[f * LANES + s], tmp.V_bytes(f))) ok = false;
                    }
                int bad = 0;
                if (ok && rec.kind != K_YPAR && record_fault(tmp, im.nodes, bad) != rec.fault) ok = false;
                if (!ok) w.flag[s] = 1;
            }
        }
        if (!rec.stamped) continue;
        const double* F1 = fv + 1 * LANES;
        const double* F2 = fv + 2 * LANES;
        const double* F3 = fv + 3 * LANES;
        const double* F4 = fv + 4 * LANES;
        const double* F5 = fv + 5 * LANES;
        const double* F6 = fv + 6 * LANES;
        double* e = w.ec.data() + static_cast<std::ptrdiff_t>(rec.ec) * LANES;
        auto K = [&](int q) { return v + rec.konst[static_cast<std::size_t>(q)] * SLOT; };
        switch (rec.kind) {
        case K_R:
            LANES_LOOP K(0)[s] = 1.0 / F1[s];
            break;
        case K_C:
            LANES_LOOP e[s] = F1[s];
            break;
        case K_L:
            LANES_LOOP e[s] = F2[s], e[LANES + s] = F1[s];  // ohms, henries
            break;
        case K_BJT:
            LANES_LOOP {
                const double gm = F2[s] / kc.vt;
                K(0)[s] = gm / F1[s];
                K(1)[s] = gm;
                K(2)[s] = gm / F1[s] + gm;
                e[s] = gm / F3[s];
                e[LANES + s] = F6[s];      // cce
                e[2 * LANES + s] = F4[s];  // cbc
            }
            break;
        case K_FET:
            LANES_LOOP {
                K(0)[s] = F1[s];
                e[s] = F3[s], e[LANES + s] = F4[s], e[2 * LANES + s] = F2[s];  // cgs, cds, cgd
            }
            break;
        case K_AMP:
            LANES_LOOP {
                K(0)[s] = 1.0 / F2[s];
                K(1)[s] = kc.amp_gout;
                const double f3 = F3[s] < kc.f3db_min ? kc.f3db_used : F3[s];
                e[s] = F1[s] * kc.amp_gm;
                e[LANES + s] = 1.0 / f3;
            }
            break;
        case K_TFM:
            LANES_LOOP {
                K(0)[s] = kc.tfm_g;
                K(1)[s] = F1[s] * kc.tfm_g;
                K(2)[s] = (F1[s] * F1[s]) * kc.tfm_g;
            }
            break;
        case K_M:
            LANES_LOOP {
                const double lp = F1[s], ls = F2[s], k = F3[s] >= 1.0 ? kc.k_max : F3[s], rp = F4[s], rs = F5[s];
                e[s] = rp;
                e[LANES + s] = rs;
                e[2 * LANES + s] = lp;
                e[3 * LANES + s] = ls;
                e[4 * LANES + s] = rp * rs;
                e[5 * LANES + s] = lp * ls * (k * k - 1.0);
                e[6 * LANES + s] = lp * rs + ls * rp;
                e[7 * LANES + s] = k * std::sqrt(lp * ls);
            }
            break;
        default: break;
        }
    }
    // Every frequency of the tile starts from the same constants.
    for (int q = 0; q < im.nslots; ++q)
        for (int f = 1; f < TILE; ++f) std::memcpy(v + q * SLOT + f * LANES, v + q * SLOT, sizeof(double) * LANES);
    // The constant terms of each cell, summed once for the block.
    for (std::size_t c = 0; c < im.cells.size(); ++c) {
        const Impl::CellPlan& p = im.cells[c];
        double* cre = &w.cre[c * LANES];
        double* cim = &w.cim[c * LANES];
        double* cmag = &w.cmag[c * LANES];
        LANES_LOOP cre[s] = cim[s] = cmag[s] = 0;
        auto sum = [&](const std::vector<int>& ops, double* acc) {
            for (int op : ops) {
                const double* x = v + (op >= 0 ? op : ~op) * SLOT;
                if (op >= 0)
                    LANES_LOOP acc[s] += x[s], cmag[s] += std::fabs(x[s]);
                else
                    LANES_LOOP acc[s] -= x[s], cmag[s] += std::fabs(x[s]);
            }
        };
        sum(p.re_const, cre);
        sum(p.im_const, cim);
    }
}

// The elimination, the hot part: vectors of W doubles (the GCC and Clang vector extension,
// which each target lowers to its own registers), H lanes of the block at a time, so that a
// cell's partial sums stay in registers across its updates. The compilers' own vectorizing
// of plain lane loops here took the loop over a cell's updates across lanes instead, with
// gathers. One instance a target: 8 doubles for AVX-512 (32 registers), 4 for AVX2, 2 for
// SSE2, each with two vectors a sum.
//
// Two passes. The fast one (fast_lanes) works on several frequencies of the tile at once and
// keeps one error bound for each group of lanes over those frequencies and each of the W
// positions in a vector (the largest over the group's vectors, at the start of the cell's
// bounds): each step of the bound only grows with its inputs, so the group's bound holds for
// every lane in it. It says only whether some lane failed a test; then each frequency is
// redone by the precise pass (eliminate_lanes), with a bound a lane, which sets the flags.
// A pivot's quotients replace the entries above it in both: nothing reads those entries
// afterwards.
struct Arrays {
    double *re, *im, *mag, *a1, *w, *wl;
    const double *cre, *cim, *cmag, *v;
    double* flag;
    double* m2;        // the two-port's four bounds a lane, for the tests after
    const int* port;   // the two-port's four cells
    const double* coef;  // Impl::coef
};

// One double a lane, for compilers without vector types and for a width of 1.
struct ScalarVec {
    using T = double;
    static T abs(T x) { return std::fabs(x); }
    static T ld(const double* p) { return *p; }
    static void st(double* p, T x) { *p = x; }
    static T max(T a, T b) { return (a > b ? a : b) + (a + b) * 0.0; }
    static T min(T a, T b) { return a < b ? a : b; }
    static bool any_not_positive(T x) { return !(x > 0); }
};

#if defined(__GNUC__)
// Every use is inlined into its target's own function, so no vector crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"
template <int W>
struct VecOf {
    typedef double T __attribute__((vector_size(W * sizeof(double))));
    typedef long long I __attribute__((vector_size(W * sizeof(double))));
    [[gnu::always_inline]] static T abs(T x) { return (T)((I)x & (I{} + 0x7FFFFFFFFFFFFFFFLL)); }
    // Unaligned, and allowed to alias the doubles they are read from.
    typedef double U __attribute__((vector_size(W * sizeof(double)), aligned(sizeof(double)), may_alias));
    [[gnu::always_inline]] static T ld(const double* p) { return *reinterpret_cast<const U*>(p); }
    [[gnu::always_inline]] static void st(double* p, T x) { *reinterpret_cast<U*>(p) = x; }
    // Only maxima, minima and arithmetic here: GCC lowers a vector comparison in a function
    // not built for the target lane by lane, even once it is inlined into one that is.
    // The larger, and NaN where either is NaN or infinite, so that no bound hides one.
    [[gnu::always_inline]] static T max(T a, T b) {
        const T m = a > b ? a : b;
        return m + (a + b) * 0.0;
    }
    [[gnu::always_inline]] static T min(T a, T b) { return a < b ? a : b; }
    [[gnu::always_inline]] static bool any_not_positive(T x) {
        double l[W];
        std::memcpy(l, &x, sizeof l);
        bool r = false;
        for (int i = 0; i < W; ++i) r |= !(l[i] > 0);
        return r;
    }
};

template <>
struct VecOf<1> : ScalarVec {};
#else
template <int W>
struct VecOf : ScalarVec {};
#endif

// The precise pass over one group of H lanes from h: a bound a lane, and the flags set.
template <int W, int H, bool FMA>
[[gnu::always_inline]] inline void eliminate_lanes(const int* op, const int* const end, const Arrays& a, int h) {
    using Vec = VecOf<W>;
    using V = typename Vec::T;
    constexpr int NV = H / W;
    constexpr auto ld = Vec::ld;
    constexpr auto st = Vec::st;
    constexpr auto abs = Vec::abs;
    while (op < end) {
        if (op[0] == Impl::OP_QUOTIENTS) {
            // A border is final: its pivot's quotients for the rows above it.
            const int pk = op[1] + h, nq = op[2];
            for (int s = 0; s < H; ++s) {
                const double pre = a.re[pk + s], pim = a.im[pk + s];
                const double d = pre * pre + pim * pim;
                // Not finite, under the TINY guard or lost in its rounding: exact.
                a.flag[h + s] += !(d >= 2 * TINY_D && a.a1[pk + s] * RATIO >= a.mag[pk + s] && d < 1e300);
            }
            // A flagged lane's quotients may be infinite or NaN: its results are not used.
            V vre[NV], vim[NV], via[NV], vpw[NV];
            for (int u = 0; u < NV; ++u) {
                const V pre = ld(a.re + pk + u * W), pim = ld(a.im + pk + u * W);
                const V d = pre * pre + pim * pim;
                const V inv = 1.0 / d;
                vre[u] = pre * inv;
                vim[u] = -pim * inv;
                via[u] = 1.0 / ld(a.a1 + pk + u * W);
                vpw[u] = ld(a.mag + pk + u * W) * via[u];
            }
            for (int q = 0; q < nq; ++q) {
                const int c = op[3 + q] + h;
                for (int u = 0; u < NV; ++u) {
                    const int o = c + u * W;
                    const V sre = ld(a.re + o), sim = ld(a.im + o);
                    st(a.re + o, sre * vre[u] - sim * vim[u]);
                    st(a.im + o, sre * vim[u] + sim * vre[u]);
                    // |l| carries the error of the row's entry, wl[] the quotient's own
                    const V smag = ld(a.mag + o), sa1 = ld(a.a1 + o);
                    st(a.w + o, sa1 * via[u] * 2);
                    st(a.wl + o, (smag + sa1 * vpw[u]) * via[u] * 2);
                }
            }
            op += 3 + nq;
            continue;
        }
        // A cell: its constant sum, its terms that move with the frequency, its updates.
        const int c = op[1] + h, k0 = op[2] + h, nt = op[3], np = op[4];
        const double* co = a.coef + op[5];
        const int* const parts = op + 6;
        op += 10;
        // Two partial sums of each part, so that no chain of additions waits on the one before.
        V r0[NV], r1[NV], i0[NV], i1[NV], m0[NV], m1[NV];
        for (int u = 0; u < NV; ++u) {
            r0[u] = ld(a.cre + k0 + u * W), i0[u] = ld(a.cim + k0 + u * W), m0[u] = ld(a.cmag + k0 + u * W);
            r1[u] = i1[u] = m1[u] = V{} * 0.0;
        }
        const int* t = op;
        if constexpr (FMA) {
            for (const int* e = t + nt; t < e; ++t, co += 2)
                for (int u = 0; u < NV; ++u) {
                    const V x = ld(a.v + *t + h + u * W);
                    r0[u] += x * co[0], i0[u] += x * co[1], m0[u] += abs(x);
                }
        } else {
            // Without fused multiply-adds the weights cost more than the branches.
#define KORVU_PART(ACC, OP, Q)                            \
    for (const int* e = t + parts[Q]; t < e; ++t)         \
        for (int u = 0; u < NV; ++u) {                    \
            const V x = ld(a.v + *t + h + u * W);         \
            ACC[u] OP x, m0[u] += abs(x);                 \
        }
            KORVU_PART(r0, +=, 0) KORVU_PART(r0, -=, 1) KORVU_PART(i0, +=, 2) KORVU_PART(i0, -=, 3)
#undef KORVU_PART
        }
        for (const int* e = t + 2 * np; t < e; t += 2) {
            const int cl = t[0] + h, cr = t[1] + h;
            for (int u = 0; u < NV; ++u) {
                const int l = cl + u * W, r = cr + u * W;
                const V lre = ld(a.re + l), lim = ld(a.im + l), bre = ld(a.re + r), bim = ld(a.im + r);
                r0[u] -= lre * bre;
                r1[u] += lim * bim;
                i0[u] -= lre * bim;
                i1[u] -= lim * bre;
                m0[u] += ld(a.w + l) * ld(a.mag + r);
                m1[u] += ld(a.wl + l) * ld(a.a1 + r);
            }
        }
        op = t;
        for (int u = 0; u < NV; ++u) {
            const V re = r0[u] + r1[u], im = i0[u] + i1[u];
            const int o = c + u * W;
            st(a.re + o, re);
            st(a.im + o, im);
            st(a.mag + o, m0[u] + m1[u]);
            st(a.a1 + o, abs(re) + abs(im));
        }
    }
    // The two-port's bounds a lane.
    for (int q = 0; q < 4; ++q)
        for (int u = 0; u < NV; ++u) st(a.m2 + q * LANES + h + u * W, ld(a.mag + a.port[q] + h + u * W));
}

// The fast pass over F frequencies of the tile from f0 and H lanes from h: every cell and
// pivot read once for F * H / W vectors, one bound for them all. True when some lane failed
// a test.
template <int W, int H, int F, bool FMA>
[[gnu::always_inline]] inline bool fast_lanes(const int* op, const int* const end, const Arrays& a, int h, int f0) {
    using Vec = VecOf<W>;
    using V = typename Vec::T;
    constexpr int NV = H / W, N = F * NV;
    constexpr auto ld = Vec::ld;
    constexpr auto st = Vec::st;
    constexpr auto abs = Vec::abs;
    constexpr auto vmax = Vec::max;
    // Vector n of a cell or slot: frequency n / NV, lanes n % NV.
    auto at = [](int n) { return (n / NV) * LANES + (n % NV) * W; };
    // Local pointers: the stores through them could otherwise alias a's.
    const int b = f0 * LANES + h, gb = f0 * LANES + h / NV;  // the group's bounds sit at gb
    double* const RE = a.re + b;
    double* const IM = a.im + b;
    const double* const VS = a.v + b;
    const double* const CRE = a.cre + h;
    const double* const CIM = a.cim + h;
    const double* const CMAG = a.cmag + h;
    double* const MAG = a.mag + gb;
    double* const A1 = a.a1 + gb;
    double* const WB = a.w + gb;
    double* const WL = a.wl + gb;
    // The tests as in eliminate_lanes: the least margin, and a sum that is NaN if any was.
    V margin = V{} + 1.0, nan = V{} * 0.0;
    while (op < end) {
        if (op[0] == Impl::OP_QUOTIENTS) {
            const int pk = op[1], nq = op[2];
            V vre[N], vim[N], via[N];
            const V mp = ld(MAG + pk);
            for (int n = 0; n < N; ++n) {
                const V pre = ld(RE + pk + at(n)), pim = ld(IM + pk + at(n));
                const V d = pre * pre + pim * pim;
                const V inv = 1.0 / d;
                vre[n] = pre * inv;
                vim[n] = -pim * inv;
                const V pa1 = abs(pre) + abs(pim);
                const V t0 = d - 2 * TINY_D, t1 = pa1 * RATIO - mp, t2 = 1e300 - d;
                margin = Vec::min(margin, Vec::min(Vec::min(t0, t1), t2));
                nan += (t0 + t1 + t2) * 0.0;
                via[n] = 1.0 / pa1;
            }
            for (int q = 0; q < nq; ++q) {
                const int c = op[3 + q];
                V gw{}, gwl{};
                const V gm = ld(MAG + c);
                for (int n = 0; n < N; ++n) {
                    const int o = c + at(n);
                    const V sre = ld(RE + o), sim = ld(IM + o);
                    st(RE + o, sre * vre[n] - sim * vim[n]);
                    st(IM + o, sre * vim[n] + sim * vre[n]);
                    const V sa1 = abs(sre) + abs(sim);
                    const V lw = sa1 * via[n] * 2, lwl = (gm + sa1 * (mp * via[n])) * via[n] * 2;
                    gw = n ? vmax(gw, lw) : lw;
                    gwl = n ? vmax(gwl, lwl) : lwl;
                }
                st(WB + c, gw);
                st(WL + c, gwl);
            }
            op += 3 + nq;
            continue;
        }
        const int c = op[1], k0 = op[2], nt = op[3], np = op[4];
        const double* co = a.coef + op[5];
        const int* const parts = op + 6;
        op += 10;
        // Two partial sums of each part, as the precise pass keeps them, so that both give the
        // same results.
        V r[N], r1[N], i[N], i1[N], m[N];
        for (int n = 0; n < N; ++n) {
            const int o = k0 + (n % NV) * W;
            r[n] = ld(CRE + o), i[n] = ld(CIM + o), m[n] = ld(CMAG + o);
            r1[n] = i1[n] = V{} * 0.0;
        }
        const int* t = op;
        if constexpr (FMA) {
            for (const int* e = t + nt; t < e; ++t, co += 2) {
                const V wr = V{} + co[0], wi = V{} + co[1];
                for (int n = 0; n < N; ++n) {
                    const V x = ld(VS + *t + at(n));
                    r[n] += x * wr, i[n] += x * wi, m[n] += abs(x);
                }
            }
        } else {
#define KORVU_PART(ACC, OP, Q)                            \
    for (const int* e = t + parts[Q]; t < e; ++t)         \
        for (int n = 0; n < N; ++n) {                     \
            const V x = ld(VS + *t + at(n));              \
            ACC[n] OP x, m[n] += abs(x);                  \
        }
            KORVU_PART(r, +=, 0) KORVU_PART(r, -=, 1) KORVU_PART(i, +=, 2) KORVU_PART(i, -=, 3)
#undef KORVU_PART
        }
        V gm0 = m[0], gm1 = V{} * 0.0;
        for (int n = 1; n < N; ++n) gm0 = vmax(gm0, m[n]);
        for (const int* e = t + 2 * np; t < e; t += 2) {
            const int cl = t[0], cr = t[1];
            for (int n = 0; n < N; ++n) {
                const int l = cl + at(n), rr = cr + at(n);
                const V lre = ld(RE + l), lim = ld(IM + l), bre = ld(RE + rr), bim = ld(IM + rr);
                r[n] -= lre * bre;
                r1[n] += lim * bim;
                i[n] -= lre * bim;
                i1[n] -= lim * bre;
            }
            gm0 += ld(WB + cl) * ld(MAG + cr);
            gm1 += ld(WL + cl) * ld(A1 + cr);
        }
        op = t;
        V ga1{};
        for (int n = 0; n < N; ++n) {
            const V re = r[n] + r1[n], im = i[n] + i1[n];
            st(RE + c + at(n), re);
            st(IM + c + at(n), im);
            ga1 = n ? vmax(ga1, abs(re) + abs(im)) : abs(re) + abs(im);
        }
        st(MAG + c, gm0 + gm1);
        st(A1 + c, ga1);
    }
    // The two-port's bounds a lane, for each frequency.
    for (int f = 0; f < F; ++f)
        for (int q = 0; q < 4; ++q)
            for (int u = 0; u < NV; ++u)
                st(a.m2 + (f0 + f) * 4 * LANES + q * LANES + h + u * W, ld(MAG + a.port[q]));
    return Vec::any_not_positive(Vec::min(margin, margin + nan));
}

// slice < 0: the fast pass over the whole tile, true when some lane failed; else the precise
// pass on that frequency of the tile, which sets the flags.
// FMA: the target fuses multiply-adds, so that a cell's slots are best summed weighted, in
// one loop.
template <int W, int H, int F, bool FMA>
[[gnu::always_inline]] inline bool eliminate_at(const Impl& im, const Arrays& a, int slice) {
    static_assert(LANES % H == 0 && H % W == 0 && TILE % F == 0);
    const int* const p = im.prog.data();
    const int* const e = p + im.prog.size();
    bool bad = false;
    if (slice < 0) {
        for (int f0 = 0; f0 < TILE; f0 += F)
            for (int h = 0; h < LANES; h += H) bad |= fast_lanes<W, H, F, FMA>(p, e, a, h, f0);
        return bad;
    }
    const int o = slice * LANES;
    const Arrays s{a.re + o, a.im + o, a.mag + o, a.a1 + o, a.w + o, a.wl + o, a.cre, a.cim, a.cmag,
                   a.v + o,  a.flag,   a.m2 + slice * 4 * LANES, a.port, a.coef};
    for (int h = 0; h < LANES; h += H) eliminate_lanes<W, H, FMA>(p, e, s, h);
    return true;
}

// The admittances of the tile's frequencies for the block, each record's for all of them at
// once, kind by kind, in vectors of W lanes as the elimination works (the compilers' own
// vectorizing took some kinds' loops across the frequencies, with shuffles).
template <int W>
[[gnu::always_inline]] inline void admittances_at(const Impl& im, Scratch& w, const double fq[TILE]) {
    using Vec = VecOf<W>;
    using V = typename Vec::T;
    constexpr auto ld = Vec::ld;
    constexpr auto st = Vec::st;
    constexpr int NV = LANES / W;
    V om[TILE], fr[TILE];
    for (int f = 0; f < TILE; ++f) om[f] = V{} + TWO_PI_D * fq[f], fr[f] = V{} + fq[f];
    const V tiny = V{} + TINY_D;
    double* const v = w.v.data();
    const double* const ec = w.ec.data();
    // Each lane's least denominator, and a sum that is NaN where one was.
    V dmin[NV], nan[NV];
    for (int u = 0; u < NV; ++u) dmin[u] = V{} + DBL_MAX, nan[u] = V{} * 0.0;
#define KORVU_TILE_VECS for (int f = 0; f < TILE; ++f) for (int u = 0; u < NV; ++u)
    for (const Impl::Adm& r : im.adm_c) {
        const double* e = ec + r.ec * LANES;
        double* o0 = v + r.out[0] * SLOT;
        KORVU_TILE_VECS st(o0 + f * LANES + u * W, ld(e + u * W) * om[f]);
    }
    for (const Impl::Adm& r : im.adm_l) {
        const double* e = ec + r.ec * LANES;
        double* o0 = v + r.out[0] * SLOT;
        double* o1 = v + r.out[1] * SLOT;
        KORVU_TILE_VECS {
            const V rr = ld(e + u * W), x = ld(e + LANES + u * W) * om[f];
            V d = rr * rr + x * x;
            dmin[u] = Vec::min(dmin[u], d);
            nan[u] += d * 0.0;
            d = tiny > d ? tiny : d;
            st(o0 + f * LANES + u * W, rr / d);
            st(o1 + f * LANES + u * W, -x / d);
        }
    }
    for (const Impl::Adm& r : im.adm_bjt) {
        const double* e = ec + r.ec * LANES;
        double* o0 = v + r.out[0] * SLOT;
        double* o1 = v + r.out[1] * SLOT;
        double* o2 = v + r.out[2] * SLOT;
        KORVU_TILE_VECS {
            st(o0 + f * LANES + u * W, fr[f] * ld(e + u * W));
            st(o1 + f * LANES + u * W, ld(e + LANES + u * W) * om[f]);
            st(o2 + f * LANES + u * W, ld(e + 2 * LANES + u * W) * om[f]);
        }
    }
    for (const Impl::Adm& r : im.adm_fet) {
        const double* e = ec + r.ec * LANES;
        double* o0 = v + r.out[0] * SLOT;
        double* o1 = v + r.out[1] * SLOT;
        double* o2 = v + r.out[2] * SLOT;
        KORVU_TILE_VECS {
            st(o0 + f * LANES + u * W, ld(e + u * W) * om[f]);
            st(o1 + f * LANES + u * W, ld(e + LANES + u * W) * om[f]);
            st(o2 + f * LANES + u * W, ld(e + 2 * LANES + u * W) * om[f]);
        }
    }
    for (const Impl::Adm& r : im.adm_amp) {
        const double* e = ec + r.ec * LANES;
        double* o0 = v + r.out[0] * SLOT;
        double* o1 = v + r.out[1] * SLOT;
        KORVU_TILE_VECS {
            const V gm = ld(e + u * W), x = fr[f] * ld(e + LANES + u * W);
            const V inv = 1.0 / (1.0 + x * x);
            st(o0 + f * LANES + u * W, gm * inv);
            st(o1 + f * LANES + u * W, -(gm * x) * inv);
        }
    }
    for (const Impl::Adm& r : im.adm_m) {
        const double* e = ec + r.ec * LANES;
        double* o0 = v + r.out[0] * SLOT;
        double* o1 = v + r.out[1] * SLOT;
        double* o2 = v + r.out[2] * SLOT;
        double* o3 = v + r.out[3] * SLOT;
        double* o4 = v + r.out[4] * SLOT;
        double* o5 = v + r.out[5] * SLOT;
        KORVU_TILE_VECS {
            const int o = f * LANES + u * W;
            const V rp = ld(e + u * W), rs = ld(e + LANES + u * W), lp = ld(e + 2 * LANES + u * W),
                    ls = ld(e + 3 * LANES + u * W);
            const V dre = ld(e + 4 * LANES + u * W) + om[f] * om[f] * ld(e + 5 * LANES + u * W);
            const V dim = ld(e + 6 * LANES + u * W) * om[f];
            V d = dre * dre + dim * dim;
            dmin[u] = Vec::min(dmin[u], d);
            nan[u] += d * 0.0;
            d = tiny > d ? tiny : d;
            const V inv = 1.0 / d;
            const V xs = lp * om[f], xm = ld(e + 7 * LANES + u * W) * om[f], xp = ls * om[f];
            st(o0 + o, (rp * dre + xs * dim) * inv);
            st(o1 + o, (xs * dre - rp * dim) * inv);
            st(o2 + o, (xm * dim) * inv);
            st(o3 + o, (xm * dre) * inv);
            st(o4 + o, (rs * dre + xp * dim) * inv);
            st(o5 + o, (xp * dre - rs * dim) * inv);
        }
    }
#undef KORVU_TILE_VECS
    // Under the TINY guard, or NaN: exact.
    double l[LANES];
    for (int u = 0; u < NV; ++u) st(l + u * W, dmin[u] + nan[u]);
    for (int s = 0; s < LANES; ++s) w.flag[s] += !(l[s] >= 2 * TINY_D);
}

#if KORVU_HAVE_CLONES
[[gnu::target("avx512f")]] bool eliminate_avx512(const Impl& im, const Arrays& a, int slice) {
    return eliminate_at<8, 8, 4, true>(im, a, slice);
}
[[gnu::target("avx2,fma")]] bool eliminate_avx2(const Impl& im, const Arrays& a, int slice) {
    return eliminate_at<4, 8, 2, true>(im, a, slice);
}
bool eliminate_sse2(const Impl& im, const Arrays& a, int slice) { return eliminate_at<2, 4, 2, false>(im, a, slice); }
[[gnu::target("avx512f")]] void admittances_avx512(const Impl& im, Scratch& w, const double* fq) {
    admittances_at<8>(im, w, fq);
}
[[gnu::target("avx2,fma")]] void admittances_avx2(const Impl& im, Scratch& w, const double* fq) {
    admittances_at<4>(im, w, fq);
}
void admittances_sse2(const Impl& im, Scratch& w, const double* fq) { admittances_at<2>(im, w, fq); }
using Eliminate = bool (*)(const Impl&, const Arrays&, int);
using Admittances = void (*)(const Impl&, Scratch&, const double*);
Eliminate pick_eliminate() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return eliminate_avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return eliminate_avx2;
    return eliminate_sse2;
}
// The admittances at the elimination's width.
Admittances admittances_for(Eliminate e) {
    return e == eliminate_avx512 ? admittances_avx512 : e == eliminate_avx2 ? admittances_avx2 : admittances_sse2;
}
Eliminate eliminate = pick_eliminate();
Admittances admittances = admittances_for(eliminate);
#elif defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
bool eliminate(const Impl& im, const Arrays& a, int slice) { return eliminate_at<2, 4, 2, false>(im, a, slice); }
void admittances(const Impl& im, Scratch& w, const double* fq) { admittances_at<2>(im, w, fq); }
#else
bool eliminate(const Impl& im, const Arrays& a, int slice) { return eliminate_at<1, 4, 1, false>(im, a, slice); }
void admittances(const Impl& im, Scratch& w, const double* fq) { admittances_at<1>(im, w, fq); }
#endif

// The slots that are sums of others, once their parts are set.
KORVU_CLONES
void compounds(const Impl& im, Scratch& w) {
    double* v = w.v.data();
    for (const Compound& c : im.compounds) {
        double* d = v + c.dst * SLOT;
        const double* a = v + c.a * SLOT;
        const double* b = v + c.b * SLOT;
        if (c.sub)
            for (int q = 0; q < SLOT; ++q) d[q] = a[q] - b[q];
        else
            for (int q = 0; q < SLOT; ++q) d[q] = a[q] + b[q];
    }
}

// The two-port at frequency f of the tile, and what the engine derives from it, into out at
// at. precise: the precise pass made it; else, where some lane fails a test against the fast
// pass's bounds, the precise pass is run on this frequency to decide.
KORVU_CLONES
void block_results(const Impl& im, Scratch& w, const Arrays& arrays, int f, bool precise, std::size_t at, int n,
                   BatchSolver::Out& out) {
    double* flag = w.flag;
    const int o = f * LANES;
    const double* r11 = arrays.re + arrays.port[0] + o;
    const double* i11 = arrays.im + arrays.port[0] + o;
    const double* r12 = arrays.re + arrays.port[1] + o;
    const double* i12 = arrays.im + arrays.port[1] + o;
    const double* r21 = arrays.re + arrays.port[2] + o;
    const double* i21 = arrays.im + arrays.port[2] + o;
    const double* r22 = arrays.re + arrays.port[3] + o;
    const double* i22 = arrays.im + arrays.port[3] + o;
    const double* m11 = w.m2.data() + f * 4 * LANES;
    const double* m12 = m11 + LANES;
    const double* m21 = m11 + 2 * LANES;
    const double* m22 = m11 + 3 * LANES;
    double zin[LANES], zout[LANES], zero[LANES], okv[LANES];
    double zi_re[LANES], zi_im[LANES], zo_re[LANES], zo_im[LANES];
    for (;;) {
        LANES_LOOP {
            const double y11 = std::fabs(r11[s]) + std::fabs(i11[s]), y12 = std::fabs(r12[s]) + std::fabs(i12[s]);
            const double y21 = std::fabs(r21[s]) + std::fabs(i21[s]), y22 = std::fabs(r22[s]) + std::fabs(i22[s]);
            // Each entry is zero or well inside the double's range, so no product below over- or
            // underflows.
            // (& rather than && throughout, so that the loop has no branches and vectorizes)
            bool ok = ((y11 == 0) | ((y11 >= Y_MIN) & (y11 <= Y_MAX))) & ((y12 == 0) | ((y12 >= Y_MIN) & (y12 <= Y_MAX))) &
                      ((y21 == 0) | ((y21 >= Y_MIN) & (y21 <= Y_MAX))) & ((y22 == 0) | ((y22 >= Y_MIN) & (y22 <= Y_MAX)));
            const double dre = (r11[s] * r22[s] - i11[s] * i22[s]) - (r12[s] * r21[s] - i12[s] * i21[s]);
            const double dim = (r11[s] * i22[s] + i11[s] * r22[s]) - (r12[s] * i21[s] + i12[s] * r21[s]);
            const double dmag = m11[s] * y22 + y11 * m22[s] + m12[s] * y21 + y12 * m21[s] + y11 * y22 + y12 * y21;
            const double d22 = r22[s] * r22[s] + i22[s] * i22[s];
            const double ddy = dre * dre + dim * dim;
            ok &= (d22 >= 2 * TINY_D) & (y22 * RATIO >= m22[s]);
            ok &= (ddy >= 2 * TINY_D) & ((std::fabs(dre) + std::fabs(dim)) * RATIO >= dmag);
            ok &= y21 * RATIO >= m21[s];
            // zout = 1 / y22, zin = y22 / dy, H = -y21 zout
            const double o_re = r22[s] / d22, o_im = -i22[s] / d22;
            const double n_re = (r22[s] * dre + i22[s] * dim) / ddy, n_im = (i22[s] * dre - r22[s] * dim) / ddy;
            const double h_re = -(r21[s] * o_re - i21[s] * o_im), h_im = -(r21[s] * o_im + i21[s] * o_re);
            zi_re[s] = n_re, zi_im[s] = n_im, zo_re[s] = o_re, zo_im[s] = o_im;
            const double zi = std::sqrt(n_re * n_re + n_im * n_im), zo = std::sqrt(o_re * o_re + o_im * o_im);
            zin[s] = n_re < 0 ? -zi : zi;
            zout[s] = o_re < 0 ? -zo : zo;
            const bool z = (h_re == 0) & (h_im == 0);
            zero[s] = z ? 1.0 : 0.0;
            ok &= (zi <= DBL_MAX) & (zo <= DBL_MAX) & (std::fabs(h_re) <= DBL_MAX) & (std::fabs(h_im) <= DBL_MAX);
            okv[s] = ok ? 1.0 : 0.0;
            // A zero gain goes through the logarithm as a one, and is set apart below.
            w.are[s] = z ? 1.0 : h_re;
            w.aim[s] = z ? 0.0 : h_im;
        }
        if (precise) break;
        double all = 1;
        LANES_LOOP all = std::min(all, okv[s]);
        if (all == 1) break;
        // Some lane failed against the group's bounds: the precise pass decides.
        precise = eliminate(im, arrays, f);
    }
    LANES_LOOP flag[s] += 1 - okv[s];
    batch::gain_phase(w.are, w.aim, w.gain, w.phase, LANES);
    const double NEG_INF = -std::numeric_limits<double>::infinity();
    double* __restrict og = out.gain.data() + at;
    double* __restrict op = out.phase.data() + at;
    double* __restrict oi = out.zin.data() + at;
    double* __restrict oo = out.zout.data() + at;
    std::uint8_t* __restrict oz = out.zero_gain.data() + at;
    for (int s = 0; s < n; ++s) {
        double ph = w.phase[s];
        ph = ((w.are[s] < 0) & (w.aim[s] == 0)) ? -180.0 : ph;  // the engine's arctangent gives -180 there
        ph = ph == 0 ? 0.0 : ph;
        og[s] = zero[s] != 0 ? NEG_INF : w.gain[s];
        op[s] = zero[s] != 0 ? 0.0 : ph;
        oz[s] = zero[s] != 0;
        oi[s] = zin[s];
        oo[s] = zout[s];
        flag[s] += (std::fabs(w.gain[s]) > DBL_MAX) | (std::fabs(w.phase[s]) > DBL_MAX) | (w.gain[s] != w.gain[s]) |
                   (w.phase[s] != w.phase[s]);
    }
    for (int s = 0; s < n && out.want_complex; ++s) {
        const std::size_t o = at + static_cast<std::size_t>(s);
        {
            out.h[o] = {w.are[s] * !zero[s], w.aim[s] * !zero[s]};
            out.zin_c[o] = {zi_re[s], zi_im[s]};
            out.zout_c[o] = {zo_re[s], zo_im[s]};
            out.y11[o] = {r11[s], i11[s]};
            out.y12[o] = {r12[s], i12[s]};
            out.y21[o] = {r21[s], i21[s]};
            out.y22[o] = {r22[s], i22[s]};
        }
    }
}

// TILE frequencies (nt of them real, the rest repeat the last) for the block.
void block_tile(const Impl& im, Scratch& w, const double* freqs, int nt, std::size_t count, std::size_t at, int n,
                BatchSolver::Out& out) {
    double fq[TILE];
    for (int f = 0; f < TILE; ++f) fq[f] = freqs[std::min(f, nt - 1)];
    admittances(im, w, fq);
    compounds(im, w);
    const int port[4] = {im.idx(1, 1) * SLOT, im.idx(1, 2) * SLOT, im.idx(2, 1) * SLOT, im.idx(2, 2) * SLOT};
    const Arrays arrays{w.re.data(),  w.im.data(),   w.mag.data(), w.a1.data(), w.w.data(),  w.wl.data(), w.cre.data(),
                        w.cim.data(), w.cmag.data(), w.v.data(),   w.flag,      w.m2.data(), port, im.coef.data()};
    const bool precise = eliminate(im, arrays, -1);
    if (precise)
        for (int f = 0; f < nt; ++f) eliminate(im, arrays, f);
    for (int f = 0; f < nt; ++f) block_results(im, w, arrays, f, precise, at + static_cast<std::size_t>(f) * count, n, out);
}

void resize_out(BatchSolver::Out& out, std::size_t count, std::size_t nf) {
    const std::size_t n = count * nf;
    out.gain.assign(n, 0);
    out.phase.assign(n, 0);
    out.zin.assign(n, 0);
    out.zout.assign(n, 0);
    out.zero_gain.assign(n, 0);
    out.exact_needed.assign(count, 0);
    out.failed.assign(count, 0);
    const std::size_t nc = out.want_complex ? n : 0;
    for (auto* v : {&out.h, &out.zin_c, &out.zout_c, &out.y11, &out.y12, &out.y21, &out.y22}) v->assign(nc, {});
}

}  // namespace

void BatchSolver::Impl::run(const long double* values, std::size_t count, std::size_t s0, const double* freqs,
                            std::size_t nf, BatchSolver::Out& out, Scratch& w) const {
    const int n = static_cast<int>(std::min<std::size_t>(LANES, count - s0));
    block_constants(*this, values, count, s0, n, w);
    for (std::size_t i = 0; i < nf; i += TILE)
        block_tile(*this, w, freqs + i, static_cast<int>(std::min<std::size_t>(TILE, nf - i)), count, i * count + s0, n,
                   out);
    for (int s = 0; s < n; ++s)
        if (w.flag[s] != 0) out.exact_needed[s0 + static_cast<std::size_t>(s)] = 1;
}

BatchSolver::BatchSolver(const Circuit& c, const std::vector<TolValue>& varied) : impl_(std::make_unique<Impl>()) {
    impl_->build(c, varied);
}
BatchSolver::~BatchSolver() = default;
BatchSolver::BatchSolver(BatchSolver&&) noexcept = default;
BatchSolver& BatchSolver::operator=(BatchSolver&&) noexcept = default;

bool BatchSolver::usable() const { return impl_->usable; }

bool BatchSolver::use_width(const char* width) {
#if KORVU_HAVE_CLONES
    __builtin_cpu_init();
    const std::string w = width;
    if (w == "avx512f" && __builtin_cpu_supports("avx512f")) eliminate = eliminate_avx512;
    else if (w == "avx2" && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) eliminate = eliminate_avx2;
    else if (w == "sse2") eliminate = eliminate_sse2;
    else if (w.empty()) eliminate = pick_eliminate();
    else return false;
    admittances = admittances_for(eliminate);
    return true;
#else
    return width[0] == 0;
#endif
}

const char* BatchSolver::vector_width() {
#if KORVU_HAVE_CLONES
    if (eliminate == eliminate_sse2) return "sse2";
    if (eliminate == eliminate_avx2) return "avx2";
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return "avx512f";
    if (__builtin_cpu_supports("avx2")) return "avx2";
    return "sse2";
#elif defined(__x86_64__)
    return "sse2";
#else
    return "scalar";
#endif
}

void BatchSolver::solve(const long double* values, std::size_t count, const double* freqs, std::size_t nf,
                        Out& out) const {
    resize_out(out, count, nf);
    if (!impl_->usable) {
        std::fill(out.exact_needed.begin(), out.exact_needed.end(), 1);
        return;
    }
    // One block's working memory for all of them, kept by the thread from call to call (fresh
    // memory costs a page fault every 4 KiB): every array is written before it is read.
    thread_local Scratch w;
    const Impl& im = *impl_;
    const std::size_t cells_n = static_cast<std::size_t>(im.top * im.top) * SLOT;
    w.v.resize(static_cast<std::size_t>(im.nslots) * SLOT);
    w.ec.resize(static_cast<std::size_t>(im.nec + 1) * LANES);
    w.fv.resize(im.recs.size() * 7 * LANES);
    for (auto* x : {&w.re, &w.im, &w.mag, &w.a1, &w.w, &w.wl}) x->resize(cells_n);
    w.m2.resize(4 * SLOT);
    for (auto* x : {&w.cre, &w.cim, &w.cmag}) x->resize(im.cells.size() * LANES);
    for (std::size_t s0 = 0; s0 < count; s0 += LANES) im.run(values, count, s0, freqs, nf, out, w);
}

void solve_block(const BatchSolver& batch, const Circuit& c, const std::vector<TolValue>& varied,
                 const long double* values, std::size_t count, const std::vector<WorkReal>& freqs,
                 BatchSolver::Out& out) {
    std::vector<double> f(freqs.size());
    for (std::size_t i = 0; i < freqs.size(); ++i) f[i] = static_cast<double>(to_ld(freqs[i]));
    const std::size_t nf = f.size();
    batch.solve(values, count, f.data(), nf, out);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Workspace ws;
    for (std::size_t s = 0; s < count; ++s) {
        if (!out.exact_needed[s]) continue;
        Circuit sample = c;
        bool ok = true;
        for (std::size_t v = 0; v < varied.size() && ok; ++v)
            ok = store_value(sample.components[varied[v].record], varied[v].field, values[v * count + s]);
        std::optional<Engine> engine;
        if (ok) engine.emplace(std::move(sample));
        for (std::size_t i = 0; i < nf; ++i) {
            const std::size_t o = i * count + s;
            Solution sol;
            if (ok) sol = engine->solve(freqs[i], ws);
            if (!ok || sol.refused || sol.error) {
                ok = false;
                out.failed[s] = 1;
                out.gain[o] = out.phase[o] = out.zin[o] = out.zout[o] = nan;
                out.zero_gain[o] = 0;
                continue;
            }
            out.zero_gain[o] = sol.zero_gain;
            out.gain[o] = sol.zero_gain ? -std::numeric_limits<double>::infinity() : static_cast<double>(to_ld(sol.gain));
            out.phase[o] = static_cast<double>(to_ld(sol.phase));
            out.zin[o] = static_cast<double>(to_ld(sol.zin));
            out.zout[o] = static_cast<double>(to_ld(sol.zout));
            if (out.want_complex) {
                auto cd = [](const Complex& z) {
                    return std::complex<double>(static_cast<double>(to_ld(z.re)), static_cast<double>(to_ld(z.im)));
                };
                out.y11[o] = cd(sol.y11);
                out.y12[o] = cd(sol.y12);
                out.y21[o] = cd(sol.y21);
                out.y22[o] = cd(sol.y22);
                Complex t, dy, zin, zout, av;
                C_MUL(t, sol.y12, sol.y21);
                C_MUL(dy, sol.y11, sol.y22);
                C_SUB(dy, dy, t);
                C_DIV(zin, sol.y22, dy);
                C_DIV(zout, C_ONE, sol.y22);
                C_MUL(av, sol.y21, zout);
                C_MUL(av, av, C_MINUS_ONE);
                out.h[o] = cd(av);
                out.zin_c[o] = cd(zin);
                out.zout_c[o] = cd(zout);
            }
        }
        if (!ok) {
            // Every frequency of a sample that failed anywhere is failed.
            for (std::size_t i = 0; i < nf; ++i) {
                const std::size_t o = i * count + s;
                out.gain[o] = out.phase[o] = out.zin[o] = out.zout[o] = nan;
                out.zero_gain[o] = 0;
            }
        }
    }
}

}  // namespace korvu::studies
