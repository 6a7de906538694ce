// The sweep's options as the commands take them: the choice of frequencies, their faults
// in the options' own words, and the worker count the environment may force.
#pragma once
#include <optional>
#include <string>

#include "plot/plot_error.h"
#include "studies/sweep_run.h"

namespace korvu::inline KORVU_NS::cli {

// The plan from the command line's choice: a range code, or from and to; neither gives
// the program's default range. Throws OptionError on a choice that makes no sense.
studies::SweepPlan plan_from_options(std::optional<int> range, std::optional<long double> from,
                            std::optional<long double> to, std::optional<int> points_per_decade);
// The same with a linear sweep to choose too: --lin with --from, --to and --points.
studies::SweepPlan plan_from_options(std::optional<int> range, std::optional<long double> from,
                            std::optional<long double> to, std::optional<int> points_per_decade,
                            bool linear, std::optional<long> points);

// A frequency of option within the analysis' range; else OptionError naming the end it
// lies beyond.
void check_frequency(const std::string& option, long double f);

// A plan's fault as the options word it: "--to must lie above --from".
std::string plan_message(const studies::PlanError& e);
// A study's or a plot's fault, naming the option it is about: "--tol 'R=x%': ...".
std::string option_message(const studies::StudyError& e);
std::string option_message(const plot::PlotError& e);

// The sweep's threads for this many points: KORVU_SWEEP_WORKERS, a count from 1 to 64,
// when set, else the studies' own choice.
int sweep_workers_for(std::size_t points);

}  // namespace korvu::cli
