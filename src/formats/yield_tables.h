// korvu tolerance's yield against its masks: the summary's lines, CSV and JSON, and the
// file of every run (--export-runs). Pure writers: they return text for the caller's
// OutputFile. Numbers from a double are its shortest text that reads back the same (17
// significant digits at most); JSON has null where there is no finite number.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "studies/mask.h"
#include "studies/yield.h"

namespace korvu::inline KORVU_NS::formats {

struct YieldTables {
    const std::vector<studies::MaskRule>* rules = nullptr;
    const std::vector<std::string>* labels = nullptr;  // the toleranced values', as stats counts them
    const studies::YieldStats* stats = nullptr;
};

// The shortest text of a double that reads back as the same double.
std::string double_text(double x);

// "96.3 % (95 % interval 94.9-97.3 %)": a yield and its interval, with the decimals that tell
// the interval's ends apart.
std::string yield_share_text(double yield, const studies::Interval& iv);

// "yield 96.3 % (95 % interval 94.9-97.3 %), 963 of 1000 runs meet every mask", then per
// mask its failing runs and where, the first failing runs (up to show_runs) and the values
// by their part in the failures. Lines end in '\n'.
std::string yield_text(const YieldTables& t, std::size_t show_runs = 10);

// A row for every mask and one for all: mask,quantity,unit,runs,fails,yield,yield_low,
// yield_high,fails_at_Hz (the frequency most of its failing runs are worst at).
std::string yield_csv(const YieldTables& t);
// value,correlation (with meeting every mask), then one column a mask's margin.
std::string drivers_csv(const YieldTables& t);

// Members of a JSON object, for a caller's object: "  \"yield\": ...,\n ... \"drivers\": [...]",
// indented two spaces, with no comma or line end after the last.
std::string yield_json_members(const YieldTables& t);

// --export-runs: "run,<each value's label>,pass,margin <each mask>" and a line a run: its
// number, each value as stored, 1 when it meets every mask, and its worst margin of each mask
// in the mask's units (empty where it has none, as for a run the engine refused).
std::string runs_csv_header(const std::vector<std::string>& labels, const std::vector<studies::MaskRule>& rules);
// pass: 1 or 0, or -1 for a run the engine refused (an empty cell).
void append_run_row(std::string& to, std::size_t run, const double* values, std::size_t n_values, int pass,
                    const double* margins, std::size_t n_rules);

}  // namespace korvu::formats
