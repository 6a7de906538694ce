// The rows of korvu sweep's text outputs as the sweep's threads write them: CSV, JSON and
// Touchstone, with their heads.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "studies/sweep_run.h"

namespace korvu::inline KORVU_NS::formats {

// A swept circuit as the heads name it: its file's name, its message (code page 437 text)
// and its node count, input, output and common nodes.
struct SweptCircuit {
    std::string name, message;
    std::array<int, 4> nodes{};
};

// The columns: the frequency, then each circuit's four values, under the circuit's name
// when there are several.
std::vector<std::string> column_names(const std::vector<SweptCircuit>& circuits);

// A CSV row: the frequency, then every file's four values.
studies::RowText csv_row(std::size_t files);
std::string csv_header(const std::vector<SweptCircuit>& circuits);

// A JSON row, as the CSV's with a last column that says why any of its values is null,
// after a comma that the first row goes without; the head up to the rows, and the tail.
studies::RowText json_row(const std::vector<std::string>& columns);
std::string json_head(const std::vector<SweptCircuit>& circuits, const studies::SweepPlan& plan);
inline constexpr const char* JSON_TAIL = "\n  ]\n}\n";

// Touchstone 1.x holds one two-port in a .sNp file whatever its parameters: S against R,
// or Y and Z normalised to R (Y times R, Z over R), real and imaginary parts, in the order
// 11 21 12 22. A .y2p name is taken too, for Y.

enum class TouchstoneParams { S, Y, Z };
char touchstone_letter(TouchstoneParams p);

// The rows of a Touchstone file; a frequency without the parameters (a singular matrix on
// the way) is a comment line in its place, counted in `missing`.
studies::RowText touchstone_row(TouchstoneParams params, long double z0, std::shared_ptr<std::atomic<std::size_t>> missing);
// Its comment lines and option line.
std::string touchstone_head(const SweptCircuit& c, TouchstoneParams params, long double z0);

}  // namespace korvu::formats
