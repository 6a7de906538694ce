#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "open_circuit/circuit_file.h"
#include "edit/nodes.h"
#include "circuit/record.h"
#include "console/console.h"
#include "ui/console_utils.h"
#include "support.h"

using namespace korvu;
using korvu::test::Sandbox;

namespace {

CircuitRecord part(int kind, int n1, int n2, int n3 = 0, int n4 = 0) {
    return korvu::test::record(kind, {n1, n2, n3, n4}, {1});
}

class NodesFile : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        ASSERT_EQ(CIRCUIT_FILE.create("X.DAT"), 0);
        head.set_VER(3);
        head.set_MESSAGE("FILTER");
        for (int i = 20; i < 53; ++i) head.b[i] = static_cast<std::uint8_t>(i);  // past the text
        WRITE_RECORD(0, head);
        con().window(1, 3, 80, 24);
    }

    void parts(const std::vector<CircuitRecord>& rs) {
        for (const auto& r : rs) WRITE_RECORD(RECORD_COUNT(), r);
    }
    void set_nodes(int nonodes, int in, int out, int com, int rev) {
        NONODES = static_cast<std::int16_t>(nonodes);
        NODEIN = static_cast<std::int16_t>(in);
        NODEOUT = static_cast<std::int16_t>(out);
        NODECOM = static_cast<std::int16_t>(com);
        REV = static_cast<std::int16_t>(rev);
        head.set_N(1, static_cast<std::uint8_t>(nonodes));
        head.set_N(2, static_cast<std::uint8_t>(in));
        head.set_N(3, static_cast<std::uint8_t>(out));
        head.set_N(4, static_cast<std::uint8_t>(com));
        head.set_REV(static_cast<std::int16_t>(rev));
        WRITE_RECORD(0, head);
    }
    CircuitRecord stored_head() const {
        const std::string b = korvu::test::read_file(dir / "X.DAT");
        CircuitRecord r;
        std::copy_n(b.begin(), RECORD_SIZE, r.b.begin());
        return r;
    }
    // The HEAD as it must be: only the node bytes and REV differ from what was there.
    void expect_head(int nonodes, int in, int out, int com, int rev) {
        CircuitRecord want = head;
        want.set_N(1, static_cast<std::uint8_t>(nonodes));
        want.set_N(2, static_cast<std::uint8_t>(in));
        want.set_N(3, static_cast<std::uint8_t>(out));
        want.set_N(4, static_cast<std::uint8_t>(com));
        want.set_REV(static_cast<std::int16_t>(rev));
        EXPECT_EQ(stored_head().b, want.b);
        EXPECT_EQ(std::make_tuple(int{NONODES}, int{NODEIN}, int{NODEOUT}, int{NODECOM}, int{REV}),
                  std::make_tuple(nonodes, in, out, com, rev));
    }

    CircuitRecord head;
};

TEST_F(NodesFile, FewerThanThreeNodesChangeNothingInTheFile) {
    parts({part(K_R, 1, 2)});
    set_nodes(5, 1, 2, 3, 7);
    MESSAGE_LINE("old hint");
    keys->key('x');
    DEFINE_NODES();
    EXPECT_EQ(row(3), "   Only 2 Nodes defined !");
    EXPECT_EQ(keys->bells(), 1);
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(row(25), "");
    EXPECT_EQ(stored_head().b, head.b);
    EXPECT_EQ(NONODES, 2);  // so the node check now refuses the circuit
    EXPECT_EQ(REV, 7);
}

TEST_F(NodesFile, EmptyCircuitCountsZero) {
    keys->key(13);
    DEFINE_NODES();
    EXPECT_EQ(row(3), "   Only 0 Nodes defined !");
}

TEST_F(NodesFile, FirstRunAsksForTheNodesAtOnce) {
    parts({part(K_R, 1, 2), part(K_BJT, 3, 4, 5)});
    keys->line("1").line("2").line("5");
    DEFINE_NODES();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(row(5), "NONODES =   5    NODEIN =   0    NODEOUT =   0    NODECOM =   0");
    EXPECT_EQ(row(6), "");
    EXPECT_EQ(row(7), "");
    EXPECT_EQ(row(8), "");
    EXPECT_EQ(row(9), "Define NODEIN  1");
    EXPECT_EQ(row(10), "Define NODEOUT 2");
    EXPECT_EQ(row(11), "Define NODECOM 5");
    EXPECT_EQ(screen().find("Do you wish"), std::string::npos);
    expect_head(5, 1, 2, 5, 1);
}

TEST_F(NodesFile, LineFeedsKeepTheColumn) {
    parts({part(K_R, 1, 2), part(K_R, 2, 12)});
    set_nodes(12, 1, 12, 10, 0);
    con().gotoxy(4, 1);  // where "* G" leaves the cursor
    keys->key('N');
    DEFINE_NODES();
    EXPECT_EQ(row(5), "   NONODES =  12    NODEIN =   1    NODEOUT =  12    NODECOM =  10");
    EXPECT_EQ(row(7), "Do you wish to change nodes ?");
}

TEST_F(NodesFile, NoKeepsTheNodesAndStillRaisesTheRevision) {
    parts({part(K_R, 1, 2), part(K_C, 2, 3)});
    set_nodes(3, 1, 2, 3, 4);
    keys->key('n');
    DEFINE_NODES();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(row(7), "Do you wish to change nodes ?");  // the key is not echoed
    EXPECT_EQ(screen().find("Define"), std::string::npos);
    expect_head(3, 1, 2, 3, 5);
}

TEST_F(NodesFile, YesInEitherCaseAsksAgain) {
    parts({part(K_R, 1, 2), part(K_C, 2, 3)});
    set_nodes(3, 1, 2, 3, 0);
    keys->key('y').line("3").line("1").line("2");
    DEFINE_NODES();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(row(9), "Define NODEIN  3");
    expect_head(3, 3, 1, 2, 1);
}

TEST_F(NodesFile, UnacceptableAnswersRepeatThePrompt) {
    parts({part(K_TFM, 1, 2, 3, 5)});
    keys->line("0").line("9").line("abc").line("70000").line("").line("   3 junk 4");
    keys->line("3").line("-1").line("+4");
    keys->line("3").line("4").line("6").line("1");
    con().window(1, 1, 80, 25);  // room for every prompt
    DEFINE_NODES();
    EXPECT_EQ(keys->keys_left(), 0u) << "each answer was read by the prompt it was meant for";
    expect_head(5, 3, 4, 1, 1);
    const std::string s = screen();
    auto count = [&](const std::string& what) {
        int n = 0;
        for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Define NODEIN"), 5);  // the blank line is passed over, not answered
    EXPECT_EQ(count("Define NODEOUT"), 3);
    EXPECT_EQ(count("Define NODECOM"), 4);
}

TEST_F(NodesFile, RepeatedPromptStartsOnANewLine) {
    parts({part(K_R, 1, 2), part(K_C, 2, 3)});
    keys->line("2").line("2").line("3").line("1");
    DEFINE_NODES();
    EXPECT_EQ(row(9), "Define NODEIN  2");
    EXPECT_EQ(row(10), "Define NODEOUT 2");
    EXPECT_EQ(row(11), "Define NODEOUT 3");
    EXPECT_EQ(row(12), "Define NODECOM 1");
}

TEST_F(NodesFile, NodeAboveTheCountForcesThePrompts) {
    // The components on node 5 were deleted: NODECOM is now above the count.
    parts({part(K_R, 1, 2), part(K_R, 2, 4)});
    set_nodes(5, 1, 2, 5, 9);
    keys->line("1").line("2").line("4");
    DEFINE_NODES();
    EXPECT_EQ(screen().find("Do you wish"), std::string::npos);
    expect_head(4, 1, 2, 4, 10);
}

TEST_F(NodesFile, RevisionStaysAtItsLargestValue) {
    parts({part(K_R, 1, 2), part(K_C, 2, 3)});
    set_nodes(3, 1, 2, 3, 32767);
    keys->key('N');
    DEFINE_NODES();
    expect_head(3, 1, 2, 3, 32767);
}

TEST_F(NodesFile, EveryNodeFieldOfEveryRecordCounts) {
    parts({part(K_R, 1, 2), part(K_M, 1, 2, 3, 8), part(K_YPAR, 1, 2, 3, 11)});
    keys->line("1").line("2").line("3");
    DEFINE_NODES();
    EXPECT_EQ(NONODES, 11);
    EXPECT_EQ(stored_head().N(1), 11);
}

}  // namespace
