// A circuit built in code from the editor's own lines: each line gives the record the
// component editor makes of it, bit for bit, and a line the editor refuses says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/circuit_builder.h"
#include "circuit/record.h"
#include "console/console.h"
#include "console/headless.h"
#include "core/build.h"
#include "edit/component_editor.h"
#include "open_circuit/circuit_file.h"
#include "support.h"

using namespace korvu;

namespace {

struct LineCase {
    std::vector<std::string> before;  // typed first, in the editor and the builder alike
    std::string line;
    std::string why;  // the builder's reason for refusing it; empty when it is taken
};

std::ostream& operator<<(std::ostream& os, const LineCase& c) { return os << "'" << c.line << "'"; }

class LineInBoth : public korvu::test::Sandbox, public ::testing::WithParamInterface<LineCase> {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        ASSERT_EQ(CIRCUIT_FILE.create("X.DAT"), 0);
        CircuitRecord head;
        head.set_VER(3);
        WRITE_RECORD(0, head);
        con().window(1, 3, 80, 24);
    }

    // The editor's records after the lines, one editing session a line as a user starts
    // afresh, HEAD left out.
    std::vector<CircuitRecord> typed(const std::vector<std::string>& lines) {
        for (const std::string& l : lines) {
            keys->line(l);
            EXPECT_THROW(EDIT_COMPONENTS(), ScriptExhausted);
        }
        const std::string b = korvu::test::read_file(dir / "X.DAT");
        std::vector<CircuitRecord> out(b.size() / RECORD_SIZE - 1);
        for (std::size_t i = 0; i < out.size(); ++i)
            std::copy_n(b.begin() + static_cast<long>((i + 1) * RECORD_SIZE), RECORD_SIZE, out[i].b.begin());
        return out;
    }
};

std::vector<CircuitRecord> in_file_order(std::vector<CircuitRecord> rs) {
    std::stable_sort(rs.begin(), rs.end(),
                     [](const CircuitRecord& a, const CircuitRecord& b) { return SORT_KEY(a) < SORT_KEY(b); });
    return rs;
}

TEST_P(LineInBoth, TheSameRecordOrTheSameRefusal) {
    const LineCase& c = GetParam();
    const std::vector<CircuitRecord> before = typed(c.before);
    const std::vector<CircuitRecord> editor = typed({c.line});
    CircuitBuilder b;
    for (const std::string& l : c.before) b.add_line(l);
    if (c.why.empty()) {
        ASSERT_NO_THROW(b.add_line(c.line));
        EXPECT_EQ(screen().find("TYPING ERROR"), std::string::npos);
        const std::vector<CircuitRecord> built = in_file_order(b.records());
        ASSERT_EQ(built.size(), editor.size());
        for (std::size_t i = 0; i < built.size(); ++i)
            EXPECT_EQ(korvu::test::record_bytes(built[i]), korvu::test::record_bytes(editor[i])) << "record " << i + 1;
    } else {
        EXPECT_NE(screen().find("TYPING ERROR"), std::string::npos);
        EXPECT_EQ(editor.size(), before.size());
        try {
            b.add_line(c.line);
            ADD_FAILURE() << "taken";
        } catch (const CircuitBuildError& e) {
            EXPECT_EQ(e.what(), "'" + c.line + "': " + c.why);
        }
        EXPECT_EQ(b.records().size(), before.size()) << "a refused line changes nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineInBoth,
    ::testing::Values(
        // Every kind the editor makes, with its defaults, scales, floors and ceilings.
        LineCase{{}, "R 1 2 1000", ""}, LineCase{{}, "R 2 1 0", ""}, LineCase{{}, "r 1 2 47", ""},
        LineCase{{}, "C 1 2 1", ""}, LineCase{{}, "C 1 2 4.7", ""}, LineCase{{}, "C 1 2 0", ""},
        LineCase{{}, "L 1 2 10", ""}, LineCase{{}, "L 2 1 10 2.5", ""},
        LineCase{{}, "B 1 2 3 100 1", ""}, LineCase{{}, "B 3 2 1 150 2 250 3 20 5", ""},
        LineCase{{}, "B 1 2 3 100 1 0", ""}, LineCase{{}, "F 1 2 3 5", ""}, LineCase{{}, "F 2 2 3 1 2 3 4", ""},
        LineCase{{}, "A 1 2 3", ""}, LineCase{{}, "A 1 2 3 20 2 0.5", ""}, LineCase{{}, "A 1 2 3 0 1 0", ""},
        LineCase{{}, "T 1 2 1 2 5", ""}, LineCase{{}, "M 1 2 3 4 10 10 1.5", ""},
        LineCase{{}, "M 1 2 3 4 1 4 0.5 2 3", ""}, LineCase{{}, "R 1 2 1.5.5", ""}, LineCase{{}, "R 0.6 2 .", ""},
        LineCase{{}, "R 1 2 100000000000000000000000000000000000000", ""},
        // A second line for the same component replaces it; a delete line takes it out.
        LineCase{{"R 2 1 100", "C 1 2 1"}, "R 1 2 47", ""}, LineCase{{"R 1 2 100", "C 1 2 1"}, "R 2 1 D", ""},
        LineCase{{"B 1 2 3 100 1"}, "b 1 2 3 d", ""}, LineCase{{"R 1 3 100"}, "R 1 2 D", ""},
        // Refused, and why.
        LineCase{{}, "X 1 2 3", "'X' is the key of no component: R C L M T B F A"},
        LineCase{{}, "R1 2 100", "the key letter is not followed by a blank"},
        LineCase{{}, "R 1 2 -5", "'-' at position 7: a line holds only digits, points, blanks and a D"},
        LineCase{{}, "R 1 2 1E3", "'E' at position 8: a line holds only digits, points, blanks and a D"},
        LineCase{{"R 1 2 100"}, "R 1 2 D 5", "nothing may follow the D of a delete line"},
        LineCase{{"R 1 2 100"}, "R 1 2D", "the D of a delete line must follow a blank"},
        LineCase{{"R 1 2 100"}, "R 1 2 100 D", "R is deleted by its 2 nodes alone, not 3 numbers"},
        LineCase{{}, "R 1 2 3 4 5 6 7 8 9 10", "more than 9 numbers"},
        LineCase{{}, "R 1 2 3 4", "R takes 3 numbers, nodes included, not 4"},
        LineCase{{}, "B 1 2 3 100", "BJT takes 5 to 9 numbers, nodes included, not 4"},
        LineCase{{}, "R 1 51 100", "N2 is not a whole node number in 1..50"},
        LineCase{{}, "T 1 2 3 260 5", "N4 is not a whole node number in 1..50"},
        LineCase{{}, "R 0.4 2 100", "N1 is not a whole node number in 1..50"},
        LineCase{{}, "R 3 3 100", "its nodes are all one node"},
        LineCase{{}, "B 2 2 2 100 1", "its nodes are all one node"},
        LineCase{{}, "B 1 2 3 0 1", "Beta cannot be 0: the analysis divides by it"},
        LineCase{{}, "A 1 2 3 20 0", "Zin cannot be 0: the analysis divides by it"},
        LineCase{{}, "A 1 2 3 800", "Gain is beyond what a circuit file holds"},
        LineCase{{}, "R 1 2 999999999999999999999999999999999999999999",
                 BUILD_IS_REAL ? "number 3 is too large to be read" : "R is beyond what a circuit file holds"},
        LineCase{{}, "C 1 2 1000000000000000000000000000000000000000000000",
                 BUILD_IS_REAL ? "number 3 is too large to be read" : "C is beyond what a circuit file holds"}));

TEST(CircuitBuilderLine, WhatOnlyTheBuilderIsGiven) {
    // The editor drops what goes past position 78 of its line; the builder refuses it
    // rather than build something else than was written.
    const std::string at78 = "R 1 2 100" + std::string(69, ' ');
    ASSERT_EQ(at78.size(), 78u);
    EXPECT_NO_THROW(CircuitBuilder().add_line(at78 + "    "));
    try {
        CircuitBuilder().add_line(at78 + "5");
        ADD_FAILURE() << "taken";
    } catch (const CircuitBuildError& e) {
        EXPECT_EQ(std::string(e.what()), "'" + at78 + "5': longer than the 78 characters the editor reads");
    }
    EXPECT_THROW(CircuitBuilder().add_line(""), CircuitBuildError);
    EXPECT_THROW(CircuitBuilder().add_line("G"), CircuitBuildError);

    // Lines and typed values make one circuit.
    const Circuit c = CircuitBuilder()
                          .add_line("R 1 2 1000")
                          .add(K_C, {2, 3}, {1e-6L})
                          .add_line("C 2 3 1")  // the same capacitor: replaces it
                          .add_line("R 3 4 10")
                          .ports(1, 3, 4)
                          .build();
    ASSERT_EQ(c.components.size(), 3u);
    EXPECT_EQ(c.nodes, 4);
}

}  // namespace
