#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/kinds.h"
#include "open_circuit/circuit_file.h"
#include "edit/component_editor.h"
#include "edit/nodes.h"
#include "circuit/record.h"
#include "core/build.h"
#include "core/real6.h"
#include "core/runerror.h"
#include "dos/dos.h"
#include "console/console.h"
#include "core/cp437.h"
#include "ui/console_utils.h"
#include "support.h"

using namespace korvu;
using korvu::test::Sandbox;

namespace {

using korvu::test::hex6;
using korvu::test::record_bytes;
// The stored form of x, as the record format defines it.
std::string r6(long double x) { return korvu::test::real6_hex(x); }

// A typed number as the editor's scan builds it, digit by digit in the working type
// (6-byte real arithmetic in korvu-real, so 4.7 may land one unit away from the nearest).
std::string scanned(const std::string& typed, long double divisor = 1) {
    WorkReal v = 0, step = 0.1L;
    bool fraction = false;
    for (char c : typed) {
        if (c == '.') {
            fraction = true;
        } else if (!fraction) {
            v = v * WorkReal(10) + WorkReal(c - '0');
        } else {
            v = v + WorkReal(c - '0') * step;
            step = step / WorkReal(10);
        }
    }
    return r6(to_ld(v / WorkReal(divisor)));
}

// Stored forms quoted from the record format's table of examples.
const char* const HEX_1E_15 = "4F 3B F7 7C 1D 10";
const char* const HEX_1E_12 = "59 6F 09 CC BC 0C";
const char* const HEX_ONE = "81 00 00 00 00 00";
const char* const HEX_10000 = "8E 00 00 00 40 1C";
const char* const HEX_1E7 = "98 00 00 80 96 18";
const char* const HEX_3E8 = "9D 00 00 18 0D 0F";

CircuitRecord make(int kind, int n1, int n2, int n3 = 0, int n4 = 0, long double v1 = 1) {
    return korvu::test::record(kind, {n1, n2, n3, n4}, {v1});
}

// What a stored component must look like: kind, nodes, and the used value fields as
// stored bytes.
struct Expect {
    int kind, n1, n2, n3, n4;
    std::vector<std::string> v;
};

class EditorFile : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        ASSERT_EQ(CIRCUIT_FILE.create("X.DAT"), 0);
        CircuitRecord head;
        head.set_VER(3);
        head.set_MESSAGE("TEST CIRCUIT");
        WRITE_RECORD(0, head);
        con().window(1, 3, 80, 24);
    }

    std::string bytes() const { return korvu::test::read_file(dir / "X.DAT"); }

    std::vector<CircuitRecord> records() const {
        const std::string b = bytes();
        EXPECT_EQ(b.size() % RECORD_SIZE, 0u);
        std::vector<CircuitRecord> out(b.size() / RECORD_SIZE);
        for (std::size_t i = 0; i < out.size(); ++i)
            std::copy_n(b.begin() + static_cast<long>(i * RECORD_SIZE), RECORD_SIZE, out[i].b.begin());
        return out;
    }

    void put_records(const std::vector<CircuitRecord>& rs) {
        TRUNCATE_RECORDS(1);
        for (const auto& r : rs) WRITE_RECORD(RECORD_COUNT(), r);
    }

    // Types the lines into the editor; the run stops at the next "* " prompt when the
    // script runs out, with every line stored.
    void type_lines(const std::vector<std::string>& lines) {
        for (const auto& l : lines) keys->line(l);
        EXPECT_THROW(EDIT_COMPONENTS(), ScriptExhausted);
    }

    // Sorted, one record per identity, HEAD first.
    void expect_consistent() {
        const auto rs = records();
        ASSERT_FALSE(rs.empty());
        EXPECT_EQ(rs[0].KIND(), K_HEAD);
        for (std::size_t i = 2; i < rs.size(); ++i) {
            EXPECT_LT(SORT_KEY(rs[i - 1]), SORT_KEY(rs[i])) << "at " << i;
            EXPECT_FALSE(same_component(rs[i - 1], rs[i])) << "at " << i;
        }
    }

    void expect_components(const std::vector<Expect>& want) {
        const auto rs = records();
        ASSERT_EQ(rs.size(), want.size() + 1);
        for (std::size_t i = 0; i < want.size(); ++i) {
            const CircuitRecord& r = rs[i + 1];
            const Expect& e = want[i];
            SCOPED_TRACE("record " + std::to_string(i + 1));
            EXPECT_EQ(r.VER(), 0);
            EXPECT_EQ(r.KIND(), e.kind);
            EXPECT_EQ(std::make_tuple(int{r.N(1)}, int{r.N(2)}, int{r.N(3)}, int{r.N(4)}),
                      std::make_tuple(e.n1, e.n2, e.n3, e.n4));
            for (std::size_t k = 0; k < e.v.size(); ++k)
                EXPECT_EQ(hex6(r.V_bytes(static_cast<int>(k + 1))), e.v[k]) << "V" << k + 1;
        }
    }
};

// ---- the typed lines and their effect ----

struct LineCase {
    const char* name;
    std::vector<std::string> before;  // typed first
    std::string line;
    bool typing_error;
    std::vector<Expect> after;  // the components afterwards
};

std::ostream& operator<<(std::ostream& os, const LineCase& c) { return os << c.name; }

class TypedLine : public EditorFile, public ::testing::WithParamInterface<LineCase> {};

TEST_P(TypedLine, StoresOrRejects) {
    const LineCase& c = GetParam();
    type_lines(c.before);
    const std::string before = bytes();
    const int bells = keys->bells();
    type_lines({c.line});
    if (c.typing_error) {
        EXPECT_EQ(bytes(), before) << "a rejected line changes nothing";
        EXPECT_EQ(keys->bells(), bells + 1);
        EXPECT_NE(screen().find("TYPING ERROR"), std::string::npos);
    } else {
        EXPECT_EQ(keys->bells(), bells);
        EXPECT_EQ(screen().find("TYPING ERROR"), std::string::npos);
    }
    expect_components(c.after);
    expect_consistent();
}

const Expect R12_100{K_R, 1, 2, 0, 0, {"87 00 00 00 00 48"}};  // 100 = 1.5625 * 2^6

INSTANTIATE_TEST_SUITE_P(
    Table, TypedLine,
    ::testing::Values(
        LineCase{"ResistorNodesSwapped", {}, "R 2 1 100", false, {R12_100}},
        LineCase{"SameResistorReplaced", {"R 2 1 100"}, "R 1 2 47", false,
                 {{K_R, 1, 2, 0, 0, {r6(47)}}}},
        LineCase{"ZeroResistanceFloored", {}, "R 1 2 0", false, {{K_R, 1, 2, 0, 0, {HEX_1E_15}}}},
        LineCase{"ZeroCapacitanceKept", {}, "C 1 2 0", false,
                 {{K_C, 1, 2, 0, 0, {"00 00 00 00 00 00"}}}},
        LineCase{"CapacitanceInMicrofarads", {}, "C 1 2 47", false,
                 {{K_C, 1, 2, 0, 0, {r6(4.7e-5L)}}}},
        LineCase{"FractionScannedDigitByDigit", {}, "C 1 2 4.7", false,
                 {{K_C, 1, 2, 0, 0, {scanned("4.7", 1e6L)}}}},
        LineCase{"InductorDefaultsItsResistance", {}, "L 1 2 10", false,
                 {{K_L, 1, 2, 0, 0, {r6(0.01L), HEX_1E_15}}}},
        LineCase{"InductorWithResistance", {}, "L 1 2 10 2.5", false,
                 {{K_L, 1, 2, 0, 0, {r6(0.01L), r6(2.5L)}}}},
        LineCase{"BjtDefaults", {}, "B 1 2 3 100 1", false,
                 {{K_BJT, 1, 2, 3, 0, {r6(100), r6(0.001L), HEX_3E8, HEX_1E_12, HEX_1E_12, HEX_1E_12}}}},
        LineCase{"BjtAllValues", {}, "B 3 2 1 150 2 250 3 20 5", false,
                 {{K_BJT, 3, 2, 1, 0,
                   {r6(150), r6(0.002L), r6(2.5e8L), r6(3e-12L), r6(2e-11L), r6(5e-12L)}}}},
        LineCase{"BjtFtBelowOneHertzRaised", {}, "B 1 2 3 100 1 0", false,
                 {{K_BJT, 1, 2, 3, 0, {r6(100), r6(0.001L), HEX_ONE}}}},
        LineCase{"BjtTooFewNumbers", {}, "B 1 2 3 100", true, {}},
        LineCase{"AmpDefaults", {}, "A 1 2 3", false,
                 {{K_AMP, 1, 2, 3, 0, {HEX_10000, HEX_1E7, HEX_1E7}}}},
        LineCase{"AmpZeroDecibelsIsUnity", {}, "A 1 2 3 0", false,
                 {{K_AMP, 1, 2, 3, 0, {HEX_ONE, HEX_1E7, HEX_1E7}}}},
        LineCase{"AmpMegaScales", {}, "A 1 2 3 0 2 0.5", false,
                 {{K_AMP, 1, 2, 3, 0, {HEX_ONE, r6(2e6L), r6(5e5L)}}}},
        LineCase{"AmpCornerBelowOneHertzRaised", {}, "A 1 2 3 0 1 0", false,
                 {{K_AMP, 1, 2, 3, 0, {HEX_ONE, r6(1e6L), HEX_ONE}}}},
        LineCase{"CoupledPairDefaultsAndCeiling", {}, "M 1 2 3 4 10 10 1.5", false,
                 {{K_M, 1, 2, 3, 4, {r6(0.01L), r6(0.01L), HEX_ONE, HEX_1E_15, HEX_1E_15}}}},
        LineCase{"CoupledPairAllValues", {}, "M 1 2 3 4 1 4 0.5 2 3", false,
                 {{K_M, 1, 2, 3, 4, {r6(0.001L), r6(0.004L), r6(0.5L), r6(2), r6(3)}}}},
        LineCase{"FetDefaults", {}, "F 1 2 3 5", false,
                 {{K_FET, 1, 2, 3, 0, {r6(0.005L), HEX_1E_12, HEX_1E_12, HEX_1E_12}}}},
        LineCase{"TransformerPairsOfEqualNodes", {}, "T 1 2 1 2 5", false,
                 {{K_TFM, 1, 2, 1, 2, {r6(5)}}}},
        LineCase{"TransformerAllNodesEqual", {}, "T 1 1 1 1 5", true, {}},
        LineCase{"ThreeEqualTransistorNodes", {}, "B 2 2 2 100 1", true, {}},
        LineCase{"TwoEqualTransistorNodes", {}, "F 2 2 3 1", false,
                 {{K_FET, 2, 2, 3, 0, {r6(0.001L)}}}},
        LineCase{"ResistorOnOneNode", {}, "R 3 3 100", true, {}},
        LineCase{"DeleteExisting", {"R 1 2 100", "C 1 2 1"}, "R 1 2 D", false,
                 {{K_C, 1, 2, 0, 0, {r6(1e-6L)}}}},
        LineCase{"DeleteLowerCaseNodesSwapped", {"R 1 2 100", "C 1 2 1"}, "r 2 1 d", false,
                 {{K_C, 1, 2, 0, 0, {r6(1e-6L)}}}},
        LineCase{"DeleteMissingChangesNothing", {"R 1 3 100"}, "R 1 2 D", false,
                 {{K_R, 1, 3, 0, 0, {R12_100.v[0]}}}},
        LineCase{"DeleteTransistorByItsNodes", {"B 1 2 3 100 1"}, "B 1 2 3 D", false, {}},
        LineCase{"DeleteWithValue", {"R 1 2 100"}, "R 1 2 100 D", true, {R12_100}},
        LineCase{"CharacterAfterDelete", {"R 1 2 100"}, "R 1 2 D 5", true, {R12_100}},
        LineCase{"DeleteNotAfterBlank", {"R 1 2 100"}, "R 1 2D", true, {R12_100}},
        LineCase{"SecondPointIgnored", {}, "R 1 2 1.5.5", false, {{K_R, 1, 2, 0, 0, {r6(1.55L)}}}},
        LineCase{"LonePointIsZero", {}, "R 1 2 .", false, {{K_R, 1, 2, 0, 0, {HEX_1E_15}}}},
        LineCase{"NoBlankAfterKey", {}, "R1 2 100", true, {}},
        LineCase{"NodeAbove50", {}, "R 1 51 100", true, {}},
        LineCase{"NodeZero", {}, "R 0 2 100", true, {}},
        LineCase{"NodeRoundsUpToOne", {}, "R 0.6 2 100", false, {R12_100}},
        LineCase{"NodeRoundsDownToZero", {}, "R 0.4 2 100", true, {}},
        LineCase{"NodeThatWouldWrapTo1", {}, "R 257 2 100", true, {}},
        LineCase{"NodeThatWouldWrapTo50", {}, "R 1 306 100", true, {}},
        LineCase{"ThirdNodeAbove50", {}, "B 1 2 51 100 1", true, {}},
        LineCase{"FourthNodeWouldWrap", {}, "T 1 2 3 260 5", true, {}},
        LineCase{"TenthNumber", {}, "R 1 2 3 4 5 6 7 8 9 10", true, {}},
        LineCase{"TooManyForResistor", {}, "R 1 2 3 4", true, {}},
        LineCase{"UnknownKey", {}, "X 1 2 3", true, {}},
        LineCase{"EnterAlone", {}, "", true, {}},
        LineCase{"EscapeThenLine", {}, "\x1bR 1 2 100", true, {}},
        LineCase{"SignNotAllowed", {}, "R 1 2 -5", true, {}},
        LineCase{"ExponentNotAllowed", {}, "R 1 2 1E3", true, {}},
        LineCase{"PointBeforeDelete", {"R 1 2 100"}, "R 1 2 5.D", true, {R12_100}},
        LineCase{"BetaZeroRefused", {}, "B 1 2 3 0 1", true, {}},
        LineCase{"AmpZinZeroRefused", {}, "A 1 2 3 20 0", true, {}},
        LineCase{"ValueBeyondLargestReal6", {}, "R 1 2 999999999999999999999999999999999999999999",
                 true, {}},
        LineCase{"ValueJustInsideRange", {}, "R 1 2 100000000000000000000000000000000000000", false,
                 {{K_R, 1, 2, 0, 0, {scanned("100000000000000000000000000000000000000")}}}},
        // Typed microfarads beyond the 6-byte range that store as farads within it: only
        // korvu-real, which computes in 6-byte reals, cannot take the typed number.
        LineCase{"TypedMicrofaradsBeyondRangeStoredWithin", {},
                 "C 1 2 9999999999999999999999999999999999999999", BUILD_IS_REAL,
                 BUILD_IS_REAL ? std::vector<Expect>{}
                               : std::vector<Expect>{{K_C, 1, 2, 0, 0,
                                                      {scanned("9999999999999999999999999999999999999999", 1e6L)}}}},
        LineCase{"MicrofaradsStoredBeyondRange", {}, "C 1 2 1000000000000000000000000000000000000000000000",
                 true, {}},
        LineCase{"MegaScaleBeyondRange", {}, "A 1 2 3 0 1 1000000000000000000000000000000000",
                 true, {}},
        LineCase{"FtBeyondRange", {}, "B 1 2 3 100 1 1000000000000000000000000000000000",
                 true, {}},
        LineCase{"GainBeyondRange", {}, "A 1 2 3 800", true, {}},
        LineCase{"HugeGainNumber", {}, "A 1 2 3 99999999999999999999999999999999999999", true, {}}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// ---- beyond the table ----

TEST_F(EditorFile, AmplifierGainFromDecibels) {
    type_lines({"A 1 2 3 20", "A 1 2 4 760"});
    const auto rs = records();
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_NEAR(to_ld(rs[1].V(1)), 10.0L, 1e-9L);
    EXPECT_NEAR(to_ld(rs[2].V(1)) / 1e38L, 1.0L, 1e-8L);  // 10^38, near the top of the range
}

TEST_F(EditorFile, HalfNodeRoundsTheBuildsWay) {
    type_lines({"R 1 2.5 100"});
    const auto rs = records();
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_EQ(rs[1].N(2), BUILD_IS_REAL ? 3 : 2);  // away from zero / to even
}

TEST_F(EditorFile, OnlySeventyEightPositionsAreRead) {
    // Position 1 is the key, so the typed rest fills positions 2..78.
    const std::string base = " 1 2 100";
    const std::string at78 = base + std::string(77 - base.size() - 1, ' ') + "5";
    ASSERT_EQ(at78.size(), 77u);
    const std::string at79 = at78.substr(0, 76) + " 5";
    type_lines({"R" + at78});
    EXPECT_EQ(records().size(), 1u) << "a fourth number at position 78 rejects the line";
    type_lines({"R" + at79, "C" + base + std::string(90, ' ') + "X!junk"});
    expect_components({R12_100, {K_C, 1, 2, 0, 0, {r6(1e-4L)}}});
}

TEST_F(EditorFile, ControlCharactersAndExtendedKeys) {
    keys->keys("R 1\t 2\x01 100").key(13);  // control characters never reach the line
    keys->ext(72).line(" 1 2 3");           // an arrow as the key: its scan code is dropped
    keys->key(1).line(" 1 2 3");
    keys->line("C 1 2 1");
    EXPECT_THROW(EDIT_COMPONENTS(), ScriptExhausted);
    expect_components({R12_100, {K_C, 1, 2, 0, 0, {r6(1e-6L)}}});
    EXPECT_EQ(keys->bells(), 2);
}

TEST_F(EditorFile, ScreenOfALine) {
    type_lines({"r 2 1 100", "x 1"});
    // The working window starts on row 3; the run begins with an empty line.
    EXPECT_EQ(row(4), "* R 2 1 100");  // the key is echoed upper-cased, the rest as typed
    EXPECT_EQ(row(5), "* X 1");
    EXPECT_EQ(row(6), "TYPING ERROR");
    EXPECT_EQ(row(7), "*");
    EXPECT_EQ(row(25), " R  C  L  M  T  B  F  A or G to go on");
    EXPECT_EQ(con().cell(2, 25).attr, ATTR_HIGHLIGHT);
}

TEST_F(EditorFile, EnterAloneOverwritesThePrompt) {
    type_lines({""});
    EXPECT_EQ(row(4), "TYPING ERROR");  // the echoed Enter returned to column 1
}

struct HintCase { char key; const char* hint; };

class KindHint : public EditorFile, public ::testing::WithParamInterface<HintCase> {};

TEST_P(KindHint, ShownWhileTheLineIsRead) {
    keys->key(GetParam().key);
    EXPECT_THROW(EDIT_COMPONENTS(), ScriptExhausted);  // stops inside the line input
    const std::string hint = CP(GetParam().hint);
    EXPECT_EQ(con().row_bytes(25), " " + hint + std::string(79 - hint.size(), ' '));
    EXPECT_EQ(row(4), std::string("* ") + GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, KindHint,
    ::testing::Values(
        HintCase{'R', "Node_1  Node_2  [D ◄─┘]  R(Ω) ◄─┘"},
        HintCase{'C', "Node_1  Node_2  [D ◄─┘]  C(µF) ◄─┘"},
        HintCase{'L', "Node_1  Node_2  [D ◄─┘]  L(mH) R(Ω)  ◄─┘"},
        HintCase{'B', "Nodes(b-c-e)  [D ◄─┘]  Beta  Ic(mA)  Ft(MHz)  Cbc  Cbe  Cce(pF) ◄─┘"},
        HintCase{'A', "Nodes(I/P+ I/P- O/P)  [D ◄─┘]  Gain(dB)  Zin(MΩ)  f-3dB(MHz)  ◄─┘"},
        HintCase{'T', "Nodes(Pri_S Pri_F Sec_S Sec_F)  [D ◄─┘]  Ratio(1:n)  ◄─┘"},
        HintCase{'M', "Nodes(Pri_S Pri_F Sec_S Sec_F)  [D ◄─┘]  Lp(mH)  Ls(mH)  K  Rp(Ω)  Rs(Ω) ◄─┘"},
        HintCase{'F', "Nodes(g-d-s)  [D ◄─┘]  Gm(mA/V)  Cgd  Cgs  Cds(pF) ◄─┘"},
        HintCase{'X', "R  C  L  M  T  B  F  A or G to go on"}),
    [](const ::testing::TestParamInfo<HintCase>& i) { return std::string(1, i.param.key); });

TEST_F(EditorFile, MicroSignIsCodePage437) {
    keys->key('C');
    EXPECT_THROW(EDIT_COMPONENTS(), ScriptExhausted);
    EXPECT_NE(con().row_bytes(25).find("C(\xE6" "F) \x11\xC4\xD9"), std::string::npos);
}

TEST_F(EditorFile, GEndsTheLoopAndRunsTheNodeDefinitions) {
    keys->line("R 1 2 100");
    keys->key('g');    // G reads nothing more for its line
    keys->key(' ');    // the key wait after "Only 2 Nodes"
    EDIT_COMPONENTS();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(row(5), "* G   Only 2 Nodes defined !");
    EXPECT_EQ(NONODES, 2);
    EXPECT_EQ(row(25), "");
}

TEST_F(EditorFile, GWithThreeNodesRewritesTheHead) {
    keys->line("R 1 2 100").line("R 2 3 100").key('G');
    keys->line("1").line("3").line("2");
    EDIT_COMPONENTS();
    EXPECT_EQ(keys->keys_left(), 0u);
    const auto rs = records();
    EXPECT_EQ(std::make_tuple(int{rs[0].N(1)}, int{rs[0].N(2)}, int{rs[0].N(3)}, int{rs[0].N(4)}),
              std::make_tuple(3, 1, 3, 2));
    EXPECT_EQ(rs[0].REV(), 1);
    EXPECT_EQ(rs[0].MESSAGE(), "TEST CIRCUIT");
}

TEST_F(EditorFile, NodesUpToFiftyReachTheHead) {
    keys->line("R 1 10 100").line("R 1 2 1").key('G');
    keys->line("1").line("2").line("10");
    EDIT_COMPONENTS();
    EXPECT_EQ(records()[0].N(1), 10);
    EXPECT_EQ(NONODES, 10);
}

// ---- the ordering pass ----

TEST_F(EditorFile, OrderingPassSortsAndKeepsEverything) {
    std::vector<CircuitRecord> rs = {
        make(K_BLANK, 1, 2),      make(K_TFM, 1, 2, 3, 4), make(K_R, 2, 3, 0, 0, 5),
        make(K_YPAR, 1, 2),       make(K_BJT, 1, 2, 3),    make(K_R, 1, 2, 0, 0, 7),
        make(K_R, 2, 3, 0, 0, 6), make(K_M, 1, 2, 3, 4),   make(K_C, 1, 2),
        make(K_AMP, 1, 2, 3),     make(K_FET, 1, 2, 3),    make(K_L, 1, 2)};
    put_records(rs);
    type_lines({});
    const auto got = records();
    ASSERT_EQ(got.size(), rs.size() + 1);
    EXPECT_EQ(got[0].KIND(), K_HEAD);
    std::vector<int> kinds;
    for (std::size_t i = 1; i < got.size(); ++i) kinds.push_back(got[i].KIND());
    EXPECT_EQ(kinds, (std::vector<int>{K_R, K_C, K_L, K_R, K_R, K_BJT, K_AMP, K_FET, K_M, K_TFM,
                                       K_YPAR, K_BLANK}));
    // The two resistors on (2, 3) keep their order: 5 before 6.
    EXPECT_EQ(to_ld(got[4].V(1)), 5.0L);
    EXPECT_EQ(to_ld(got[5].V(1)), 6.0L);
    // The same records, only moved.
    auto key_bytes = [](std::vector<CircuitRecord> v) {
        std::vector<std::string> s;
        for (auto& r : v) s.emplace_back(r.b.begin(), r.b.end());
        std::sort(s.begin(), s.end());
        return s;
    };
    rs.insert(rs.begin(), got[0]);
    EXPECT_EQ(key_bytes(got), key_bytes(rs));
}

TEST_F(EditorFile, EditingAfterTheOrderingPassKeepsTheOrder) {
    put_records({make(K_BLANK, 1, 2), make(K_R, 3, 4, 0, 0, 1), make(K_YPAR, 1, 2)});
    type_lines({"R 1 2 100", "B 1 2 3 100 1", "R 3 4 D"});
    const auto rs = records();
    ASSERT_EQ(rs.size(), 5u);
    EXPECT_EQ(rs[1].KIND(), K_R);
    EXPECT_EQ(rs[2].KIND(), K_BJT);
    EXPECT_EQ(rs[3].KIND(), K_YPAR);
    EXPECT_EQ(rs[4].KIND(), K_BLANK);
}

TEST_F(EditorFile, DamagedRecordZeroGivesSortError) {
    // Record 0 is a component with a larger key than the new one.
    CircuitRecord first = make(K_R, 5, 6, 0, 0, 9);
    WRITE_RECORD(0, first);
    type_lines({"R 1 2 100"});
    EXPECT_NE(screen().find("SORT ERROR"), std::string::npos);
    EXPECT_EQ(keys->bells(), 1);
    const auto rs = records();
    ASSERT_EQ(rs.size(), 2u);  // nothing lost, nothing doubled, and record 0 stays
    EXPECT_EQ(record_bytes(rs[0]), record_bytes(first));
    EXPECT_EQ(rs[1].N(1), 1);
}

// ---- files the editor leaves as they are ----

TEST_F(EditorFile, RecordZeroNeverMovesInTheOrderingPass) {
    // Record 0 with a key above its followers, as a damaged file may have.
    CircuitRecord first = make(K_TFM, 5, 6, 7, 8, 9);
    WRITE_RECORD(0, first);
    put_records({make(K_R, 2, 3), make(K_R, 1, 2)});
    type_lines({});
    const auto rs = records();
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ(record_bytes(rs[0]), record_bytes(first));
    EXPECT_EQ(rs[1].N(1), 1);
    EXPECT_EQ(rs[2].N(1), 2);
}

struct ForeignCase {
    const char* name;
    CircuitRecord bad;
    const char* message;
};

std::ostream& operator<<(std::ostream& os, const ForeignCase& c) { return os << c.name; }

class ForeignRecord : public EditorFile, public ::testing::WithParamInterface<ForeignCase> {};

// A node above 50 comes only from a damaged or foreign file; a two-terminal one from 219 on
// would overflow its order key and sort before the HEAD.
TEST_P(ForeignRecord, IsRefusedAndTheFileLeftAsItIs) {
    put_records({make(K_R, 1, 2, 0, 0, 5), GetParam().bad, make(K_C, 1, 2)});
    const std::string before = bytes();
    keys->key(' ');  // the key wait after the message
    EDIT_COMPONENTS();
    EXPECT_EQ(keys->keys_left(), 0u) << "no line is read";
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(row(4), GetParam().message);
    EXPECT_EQ(keys->bells(), 6);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, ForeignRecord,
    ::testing::Values(
        ForeignCase{"ResistorFirstNode219", make(K_R, 219, 220),
                    " ERROR - Record 2 (R) uses node 219 - nodes above 50 cannot be edited !"},
        ForeignCase{"CapacitorSecondNode51", make(K_C, 1, 51),
                    " ERROR - Record 2 (C) uses node 51 - nodes above 50 cannot be edited !"},
        ForeignCase{"TransformerFourthNode255", make(K_TFM, 1, 2, 3, 255),
                    " ERROR - Record 2 (TFM) uses node 255 - nodes above 50 cannot be edited !"},
        ForeignCase{"UnusedNodeFieldOfAResistor", make(K_R, 1, 3, 0, 60),
                    " ERROR - Record 2 (R) uses node 60 - nodes above 50 cannot be edited !"}),
    [](const ::testing::TestParamInfo<ForeignCase>& i) { return std::string(i.param.name); });

TEST_F(EditorFile, MoreRecordsThanSixteenBitPositionsAreRefused) {
    // 32768 records: the HEAD and 32767 components, in order, the last one a resistor.
    std::string content = bytes().substr(0, RECORD_SIZE);
    const std::string r = record_bytes(make(K_R, 1, 2, 0, 0, 5));
    for (int i = 0; i < 32767; ++i) content += r;
    CIRCUIT_FILE.close();
    korvu::test::write_file(dir / "X.DAT", content);
    ASSERT_EQ(CIRCUIT_FILE.open_existing("X.DAT"), 0);
    keys->key(' ');
    EDIT_COMPONENTS();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(row(4), " ERROR - The file holds 32768 records - at most 32767 can be edited !");
    EXPECT_TRUE(bytes() == content);
}

TEST_F(EditorFile, AFullFileTakesNoNewComponent) {
    // 32767 records, the most positions can count: a deletion still works, an addition
    // would make a file the editor could not count.
    std::string content = bytes().substr(0, RECORD_SIZE);
    for (int i = 0; i < 32766; ++i) content += record_bytes(make(K_TFM, 1, 2, 3, 4, 2));
    CIRCUIT_FILE.close();
    korvu::test::write_file(dir / "X.DAT", content);
    ASSERT_EQ(CIRCUIT_FILE.open_existing("X.DAT"), 0);
    type_lines({"R 1 2 100"});
    EXPECT_EQ(row(5), " ERROR - The file holds 32767 records - no more can be added !");
    EXPECT_EQ(keys->bells(), 6);
    EXPECT_TRUE(bytes() == content);
    type_lines({"T 1 2 3 4 D"});
    EXPECT_TRUE(bytes() == content.substr(0, content.size() - RECORD_SIZE));
}

// ---- ending between two writes ----

// The program ends at the k-th write, for every k: the file is then as it was before or
// as the finished step leaves it, never a mixture that loses or doubles a record.
TEST_F(EditorFile, EndingAtAnyWriteLeavesTheFileWhole) {
    std::vector<CircuitRecord> parts;
    for (int i = 8; i >= 1; --i) parts.push_back(make(K_R, i, i + 1, 0, 0, i));
    put_records(parts);
    CIRCUIT_FILE.close();
    const std::string reversed = bytes();

    struct Step {
        const char* name;
        const char* line;  // nullptr: the ordering pass on the reversed file
    } steps[] = {{"ordering pass", nullptr}, {"insert in the middle", "C 3 4 1"},
                 {"insert first", "R 1 2 7"}, {"delete in the middle", "R 3 4 D"},
                 {"delete the last", "R 8 9 D"}, {"replace", "R 5 6 47"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        auto run = [&](const std::string& start, long limit, const char* line) {
            CIRCUIT_FILE.close();
            korvu::test::write_file(dir / "X.DAT", start);
            EXPECT_EQ(CIRCUIT_FILE.open_existing("X.DAT"), 0);
            keys = korvu::use_headless();
            con().window(1, 3, 80, 24);
            if (line) keys->line(line);
            limit_record_writes(limit);
            bool ended = false;
            try {
                EDIT_COMPONENTS();
            } catch (const RunError&) {
                ended = true;
            } catch (const ScriptExhausted&) {
            }
            limit_record_writes(-1);
            return ended;
        };
        std::string before = reversed;
        if (step.line) {  // sorted first, so that only the line's own writes are cut short
            run(reversed, -1, nullptr);
            before = bytes();
        }
        EXPECT_FALSE(run(before, -1, step.line));
        const std::string done = bytes();
        ASSERT_NE(done, before);
        for (long k = 0; k < 200; ++k) {
            const bool ended = run(before, k, step.line);
            const std::string after = bytes();
            if (!ended) {
                EXPECT_TRUE(after == done);
                break;
            }
            EXPECT_TRUE(after == before || after == done) << "ended at write " << k;
        }
    }
}

// After every line: sorted, one record per identity, no gap; the identities are those a
// simple model predicts.
TEST_F(EditorFile, ConsistentAfterEveryLine) {
    std::map<std::int32_t, bool> model;
    unsigned seed = 12345;
    auto next = [&](unsigned m) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % m;
    };
    const char kinds[] = "RCLBAFTM";
    for (int step = 0; step < 150; ++step) {
        const char k = kinds[next(8)];
        const int a = 1 + static_cast<int>(next(4)), b = 1 + static_cast<int>(next(4));
        const int c = 1 + static_cast<int>(next(4)), d = 1 + static_cast<int>(next(4));
        const bool two = k == 'R' || k == 'C' || k == 'L';
        const bool four = k == 'T' || k == 'M';
        const bool del = next(4) == 0;
        std::string line(1, k);
        line += " " + std::to_string(a) + " " + std::to_string(b);
        if (!two) line += " " + std::to_string(c);
        if (four) line += " " + std::to_string(d);
        if (del) line += " D";
        else if (two) line += " 10";
        else if (k == 'B') line += " 100 1";
        else if (k == 'A') line += " 20";
        else if (k == 'F') line += " 5";
        else if (k == 'T') line += " 2";
        else line += " 1 1 0.5";
        if (next(10) == 0) line += "x";  // now and then a bad line
        const bool bad = line.back() == 'x' || (two && a == b) || (!two && !four && a == b && b == c) ||
                         (four && a == b && b == c && c == d);

        static const Kind KIND_OF[] = {K_R, K_C, K_L, K_BJT, K_AMP, K_FET, K_TFM, K_M};
        CircuitRecord probe;
        probe.set_KIND(KIND_OF[std::string(kinds).find(k)]);
        probe.set_N(1, static_cast<std::uint8_t>(two ? std::min(a, b) : a));
        probe.set_N(2, static_cast<std::uint8_t>(two ? std::max(a, b) : b));
        probe.set_N(3, static_cast<std::uint8_t>(two ? 0 : c));
        probe.set_N(4, static_cast<std::uint8_t>(four ? d : 0));
        if (!bad) {
            if (del) model.erase(SORT_KEY(probe));
            else model[SORT_KEY(probe)] = true;
        }

        SCOPED_TRACE(line);
        const std::string before = bytes();
        type_lines({line});
        if (bad) {
            EXPECT_EQ(bytes(), before);
        }
        expect_consistent();
        const auto rs = records();
        std::vector<std::int32_t> got, want;
        for (std::size_t i = 1; i < rs.size(); ++i) got.push_back(SORT_KEY(rs[i]));
        for (const auto& e : model) want.push_back(e.first);
        ASSERT_EQ(got, want);
    }
}

}  // namespace
