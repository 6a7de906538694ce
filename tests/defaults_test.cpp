#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

#include "core/runerror.h"
#include "files/defaults.h"
#include "files/state.h"
#include "graph/graph_state.h"
#include "ui/run_state.h"
#include "console/console.h"
#include "ui/console_utils.h"
#include "ui/viewer.h"
#include "dos/text_file.h"
#include "support.h"

using namespace korvu;
using korvu::test::read_file;
using korvu::test::Sandbox;
using korvu::test::write_file;

namespace {

const std::string FIXED_LINE3 = "     5     20     5     45     0     1     0     0";

std::string def_file(const std::string& drive, const std::string& name, const std::string& numbers) {
    return drive + "\r\n" + name + "\r\n" + numbers + "\r\n\r\n" +
           "! F_CODE  SCALE  TOP   LINES  LPT   COND   EMPH  DOUBLE\r\n\r\n" +
           "! Defaults file for KORVU V3.20   -   " + korvu::test::TEST_DAY_TEXT + "\r\n";
}

bool same(const Defaults& a, const Defaults& b) {
    return a.DRIVE_2 == b.DRIVE_2.str() && a.F_CODE == b.F_CODE && a.SCALE == b.SCALE && a.TOP == b.TOP &&
           a.NO_LINES == b.NO_LINES && a.LPT == b.LPT && a.COND == b.COND && a.EMPH == b.EMPH &&
           a.DOUBLE == b.DOUBLE;
}

Defaults example() {
    Defaults d;
    d.DRIVE_2 = "D";
    d.F_CODE = 12;
    d.SCALE = 40;
    d.TOP = -20;
    d.NO_LINES = 60;
    d.LPT = 50;
    d.COND = true;
    d.EMPH = false;
    d.DOUBLE = true;
    return d;
}

}  // namespace

class DefaultsFile : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        SUPERIMPOSE = true;
        ENHANCED = true;
        CLEAR_DATA = false;
        con().window(1, 3, 80, 24);
        con().clrscr();
    }
    void expect_graph_flags_reset() {
        EXPECT_FALSE(SUPERIMPOSE);
        EXPECT_FALSE(ENHANCED);
        EXPECT_TRUE(CLEAR_DATA);
    }
};

TEST_F(DefaultsFile, SaveWritesTheFixedValuesByteForByte) {
    DATAFILE_NAME = "HPFILTER.DAT";
    SAVE_DEFAULTS();
    EXPECT_EQ(read_file(dir / "KORVU.DEF"), def_file("\\", "HPFILTER.DAT", FIXED_LINE3));
    EXPECT_EQ(FIXED_LINE3.size(), 50u);
}

TEST_F(DefaultsFile, SaveWritesEveryFieldInItsWidth) {
    DEFAULTS = example();
    DATAFILE_NAME = "AMP.DAT";
    write_file(dir / "KORVU.DEF", std::string(5000, 'x'));  // old content is dropped
    SAVE_DEFAULTS();
    EXPECT_EQ(read_file(dir / "KORVU.DEF"),
              def_file("D", "AMP.DAT", "    12     40   -20     60    50     1     0     1"));
}

TEST_F(DefaultsFile, SaveFailureIsARunError) {
    std::filesystem::create_directory(dir / "KORVU.DEF");
    try {
        SAVE_DEFAULTS();
        FAIL() << "no run error";
    } catch (const RunError& e) {
        EXPECT_EQ(e.code, 5);
    }
}

TEST_F(DefaultsFile, LoadReadsWhatSaveWrote) {
    DEFAULTS = example();
    DATAFILE_NAME = "AMP.DAT";
    SAVE_DEFAULTS();
    DEFAULTS = Defaults{};
    DATAFILE_NAME = "****.DAT";
    EXPECT_FALSE(LOAD_DEFAULTS());
    EXPECT_TRUE(same(DEFAULTS, example()));
    EXPECT_EQ(DATAFILE_NAME.str(), "AMP.DAT");
    EXPECT_EQ(keys->bells(), 0);
    EXPECT_EQ(row(4), "");
    expect_graph_flags_reset();
}

TEST_F(DefaultsFile, LoadTakesNumbersInFreeFormatAndIgnoresTheComments) {
    write_file(dir / "KORVU.DEF", "D\r\nAMP.DAT\r\n  12 40\r\n-20   60\n50 1 0 1\r\nanything\r\n");
    EXPECT_FALSE(LOAD_DEFAULTS());
    EXPECT_TRUE(same(DEFAULTS, example()));
    // Values out of range read well; validation deals with them later, silently.
    write_file(dir / "KORVU.DEF", "1\r\nX.DAT\r\n61 10 201 87 2 0 0 0\r\n");
    EXPECT_FALSE(LOAD_DEFAULTS());
    EXPECT_EQ(DEFAULTS.F_CODE, 61);
    EXPECT_EQ(DEFAULTS.LPT, 2);
    EXPECT_EQ(keys->bells(), 0);
}

TEST_F(DefaultsFile, LoadKeepsTwelveCharactersOfEachName) {
    write_file(dir / "KORVU.DEF", "ABCDEFGHIJKLMNOP\r\nHPFILTER.DAT\r\n" + FIXED_LINE3 + "\r\n");
    EXPECT_FALSE(LOAD_DEFAULTS());
    EXPECT_EQ(DEFAULTS.DRIVE_2.str(), "ABCDEFGHIJKL");
    EXPECT_EQ(DATAFILE_NAME.str(), "HPFILTER.DAT");
}

namespace {
struct Damaged {
    const char* what;
    const char* content;  // nullptr: no file at all
};
}  // namespace
class DamagedDefaults : public DefaultsFile, public ::testing::WithParamInterface<Damaged> {};

TEST_P(DamagedDefaults, GiveTheReportAndTheFixedValues) {
    if (GetParam().content) write_file(dir / "KORVU.DEF", GetParam().content);
    keys->key('N');
    EXPECT_FALSE(LOAD_DEFAULTS());
    EXPECT_TRUE(same(DEFAULTS, Defaults{}));
    EXPECT_EQ(DEFAULTS.DRIVE_2.str(), "\\");
    EXPECT_EQ(DATAFILE_NAME.str(), "HPFILTER.DAT");
    EXPECT_EQ(keys->bells(), 6);
    EXPECT_EQ(screen().find("ERROR"), std::string::npos);  // the window was cleared
    expect_graph_flags_reset();
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedDefaults,
    ::testing::Values(Damaged{"missing", nullptr}, Damaged{"empty", ""}, Damaged{"one line", "D\r\n"},
                      Damaged{"no numbers", "D\r\nAMP.DAT\r\n"},
                      Damaged{"letters", "D\r\nAMP.DAT\r\n  five 20 5 45 0 1 0 0\r\n"},
                      Damaged{"seven numbers", "D\r\nAMP.DAT\r\n 5 20 5 45 0 1 0\r\n"},
                      Damaged{"above 16 bits", "D\r\nAMP.DAT\r\n 5 40000 5 45 0 1 0 0\r\n"},
                      Damaged{"below 16 bits", "D\r\nAMP.DAT\r\n 5 20 -32769 45 0 1 0 0\r\n"},
                      Damaged{"digits then a letter", "D\r\nAMP.DAT\r\n 5 20 5 45x 0 1 0 0\r\n"},
                      Damaged{"switch 2", "D\r\nAMP.DAT\r\n 5 20 5 45 0 2 0 0\r\n"},
                      Damaged{"switch -1", "D\r\nAMP.DAT\r\n 5 20 5 45 0 1 0 -1\r\n"},
                      Damaged{"name line too long", "D\r\nABCDEFGHIJKLM\r\n 5 20 5 45 0 1 0 0\r\n"}),
    [](const auto& info) { return korvu::test::name_of(info.param.what); });

TEST_F(DefaultsFile, AFolderNamedLikeTheFileIsAFailedLoad) {
    std::filesystem::create_directory(dir / "KORVU.DEF");
    keys->key('n');
    EXPECT_FALSE(LOAD_DEFAULTS());
    EXPECT_EQ(keys->bells(), 6);
}

TEST_F(DefaultsFile, TheReportAndItsQuestion) {
    // No key: the screen stays as it is at the question.
    EXPECT_THROW(LOAD_DEFAULTS(), ScriptExhausted);
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(row(4), " ERROR in setting defaults - original values used");
    for (int x = 1; x <= 7; ++x) EXPECT_EQ(con().cell(x, 4).attr, ATTR_BLINK) << x;
    EXPECT_EQ(con().cell(8, 4).attr, ATTR_NORMAL);
    EXPECT_EQ(row(5), "");
    EXPECT_EQ(row(6), "");
    EXPECT_EQ(row(7), " Redefine the defaults now ?");
    EXPECT_EQ(keys->bells(), 6);
}

TEST_F(DefaultsFile, YesAsksForTheDialog) {
    keys->key('y');
    EXPECT_TRUE(LOAD_DEFAULTS());
    keys->key('Y');
    EXPECT_TRUE(LOAD_DEFAULTS());
}

namespace {
struct Fix {
    const char* what;
    Defaults in;
    Defaults out;
};
Defaults with(void (*f)(Defaults&)) {
    Defaults d;
    f(d);
    return d;
}
}  // namespace
class DefaultsValidation : public DefaultsFile, public ::testing::WithParamInterface<Fix> {};

TEST_P(DefaultsValidation, ReplacesOnlyWhatIsOutOfRange) {
    DEFAULTS = GetParam().in;
    VALIDATE_DEFAULTS();
    EXPECT_TRUE(same(DEFAULTS, GetParam().out)) << GetParam().what;
}

#define D(body) with([](Defaults& d) { body; })
INSTANTIATE_TEST_SUITE_P(
    Fields, DefaultsValidation,
    ::testing::Values(Fix{"F_CODE 60 stays", D(d.F_CODE = 60), D(d.F_CODE = 60)},
                      Fix{"F_CODE 0 stays", D(d.F_CODE = 0), D(d.F_CODE = 0)},
                      Fix{"F_CODE 61", D(d.F_CODE = 61), D(d.F_CODE = 5)},
                      Fix{"F_CODE -1", D(d.F_CODE = -1), D(d.F_CODE = 5)},
                      Fix{"SCALE 16 stays", D(d.SCALE = 16), D(d.SCALE = 16)},
                      Fix{"SCALE 0", D(d.SCALE = 0), D(d.SCALE = 20)},
                      Fix{"SCALE -4", D(d.SCALE = -4), D(d.SCALE = 20)},
                      Fix{"SCALE 10", D(d.SCALE = 10), D(d.SCALE = 20)},
                      Fix{"TOP -200 stays", D(d.TOP = -200), D(d.TOP = -200)},
                      Fix{"TOP 200 stays", D(d.TOP = 200), D(d.TOP = 200)},
                      Fix{"TOP 201", D(d.TOP = 201), D(d.TOP = 5)},
                      Fix{"NO_LINES 86 stays", D(d.NO_LINES = 86), D(d.NO_LINES = 86)},
                      Fix{"NO_LINES 87", D(d.NO_LINES = 87), D(d.NO_LINES = 45)},
                      Fix{"NO_LINES 0", D(d.NO_LINES = 0), D(d.NO_LINES = 45)},
                      Fix{"LPT 24 stays", D(d.LPT = 24), D(d.LPT = 24)},
                      Fix{"LPT 2", D(d.LPT = 2), D(d.LPT = 0)},
                      Fix{"LPT 306", D(d.LPT = 306), D(d.LPT = 0)},
                      Fix{"LPT -50", D(d.LPT = -50), D(d.LPT = 0)},
                      Fix{"drive Q stays", D(d.DRIVE_2 = "Q"), D(d.DRIVE_2 = "Q")},
                      Fix{"drive 1", D(d.DRIVE_2 = "1"), D(d.DRIVE_2 = "\\")},
                      Fix{"drive lower case from the file", D(d.DRIVE_2 = "d:"), D(d.DRIVE_2 = "\\:")},
                      Fix{"empty drive keeps length 0", D(d.DRIVE_2 = ""), D(d.DRIVE_2 = "")},
                      Fix{"switches untouched", D(d.COND = false; d.EMPH = true; d.DOUBLE = true),
                          D(d.COND = false; d.EMPH = true; d.DOUBLE = true)}),
    [](const auto& info) { return korvu::test::name_of(info.param.what); });
#undef D

class DefaultsDialog : public DefaultsFile {
protected:
    void enters(int n) {
        for (int i = 0; i < n; ++i) keys->key(13);
    }
};

TEST_F(DefaultsDialog, LayoutOfTheRowsAndThePrompts) {
    DEFAULTS = example();
    enters(5);  // the script runs out at the first switch
    EXPECT_THROW(DEFAULTS_DIALOG(), ScriptExhausted);
    EXPECT_EQ(row(4), "        SET DEFAULT VALUES FOR PROGRAM");
    EXPECT_EQ(con().cell(7, 4).attr, ATTR_NORMAL);
    for (int x = 8; x <= 39; ++x) EXPECT_EQ(con().cell(x, 4).attr, ATTR_HIGHLIGHT) << x;
    EXPECT_EQ(row(5), "");
    EXPECT_EQ(row(6), "       Define F_CODE      (12)   -");
    EXPECT_EQ(row(7), "       Define SCALE       (40)   -");
    EXPECT_EQ(row(8), "       Define TOP         (-20)  -");
    EXPECT_EQ(row(9), "       Define NO_LINES    (60)   -");
    EXPECT_EQ(row(10), "       Define PRINT MODE  (50)   -");
    EXPECT_EQ(row(11), "       CONDENSED Print    (ON)   -");
    EXPECT_EQ(row(25), " Any key to change or ◄─┘ for no change");
    EXPECT_EQ(con().cell(37, 6).ch, ' ');
}

namespace {
struct Hint {
    int enters;
    const char* message;
};
}  // namespace
class DefaultsDialogHints : public DefaultsDialog, public ::testing::WithParamInterface<Hint> {};

TEST_P(DefaultsDialogHints, OnTheMessageLine) {
    enters(GetParam().enters);
    EXPECT_THROW(DEFAULTS_DIALOG(), ScriptExhausted);
    EXPECT_EQ(row(25), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DefaultsDialogHints,
    ::testing::Values(Hint{0, " 0..60 or ◄─┘ for no change"},
                      Hint{1, " 4 8 12 20 40 60 80 100 120 or ◄─┘ for no change"},
                      Hint{2, " +200 to -200 or ◄─┘ for no change"},
                      Hint{3, " 86 lines max. or ◄─┘ for no change"},
                      Hint{4, " 0(TXT) 1(GRF) 9(ELX) 10(EFX) 23(IBM) 24(E24) 50(HPK) or ◄─┘ for no change"},
                      Hint{5, " A..Z  \\  or ◄─┘ for no change"}),
    [](const auto& info) { return "AfterEnters" + std::to_string(info.param.enters); });

TEST_F(DefaultsDialog, EnterEverywhereKeepsEveryValue) {
    DEFAULTS = example();
    enters(5 + 3 + 1);
    DEFAULTS_DIALOG();
    EXPECT_TRUE(same(DEFAULTS, example()));
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(row(4), "");  // cleared
}

TEST_F(DefaultsDialog, TypedValuesSwitchesAndDrive) {
    keys->line("12").line("40").line("-20").line("60").line("50");
    keys->key(13).key('x').key(' ');  // COND stays on, EMPH flips on, DOUBLE flips on
    // Stop at the drive prompt to see the switch rows.
    EXPECT_THROW(DEFAULTS_DIALOG(), ScriptExhausted);
    EXPECT_EQ(row(11), "       CONDENSED Print    (ON)   -");
    EXPECT_EQ(row(12), "       EMPHASIZED Print   (OFF)  -");
    EXPECT_EQ(row(13), "       DOUBLE Print       (OFF)  -");
    EXPECT_EQ(row(14), "       Define DRIVE_2     (\\)    -");

    DEFAULTS = Defaults{};
    con().clrscr();
    keys->line("12").line("40").line("-20").line("60").line("50");
    keys->key(13).key('x').key(13).line("d");
    DEFAULTS_DIALOG();
    Defaults want = example();
    want.EMPH = true;
    want.DOUBLE = false;
    EXPECT_TRUE(same(DEFAULTS, want));
}

TEST_F(DefaultsDialog, PlainTextModeAsksNoSwitchesAndTurnsCondensedOff) {
    DEFAULTS.LPT = 9;
    DEFAULTS.COND = true;
    DEFAULTS.EMPH = true;
    DEFAULTS.DOUBLE = true;
    enters(4);
    keys->line("0").key(13);
    DEFAULTS_DIALOG();
    EXPECT_EQ(DEFAULTS.LPT, 0);
    EXPECT_FALSE(DEFAULTS.COND);
    EXPECT_TRUE(DEFAULTS.EMPH);
    EXPECT_TRUE(DEFAULTS.DOUBLE);
    EXPECT_FALSE(ENHANCED);
    EXPECT_EQ(keys->keys_left(), 0u);
}

TEST_F(DefaultsDialog, EnterWithModeZeroTurnsCondensedOff) {
    enters(6);
    DEFAULTS_DIALOG();
    Defaults want;
    want.COND = false;
    EXPECT_TRUE(same(DEFAULTS, want));
}

TEST_F(DefaultsDialog, EntriesThatAreNoSixteenBitNumberKeepTheValue) {
    keys->line("abc").line("99999").line("12x").line("-40000").line(" ");
    DEFAULTS.LPT = 1;
    keys->key(13).key(13).key(13).line("d:\\x");
    DEFAULTS_DIALOG();
    Defaults want;
    want.LPT = 1;
    want.DRIVE_2 = "D:\\X";  // taken as typed; validation looks at the first character only
    EXPECT_TRUE(same(DEFAULTS, want));
}

TEST_F(DefaultsDialog, ANumberThatIsNoPrintModeBecomesPlainText) {
    enters(4);
    keys->line("300").line("");
    DEFAULTS_DIALOG();
    EXPECT_EQ(DEFAULTS.LPT, 0);
    EXPECT_EQ(keys->keys_left(), 0u);
}

TEST_F(DefaultsDialog, DriveIsUpperCasedAndCutToTwelve) {
    enters(5);
    keys->line("abcdefghijklmnopqrst");
    DEFAULTS_DIALOG();
    EXPECT_EQ(DEFAULTS.DRIVE_2.str(), "ABCDEFGHIJKL");
    VALIDATE_DEFAULTS();
    EXPECT_EQ(DEFAULTS.DRIVE_2.str(), "ABCDEFGHIJKL");
    enters(5);
    keys->line("1");
    DEFAULTS_DIALOG();
    VALIDATE_DEFAULTS();
    EXPECT_EQ(DEFAULTS.DRIVE_2.str(), "\\");
}

TEST_F(DefaultsDialog, AnArrowAtASwitchFlipsItAndNeverReachesTheDrive) {
    DEFAULTS.LPT = 1;
    enters(5);
    keys->ext(80).ext(72).ext(77).key(13);  // three switches, then Enter at the drive
    DEFAULTS_DIALOG();
    EXPECT_FALSE(DEFAULTS.COND);
    EXPECT_TRUE(DEFAULTS.EMPH);
    EXPECT_TRUE(DEFAULTS.DOUBLE);
    EXPECT_EQ(DEFAULTS.DRIVE_2.str(), "\\");
}

TEST_F(DefaultsFile, AnArrowAnswerToTheRedefineQuestionIsNo) {
    keys->ext(80);
    EXPECT_FALSE(LOAD_DEFAULTS());
    EXPECT_EQ(keys->keys_left(), 0u);
}

// A write that fails part-way (here the file-size limit, as a full disk would) ends the
// program with the old file whole: it is replaced only once the new one is.
TEST_F(DefaultsFile, AFailedSaveLeavesTheOldFile) {
    DEFAULTS = example();
    DATAFILE_NAME = "AMP.DAT";
    SAVE_DEFAULTS();
    const std::string before = read_file(dir / "KORVU.DEF");
    DEFAULTS = Defaults{};
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*old_xfsz)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int code = 0;
    try {
        SAVE_DEFAULTS();
    } catch (const RunError& e) {
        code = e.code;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_xfsz);
    EXPECT_EQ(code, 101);
    EXPECT_EQ(read_file(dir / "KORVU.DEF"), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no new file left";
}

// The program's own file is never a link: one is neither read nor written through, and the
// save puts a plain file in its place. Nothing the link leads to changes or appears.
TEST_F(DefaultsFile, ALinkInPlaceOfTheFileIsNotFollowed) {
    namespace fs = std::filesystem;
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling" : "to a file");
        fs::remove_all(dir / "elsewhere");
        fs::remove(dir / "KORVU.DEF");
        fs::create_directory(dir / "elsewhere");
        const std::string theirs = def_file("D", "AMP.DAT", "    12     40   -20     60    50     1     0     1");
        if (!dangling) write_file(dir / "elsewhere" / "target", theirs);
        fs::create_symlink("elsewhere/target", dir / "KORVU.DEF");
        keys->key('N');
        EXPECT_FALSE(LOAD_DEFAULTS());
        EXPECT_TRUE(same(DEFAULTS, Defaults{})) << "the link was read";
        DATAFILE_NAME = "HPFILTER.DAT";
        SAVE_DEFAULTS();
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir / "KORVU.DEF")));
        EXPECT_EQ(read_file(dir / "KORVU.DEF"), def_file("\\", "HPFILTER.DAT", FIXED_LINE3));
        EXPECT_EQ(fs::exists(dir / "elsewhere" / "target"), !dangling);
        if (!dangling) EXPECT_EQ(read_file(dir / "elsewhere" / "target"), theirs);
    }
}
