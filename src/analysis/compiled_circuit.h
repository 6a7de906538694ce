// The component records compiled for the engine: what does not depend on the frequency is
// worked out once, and the stamps of all records become one ordered sum per matrix cell.
// Evaluated at FREQ it gives YMAT cell for cell as stamping the records one by one in file
// order gives it: every cell adds the same terms in the same order, leaving out only terms
// that the models make exact zeros (a cell is never -0, so adding a zero changes nothing).
#pragma once
#include <cstdint>
#include <vector>

#include "analysis/complex.h"
#include "circuit/record.h"
#include "core/build.h"

namespace korvu::inline KORVU_NS {

class CompiledCircuit {
public:
    enum class Layout {
        FULL,     // YMAT as built: node n in row and column n, 1..nodes
        REDUCED,  // renumbered, common row and column left out, nodes 3..nodes-1 eliminated
    };

    // position[n] is the row and column of node n (1..nodes) in the layout; in REDUCED the
    // common node has position nodes. Throws the run-time error of a value the models
    // cannot hold (korvu-real), as stamping the record would.
    void compile(const CircuitRecord* recs, int count, int nodes, const int* position, Layout layout);

    // YMAT at FREQ (and OMEGA = 2*pi*FREQ). REDUCED leaves the two-port in [1..2][1..2];
    // the other cells are the elimination's own.
    void evaluate();

    int bad_records() const { return bad_; }

    struct Compound {   // val[dst] = val[a] + val[b], or - when sub
        int dst, a, b;
        bool sub;
    };

private:
    struct Element {
        std::uint8_t kind;
        WorkReal c[9];  // values that do not depend on the frequency
        int s[6];       // the slots it sets at each frequency
    };
    struct Cell {
        int i, j;
        WorkReal re0, im0;        // the sum of the terms that lead the cell and are constant
        int re_ops, im_ops, end;  // its other terms: ops[re_ops..im_ops), ops[im_ops..end)
        int k_last;               // REDUCED: pivots nodes-1 down to k_last update it
        int piv, piv_end;         // REDUCED: of those, the ones whose product can be non-zero
        double re0_mirror[2], im0_mirror[2];  // korvu-ext: re0 and im0 as exact hi + lo
    };

    template <class Slots>
    void eval_elements(Slots& slots);
    void eval_cells(const std::vector<Cell>& cells);
    template <bool SPARSE>
    void eliminate_and_store();
    bool eliminate_mirrored();

    Layout layout_ = Layout::FULL;
    int nodes_ = 0;
    int bad_ = 0;
    std::vector<WorkReal> val_;    // slot 0 is a structural zero
    std::vector<double> slot_mirrors_;  // korvu-ext: each slot as an exact hi, lo pair
    bool mirrorable_ = false;           // every constant has its exact pair
    std::vector<Element> elements_;
    std::vector<Compound> compounds_;
    std::vector<int> ops_;         // slot s added as s, subtracted as ~s
    std::vector<Cell> cells_;      // REDUCED: in the order the elimination needs them
    std::vector<std::uint8_t> pivots_;  // REDUCED: the pivots of each cell, in order
    std::vector<Cell> shadow_;     // korvu-real, REDUCED: the common row and column
    int shadow_terms_ = 0;         // the most terms of one shadow cell
    WorkReal shadow_start_{};      // the largest magnitude a shadow cell starts from
    std::vector<int> shadow_slots_;
};

// The compiled form of the open circuit file's records for the node definitions now in
// force, kept until the records or the definitions change.
CompiledCircuit& compiled_circuit(const int* position, CompiledCircuit::Layout layout);

}  // namespace korvu
