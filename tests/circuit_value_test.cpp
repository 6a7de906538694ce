// The circuit as a value: a file's bytes read into it and written back byte for byte, its
// faults named; a circuit built in code as the editor would make it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "analysis/circuit_builder.h"
#include "analysis/engine.h"
#include "circuit/circuit_bytes.h"
#include "support.h"

using namespace korvu;
using korvu::test::head_record;
using korvu::test::read_file;
using korvu::test::record;
using korvu::test::record_bytes;

namespace {

const std::string SHIPPED =
    read_file(std::filesystem::path(KORVU_SOURCE_DIR) / "dist" / "DATFILES" / "HPFILTER.DAT");

}  // namespace

TEST(CircuitBytes, TheExampleFileReadsAndWritesBackTheSameBytes) {
    const CircuitFile f = read_circuit_bytes(SHIPPED);
    EXPECT_EQ(f.circuit.components.size(), 4u);
    EXPECT_EQ(f.circuit.nodes, 4);
    EXPECT_EQ(f.circuit.in, 1);
    EXPECT_EQ(f.circuit.out, 3);
    EXPECT_EQ(f.circuit.com, 4);
    EXPECT_EQ(f.version, 3);
    EXPECT_TRUE(f.notes.empty());
    EXPECT_EQ(circuit_bytes(f), SHIPPED);
}

TEST(CircuitBytes, FaultsAndNotes) {
    using Fault = CircuitFileError::Fault;
    const std::string head = record_bytes(head_record(3, {3, 1, 2, 3}, "m", 1));
    const std::string r = record_bytes(record(K_R, {1, 2}, {1000}));
    const std::string blank = record_bytes(record(K_BLANK, {}));
    struct Case {
        std::string bytes;
        Fault fault;
        const char* why;
    } cases[] = {
        {"", Fault::SIZE, "its size is not a whole number of 55-byte records"},
        {head + "x", Fault::SIZE, "its size is not a whole number of 55-byte records"},
        {r + r, Fault::NO_HEADER, "its first record is not a header"},
        {record_bytes(head_record(4, {3, 1, 2, 3}, "", 0)), Fault::NO_HEADER, "its first record is not a header"},
        {record_bytes(head_record(2, {3, 1, 2, 3}, "", 0)), Fault::OLDER_FORMAT, "it is in an older format"},
        {head + r + record_bytes(record(11, {1, 2})), Fault::DAMAGED, "record 2 is damaged (kind 11 is no component kind)"},
        {head + record_bytes(record(K_HEAD, {})), Fault::DAMAGED, "record 1 is damaged (kind 0 is no component kind)"},
        {std::string(55 * 32768, '\0'), Fault::TOO_MANY, "more records than a circuit file can hold"},
    };
    for (const Case& c : cases) {
        try {
            read_circuit_bytes(c.bytes);
            ADD_FAILURE() << c.why;
        } catch (const CircuitFileError& e) {
            EXPECT_EQ(e.fault, c.fault) << c.why;
            EXPECT_STREQ(e.what(), c.why);
        }
    }
    const CircuitFile f = read_circuit_bytes(head + r + blank);
    ASSERT_EQ(f.notes.size(), 1u);
    EXPECT_EQ(f.notes[0], "record 2 is blank and adds nothing");
    EXPECT_EQ(circuit_bytes(f), head + r + blank);
}

TEST(CircuitBuilder, TheExampleFilterBuiltInCodeIsTheShippedFile) {
    // Given in any order and with a two-node component's nodes either way round.
    const Circuit c = CircuitBuilder()
                          .add(K_R, {4, 3}, {10000})
                          .add(K_C, {1, 2}, {1e-6L})
                          .add(K_C, {2, 3}, {1e-6L})
                          .add(K_R, {2, 4}, {1000})
                          .ports(1, 3, 4)
                          .build();
    CircuitFile f = read_circuit_bytes(SHIPPED);
    ASSERT_EQ(c.components.size(), f.circuit.components.size());
    for (std::size_t i = 0; i < c.components.size(); ++i)
        EXPECT_EQ(record_bytes(c.components[i]), record_bytes(f.circuit.components[i])) << "record " << i + 1;
    EXPECT_EQ(c.nodes, 4);
    f.circuit = c;
    EXPECT_EQ(circuit_bytes(f), SHIPPED);
    // The same answers as the file's circuit.
    const Solution a = Engine(c).solve(WorkReal(1000)), b = Engine(read_circuit_bytes(SHIPPED).circuit).solve(WorkReal(1000));
    EXPECT_EQ(to_ld(a.gain), to_ld(b.gain));
    EXPECT_EQ(to_ld(a.zin), to_ld(b.zin));
}

TEST(CircuitBuilder, DefaultsLimitsAndReplacement) {
    // A BJT with only Beta and Ic takes the editor's defaults: Ft 300 MHz, 1 pF capacitances.
    const Circuit c = CircuitBuilder()
                          .add(K_BJT, {1, 2, 3}, {100, 1e-3L})
                          .add(K_R, {1, 2}, {50})
                          .add(K_R, {2, 1}, {75})  // the same resistor again: replaces it
                          .ports(1, 2, 3)
                          .build();
    ASSERT_EQ(c.components.size(), 2u);
    const CircuitRecord& r = c.components[0];
    const CircuitRecord& bjt = c.components[1];
    EXPECT_EQ(to_ld(r.V(1)), 75.0L);
    EXPECT_EQ(korvu::test::hex6(bjt.V_bytes(3)), korvu::test::hex6(R6_3E8.data()));
    EXPECT_EQ(korvu::test::hex6(bjt.V_bytes(4)), korvu::test::hex6(R6_1E_12.data()));
    // Below the editor's floors, values are raised to them: Ft to 1 Hz, R to 1e-15 ohm.
    const Circuit r0 = CircuitBuilder().add(K_R, {1, 2}, {0}).add(K_R, {2, 3}, {1}).ports(1, 2, 3).build();
    EXPECT_EQ(korvu::test::hex6(r0.components[0].V_bytes(1)), korvu::test::hex6(R6_1E_15.data()));
    const Circuit low = CircuitBuilder().add(K_BJT, {1, 2, 3}, {100, 1e-3L, 0.25L}).ports(1, 2, 3).build();
    EXPECT_EQ(korvu::test::hex6(low.components[0].V_bytes(3)), korvu::test::hex6(R6_ONE.data()));
}

TEST(CircuitBuilder, Refusals) {
    struct Case {
        const char* why;
        void (*make)();
    } cases[] = {
        {"BJT 1 2 3 Beta: the analysis divides by it, so it cannot be 0",
         [] { CircuitBuilder().add(K_BJT, {1, 2, 3}, {0, 1e-3L}); }},
        {"BJT 1 2 3 Beta: the analysis divides by it, so it cannot be 0",  // underflows the stored format
         [] { CircuitBuilder().add(K_BJT, {1, 2, 3}, {1e-300L, 1e-3L}); }},
        {"R 1 2 R: the value is beyond what the file can hold", [] { CircuitBuilder().add(K_R, {1, 2}, {1e300L}); }},
        {"R 1 2 R: the value is not a number", [] { CircuitBuilder().add(K_R, {1, 2}, {NAN}); }},
        {"R 1 2 R: the value is missing", [] { CircuitBuilder().add(K_R, {1, 2}, {}); }},
        {"R 1: R takes 2 nodes", [] { CircuitBuilder().add(K_R, {1}, {5}); }},
        {"R 1 51: node 51 is outside 1..50", [] { CircuitBuilder().add(K_R, {1, 51}, {5}); }},
        {"R 2 2: its nodes are all one node", [] { CircuitBuilder().add(K_R, {2, 2}, {5}); }},
        {"R 1 2: R holds 1 value", [] { CircuitBuilder().add(K_R, {1, 2}, {5, 6}); }},
        {"kind 9 is no component kind", [] { CircuitBuilder().add(K_YPAR, {}, {}); }},
        {"the circuit has 2 nodes: at least 3 are needed",
         [] { CircuitBuilder().add(K_R, {1, 2}, {5}).ports(1, 2, 2).build(); }},
        {"the input, output and common nodes must be among the circuit's nodes 1..3",
         [] { CircuitBuilder().add(K_R, {1, 2}, {5}).add(K_R, {2, 3}, {5}).ports(1, 4, 3).build(); }},
        {"two of the input, output and common nodes are the same node",
         [] { CircuitBuilder().add(K_R, {1, 2}, {5}).add(K_R, {2, 3}, {5}).ports(1, 3, 3).build(); }},
    };
    for (const Case& c : cases) {
        try {
            c.make();
            ADD_FAILURE() << c.why;
        } catch (const CircuitBuildError& e) {
            EXPECT_STREQ(e.what(), c.why);
        }
    }
}
