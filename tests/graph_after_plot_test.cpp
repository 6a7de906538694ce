// What the graph command does after each plot: the files each print mode leaves, printing
// with the separate form feed, renaming, the listing and another plot of the same sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "graph/after_plot.h"
#include "graph/graph_command.h"
#include "graph/graph_file.h"
#include "graph_fixture.h"
#include "console/keys.h"
#include "dos/text_file.h"
#include "analysis/kinds.h"
#include "core/runerror.h"

using namespace korvu;
namespace fs = std::filesystem;
using korvu::test::DECLINE_AFTER_PLOT;
using korvu::test::name_of;
using korvu::test::read_file;
using korvu::test::record;
using korvu::test::write_file;

namespace {

const std::string FF = "\f";

// The mode files in the order they are written.
const std::vector<std::string> MODE_EXTENSIONS = {".GRF", ".IBM", ".E24", ".EFX", ".ELX", ".HPK"};

// A headless keyboard that does one thing of its own the first time the program waits for
// a key while a text is on the screen: the test's way to act in the middle of the command.
class WatchingBackend : public HeadlessBackend {
public:
    int read_key(Console& con) override {
        watch(con);
        return HeadlessBackend::read_key(con);
    }
    // The sweep looks for a waiting key at every column.
    bool key_waiting(Console& con) override {
        watch(con);
        return HeadlessBackend::key_waiting(con);
    }
    void on_screen(std::string when, std::function<void()> act) {
        when_ = std::move(when);
        action_ = std::move(act);
    }

private:
    void watch(const Console& con) {
        if (action_ && con.screen_utf8().find(when_) != std::string::npos) {
            auto act = std::move(action_);
            action_ = nullptr;
            act();
        }
    }
    std::string when_;
    std::function<void()> action_;
};

class AfterPlot : public korvu::test::GraphSandbox {
protected:
    void SetUp() override {
        GraphSandbox::SetUp();
        watcher = std::make_shared<WatchingBackend>();
        keys = watcher;
        con().set_backend(keys);
        DEFAULTS.F_CODE = 5;
        ::setenv("KORVU_LPT1", printer_out().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("KORVU_LPT1");
        VIEW_TEXT_FILE.close();
        GraphSandbox::TearDown();
    }
    // The 30 Hz - 3 kHz sweep, no changes, out of the viewer: then the file questions.
    void plot() { keys->key(KEY_ENTER).key('n').key(KEY_ESC); }
    std::string printer_out() const { return (dir / "PRINTER.OUT").string(); }
    std::vector<std::string> graph_files() const { return folder_names(dir / "GRFFILES"); }
    static std::vector<std::string> folder_names(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool has_graph(const std::string& name) const { return fs::exists(dir / "GRFFILES" / name); }
    int count_on_screen(const std::string& text) const {
        int n = 0;
        const std::string s = screen();
        for (std::size_t p = s.find(text); p != std::string::npos; p = s.find(text, p + 1)) ++n;
        return n;
    }
    std::shared_ptr<WatchingBackend> watcher;
};

// ---- Which files stay, and the screen of the questions ---------------------------------

struct ModeCase {
    const char* what;
    int lpt;
    bool alt_g;
    std::vector<std::string> files;
    std::string last;  // written last: the one offered for printing and listed
};

// Alt-G keeps the text graph and writes every mode's file; HPK comes last.
const std::vector<std::string> ALL_SEVEN = {"DIVIDER.E24", "DIVIDER.EFX", "DIVIDER.ELX", "DIVIDER.GRF",
                                            "DIVIDER.HPK", "DIVIDER.IBM", "DIVIDER.TXT"};

class AfterPlotModes : public AfterPlot, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(AfterPlotModes, FilesLeftAndTheQuestionsAroundTheListing) {
    const ModeCase& c = GetParam();
    DEFAULTS.LPT = static_cast<std::int16_t>(c.lpt);
    ALT_KEY = c.alt_g;
    plot();
    keys->keys(DECLINE_AFTER_PLOT);
    GRAPHPLOT();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(graph_files(), c.files);
    const std::string& shown = c.last;
    EXPECT_EQ(GRAPH_NAME, shown);

    EXPECT_NE(row(1), "");  // the title redrawn after the viewer
    // The HPK writer of Alt-G may report rows it could not pack before the questions.
    int q = 4;
    while (q < 20 && row(q) != " Print this one ?") ++q;
    EXPECT_EQ(q, c.alt_g ? 5 : 4) << screen();
    EXPECT_EQ(row(q), " Print this one ?");
    EXPECT_EQ(row(q + 2), " Rename default graphfile ?");
    EXPECT_EQ(row(q + 4), " Directory of  GRFFILES");
    const std::string dot = shown.substr(0, shown.find('.'));
    EXPECT_EQ(row(q + 6).substr(0, 12), dot + std::string(9 - dot.size(), ' ') + shown.substr(shown.find('.') + 1));
    EXPECT_NE(row(q + 7).find(" 1 File(s)"), std::string::npos);
    EXPECT_EQ(row(q + 9), " Do you wish to plot more graphs with this data ?");
    EXPECT_EQ(row(25), " ESC will return you to Main Menu");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AfterPlotModes,
    ::testing::Values(ModeCase{"TXT from the menu", 0, false, {"DIVIDER.TXT"}, "DIVIDER.TXT"},
                      ModeCase{"GRF from the menu", 1, false, {"DIVIDER.GRF"}, "DIVIDER.GRF"},
                      ModeCase{"Alt-G with TXT", 0, true, ALL_SEVEN, "DIVIDER.HPK"},
                      ModeCase{"Alt-G with GRF", 1, true, ALL_SEVEN, "DIVIDER.HPK"}),
    [](const auto& info) { return name_of(info.param.what); });

TEST_F(AfterPlot, GrfFileCarriesItsControlStrings) {
    DEFAULTS.LPT = 1;
    plot();
    keys->keys(DECLINE_AFTER_PLOT);
    GRAPHPLOT();
    const std::string grf = graph_file("DIVIDER.GRF");
    // An 80-column graph without the enhanced mode: the graph line spacing, then the title
    // line with the name in wide print.
    EXPECT_EQ(grf.substr(0, 8), "\x1b" "0\r\n dB:");
    EXPECT_NE(grf.find("\x0E" "DIVIDER" "\x14"), std::string::npos);
    EXPECT_NE(grf.find("\x1b" "-1FREQUENCY (Hz)\x1b" "-0"), std::string::npos);
}

TEST_F(AfterPlot, AllFilesModePrintsTheLastFileWritten) {
    // Whatever LPT is, the file printed decides the form feed: the IBM, E24 and HPK files
    // end with their own, the others are sent one.
    for (int lpt : {0, 50}) {
        SCOPED_TRACE(lpt);
        restart();
        DEFAULTS.LPT = static_cast<std::int16_t>(lpt);
        ALT_KEY = true;
        plot();
        keys->key('y').keys("n").key(KEY_ESC);
        GRAPHPLOT();
        EXPECT_EQ(keys->keys_left(), 0u);
        std::string last, ext;
        for (const std::string& e : MODE_EXTENSIONS)
            if (has_graph("DIVIDER" + e)) last = "DIVIDER" + e, ext = e;
        ASSERT_FALSE(last.empty());
        EXPECT_TRUE(has_graph("DIVIDER.TXT"));
        EXPECT_EQ(GRAPH_NAME, last);
        const bool own_form_feed = ext == ".IBM" || ext == ".E24" || ext == ".HPK";
        EXPECT_EQ(read_file(printer_out()), graph_file(last) + (own_form_feed ? "" : FF));
    }
}

TEST_F(AfterPlot, AltGSweepShowsTheDiagnosticLines) {
    ALT_KEY = true;
    bool seen = false;
    watcher->on_screen(" Y21      ", [&seen] { seen = true; });
    plot();
    keys->keys(DECLINE_AFTER_PLOT);
    GRAPHPLOT();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_TRUE(seen);
}

TEST_F(AfterPlot, ErasingTheTextGraphThatIsGoneEndsTheProgram) {
    DEFAULTS.LPT = 1;
    watcher->on_screen("ESC to Continue", [this] { fs::remove(dir / "GRFFILES" / "DIVIDER.TXT"); });
    plot();
    try {
        GRAPHPLOT();
        ADD_FAILURE() << "the erase did not fail";
    } catch (const RunError& e) {
        EXPECT_EQ(e.code, DOS_FILE_NOT_FOUND);
        EXPECT_EQ(e.place, "ERASE GRFFILES\\DIVIDER.TXT");
    }
}

// ---- Printing -----------------------------------------------------------------------------

TEST_F(AfterPlot, PrintsThroughTheInterpreterThenAFormFeedOfItsOwn) {
    for (int lpt : {0, 1}) {
        SCOPED_TRACE(lpt);
        restart();
        DEFAULTS.LPT = static_cast<std::int16_t>(lpt);
        const std::string name = lpt == 0 ? "DIVIDER.TXT" : "DIVIDER.GRF";
        watcher->on_screen("is being printed", [this, name] {
            EXPECT_EQ(row(5), "     " + name + " is being printed");
        });
        plot();
        keys->key('y').keys("n").key(KEY_ESC);
        GRAPHPLOT();
        EXPECT_EQ(keys->keys_left(), 0u);
        EXPECT_EQ(read_file(printer_out()), graph_file(name) + FF);
        EXPECT_GE(keys->clock_ms(), 5000);  // the pause after the interpreter
        // The screen was cleared after the pause; the questions go on from the top.
        EXPECT_EQ(row(4), " Rename default graphfile ?");
        EXPECT_EQ(row(6), " Directory of  GRFFILES");
    }
}

// To a print command the file and its form feed are one job, one run of the command; a
// file with its own form feed is a job of its own as well.
TEST_F(AfterPlot, GraphAndItsFormFeedAreOneJobOfThePrintCommand) {
    for (int lpt : {1, 50}) {
        SCOPED_TRACE(lpt);
        restart();
        ::setenv("KORVU_LPT1", "|sh -c 'echo run >> runs.txt; cat >> out.prn'", 1);
        DEFAULTS.LPT = static_cast<std::int16_t>(lpt);
        const std::string name = lpt == 1 ? "DIVIDER.GRF" : "DIVIDER.HPK";
        plot();
        keys->key('y').keys("n").key(KEY_ESC);
        GRAPHPLOT();
        EXPECT_EQ(keys->keys_left(), 0u);
        EXPECT_EQ(read_file(dir / "runs.txt"), "run\n");
        EXPECT_EQ(read_file(dir / "out.prn"), graph_file(name) + (lpt == 1 ? FF : ""));
        EXPECT_FALSE(screen().find("WARNING") != std::string::npos);
    }
}

TEST_F(AfterPlot, APrinterThatTakesNothingNeverStopsTheCommand) {
    DEFAULTS.LPT = 1;
    ::setenv("KORVU_LPT1", (dir / "NO-SUCH-FOLDER" / "LPT1").c_str(), 1);
    plot();
    // The interpreter's write fault is answered with Fail; the form feed's fault is ignored.
    keys->key('y').key('f').keys("n").key(KEY_ESC);
    GRAPHPLOT();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_TRUE(has_graph("DIVIDER.GRF"));
}

// ---- Renaming -----------------------------------------------------------------------------

struct RenameCase {
    const char* typed;
    const char* made;  // the file the rename makes
};

class AfterPlotRename : public AfterPlot, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(AfterPlotRename, TypedNameKeepsTheModesExtension) {
    const RenameCase& c = GetParam();
    DEFAULTS.LPT = 1;
    plot();
    keys->key('n').key('y').line(c.typed).key(KEY_ESC);
    GRAPHPLOT();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(graph_files(), std::vector<std::string>{c.made});
    EXPECT_EQ(GRAPH_NAME, c.made);
    EXPECT_EQ(row(8), std::string(" Type name of graphfile ") + c.typed);
    EXPECT_EQ(row(10), " Directory of  GRFFILES");
    const std::string made = c.made;
    const std::string base = made.substr(0, made.find('.'));
    EXPECT_EQ(row(12).substr(0, 12), base + std::string(9 - base.size(), ' ') + "GRF");
}

INSTANTIATE_TEST_SUITE_P(Names, AfterPlotRename,
                         ::testing::Values(RenameCase{"NEW.DOC", "NEW.GRF"}, RenameCase{"new", "NEW.GRF"},
                                           RenameCase{"LONGERNAME.X", "LONGERNA.GRF"},
                                           RenameCase{"A.B.C", "A.GRF"}),
                         [](const auto& info) { return name_of(info.param.typed); });

struct RefusedCase {
    const char* what;
    const char* typed;
};

class AfterPlotRefused : public AfterPlot, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(AfterPlotRefused, AsksAgainUntilARenameSucceeds) {
    DEFAULTS.LPT = 1;
    fs::create_directory(dir / "GRFFILES" / "SUB");
    write_file(dir / "GRFFILES" / "OTHER.GRF", "kept");
    plot();
    keys->key('n').key('y').line(GetParam().typed).line("GOOD").key(KEY_ESC);
    GRAPHPLOT();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(count_on_screen(" Type name of graphfile"), 2);
    EXPECT_EQ(graph_files(), (std::vector<std::string>{"GOOD.GRF", "OTHER.GRF", "SUB"}));
    EXPECT_EQ(graph_file("OTHER.GRF"), "kept");
    EXPECT_TRUE(fs::is_empty(dir / "GRFFILES" / "SUB"));
    EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"DIVIDER.DAT", "GRFFILES"}));
}

INSTANTIATE_TEST_SUITE_P(
    Names, AfterPlotRefused,
    ::testing::Values(RefusedCase{"an empty answer", ""}, RefusedCase{"the file's own name", "DIVIDER"},
                      RefusedCase{"a name in use", "OTHER.TXT"}, RefusedCase{"the folder above", "..\\UP"},
                      RefusedCase{"a folder below", "SUB\\X"}, RefusedCase{"a drive", "C:X"},
                      RefusedCase{"a wildcard", "A*"}, RefusedCase{"a blank", "A B"},
                      RefusedCase{"only an extension", ".DOC"}),
    [](const auto& info) { return name_of(info.param.what); });

TEST_F(AfterPlot, EscAtTheNamePromptKeepsTheName) {
    DEFAULTS.LPT = 1;
    plot();
    // A name in use first: the question holds until Esc.
    keys->key('n').key('y').line("DIVIDER").keys("NEW").key(KEY_ESC).key(KEY_ESC);
    GRAPHPLOT();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(graph_files(), std::vector<std::string>{"DIVIDER.GRF"});
    EXPECT_EQ(GRAPH_NAME, "DIVIDER.GRF");
    EXPECT_EQ(row(8), " Type name of graphfile DIVIDER");
    EXPECT_EQ(row(11), " Type name of graphfile");  // what was typed before Esc is gone
    EXPECT_EQ(row(13), " Directory of  GRFFILES");
    EXPECT_EQ(row(15).substr(0, 12), "DIVIDER  GRF");
}

TEST_F(AfterPlot, OnlyYesRenames) {
    DEFAULTS.LPT = 1;
    plot();
    keys->key('n').ext(SC_F1).key(KEY_ESC);  // an extended key is one answer, and a no
    GRAPHPLOT();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(graph_files(), std::vector<std::string>{"DIVIDER.GRF"});
}

TEST(RenamedGraph, NamesDosWouldMake) {
    EXPECT_EQ(RENAMED_GRAPH("new.doc", ".GRF"), "NEW.GRF");
    EXPECT_EQ(RENAMED_GRAPH("ABCDEFGHIJKL", ".TXT"), "ABCDEFGH.TXT");
    EXPECT_EQ(RENAMED_GRAPH("x", ""), "X");
    EXPECT_EQ(RENAMED_GRAPH("PRN\\X", ".GRF"), "");
    EXPECT_EQ(RENAMED_GRAPH(".", ".GRF"), "");
    EXPECT_EQ(RENAMED_GRAPH("A?", ".GRF"), "");
}

// ---- Another plot of the same sweep -------------------------------------------------------

const std::string DIVIDER_ROW = "   :" + std::string(75, '.');  // -6.02 dB: line 26

std::string line_of(const std::string& file, int n) {
    std::size_t p = 0;
    for (int i = 1; i < n && p != std::string::npos; ++i) {
        p = file.find("\r\n", p);
        if (p != std::string::npos) p += 2;
    }
    if (p == std::string::npos) return "";
    return file.substr(p, file.find("\r\n", p) - p);
}

TEST_F(AfterPlot, PlotsAgainFromTheSameSweep) {
    // The circuit changes while the first plot's questions are asked: a new sweep would
    // plot -2.50 dB, the kept gains still give -6.02 dB.
    watcher->on_screen("Do you wish to plot more graphs", [] {
        WRITE_RECORD(2, record(K_R, {2, 3, 0, 0}, {3000}));
    });
    plot();
    keys->keys("nn").key('x');
    keys->key('n').key(KEY_ESC).keys(DECLINE_AFTER_PLOT);  // the dialog, the viewer, the questions
    GRAPHPLOT();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(MIN_GAIN, -6);
    EXPECT_EQ(MAX_GAIN, -6);
    const std::string txt = graph_file("DIVIDER.TXT");
    EXPECT_EQ(line_of(txt, 3 + 26), DIVIDER_ROW);
    EXPECT_EQ(line_of(txt, 3 + 19), "   -" + std::string(75, ' ') + "-");
}

TEST_F(AfterPlot, AnyKeyButEscPlotsAgain) {
    struct Case { const char* what; bool extended; int code; };
    for (const Case& c : {Case{"a letter", false, 'x'}, Case{"Enter", false, KEY_ENTER}, Case{"F1", true, SC_F1}}) {
        SCOPED_TRACE(c.what);
        restart();
        plot();
        keys->keys("nn");
        if (c.extended) keys->ext(c.code);
        else keys->key(c.code);
        keys->key('n').key(KEY_ESC).keys(DECLINE_AFTER_PLOT);  // the dialog, the viewer, the questions
        GRAPHPLOT();
        EXPECT_EQ(keys->keys_left(), 0u);
        EXPECT_EQ(count_on_screen(" Do you wish to plot more graphs with this data ?"), 1);
    }
}

}  // namespace
