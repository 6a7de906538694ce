// Hostile input at every prompt: lines far longer than the prompt takes (as pasted),
// control characters, characters beyond ASCII, and numbers no prompt can hold (1e4000, -0,
// nan, inf). Each prompt refuses what it cannot take in its usual way, and never stores a
// value that is not a number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "open_circuit/response.h"
#include "app/response_screen.h"
#include "open_circuit/circuit_file.h"
#include "edit/component_editor.h"
#include "edit/nodes.h"
#include "circuit/record.h"
#include "core/build.h"
#include "core/real6.h"
#include "core/runerror.h"
#include "files/defaults.h"
#include "files/header_edit.h"
#include "files/setup_files.h"
#include "files/state.h"
#include "console/console.h"
#include "dos/dos.h"
#include "ui/run_state.h"
#include "support.h"

using namespace korvu;
using korvu::test::read_file;
using korvu::test::Sandbox;
using korvu::test::write_file;
namespace fs = std::filesystem;

namespace {

// A line as pasted: far more than any prompt takes.
const std::string PASTED(300, '7');

template <class Row>
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

CircuitRecord file_record(const fs::path& p, int i) {
    const std::string b = read_file(p);
    CircuitRecord r;
    std::copy_n(b.begin() + i * RECORD_SIZE, RECORD_SIZE, r.b.begin());
    return r;
}

}  // namespace

// ---- the editor's "* " line ----

namespace {
struct EditorLine {
    const char* name;
    std::string typed;        // the whole line, key first
    const char* stored = "";  // V1 of the stored resistor as 6-byte hex; empty: a typing error
};
}  // namespace

class EditorLines : public Sandbox, public ::testing::WithParamInterface<EditorLine> {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        ASSERT_EQ(CIRCUIT_FILE.create("X.DAT"), 0);
        WRITE_RECORD(0, korvu::test::head_record(3, {0, 0, 0, 0}, "", 0));
        con().window(1, 3, 80, 24);
    }
};

TEST_P(EditorLines, AreStoredAsTheFirst78PositionsSayOrRefused) {
    const EditorLine& e = GetParam();
    keys->line(e.typed);
    EXPECT_THROW(EDIT_COMPONENTS(), ScriptExhausted);  // stopped at the next "* "
    const std::string s = screen();
    if (*e.stored == 0) {
        EXPECT_EQ(RECORD_COUNT(), 1);
        EXPECT_NE(s.find("TYPING ERROR"), std::string::npos) << s;
        return;
    }
    ASSERT_EQ(RECORD_COUNT(), 2) << s;
    EXPECT_EQ(s.find("TYPING ERROR"), std::string::npos) << s;
    const CircuitRecord r = file_record(dir / "X.DAT", 1);
    EXPECT_EQ(r.KIND(), K_R);
    EXPECT_EQ(korvu::test::hex6(r.V_bytes(1)), e.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, EditorLines,
    ::testing::Values(
        // Position 78 is the last one read; what is typed after it is ignored.
        EditorLine{"PastedTailAfterPosition78", "R 1 2 100" + std::string(69, ' ') + PASTED + "xyz",
                   "87 00 00 00 00 48"},
        EditorLine{"LetterAtPosition78", "R 1 2 100" + std::string(68, ' ') + "x"},
        EditorLine{"PastedDigits", "R 1 2 " + PASTED},            // 72 digits: beyond the 6-byte real
        EditorLine{"PastedNode", "R 1 " + PASTED},
        EditorLine{"ControlCharactersAreNotTyped", "R 1 2 1\x01\x1b\x1a" "00", "87 00 00 00 00 48"},
        EditorLine{"NonAscii", "R 1 2 1\x82" "00"},
        EditorLine{"NonAsciiKey", "\x82 1 2 100"},
        EditorLine{"Exponent", "R 1 2 1E4000"},
        EditorLine{"MinusZero", "R 1 2 -0"},
        EditorLine{"Nan", "R 1 2 nan"},
        EditorLine{"Inf", "R 1 2 inf"},
        EditorLine{"GainBeyondTheRealRange", "A 1 2 3 9999"},
        EditorLine{"NodeBeyondAByte", "R 1 99999999999 100"}),
    row_name<EditorLine>);

// ---- the node definitions ----

namespace {
struct NodeAnswer {
    const char* name;
    std::string typed;
    int prompts;  // "Define NODEIN" prompts before 1 is taken
};
}  // namespace

class NodeAnswers : public Sandbox, public ::testing::WithParamInterface<NodeAnswer> {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        ASSERT_EQ(CIRCUIT_FILE.create("X.DAT"), 0);
        WRITE_RECORD(0, korvu::test::head_record(3, {0, 0, 0, 0}, "", 0));
        WRITE_RECORD(1, korvu::test::record(K_R, {1, 2, 0, 0}, {100}));
        WRITE_RECORD(2, korvu::test::record(K_R, {2, 3, 0, 0}, {100}));
        con().window(1, 3, 80, 24);
    }
};

TEST_P(NodeAnswers, RepeatThePromptUntilANodeIsTyped) {
    const NodeAnswer& a = GetParam();
    keys->line(a.typed).line("1").line("2").line("3");
    DEFINE_NODES();
    EXPECT_EQ(NODEIN, 1);
    EXPECT_EQ(NODEOUT, 2);
    EXPECT_EQ(NODECOM, 3);
    const CircuitRecord h = file_record(dir / "X.DAT", 0);
    EXPECT_EQ(h.N(2), 1);
    EXPECT_EQ(keys->keys_left(), 0u);
    const std::string s = screen();
    int prompts = 0;
    for (auto p = s.find("Define NODEIN"); p != std::string::npos; p = s.find("Define NODEIN", p + 1)) ++prompts;
    EXPECT_EQ(prompts, a.prompts) << s;
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, NodeAnswers,
    ::testing::Values(NodeAnswer{"Pasted", PASTED, 2},
                      // Blanks beyond what the prompt takes: a blank line, passed over.
                      NodeAnswer{"PastedBlanks", std::string(130, ' ') + "2", 1},
                      NodeAnswer{"ControlCharactersAlone", "\x01\x1b\x1a", 1},
                      NodeAnswer{"NonAscii", "\x82", 2}, NodeAnswer{"Exponent", "1e4000", 2},
                      NodeAnswer{"MinusZero", "-0", 2}, NodeAnswer{"Nan", "nan", 2},
                      NodeAnswer{"Inf", "inf", 2}, NodeAnswer{"Beyond16Bits", "65537", 2}),
    row_name<NodeAnswer>);

// ---- the header edit (Alt-H) ----

class HeaderInput : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        ASSERT_EQ(CIRCUIT_FILE.create("X.DAT"), 0);
        WRITE_RECORD(0, korvu::test::head_record(3, {0, 0, 0, 0}, "Amplifier", 2));
        REV = 2;
        con().window(1, 3, 80, 24);
    }
    CircuitRecord head() const { return file_record(dir / "X.DAT", 0); }
};

TEST_F(HeaderInput, APastedMessageKeeps45CharactersWithoutControlCharacters) {
    keys->key('Y').line("\x01" "Filter \x82\x1b" + PASTED).key('N').key('N').key(13);
    EDIT_HEADER();
    EXPECT_EQ(head().MESSAGE(), "Filter \x82" + std::string(37, '7'));
}

namespace {
struct RevEntry {
    const char* name;
    std::string typed;
    int rev;
};
}  // namespace
class HeaderRevisions : public HeaderInput, public ::testing::WithParamInterface<RevEntry> {};

TEST_P(HeaderRevisions, KeepTheRevisionUnlessAWholeNumberInRange) {
    keys->key('N').key('Y').line(GetParam().typed).key('N').key(13);
    EDIT_HEADER();
    EXPECT_EQ(head().REV(), GetParam().rev);
    EXPECT_EQ(REV, GetParam().rev);
    EXPECT_EQ(head().VER(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, HeaderRevisions,
    ::testing::Values(RevEntry{"Pasted", PASTED, 2}, RevEntry{"NonAscii", "\x82", 2},
                      RevEntry{"ControlCharactersAreNotTyped", "1\x01\x1b" "7", 17},
                      RevEntry{"Exponent", "1e4000", 2}, RevEntry{"MinusZero", "-0", 0},
                      RevEntry{"Nan", "nan", 2}, RevEntry{"Inf", "inf", 2}),
    row_name<RevEntry>);

// ---- the defaults dialog ----

namespace {
struct DialogEntry {
    const char* name;
    std::string typed;
    int f_code;
};
}  // namespace
class Dialog : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        con().window(1, 3, 80, 24);
    }
};
class DialogNumbers : public Dialog, public ::testing::WithParamInterface<DialogEntry> {};

TEST_P(DialogNumbers, KeepTheValueUnlessA16BitNumberIsTyped) {
    keys->line(GetParam().typed);
    for (int i = 0; i < 5; ++i) keys->key(13);  // four numbers and the drive
    DEFAULTS_DIALOG();
    EXPECT_EQ(DEFAULTS.F_CODE, GetParam().f_code);
    EXPECT_EQ(keys->keys_left(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, DialogNumbers,
    ::testing::Values(DialogEntry{"Pasted", PASTED, 5}, DialogEntry{"NonAscii", "\x82" "7", 5},
                      DialogEntry{"ControlCharactersAreNotTyped", "1\x01\x1b" "2", 12},
                      DialogEntry{"Exponent", "1e4000", 5}, DialogEntry{"MinusZero", "-0", 0},
                      DialogEntry{"Nan", "nan", 5}, DialogEntry{"Inf", "inf", 5}),
    row_name<DialogEntry>);

TEST_F(Dialog, DriveEntries) {
    struct Case {
        std::string typed, after_dialog, after_validation;
    };
    const Case cases[] = {
        {"d" + PASTED, "D77777777777", "D77777777777"},
        {"\x01\x1b" "e", "E", "E"},
        {"\x82", "\x82", "\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.substr(0, 8));
        DEFAULTS = Defaults{};
        for (int i = 0; i < 5; ++i) keys->key(13);
        keys->line(c.typed);
        DEFAULTS_DIALOG();
        EXPECT_EQ(DEFAULTS.DRIVE_2.str(), c.after_dialog);
        VALIDATE_DEFAULTS();
        EXPECT_EQ(DEFAULTS.DRIVE_2.str(), c.after_validation);
    }
}

// ---- the chooser's typed name ----

namespace {
struct NameEntry {
    const char* name;
    std::string typed;
    const char* file;  // the file made; empty: a typing error first
};
}  // namespace
class ChooserNames : public Sandbox, public ::testing::WithParamInterface<NameEntry> {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        con().window(1, 3, 80, 24);
        fs::create_directories(dir / "DATFILES");
        write_file(dir / "KORVU.DEF", "\\\r\nNONE.DAT\r\n     5     20     5     45     0     1     0     0\r\n");
    }
};

TEST_P(ChooserNames, MakeAFileOrGiveATypingError) {
    const NameEntry& e = GetParam();
    keys->line(e.typed);
    if (*e.file == 0) keys->line("ok");
    keys->line("message");
    SETUP_FILES();
    const std::string want = *e.file ? e.file : "OK.DAT";
    EXPECT_EQ(DATAFILE_NAME.str(), want);
    EXPECT_TRUE(dos_exists("DATFILES\\" + want));
    EXPECT_EQ(keys->bells(), *e.file ? 0 : 6);
    EXPECT_EQ(keys->keys_left(), 0u);
    // Nothing was made outside the data folder.
    for (const auto& f : fs::directory_iterator(dir))
        EXPECT_TRUE(f.path().filename() == "DATFILES" || f.path().filename() == "GRFFILES" ||
                    f.path().filename() == "KORVU.DEF")
            << f.path();
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, ChooserNames,
    ::testing::Values(NameEntry{"PastedIsCutToEight", "abcdefgh" + PASTED, "ABCDEFGH.DAT"},
                      // Esc is not among them: at the name entry it opens the defaults dialog.
                      NameEntry{"ControlCharactersAreNotTyped", "\x01" "ab\x02" "c", "ABC.DAT"},
                      NameEntry{"ControlCharactersAlone", "\x01\x02", ""},
                      NameEntry{"NonAscii", "\x82t", "\x82T.DAT"},
                      NameEntry{"ExponentIsAName", "1e4000", "1E4000.DAT"},
                      NameEntry{"MinusZeroIsAName", "-0", "-0.DAT"},
                      NameEntry{"PastedSeparators", std::string(30, '\\'), ""},
                      NameEntry{"PastedDots", std::string(30, '.'), ""}),
    row_name<NameEntry>);

// ---- the response screen's frequency ----

class FrequencyInput : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        con().window(1, 3, 80, 24);
        ASSERT_EQ(CIRCUIT_FILE.create("D.DAT"), 0);
        WRITE_RECORD(0, korvu::test::head_record(3, {3, 1, 2, 3}, "", 0));
        WRITE_RECORD(1, korvu::test::record(K_R, {1, 2, 0, 0}, {1000}));
        WRITE_RECORD(2, korvu::test::record(K_R, {2, 3, 0, 0}, {1000}));
        NONODES = 3;
        NODEIN = 1;
        NODEOUT = 2;
        NODECOM = 3;
    }
    // The first result row, or empty when the line ended the screen.
    std::string first_row() {
        const std::string r = row(4);
        return r.rfind("Type Frequency", 0) == 0 ? std::string() : r;
    }
};

TEST_F(FrequencyInput, LinesThatAreNoFrequencyReturnToTheMenu) {
    const std::string lines[] = {
        "nan", "NaN", "inf", "-inf", "infinity", "1000\x82", "\x82",
        "1000" + std::string(40, ' '),  // cut to 35 characters, which end in blanks
    };
    for (const std::string& l : lines) {
        SCOPED_TRACE(l.substr(0, 10));
        con().clrscr();
        keys->line(l);
        RESPONSE_SCREEN();
        EXPECT_EQ(keys->keys_left(), 0u);
        EXPECT_TRUE(std::isfinite(to_ld(GAIN)) && std::isfinite(to_ld(ZIN)));
        EXPECT_EQ(to_ld(FREQ), 0.0L);
    }
}

TEST_F(FrequencyInput, MinusZeroAndControlCharactersAreFrequencies) {
    keys->line("-0").line("1\x01\x1b" "000").line("1e-4000").line("");
    RESPONSE_SCREEN();
    EXPECT_EQ(row(4).substr(0, 31), "             0.000       -6.021");  // no minus on the zero
    EXPECT_EQ(row(5).substr(0, 31), "          1000.000       -6.021");
    EXPECT_EQ(row(6).substr(0, 31), "             0.000       -6.021");
}

TEST_F(FrequencyInput, APastedNumberIsCutTo35Characters) {
    keys->line("1" + std::string(40, '0')).line("");
    RESPONSE_SCREEN();
    // 1 and 34 zeros: 1e34 Hz, which both builds can hold.
    const std::string r = row(4);
    const long double f = std::strtold(r.c_str(), nullptr);
    EXPECT_NEAR(f / 1e34L, 1.0L, 1e-9L) << r;
    EXPECT_NE(r.find("-6.021"), std::string::npos) << r;
}

TEST_F(FrequencyInput, AFrequencyBeyondTheBuildsRange) {
    WRITE_RECORD(3, korvu::test::record(K_C, {2, 3, 0, 0}, {1e-6L}));
    keys->line("1e4000").line("");
    if (BUILD_IS_REAL) {
        // Beyond the 6-byte real: no number, back to the menu.
        RESPONSE_SCREEN();
        EXPECT_EQ(to_ld(FREQ), 0.0L);
        EXPECT_EQ(first_row(), "");
        return;
    }
    // korvu-ext holds 1e4000, but its response overflows: refused and asked again, never a
    // row of "nan".
    RESPONSE_SCREEN();
    EXPECT_EQ(row(4), "Type Frequency (Hz) = 1e4000") << screen();
    EXPECT_EQ(row(5), "Type Frequency (Hz) =") << screen();
    EXPECT_EQ(keys->keys_left(), 0u);
}
