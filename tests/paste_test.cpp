// Pasted text through the headless console: typed as if keyed, line by line, and spared by
// the discard of typed-ahead keys that runs before every key read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "open_circuit/circuit_file.h"
#include "edit/component_editor.h"
#include "circuit/record.h"
#include "console/console.h"
#include "ui/console_utils.h"
#include "support.h"

using namespace korvu;
using korvu::test::Sandbox;

namespace {

class Paste : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        con().window(1, 3, 80, 24);
    }
};

TEST_F(Paste, SurvivesTheDiscardWhileTypedAheadKeysGo) {
    Console& c = con();
    keys->ahead("xy").paste("ab\r\ncd").key(13);
    c.flush_keys();  // x and y go; the paste has not come yet
    EXPECT_EQ(c.read_key(), 'a');
    c.flush_keys();  // the rest of the paste came with its first key and stays
    EXPECT_EQ(c.read_key(), 'b');
    EXPECT_EQ(c.read_line(30), "");  // CR LF is one Enter
    c.flush_keys();
    EXPECT_EQ(c.read_line(30), "cd");  // no line end pasted: the typed Enter ends it
    EXPECT_EQ(keys->keys_left(), 0u);
}

TEST_F(Paste, KeyAfterAPasteIsStillDiscarded) {
    Console& c = con();
    keys->paste("1\n").ahead("z").paste("2\n");
    EXPECT_EQ(GET_KEY(), '1');
    EXPECT_EQ(c.read_key(), 13);
    EXPECT_EQ(GET_KEY(), '2');  // z, typed by hand while the paste was read, went
    EXPECT_EQ(c.read_key(), 13);
    EXPECT_EQ(keys->keys_left(), 0u);
}

// PRESS_ANYKEY goes on at the paste's first key and takes that key, as a person's key press.
TEST_F(Paste, AnyKeyTakesOnePastedKey) {
    keys->paste("qr");
    PRESS_ANYKEY();
    EXPECT_EQ(GET_KEY(), 'R');
    EXPECT_EQ(keys->keys_left(), 0u);
}

class PasteIntoEditor : public Paste {
protected:
    void SetUp() override {
        Paste::SetUp();
        ASSERT_EQ(CIRCUIT_FILE.create("X.DAT"), 0);
        CircuitRecord head;
        head.set_VER(3);
        head.set_MESSAGE("PASTED");
        WRITE_RECORD(0, head);
    }
    std::vector<CircuitRecord> records() const {
        const std::string b = korvu::test::read_file(dir / "X.DAT");
        std::vector<CircuitRecord> out(b.size() / RECORD_SIZE);
        for (std::size_t i = 0; i < out.size(); ++i)
            std::copy_n(b.begin() + static_cast<long>(i * RECORD_SIZE), RECORD_SIZE, out[i].b.begin());
        return out;
    }
    // Kind and nodes of each stored component, in file order.
    std::vector<std::vector<int>> components() const {
        std::vector<std::vector<int>> out;
        const auto rs = records();
        for (std::size_t i = 1; i < rs.size(); ++i)
            out.push_back({rs[i].KIND(), rs[i].N(1), rs[i].N(2), rs[i].N(3), rs[i].N(4)});
        return out;
    }
};

// A list of component lines pasted at the editor's prompt is stored whole and in order; the
// key typed ahead before the prompt is discarded (kept, it would have begun a wrong line).
TEST_F(PasteIntoEditor, ListOfComponentLinesIsStoredWhole) {
    keys->ahead("Q").paste("R 1 2 1000\r\nC 2 3 0.1\nL 3 4 2 3\r\nR\t3 4 47\r\nG\r\n");
    // G ends the editor; the node definitions then wait for answers nobody gave.
    EXPECT_THROW(EDIT_COMPONENTS(), ScriptExhausted);
    EXPECT_EQ(components(), (std::vector<std::vector<int>>{
                                {K_R, 1, 2, 0, 0}, {K_C, 2, 3, 0, 0}, {K_R, 3, 4, 0, 0}, {K_L, 3, 4, 0, 0}}));
    EXPECT_EQ(row(4), "* R 1 2 1000");
    EXPECT_EQ(row(5), "* C 2 3 0.1");
    EXPECT_EQ(row(6), "* L 3 4 2 3");
    EXPECT_EQ(row(7), "* R 3 4 47");
    EXPECT_EQ(row(8), "* G");
}

}  // namespace
