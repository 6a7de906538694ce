#include <gtest/gtest.h>

#include "console/console.h"
#include "core/cp437.h"
#include "support.h"

using namespace korvu;
using korvu::test::Sandbox;

class ConsoleTest : public Sandbox {};

TEST_F(ConsoleTest, WriteRulesInsideAWindow) {
    Console& c = con();
    c.window(11, 3, 20, 5);  // 10 x 3
    c.write("AB\nC");        // LF keeps the column
    EXPECT_EQ(c.row_bytes(3).substr(10, 3), "AB ");
    EXPECT_EQ(c.row_bytes(4).substr(10, 3), "  C");
    c.write("\rZ");  // CR goes to column 1 of the window
    EXPECT_EQ(c.row_bytes(4).substr(10, 3), "Z C");
    c.write("\b\bY");  // BS never leaves the row
    EXPECT_EQ(c.row_bytes(4).substr(10, 1), "Y");
    EXPECT_EQ(c.wherex(), 2);
    c.write('\a');
    EXPECT_EQ(keys->bells(), 1);
}

TEST_F(ConsoleTest, WrapAndScrollAtTheWindowEdge) {
    Console& c = con();
    c.window(1, 1, 5, 2);
    c.write("12345");  // the fifth character wraps to the next row at once
    EXPECT_EQ(c.wherex(), 1);
    EXPECT_EQ(c.wherey(), 2);
    c.write("67890");  // last cell of the window: scrolls
    EXPECT_EQ(c.row_bytes(1).substr(0, 5), "67890");
    EXPECT_EQ(c.row_bytes(2).substr(0, 5), "     ");
    EXPECT_EQ(c.row_bytes(1).substr(5, 1), " ");  // outside the window untouched
}

TEST_F(ConsoleTest, ClearDeleteLineAndAttributes) {
    Console& c = con();
    c.window(1, 1, 80, 25);
    c.writeln("one");
    c.writeln("two");
    c.write("three");
    c.gotoxy(1, 1);
    c.delline();
    EXPECT_EQ(row(1), "two");
    EXPECT_EQ(row(2), "three");
    c.set_attr(0x70);
    c.gotoxy(3, 2);
    c.clreol();
    EXPECT_EQ(row(2), "th");
    EXPECT_EQ(c.cell(3, 2).attr, 0x70);
    EXPECT_EQ(c.cell(2, 2).attr, 0x07);
    c.window(1, 3, 80, 24);
    c.clrscr();
    EXPECT_EQ(c.cell(1, 3).attr, 0x70);
    EXPECT_EQ(row(1), "two");  // outside the cleared window
}

TEST_F(ConsoleTest, GotoxyIsWindowRelativeAndIgnoresOutside) {
    Console& c = con();
    c.window(10, 5, 20, 8);
    c.gotoxy(3, 2);
    EXPECT_EQ(c.abs_x(), 12);
    EXPECT_EQ(c.abs_y(), 6);
    c.gotoxy(12, 1);  // beyond the window: ignored
    EXPECT_EQ(c.wherex(), 3);
    EXPECT_EQ(c.wherey(), 2);
}

TEST_F(ConsoleTest, LineInputEchoEditAndCapacity) {
    Console& c = con();
    keys->keys("abX").key(8).keys("cdefgh").ext(72).key(13);
    EXPECT_EQ(c.read_line(5), "abcde");
    EXPECT_EQ(row(1), "abcde");
    EXPECT_EQ(c.wherey(), 2);  // Enter echoed as CR LF
    EXPECT_EQ(c.wherex(), 1);
}

TEST_F(ConsoleTest, TypedAheadKeysAreWaitingAndFlushed) {
    Console& c = con();
    keys->ahead("xyz").keys("A");
    EXPECT_TRUE(c.key_pressed());
    c.flush_keys();
    EXPECT_EQ(c.read_key(), 'A');
    EXPECT_THROW(c.read_key(), ScriptExhausted);
}

TEST_F(ConsoleTest, PausesAdvanceTheVirtualClock) {
    con().delay(2000);
    con().delay(500);
    EXPECT_EQ(keys->clock_ms(), 2500);
}

TEST(CodePage437, GlyphsRoundTrip) {
    EXPECT_EQ(cp437_to_utf8("\x11\xC4\xD9"), "◄─┘");
    EXPECT_EQ(CP("◄─┘ ↕↑↓→← ° Ω ± ½ µ ╔═╗║╚╝"),
              "\x11\xC4\xD9 \x12\x18\x19\x1A\x1B \xF8 \xEA \xF1 \xAB \xE6 \xC9\xCD\xBB\xBA\xC8\xBC");
    for (int b = 1; b < 256; ++b) EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<std::uint8_t>(b))), b) << b;
    EXPECT_EQ(unicode_to_cp437(U'€'), -1);
}
