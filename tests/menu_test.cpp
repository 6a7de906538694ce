#include <gtest/gtest.h>

#include <filesystem>

#include "open_circuit/circuit_file.h"
#include "circuit/record.h"
#include "core/build.h"
#include "graph/graph_state.h"
#include "ui/run_state.h"
#include "console/console.h"
#include "console/keys.h"
#include "ui/console_utils.h"
#include "app/menu.h"
#include "support.h"

using namespace korvu;
using korvu::test::read_file;
using korvu::test::Sandbox;
using korvu::test::write_file;

namespace {

std::string head_bytes(const std::string& message, int rev) {
    return korvu::test::record_bytes(korvu::test::head_record(3, {0, 0, 0, 0}, message, static_cast<std::int16_t>(rev)));
}

}  // namespace

// A working folder with defaults naming A.DAT, which exists: start-up goes straight to the
// chooser with A highlighted, and Enter opens it.
class Program : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        std::filesystem::create_directory(dir / "DATFILES");
        write_file(dir / "KORVU.DEF",
                   "\\\r\nA.DAT\r\n     5     20     5     45     0     1     0     0\r\n");
        write_file(dir / "DATFILES" / "A.DAT", head_bytes("Test circuit", 4));
        write_file(dir / "READ_ME.TXT", "help line one\r\nhelp line two\r\n");
        ::unsetenv("87");
    }
    // Keys up to the first menu: any key after the start-up screen, Enter in the chooser.
    void to_menu() { keys->keys("x").key(KEY_ENTER); }
    // Runs the program until the key script runs out, then reads the screen.
    void run_until_stuck() { EXPECT_THROW(RUN_KORVU(), ScriptExhausted); }
    std::uint8_t attr(int x, int y) const { return con().cell(x, y).attr; }
    // n cells of row y from column x, as code page 437 bytes.
    std::string cells(int y, int x, int n) const { return con().row_bytes(y).substr(static_cast<std::size_t>(x - 1), static_cast<std::size_t>(n)); }
};

TEST_F(Program, StartUpScreen) {
    run_until_stuck();
    const std::string label = BUILD_LABEL;
    // Panel text starts at column 16: absolute rows 8, 10, 12, 14, 16.
    const std::string title = std::string(10, ' ') + "KORVU " + label + "  Version 3.20";
    EXPECT_EQ(cells(8, 16, static_cast<int>(title.size())), title);
    EXPECT_EQ(cells(10, 16, 4), "    ");
    EXPECT_NE(cells(10, 20, 10), std::string(10, ' '));  // the notice
    EXPECT_EQ(cells(12, 16, 37), std::string(12, ' ') + "Maximum no. of nodes = 9 ");
    EXPECT_EQ(cells(14, 16, 29), std::string(17, ' ') + "DOS Version ");
    EXPECT_EQ(cells(16, 16, 38), std::string(12, ' ') + "Coprocessor fitted   " + (BUILD_IS_REAL ? " N/A " : "80387"));
    EXPECT_EQ(con().cell(14, 5).ch, 0xC9);
    EXPECT_EQ(con().cell(66, 5).ch, 0xBB);
    EXPECT_EQ(con().cell(14, 19).ch, 0xC8);
    EXPECT_EQ(con().cell(66, 19).ch, 0xBC);
    EXPECT_EQ(attr(16, 6), 0x70);  // the panel
    EXPECT_EQ(attr(64, 18), 0x70);
    EXPECT_EQ(attr(15, 6), 0x07);  // one black column inside the frame
    EXPECT_EQ(attr(65, 6), 0x07);
    EXPECT_EQ(row(25), " Press ANYKEY to Continue");
    EXPECT_EQ(keys->clock_ms(), 2000);
    EXPECT_FALSE(con().cursor_visible());
}

TEST_F(Program, CoprocessorVariable87) {
    ::setenv("87", "N", 1);
    run_until_stuck();
    EXPECT_EQ(cells(16, 16 + 33, 5), BUILD_IS_REAL ? " N/A " : " NIL ");
    ::unsetenv("87");
}

TEST_F(Program, FirstMenuHighlightsOpenNewFile) {
    to_menu();
    run_until_stuck();
    EXPECT_EQ(row(1), "     KORVU  " + std::string(BUILD_LABEL) + "  :  Ver 3.20/9      A      " + korvu::test::TEST_DAY_TEXT);
    EXPECT_EQ(attr(2, 1), 0x70);
    EXPECT_EQ(row(3), "  Using : A.DAT  Rev.4   Test circuit");
    EXPECT_EQ(cells(14, 25, 21), " Open new file       ");
    EXPECT_EQ(attr(25, 14), 0x70);
    EXPECT_EQ(attr(45, 14), 0x70);
    EXPECT_EQ(attr(25, 13), 0x07);
    EXPECT_EQ(cells(9, 25, 21), " Change components   ");
    EXPECT_EQ(cells(17, 25, 21), " Quit                ");
    EXPECT_EQ(con().cell(23, 8).ch, 0xC9);
    EXPECT_EQ(con().cell(47, 18).ch, 0xBC);
    EXPECT_EQ(row(25), " Use ↕ to highlight option , then ◄─┘ to select");
}

TEST_F(Program, ArrowsWrapAndNeverRunACommand) {
    to_menu();
    // ↑ x5 from 5 -> 0, ↑ -> 8 (wraps), ↓ -> 0 (wraps); ↑ is scan 72 = "H", ↓ is 80 = "P".
    for (int i = 0; i < 6; ++i) keys->ext(SC_UP);
    keys->ext(SC_DOWN).ext(SC_DOWN).key(KEY_ESC).ext(SC_F1);
    run_until_stuck();
    EXPECT_EQ(MENU_ITEM, 1);
    EXPECT_EQ(attr(25, 10), 0x70);
    EXPECT_EQ(row(3), "  Using : A.DAT  Rev.4   Test circuit");  // still the menu
}

TEST_F(Program, QuitEndsWithTheExitScreen) {
    to_menu();
    keys->keys("q").keys("z");
    EXPECT_EQ(RUN_KORVU(), 0);
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_FALSE(CIRCUIT_FILE.is_open());
    EXPECT_EQ(row(14), "");  // the screen is cleared at the very end
    EXPECT_TRUE(con().cursor_visible());
}

TEST_F(Program, ExitScreenText) {
    to_menu();
    keys->keys("Q");
    run_until_stuck();
    EXPECT_EQ(cells(14, 14, 10), "KORVU  :  ");
    EXPECT_EQ(con().cell(6, 5).ch, 0xC9);
    EXPECT_EQ(con().cell(74, 21).ch, 0xBC);
    EXPECT_EQ(row(25), " Press ANYKEY to Continue");
}

TEST_F(Program, AltKeysNeverQuit) {
    to_menu();
    // Quit highlighted, then Alt-Q (no command) and Alt-T answered N: the menu comes back.
    keys->ext(SC_UP).ext(SC_UP).ext(SC_UP).ext(SC_UP).ext(SC_UP).ext(SC_UP);  // 5 -> 8
    keys->alt('Q').alt('T').keys("N");
    run_until_stuck();
    EXPECT_EQ(MENU_ITEM, MI_QUIT);
    EXPECT_EQ(row(3), "  Using : A.DAT  Rev.4   Test circuit");
    EXPECT_EQ(attr(25, 17), 0x70);
}

TEST_F(Program, TestFacilityQuestion) {
    to_menu();
    keys->alt('T').keys("y");
    keys->alt('T');
    run_until_stuck();
    EXPECT_EQ(row(4), " TEST facility ON ?");
    EXPECT_TRUE(TEST_FACILITY);
    EXPECT_TRUE(SUPERIMPOSE);
}

TEST_F(Program, TestFacilityOffKeepsSuperimpose) {
    to_menu();
    keys->alt('T').keys("y").alt('T').keys("n");
    run_until_stuck();
    EXPECT_FALSE(TEST_FACILITY);
    EXPECT_TRUE(SUPERIMPOSE);
}

TEST_F(Program, HelpShowsReadMeAndReturns) {
    to_menu();
    keys->keys("h");
    run_until_stuck();
    EXPECT_EQ(row(2), "help line one");
    EXPECT_EQ(MENU_ITEM, MI_HELP);
}

TEST_F(Program, HelpThenEscBackToTheMenu) {
    to_menu();
    keys->key(KEY_ENTER);  // Enter on "Open new file" reopens: chooser, Enter
    keys->key(KEY_ENTER);
    keys->keys("H").key(KEY_ESC);
    run_until_stuck();
    EXPECT_EQ(row(3), "  Using : A.DAT  Rev.4   Test circuit");
    EXPECT_EQ(attr(25, 16), 0x70);
}

TEST_F(Program, AltHChangesTheRevisionShownByTheMenu) {
    to_menu();
    keys->alt('H').keys("N").keys("Y").line("7").keys("N").keys("x");
    run_until_stuck();
    EXPECT_EQ(row(3), "  Using : A.DAT  Rev.7   Test circuit");
}

TEST_F(Program, EmptyReadMeWarnsAndReturns) {
    write_file(dir / "READ_ME.TXT", "");
    to_menu();
    keys->keys("h");
    run_until_stuck();
    EXPECT_EQ(keys->bells(), 1);
    EXPECT_EQ(row(3), "  Using : A.DAT  Rev.4   Test circuit");
}
