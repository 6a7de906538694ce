// The companion commands' circuit input: a file taken whole into a value, or refused with
// one line that says why, leaving the program's open circuit file and node definitions as
// they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "circuit/record.h"
#include "cli/circuit_input.h"
#include "cli_support.h"
#include "open_circuit/circuit_file.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace korvu;
using namespace korvu::test;

namespace {

struct CircuitInput : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("korvu-circuit-input-" + std::to_string(::getpid()));
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    // The message read_circuit refuses path with, or "" when it takes it.
    static std::string refusal(const std::string& path) {
        try {
            cli::read_circuit(path);
        } catch (const cli::UsageError& e) {
            return e.what();
        }
        return "";
    }
};

const std::vector<Part> DIVIDER = {{K_R, {1, 2, 0, 0}, {1000}}, {K_R, {2, 3, 0, 0}, {3000}}};

}  // namespace

TEST_F(CircuitInput, TakesTheCircuitItsMessageAndNotes) {
    write_circuit(dir / "DIV.DAT", {3, 1, 2, 3}, "a divider   ", {DIVIDER[0], {K_BLANK, {}, {}}, DIVIDER[1]});
    const std::string bytes = read_file(dir / "DIV.DAT");
    const cli::CircuitValue v = cli::read_circuit(at("DIV.DAT"));
    EXPECT_EQ(v.opened.path, at("DIV.DAT"));
    EXPECT_EQ(v.opened.name, "DIV.DAT");
    EXPECT_EQ(v.opened.message, "a divider");
    EXPECT_EQ(v.opened.notes, std::vector<std::string>{"record 2 is blank and adds nothing"});
    EXPECT_EQ(v.circuit.nodes, 3);
    EXPECT_EQ(v.circuit.in, 1);
    EXPECT_EQ(v.circuit.out, 2);
    EXPECT_EQ(v.circuit.com, 3);
    // Records 1..n-1 as the file holds them, the blank one in its place.
    ASSERT_EQ(v.circuit.components.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(record_bytes(v.circuit.components[i]), bytes.substr((i + 1) * RECORD_SIZE, RECORD_SIZE)) << i;
}

TEST_F(CircuitInput, LeavesTheProgramsOpenFileAndNodesAlone) {
    write_circuit(dir / "DIV.DAT", {3, 1, 2, 3}, "", DIVIDER);
    const auto nodes = std::array{NONODES, NODEIN, NODEOUT, NODECOM};
    ASSERT_FALSE(CIRCUIT_FILE.is_open());
    cli::read_circuit(at("DIV.DAT"));
    EXPECT_FALSE(CIRCUIT_FILE.is_open());
    EXPECT_EQ((std::array{NONODES, NODEIN, NODEOUT, NODECOM}), nodes);
    write_circuit(dir / "BAD.DAT", {3, 1, 2, 3}, "", {{K_R, {1, 7, 0, 0}, {1000}}});
    EXPECT_NE(refusal(at("BAD.DAT")), "");
    EXPECT_FALSE(CIRCUIT_FILE.is_open());
}

// Every refusal, checked in the order the reasons are looked for: a file at fault in two
// ways is refused for the first.
TEST_F(CircuitInput, RefusalsAreOneLineEach) {
    const std::string head = record_bytes(head_record(3, {3, 1, 2, 3}, "", 1));
    const std::string r = record_bytes(record(K_R, {1, 2}, {1000}));
    const std::string blank = record_bytes(record(K_BLANK, {}));
    auto with_head = [&](std::uint16_t ver, std::array<int, 4> nodes) {
        return record_bytes(head_record(ver, nodes, "", 1)) + r;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string says;  // after the quoted name
    } cases[] = {
        {"EMPTY.DAT", "", " is not a circuit file (its size is not a whole number of 55-byte records)"},
        {"PART.DAT", head + r + "xyz", " is not a circuit file (its size is not a whole number of 55-byte records)"},
        {"TEXT.DAT", std::string(110, 'x'), " is not a circuit file (its first record is not a header)"},
        {"NOHEAD.DAT", r + r, " is not a circuit file (its first record is not a header)"},
        {"VER0.DAT", with_head(0, {3, 1, 2, 3}), " is not a circuit file (its first record is not a header)"},
        {"NEWER.DAT", with_head(4, {3, 1, 2, 3}), " is not a circuit file (its first record is not a header)"},
        {"OLD.DAT", with_head(2, {3, 1, 2, 3}), " is in an older format: open it once in korvu, which brings it up to date"},
        {"KIND11.DAT", head + r + record_bytes(record(11, {1, 2})), ": record 2 is damaged (kind 11 is no component kind)"},
        {"KIND0.DAT", head + record_bytes(record(K_HEAD, {})), ": record 1 is damaged (kind 0 is no component kind)"},
        // A damaged record is refused though the nodes are wrong too; the blank's note goes with it.
        {"DAMAGED.DAT", record_bytes(head_record(3, {0, 0, 0, 0}, "", 1)) + blank + record_bytes(record(42, {})),
         ": record 2 is damaged (kind 42 is no component kind)"},
        {"NONODES.DAT", with_head(3, {0, 0, 0, 0}), " cannot be analysed: it has no nodes defined yet"},
        {"TWO.DAT", with_head(3, {2, 1, 2, 1}), " cannot be analysed: it has fewer than 3 nodes"},
        {"MANY.DAT", with_head(3, {MAX_NODES + 1, 1, 2, 3}),
         " cannot be analysed: it has more than " + std::to_string(MAX_NODES) + " nodes"},
        {"BEYOND.DAT", with_head(3, {3, 1, 4, 3}), " cannot be analysed: it names a port node beyond its 3 nodes"},
        {"PORT0.DAT", with_head(3, {3, 0, 2, 3}), " cannot be analysed: a port node is 0"},
        {"SAME.DAT", with_head(3, {3, 1, 2, 2}),
         " cannot be analysed: two of the input, output and common nodes are the same node"},
        // The port faults come before the records'.
        {"PORTFIRST.DAT", record_bytes(head_record(3, {3, 1, 1, 3}, "", 1)) + record_bytes(record(K_R, {1, 2}, {0})),
         " cannot be analysed: two of the input, output and common nodes are the same node"},
        {"OUTSIDE.DAT", head + r + record_bytes(record(K_C, {2, 5}, {1e-6L})),
         " cannot be analysed: record 2 (C) uses node 5, outside 1..3"},
        {"ZEROR.DAT", head + blank + record_bytes(record(K_R, {1, 2}, {0})),
         " cannot be analysed: record 2 (R) has a resistance of 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / c.name, c.bytes);
        EXPECT_EQ(refusal(at(c.name)), "'" + at(c.name) + "'" + c.says);
    }
}

TEST_F(CircuitInput, RefusesWhatIsNoFileByItsPath) {
    // More records than a file can hold, known from its size: a sparse file of 1 GB.
    write_file(dir / "HUGE.DAT", "");
    fs::resize_file(dir / "HUGE.DAT", RECORD_SIZE * 20'000'000UL);
    ASSERT_EQ(::mkfifo(at("FIFO.DAT").c_str(), 0600), 0);
    const struct {
        std::string path, says;
    } cases[] = {
        {at("HUGE.DAT"), "'" + at("HUGE.DAT") + "' is not a circuit file (more records than a circuit file can hold)"},
        {at("MISSING.DAT"), "cannot open '" + at("MISSING.DAT") + "': No such file or directory"},
        {dir.string(), "cannot open '" + dir.string() + "': it is a folder"},
        // Refused before it is opened, which would wait for a writer.
        {at("FIFO.DAT"), "cannot open '" + at("FIFO.DAT") + "': it is not a regular file (a FIFO, device or socket)"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.path), c.says);
}
