// The component records compiled for the engine: what does not depend on the frequency is
// worked out once, and the stamps of all records become one ordered sum per matrix cell.
// Evaluated at a frequency it gives the matrix cell for cell as stamping the records one by
// one in file order gives it: every cell adds the same terms in the same order, leaving out
// only terms that the models make exact zeros (a cell is never -0, so adding a zero changes
// nothing). Once compiled it is read only: any number of threads evaluate it at once, each
// with its own slots.
#pragma once
#include <cfloat>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/complex.h"
#include "analysis/kinds/models.h"
#include "analysis/stamps.h"
#include "circuit/record.h"
#include "core/build.h"

// korvu-ext holds the elimination's final cells as pairs of doubles when that is exact:
// the split's reasoning needs the x87 format's 64-bit mantissa and IEEE doubles, so any
// other long double takes the plain path.
#if !KORVU_REAL && LDBL_MANT_DIG == 64 && DBL_MANT_DIG == 53
#define KORVU_SPLIT_CELLS 1
#else
#define KORVU_SPLIT_CELLS 0
#endif

namespace korvu::inline KORVU_NS {

// Rows and columns 1..MAX_NODES; row and column 0 are never used.
using Ymat = Complex[MAX_NODES + 1][MAX_NODES + 1];

class CompiledCircuit {
public:
    enum class Layout {
        FULL,     // the matrix as built: node n in row and column n, 1..nodes
        REDUCED,  // renumbered, common row and column left out, nodes 3..nodes-1 eliminated
    };

    // position[n] is the row and column of node n (1..nodes) in the layout; in REDUCED the
    // common node has position nodes. com is the circuit's common node, which the
    // amplifiers drive against. Throws the run-time error of a value the models cannot
    // hold (korvu-real), as stamping the record would.
    CompiledCircuit(const CircuitRecord* recs, int count, int nodes, int com, const int* position, Layout layout);

    // The value table a solution starts from: the constants in their slots. evaluate sets
    // the others.
    const std::shared_ptr<const std::vector<WorkReal>>& slots() const { return slots_; }

    // How evaluate reached its result: every path gives the same bits.
    enum class Path {
        FULL,    // the FULL layout: no elimination
        SPLIT,   // korvu-ext: final cells held as pairs of doubles
        SPARSE,  // the cells' own pivot lists
        DENSE,   // every pivot, when a value on the way was not finite
    };

    // The matrix at f into y, with slots (a copy of slots()) as scratch. FULL fills rows and
    // columns 1..nodes; REDUCED leaves the two-port in [1..2][1..2] and the other cells
    // undefined.
    Path evaluate(const Frequency& f, WorkReal* slots, Ymat& y) const;

    int bad_records() const { return bad_; }

private:
    struct Cell {
        int i, j;
        WorkReal re0, im0;        // the sum of the terms that lead the cell and are constant
        int re_ops, im_ops, end;  // its other terms: ops[re_ops..im_ops), ops[im_ops..end)
        int k_last;               // REDUCED: pivots nodes-1 down to k_last update it
        int piv, piv_end;         // REDUCED: of those, the ones whose product can be non-zero
    };

    // The steps of compiling, in order.
    void stamp_records(Stamps& s, const CircuitRecord* recs, int count);
    Cell make_cell(const Stamps& s, int i, int j);
    void order_cells(const Stamps& s);
    void find_pivots();
    void shadow_common_border(const Stamps& s);
    void split_starts();

    void eval_elements(const Frequency& f, WorkReal* v) const;
    template <class Store, bool SPARSE>
    bool eliminate(const WorkReal* v, Ymat& y) const;
    void sum_shadow(const WorkReal* v) const;

    Layout layout_;
    int nodes_;
    int bad_ = 0;
    std::shared_ptr<const std::vector<WorkReal>> slots_;  // slot 0 is a structural zero
    kinds::Models::Elements elements_;
    std::vector<Compound> compounds_;
    std::vector<int> ops_;               // slot s added as s, subtracted as ~s
    std::vector<Cell> cells_;            // REDUCED: in the order the elimination needs them
    std::vector<std::uint8_t> pivots_;   // REDUCED: the pivots of each cell, in order
    // korvu-ext, REDUCED: each cell's constant start as two doubles (re, then im), for the
    // split elimination; empty when one of them cannot be split exactly.
    std::vector<double> split_starts_;
    std::vector<Cell> shadow_;           // korvu-real, REDUCED: the common row and column
    int shadow_terms_ = 0;               // the most terms of one shadow cell
    WorkReal shadow_start_{};            // the largest magnitude a shadow cell starts from
    std::vector<int> shadow_slots_;
};

}  // namespace korvu
