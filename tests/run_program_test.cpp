// RUN_PROGRAM: the after-modes, a failed start, the user's editor and the command layer's
// MEM, TYPE and DIR, on the headless console with real files and a real LPT1 target.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/menu.h"
#include "dos/command_layer.h"
#include "console/console.h"
#include "dos/dos.h"
#include "console/keys.h"
#include "dos/printer_device.h"
#include "ui/console_utils.h"
#include "ui/run_program.h"
#include "support.h"

using namespace korvu;
using korvu::test::name_of;
using korvu::test::read_file;
using korvu::test::Sandbox;
using korvu::test::write_file;
namespace fs = std::filesystem;

namespace {

// Puts an environment variable back as it was when the test ends.
class EnvGuard {
public:
    // The fixture's guards are built before SetUp runs, so they save the values from before any
    // test setting. Only the pointer to the name is kept, so the name must outlive the guard; the
    // callers pass string literals.
    explicit EnvGuard(const char* name) : name_(name) {
        // The value is copied, because the pointer from getenv may not survive a later setenv. An
        // unset variable leaves old_ empty, which keeps it apart from one set to "".
        if (const char* v = std::getenv(name)) old_ = v;
    }
    ~EnvGuard() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

// Sets a file's modification time to a local date and time.
void stamp(const fs::path& p, int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    // The fields are access time, then modification time. The first mktime settles whether summer
    // time applies, which tm_isdst = -1 leaves open, and normalises tm in place, so the second
    // call gives the same instant.
    const utimbuf t{std::mktime(&tm), std::mktime(&tm)};
    // A failed ASSERT returns from this helper only; the calling SetUp carries on, with the
    // failure recorded.
    ASSERT_EQ(::utime(p.c_str(), &t), 0);
}

void make_script(const fs::path& p, const std::string& body) {
    // The "#!" line is what lets exec start the file directly, without a shell being asked to
    // interpret it.
    write_file(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
}

// The working window of the menu's commands, a message on the message line, and the
// outside world reset: no editor settings, LPT1 to a file in the test folder.
class Runner : public Sandbox {
protected:
    void SetUp() override {
        // The base comes first because dir is used below for the printer target.
        Sandbox::SetUp();
        ::unsetenv("VISUAL");
        ::unsetenv("EDITOR");
        set_env("KORVU_LPT1", (dir / "PRINTER.OUT").string());
        // Screen rows 3 to 24 become the window, so the gotoxy(1, 1) below means row 3 of the
        // screen. The hint is there so that a later check for an empty row 25 shows that the
        // command cleared it.
        con().window(1, 3, 80, 24);
        MESSAGE_LINE("hint of the screen before");
        con().gotoxy(1, 1);
    }
    void TearDown() override {
        // Tests register printers that live on their own stack, and those are gone by now.
        // Dropping the pointer here keeps the next test from reaching a dead object.
        use_printer(nullptr);
        use_meminfo(nullptr);
        Sandbox::TearDown();
    }
    // Rows 3..24, trailing blanks cut, empty rows at the end dropped.
    std::vector<std::string> window_rows() const {
        std::vector<std::string> rows;
        // row() counts from the top of the screen, not of the window, so index 0 of the result is
        // row 3. Empty rows above the last text are kept, and the expected lists must spell them
        // out as "".
        for (int y = 3; y <= 24; ++y) rows.push_back(row(y));
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }
    bool window_blank() const { return window_rows().empty(); }
    // As members these outlive TearDown and restore the four variables only when the fixture
    // itself is destroyed.
    EnvGuard visual_{"VISUAL"}, editor_{"EDITOR"}, path_{"PATH"}, lpt1_{"KORVU_LPT1"};
};

// ---- After-modes and a failed start -----------------------------------------------------

struct ModeCase {
    const char* what;
    std::uint8_t mode;
    int keys_taken;         // keys read after the program
    // Time on the scripted clock, which moves for a timed pause but not for a key wait.
    long long paused_ms;
    bool window_kept;
};

class AfterMode : public Runner, public ::testing::WithParamInterface<ModeCase> {};

// The program here is the command layer with a command it refuses, so it writes one line.
TEST_P(AfterMode, TidiesTheScreenAsAsked) {
    const ModeCase& c = GetParam();
    // Three keys are more than any case needs, so a surplus read shows up as a wrong count instead
    // of running the script dry. With one key taken, two are left and 3 - 2 = 1.
    keys->keys("xyz");
    RUN_PROGRAM(COMMAND_INTERPRETER, "/C FORMAT C:", c.mode);
    EXPECT_EQ(3 - static_cast<int>(keys->keys_left()), c.keys_taken);
    EXPECT_EQ(keys->clock_ms(), c.paused_ms);
    // A refused command is still a program that started, so there is no bell; the bell belongs to
    // a failed start, as in FailedStart below.
    EXPECT_EQ(keys->bells(), 0);
    EXPECT_EQ(row(25), "");
    if (c.window_kept) EXPECT_EQ(window_rows(), std::vector<std::string>{"Bad command or file name"});
    else EXPECT_TRUE(window_blank()) << screen();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AfterMode,
    ::testing::Values(ModeCase{"7 waits for a key then clears", AFTER_ANY_KEY, 1, 0, false},
                      ModeCase{"8 pauses five seconds then clears", AFTER_PAUSE, 0, 5000, false},
                      ModeCase{"9 clears at once", AFTER_CLEAR, 0, 0, false},
                      ModeCase{"10 keeps the screen", AFTER_KEEP_SCREEN, 0, 0, true}),
    [](const auto& info) { return name_of(info.param.what); });

class FailedStart : public Runner, public ::testing::WithParamInterface<std::uint8_t> {};

// Whatever the after-mode: the error line and a bell, a wait for a key instead of the
// pause, then the mode's tidying.
TEST_P(FailedStart, ReportsTheDosErrorAndWaitsForAKey) {
    const std::uint8_t mode = GetParam();
    // The text leaves the cursor in column 4, which shows that the error report returns to the
    // left edge before it moves down.
    WRITE("abc");
    keys->keys("xy");
    RUN_PROGRAM("C:\\DOS\\MEM.EXE", "/C", mode);
    // One of the two keys is gone in every mode, even in those that read none after a successful
    // run.
    EXPECT_EQ(keys->keys_left(), 1u);
    EXPECT_EQ(keys->bells(), 1);
    // The clock stands still for AFTER_PAUSE too, since the key wait replaces the five seconds.
    EXPECT_EQ(keys->clock_ms(), 0);
    EXPECT_EQ(row(25), "");
    if (mode == AFTER_KEEP_SCREEN) {
        // CR, two line feeds, the text; the line end leaves the cursor below it.
        EXPECT_EQ(window_rows(), (std::vector<std::string>{"abc", "", "  DOSERROR #2"}));
        // wherey is relative to the window. "abc" is on window row 1, two line feeds lead to row 3
        // for the error text, and its line end leaves the cursor on row 4.
        EXPECT_EQ(con().wherey(), 4);
        EXPECT_EQ(con().wherex(), 1);
    } else {
        EXPECT_TRUE(window_blank()) << screen();
    }
}

// std::to_string promotes the byte to int, so the test name ends in decimal digits and not in a
// raw character.
INSTANTIATE_TEST_SUITE_P(Modes, FailedStart, ::testing::Values(AFTER_ANY_KEY, AFTER_PAUSE, AFTER_CLEAR, AFTER_KEEP_SCREEN),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

TEST_F(Runner, OnlyTheTwoKnownProgramsStartAndTheirPathsIgnoreCase) {
    for (const char* path : {"c:\\command.com", "C:\\COMMAND.EXE", "COMMAND.COM", "D:\\COMMAND.COM", ""}) {
        SCOPED_TRACE(path);
        // Only the first path begins with a small c, and it alone is expected to start. For "" the
        // index reads the terminating null, so the empty path falls among those not found.
        EXPECT_EQ(dos_exec(path, ""), path[0] == 'c' ? 0 : DOS_FILE_NOT_FOUND);
    }
}

// ---- The editor -------------------------------------------------------------------------

class Editor : public Runner {
protected:
    void SetUp() override {
        Runner::SetUp();
        fs::create_directory(dir / "BIN");
        // PATH holds nothing but BIN, so editors installed on the host cannot be picked up. The
        // fake scripts still run because they name /bin/sh in full and use only shell built-ins.
        set_env("PATH", (dir / "BIN").string());
        // The name is in small letters while the tests ask for KORVU.DEF, so the recorded argument
        // shows that the file is found regardless of case and passed on under its name on disk.
        write_file(dir / "korvu.def", "\\\r\n");
    }
    // A fake editor that records its name and arguments, one a line, and appends to its
    // last argument.
    fs::path fake(const std::string& name) {
        const fs::path p = dir / "BIN" / name;
        // The empty loop "for last" runs through the arguments and leaves the final one in $last.
        // Called as "ed -w F", the script logs the lines ed, -w and F and appends "edited" to F.
        // The log is appended to, so a second start would show as well.
        make_script(p, "echo " + name + " >> '" + (dir / "ran.txt").string() +
                           "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + (dir / "ran.txt").string() +
                           "'\nfor last; do :; done\nprintf 'edited\\r\\n' >> \"$last\"\n");
        return p;
    }
    std::string ran() const { return read_file(dir / "ran.txt"); }
};

TEST_F(Editor, VisualWithArgumentsEditsTheDefaultsFileAsOneArgument) {
    const fs::path ed = fake("ed");
    // Quotes group words; nothing is expanded or run by a shell.
    set_env("VISUAL", "'" + ed.string() + "' --flag 'two words' $HOME;touch\\ GOTCHA");
    set_env("EDITOR", "vi");
    RUN_PROGRAM(TEXT_EDITOR, "KORVU.DEF", AFTER_CLEAR);
    // The quoted path and 'two words' each become one word without their quotes. In the last word
    // the backslash joins the space, while $ and ; stay plain characters, giving "$HOME;touch
    // GOTCHA". The file name is added as the final argument.
    EXPECT_EQ(ran(), "ed\n--flag\ntwo words\n$HOME;touch GOTCHA\nkorvu.def\n");
    EXPECT_EQ(read_file(dir / "korvu.def"), "\\\r\nedited\r\n");
    EXPECT_FALSE(fs::exists(dir / "GOTCHA"));
    EXPECT_EQ(keys->bells(), 0);
    EXPECT_EQ(row(25), "");
    EXPECT_TRUE(window_blank());
}

// One choice of editor: the two variables, the extra fakes put on PATH and the name expected in
// the log.
struct ChoiceCase {
    const char* what;
    const char* visual;  // nullptr: unset
    const char* editor;
    std::vector<std::string> on_path;
    const char* chosen;
};

class EditorChoice : public Editor, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(EditorChoice, TakesTheFirstThatIsGiven) {
    const ChoiceCase& c = GetParam();
    // These two are present in every case, so a variable that names one of them can always be
    // satisfied.
    for (const char* n : {"vis", "edi"}) fake(n);
    for (const std::string& n : c.on_path) fake(n);
    // A null pointer leaves the variable unset, as Runner::SetUp made it; an empty or blank string
    // really is set and tests a different path.
    if (c.visual) set_env("VISUAL", c.visual);
    if (c.editor) set_env("EDITOR", c.editor);
    RUN_PROGRAM(TEXT_EDITOR, "KORVU.DEF", AFTER_CLEAR);
    EXPECT_EQ(ran(), std::string(c.chosen) + "\nkorvu.def\n");
}

// The order is VISUAL, EDITOR, then editor, nano and vi on PATH. A blank or empty variable falls
// through to the next step: VISUAL "  " yields edi from EDITOR, and EDITOR "" yields vi from PATH.
INSTANTIATE_TEST_SUITE_P(
    Order, EditorChoice,
    ::testing::Values(ChoiceCase{"Visual before editor", "vis", "edi", {"editor"}, "vis"},
                      ChoiceCase{"Editor when visual unset", nullptr, "edi", {"editor"}, "edi"},
                      ChoiceCase{"Blank visual counts as unset", "  ", "edi", {}, "edi"},
                      ChoiceCase{"editor first on PATH", nullptr, nullptr, {"vi", "nano", "editor"}, "editor"},
                      ChoiceCase{"nano before vi", nullptr, nullptr, {"vi", "nano"}, "nano"},
                      ChoiceCase{"vi last", nullptr, "", {"vi"}, "vi"}),
    [](const auto& info) { return name_of(info.param.what); });

struct MissingCase {
    const char* what;
    const char* visual;
    int code;
};

class EditorMissing : public Editor, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(EditorMissing, IsADosErrorAndTheFileStaysAsItWas) {
    write_file(dir / "BIN" / "readonly", "#!/bin/sh\nexit 0\n");
    // This file has a valid "#!" line but no execute permission, so only the permission can be the
    // reason for DOS_ACCESS_DENIED.
    fs::permissions(dir / "BIN" / "readonly", fs::perms::owner_read | fs::perms::owner_write);
    // Commands without a "#!" line: exec refuses them, and no shell is asked to try.
    write_file(dir / "BIN" / "plain", "printf edited >> korvu.def\n");
    // Here the permission is right and the format is wrong, the reverse of the file above.
    fs::permissions(dir / "BIN" / "plain", fs::perms::owner_all);
    if (GetParam().visual) set_env("VISUAL", GetParam().visual);
    keys->keys("x");
    RUN_PROGRAM(TEXT_EDITOR, "KORVU.DEF", AFTER_KEEP_SCREEN);
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(keys->bells(), 1);
    EXPECT_EQ(window_rows(), (std::vector<std::string>{"", "", "  DOSERROR #" + std::to_string(GetParam().code)}));
    // Had a shell been given the file "plain" after exec refused it, the word "edited" would now
    // stand at the end of this file.
    EXPECT_EQ(read_file(dir / "korvu.def"), "\\\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditorMissing,
    ::testing::Values(MissingCase{"none on PATH", nullptr, DOS_FILE_NOT_FOUND},
                      MissingCase{"visual names no program", "no-such-editor -w", DOS_FILE_NOT_FOUND},
                      MissingCase{"visual unterminated quote", "vi 'KORVU", DOS_FILE_NOT_FOUND},
                      MissingCase{"visual not executable", "readonly", DOS_ACCESS_DENIED},
                      MissingCase{"visual not a program file", "plain", DOS_BAD_FORMAT}),
    [](const auto& info) { return name_of(info.param.what); });

// ---- DIR --------------------------------------------------------------------------------

class Dir : public Runner {
protected:
    void SetUp() override {
        Runner::SetUp();
        const fs::path g = dir / "GRFFILES";
        fs::create_directories(g / "SUB");
        write_file(g / "HPFILTER.GRF", std::string(1234, 'g'));
        write_file(g / "hpfilter.txt", std::string(10, 't'));
        write_file(g / "LOWPASS.GRF", "");
        write_file(g / "README", "12345");
        // The extension would match *.grf, yet this file appears in no expected listing, because
        // its name does not fit the eight-plus-three form.
        write_file(g / "a long host name.grf", "not a DOS name");
        // The stamps come after the writes, since writing a file sets its modification time anew.
        stamp(g / "HPFILTER.GRF", 1994, 11, 23, 10, 15);
        stamp(g / "hpfilter.txt", 1994, 11, 23, 14, 5);
        stamp(g / "LOWPASS.GRF", 1995, 1, 5, 0, 7);
        stamp(g / "README", 2003, 12, 31, 23, 59);
        stamp(g / "SUB", 1994, 3, 9, 12, 30);
    }
    // The screen is kept, so output from an earlier call stays in the window. A test that lists
    // twice must clear it in between.
    std::vector<std::string> listing(const std::string& args) {
        RUN_PROGRAM(COMMAND_INTERPRETER, "/C DIR " + args, AFTER_KEEP_SCREEN);
        return window_rows();
    }
};

// The name is padded to eight columns and the extension to three, with names from the host shown
// in capitals. Months and hours lose a leading zero, and the clock has twelve hours: 14:05 becomes
// 2:05p, 0:07 becomes 12:07a and 12:30 becomes 12:30p.
const char* const HPFILTER_GRF = "HPFILTER GRF     1234  11-23-94  10:15a";
const char* const HPFILTER_TXT = "HPFILTER TXT       10  11-23-94   2:05p";
const char* const LOWPASS_GRF = "LOWPASS  GRF        0   1-05-95  12:07a";
const char* const README_ = "README              5  12-31-03  11:59p";
const char* const SUB_DIR = "SUB          <DIR>      3-09-94  12:30p";

struct DirCase {
    const char* args;
    std::vector<std::string> entries;
};

class DirListing : public Dir, public ::testing::WithParamInterface<DirCase> {};

// The heading, the matching entries by name, the count line with the bytes free; the
// screen is left as it stands for the question that follows.
TEST_P(DirListing, ListsTheMatchingEntriesInDosStyle) {
    const DirCase& c = GetParam();
    std::vector<std::string> rows = listing(c.args);
    // The four extra rows are a blank, the heading, another blank and the count line.
    ASSERT_EQ(rows.size(), c.entries.size() + 4) << screen();
    // The free space depends on the host, so this row is matched by a pattern and removed before
    // the exact comparison. Directories count as files here: the full listing with SUB gives 5.
    EXPECT_TRUE(korvu::test::ere_whole(rows.back(), " {8}" + std::to_string(c.entries.size()) +
                                                        " File\\(s\\) +[0-9]+ bytes free"))
        << rows.back();
    rows.pop_back();
    std::vector<std::string> expected = {"", " Directory of  GRFFILES", ""};
    expected.insert(expected.end(), c.entries.begin(), c.entries.end());
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(keys->bells(), 0);
}

// A mask without an extension matches any extension, so HPFILTER finds both GRF and TXT. A
// folder's name, with or without the closing backslash, lists everything in it.
INSTANTIATE_TEST_SUITE_P(
    Masks, DirListing,
    ::testing::Values(DirCase{"GRFFILES\\HPFILTER.GRF", {HPFILTER_GRF}},
                      DirCase{"grffiles\\*.grf", {HPFILTER_GRF, LOWPASS_GRF}},
                      DirCase{"GRFFILES\\HPFILTER", {HPFILTER_GRF, HPFILTER_TXT}},
                      DirCase{"GRFFILES\\R?????", {README_}},
                      DirCase{"GRFFILES", {HPFILTER_GRF, HPFILTER_TXT, LOWPASS_GRF, README_, SUB_DIR}},
                      DirCase{"GRFFILES\\", {HPFILTER_GRF, HPFILTER_TXT, LOWPASS_GRF, README_, SUB_DIR}}),
    [](const auto& info) { return name_of(info.param.args); });

TEST_F(Dir, NothingToListSaysWhy) {
    // The folder exists, so the heading is printed before the search comes up empty. With a
    // missing folder or drive, the message stands alone.
    EXPECT_EQ(listing("GRFFILES\\NONE.GRF"), (std::vector<std::string>{"", " Directory of  GRFFILES", "", "File not found"}));
    con().clrscr();
    EXPECT_EQ(listing("NOWHERE\\HPFILTER.GRF"), std::vector<std::string>{"Path not found"});
    con().clrscr();
    ::unsetenv("KORVU_DRIVE_Q");
    EXPECT_EQ(listing("Q:\\GRFFILES\\HPFILTER.GRF"), std::vector<std::string>{"Drive not ready"});
}

TEST_F(Dir, ADriveLetterListsItsFolder) {
    // The guard must come before set_env, or it would save the test's value as the old one.
    EnvGuard drive("KORVU_DRIVE_D");
    set_env("KORVU_DRIVE_D", dir.string());
    const std::vector<std::string> rows = listing("D:\\GRFFILES\\LOWPASS.GRF");
    // ASSERT stops the test here if rows are missing, so the indexing below stays in range. One
    // entry and the four fixed rows make 5.
    ASSERT_EQ(rows.size(), 5u) << screen();
    EXPECT_EQ(rows[1], " Directory of  D:\\GRFFILES");
    EXPECT_EQ(rows[3], LOWPASS_GRF);
}

// ---- TYPE -------------------------------------------------------------------------------

// Every byte value, a Ctrl-Z in the middle and line ends of both kinds.
std::string graph_bytes() {
    std::string b;
    // The values include null, Ctrl-Z, CR and LF, so a copy that stops at an end mark or converts
    // line ends would differ from the original.
    for (int i = 0; i < 256; ++i) b += static_cast<char>(i);
    // The second copy of b lies behind the Ctrl-Z and proves that copying goes on past it: 256 + 5
    // + 256 = 517 bytes.
    return b + "\x1a\r\n\f\n" + b;
}

class Type : public Runner {
protected:
    void SetUp() override {
        Runner::SetUp();
        fs::create_directory(dir / "GRFFILES");
        write_file(dir / "GRFFILES" / "HPFILTER.GRF", graph_bytes());
    }
    void print(const std::string& redirection) {
        RUN_PROGRAM(COMMAND_INTERPRETER, "/C TYPE GRFFILES\\HPFILTER.GRF" + redirection, AFTER_PAUSE);
    }
};

class TypeTarget : public Type, public ::testing::WithParamInterface<const char*> {};

TEST_P(TypeTarget, CopiesTheFileByteForByteToLpt1) {
    // The text already in the target must survive, since even a single ">" adds to the printer's
    // file instead of replacing it.
    write_file(dir / "PRINTER.OUT", "earlier job");
    print(GetParam());
    EXPECT_EQ(read_file(dir / "PRINTER.OUT"), "earlier job" + graph_bytes());
    EXPECT_EQ(keys->clock_ms(), 5000);
    EXPECT_TRUE(window_blank()) << screen();
}

INSTANTIATE_TEST_SUITE_P(Spellings, TypeTarget, ::testing::Values(" > LPT1:", ">LPT1", " > prn", " >> LPT1:", " > Prn:"),
                         [](const auto& info) { return name_of(info.param); });

TEST_F(Type, TheFileIsOnePrinterJob) {
    // A target that begins with "|" is a command that gets the job on its standard input. It logs
    // "run" each time it starts, so a single line in runs.txt shows that the whole file went
    // through one process.
    set_env("KORVU_LPT1", "|sh -c 'echo run >> runs.txt; cat >> job.prn'");
    print(" > LPT1:");
    EXPECT_EQ(read_file(dir / "runs.txt"), "run\n");
    EXPECT_EQ(read_file(dir / "job.prn"), graph_bytes());
}

TEST_F(Type, AMissingFileIsReportedAndNothingPrinted) {
    RUN_PROGRAM(COMMAND_INTERPRETER, "/C TYPE GRFFILES\\NONE.GRF > LPT1:", AFTER_KEEP_SCREEN);
    EXPECT_EQ(window_rows(), std::vector<std::string>{"File not found - GRFFILES\\NONE.GRF"});
    // The target was not even created, so the source file is looked up before anything is opened
    // for printing.
    EXPECT_FALSE(fs::exists(dir / "PRINTER.OUT"));
}

TEST_F(Type, WithoutRedirectionTheFileIsShown) {
    write_file(dir / "NOTE.TXT", "first line\r\nsecond line\r\n");
    RUN_PROGRAM(COMMAND_INTERPRETER, "/C TYPE note.txt", AFTER_KEEP_SCREEN);
    EXPECT_EQ(window_rows(), (std::vector<std::string>{"first line", "second line"}));
}

// A printer that refuses the byte at one position a number of times, and can fail its job's end.
class StubbornPrinter : public Printer {
public:
    StubbornPrinter(std::size_t at, int refusals) : at_(at), refusals_(refusals) {}
    int put(char c) override {
        // The position is the number of bytes taken so far, and a refusal adds none, so the same
        // position is tried again. With at 3 and refusals 2, bytes 0 to 2 pass, byte 3 fails twice
        // and goes through on the third offer. A negative count is never reduced.
        if (got.size() == at_ && refusals_ != 0) {
            if (refusals_ > 0) --refusals_;
            return DOS_WRITE_FAULT;
        }
        got += c;
        return 0;
    }
    int end_job() override {
        ++ends;
        return end_result;
    }
    std::string got;
    int ends = 0;
    // A test may set this to an error code to make the end of the job fail after all bytes were
    // taken.
    int end_result = 0;

private:
    std::size_t at_;
    int refusals_;  // -1: for ever
};

TEST_F(Type, ARefusedByteIsOfferedAgainOnRetry) {
    StubbornPrinter p(3, 2);
    use_printer(&p);
    keys->keys("xRr");  // a key that is no answer is passed over
    RUN_PROGRAM(COMMAND_INTERPRETER, "/C TYPE GRFFILES\\HPFILTER.GRF > LPT1:", AFTER_KEEP_SCREEN);
    EXPECT_EQ(p.got, graph_bytes());
    EXPECT_EQ(p.ends, 1);
    EXPECT_EQ(keys->keys_left(), 0u);
    // Each refusal asks anew, and the answer is echoed in capitals: R and r both show as R. The x
    // leaves no trace on the screen.
    EXPECT_EQ(window_rows(), (std::vector<std::string>{"", "Write fault error writing device LPT1", "Abort, Retry, Fail?R", "",
                                                        "Write fault error writing device LPT1", "Abort, Retry, Fail?R"}));
}

TEST_F(Type, AbortOrFailEndsTheJobWhereItStood) {
    for (const char* answer : {"A", "f"}) {
        SCOPED_TRACE(answer);
        StubbornPrinter p(3, -1);
        use_printer(&p);
        keys->keys(answer);
        RUN_PROGRAM(COMMAND_INTERPRETER, "/C TYPE GRFFILES\\HPFILTER.GRF > LPT1:", AFTER_CLEAR);
        // Bytes 0 to 2 were accepted before the refusal and stay printed. The job is still closed,
        // exactly once, although it was cut short.
        EXPECT_EQ(p.got, graph_bytes().substr(0, 3));
        EXPECT_EQ(p.ends, 1);
        EXPECT_EQ(keys->keys_left(), 0u);
    }
}

TEST_F(Type, AnOffLineTargetIsAWriteFault) {
    // The folder does not exist, so the target cannot be opened. This leads to the same question
    // as a refused byte.
    set_env("KORVU_LPT1", (dir / "SWITCHED-OFF" / "LPT1.PRN").string());
    keys->keys("F");
    RUN_PROGRAM(COMMAND_INTERPRETER, "/C TYPE GRFFILES\\HPFILTER.GRF > LPT1:", AFTER_KEEP_SCREEN);
    EXPECT_EQ(window_rows(), (std::vector<std::string>{"", "Write fault error writing device LPT1", "Abort, Retry, Fail?F"}));
}

TEST_F(Type, AJobThePrinterDidNotTakeIsAWriteFault) {
    // With a refusal count of 0 every byte is taken, and only end_job reports the fault. No key is
    // scripted, because this fault is reported without the Abort, Retry, Fail question.
    StubbornPrinter p(0, 0);
    p.end_result = DOS_WRITE_FAULT;
    use_printer(&p);
    RUN_PROGRAM(COMMAND_INTERPRETER, "/C TYPE GRFFILES\\HPFILTER.GRF > LPT1:", AFTER_KEEP_SCREEN);
    EXPECT_EQ(p.got, graph_bytes());
    EXPECT_EQ(window_rows(), (std::vector<std::string>{"", "Write fault error writing device LPT1"}));
}

// ---- MEM --------------------------------------------------------------------------------

class Mem : public Runner {
protected:
    void figures(const std::string& text) {
        write_file(dir / "meminfo", text);
        use_meminfo((dir / "meminfo").c_str());
    }
};

// MemTotal, MemFree, MemAvailable and n more: 16 + 3 + n lines of the classified report.
std::string many_figures(int n) {
    std::string text = "MemTotal:        1000000 kB\nMemFree:          250000 kB\nMemAvailable:     600000 kB\n";
    // Counting from 101 keeps all names equally long: Figure101 carries 1 kB and Figure144 carries
    // 44 kB.
    for (int i = 1; i <= n; ++i) text += "Figure" + std::to_string(100 + i) + ":  " + std::to_string(i) + " kB\n";
    return text;
}

// Used is total minus free: 1,000,000 - 250,000 = 750,000. The tests that compare with this give
// SwapTotal but no free swap, so swap counts as fully used. The last line is MemAvailable.
const std::vector<std::string> SUMMARY = {
    "Memory Summary:",
    "",
    "  Type of Memory           Total =           Used +           Free",
    "  ---------------- -------------   --------------   --------------",
    "  Main                1,000,000K         750,000K         250,000K",
    "  Swap                    2,048K           2,048K               0K",
    "  ---------------- -------------   --------------   --------------",
    "  Total memory        1,002,048K         752,048K         250,000K",
    "",
    "  Largest executable program size  600,000K",
};

TEST_F(Mem, ClassifiedReportListsEveryFigureThenTheSummary) {
    figures("MemTotal:        1000000 kB\nMemFree:          250000 kB\nMemAvailable:     600000 kB\n"
            "SwapTotal:          2048 kB\nHugePages_Total:       0\n");
    RUN_PROGRAM(COMMAND_INTERPRETER, "/C MEM/C", AFTER_KEEP_SCREEN);
    // Sizes get thousands separators, and the K appears only where the input has a kB unit;
    // HugePages_Total is a bare count and stays 0.
    std::vector<std::string> expected = {
        "",
        "Memory of this host:",
        "",
        "  Name                           Size",
        "  -------------------- --------------",
        "  MemTotal                 1,000,000K",
        "  MemFree                    250,000K",
        "  MemAvailable               600,000K",
        "  SwapTotal                    2,048K",
        "  HugePages_Total                  0",
        "",
    };
    expected.insert(expected.end(), SUMMARY.begin(), SUMMARY.end());
    EXPECT_EQ(window_rows(), expected);
}

TEST_F(Mem, WithoutTheSwitchOnlyTheSummaryAndAWrongSwitchIsRefused) {
    figures("MemTotal: 1000000 kB\nMemFree: 250000 kB\nMemAvailable: 600000 kB\nSwapTotal: 2048 kB\n");
    RUN_PROGRAM(COMMAND_INTERPRETER, "/C MEM", AFTER_KEEP_SCREEN);
    std::vector<std::string> expected = {""};
    expected.insert(expected.end(), SUMMARY.begin(), SUMMARY.end());
    EXPECT_EQ(window_rows(), expected);

    con().clrscr();
    RUN_PROGRAM(COMMAND_INTERPRETER, "/C MEM /D", AFTER_KEEP_SCREEN);
    EXPECT_EQ(window_rows(), std::vector<std::string>{"Invalid switch - /D"});
    con().clrscr();
    // The path does not exist, and the message repeats it as given. No key is scripted, so a
    // single line sent through MORE must not pause.
    use_meminfo("NONE");
    RUN_PROGRAM(COMMAND_INTERPRETER, "/C MEM/C | MORE", AFTER_KEEP_SCREEN);
    EXPECT_EQ(window_rows(), std::vector<std::string>{"Cannot read NONE"});
}

// 63 lines in a window of 22 rows: a pause after each 21, none after the last page.
TEST_F(Mem, ThroughMoreAScreenfulAtATime) {
    figures(many_figures(44));
    // With no key scripted, the first pause throws, which freezes the screen with page one still
    // on it.
    EXPECT_THROW(RUN_PROGRAM(COMMAND_INTERPRETER, "/C MEM/C | MORE", AFTER_KEEP_SCREEN), ScriptExhausted);
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(row(4), "Memory of this host:");
    EXPECT_EQ(row(23), "  Figure113                       13K");
    EXPECT_EQ(row(24), "-- More --");

    con().clrscr();
    keys->keys("a").ext(SC_DOWN);  // an extended key is one key
    RUN_PROGRAM(COMMAND_INTERPRETER, "/C MEM/C | MORE", AFTER_KEEP_SCREEN);
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(screen().find("More"), std::string::npos) << screen();
    EXPECT_EQ(row(3), "  Figure135                       35K");
    EXPECT_EQ(row(23), "  Largest executable program size  600,000K");
}

TEST_F(Mem, WithoutMoreNoPause) {
    figures(many_figures(44));
    RUN_PROGRAM(COMMAND_INTERPRETER, "/C MEM/C", AFTER_KEEP_SCREEN);
    // The report scrolls through without stopping. Its final line end leaves the cursor on row 24,
    // so the last text is on row 23.
    EXPECT_EQ(row(23), "  Largest executable program size  600,000K");
}

// ---- Anything else ----------------------------------------------------------------------

class BadCommand : public Runner, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadCommand, IsRefusedAndRunsNothing) {
    RUN_PROGRAM(COMMAND_INTERPRETER, GetParam(), AFTER_KEEP_SCREEN);
    EXPECT_EQ(window_rows(), std::vector<std::string>{"Bad command or file name"});
    // The test folder starts out empty, so any entry, even the printer's file, would mean that
    // part of a refused command had been carried out.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0) << "something was made";
}

// The text must begin with /C, so "MEM/C | MORE" fails because its /C belongs to MEM. A
// redirection to a file, a second pipe or a filter other than MORE spoils the whole line, even
// when the command in front is a known one.
INSTANTIATE_TEST_SUITE_P(
    Texts, BadCommand,
    ::testing::Values("", "/C", "MEM/C | MORE", "/K DIR", "/C FORMAT C:", "/C MEM/C | SORT", "/C DIR | MORE | MORE",
                      "/C DIR > LIST.TXT", "/C TYPE LIST.TXT > LPT1: | MORE", "/C TYPE < LIST.TXT",
                      "/C touch LIST.TXT", "/C DIR;touch LIST.TXT", "/C echo x > LPT1:"),
    [](const auto& info) { return name_of(info.param); });

// ---- From the main menu -----------------------------------------------------------------

class MenuPrograms : public Editor {
protected:
    void SetUp() override {
        Editor::SetUp();
        // Names are looked up regardless of case, so the small-letter file from Editor::SetUp must
        // go before its namesake in capitals is written.
        fs::remove(dir / "korvu.def");
        fs::create_directory(dir / "DATFILES");
        write_file(dir / "KORVU.DEF", "\\\r\nA.DAT\r\n     5     20     5     45     0     1     0     0\r\n");
        write_file(dir / "DATFILES" / "A.DAT",
                   korvu::test::record_bytes(korvu::test::head_record(3, {0, 0, 0, 0}, "Test circuit", 4)));
        keys->keys("x").key(KEY_ENTER);  // past the start-up screen and the chooser
    }
};

TEST_F(MenuPrograms, AltEEditsTheDefaultsFileAndTheMenuComesBack) {
    set_env("VISUAL", fake("ed").string() + " -w");
    keys->alt('E');
    // The menu asks for another key once the editor is done, and the empty script then throws. The
    // exception is the way out of RUN_KORVU and shows that the menu was waiting again.
    EXPECT_THROW(RUN_KORVU(), ScriptExhausted);
    EXPECT_EQ(ran(), "ed\n-w\nKORVU.DEF\n");
    EXPECT_NE(read_file(dir / "KORVU.DEF").find("\r\nedited\r\n"), std::string::npos);
    EXPECT_NE(row(3).find("Using : A.DAT"), std::string::npos) << screen();
}

TEST_F(MenuPrograms, AltMPagesTheMemoryReportThenWaitsForAKey) {
    write_file(dir / "meminfo", many_figures(44));
    use_meminfo((dir / "meminfo").c_str());
    keys->alt('M').keys("12");  // the two pauses
    // The keys 1 and 2 are used up by the pauses, so the throw comes from the final wait, with its
    // prompt and the last page still on the screen.
    EXPECT_THROW(RUN_KORVU(), ScriptExhausted);
    EXPECT_EQ(row(25), " Press ANYKEY to Continue") << screen();
    EXPECT_EQ(row(23), "  Largest executable program size  600,000K");
}

}  // namespace
