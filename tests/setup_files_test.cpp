#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/build.h"
#include "open_circuit/circuit_file.h"
#include "circuit/record.h"
#include "core/real6.h"
#include "core/runerror.h"
#include "files/setup_files.h"
#include "files/state.h"
#include "graph/graph_state.h"
#include "ui/run_state.h"
#include "console/console.h"
#include "console/headless.h"
#include "console/keys.h"
#include "ui/console_utils.h"
#include "app/menu.h"
#include "ui/viewer.h"
#include "dos/text_file.h"
#include "support.h"

using namespace korvu;
using korvu::test::read_file;
using korvu::test::Sandbox;
using korvu::test::write_file;
namespace fs = std::filesystem;

namespace {

const std::string FIXED_LINE3 = "     5     20     5     45     0     1     0     0";

// The screen at each pause: the messages shown before a pause are cleared right after it.
struct Shot {
    std::vector<std::string> rows;   // rows[y], trailing blanks cut
    std::vector<std::uint8_t> attr;  // attr[(y - 1) * 80 + x - 1]
    std::uint8_t at(int x, int y) const {
        return attr[static_cast<std::size_t>((y - 1) * SCREEN_COLS + x - 1)];
    }
};

class Recorder : public HeadlessBackend {
public:
    std::vector<Shot> pauses;
    void pause_ms(Console& c, int ms) override {
        // A loop that only pauses would never run out of keys: stop it here.
        if (pauses.size() >= 50) throw std::runtime_error("pausing without end");
        Shot s;
        s.rows.emplace_back();
        for (int y = 1; y <= SCREEN_ROWS; ++y) {
            std::string r = c.row_utf8(y);
            while (!r.empty() && r.back() == ' ') r.pop_back();
            s.rows.push_back(r);
            for (int x = 1; x <= SCREEN_COLS; ++x) s.attr.push_back(c.cell(x, y).attr);
        }
        pauses.push_back(s);
        HeadlessBackend::pause_ms(c, ms);
    }
};

std::string bytes(const CircuitRecord& r) { return korvu::test::record_bytes(r); }

CircuitRecord head(std::uint16_t ver, int nodes, int in, int out, int com, const std::string& msg,
                   std::int16_t rev) {
    return korvu::test::head_record(ver, {nodes, in, out, com}, msg, rev);
}

// A component record whose every byte is first filled with a pattern, so that bytes the
// upgrade must not touch are visible.
CircuitRecord part(Kind k, int n1, int n2, int n3, int n4, const std::vector<long double>& v) {
    CircuitRecord r;
    for (std::size_t i = 0; i < r.b.size(); ++i) r.b[i] = static_cast<std::uint8_t>(0x40 + i);
    r.set_VER(0);
    r.set_N(1, static_cast<std::uint8_t>(n1));
    r.set_N(2, static_cast<std::uint8_t>(n2));
    r.set_N(3, static_cast<std::uint8_t>(n3));
    r.set_N(4, static_cast<std::uint8_t>(n4));
    r.set_KIND(k);
    for (std::size_t i = 0; i < v.size(); ++i) real6_encode(v[i], r.V_bytes(static_cast<int>(i) + 1));
    return r;
}

void set_hex(CircuitRecord& r, int k, const char* hex) {
    std::istringstream in(hex);
    for (int i = 0; i < REAL6_SIZE; ++i) {
        unsigned v;
        in >> std::hex >> v;
        r.V_bytes(k)[i] = static_cast<std::uint8_t>(v);
    }
}

std::string def_file(const std::string& drive, const std::string& name, const std::string& numbers) {
    return drive + "\r\n" + name + "\r\n" + numbers + "\r\n\r\n" +
           "! F_CODE  SCALE  TOP   LINES  LPT   COND   EMPH  DOUBLE\r\n\r\n" +
           "! Defaults file for KORVU V3.20   -   " + korvu::test::TEST_DAY_TEXT + "\r\n";
}

// The expected row of chooser names: they start at columns 4, 17, 30, 43, 56 and 69.
std::string names_row(const std::vector<std::string>& names) {
    std::string s(SCREEN_COLS, ' ');
    for (std::size_t i = 0; i < names.size(); ++i) s.replace(3 + 13 * i, names[i].size(), names[i]);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

class SetupFiles : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        rec = std::make_shared<Recorder>();
        con().set_backend(rec);
        keys = rec;
        // Values a start never has, so the tests see what opening sets.
        NONODES = NODEIN = NODEOUT = NODECOM = REV = -1;
        SUPERIMPOSE = true;
        ENHANCED = true;
        CLEAR_DATA = false;
        START_FREQ = WorkReal(5);
        END_FREQ = WorkReal(5);
        ::unsetenv("KORVU_DRIVE_Q");
        ::unsetenv("KORVU_DRIVE_X");
        con().window(1, 3, 80, 24);
        con().clrscr();
    }
    void TearDown() override {
        ::unsetenv("KORVU_DRIVE_Q");
        Sandbox::TearDown();
    }

    void defaults_naming(const std::string& name, const std::string& drive = "\\") {
        write_file(dir / "KORVU.DEF", drive + "\r\n" + name + "\r\n" + FIXED_LINE3 + "\r\n");
    }
    void circuit(const std::string& name, const std::string& content) {
        fs::create_directories(dir / "DATFILES");
        write_file(dir / "DATFILES" / name, content);
    }
    std::string circuit_bytes(const std::string& name) const { return read_file(dir / "DATFILES" / name); }
    std::string defaults_line(int n) const {
        std::string s = read_file(dir / "KORVU.DEF");
        for (int i = 1; i < n; ++i) s = s.substr(s.find("\r\n") + 2);
        return s.substr(0, s.find("\r\n"));
    }
    // The highlighted text in the working window.
    std::string highlighted() const {
        for (int y = 3; y <= 24; ++y) {
            std::string t;
            for (int x = 1; x <= SCREEN_COLS; ++x)
                if (con().cell(x, y).attr == ATTR_HIGHLIGHT) t += static_cast<char>(con().cell(x, y).ch);
            if (!t.empty()) {
                t = t.substr(t.find_first_not_of(' '));
                return t.substr(0, t.find_last_not_of(' ') + 1);
            }
        }
        return "";
    }
    std::set<std::string> tree() const {
        std::set<std::string> s;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            s.insert(fs::relative(e.path(), dir).generic_string());
        return s;
    }

    std::shared_ptr<Recorder> rec;
};

TEST_F(SetupFiles, FirstRunWithoutDefaultsCreatesTheTypedCircuit) {
    keys->key('N').line("hpfilter").line("Low pass filter");
    SETUP_FILES();
    EXPECT_TRUE(fs::is_directory(dir / "DATFILES"));
    EXPECT_TRUE(fs::is_directory(dir / "GRFFILES"));
    EXPECT_EQ(DAT_PATH.str(), "DATFILES\\");
    EXPECT_EQ(GRF_PATH.str(), "GRFFILES\\");
    EXPECT_EQ(DATAFILE_NAME.str(), "HPFILTER.DAT");
    EXPECT_EQ(circuit_bytes("HPFILTER.DAT"), bytes(head(3, 0, 0, 0, 0, "Low pass filter", 0)));
    ASSERT_TRUE(CIRCUIT_FILE.is_open());
    EXPECT_EQ(RECORD_COUNT(), 1);
    EXPECT_EQ(NONODES, 0);
    EXPECT_EQ(NODEIN, 0);
    EXPECT_EQ(NODEOUT, 0);
    EXPECT_EQ(NODECOM, 0);
    EXPECT_EQ(REV, 0);
    EXPECT_EQ(read_file(dir / "KORVU.DEF"), def_file("\\", "HPFILTER.DAT", FIXED_LINE3));
    EXPECT_EQ(keys->bells(), 6);  // the defaults report only
    EXPECT_TRUE(START_FREQ == WorkReal(0));
    EXPECT_TRUE(END_FREQ == WorkReal(0));
    EXPECT_FALSE(SUPERIMPOSE);
    EXPECT_TRUE(CLEAR_DATA);
    // No names: the chooser reads no key and the prompt replaces the new-file entry on row 4.
    EXPECT_NE(row(1).find("****"), std::string::npos);
    EXPECT_EQ(row(3), "     Files available :-");
    EXPECT_EQ(row(6), "     Type name of datafile required  -  hpfilter");
    EXPECT_EQ(row(7), "");
    EXPECT_EQ(row(8), "    Type in Message  -   Low pass filter");
    EXPECT_EQ(row(25), "");
    EXPECT_TRUE(con().cursor_visible());
}

TEST_F(SetupFiles, TheHeadIsWrittenBeforeTheMessageIsAskedFor) {
    // A break at the message prompt ends the program there: the file must already open.
    keys->key('N').line("new");
    EXPECT_THROW(SETUP_FILES(), ScriptExhausted);
    EXPECT_EQ(circuit_bytes("NEW.DAT"), bytes(head(3, 0, 0, 0, 0, "", 0)));
}

TEST_F(SetupFiles, AFailedFirstWriteLeavesNoEmptyFile) {
    defaults_naming("HPFILTER.DAT");
    keys->line("full").line("never asked");
    limit_record_writes(0);  // as on a full disk
    try {
        SETUP_FILES();
        FAIL() << "no run error";
    } catch (const RunError& e) {
        EXPECT_EQ(e.code, RT_DISK_WRITE);
    }
    EXPECT_FALSE(fs::exists(dir / "DATFILES" / "FULL.DAT"));
    EXPECT_EQ(keys->keys_left(), std::string("never asked\r").size()) << "no message asked for";
}

TEST_F(SetupFiles, MessageIsCutToFortyFiveCharacters) {
    defaults_naming("HPFILTER.DAT");
    keys->line("big").line(std::string(60, 'm'));
    SETUP_FILES();
    EXPECT_EQ(circuit_bytes("BIG.DAT"), bytes(head(3, 0, 0, 0, 0, std::string(45, 'm'), 0)));
}

TEST_F(SetupFiles, TypedAheadKeysAreDiscardedBeforeTheName) {
    defaults_naming("HPFILTER.DAT");
    keys->ahead("zz").line("abc").line("");
    SETUP_FILES();
    EXPECT_EQ(DATAFILE_NAME.str(), "ABC.DAT");
    EXPECT_EQ(circuit_bytes("ABC.DAT"), bytes(head(3, 0, 0, 0, 0, "", 0)));
}

class Chooser : public SetupFiles {
protected:
    // Seven files, made in reverse order so the listing has to be sorted.
    void seven(const std::string& selected) {
        for (std::size_t i = SEVEN.size(); i-- > 0;) {
            const auto rev = static_cast<std::int16_t>(i + 1);
            circuit(SEVEN[i] + ".DAT", bytes(head(3, 0, 0, 0, 0, SEVEN[i], rev)));
        }
        defaults_naming(selected);
    }
    const std::vector<std::string> SEVEN = {"ALPHA", "B", "CHARLIE", "D", "ECHO", "F", "GOLF"};
};

TEST_F(Chooser, LayoutOfTheList) {
    seven("B.DAT");
    EXPECT_THROW(SETUP_FILES(), ScriptExhausted);
    EXPECT_EQ(row(3), "     Files available :-");
    EXPECT_EQ(row(4), "");
    EXPECT_EQ(row(5), names_row({"ALPHA", "B", "CHARLIE", "D", "ECHO", "F"}));
    EXPECT_EQ(row(6), names_row({"GOLF"}));
    EXPECT_EQ(row(7), "");
    EXPECT_EQ(row(8), " **** NEW FILE ****");
    EXPECT_EQ(con().cell(15, 5).attr, ATTR_NORMAL);
    for (int x = 16; x <= 18; ++x) EXPECT_EQ(con().cell(x, 5).attr, ATTR_HIGHLIGHT) << x;
    EXPECT_EQ(con().cell(19, 5).attr, ATTR_NORMAL);
    EXPECT_EQ(con().cell(1, 8).attr, ATTR_NORMAL);
    EXPECT_EQ(row(25), " Use ←↕→ to highlight option , then ◄─┘ to select");
    EXPECT_FALSE(con().cursor_visible());
}

TEST_F(Chooser, AnAbsentDefaultNameHighlightsTheNewFileEntry) {
    seven("NOTHERE.DAT");
    keys->ext(SC_UP);
    EXPECT_THROW(SETUP_FILES(), ScriptExhausted);
    EXPECT_EQ(highlighted(), "GOLF");  // the last name in sorted order
    for (int x = 1; x <= 20; ++x) EXPECT_EQ(con().cell(x, 8).attr, ATTR_NORMAL);
}

namespace {
struct Moves {
    std::vector<int> scans;
    const char* plain;
    const char* want;
};
}  // namespace
class ChooserMoves : public Chooser, public ::testing::WithParamInterface<Moves> {};

TEST_P(ChooserMoves, FollowTheRules) {
    seven("B.DAT");
    for (int s : GetParam().scans) keys->ext(s);
    keys->keys(GetParam().plain);
    EXPECT_THROW(SETUP_FILES(), ScriptExhausted);
    EXPECT_EQ(highlighted(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ChooserMoves,
    ::testing::Values(Moves{{}, "", "B"}, Moves{{SC_DOWN}, "", "GOLF"}, Moves{{SC_LEFT, SC_DOWN}, "", "GOLF"},
                      Moves{{SC_DOWN, SC_DOWN}, "", "**** NEW FILE ****"},
                      Moves{{SC_DOWN, SC_DOWN, SC_UP}, "", "GOLF"},
                      Moves{{SC_DOWN, SC_DOWN, SC_LEFT, SC_RIGHT, SC_DOWN}, "", "**** NEW FILE ****"},
                      Moves{{SC_DOWN, SC_RIGHT}, "", "GOLF"}, Moves{{SC_DOWN, SC_LEFT}, "", "GOLF"},
                      Moves{{SC_DOWN, SC_UP}, "", "ALPHA"}, Moves{{SC_UP}, "", "B"},
                      Moves{{SC_RIGHT, SC_RIGHT, SC_RIGHT, SC_RIGHT}, "", "F"},
                      Moves{{SC_RIGHT, SC_RIGHT, SC_RIGHT, SC_RIGHT, SC_RIGHT}, "", "F"},
                      Moves{{SC_LEFT, SC_LEFT}, "", "ALPHA"}, Moves{{SC_HOME, SC_PGDN, SC_F1}, "x\x1b", "B"}),
    [](const auto& info) {
        const std::string plain = info.param.plain;
        return korvu::test::scan_names(info.param.scans) + (plain.empty() ? "" : "_" + korvu::test::name_of(plain));
    });

TEST_F(Chooser, EnterOpensTheHighlightedFile) {
    seven("B.DAT");
    keys->ext(SC_DOWN).key(13);
    SETUP_FILES();
    EXPECT_EQ(DATAFILE_NAME.str(), "GOLF.DAT");
    EXPECT_EQ(REV, 7);
    EXPECT_EQ(defaults_line(2), "GOLF.DAT");
    EXPECT_EQ(circuit_bytes("GOLF.DAT"), bytes(head(3, 0, 0, 0, 0, "GOLF", 7)));
    EXPECT_EQ(row(25), "");
    EXPECT_TRUE(con().cursor_visible());
}

TEST_F(Chooser, EnterOnTheNewFileEntryAsksForAName) {
    seven("B.DAT");
    keys->ext(SC_DOWN).ext(SC_DOWN).key(13).line("fresh").line("New one");
    SETUP_FILES();
    EXPECT_EQ(DATAFILE_NAME.str(), "FRESH.DAT");
    EXPECT_EQ(circuit_bytes("FRESH.DAT"), bytes(head(3, 0, 0, 0, 0, "New one", 0)));
    EXPECT_EQ(row(8), "     Type name of datafile required  -  fresh");
    EXPECT_EQ(row(10), "    Type in Message  -   New one");
}

class ChooserSort : public SetupFiles, public ::testing::WithParamInterface<const char*> {};

TEST_P(ChooserSort, SortsByCharacterCodesAndTheSelectionFollowsItsName) {
    const std::vector<std::string> names = {"Z",  "_X", "1A", "AB",  "ABC",      "A",
                                            "M$", "~Q", "B2", "B10", "ZZZZZZZZ", "0"};
    for (const std::string& n : names) circuit(n + ".DAT", bytes(head(3, 0, 0, 0, 0, n, 0)));
    circuit("NOTES.TXT", "not listed");
    defaults_naming(std::string(GetParam()) + ".DAT");
    EXPECT_THROW(SETUP_FILES(), ScriptExhausted);
    EXPECT_EQ(row(5), names_row({"0", "1A", "A", "AB", "ABC", "B10"}));
    EXPECT_EQ(row(6), names_row({"B2", "M$", "Z", "ZZZZZZZZ", "_X", "~Q"}));
    EXPECT_EQ(highlighted(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Names, ChooserSort, ::testing::Values("0", "A", "ABC", "B2", "ZZZZZZZZ", "~Q"),
                         [](const auto& info) { return korvu::test::name_of(info.param); });

TEST_F(Chooser, ListsAtMost102NamesAndAnyFileCanStillBeTyped) {
    std::set<std::string> all;
    for (int i = 0; i < 103; ++i) {
        char n[8];
        std::snprintf(n, sizeof n, "F%03d", i);
        all.insert(n);
        circuit(std::string(n) + ".DAT", bytes(head(3, 0, 0, 0, 0, n, static_cast<std::int16_t>(i))));
    }
    defaults_naming("NONE.DAT");
    keys->ext(SC_UP);
    EXPECT_THROW(SETUP_FILES(), ScriptExhausted);
    std::vector<std::string> shown;
    for (int y = 5; y <= 21; ++y) {
        std::istringstream in(row(y));
        for (std::string w; in >> w;) shown.push_back(w);
    }
    ASSERT_EQ(shown.size(), 102u);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(row(22), "");
    EXPECT_EQ(row(23), " **** NEW FILE ****");
    EXPECT_EQ(highlighted(), shown.back());
    for (const std::string& s : shown) all.erase(s);
    ASSERT_EQ(all.size(), 1u);
    const std::string missing = *all.begin();

    CIRCUIT_FILE.close();
    con().clrscr();
    keys->key(13).line(missing);  // the highlight is on the new-file entry
    SETUP_FILES();
    EXPECT_EQ(DATAFILE_NAME.str(), missing + ".DAT");
    EXPECT_EQ(REV, std::stoi(missing.substr(1)));
    EXPECT_EQ(keys->keys_left(), 0u);
}

namespace {
struct Typed {
    const char* typed;
    const char* file;
    bool existing;
};
}  // namespace
class TypedNames : public SetupFiles, public ::testing::WithParamInterface<Typed> {};

TEST_P(TypedNames, OpenOrCreate) {
    circuit("HPFILTER.DAT", bytes(head(3, 4, 1, 2, 4, "existing", 5)));
    defaults_naming("NONE.DAT");
    keys->key(13).line(GetParam().typed);
    if (!GetParam().existing) keys->line("made");
    SETUP_FILES();
    EXPECT_EQ(DATAFILE_NAME.str(), GetParam().file);
    EXPECT_EQ(defaults_line(2), GetParam().file);
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(keys->bells(), 0);
    if (GetParam().existing) {
        EXPECT_EQ(REV, 5);
        EXPECT_EQ(NONODES, 4);
        EXPECT_EQ(circuit_bytes("HPFILTER.DAT"), bytes(head(3, 4, 1, 2, 4, "existing", 5)));
    } else {
        EXPECT_EQ(REV, 0);
        EXPECT_EQ(NONODES, 0);
        EXPECT_EQ(circuit_bytes(GetParam().file), bytes(head(3, 0, 0, 0, 0, "made", 0)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, TypedNames,
    ::testing::Values(Typed{"hpfilter", "HPFILTER.DAT", true}, Typed{"HpFilter.dat", "HPFILTER.DAT", true},
                      Typed{"hpfilterXYZ.DAT", "HPFILTER.DAT", true}, Typed{"HPFILTER.TXT", "HPFILTER.DAT", true},
                      Typed{"new", "NEW.DAT", false}, Typed{"new.txt", "NEW.DAT", false},
                      Typed{"a-b$_1", "A-B$_1.DAT", false}, Typed{"x.", "X.DAT", false}),
    [](const auto& info) { return korvu::test::name_of(info.param.typed); });

class BadNames : public SetupFiles, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadNames, GiveATypingErrorAndTouchNothingOutsideTheDataFolder) {
    circuit("HPFILTER.DAT", bytes(head(3, 0, 0, 0, 0, "existing", 5)));
    fs::create_directory(dir / "DATFILES" / "A");  // a separator must not reach into it
    defaults_naming("NONE.DAT");
    keys->key(13).line(GetParam()).line("ok").line("m");
    SETUP_FILES();
    EXPECT_EQ(DATAFILE_NAME.str(), "OK.DAT");
    EXPECT_EQ(keys->bells(), 6);
    EXPECT_EQ(keys->clock_ms(), 3000);
    ASSERT_EQ(rec->pauses.size(), 1u);
    const Shot& s = rec->pauses[0];
    EXPECT_EQ(s.rows[7], "     TYPING ERROR");
    for (int x = 1; x <= 77; ++x) EXPECT_EQ(s.at(x, 7), ATTR_BLINK) << x;
    EXPECT_EQ(row(7), "     Type name of datafile required  -  ok");
    EXPECT_EQ(row(9), "    Type in Message  -   m");
    EXPECT_EQ(con().attr(), ATTR_NORMAL);
    EXPECT_TRUE(con().cursor_visible());
    EXPECT_EQ(tree(), (std::set<std::string>{"KORVU.DEF", "DATFILES", "DATFILES/A", "DATFILES/HPFILTER.DAT",
                                             "DATFILES/OK.DAT", "GRFFILES"}));
}

INSTANTIATE_TEST_SUITE_P(Names, BadNames,
                         ::testing::Values("", ".DAT", ".", "..", "a\\b", "..\\x", "\\x", "a/b", "/tmp/x", "c:x",
                                           "a b", "  ", "a*b", "a?b", "a|b", "<x>", "a\"b", "a+b"),
                         [](const auto& info) { return korvu::test::name_of(info.param); });

TEST_F(SetupFiles, ExistingFileLoadsItsHeader) {
    const std::string content =
        bytes(head(3, 5, 1, 4, 5, "Amplifier", 7)) + bytes(part(K_R, 1, 2, 0, 0, {1000}));
    circuit("AMP.DAT", content);
    defaults_naming("AMP.DAT");
    keys->key(13);
    SETUP_FILES();
    EXPECT_EQ(NONODES, 5);
    EXPECT_EQ(NODEIN, 1);
    EXPECT_EQ(NODEOUT, 4);
    EXPECT_EQ(NODECOM, 5);
    EXPECT_EQ(REV, 7);
    EXPECT_EQ(circuit_bytes("AMP.DAT"), content);
    EXPECT_EQ(keys->clock_ms(), 0);
    EXPECT_EQ(screen().find("UPDATING"), std::string::npos);
}

class ShortCircuitFile : public SetupFiles, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ShortCircuitFile, EndsWithTheReadError) {
    circuit("SHORT.DAT", std::string(GetParam(), '\x03'));
    defaults_naming("SHORT.DAT");
    keys->key(13);
    try {
        SETUP_FILES();
        FAIL() << "no run error";
    } catch (const RunError& e) {
        EXPECT_EQ(e.code, RT_DISK_READ);
    }
    EXPECT_EQ(circuit_bytes("SHORT.DAT"), std::string(GetParam(), '\x03'));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShortCircuitFile, ::testing::Values(0u, 30u, 54u),
                         [](const auto& info) { return std::to_string(info.param) + "Bytes"; });

TEST_F(SetupFiles, AFolderNamedLikeACircuitFileFallsBackToTheNameEntry) {
    fs::create_directories(dir / "DATFILES" / "X.DAT");
    defaults_naming("X.DAT");
    keys->key(13).line("y").line("msg");
    SETUP_FILES();
    EXPECT_EQ(DATAFILE_NAME.str(), "Y.DAT");
    EXPECT_EQ(keys->bells(), 6);
    EXPECT_EQ(keys->clock_ms(), 3000);
    ASSERT_EQ(rec->pauses.size(), 1u);
    EXPECT_EQ(rec->pauses[0].rows[6], "     TYPING ERROR");  // the row above the new-file entry
    EXPECT_EQ(row(6), "     Type name of datafile required  -  y");
    EXPECT_TRUE(fs::is_directory(dir / "DATFILES" / "X.DAT"));
    EXPECT_TRUE(fs::is_empty(dir / "DATFILES" / "X.DAT"));
    EXPECT_EQ(circuit_bytes("Y.DAT"), bytes(head(3, 0, 0, 0, 0, "msg", 0)));
}

TEST_F(SetupFiles, AReadOnlyCircuitFileFallsBackToTheNameEntry) {
    const std::string content = bytes(head(3, 0, 0, 0, 0, "locked", 1));
    circuit("RO.DAT", content);
    // Read-only for the program whoever runs it, root included, as the DOS attribute is.
    ::chmod((dir / "DATFILES" / "RO.DAT").c_str(), 0444);
    defaults_naming("RO.DAT");
    keys->key(13).line("other").line("");
    SETUP_FILES();
    EXPECT_EQ(DATAFILE_NAME.str(), "OTHER.DAT");
    EXPECT_EQ(keys->bells(), 6);
    EXPECT_EQ(circuit_bytes("RO.DAT"), content);
}

class Upgrade : public SetupFiles {
protected:
    std::vector<CircuitRecord> old_file() {
        return {
            head(2, 3, 1, 2, 3, "Old", 4),
            part(K_R, 1, 2, 0, 0, {1000}),
            part(K_C, 1, 2, 0, 0, {2.2L}),
            part(K_C, 2, 3, 0, 0, {2.7L}),
            part(K_L, 1, 3, 0, 0, {4.7L, 123}),
            part(K_BJT, 1, 2, 3, 0, {100, 10, 1, 5, 5, 5}),
            part(K_AMP, 1, 2, 3, 0, {1000, 1e6L, 1}),
            part(K_TFM, 1, 2, 3, 4, {2}),
            part(K_FET, 1, 2, 3, 0, {100, 7, 7, 7}),
            part(K_M, 1, 2, 3, 4, {1, 2, 0.5L, 9, 9}),
            part(K_YPAR, 1, 2, 0, 0, {3, 3}),
        };
    }
};

TEST_F(Upgrade, ConvertsEachKindAndStoresVersion3) {
    std::string content;
    std::vector<CircuitRecord> want = old_file();
    for (const CircuitRecord& r : want) content += bytes(r);
    circuit("OLD.DAT", content);
    defaults_naming("OLD.DAT");

    const char* R_FLOOR = "4F 3B F7 7C 1D 10";  // 1E-15
    const char* C_PAR = "59 6F 09 CC BC 0C";    // 1E-12
    // korvu-ext rounds the extended product once; korvu-real multiplies two 6-byte reals.
    const bool real = BUILD_IS_REAL;
    want[0].set_VER(3);
    set_hex(want[2], 1, "6E 0E 53 B6 A3 13");  // 2.2 uF is 2.2E-6 F
    set_hex(want[3], 1, real ? "6E 79 94 A5 31 35" : "6E 7A 94 A5 31 35");
    set_hex(want[4], 1, real ? "79 45 25 75 02 1A" : "79 46 25 75 02 1A");
    set_hex(want[4], 2, R_FLOOR);
    set_hex(want[5], 2, real ? "7A 70 3D 0A D7 23" : "7A 71 3D 0A D7 23");
    set_hex(want[5], 3, "9D 00 00 18 0D 0F");  // 3E8
    for (int k = 4; k <= 6; ++k) set_hex(want[5], k, C_PAR);
    set_hex(want[6], 3, "98 00 00 80 96 18");  // 1E7
    set_hex(want[8], 1, real ? "7D CC CC CC CC 4C" : "7D CD CC CC CC 4C");
    for (int k = 2; k <= 4; ++k) set_hex(want[8], k, C_PAR);
    set_hex(want[9], 4, R_FLOOR);
    set_hex(want[9], 5, R_FLOOR);

    keys->key(13);
    SETUP_FILES();
    const std::string after = circuit_bytes("OLD.DAT");
    ASSERT_EQ(after.size(), content.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(after.substr(i * RECORD_SIZE, RECORD_SIZE), bytes(want[i])) << "record " << i;
    EXPECT_EQ(NONODES, 3);
    EXPECT_EQ(REV, 4);
    EXPECT_EQ(keys->clock_ms(), 2000);
    ASSERT_EQ(rec->pauses.size(), 1u);
    EXPECT_EQ(rec->pauses[0].rows[5], "   UPDATING TO VERSION 3 FORMAT");
    EXPECT_EQ(rec->pauses[0].at(2, 5), ATTR_NORMAL);
    for (int x = 3; x <= 32; ++x) EXPECT_EQ(rec->pauses[0].at(x, 5), ATTR_HIGHLIGHT) << x;

    // The upgrade runs once per file.
    CIRCUIT_FILE.close();
    con().clrscr();
    keys->key(13);
    SETUP_FILES();
    EXPECT_EQ(circuit_bytes("OLD.DAT"), after);
    EXPECT_EQ(keys->clock_ms(), 2000);
}

TEST_F(Upgrade, AnEndPartWayLeavesTheOldFileOrTheConvertedOne) {
    std::string content;
    for (const CircuitRecord& r : old_file()) content += bytes(r);
    circuit("OLD.DAT", content);
    defaults_naming("OLD.DAT");
    keys->key(13);
    SETUP_FILES();
    const std::string converted = circuit_bytes("OLD.DAT");
    ASSERT_NE(converted, content);
    for (long k = 0; k < 20; ++k) {
        CIRCUIT_FILE.close();
        circuit("OLD.DAT", content);
        keys->key(13);
        limit_record_writes(k);
        bool ended = false;
        try {
            SETUP_FILES();
        } catch (const RunError&) {
            ended = true;
        }
        limit_record_writes(-1);
        const std::string after = circuit_bytes("OLD.DAT");
        EXPECT_TRUE(after == content || after == converted) << "ended at write " << k;
        if (!ended) break;
    }
}

class DataDirs : public SetupFiles {};

TEST_F(DataDirs, ADriveLetterUsesTheRootOfThatDrive) {
    fs::create_directory(dir / "qdisk");
    ::setenv("KORVU_DRIVE_Q", (dir / "qdisk").c_str(), 1);
    DEFAULTS.DRIVE_2 = "Q";
    MAKE_DATA_DIRS();
    EXPECT_EQ(DAT_PATH.str(), "Q:\\DATFILES\\");
    EXPECT_EQ(GRF_PATH.str(), "Q:\\GRFFILES\\");
    EXPECT_TRUE(fs::is_directory(dir / "qdisk" / "DATFILES"));
    EXPECT_TRUE(fs::is_directory(dir / "qdisk" / "GRFFILES"));
    EXPECT_FALSE(fs::exists(dir / "DATFILES"));
    EXPECT_EQ(keys->bells(), 0);
}

TEST_F(DataDirs, ADriveThatIsNotReadyIsReportedForEachFolder) {
    DEFAULTS.DRIVE_2 = "X";
    MAKE_DATA_DIRS();
    ASSERT_EQ(rec->pauses.size(), 2u);
    for (const Shot& s : rec->pauses) {
        EXPECT_EQ(s.rows[3], "Drive X not operational");
        EXPECT_EQ(s.rows[4], "");
    }
    EXPECT_EQ(keys->bells(), 4);
    EXPECT_EQ(keys->clock_ms(), 4000);
    EXPECT_EQ(row(3), "");  // cleared after each message
    EXPECT_EQ(DAT_PATH.str(), "X:\\DATFILES\\");
    EXPECT_EQ(GRF_PATH.str(), "X:\\GRFFILES\\");
    EXPECT_TRUE(tree().empty());
}

TEST_F(DataDirs, ExistingFoldersAreSilent) {
    MAKE_DATA_DIRS();
    MAKE_DATA_DIRS();
    EXPECT_EQ(keys->bells(), 0);
    EXPECT_EQ(keys->clock_ms(), 0);
    EXPECT_EQ(DAT_PATH.str(), "DATFILES\\");
}

TEST_F(DataDirs, OtherCodesAreShownWithTheirNumber) {
    // A current folder that has been removed cannot take new folders: path not found.
    fs::create_directory(dir / "gone");
    fs::current_path(dir / "gone");
    fs::remove(dir / "gone");
    MAKE_DATA_DIRS();
    fs::current_path(dir);
    ASSERT_EQ(rec->pauses.size(), 2u);
    EXPECT_EQ(rec->pauses[0].rows[3], "MKDIR ERROR = 3");
    EXPECT_EQ(rec->pauses[1].rows[3], "MKDIR ERROR = 3");
    EXPECT_EQ(keys->bells(), 4);
    EXPECT_EQ(DAT_PATH.str(), "DATFILES\\");
}

TEST_F(DataDirs, AnEmptyDriveSettingMeansTheCurrentFolder) {
    DEFAULTS.DRIVE_2 = "";
    MAKE_DATA_DIRS();
    EXPECT_EQ(DAT_PATH.str(), "DATFILES\\");
    EXPECT_TRUE(fs::is_directory(dir / "GRFFILES"));
}

TEST_F(SetupFiles, UnreadyDriveInOpeningModeKeepsAskingForAName) {
    defaults_naming("HPFILTER.DAT", "X");
    keys->line("a");
    // Nothing can be created on a drive that is not ready: every name is a typing error.
    EXPECT_THROW(SETUP_FILES(), ScriptExhausted);
    EXPECT_EQ(keys->bells(), 4 + 6);
    EXPECT_TRUE(tree() == std::set<std::string>{"KORVU.DEF"});
}

TEST_F(SetupFiles, TheNameEntrySaysWhichDriveIsNotReady) {
    defaults_naming("HPFILTER.DAT", "X");
    EXPECT_THROW(SETUP_FILES(), ScriptExhausted);  // stopped at the name entry
    EXPECT_EQ(row(25), " Drive X not ready - Esc to change the defaults");
}

TEST_F(SetupFiles, EscAtTheNameEntryOpensTheDefaultsDialog) {
    defaults_naming("HPFILTER.DAT", "X");
    keys->key(KEY_ESC);
    for (int i = 0; i < 5; ++i) keys->key(KEY_ENTER);  // the five numbers kept
    keys->line("\\");                                   // DRIVE_2: the current folder
    keys->line("new").line("msg");
    SETUP_FILES();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(DAT_PATH.str(), "DATFILES\\");
    EXPECT_EQ(circuit_bytes("NEW.DAT"), bytes(head(3, 0, 0, 0, 0, "msg", 0)));
    EXPECT_EQ(defaults_line(1), "\\");
    EXPECT_EQ(row(25), "");
}

TEST_F(SetupFiles, EscWithAReadyDriveAlsoOpensTheDialog) {
    defaults_naming("NONE.DAT");
    keys->key(KEY_ESC);
    for (int i = 0; i < 5; ++i) keys->key(KEY_ENTER);
    keys->key(KEY_ENTER);
    keys->line("b").line("");
    SETUP_FILES();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(DATAFILE_NAME.str(), "B.DAT");
    EXPECT_EQ(keys->bells(), 0);
}

class DefaultsMode : public SetupFiles {
protected:
    void SetUp() override {
        SetupFiles::SetUp();
        content = bytes(head(3, 5, 1, 4, 5, "open", 9));
        circuit("AMP.DAT", content);
        ASSERT_EQ(CIRCUIT_FILE.open_existing("DATFILES\\AMP.DAT"), 0);
        DATAFILE_NAME = "AMP.DAT";
        MENU_ITEM = MI_DEFAULTS;
    }
    std::string content;
};

TEST_F(DefaultsMode, ShowsTheDialogAndLeavesTheCircuitFileAlone) {
    fs::create_directory(dir / "qdisk");
    ::setenv("KORVU_DRIVE_Q", (dir / "qdisk").c_str(), 1);
    defaults_naming("OTHER.DAT");
    for (int i = 0; i < 5; ++i) keys->key(13);
    keys->line("q");
    SETUP_FILES();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_TRUE(CIRCUIT_FILE.is_open());
    EXPECT_EQ(circuit_bytes("AMP.DAT"), content);
    EXPECT_TRUE(START_FREQ == WorkReal(5));
    EXPECT_EQ(DATAFILE_NAME.str(), "OTHER.DAT");  // the name just loaded
    EXPECT_EQ(DAT_PATH.str(), "Q:\\DATFILES\\");
    EXPECT_TRUE(fs::is_directory(dir / "qdisk" / "GRFFILES"));
    // Print mode 0 turned condensed print off.
    EXPECT_EQ(read_file(dir / "KORVU.DEF"),
              def_file("Q", "OTHER.DAT", "     5     20     5     45     0     0     0     0"));
}

TEST_F(DefaultsMode, ADriveThatIsNotReadyIsReportedTwice) {
    defaults_naming("AMP.DAT", "X");
    for (int i = 0; i < 6; ++i) keys->key(13);
    SETUP_FILES();
    EXPECT_EQ(rec->pauses.size(), 2u);
    EXPECT_EQ(keys->bells(), 4);
    EXPECT_EQ(defaults_line(1), "X");
    EXPECT_EQ(circuit_bytes("AMP.DAT"), content);
}

TEST_F(DefaultsMode, AFailedLoadSavesTheFixedValues) {
    keys->key('N');
    for (int i = 0; i < 6; ++i) keys->key(13);
    SETUP_FILES();
    EXPECT_EQ(DATAFILE_NAME.str(), "HPFILTER.DAT");
    EXPECT_EQ(read_file(dir / "KORVU.DEF"),
              def_file("\\", "HPFILTER.DAT", "     5     20     5     45     0     0     0     0"));
}
