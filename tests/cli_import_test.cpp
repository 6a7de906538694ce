// korvu import: SPICE decks as circuit files, the round trip with korvu netlist, and
// ngspice on the deck against korvu sweep of the file it became.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <sstream>

#include "analysis/kinds.h"
#include "circuit/record.h"
#include "cli/commands.h"
#include "formats/spice_import.h"
#include "cli_support.h"
#include "core/build.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace korvu;
using namespace korvu::test;

namespace {

bool have_ngspice() { return std::system("command -v ngspice >/dev/null 2>&1") == 0; }

std::vector<CircuitRecord> records_of(const std::string& bytes) {
    std::vector<CircuitRecord> out(bytes.size() / RECORD_SIZE);
    for (std::size_t i = 0; i < out.size(); ++i)
        std::memcpy(out[i].b.data(), bytes.data() + i * RECORD_SIZE, RECORD_SIZE);
    return out;
}

std::string full_text_of(long double x) {
    char b[64];
    std::snprintf(b, sizeof b, "%.21Lg", x);
    return b;
}

std::string hex(const CircuitRecord& r) {
    std::string s;
    char b[4];
    for (std::uint8_t c : r.b) std::snprintf(b, sizeof b, "%02X ", c), s += b;
    return s;
}

// ---- Numbers ----

struct ValueCase {
    const char* text;
    long double want;  // NAN: not a number
};

TEST(SpiceValue, ScalesUnitsAndWhatIsNoNumber) {
    const ValueCase cases[] = {
        {"1k", 1e3L}, {"10kOhm", 1e4L}, {"4.7k", 4700}, {"1uF", 1e-6L}, {"1Meg", 1e6L}, {"2.2MEGohm", 2.2e6L},
        {"1M", 1e-3L}, {"1mH", 1e-3L}, {"2.2n", 2.2e-9L}, {"47p", 47e-12L}, {"1f", 1e-15L}, {"10F", 10e-15L},
        {"3t", 3e12L}, {"1g", 1e9L}, {"1e3", 1e3L}, {"1.5e-3k", 1.5L}, {".5", 0.5L}, {"5.", 5}, {"-2", -2},
        {"+3", 3}, {"1mil", 25.4e-6L}, {"10Hz", 10}, {"1\xc2\xb5", 1e-6L}, {"1E+2", 100},
        {"abc", NAN}, {"1k2", NAN}, {"", NAN}, {"e3", NAN}, {"1.2.3", NAN}, {"{R1}", NAN}, {"1e99999", NAN},
        {"inf", NAN}, {"nan", NAN}, {"1-", NAN},
    };
    for (const ValueCase& c : cases) {
        long double v = -1;
        const bool ok = formats::spice_value(c.text, v);
        if (std::isnan(c.want)) {
            EXPECT_FALSE(ok) << c.text << " read as " << static_cast<double>(v);
        } else {
            ASSERT_TRUE(ok) << c.text;
            // One rounding of the decimal value: the scale joins the exponent.
            EXPECT_EQ(v, c.want) << c.text;
        }
    }
}

// ---- Decks to records ----

struct MapCase {
    const char* name;
    const char* deck;
    formats::PortNames ports;
    std::array<int, 4> head;  // NONODES, NODEIN, NODEOUT, NODECOM
    const char* message;
    std::vector<Part> parts;   // in file order
};

const long double FLOOR = 1e-15L;

const MapCase MAP_CASES[] = {
    {"named nodes ground and comments",
     "RC filter  \n"
     "* a comment line\n"
     "v1 in 0 dc 0 ac 1\n"
     "r1 in out 1kOhm ; the series resistor\n"
     "c1 out GND 100nF $ to ground\n"
     ".ac dec 10 1 1meg\n"
     ".end\n"
     "Q1 this line is after the end\n",
     {"", "out", ""}, {3, 1, 2, 3}, "RC filter",
     {{K_R, {1, 2, 0, 0}, {1000}}, {K_C, {2, 3, 0, 0}, {100e-9L}}}},
    {"continuation lines and a control block",
     "split lines\n"
     "R1 1 2\n"
     "+ 2.2k\n"
     "C1 2\n"
     "+ 0\n"
     "+ 1u\n"
     ".control\n"
     "run\n"
     "plot vdb(2)\n"
     ".endc\n"
     "V1 1 0 AC 1 SIN(0 1 1k)\n",
     {"", "2", ""}, {3, 1, 2, 3}, "split lines",
     {{K_R, {1, 2, 0, 0}, {2200}}, {K_C, {2, 3, 0, 0}, {1e-6L}}}},
    {"numbered nodes keep their numbers and swap into order",
     "numbers\n"
     "R9 5 2 100\n"
     "R8 2 7 0\n"
     "C7 7 5 1p\n",
     {"5", "2", "7"}, {7, 5, 2, 7}, "numbers",
     {{K_R, {2, 5, 0, 0}, {100}}, {K_R, {2, 7, 0, 0}, {FLOOR}}, {K_C, {5, 7, 0, 0}, {1e-12L}}}},
    {"series resistor on either side of an inductor",
     "two inductors\n"
     "V1 a 0 AC 1\n"
     "R1 a x 10\n"
     "L1 x b 10m\n"
     "L2 b y 1m\n"
     "R2 y c 3.3\n"
     "L3 c 0 5u\n"
     "C1 c 0 1n ic=0\n",
     {"", "c", ""}, {4, 1, 2, 3}, "two inductors",
     {{K_L, {1, 4, 0, 0}, {10e-3L, 10}}, {K_C, {2, 3, 0, 0}, {1e-9L}}, {K_L, {2, 3, 0, 0}, {5e-6L, FLOOR}},
      {K_L, {2, 4, 0, 0}, {1e-3L, 3.3L}}}},
    {"a resistor on a port or shared node stays a resistor",
     "kept apart\n"
     "V1 in 0 AC 1\n"
     "R1 in out 100\n"
     "L1 out 0 1m\n"
     "R2 out m 50\n"
     "C1 m 0 1u\n",
     {"", "out", ""}, {4, 1, 2, 3}, "kept apart",
     {{K_R, {1, 2, 0, 0}, {100}}, {K_L, {2, 3, 0, 0}, {1e-3L, FLOOR}}, {K_R, {2, 4, 0, 0}, {50}},
      {K_C, {3, 4, 0, 0}, {1e-6L}}}},
    {"coupled inductors with their resistors",
     "first title\n"
     ".title double tuned\n"
     "V1 1 0 AC 1\n"
     "R1 1 2 50\n"
     "Lp 2 p 100u\n"
     "Rp p 0 0.5\n"
     "Ls 3 0 400u\n"
     "K1 Lp Ls 0.05\n"
     "C2 3 0 1n\n",
     {"", "3", ""}, {4, 1, 3, 4}, "double tuned",
     {{K_R, {1, 2, 0, 0}, {50}}, {K_C, {3, 4, 0, 0}, {1e-9L}}, {K_M, {2, 4, 3, 4}, {100e-6L, 400e-6L, 0.05L, 0.5L, FLOOR}}}},
    {"a coupling above one and a negative one",
     "couplings\n"
     "L1 1 3 1m\n"
     "L2 2 3 2m\n"
     "K1 L1 L2 1.2\n"
     "L3 1 2 3m\n"
     "L4 4 3 4m\n"
     "K2 L4 L3 -0.5\n"
     "R1 4 3 1k\n",
     {"1", "2", "3"}, {4, 1, 2, 3}, "couplings",
     {{K_R, {3, 4, 0, 0}, {1000}}, {K_M, {1, 3, 2, 3}, {1e-3L, 2e-3L, 1, FLOOR, FLOOR}},
      {K_M, {4, 3, 2, 1}, {4e-3L, 3e-3L, 0.5L, FLOOR, FLOOR}}}},
    {"a long title is cut to the message",
     "* 0123456789012345678901234567890123456789012345678901234567890\n"
     "R1 1 2 1\nR2 2 3 1\n",
     {"1", "2", "3"}, {3, 1, 2, 3}, "012345678901234567890123456789012345678901234",
     {{K_R, {1, 2, 0, 0}, {1}}, {K_R, {2, 3, 0, 0}, {1}}}},
    {"a resistance too small to store is raised to the floor, as the editor raises it",
     "tiny\nR1 1 2 1e-300\nR2 2 3 1\n",
     {"1", "2", "3"}, {3, 1, 2, 3}, "tiny",
     {{K_R, {1, 2, 0, 0}, {FLOOR}}, {K_R, {2, 3, 0, 0}, {1}}}},
    {"--com names a node, ground is just a node",
     "floating common\n"
     "R1 a b 1k\nR2 b c 2k\nR3 c 0 3k\n",
     {"a", "b", "c"}, {4, 1, 2, 3}, "floating common",
     {{K_R, {1, 2, 0, 0}, {1000}}, {K_R, {2, 3, 0, 0}, {2000}}, {K_R, {3, 4, 0, 0}, {3000}}}},
};

class ImportMapping : public ::testing::TestWithParam<MapCase> {};

TEST_P(ImportMapping, RecordsAsTheEditorStoresThem) {
    const MapCase& c = GetParam();
    const formats::ImportedCircuit got = formats::import_spice(c.deck, c.ports);
    ASSERT_EQ(got.records.size(), c.parts.size() + 1);
    const CircuitRecord& h = got.records[0];
    EXPECT_EQ(h.VER(), 3);
    EXPECT_EQ(h.KIND(), K_HEAD);
    EXPECT_EQ(h.REV(), 0);
    EXPECT_EQ((std::array<int, 4>{h.N(1), h.N(2), h.N(3), h.N(4)}), c.head);
    EXPECT_EQ(h.MESSAGE(), c.message);
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
        const Part& p = c.parts[i];
        EXPECT_EQ(hex(got.records[i + 1]), hex(record(p.kind, p.n, p.v))) << "record " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Decks, ImportMapping, ::testing::ValuesIn(MAP_CASES),
                         [](const auto& info) { return name_of(info.param.name); });

// ---- What cannot be mapped ----

struct RefusalCase {
    const char* deck;
    int line;
    const char* says;
};

const RefusalCase REFUSALS[] = {
    {"t\nV1 1 0 AC 1\nR1 1 2 1k\nI1 2 0 1m\nR2 2 0 1k\n", 4, "current source"},
    {"t\nV1 1 0 AC 1\nVCC 3 0 DC 12\nR1 1 2 1k\nR2 2 0 1k\n", 3, "a source other than the AC input"},
    {"t\nV1 1 0 AC 1\nR1 1 2 1k\nV2 2 0 AC 1\n", 4, "second AC source"},
    {"t\nR1 1 2 1k\nE1 2 0 1 0 10\n", 3, "controlled source"},
    {"t\nR1 1 2 1k\nD1 2 0 dmod\n", 3, "nonlinear"},
    {"t\nR1 1 2 1k\nQ1 2 1 0 qmod\n", 3, "nonlinear"},
    {"t\nR1 1 2 1k\nM1 2 1 0 0 nmos\n", 3, "nonlinear"},
    {"t\nR1 1 2 1k\nX1 2 0 filt\n", 3, "subcircuit"},
    {"t\n.subckt filt a b\nR1 a b 1k\n.ends\n", 2, "subcircuit"},
    {"t\nR1 1 2 1k\n.model rmod r\n", 3, "model card"},
    {"t\nR1 1 2 rmod\n", 2, "model or parameter"},
    {"t\n.include parts.lib\n", 2, "another file"},
    {"t\n.param rv=1k\nR1 1 2 {rv}\n", 2, "parameter"},
    {"t\nR1 1 2 {2*rv}\n", 2, "expression"},
    {"t\nR1 1 2 1k tc1=0.01\n", 2, "what follows its value"},
    {"t\nR1 1 2 1k\nR2 2 0 1k\n\nR3 2 1 5k\n", 5, "same R on the same nodes as line 2"},
    {"t\nL1 1 2 1m\nK1 L1 L9 0.5\n", 3, "no inductor"},
    {"t\nL1 1 2 1m\nL2 3 0 1m\nL3 3 2 1m\nK1 L1 L2 0.5\nK2 L1 L3 0.5\n", 6, "second time"},
    {"t\nR1 1 2 1k\nR3 2 0 1\nR2 2 2 1k\n", 4, "both ends on one node"},
    {"t\n+ R1 1 2 1k\n", 2, "continuation"},
    {"t\nR1 1 2 1k\nC1 2 0 -1u\n", 3, "negative"},
    {"t\nR1 1 2 1k\nR1 2 0 1k\n", 3, "second element named R1"},
    {"t\nR1 1 2 1e40\nR2 2 0 1\n", 2, "too large"},
    {"t\nV1 2 0 AC 1\nR1 1 2 1k\nR2 2 0 1k\n", 2, "not the input node 1"},
    {"t\n* record 1: BJT\nRPI1 1 3 2600\n", 2, "no GM1"},
    {"t\n* record 1: AMP\nRIN1 1 2 1e6\nGPOLE1 0 a1 1 2 1\nRPOLE1 a1 0 1\nCPOLE1 a1 0 1e-7\n"
     "GOUT1 0 3 a1 0 1000\nROUT1 3 0 50\n", 8, "model"},
    {"t\n* record 1: L\nL1 1 l1 1m\nRL1 l1 2 1\nR5 l1 0 1\n", 5, "belongs inside"},
    {"t\n*korvu C4 1 2 0\n", 2, "no record group"},
    // Brackets and commas are blanks: such a line names no element.
    {"title\n(\n", 2, "is no element"},
    {"title\n)\n", 2, "is no element"},
    {"title\nR1 1 2 1k\n,\n", 3, "is no element"},
    {"title\n()\n", 2, "is no element"},
    {"title\n, ,\n", 2, "is no element"},
    // What the analysis refuses, by the record it would become.
    {"t\n* record 1: BJT\n*korvu values 1\nRPI1 1 0 8\nGM1 2 0 1 0 0\n", 2, "the BJT has a Beta of 0"},
    {"t\n* record 1: BJT\nRPI1 1 0 0\nGM1 2 0 1 0 0.04\n", 2, "the BJT has a Beta of 0"},
    {"t\nR9 1 2 1\n* record 1: R\nR1 2 0 0\n", 3, "the R has a resistance of 0"},
    {"t\n* record 1: AMP\nRIN1 1 2 0\nGPOLE1 0 a1 1 2 1\nRPOLE1 a1 0 1\nCPOLE1 a1 0 1e-7\n"
     "GOUT1 0 3 a1 0 1000\nROUT1 3 0 10\n", 2, "the AMP has an input resistance of 0"},
    {"t\n* record 1: M\nLP1 1 2 -1m\nLS1 3 0 1m\nK1 LP1 LS1 0.5\n", 2, "product is negative"},
    // A value the stored format cannot hold, either way.
    {"t\nR1 1 2 1k\nC1 2 0 1e-308\n", 3, "too small"},
    {"t\nR1 1 2 1k\nL1 2 0 1m\nL2 1 0 1m\nK1 L1 L2 1e-60\n", 5, "too small"},
    {"t\n* record 1: C\nC1 1 2 1e-39\nR1 2 0 1\n", 3, "too small"},
    {"t\nR1 1 2 1k\nC1 2 0 2e38\n", 3, "too large"},
    // A group's inner node is its own, for another group's elements too.
    {"t\n* record 1: L\nL1 1 l1 1m\nRL1 l1 2 1\n* record 2: R\nR2 l1 0 5\n", 6, "belongs inside"},
    {"t\n* record 1: AMP\n*korvu values 1 2 3 4\n", 3, "more values than record 1"},
};

TEST(ImportRefusals, TheLineAndWhy) {
    for (const RefusalCase& c : REFUSALS) {
        try {
            formats::import_spice(c.deck, {"1", "2", "0"});
            ADD_FAILURE() << "accepted:\n" << c.deck;
        } catch (const formats::DeckError& e) {
            EXPECT_EQ(e.line, c.line) << e.what() << "\n" << c.deck;
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what() << "\n" << c.deck;
        }
    }
}

TEST(ImportRefusals, TooManyNodesForTheFile) {
    std::string deck = "ladder\n";
    for (int i = 0; i < 50; ++i) deck += "R" + std::to_string(i) + " n" + std::to_string(i) + " n" + std::to_string(i + 1) + " 1k\n";
    try {
        formats::import_spice(deck, {"n0", "n1", "n2"});
        ADD_FAILURE() << "51 nodes accepted";
    } catch (const formats::DeckError& e) {
        EXPECT_EQ(e.line, 51) << e.what();  // n50 first stands on the 50th resistor's line
    }
    // Fifty fit, with a word that the analysis takes fewer.
    deck.resize(deck.rfind("R49"));
    const formats::ImportedCircuit c = formats::import_spice(deck, {"n0", "n1", "n2"});
    EXPECT_EQ(c.records[0].N(1), 50);
    ASSERT_EQ(c.notes.size(), 1u);
    EXPECT_NE(c.notes[0].find("at most 9"), std::string::npos);
}

// A circuit file holds 32766 components: a deck is refused on the line that passes what
// its lines so far must make, however many lines follow.
TEST(ImportRefusals, MoreComponentsThanAFileHolds) {
    struct Case {
        const char* name;
        std::string (*line)(int i);
        int refused_at;
    };
    const Case cases[] = {
        {"resistors", [](int i) { return "R" + std::to_string(i) + " 1 2 1\n"; }, 1 + 32767},
        // Two inductors may share one record through a coupling.
        {"inductors", [](int i) { return "L" + std::to_string(i) + " 1 2 1m\n"; }, 1 + 2 * 32766 + 1},
        {"record groups", [](int i) { return "* record " + std::to_string(i + 1) + ": BLANK\n"; }, 1 + 32767},
    };
    for (const Case& c : cases) {
        std::string deck = "many\n";
        for (int i = 0; i < 70000; ++i) deck += c.line(i);
        try {
            formats::import_spice(deck, {"1", "2", "0"});
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const formats::DeckError& e) {
            EXPECT_EQ(e.line, c.refused_at) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("more components than the 32766 a circuit file holds"), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

// Comment and blank lines count for nothing, and a long comment or title is no fault; a
// longer element line than any deck needs is refused.
TEST(ImportRefusals, LinesThatAreNoComponents) {
    std::string deck = std::string(100000, 'T') + "\n";
    for (int i = 0; i < 50000; ++i) deck += "* comment " + std::to_string(i) + "\n\n.ac dec 10 1 1k\n";
    deck += "* " + std::string(100000, 'c') + "\nR1 1 2 1k\nR2 2 3 1k\n";
    const formats::ImportedCircuit c = formats::import_spice(deck, {"1", "2", "3"});
    EXPECT_EQ(c.records.size(), 3u);
    EXPECT_EQ(c.records[0].MESSAGE(), std::string(45, 'T'));
    try {
        formats::import_spice("t\nR1 1 2 1k\nR2 2 3 1k" + std::string(70000, ' ') + "k\n", {"1", "2", "3"});
        ADD_FAILURE() << "a line of 70000 characters accepted";
    } catch (const formats::DeckError& e) {
        EXPECT_EQ(e.line, 3) << e.what();
        EXPECT_NE(std::string(e.what()).find("longer than"), std::string::npos) << e.what();
    }
}

TEST(ImportRefusals, PortsThatAreNotThere) {
    const char* deck = "t\nR1 a b 1k\nR2 b 0 1k\nV1 c 0 dc 1\n";
    const std::pair<formats::PortNames, const char*> cases[] = {
        {{"a", "", ""}, "no output node"},
        {{"", "b", ""}, "no input node"},
        {{"a", "z", ""}, "no node z"},
        {{"a", "a", ""}, "three different"},
    };
    for (const auto& [ports, says] : cases) {
        try {
            formats::import_spice("t\nR1 a b 1k\nR2 b 0 1k\n", ports);
            ADD_FAILURE() << says;
        } catch (const formats::DeckError& e) {
            EXPECT_EQ(e.line, 0);
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(formats::import_spice(deck, {"a", "b", ""}), formats::DeckError);
}

// ---- The command ----

class ImportCommand : public Sandbox {};

TEST_F(ImportCommand, RefusesWithTheLineAndWritesNothing) {
    write_file(dir / "bad.cir", "t\nV1 in 0 AC 1\nR1 in out 1k\nD1 out 0 dx\n");
    const CliRun r = run_korvu("import bad.cir --out out -o BAD.DAT", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("bad.cir:4: "), 7u) << r.err;  // after "korvu: "
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".DAT") << e.path();
}

// korvu-real stopped with a run-time error on a BJT of no current; korvu-ext wrote a file
// that netlist refused, and a capacitor too small to store became one of 0.
TEST_F(ImportCommand, WhatTheAnalysisRefusesIsRefusedInBothBuilds) {
    const std::pair<const char*, const char*> decks[] = {
        {"t\n*korvu nodes in 1 out 2 com 3\n* record 1: BJT\n*korvu values 1\nRPI1 1 0 8\nGM1 2 0 1 0 0\nR2 1 2 1\n",
         "b.cir:3: the BJT has a Beta of 0, which the analysis cannot take\n"},
        {"t\nV1 1 0 AC 1\nR1 1 2 1k\nC1 2 0 1e-308\n", "b.cir:4: C1's value is too small for a circuit file, which would hold 0\n"},
        {"t\nV1 1 0 AC 1\nR1 1 2 1k\nC1 2 0 1e39\n", "b.cir:4: C1's value is too large for a circuit file\n"},
    };
    for (const auto& [deck, says] : decks) {
        write_file(dir / "b.cir", deck);
        const CliRun r = run_korvu("import b.cir --out 2 -o B.DAT", dir);
        EXPECT_EQ(r.status, 2) << deck;
        EXPECT_EQ(r.err, std::string("korvu: ") + says);
        EXPECT_FALSE(fs::exists(dir / "B.DAT")) << deck;
    }
}

// The deck is read a line at a time: two million comment lines (64 MB) before the circuit
// take no more memory than a few lines do. The peak is the child's own, from wait4.
TEST_F(ImportCommand, MemoryStaysFlatOverALongDeck) {
    if (UNDER_ADDRESS_SANITIZER) GTEST_SKIP() << "AddressSanitizer's own memory is no figure of the program's";
    const std::size_t deck_bytes = 64u << 20;
    {
        std::ofstream f(dir / "long.cir", std::ios::binary);
        f << "long\nV1 in 0 AC 1\n";
        const std::string lines = "* a comment line, thirty bytes\n\n";  // 32 bytes
        for (std::size_t n = 0; n < deck_bytes; n += lines.size()) f << lines;
        f << "R1 in out 1k\nC1 out 0 1u\n";
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int out = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(out, 1);
        ::dup2(out, 2);
        if (BUILD_IS_REAL)
            ::execl(KORVU_LAUNCHER, "korvu", "--real", "import", "long.cir", "--out", "out", "-o", "L.DAT", nullptr);
        else
            ::execl(KORVU_LAUNCHER, "korvu", "import", "long.cir", "--out", "out", "-o", "L.DAT", nullptr);
        ::_exit(127);
    }
    int status = 0;
    struct rusage use {};
    ASSERT_EQ(::wait4(pid, &status, 0, &use), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(dir / "out.txt");
    EXPECT_EQ(records_of(read_file(dir / "L.DAT")).size(), 3u);
    EXPECT_LT(static_cast<std::size_t>(use.ru_maxrss) * 1024, deck_bytes) << use.ru_maxrss << " kB at the peak";
}

// Every command's faults end in one line and status 2; running out of memory is one too.
TEST(RunReporting, OutOfMemoryIsOneLine) {
    ::testing::internal::CaptureStderr();
    const int status = cli::run_reporting([]() -> int { throw std::bad_alloc(); }, "import");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "korvu: out of memory\n");
    EXPECT_EQ(status, 2);
}

TEST_F(ImportCommand, NeverOverAFileUnlessForced) {
    write_file(dir / "a.cir", "first\nV1 in 0 AC 1\nR1 in out 1k\nR2 out 0 1k\n");
    write_file(dir / "OLD.DAT", "keep me");
    const CliRun r = run_korvu("import a.cir --out out -o OLD.DAT", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("exists: give --force"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "OLD.DAT"), "keep me");

    const CliRun f = run_korvu("import a.cir --out out -o OLD.DAT --force", dir);
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(read_file(dir / "OLD.DAT").size(), 3u * RECORD_SIZE);
    EXPECT_EQ(f.out, "OLD.DAT: 2 components on 3 nodes; input 1, output 2, common 3\nnodes: in=1 out=2 0=3\n");
    // No file is left behind beside it, and the deck is never the output.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string().rfind(".OLD.DAT.", 0), 0u) << e.path();
    const CliRun self = run_korvu("import a.cir --out out -o a.cir --force", dir);
    EXPECT_EQ(self.status, 2);
    EXPECT_NE(read_file(dir / "a.cir").find("first"), std::string::npos);
}

// A session edits the file: --force does not replace it under that session, whose next
// write would bring the old records back. A session that only reads it holds nothing.
TEST_F(ImportCommand, ForceLeavesAFileASessionEdits) {
    write_file(dir / "a.cir", "new\nV1 in 0 AC 1\nR1 in out 1k\nR2 out 0 1k\n");
    fs::create_directory(dir / "DATFILES");
    const std::string old = record_bytes(head_record(3, {2, 1, 2, 0}, "old", 0)) + record_bytes(record(K_R, {1, 2, 0, 0}, {5}));
    write_file(dir / "DATFILES" / "DIV.DAT", old);
    RecordFile holder(RECORD_SIZE), reader(RECORD_SIZE);
    ASSERT_EQ(holder.open_existing("DATFILES\\DIV.DAT"), DOS_OK);
    ASSERT_EQ(reader.open_existing("DATFILES\\DIV.DAT"), DOS_OK);
    ASSERT_TRUE(reader.read_only());
    const CliRun r = run_korvu("import a.cir --out out -o DATFILES/DIV.DAT --force", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "korvu: 'DATFILES/DIV.DAT' is open in a KORVU session: open another file there or quit it first\n");
    EXPECT_EQ(read_file(dir / "DATFILES" / "DIV.DAT"), old);
    holder.close();
    const CliRun f = run_korvu("import a.cir --out out -o DATFILES/DIV.DAT --force", dir);
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(read_file(dir / "DATFILES" / "DIV.DAT").size(), 3u * RECORD_SIZE);
}

TEST_F(ImportCommand, TheFileOpensForTheSweep) {
    write_file(dir / "div.cir", "divider\nV1 in 0 AC 1\nR1 in out 3k\nR2 out 0 1k\n");
    ASSERT_EQ(run_korvu("import div.cir --out out -o DIV.DAT", dir).status, 0);
    const CliRun s = run_korvu("sweep DIV.DAT --from 100 --to 1000 --csv k.csv", dir);
    ASSERT_EQ(s.status, 0) << s.err;
    // A quarter of the input: -12.04 dB.
    const std::string csv = read_file(dir / "k.csv");
    EXPECT_NE(csv.find("\n100,-12.0411998265"), std::string::npos) << csv;
}

// ---- Round trip with korvu netlist ----

struct TripCase {
    const char* name;
    std::array<int, 4> nodes;
    std::vector<Part> parts;
};

// Values with many digits, so that every value netlist derives must be inverted exactly.
const TripCase TRIPS[] = {
    {"R C L", {5, 1, 4, 3},
     {{K_R, {1, 2, 0, 0}, {1234.5678L}}, {K_C, {2, 3, 0, 0}, {0}}, {K_C, {2, 3 + 1, 0, 0}, {3.3e-9L}},
      {K_L, {2, 5, 0, 0}, {12.34e-3L, 5.678L}}, {K_L, {3, 4, 0, 0}, {1e-3L, 0}}, {K_R, {4, 5, 0, 0}, {1e-15L}}}},
    {"BJT", {4, 1, 2, 4},
     {{K_R, {1, 4, 0, 0}, {47e3}}, {K_R, {2, 4, 0, 0}, {4700}}, {K_R, {3, 4, 0, 0}, {100}},
      {K_BJT, {1, 2, 3, 0}, {123.456L, 1.2345e-3L, 345.67e6L, 4.321e-12L, 7.7e-12L, 0}}}},
    {"FET", {4, 1, 2, 4},
     {{K_R, {1, 4, 0, 0}, {1e6}}, {K_R, {2, 4, 0, 0}, {10e3}},
      {K_FET, {1, 2, 3, 0}, {5.4321e-3L, 2.1e-12L, 0, 1.3e-12L}}}},
    {"AMP", {4, 1, 3, 4},
     {{K_R, {1, 2, 0, 0}, {1000}}, {K_R, {2, 3, 0, 0}, {10e3}}, {K_AMP, {4, 2, 3, 0}, {98765.4321L, 1.234e6L, 13.579L}}}},
    {"AMP below the pole floor", {3, 1, 2, 3}, {{K_R, {1, 3, 0, 0}, {1e6}}, {K_AMP, {1, 2, 2, 0}, {1e4L, 1e7L, 0.05L}}}},
    {"TFM", {4, 1, 3, 4}, {{K_R, {1, 2, 0, 0}, {50}}, {K_R, {3, 4, 0, 0}, {1000}}, {K_TFM, {2, 4, 3, 4}, {3.14159L}}}},
    {"M", {4, 1, 3, 4},
     {{K_R, {1, 2, 0, 0}, {10}}, {K_R, {3, 4, 0, 0}, {1000}}, {K_M, {1, 4, 3, 2}, {2e-3L, 3e-3L, 1, 0, 0}},
      {K_M, {2, 3, 1, 4}, {2e-3L, 3e-3L, 0, 1e-15L, 1e-15L}},
      {K_M, {2, 4, 3, 4}, {1.1e-3L, 4.4e-3L, 0.9L, 1.5L, 2.5L}}}},
};

// The circuit file a test part list gives, with VER 0 as the editor writes components.
void write_editor_file(const fs::path& p, std::array<int, 4> nodes, const std::vector<Part>& parts) {
    std::string bytes = record_bytes(head_record(3, nodes, "trip", 0));
    for (const Part& part : parts) bytes += record_bytes(record(part.kind, part.n, part.v));
    write_file(p, bytes);
}

class NetlistRoundTrip : public Sandbox, public ::testing::WithParamInterface<TripCase> {};

TEST_P(NetlistRoundTrip, SameRecordBytes) {
    const TripCase& c = GetParam();
    write_editor_file(dir / "A.DAT", c.nodes, c.parts);
    const CliRun net = run_korvu("netlist A.DAT --range 30", dir);
    ASSERT_EQ(net.status, 0) << net.err;
    write_file(dir / "a.cir", net.out);
    const CliRun imp = run_korvu("import a.cir -o B.DAT", dir);
    ASSERT_EQ(imp.status, 0) << imp.err << net.out;

    const auto a = records_of(read_file(dir / "A.DAT")), b = records_of(read_file(dir / "B.DAT"));
    ASSERT_EQ(a.size(), b.size()) << net.out;
    EXPECT_EQ(b[0].MESSAGE(), "trip");
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(b[0].N(k), a[0].N(k)) << "HEAD node " << k;
    for (std::size_t i = 1; i < a.size(); ++i) EXPECT_EQ(hex(b[i]), hex(a[i])) << "record " << i << "\n" << net.out;

    // And back: the netlist of the imported file is the same deck, and imports the same.
    const CliRun net2 = run_korvu("netlist B.DAT --range 30", dir);
    ASSERT_EQ(net2.status, 0) << net2.err;
    EXPECT_EQ(net2.out.substr(net2.out.find('\n')), net.out.substr(net.out.find('\n')));
    write_file(dir / "b.cir", net2.out);
    ASSERT_EQ(run_korvu("import b.cir -o C.DAT", dir).status, 0);
    EXPECT_EQ(read_file(dir / "C.DAT"), read_file(dir / "B.DAT"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, NetlistRoundTrip, ::testing::ValuesIn(TRIPS),
                         [](const auto& info) { return name_of(info.param.name); });

// Many random values through the derived elements (Beta, Ic and Ft of a BJT; gain and
// pole of an AMP): each must come back to the same six bytes.
TEST_F(ImportCommand, DerivedValuesComeBackExactly) {
    std::mt19937_64 rng(25);
    std::uniform_real_distribution<double> decade(-1, 1);
    auto spread = [&](long double x) { return x * std::pow(10.0L, static_cast<long double>(decade(rng))); };
    std::vector<Part> parts = {{K_R, {1, 9, 0, 0}, {1000}}};
    for (int b = 1; b <= 8; ++b)
        for (int c = 1; c <= 8; ++c) {
            if (b == c) continue;
            parts.push_back({K_BJT, {b, c, 9, 0}, {spread(100), spread(1e-3L), spread(3e8L), spread(1e-12L), spread(1e-12L), spread(1e-12L)}});
            parts.push_back({K_AMP, {b, c, 9, 0}, {spread(1e4L), spread(1e6L), spread(1e4L)}});
        }
    std::stable_sort(parts.begin(), parts.end(), [](const Part& x, const Part& y) {
        return SORT_KEY(record(x.kind, x.n, x.v)) < SORT_KEY(record(y.kind, y.n, y.v));
    });
    write_editor_file(dir / "A.DAT", {9, 1, 2, 9}, parts);
    const CliRun net = run_korvu("netlist A.DAT", dir);
    ASSERT_EQ(net.status, 0) << net.err;
    write_file(dir / "a.cir", net.out);
    const CliRun imp = run_korvu("import a.cir -o B.DAT", dir);
    ASSERT_EQ(imp.status, 0) << imp.err;
    const auto a = records_of(read_file(dir / "A.DAT")), b = records_of(read_file(dir / "B.DAT"));
    ASSERT_EQ(a.size(), b.size());
    int differ = 0;
    for (std::size_t i = 1; i < a.size(); ++i) differ += hex(a[i]) != hex(b[i]);
    EXPECT_EQ(differ, 0);
}

// Every stored value of every kind comes back to its bytes: in each field of each kind the
// stored format's largest and smallest magnitudes and its largest fraction (1 - 2^-40, a K
// that netlist writes as the largest K analysed, as it writes a K of 1 or more).
TEST_F(ImportCommand, EveryStoredValueComesBackToItsBytes) {
    const long double largest = std::ldexp(2.0L - 0x1p-39L, 126), smallest = std::ldexp(1.0L, -128),
                      fraction = 1.0L - 0x1p-40L;
    const Part kinds[] = {
        {K_R, {1, 2, 0, 0}, {1000}},
        {K_C, {1, 2, 0, 0}, {1e-9L}},
        {K_L, {1, 2, 0, 0}, {1e-3L, 5}},
        {K_BJT, {1, 2, 3, 0}, {100, 1e-3L, 3e8L, 1e-12L, 2e-12L, 3e-12L}},
        {K_AMP, {1, 3, 2, 0}, {1e4L, 1e6L, 1e4L}},
        {K_TFM, {1, 3, 2, 3}, {3.5L}},
        {K_FET, {1, 2, 3, 0}, {5e-3L, 1e-12L, 2e-12L, 3e-12L}},
        {K_M, {1, 3, 2, 3}, {2e-3L, 3e-3L, 0.5L, 1, 2}},
    };
    std::string failures;
    int cases = 0;
    for (const Part& base : kinds)
        for (std::size_t k = 0; k < base.v.size(); ++k) {
            std::vector<long double> values = {largest, smallest, fraction};
            if (base.kind == K_M && k == 2) values.insert(values.end(), {1.0L, 1.5L});
            for (long double x : values) {
                Part p = base;
                p.v[k] = x;
                std::vector<Part> parts = {{K_R, {1, 3, 0, 0}, {1000}}, {K_R, {2, 3, 0, 0}, {1000}}, p};
                std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
                    return SORT_KEY(record(a.kind, a.n, a.v)) < SORT_KEY(record(b.kind, b.n, b.v));
                });
                fs::remove(dir / "B.DAT");
                write_editor_file(dir / "A.DAT", {3, 1, 2, 3}, parts);
                const std::string what = kind_label(static_cast<std::uint8_t>(base.kind)) + " V" + std::to_string(k + 1) +
                                         " = " + full_text_of(x);
                const CliRun net = run_korvu("netlist A.DAT --cir a.cir", dir);
                ++cases;
                if (net.status != 0) {
                    // korvu-real computes the elements in its own range: a derived one may leave it.
                    const bool derived = base.kind == K_BJT || base.kind == K_AMP;
                    if (!(BUILD_IS_REAL && derived && net.err.find("the analysis stopped") != std::string::npos))
                        failures += what + ": netlist: " + net.err;
                    continue;
                }
                const CliRun imp = run_korvu("import a.cir -o B.DAT", dir);
                if (imp.status != 0) {
                    failures += what + ": import: " + imp.err;
                    continue;
                }
                const auto a = records_of(read_file(dir / "A.DAT")), b = records_of(read_file(dir / "B.DAT"));
                if (a.size() != b.size()) {
                    failures += what + ": " + std::to_string(b.size()) + " records\n";
                    continue;
                }
                for (std::size_t i = 1; i < a.size(); ++i)
                    if (hex(a[i]) != hex(b[i])) failures += what + ":\n  " + hex(a[i]) + "\n  " + hex(b[i]) + "\n";
            }
        }
    EXPECT_EQ(cases, 3 * 23 + 2);  // 23 fields
    EXPECT_EQ(failures, "");
}

// ---- ngspice on the deck against korvu sweep of the imported file ----

struct FilterDeck {
    const char* name;
    const char* file;
    const char* out;
    const char* body;  // elements only: the test adds the source, analysis and output
};

const FilterDeck FILTERS[] = {
    {"RC low pass", "rclp.cir", "out",
     "* simple RC low pass\nR1 in out 1k\nC1 out 0 1u\n"},
    {"RLC band pass", "rlcbp.cir", "out",
     "* series RLC band pass, the coil's loss as a resistor\n"
     "L1 in l1 10mH\nRl l1 c1 4.7\nC1 c1 out 253.3nF\nR2 out 0 50\n"},
    {"Butterworth LC ladder", "lcbutt.cir", "out",
     "* fifth-order Butterworth low pass between 50 ohm ends, 1 MHz\n"
     "Rs in n1 50\nC1 n1 0 1.967n\nL2 n1 n2 12.88u\nC3 n2 0 6.366n\nL4 n2 out 12.88u\n"
     "C5 out 0 1.967n\nRload out 0 50\n"},
    {"twin T notch", "twint.cir", "out",
     "* twin-T notch at 1 kHz\nR1 in a 15.9k\nR2 a out 15.9k\nC3 a 0 20n\n"
     "C1 in b 10n\nC2 b out 10n\nR3 b 0 7.95k\nRload out 0 1meg\n"},
    {"double tuned transformer", "dtuned.cir", "out",
     "* double-tuned band pass with coupled coils\n"
     "Rs in p 1k\nC1 p 0 1n\nLp p 0 253u\nLs out 0 253u\nK1 Lp Ls 0.05\nC2 out 0 1n\nRl out 0 10k\n"},
};

class AgainstNgspice : public Sandbox, public ::testing::WithParamInterface<FilterDeck> {};

TEST_P(AgainstNgspice, SweepOfTheImportedFileMatches) {
    if (!have_ngspice()) GTEST_SKIP() << "ngspice is not installed (scripts/deps installs it)";
    const FilterDeck& f = GetParam();
    const std::string deck = std::string(f.body) + "V1 in 0 dc 0 ac 1\n.ac dec 10 10 10meg\n.control\nset wr_singlescale\n"
                             "option numdgt=17\nrun\nwrdata ng.txt vdb(" + f.out + ")\n.endc\n.end\n";
    write_file(dir / f.file, deck);
    const CliRun imp = run_korvu(std::string("import ") + f.file + " --out " + f.out + " -o F.DAT", dir);
    ASSERT_EQ(imp.status, 0) << imp.err;
    std::system(("cd " + sh_quote(dir.string()) + " && ngspice -b " + f.file + " >ng.log 2>&1").c_str());
    ASSERT_TRUE(fs::exists(dir / "ng.txt")) << read_file(dir / "ng.log");
    const CliRun sw = run_korvu("sweep F.DAT --from 10 --to 10e6 --points-per-decade 10 --csv k.csv", dir);
    ASSERT_EQ(sw.status, 0) << sw.err;

    std::istringstream ng(read_file(dir / "ng.txt")), kv(read_file(dir / "k.csv"));
    std::string header;
    std::getline(kv, header);
    int rows = 0;
    for (long double nf, ndb; ng >> nf >> ndb; ++rows) {
        std::string line;
        ASSERT_TRUE(std::getline(kv, line)) << "korvu has fewer points";
        const long double kf = std::strtold(line.c_str(), nullptr);
        const long double kdb = std::strtold(line.c_str() + line.find(',') + 1, nullptr);
        ASSERT_NEAR(kf / nf, 1, 1e-9L) << line;
        // The 6-byte build keeps about eleven digits.
        EXPECT_NEAR(kdb, ndb, BUILD_IS_REAL ? 1e-5L : 1e-7L) << "at " << static_cast<double>(nf) << " Hz";
    }
    EXPECT_EQ(rows, 61);
}

INSTANTIATE_TEST_SUITE_P(Filters, AgainstNgspice, ::testing::ValuesIn(FILTERS),
                         [](const auto& info) { return name_of(info.param.name); });

}  // namespace
