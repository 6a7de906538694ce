// What the component kinds share when a circuit is compiled: the table of values (slots)
// that the matrix cells sum, the cells' ordered lists of terms, and the stamps of the four
// shapes of component. A kind works out what does not depend on the frequency into
// constant slots and leaves the others to be set at each frequency.
#pragma once
#include <cstddef>
#include <vector>

#include "analysis/complex.h"
#include "core/build.h"

namespace korvu::inline KORVU_NS {

inline const WorkReal TWO_PI = WorkReal(2.0L * 3.141592653589793238462643383279502884L);

// The frequency a solution is computed at, and its angular frequency 2*pi*freq.
struct Frequency {
    WorkReal freq, omega;
};

// A complex admittance as two slots of the value table; slot 0 is an exact zero.
struct Sym {
    int re, im;
};

// val[dst] = val[a] + val[b], or - when sub, once the kinds have set their slots.
struct Compound {
    int dst, a, b;
    bool sub;
};

// The stamps of the records, gathered per cell while the records are compiled.
class Stamps {
public:
    using Ops = std::vector<int>;  // slot s added as s, subtracted as ~s

    // position[n] is the row and column of node n; com is the circuit's common node.
    Stamps(const int* position, int nodes, int com)
        : nodes_(nodes), com_(com), pos_(position), val_(1, WorkReal{}), var_(1, false),
          re_(CELLS), im_(CELLS) {}

    int nodes() const { return nodes_; }
    int com() const { return com_; }

    int konst(WorkReal v) {
        val_.push_back(v);
        var_.push_back(false);
        return static_cast<int>(val_.size()) - 1;
    }
    int variable() {
        val_.push_back(WorkReal{});
        var_.push_back(true);
        return static_cast<int>(val_.size()) - 1;
    }
    // a + b or a - b as one term, part by part.
    Sym combine(Sym a, Sym b, bool sub) { return {combine_part(a.re, b.re, sub), combine_part(a.im, b.im, sub)}; }

    void add(int a, int b, Sym x) { push(a, b, x, false); }
    void sub(int a, int b, Sym x) { push(a, b, x, true); }
    // [a][b] takes the value [c][d] has now.
    void copy(int a, int b, int c, int d) {
        re_[cell(a, b)] = re_[cell(c, d)];
        im_[cell(a, b)] = im_[cell(c, d)];
    }

    // The terms of the cell in row i, column j of the layout.
    const Ops& re(int i, int j) const { return re_[at(i, j)]; }
    const Ops& im(int i, int j) const { return im_[at(i, j)]; }
    const std::vector<WorkReal>& values() const { return val_; }
    bool is_variable(int slot) const { return var_[static_cast<std::size_t>(slot)]; }
    const std::vector<Compound>& compounds() const { return later_; }

private:
    static constexpr std::size_t CELLS = (MAX_NODES + 1) * (MAX_NODES + 1);
    static std::size_t at(int i, int j) { return static_cast<std::size_t>(i * (MAX_NODES + 1) + j); }
    std::size_t cell(int a, int b) const { return at(pos_[a], pos_[b]); }
    void push(int a, int b, Sym x, bool sub) {
        // Slot 0 is an exact zero by the model: adding it to a cell, never -0, changes nothing.
        if (x.re != 0) re_[cell(a, b)].push_back(sub ? ~x.re : x.re);
        if (x.im != 0) im_[cell(a, b)].push_back(sub ? ~x.im : x.im);
    }
    int combine_part(int a, int b, bool sub) {
        // x - 0 and x + 0 are x but for the sign of a zero, which no cell sum can see; 0 - x
        // is kept as written.
        if (b == 0) return a;
        if (a == 0 && !sub) return b;
        if (!is_variable(a) && !is_variable(b)) {
            const WorkReal x = val_[static_cast<std::size_t>(a)], y = val_[static_cast<std::size_t>(b)];
            return konst(sub ? x - y : x + y);
        }
        const int dst = variable();
        later_.push_back({dst, a, b, sub});
        return dst;
    }

    int nodes_, com_;
    const int* pos_;
    std::vector<WorkReal> val_;
    std::vector<bool> var_;
    std::vector<Ops> re_, im_;
    std::vector<Compound> later_;
};

// ---- the stamps, each in the order of its model: the order shapes the rounding ----

// Y between n1 and n2. [n2][n1] is copied from [n1][n2]: the two-terminal records come
// first in the file, while the matrix is still symmetric.
inline void stamp_two_terminal(Stamps& s, int n1, int n2, Sym y) {
    s.sub(n1, n2, y);
    s.copy(n2, n1, n1, n2);
    s.add(n1, n1, y);
    s.add(n2, n2, y);
}

// Base (gate) b, collector (drain) c, emitter (source) e; a current gm*(Vb - Ve) flows
// from c to e.
inline void stamp_transistor(Stamps& s, int b, int c, int e, Sym ybe, Sym yce, Sym ybc, Sym gm) {
    s.add(b, b, ybe);
    s.add(b, b, ybc);
    s.sub(b, c, ybc);
    s.sub(b, e, ybe);
    s.add(c, b, s.combine(gm, ybc, true));
    s.add(c, c, yce);
    s.add(c, c, ybc);
    s.sub(c, e, yce);
    s.sub(c, e, gm);
    s.sub(e, b, ybe);
    s.sub(e, b, gm);
    s.sub(e, c, yce);
    s.add(e, e, s.combine(s.combine(ybe, yce, false), gm, false));
}

// Input p, m; output o driven against the circuit's common node com.
inline void stamp_amplifier(Stamps& s, int p, int m, int o, int com, Sym yin, Sym yt, Sym gout) {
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
inline void stamp_coupled(Stamps& s, int ps, int pf, int ss, int sf, Sym ypri, Sym ysec, Sym ymut) {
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

}  // namespace korvu
