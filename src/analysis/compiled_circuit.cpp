// The circuit compiled once: each kind (analysis/kinds/) stamps its records and sets its
// slots; this file turns the stamps into ordered cell sums and eliminates the inner nodes.
#include "analysis/compiled_circuit.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "analysis/kinds.h"

namespace korvu::inline KORVU_NS {

namespace {

const WorkReal ZERO{};

inline WorkReal cell_sum(WorkReal acc, const int* op, const int* end, const WorkReal* v) {
    for (; op != end; ++op) acc = *op >= 0 ? acc + v[*op] : acc - v[~*op];
    return acc;
}

// korvu-ext: a value held as two doubles whose sum is exactly the value. Two double loads
// and an add cost the processor far less than one load of an 80-bit value, which the
// elimination does seven times an update. Exact for +0 and for magnitudes from 2^-949 up
// to 2^950: the low part then holds the low bits the high part lacks, as a normal double,
// and the extended sum of the two rounds to nothing but the value.
struct Split {
    double hi, lo;
};

inline bool split_into(long double x, Split& s) {
    s.hi = static_cast<double>(x);
    s.lo = static_cast<double>(x - static_cast<long double>(s.hi));
    std::uint64_t bits;
    std::memcpy(&bits, &s.hi, sizeof bits);
    const unsigned e = static_cast<unsigned>(bits >> 52) & 0x7ffu;
    return e - 74u <= 1972u - 74u || (bits == 0 && x == 0);
}

inline long double joined(const Split& s) { return static_cast<long double>(s.hi) + static_cast<long double>(s.lo); }

}  // namespace

CompiledCircuit::CompiledCircuit(const CircuitRecord* recs, int count, int nodes, int com, const int* position,
                                 Layout layout)
    : layout_(layout), nodes_(nodes) {
    Stamps s(position, nodes, com);
    stamp_records(s, recs, count);
    compounds_ = s.compounds();
    order_cells(s);
    if (layout == Layout::REDUCED) {
        find_pivots();
        if (BUILD_IS_REAL) shadow_common_border(s);
        else if (KORVU_SPLIT_CELLS) split_starts();
    }
    slots_ = std::make_shared<const std::vector<WorkReal>>(s.values());
}

// Every record in file order, each by its kind. A record that cannot be stamped adds
// nothing and is counted.
void CompiledCircuit::stamp_records(Stamps& s, const CircuitRecord* recs, int count) {
    for (int r = 0; r < count; ++r) {
        const CircuitRecord& rec = recs[r];
        if (rec.KIND() == K_YPAR) continue;  // known, contributes nothing
        int bad_node = 0;
        bool stamped = false;
        if (record_fault(rec, s.nodes(), bad_node) == RecordFault::NONE)
            kinds::Models::visit(rec.KIND(), [&](auto kind) {
                using K = decltype(kind);
                stamped = K::compile(rec, s, std::get<std::vector<typename K::Element>>(elements_));
            });
        if (!stamped) ++bad_;
    }
}

// One ordered sum per cell: the constant terms that lead it are added up now.
CompiledCircuit::Cell CompiledCircuit::make_cell(const Stamps& s, int i, int j) {
    const std::vector<WorkReal>& val = s.values();
    Cell c{};
    c.i = i;
    c.j = j;
    auto fold = [&](const Stamps::Ops& ops, WorkReal& start) {
        start = ZERO;
        std::size_t q = 0;
        for (; q < ops.size(); ++q) {
            const int op = ops[q];
            const int slot = op >= 0 ? op : ~op;
            if (s.is_variable(slot)) break;
            const WorkReal x = val[static_cast<std::size_t>(slot)];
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
}

// FULL: row by row. REDUCED: a cell is final once the pivots above it have updated it, so
// the cells go border by border, from the last kept node's row and column inwards.
void CompiledCircuit::order_cells(const Stamps& s) {
    if (layout_ == Layout::FULL) {
        for (int i = 1; i <= nodes_; ++i)
            for (int j = 1; j <= nodes_; ++j) cells_.push_back(make_cell(s, i, j));
        return;
    }
    for (int m = nodes_ - 1; m >= 1; --m) {
        for (int j = 1; j <= m; ++j) cells_.push_back(make_cell(s, m, j));
        for (int i = 1; i < m; ++i) cells_.push_back(make_cell(s, i, m));
    }
}

// A pivot whose row or column entry for the cell is an exact zero at every frequency gives
// a product of zeros, which the quotient's zero rule makes nothing to subtract; such pivots
// are left out of the cell's list.
void CompiledCircuit::find_pivots() {
    const int kept = nodes_ - 1;
    bool nonzero[MAX_NODES + 1][MAX_NODES + 1] = {};
    for (Cell& c : cells_) {
        const int m = c.i > c.j ? c.i : c.j;
        c.k_last = m + 1 > 3 ? m + 1 : 3;
        c.piv = static_cast<int>(pivots_.size());
        for (int k = kept; k >= c.k_last; --k)
            if (nonzero[k][c.j] && nonzero[c.i][k]) pivots_.push_back(static_cast<std::uint8_t>(k));
        c.piv_end = static_cast<int>(pivots_.size());
        nonzero[c.i][c.j] = c.end > c.re_ops || c.re0 != ZERO || c.im0 != ZERO || c.piv_end > c.piv;
    }
}

// korvu-real: the common row and column are never read, but their sums can overflow as
// they did when every cell was stamped; they are kept to be worked out when that is
// possible.
void CompiledCircuit::shadow_common_border(const Stamps& s) {
    std::vector<bool> used(s.values().size(), false);
    for (int i = 1; i <= nodes_; ++i)
        for (int j = 1; j <= nodes_; ++j) {
            if (i != nodes_ && j != nodes_) continue;
            const Cell c = make_cell(s, i, j);
            if (c.end == c.re_ops) continue;  // constants only, added up above
            const int terms = std::max(c.im_ops - c.re_ops, c.end - c.im_ops);
            if (terms > shadow_terms_) shadow_terms_ = terms;
            if (abs(c.re0) > shadow_start_) shadow_start_ = abs(c.re0);
            if (abs(c.im0) > shadow_start_) shadow_start_ = abs(c.im0);
            for (int q = c.re_ops; q < c.end; ++q) {
                const int op = ops_[static_cast<std::size_t>(q)];
                used[static_cast<std::size_t>(op >= 0 ? op : ~op)] = true;
            }
            shadow_.push_back(c);
        }
    for (std::size_t q = 0; q < used.size(); ++q)
        if (used[q]) shadow_slots_.push_back(static_cast<int>(q));
}

void CompiledCircuit::split_starts() {
#if KORVU_SPLIT_CELLS
    for (const Cell& c : cells_) {
        Split re, im;
        if (!split_into(c.re0, re) || !split_into(c.im0, im)) {
            split_starts_.clear();
            return;
        }
        split_starts_.insert(split_starts_.end(), {re.hi, re.lo, im.hi, im.lo});
    }
#endif
}

void CompiledCircuit::eval_elements(const Frequency& f, WorkReal* v) const {
    // Each element sets slots of its own, so the kinds may go one after the other.
    kinds::Models::each([&](auto kind) {
        using K = decltype(kind);
        for (const typename K::Element& e : std::get<std::vector<typename K::Element>>(elements_)) K::admit(e, f, v);
    });
    for (const Compound& c : compounds_) v[c.dst] = c.sub ? v[c.a] - v[c.b] : v[c.a] + v[c.b];
}

// korvu-real: the common row and column's sums, when a sum of them could leave the format
// (a sum of terms no larger than 1e37 / (terms + 1) stays inside it).
void CompiledCircuit::sum_shadow(const WorkReal* v) const {
    WorkReal most = shadow_start_;
    for (int s : shadow_slots_)
        if (abs(v[s]) > most) most = abs(v[s]);
    if (most < WorkReal(1e37L) / WorkReal(shadow_terms_ + 1)) return;
    const int* ops = ops_.data();
    for (const Cell& c : shadow_) {
        cell_sum(c.re0, ops + c.re_ops, ops + c.im_ops, v);
        cell_sum(c.im0, ops + c.im_ops, ops + c.end, v);
    }
}

// How the elimination holds the final cells it reads back: as the build's own values, or
// (korvu-ext) split into pairs of doubles. Both give the same operations on the same values
// in the same order, so the same bits; put() says whether the held value is the exact one.
namespace {

struct PlainStore {
    using Value = WorkReal;
    // A product is tested for the quotient's zero rule once it is formed.
    static constexpr bool ZERO_FROM_OPERANDS = false;
    static WorkReal get(const WorkReal& x) { return x; }
    // korvu-ext: a cell that pivots read must be finite, or the pivots that SPARSE left
    // out would have counted (a zero times an infinity or a NaN is no zero). korvu-real
    // holds finite values only.
    static bool put_cell(const WorkReal& x, WorkReal& to, bool pivot_read) {
        to = x;
        return BUILD_IS_REAL || !pivot_read || std::isfinite(to_ld(x));
    }
    static bool put_norm(const WorkReal& x, WorkReal& to) {
        to = x;
        return true;
    }
    template <class C>
    static bool is_zero(const C&) {
        return false;
    }
};

#if KORVU_SPLIT_CELLS
struct SplitStore {
    using Value = Split;
    // Within the split range a product of complex values is zero exactly when one of them
    // is: no product underflows, and two non-zero parts cannot cancel in both sums at once
    // (their signs forbid it). A zero is held as two +0s, so the zero rule is read off the
    // bits, before any arithmetic.
    static constexpr bool ZERO_FROM_OPERANDS = true;
    static long double get(const Split& x) { return joined(x); }
    static bool put_cell(long double x, Split& to, bool) { return split_into(x, to); }
    static bool put_norm(long double x, Split& to) { return split_into(x, to); }
    template <class C>
    static bool is_zero(const C& z) {
        std::uint64_t re, im;
        std::memcpy(&re, &z.re.hi, sizeof re);
        std::memcpy(&im, &z.im.hi, sizeof im);
        return (re | im) == 0;
    }
};
#endif

}  // namespace

// What an elimination holds a cell and a pivot as, by its store.
template <class Store>
struct Held {
    static constexpr bool SPLIT = !std::is_same_v<Store, PlainStore>;
    using Value = typename Store::Value;
    struct SplitComplex {
        Value re, im;
    };
    using Cplx = std::conditional_t<SPLIT, SplitComplex, Complex>;
    // A pivot's magnitude, and (split) its value a second time: read from here for the
    // imaginary part, it is loaded where it is used rather than held, and an update's
    // values fit the processor's eight registers.
    struct SplitPivot {
        Cplx p;
        Value d;
    };
    struct PlainPivot {
        Value d;
    };
    using Pivot = std::conditional_t<SPLIT, SplitPivot, PlainPivot>;
};

// Node elimination without pivoting, as row operations pivot by pivot would do it: cell
// (i, j) is updated by the pivots k = nodes-1 down to max(i, j) + 1, in that order, each
// from the final values of row and column k. Done cell by cell, border by border, every
// cell is summed in locals and stored once. SPARSE takes only the pivots of the cell's
// list: the others multiply an exact zero by a finite value. Returns whether every held
// value is exact (Store::put); when not, the caller fills y again another way.
template <class Store, bool SPARSE>
bool CompiledCircuit::eliminate(const WorkReal* v, Ymat& y) const {
    using H = Held<Store>;
    constexpr bool SPLIT = H::SPLIT;
    using Cplx = typename H::Cplx;
    // The plain store is y itself; the split one a matrix of its own.
    [[maybe_unused]] Cplx split_cells[SPLIT ? MAX_NODES + 1 : 1][MAX_NODES + 1];
    Cplx(*s)[MAX_NODES + 1];
    if constexpr (SPLIT) s = split_cells;
    else s = y;
    typename H::Pivot pivot[MAX_NODES + 1];
    auto pivot_value = [&](int k) -> const Cplx& {
        if constexpr (SPLIT) return pivot[k].p;
        else return s[k][k];
    };
    [[maybe_unused]] bool have_d[MAX_NODES + 1] = {};  // korvu-real only
    const int* ops = ops_.data();
    const std::uint8_t* piv = pivots_.data();
    const double* start = split_starts_.data();
    const int top = nodes_ - 1;
    bool exact = true;
    int border = top;
    auto get = [](const Cplx& z) { return Complex{Store::get(z.re), Store::get(z.im)}; };
    for (const Cell& c : cells_) {
        const int m = c.i > c.j ? c.i : c.j;
        // korvu-ext: a pivot's squared magnitude is formed once its border is final. A
        // korvu-real square can overflow, so it is formed only when a quotient needs it,
        // as the quotient's own would be.
        if (!BUILD_IS_REAL && m < border) {
            for (int k = border; k > m; --k)
                if (k >= 3) {
                    if constexpr (SPLIT) pivot[k].p = s[k][k];
                    exact &= Store::put_norm(guarded_norm(get(s[k][k])), pivot[k].d);
                }
            border = m;
        }
        WorkReal re, im;
        if constexpr (SPLIT) {
            re = cell_sum(joined({start[0], start[1]}), ops + c.re_ops, ops + c.im_ops, v);
            im = cell_sum(joined({start[2], start[3]}), ops + c.im_ops, ops + c.end, v);
            start += 4;
        } else {
            re = cell_sum(c.re0, ops + c.re_ops, ops + c.im_ops, v);
            im = cell_sum(c.im0, ops + c.im_ops, ops + c.end, v);
        }
        const int n = SPARSE ? c.piv_end - c.piv : top - c.k_last + 1;
        for (int q = 0; q < n; ++q) {
            const int k = SPARSE ? piv[c.piv + q] : top - q;
            const Cplx& a = s[k][c.j];
            const Cplx& b = s[c.i][k];
            if (Store::ZERO_FROM_OPERANDS && (Store::is_zero(a) || Store::is_zero(b))) continue;
            const WorkReal t_re = Store::get(a.re) * Store::get(b.re) - Store::get(a.im) * Store::get(b.im);
            const WorkReal t_im = Store::get(a.im) * Store::get(b.re) + Store::get(a.re) * Store::get(b.im);
            // the quotient's zero rule: nothing to subtract
            if (!Store::ZERO_FROM_OPERANDS && t_re == ZERO && t_im == ZERO) continue;
            if (BUILD_IS_REAL && !have_d[k]) {
                Store::put_norm(guarded_norm(get(s[k][k])), pivot[k].d);
                have_d[k] = true;
            }
            const WorkReal n_re = t_re * Store::get(s[k][k].re) + t_im * Store::get(s[k][k].im);
            const Cplx& p = pivot_value(k);
            const WorkReal n_im = t_im * Store::get(p.re) - t_re * Store::get(p.im);
            const WorkReal dk = Store::get(pivot[k].d);
            re = re - n_re / dk;
            im = im - n_im / dk;
        }
        // Both parts stored whatever the first gives.
        exact &= Store::put_cell(re, s[c.i][c.j].re, m >= 3);
        exact &= Store::put_cell(im, s[c.i][c.j].im, m >= 3);
        if (SPLIT && m < 3) {
            y[c.i][c.j].re = re;
            y[c.i][c.j].im = im;
        }
    }
    return exact;
}

CompiledCircuit::Path CompiledCircuit::evaluate(const Frequency& f, WorkReal* v, Ymat& y) const {
    eval_elements(f, v);
    if (layout_ == Layout::FULL) {
        const int* ops = ops_.data();
        for (const Cell& c : cells_) {
            y[c.i][c.j].re = cell_sum(c.re0, ops + c.re_ops, ops + c.im_ops, v);
            y[c.i][c.j].im = cell_sum(c.im0, ops + c.im_ops, ops + c.end, v);
        }
        return Path::FULL;
    }
    if (BUILD_IS_REAL && !shadow_.empty()) sum_shadow(v);
#if KORVU_SPLIT_CELLS
    if (eliminate<SplitStore, true>(v, y)) return Path::SPLIT;
#endif
    if (eliminate<PlainStore, true>(v, y)) return Path::SPARSE;
    eliminate<PlainStore, false>(v, y);
    return Path::DENSE;
}

}  // namespace korvu
