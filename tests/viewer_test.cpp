/*
 * Drives VIEW_FILE with scripted keys and checks the screen it leaves behind. Tests first write a
 * text file into the sandbox directory, then queue keys, then call the viewer. When the script
 * runs dry without Esc, the next key read throws ScriptExhausted, which most tests expect because
 * it freezes the last page on screen. File text fills rows 2 to 24, 23 lines at a time, and row 25
 * holds the message line from which the position is read back.
 */
#include <gtest/gtest.h>

#include "core/runerror.h"
#include "console/console.h"
#include "console/keys.h"
#include "ui/console_utils.h"
#include "ui/viewer.h"
#include "dos/text_file.h"
#include "support.h"

using namespace korvu;
using korvu::test::Sandbox;
using korvu::test::write_file;

class Viewer : public Sandbox {
protected:
    // The window starts at row 3, while the viewer draws from row 2, so a window that was not put
    // back shows up in win_top().
    void SetUp() override {
        Sandbox::SetUp();
        con().window(1, 3, 80, 24);
    }
    // Every line carries its own number, so a row's text tells which line of the file it shows. A
    // second call with the same name replaces the file.
    void lines(int n, const std::string& name = "V.TXT") {
        std::string s;
        for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\r\n";
        write_file(dir / name, s);
    }
    // The first line shown, read back from the message line.
    int first_shown() const {
        const std::string m = row(25);
        return std::stoi(m.substr(6));
    }
};

// No exception is expected here: Esc must make the call return before the script runs out.
TEST_F(Viewer, EscRestoresTheWorkingWindow) {
    lines(10);
    keys->ext(SC_PGDN).key(13).key(KEY_ESC);
    VIEW_FILE("V.TXT", false);
    EXPECT_EQ(row(25), "");
    EXPECT_EQ(con().win_top(), 3);
    EXPECT_EQ(row(3), "");
    EXPECT_TRUE(con().cursor_visible());
}

TEST_F(Viewer, PageLayoutAndKeys) {
    lines(100);
    // Each key redraws; the script ends on the last key so the final page can be read.
    keys->ext(SC_END);
    EXPECT_THROW(VIEW_FILE("V.TXT", false), ScriptExhausted);
    // The last page is full: 100 - 23 + 1 = 78.
    EXPECT_EQ(first_shown(), 78);
    EXPECT_EQ(row(2), "line 78");
    EXPECT_EQ(row(24), "line 100");
    EXPECT_NE(row(25).find("Use  ↑↓  PgUp/PgDn"), std::string::npos);
}

struct MoveCase { std::vector<int> scans; int first; };
class ViewerMoves : public Viewer, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(ViewerMoves, ClampsTheFirstLine) {
    lines(100);
    for (int s : GetParam().scans) keys->ext(s);
    EXPECT_THROW(VIEW_FILE("V.TXT", false), ScriptExhausted);
    EXPECT_EQ(first_shown(), GetParam().first);
}

// Three PgDn and three Up end at 61: pages advance 21 lines, 1 to 64, then back 3. A fourth PgDn
// would reach 85 and is held at 78. Test names come from the scans, so each case needs its own key
// sequence.
INSTANTIATE_TEST_SUITE_P(
    Keys, ViewerMoves,
    ::testing::Values(MoveCase{{SC_END, SC_DOWN}, 78}, MoveCase{{SC_END, SC_HOME}, 1},
                      MoveCase{{SC_PGDN, SC_PGDN, SC_PGDN, SC_PGDN}, 78},
                      MoveCase{{SC_PGDN, SC_PGDN, SC_PGDN, SC_UP, SC_UP, SC_UP}, 61},
                      MoveCase{{SC_DOWN, SC_DOWN, SC_PGUP}, 1}, MoveCase{{SC_UP}, 1},
                      MoveCase{{SC_PGDN, SC_PGDN, SC_PGDN, SC_DOWN, SC_DOWN, SC_DOWN, SC_DOWN, SC_DOWN, SC_DOWN, SC_DOWN, SC_PGDN}, 78}),
    [](const auto& info) { return korvu::test::scan_names(info.param.scans); });

TEST_F(Viewer, TenLinesShowWithBlankRowsBelow) {
    lines(10);
    // All ten lines fit in the 23 rows, so PgDn has nowhere to go.
    keys->ext(SC_PGDN);
    EXPECT_THROW(VIEW_FILE("V.TXT", false), ScriptExhausted);
    EXPECT_EQ(first_shown(), 1);
    EXPECT_EQ(row(2), "line 1");
    EXPECT_EQ(row(11), "line 10");
    EXPECT_EQ(row(12), "");
}

TEST_F(Viewer, WideViewScrollsInStepsOf11UpTo53) {
    write_file(dir / "W.TXT", std::string(140, '-') + "ABC\r\n");
    keys->ext(SC_RIGHT).ext(SC_RIGHT).ext(SC_RIGHT).ext(SC_RIGHT).ext(SC_RIGHT);
    EXPECT_THROW(VIEW_FILE("W.TXT", true), ScriptExhausted);
    // col 53: columns 53..131 shown in 79 cells (last row of the file).
    EXPECT_EQ(row(2, false).substr(0, 79), std::string(79, '-'));
    EXPECT_NE(row(25).find("←↕→"), std::string::npos);
}

TEST_F(Viewer, NarrowViewIgnoresSideways) {
    write_file(dir / "W.TXT", "0123456789\r\n");
    keys->ext(SC_RIGHT).keys("x").key(13);
    // Running out of script shows that neither "x" nor Enter closes the viewer.
    EXPECT_THROW(VIEW_FILE("W.TXT", false), ScriptExhausted);
    EXPECT_EQ(row(2), "0123456789");
}

TEST_F(Viewer, LongLinesShowTheirFirst255) {
    // The rest of a long line is skipped, never shown as a line of its own.
    write_file(dir / "L.TXT", std::string(255, 'a') + "ZZZ\r\nnext\r\n");
    keys->ext(SC_DOWN);
    EXPECT_THROW(VIEW_FILE("L.TXT", true), ScriptExhausted);
    EXPECT_EQ(row(2), std::string(80, 'a'));
    EXPECT_EQ(row(3), "next");
}

TEST_F(Viewer, ZeroLengthFileWarns) {
    write_file(dir / "E.TXT", "");
    // No keys are queued, so the warning must end without a key read.
    VIEW_FILE("E.TXT", false);
    // Row 2 of the working window, which begins at screen row 3, is screen row 4.
    EXPECT_EQ(row(2 + 2), "  WARNING - Zero length file !");
    EXPECT_EQ(keys->bells(), 1);
    EXPECT_EQ(keys->clock_ms(), 2000);
}

TEST_F(Viewer, MissingFileIsARunTimeError) {
    try {
        VIEW_FILE("NONE.TXT", false);
        // FAIL() returns from the test instead of throwing, so the catch below cannot swallow it.
        FAIL();
    } catch (const RunError& e) {
        EXPECT_EQ(e.code, 2);
    }
}

TEST_F(Viewer, MessageLineKeepsEscToContinueWhateverTheLineNumber) {
    const struct {
        int lines;
        bool wide;
        const char* shown;
    } cases[] = {
        // 72 + 1 digit + 3 hint = 76 characters: as it stands.
        {30, true, "  Line 8  :  Use  ←↕→  PgUp/PgDn  Home/End  to view data  :  ESC to Continue"},
        // 77: the message line's cut takes the trailing blank alone.
        {30, false, "  Line 8  :  Use  ↑↓  PgUp/PgDn  Home/End  to view data  :  ESC to Continue"},
        {200, false, "  Line 178  :  Use  ↑↓  PgUp/PgDn  Home/End  to view data  :  ESC to Continue"},
        // Longer: the separators give up their outer blanks, never a letter.
        {200, true, "  Line 178 : Use  ←↕→  PgUp/PgDn  Home/End  to view data : ESC to Continue"},
        {32767, false, "  Line 32745 : Use  ↑↓  PgUp/PgDn  Home/End  to view data : ESC to Continue"},
        {32767, true, "  Line 32745 : Use  ←↕→  PgUp/PgDn  Home/End  to view data : ESC to Continue"},
    };
    // End puts line n - 22 on top, so 200 lines give 178. The full wording survives up to 77
    // visible characters; at 78 both separators lose two blanks, which brings the longest case
    // from 80 down to 76.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        lines(c.lines);
        keys->ext(SC_END);
        EXPECT_THROW(VIEW_FILE("V.TXT", c.wide), ScriptExhausted);
        EXPECT_EQ(row(25), c.shown);
    }
}
