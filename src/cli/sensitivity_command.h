// korvu sensitivity: how much the gain and the phase move for a 1 % change of each value.
#pragma once
#include <string>
#include <vector>

namespace korvu::inline KORVU_NS::cli {

struct SensitivityOptions {
    std::string file;
    std::vector<std::string> freqs;
    long double step_pct = 0.1;
    int threads = 0;
    bool exact = false;  // both samples of each value on the exact engine
    std::string csv;
};

int run_sensitivity(const SensitivityOptions& o);

}  // namespace korvu::cli
