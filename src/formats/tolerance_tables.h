// korvu tolerance's tables: per frequency the nominal gain and phase and their spread, as
// CSV and as JSON with the tolerances and the refused runs.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "formats/output_file.h"
#include "formats/yield_tables.h"
#include "studies/tolerance.h"

namespace korvu::inline KORVU_NS::formats {

// What the tables tell of one study.
struct ToleranceTables {
    std::string circuit;  // the file's name
    std::string sweep;    // the plan's description
    std::string dist;     // Monte Carlo's distribution, as its option names it
    unsigned long long seed = 0;
    const std::vector<studies::TolValue>* values = nullptr;
    const studies::ToleranceRuns* runs = nullptr;
    const studies::Envelopes* env = nullptr;
    bool worst_case = false, exhaustive = false;
    // The percentiles came from double-precision batches: they are written as doubles, in
    // the shortest text that reads back as the same double.
    bool batch = false;
    std::string precision;  // "double", "extended" or "real6"
    const YieldTables* yield = nullptr;  // with masks: the yield's members in the JSON
};

// The corner of a worst-case run, by its values.
std::string corner_of(const ToleranceTables& r, std::size_t run);

// The tables into out, which the caller commits.
void write_tolerance_csv(OutputFile& out, const ToleranceTables& r);
void write_tolerance_json(OutputFile& out, const ToleranceTables& r);

}  // namespace korvu::formats
