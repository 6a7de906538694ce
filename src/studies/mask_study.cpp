/*
 * Judges a tolerance study's runs against the masks as their blocks arrive. Construction fixes the
 * rules and the sweep; slots() must then size the scratch before add() is called. add() works a
 * block into its own statistics with that slot's scratch, then hand_on() merges it under a lock.
 * Only next_, waiting_ and merged_ change there, so the judging itself runs outside the lock.
 */
#include "studies/mask_study.h"

#include <cmath>
#include <limits>

namespace korvu::inline KORVU_NS::studies {

MaskCheck::MaskCheck(const std::vector<MaskRule>& rules, const std::vector<WorkReal>& freqs, std::size_t values)
    : rules_(rules), values_(values), merged_(values, rules.size()) {
    // The check and the later margins use these same doubles, so a band accepted here holds the
    // same points in add().
    for (const WorkReal f : freqs) freqs_.push_back(static_cast<double>(to_ld(f)));
    check_bands(rules_, freqs_.data(), freqs_.size());
    for (const MaskRule& r : rules_) delay_ = delay_ || r.quantity == MaskQuantity::DELAY;
}

// A fresh Scratch for each slot; add() indexes this vector by slot, so n must exceed the highest
// one.
void MaskCheck::slots(int n) { scratch_.assign(static_cast<std::size_t>(n), Scratch{}); }

void MaskCheck::add(const SampleBlock& b, int slot) {
    Scratch& sc = scratch_[static_cast<std::size_t>(slot)];
    const std::size_t nf = b.freqs, nr = rules_.size();
    for (std::vector<double>* v : {&sc.gain, &sc.phase, &sc.delay, &sc.zin, &sc.zout}) v->resize(nf);
    sc.margin.resize(nr);
    sc.at.resize(nr);
    sc.u.resize(values_);
    Block out{YieldStats(values_, nr), {}, {}, {}, b.count};
    // The deviates wait for their turn only for a reader of every run.
    if (in_order) out.u.assign(b.u, b.u + b.count * values_);
    // 2 stays for a refused run, which also keeps NaN margins and enters no statistics.
    out.pass.assign(b.count, 2);
    if (in_order) out.margin.assign(b.count * nr, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t s = 0; s < b.count; ++s) {
        if (!b.ok[s]) continue;
        for (std::size_t i = 0; i < nf; ++i) {
            // The block is laid out by frequency, then run: with 100 runs, frequency 2 of run 5 is
            // at 205.
            const std::size_t c = i * b.count + s;
            sc.gain[i] = b.gain[c];
            sc.phase[i] = b.phase[c];
            sc.zin[i] = std::fabs(b.zin[c]);
            sc.zout[i] = std::fabs(b.zout[c]);
        }
        if (delay_) group_delay(freqs_.data(), sc.phase.data(), nf, sc.delay.data());
        bool pass = true;
        for (std::size_t r = 0; r < nr; ++r) {
            const MaskRule& rule = rules_[r];
            const std::vector<double>& v = rule.quantity == MaskQuantity::GAIN    ? sc.gain
                                           : rule.quantity == MaskQuantity::PHASE ? sc.phase
                                           : rule.quantity == MaskQuantity::DELAY ? sc.delay
                                           : rule.quantity == MaskQuantity::ZIN   ? sc.zin
                                                                                  : sc.zout;
            const Margin m = mask_margin(rule, freqs_.data(), nf, v.data());
            sc.margin[r] = m.margin;
            // A band without a frequency has no worst one, hence NaN.
            sc.at[r] = m.any && m.at < nf ? freqs_[m.at] : std::numeric_limits<double>::quiet_NaN();
            pass = pass && meets(m);
            if (in_order) out.margin[s * nr + r] = m.margin;
        }
        out.pass[s] = pass ? 1 : 0;
        for (std::size_t v = 0; v < values_; ++v) sc.u[v] = static_cast<double>(b.u[s * values_ + v]);
        out.stats.add(b.first + s, sc.u.data(), sc.margin.data(), sc.at.data());
    }
    hand_on(b.first, std::move(out));
}

// Blocks come in any order; each is merged once all before it are, so the sums are taken in
// the same order whatever the threads.
void MaskCheck::hand_on(std::size_t first, Block&& b) {
    std::lock_guard<std::mutex> hold(lock_);
    waiting_.emplace(first, std::move(b));
    // next_ is the first run not yet merged. If the block at 100 comes before the one at 0, it
    // waits; the block at 0, of 100 runs, then releases both.
    for (auto it = waiting_.find(next_); it != waiting_.end(); it = waiting_.find(next_)) {
        Block& ready = it->second;
        merged_.merge(ready.stats);
        // Called with the lock held, on pointers into the block erased just below: the reader must
        // copy what it keeps.
        if (in_order)
            in_order(Ran{next_, ready.count, ready.u.data(), ready.pass.data(), ready.margin.data()});
        next_ += ready.count;
        waiting_.erase(it);
    }
}

}  // namespace korvu::studies
