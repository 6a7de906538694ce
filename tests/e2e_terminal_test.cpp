// The real programs in tmux, for both builds: resizes and signals in every screen, terminal
// types, colours, locales, refusals of terminals the program cannot drive, and paste.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "circuit/record.h"
#include "journey.h"
#include "support.h"

namespace fs = std::filesystem;
using korvu::test::Journey;
using korvu::test::read_file;
using korvu::test::run;

namespace {

std::vector<korvu::CircuitRecord> records_of(const fs::path& p) {
    const std::string b = read_file(p);
    // The division drops a partial record at the end, so a caller that cares about whole records
    // has to check the file size itself, as expect_circuit_intact does.
    std::vector<korvu::CircuitRecord> out(b.size() / korvu::RECORD_SIZE);
    for (std::size_t i = 0; i < out.size(); ++i)
        std::copy_n(b.begin() + static_cast<long>(i * korvu::RECORD_SIZE), korvu::RECORD_SIZE, out[i].b.begin());
    return out;
}

// Starts at record 1 to leave HEAD out of the comparison. Each component becomes a string of its
// raw bytes, which can be sorted and compared without knowing the fields.
std::vector<std::string> component_bytes(const std::vector<korvu::CircuitRecord>& rs) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i < rs.size(); ++i) out.emplace_back(rs[i].b.begin(), rs[i].b.end());
    return out;
}

// The line of the screen that holds text, empty when none does.
std::string line_with(const std::string& screen, const std::string& text) {
    const auto at = screen.find(text);
    if (at == std::string::npos) return {};
    const auto from = screen.rfind('\n', at);
    const auto to = screen.find('\n', at);
    // On the first line there is no newline before the match and on the last there may be none
    // after it; npos stands for the start or the end of the screen in those cases.
    return screen.substr(from == std::string::npos ? 0 : from + 1, to == std::string::npos ? std::string::npos : to - from - 1);
}

// Whether a menu entry stands out in the escaped capture: by the attribute changes just
// before it, a light grey background in colour, reverse video without colours.
bool highlighted(const std::string& escaped, const std::string& entry, bool colour) {
    const std::string line = line_with(escaped, entry);
    // When no line holds the entry, line is empty and so is this, the loop stops at once and the
    // answer is false.
    std::string before = line.substr(0, line.find(entry));
    std::string sgr;
    // Walks backwards from the entry, skipping blanks and collecting escape sequences until other
    // text is met. Each one is put in front of those already found, which keeps their order:
    // "\x1b[30m\x1b[47m  Open" yields "\x1b[30m\x1b[47m".
    for (;;) {
        while (!before.empty() && before.back() == ' ') before.pop_back();
        const auto at = before.rfind("\x1b[");
        if (before.empty() || before.back() != 'm' || at == std::string::npos) break;
        sgr = before.substr(at) + sgr;
        before.erase(at);
    }
    // The code must be bounded by [ or ; before it and ; or m after it, so that a search for 7 is
    // not satisfied by 47 or 27.
    return korvu::test::ere_found(sgr, colour ? "[[;]47[;m]" : "[[;]7[;m]");
}

bool has_colour_codes(const std::string& escaped) {
    // Matches foreground 30 to 37 and background 40 to 47, alone or among other attributes, as in
    // "\x1b[1;33m". The resets to default colours, 39 and 49, do not count, so "\x1b[39;49m" is no
    // colour.
    return korvu::test::ere_found(escaped, "\x1b\\[([0-9]+;)*[34][0-7](;[0-9]+)*m");
}

class TerminalJourney : public Journey {
protected:
    // The circuit file after the run: whole records, HEAD first, components in order, none
    // lost, none doubled; with added the components typed in the run.
    void expect_circuit_intact(const std::vector<korvu::CircuitRecord>& added = {}) {
        const fs::path original = fs::path(KORVU_SOURCE_DIR) / "dist" / "DATFILES" / "HPFILTER.DAT";
        const fs::path now = work / "DATFILES" / "HPFILTER.DAT";
        // Checked before the records are read, because records_of would silently cut off a torn
        // record at the end.
        ASSERT_EQ(fs::file_size(now) % korvu::RECORD_SIZE, 0u);
        const auto rs = records_of(now);
        ASSERT_FALSE(rs.empty());
        EXPECT_EQ(rs[0].KIND(), korvu::K_HEAD);
        // Begins at 2 since record 0 is HEAD and the first pair of components is 1 and 2. The
        // strict comparison also rejects two neighbours with equal keys.
        for (std::size_t i = 2; i < rs.size(); ++i)
            EXPECT_LT(korvu::SORT_KEY(rs[i - 1]), korvu::SORT_KEY(rs[i])) << "record " << i;
        auto want = component_bytes(records_of(original));
        for (const auto& r : added) want.emplace_back(r.b.begin(), r.b.end());
        auto got = component_bytes(rs);
        // With both sides sorted, position no longer matters but repetition does: a component lost
        // or stored twice makes the lists differ. The order in the file was tested by the loop
        // above.
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << "the components are not those of the file plus the ones typed";
    }
};

// ---- Every screen: a resize and back, then a signal ---------------------------------------

struct Step {
    const char* keys;   // tmux key names; empty: none
    const char* shows;  // what the screen shows once the step is done
    bool typed = false; // keys is text to type as it stands
};

struct Screen {
    const char* name;
    std::vector<Step> steps;
    bool adds_resistor = false;  // the steps store R 5 6 1000
};

// Every path starts with the key that leaves the startup screen for the file chooser; unless
// to_menu is false, Enter then accepts the offered file and leads to the menu. The extra steps
// follow from there.
std::vector<Step> path(std::initializer_list<Step> more, bool to_menu = true) {
    std::vector<Step> s = {{"", "Press ANYKEY to Continue"}, {"x", "NEW FILE"}};
    if (to_menu) s.push_back({"Enter", "Using : HPFILTER.DAT"});
    s.insert(s.end(), more);
    return s;
}

// The startup row is written out because path() always goes on at least to the chooser. In
// editor_prompt the last step waits for the "*" of a fresh prompt, which shows that the line was
// taken and not merely echoed; the signal then arrives after the resistor was entered.
const std::vector<Screen> SCREENS = {
    {"startup", {{"", "Press ANYKEY to Continue"}}},
    {"chooser", path({}, false)},
    {"menu", path({})},
    {"editor_prompt",
     path({{"c", "A or G to go on"}, {"R 5 6 1000", "* R 5 6 1000", true}, {"Enter", "* R 5 6 1000\n*"}}), true},
    {"node_definitions", path({{"c", "A or G to go on"}, {"G", "Do you wish to change nodes ?"}})},
    {"response_screen", path({{"r", "Type Frequency (Hz) ="}})},
    {"header_edit", path({{"M-h", "Change message ?"}})},
    {"defaults_dialog", path({{"s", "Define F_CODE"}})},
    {"viewer", path({{"h", "ESC to Continue"}})},
};

// With by_ctrl_c the signal is raised by pressing the key in the terminal; otherwise it is sent
// straight to the program with kill.
struct Signal {
    const char* name;
    int number;
    bool by_ctrl_c;
};

// Rows print by name in failure reports.
void PrintTo(const Screen& s, std::ostream* os) { *os << s.name; }
void PrintTo(const Signal& s, std::ostream* os) { *os << s.name; }

const Signal SIGNALS[] = {{"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false}, {"CtrlC", SIGINT, true}};

class EveryScreen : public TerminalJourney, public ::testing::WithParamInterface<std::tuple<Screen, Signal>> {};

// Runs once for each pair of screen and signal, 9 by 3, so 27 tests. The resize comes first, so
// the signal also meets a program that has just redrawn its screen.
TEST_P(EveryScreen, ResizedAndBackThenEndedBySignal) {
    const Screen& s = std::get<0>(GetParam());
    const Signal& sig = std::get<1>(GetParam());
    start();
    for (const Step& step : s.steps) {
        if (step.typed) type(step.keys);
        else if (*step.keys) keys(step.keys);
        ASSERT_TRUE(wait_for(step.shows)) << "waiting for " << step.shows << "\n" << screen();
    }
    const std::string before = screen();

    // Both dimensions fall below the required 80 x 25, so the screen gives way to the request to
    // enlarge the terminal.
    resize(60, 20);
    EXPECT_TRUE(wait_for("it is now 60 x 20.")) << screen();
    EXPECT_NE(screen().find("Please enlarge the terminal to at least 80 x 25"), std::string::npos) << screen();
    resize(80, 25);
    // The whole text must come back as it was, including anything typed or shown by the steps. It
    // is polled because the redraw follows the resize with a delay.
    EXPECT_TRUE(wait_until([&] { return screen() == before; })) << "before:\n" << before << "after:\n" << screen();

    const int pid = program_pid();
    // Needed before kill: a pid of 0 would signal the test's own process group, and -1 every
    // process it is allowed to signal.
    ASSERT_GT(pid, 0);
    if (sig.by_ctrl_c) keys("C-c");
    else ASSERT_EQ(::kill(pid, sig.number), 0);
    // A shell reports death by a signal as 128 plus its number: 143 for SIGTERM, 129 for SIGHUP,
    // 130 for SIGINT.
    EXPECT_EQ(exit_line(), "EXIT=" + std::to_string(128 + sig.number));
    expect_terminal_restored();
    // The line entered before the signal must be in the file. Records are compared byte for byte,
    // so the two unused nodes have to be given as 0 here.
    if (s.adds_resistor) expect_circuit_intact({korvu::test::record(korvu::K_R, {5, 6, 0, 0}, {1000})});
    else expect_circuit_intact();
}

INSTANTIATE_TEST_SUITE_P(Screens, EveryScreen, ::testing::Combine(::testing::ValuesIn(SCREENS), ::testing::ValuesIn(SIGNALS)),
                         [](const auto& info) {
                             // Gives names such as menu_SIGTERM. GoogleTest takes only letters,
                             // digits and underscores in them, which limits what the name fields
                             // of these tables may hold.
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---- Terminal types and colours -------------------------------------------------------------

struct TermCase {
    const char* name;
    const char* env;
    // Decides both how the highlighted entry is recognised and whether any colour code may appear
    // on the menu at all.
    bool colour;
};

void PrintTo(const TermCase& t, std::ostream* os) { *os << t.name; }

class TerminalTypes : public TerminalJourney, public ::testing::WithParamInterface<TermCase> {};

TEST_P(TerminalTypes, MenuDrawnHighlightMovesAndQuitRestores) {
    const TermCase& t = GetParam();
    start(t.env);
    ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
    keys("x");
    ASSERT_TRUE(wait_for("NEW FILE")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
    EXPECT_NE(screen().find("╔═══════════════════════╗"), std::string::npos) << screen();
    // The capture with its escape sequences is needed here, since the plain one carries no
    // attributes.
    const std::string first = screen(true);
    EXPECT_TRUE(highlighted(first, "Open new file", t.colour)) << line_with(first, "Open new file");
    EXPECT_FALSE(highlighted(first, "Set defaults", t.colour)) << line_with(first, "Set defaults");
    EXPECT_EQ(has_colour_codes(first), t.colour);
    keys("Down");  // the arrow key as this terminal type sends it
    // Waiting for the new entry to light up first makes the next check meaningful: by then the old
    // entry must have lost its highlight.
    EXPECT_TRUE(wait_until([&] { return highlighted(screen(true), "Set defaults", t.colour); }))
        << line_with(screen(true), "Set defaults");
    EXPECT_FALSE(highlighted(screen(true), "Open new file", t.colour));
    keys("q");
    ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
    keys("x");
    EXPECT_EQ(exit_line(), "EXIT=0");
    expect_terminal_restored();
}

// The NO_COLOR rows use terminal types that do have colours, so their lack of colour codes comes
// from that variable and not from the terminal.
INSTANTIATE_TEST_SUITE_P(Terms, TerminalTypes,
                         ::testing::Values(TermCase{"linux", "TERM=linux", true},
                                           TermCase{"xterm_256color", "TERM=xterm-256color", true},
                                           TermCase{"screen_256color", "TERM=screen-256color", true},
                                           TermCase{"NO_COLOR_xterm_256color", "TERM=xterm-256color NO_COLOR=1", false},
                                           TermCase{"NO_COLOR_linux", "TERM=linux NO_COLOR=1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Locales ----------------------------------------------------------------------------------

struct LocaleCase {
    const char* name;
    const char* env;
    // The test reads entries 0, 1 and 2 without checking the size, so each row must give three.
    std::vector<std::string> shows;  // on the menu, then on the response screen
};

void PrintTo(const LocaleCase& l, std::ostream* os) { *os << l.name; }

class Locales : public TerminalJourney, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(Locales, GlyphsOrTheirPlainStandIns) {
    const LocaleCase& l = GetParam();
    start(l.env);
    ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
    keys("x");
    ASSERT_TRUE(wait_for("NEW FILE")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
    EXPECT_NE(screen().find(l.shows[0]), std::string::npos) << screen();
    EXPECT_NE(screen().find(l.shows[1]), std::string::npos) << screen();
    keys("r");
    ASSERT_TRUE(wait_for("Type Frequency (Hz) =")) << screen();
    EXPECT_NE(screen().find(l.shows[2]), std::string::npos) << screen();
    // Outside UTF-8 each byte on the screen has to be ASCII. The cast matters where char is
    // signed: a byte of 0x80 or more would be negative there and pass the comparison.
    if (std::string(l.env).find("UTF-8") == std::string::npos) {
        const std::string s = screen();
        EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            << "a byte the locale cannot show:\n" << s;
    }
    keys("Enter");  // no number: back to the menu
    ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
    keys("q");
    ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
    keys("x");
    EXPECT_EQ(exit_line(), "EXIT=0");
}

INSTANTIATE_TEST_SUITE_P(
    Locale, Locales,
    ::testing::Values(
        LocaleCase{"utf8", "LC_ALL=C.UTF-8",
                   {"╔═══════════════════════╗", "Use ↕ to highlight option , then ◄─┘ to select",
                    "PHASE(°)            Zin(Ω)        Zout(Ω)"}},
        LocaleCase{"C", "LC_ALL=C",
                   {"+-----------------------+", "Use ^ to highlight option , then <-+ to select",
                    "PHASE(o)            Zin(O)        Zout(O)"}},
        LocaleCase{"POSIX", "LC_ALL=POSIX",
                   {"|  Change components    |", "then <-+ to select", "Zin(O)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Terminals the program cannot drive -------------------------------------------------------

struct Refusal {
    const char* name;
    // Handed over as arguments of env, which is why it can be an assignment or, to remove a
    // variable, the option "-u TERM".
    const char* env;
    const char* redirect;
    const char* says;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Refusals : public TerminalJourney, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, ClearErrorExitTwoTerminalUntouched) {
    const Refusal& r = GetParam();
    // Sending the messages to a file keeps them off the terminal, so that the screen can be
    // required to stay blank.
    start(r.env, std::string(r.redirect) + " 2> err.txt");
    EXPECT_EQ(exit_line(), "EXIT=2");
    const std::string err = read_file(work / "err.txt");
    EXPECT_NE(err.find(std::string("korvu: ") + r.says), std::string::npos) << err;
    // No escape sequence may slip into the message, as the terminal in question might not
    // understand it.
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_EQ(screen().find_first_not_of(" \n"), std::string::npos) << "something was drawn:\n" << screen();
    // This file exists only in the row that redirects standard output; there it must be empty, so
    // nothing was drawn into it either.
    if (fs::exists(work / "out.txt")) EXPECT_EQ(read_file(work / "out.txt"), "");
    expect_terminal_restored();
}

INSTANTIATE_TEST_SUITE_P(
    Unusable, Refusals,
    ::testing::Values(Refusal{"TERM_dumb", "TERM=dumb", "", "the terminal type TERM=dumb cannot place the cursor"},
                      Refusal{"TERM_unset", "-u TERM", "", "TERM is not set"},
                      Refusal{"TERM_unknown", "TERM=no-such-terminal", "", "the terminal type TERM=no-such-terminal is unknown"},
                      Refusal{"output_not_a_terminal", "", "> out.txt", "standard output is not a terminal"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs without tmux, straight from the shell. Output goes to a file as well, yet the message must
// name standard input, so that is the complaint that comes first. The process number in the
// folder's name keeps test runs at the same time apart.
TEST(NoTerminal, StandardInputNotATerminalIsRefusedWithExitTwo) {
    const fs::path dir = fs::temp_directory_path() / ("korvu-noterm-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Both streams of the program go to files, so all that run returns is the exit status printed
    // by echo.
    const std::string status = run("cd '" + dir.string() + "' && '" KORVU_BINARY "' < /dev/null > out.txt 2> err.txt; echo $?");
    EXPECT_EQ(status, "2\n");
    EXPECT_EQ(read_file(dir / "out.txt"), "");
    EXPECT_EQ(read_file(dir / "err.txt"), "korvu: standard input is not a terminal; KORVU runs only in a terminal\n");
    fs::remove_all(dir);
}

// ---- Paste ------------------------------------------------------------------------------------

TEST_F(TerminalJourney, ComponentLinesPastedIntoTheEditorAreStored) {
    to_menu();
    keys("c");
    ASSERT_TRUE(wait_for("A or G to go on")) << screen();
    // The final G has no line end after it; it closes the entry of components and brings up the
    // question about the nodes.
    paste("R 5 6 1000\nC 6 7 0.1\nL 7 8 2 3\nG");
    ASSERT_TRUE(wait_for("Do you wish to change nodes ?")) << screen();
    const std::string s = screen();
    // Each line must appear after a prompt of its own, which shows that the paste was read line by
    // line.
    for (const char* line : {"* R 5 6 1000\n", "* C 6 7 0.1\n", "* L 7 8 2 3\n", "* G\n"})
        EXPECT_NE(s.find(line), std::string::npos) << line << "\n" << s;
    keys("n");
    ASSERT_TRUE(wait_for("Using : HPFILTER.DAT")) << screen();
    keys("q");
    ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
    keys("x");
    EXPECT_EQ(exit_line(), "EXIT=0");
    expect_terminal_restored();
    // Values as the editor scales them: C in microfarads, L in millihenries with its ohms.
    using korvu::test::record;
    const auto rs = records_of(work / "DATFILES" / "HPFILTER.DAT");
    // Counts by kind and first two nodes only, not by value. The size check below adds that the
    // file grew by exactly three records, HEAD being counted on both sides.
    int found = 0;
    for (const auto& r : rs) {
        if (r.KIND() == korvu::K_R && r.N(1) == 5 && r.N(2) == 6) ++found;
        if (r.KIND() == korvu::K_C && r.N(1) == 6 && r.N(2) == 7) ++found;
        if (r.KIND() == korvu::K_L && r.N(1) == 7 && r.N(2) == 8) ++found;
    }
    EXPECT_EQ(found, 3);
    EXPECT_EQ(rs.size(), records_of(fs::path(KORVU_SOURCE_DIR) / "dist" / "DATFILES" / "HPFILTER.DAT").size() + 3);
    for (std::size_t i = 2; i < rs.size(); ++i) EXPECT_LT(korvu::SORT_KEY(rs[i - 1]), korvu::SORT_KEY(rs[i]));
}

// One burst from the terminal: a line typed, a pasted line, a key typed after it. The typed
// line is read as it comes; at the next prompt the typed Q is discarded and the pasted line
// stays. Kept, Q would have begun a line that swallowed the G.
TEST_F(TerminalJourney, TypedAheadKeyGoesPastedLineStays) {
    to_menu();
    keys("c");
    ASSERT_TRUE(wait_for("A or G to go on")) << screen();
    // The first \r is Enter as typed. The sequences ending in 200~ and 201~ are the marks of
    // bracketed paste, by which the program can tell the C line from the typed keys around it.
    send_bytes("R 5 6 1000\r\x1b[200~C 6 7 0.1\r\x1b[201~Q");
    // Waits for the prompt after the pasted line, so that G is pressed only once the burst has
    // been dealt with.
    ASSERT_TRUE(wait_for("* C 6 7 0.1\n*")) << screen();
    keys("G");
    ASSERT_TRUE(wait_for("Do you wish to change nodes ?")) << screen();
    EXPECT_EQ(screen().find("Q"), std::string::npos) << screen();
    // The three lines must follow one another directly, so no stray prompt or half-read line came
    // between them.
    EXPECT_NE(screen().find("* R 5 6 1000\n* C 6 7 0.1\n* G\n"), std::string::npos) << screen();
}

}  // namespace
