// A tolerance study's runs held against masks: each run's worst margin under every rule, and
// the yield's statistics, gathered as the study hands its blocks on and merged in run order,
// so that any thread count gives the same figures. Computes; draws nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/workreal.h"
#include "studies/mask.h"
#include "studies/study_stream.h"
#include "studies/yield.h"

namespace korvu::inline KORVU_NS::studies {

class MaskCheck {
public:
    // Refuses (StudyError about MASK) a rule whose band holds no frequency of the sweep.
    MaskCheck(const std::vector<MaskRule>& rules, const std::vector<WorkReal>& freqs, std::size_t values);

    // As run_study's slots and each; in_order(block), when set, is called for each block in
    // run order, with every run's pass (1, 0, or 2 for a refused run) and its margins.
    void slots(int n);
    void add(const SampleBlock& b, int slot);

    struct Ran {
        std::size_t first = 0, count = 0;
        const long double* u = nullptr;      // [s * values + v]
        const std::uint8_t* pass = nullptr;  // 1 meets every rule, 0 fails one, 2 refused
        const double* margin = nullptr;      // [s * rules + r]: the worst of rule r, its units; NaN when refused
    };
    std::function<void(const Ran&)> in_order;

    const YieldStats& stats() const { return merged_; }
    const std::vector<MaskRule>& rules() const { return rules_; }

private:
    struct Block {
        YieldStats stats;
        std::vector<long double> u;
        std::vector<std::uint8_t> pass;
        std::vector<double> margin;
        std::size_t count = 0;
    };
    struct Scratch {
        std::vector<double> gain, phase, delay, zin, zout, margin, at;
        std::vector<double> u;
    };
    void hand_on(std::size_t first, Block&& b);

    std::vector<MaskRule> rules_;
    std::vector<double> freqs_;
    std::size_t values_;
    bool delay_ = false;
    std::vector<Scratch> scratch_;
    std::mutex lock_;
    std::size_t next_ = 0;
    std::map<std::size_t, Block> waiting_;
    YieldStats merged_;
};

}  // namespace korvu::studies
