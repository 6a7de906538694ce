// A circuit made in code, as the component editor would make it: a component by its kind,
// its nodes and its values, each stored and checked as the editor stores and checks a
// typed line; the same component given again replaces the first; the records kept in the
// file's order and the nodes counted as the editor counts them.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/record.h"

namespace korvu::inline KORVU_NS {

struct CircuitBuildError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CircuitBuilder {
public:
    // nodes as the kind takes them (R 2, BJT 3 b-c-e, ...); values in SI units as the file
    // stores them (ohms, farads, henries, amperes, hertz, plain ratios), in the kind's field
    // order; fields left off take the editor's defaults. Throws CircuitBuildError with the
    // reason.
    CircuitBuilder& add(Kind kind, const std::vector<int>& nodes, const std::vector<long double>& values);
    // A line as the component editor takes it: the kind's key letter, its nodes and its
    // values in the units the editor's hint names ("R 1 2 1000", "C 1 2 1" for 1 µF, "B 1 2 3
    // 100 1"), the same record bit for bit as the editor makes of it. A delete line ("R 1 2
    // D") takes the component out, as in the editor, and is no fault when it is not there.
    // A line the editor refuses, or one longer than the editor reads, throws
    // CircuitBuildError with the reason.
    CircuitBuilder& add_line(std::string_view line);
    // A record as it stands, checked as a file's record is.
    CircuitBuilder& add(const CircuitRecord& record);
    // The components so far, in the order they were first given.
    const std::vector<CircuitRecord>& records() const { return records_; }
    // The input, output and common nodes.
    CircuitBuilder& ports(int in, int out, int com);

    // The circuit: NONODES the highest node any record uses. Throws CircuitBuildError when
    // the ports are not among its nodes.
    Circuit build() const;

private:
    std::vector<CircuitRecord> records_;
    int in_ = 0, out_ = 0, com_ = 0;
};

}  // namespace korvu
