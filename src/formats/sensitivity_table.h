// korvu sensitivity's table: as CSV, and as the terminal shows it.
#pragma once
#include <string>
#include <vector>

#include "core/workreal.h"
#include "studies/tolerance.h"

namespace korvu::inline KORVU_NS::formats {

// One row a value a frequency, every digit; an empty cell where the error says why.
std::string sensitivity_csv(const std::vector<WorkReal>& freqs, const std::vector<std::vector<studies::Sensitivity>>& lists);
// Each frequency's table for people, after a line naming the circuit and the step.
std::string sensitivity_text(const std::string& name, const std::vector<WorkReal>& freqs, long double step_pct,
                             const std::vector<std::vector<studies::Sensitivity>>& lists);

}  // namespace korvu::formats
