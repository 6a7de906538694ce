#include <gtest/gtest.h>

#include "console/console.h"
#include "core/cp437.h"
#include "ui/console_utils.h"
#include "support.h"

using namespace korvu;
using korvu::test::Sandbox;

class ConsoleUtils : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        con().window(1, 3, 80, 24);
    }
};

TEST_F(ConsoleUtils, MessageLineCutsAt76AndKeepsWindowAndCursor) {
    con().gotoxy(5, 4);
    SET_ATTR(ROLE_HIGHLIGHT);
    MESSAGE_LINE(std::string(80, 'x'));
    EXPECT_EQ(row(25), " " + std::string(76, 'x'));
    EXPECT_EQ(con().cell(1, 25).attr, 0x70);
    EXPECT_EQ(con().cell(78, 25).attr, 0x70);  // the trailing blank
    EXPECT_EQ(con().cell(79, 25).attr, 0x07);
    EXPECT_EQ(con().attr(), 0x07);  // normal afterwards, whatever the caller had
    EXPECT_EQ(con().wherex(), 5);
    EXPECT_EQ(con().wherey(), 4);
    EXPECT_EQ(con().win_top(), 3);
}

TEST_F(ConsoleUtils, MessageLineEmptyTextAndClear) {
    MESSAGE_LINE("");
    EXPECT_EQ(con().cell(1, 25).attr, 0x70);
    EXPECT_EQ(con().cell(2, 25).attr, 0x70);
    EXPECT_EQ(con().cell(3, 25).attr, 0x07);
    EXPECT_EQ(con().cell(79, 25).attr, 0x07);
    MESSAGE_LINE("hello");
    MESSAGE_LINE(NO_MESSAGE);
    EXPECT_EQ(row(25), "");
    EXPECT_EQ(con().cell(1, 25).attr, 0x07);
}

TEST_F(ConsoleUtils, DrawBoxFramesAndOpensItsWindow) {
    DRAW_BOX(23, 6, 47, 16, 1);
    EXPECT_EQ(row(8).substr(0, 0), "");
    EXPECT_EQ(con().row_utf8(8).substr(22, 3), "╔");
    EXPECT_EQ(con().cell(47, 8).ch, 0xBB);
    EXPECT_EQ(con().cell(23, 12).ch, 0xBA);
    EXPECT_EQ(con().cell(47, 18).ch, 0xBC);
    EXPECT_EQ(con().cell(30, 18).ch, 0xCD);
    EXPECT_EQ(con().win_left(), 25);
    EXPECT_EQ(con().win_right(), 46);
    EXPECT_EQ(con().win_top(), 9);
    EXPECT_EQ(con().win_bottom(), 17);
    EXPECT_EQ(con().abs_x(), 25);
    EXPECT_EQ(con().abs_y(), 9);
    con().window(1, 3, 80, 24);
    DRAW_BOX(5, 1, 6, 3, 0);  // x2 = x1 + 1: corners only
    EXPECT_EQ(con().row_utf8(3).substr(4 * 1), "╔╗" + std::string(74, ' '));
    EXPECT_EQ(con().row_utf8(4).substr(4), "║║" + std::string(74, ' '));
}

TEST_F(ConsoleUtils, GetKeyExtClassifies) {
    keys->alt('M').ext(59).keys("a");
    EXPECT_EQ(GET_KEY_EXT(), 50);
    EXPECT_TRUE(EXT_KEY);
    EXPECT_TRUE(ALT_KEY);
    EXPECT_EQ(GET_KEY_EXT(), 59);
    EXPECT_TRUE(EXT_KEY);
    EXPECT_FALSE(ALT_KEY);
    EXPECT_EQ(GET_KEY_EXT(), 'A');
    EXPECT_FALSE(EXT_KEY);
    EXPECT_FALSE(ALT_KEY);
}

TEST_F(ConsoleUtils, GetKeyDiscardsTypedAheadKeys) {
    keys->ahead("qq").keys("y");
    EXPECT_EQ(GET_KEY(), 'Y');
}

TEST_F(ConsoleUtils, PressAnykeyWaitsAndClearsTheMessageLine) {
    keys->keys("z");
    PRESS_ANYKEY();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(row(25), "");
}

TEST_F(ConsoleUtils, BeepRingsAndPauses) {
    EXPECT_FALSE(BEEP(20));
    EXPECT_EQ(keys->bells(), 1);
    EXPECT_EQ(keys->clock_ms(), 2000);
}

struct ReadIntCase { const char* typed; int expect; bool changed; };
class ReadIntTable : public ConsoleUtils, public ::testing::WithParamInterface<ReadIntCase> {};

TEST_P(ReadIntTable, KeepsOldValueUnlessANew16BitNumber) {
    keys->line(GetParam().typed);
    std::int16_t v = 7;
    bool changed = false;
    READ_INT(v, changed);
    EXPECT_EQ(v, GetParam().expect);
    EXPECT_EQ(changed, GetParam().changed);
}

INSTANTIATE_TEST_SUITE_P(Lines, ReadIntTable,
                         ::testing::Values(ReadIntCase{"", 7, false}, ReadIntCase{"abc", 7, false},
                                           ReadIntCase{"12x", 7, false}, ReadIntCase{"7", 7, false},
                                           ReadIntCase{"-12", -12, true}, ReadIntCase{"32767", 32767, true},
                                           ReadIntCase{"32768", 7, false}, ReadIntCase{"-32769", 7, false},
                                           ReadIntCase{"99999999999999999999", 7, false}),
                         [](const auto& info) { return korvu::test::name_of(info.param.typed); });

TEST(TextRoutines, NamesAndRanges) {
    EXPECT_EQ(BASE_NAME("HPFILTER.DAT"), "HPFILTER");
    EXPECT_EQ(BASE_NAME("NODOT"), "NODOT");
    EXPECT_EQ(BASE_NAME(".DAT"), "");
    EXPECT_EQ(FILE_EXT("HPFILTER.DAT"), ".DAT");
    EXPECT_EQ(FILE_EXT("A.LONGER"), ".LON");
    EXPECT_EQ(FILE_EXT("NODOT"), "");
    EXPECT_EQ(UPPER_CASE("ab1.dat\x82"), "AB1.DAT\x82");
    EXPECT_TRUE(IN_RANGE(5, 5, 6));
    EXPECT_FALSE(IN_RANGE(7, 5, 6));
    EXPECT_TRUE(ALL_EQUAL3(2, 2, 2));
    EXPECT_FALSE(ALL_EQUAL4(2, 2, 2, 1));
}

TEST_F(ConsoleUtils, DateTextIsDayMonthYear) {
    EXPECT_EQ(DATE_TEXT(), korvu::test::TEST_DAY_TEXT);
    const DosDate first{2027, 1, 5};
    fix_today(&first);
    EXPECT_EQ(DATE_TEXT(), " 5 JAN 2027");
}

TEST_F(ConsoleUtils, CursorShapes) {
    SET_CURSOR(CURSOR_HIDDEN);
    EXPECT_FALSE(con().cursor_visible());
    SET_CURSOR(CURSOR_NORMAL);
    EXPECT_EQ(con().cursor_start(), 6);
    EXPECT_EQ(con().cursor_end(), 7);
    con().set_video_mode(7);
    SET_CURSOR(CURSOR_NORMAL);
    EXPECT_EQ(con().cursor_start(), 12);
    EXPECT_EQ(con().cursor_end(), 13);
}
