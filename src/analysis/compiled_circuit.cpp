// The circuit compiled once: each kind (analysis/kinds/) stamps its records and sets its
// slots; this file turns the stamps into ordered cell sums and eliminates the inner nodes.
#include "analysis/compiled_circuit.h"

#include <cmath>
#include <cstdint>
#include <cstring>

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
        else split_starts();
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
#if !KORVU_REAL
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

// Node elimination without pivoting, as row operations pivot by pivot would do it: cell
// (i, j) is updated by the pivots k = nodes-1 down to max(i, j) + 1, in that order, each
// from the final values of row and column k. Done cell by cell, border by border, every
// cell is summed in locals and stored once. SPARSE takes only the pivots of the cell's
// list: the others multiply an exact zero by a finite value. Returns whether every value
// of the pivot rows and columns (the cells outside the two-port) is finite: a zero times
// an infinity or a NaN is no zero, so the pivots SPARSE left out would have counted.
template <bool SPARSE>
bool CompiledCircuit::eliminate_and_store(const WorkReal* v, Ymat& y) const {
    const int* ops = ops_.data();
    const std::uint8_t* piv = pivots_.data();
    const int top = nodes_ - 1;
    WorkReal d[MAX_NODES + 1];
    [[maybe_unused]] bool have_d[MAX_NODES + 1] = {};  // korvu-real only
    bool finite = true;
    int border = top;
    for (const Cell& c : cells_) {
        const int m = c.i > c.j ? c.i : c.j;
        // korvu-ext: a pivot's squared magnitude is formed once its border is final. A
        // korvu-real square can overflow, so it is formed only when a quotient needs it,
        // as the quotient's own would be.
        if (!BUILD_IS_REAL && m < border) {
            for (int k = border; k > m; --k)
                if (k >= 3) d[k] = guarded_norm(y[k][k]);
            border = m;
        }
        WorkReal re = cell_sum(c.re0, ops + c.re_ops, ops + c.im_ops, v);
        WorkReal im = cell_sum(c.im0, ops + c.im_ops, ops + c.end, v);
        const int n = SPARSE ? c.piv_end - c.piv : top - c.k_last + 1;
        for (int q = 0; q < n; ++q) {
            const int k = SPARSE ? piv[c.piv + q] : top - q;
            const Complex& a = y[k][c.j];
            const Complex& b = y[c.i][k];
            const WorkReal t_re = a.re * b.re - a.im * b.im;
            const WorkReal t_im = a.im * b.re + a.re * b.im;
            if (t_re == ZERO && t_im == ZERO) continue;  // the quotient's zero rule: nothing to subtract
            if (BUILD_IS_REAL && !have_d[k]) d[k] = guarded_norm(y[k][k]), have_d[k] = true;
            const Complex& p = y[k][k];
            re = re - (t_re * p.re + t_im * p.im) / d[k];
            im = im - (t_im * p.re - t_re * p.im) / d[k];
        }
        // korvu-real holds finite values only.
        if (!BUILD_IS_REAL && m >= 3) {
            finite &= std::isfinite(to_ld(re));
            finite &= std::isfinite(to_ld(im));
        }
        y[c.i][c.j].re = re;
        y[c.i][c.j].im = im;
    }
    return finite;
}

#if !KORVU_REAL
namespace {

struct SplitComplex {
    Split re, im;
};

// Both parts +0: the only zero a split value holds.
inline bool is_zero(const SplitComplex& z) {
    std::uint64_t re, im;
    std::memcpy(&re, &z.re.hi, sizeof re);
    std::memcpy(&im, &z.im.hi, sizeof im);
    return (re | im) == 0;
}

}  // namespace
#endif

// korvu-ext: eliminate_and_store<true> with every final cell and pivot magnitude held split
// (Split above): the same operations on the same values in the same order, so the same
// bits. Returns false, leaving y to the caller to fill again, when a value falls outside
// the range where splitting is exact (which takes in every infinity and NaN).
bool CompiledCircuit::eliminate_split(const WorkReal* v, Ymat& y) const {
#if KORVU_REAL
    (void)v, (void)y;
    return false;
#else
    SplitComplex s[MAX_NODES + 1][MAX_NODES + 1];
    // A pivot's value a second time, with its magnitude: read from here for the imaginary
    // part, it is loaded where it is used rather than held, and an update's values fit the
    // processor's eight registers.
    struct Pivot {
        SplitComplex p;
        Split d;
    } pivot[MAX_NODES + 1];
    if (split_starts_.size() != 4 * cells_.size()) return false;
    const int* ops = ops_.data();
    const std::uint8_t* piv = pivots_.data();
    const double* start = split_starts_.data();
    bool exact = true;
    int border = nodes_ - 1;
    for (const Cell& c : cells_) {
        const int m = c.i > c.j ? c.i : c.j;
        if (m < border) {
            for (int k = border; k > m; --k)
                if (k >= 3) {
                    pivot[k].p = s[k][k];
                    exact &= split_into(guarded_norm({joined(s[k][k].re), joined(s[k][k].im)}), pivot[k].d);
                }
            border = m;
        }
        long double re = cell_sum(joined({start[0], start[1]}), ops + c.re_ops, ops + c.im_ops, v);
        long double im = cell_sum(joined({start[2], start[3]}), ops + c.im_ops, ops + c.end, v);
        start += 4;
        for (int q = c.piv; q < c.piv_end; ++q) {
            const int k = piv[q];
            const SplitComplex& a = s[k][c.j];
            const SplitComplex& b = s[c.i][k];
            // Within the split range a product of complex values is zero exactly when one
            // of them is: no product underflows, and two non-zero parts cannot cancel in
            // both sums at once (their signs forbid it). A zero is held as two +0s, so the
            // zero rule is read off the bits, before any arithmetic.
            if (is_zero(a) || is_zero(b)) continue;  // the quotient's zero rule: nothing to subtract
            const long double t_re = joined(a.re) * joined(b.re) - joined(a.im) * joined(b.im);
            const long double t_im = joined(a.im) * joined(b.re) + joined(a.re) * joined(b.im);
            const long double n_re = t_re * joined(s[k][k].re) + t_im * joined(s[k][k].im);
            const long double n_im = t_im * joined(pivot[k].p.re) - t_re * joined(pivot[k].p.im);
            const long double dk = joined(pivot[k].d);
            re = re - n_re / dk;
            im = im - n_im / dk;
        }
        // Both parts stored whatever the first gives.
        exact &= split_into(re, s[c.i][c.j].re);
        exact &= split_into(im, s[c.i][c.j].im);
        if (m < 3) {
            y[c.i][c.j].re = re;
            y[c.i][c.j].im = im;
        }
    }
    return exact;
#endif
}

void CompiledCircuit::evaluate(const Frequency& f, WorkReal* v, Ymat& y) const {
    eval_elements(f, v);
    if (layout_ == Layout::FULL) {
        const int* ops = ops_.data();
        for (const Cell& c : cells_) {
            y[c.i][c.j].re = cell_sum(c.re0, ops + c.re_ops, ops + c.im_ops, v);
            y[c.i][c.j].im = cell_sum(c.im0, ops + c.im_ops, ops + c.end, v);
        }
        return;
    }
    if (BUILD_IS_REAL && !shadow_.empty()) sum_shadow(v);
    if (!BUILD_IS_REAL && eliminate_split(v, y)) return;
    if (!eliminate_and_store<true>(v, y)) eliminate_and_store<false>(v, y);
}

}  // namespace korvu
