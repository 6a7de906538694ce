// Every example the help, the manual page and the README give runs as written, in order, in
// a working folder as the launcher makes it, and leaves the files it names.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/menu.h"
#include "cli/launcher.h"
#include "cli_support.h"
#include "console/keys.h"
#include "core/build.h"
#include "graph_fixture.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace korvu;
using namespace korvu::test;

namespace {

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
    std::size_t i = s.find_first_not_of(' ');
    return i == std::string::npos ? "" : s.substr(i);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Shell words, enough for the examples: quotes, and a comment from an unquoted '#'.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string w;
    bool in_word = false;
    char quote = 0;
    for (char c : line) {
        if (quote) {
            if (c == quote) quote = 0;
            else w += c;
        } else if (c == '\'' || c == '"') {
            quote = c, in_word = true;
        } else if (c == ' ') {
            if (in_word) out.push_back(w), w.clear(), in_word = false;
        } else if (c == '#' && !in_word) {
            break;
        } else {
            w += c, in_word = true;
        }
    }
    if (in_word) out.push_back(w);
    return out;
}

// The words of the korvu command a line starts with (after NAME=value settings), or none.
std::vector<std::string> korvu_words(const std::string& line) {
    std::vector<std::string> w = words(line);
    std::size_t i = 0;
    while (i < w.size() && w[i].find('=') != std::string::npos && w[i][0] != '-') ++i;
    if (i == w.size() || w[i] != "korvu") return {};
    return {w.begin() + static_cast<long>(i), w.end()};
}

// Starting the full-screen program: no command, no --help or --version.
bool interactive(const std::vector<std::string>& kw) {
    for (std::size_t i = 1; i < kw.size(); ++i)
        if (kw[i] != "--real") return false;
    return true;
}

// The files an example says it makes: its outputs' options and a redirection.
std::vector<std::string> outputs_named(const std::string& line) {
    static const std::vector<std::string> OUT = {"--csv", "--json", "--svg", "--png", "--touchstone",
                                                 "--cir", "-o", "--output", ">"};
    const std::vector<std::string> w = words(line);
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < w.size(); ++i)
        if (std::find(OUT.begin(), OUT.end(), w[i]) != OUT.end() && w[i + 1] != "-") out.push_back(w[i + 1]);
    return out;
}

struct Example {
    std::string where, line;
};

// korvu [COMMAND] --help, for the launcher and every command its help lists.
std::vector<Example> help_examples(const fs::path& dir) {
    std::vector<std::string> topics{""};
    const CliRun top = run_korvu("--help", dir);
    bool in_list = false;
    for (const std::string& l : lines_of(top.out)) {
        if (l.rfind("Subcommands:", 0) == 0) { in_list = true; continue; }
        if (in_list && trim(l).empty()) break;
        if (in_list) topics.push_back(words(l).at(0));
    }
    EXPECT_GE(topics.size(), 7u) << top.out;
    std::vector<Example> out;
    for (const std::string& t : topics) {
        const CliRun r = run_korvu(t.empty() ? "--help" : t + " --help", dir);
        EXPECT_EQ(r.status, 0) << t;
        for (std::string l : lines_of(r.out)) {
            l = trim(l);
            if (l.rfind("Example: ", 0) == 0) l = trim(l.substr(9));
            if (l.rfind("korvu ", 0) == 0) out.push_back({"korvu " + t + " --help", l});
        }
    }
    return out;
}

// The EXAMPLES section of the manual page: its bold lines in displays.
std::vector<Example> man_examples() {
    std::vector<Example> out;
    bool in_section = false, in_display = false;
    for (const std::string& l : lines_of(read_file(fs::path(KORVU_SOURCE_DIR) / "man" / "korvu.1"))) {
        if (l.rfind(".SH", 0) == 0) in_section = l == ".SH EXAMPLES";
        if (!in_section) continue;
        if (l == ".RS") in_display = true;
        else if (l == ".RE") in_display = false;
        else if (in_display && l.rfind(".B ", 0) == 0) {
            std::string s = l.substr(3);
            s = ere_replaced(s, "\\\\-", "-");
            s = ere_replaced(s, "\\\\\\(aq", "'");
            s = ere_replaced(s, "\\\\e", "\\");
            out.push_back({"korvu(1)", s});
        }
    }
    return out;
}

// The README's indented blocks that run korvu, every line of them.
std::vector<Example> readme_examples() {
    std::vector<Example> out;
    std::vector<std::string> block;
    auto flush = [&] {
        bool runs_korvu = false;
        for (const std::string& l : block) runs_korvu = runs_korvu || !korvu_words(l).empty();
        if (runs_korvu)
            for (const std::string& l : block)
                if (!trim(l).empty() && trim(l)[0] != '#') out.push_back({"README", trim(l)});
        block.clear();
    };
    for (const std::string& l : lines_of(read_file(fs::path(KORVU_SOURCE_DIR) / "README.md"))) {
        if (l.rfind("    ", 0) == 0) block.push_back(l);
        else if (!trim(l).empty()) flush();
    }
    flush();
    return out;
}

class Examples : public Sandbox {
protected:
    fs::path home, work, bin;
    std::vector<std::string> skipped;

    // A home whose korvu/ is a new working folder, its graph file of print mode HPK made by
    // the program itself (Alt-G plots the example and writes every print mode's file), and
    // a korvu on PATH that is this test's build.
    void fresh_folder() {
        home = dir / ("home" + std::to_string(++homes_));
        work = home / "korvu";
        fs::create_directories(home);
        cli::prepare_work_dir(work, fs::path(KORVU_SOURCE_DIR) / "dist");
        fs::current_path(work);
        reset_program_state();
        ::unsetenv("87");
        keys->keys("x").key(KEY_ENTER).alt('g').key(KEY_ENTER).key('n').key(KEY_ESC).keys(DECLINE_AFTER_PLOT);
        EXPECT_THROW(RUN_KORVU(), ScriptExhausted);
        CIRCUIT_FILE.close();
        reset_program_state();
        fs::current_path(dir);
        ASSERT_TRUE(fs::is_regular_file(work / "GRFFILES" / "HPFILTER.HPK"));
        bin = dir / "bin";
        fs::create_directories(bin);
        write_file(bin / "korvu", std::string("#!/bin/sh\nexec ") + sh_quote(KORVU_LAUNCHER) +
                                      (BUILD_IS_REAL ? " --real" : "") + " \"$@\"\n");
        fs::permissions(bin / "korvu", fs::perms::owner_all);
    }

    // Each line as a user types it, from the working folder or where the lines before it went.
    void run_in_order(const std::vector<Example>& examples) {
        fs::path cwd = work;
        for (const Example& e : examples) {
            SCOPED_TRACE(e.where + ": " + e.line);
            const std::vector<std::string> kw = korvu_words(e.line);
            if (!kw.empty() && interactive(kw)) {
                skipped.push_back(e.line);
                continue;
            }
            const fs::path out = dir / "out", err = dir / "err", pwd = dir / "pwd";
            const std::string script = "set -o pipefail\ncd " + sh_quote(cwd.string()) + " || exit 99\n" + e.line +
                                       "\nrc=$?\npwd > " + sh_quote(pwd.string()) + "\nexit $rc\n";
            const std::string cmd = "env -u KORVU_WORK_DIR HOME=" + sh_quote(home.string()) + " PATH=" +
                                    sh_quote(bin.string() + ":" + std::getenv("PATH")) + " bash -c " +
                                    sh_quote(script) + " >" + sh_quote(out.string()) + " 2>" +
                                    sh_quote(err.string()) + " </dev/null";
            const int rc = std::system(cmd.c_str());
            const bool ok = WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
            EXPECT_TRUE(ok) << read_file(err);
            if (!ok) continue;
            cwd = trim(read_file(pwd).substr(0, read_file(pwd).find('\n')));
            for (const std::string& f : outputs_named(e.line)) {
                fs::path p = cwd / f;
                // A preview of several pages numbers them.
                if (!fs::exists(p)) p = cwd / (p.stem().string() + "-1" + p.extension().string());
                EXPECT_TRUE(fs::is_regular_file(p) && fs::file_size(p) > 0) << f;
            }
        }
    }

private:
    int homes_ = 0;
};

TEST_F(Examples, EveryExampleRunsAsWritten) {
    const struct {
        const char* what;
        std::vector<Example> examples;
    } texts[] = {{"help", help_examples(dir)}, {"manual", man_examples()}, {"README", readme_examples()}};
    for (const auto& t : texts) {
        SCOPED_TRACE(t.what);
        EXPECT_GE(t.examples.size(), 3u);
        fresh_folder();
        run_in_order(t.examples);
    }
    for (const std::string& s : skipped) std::printf("not run (starts the full screen): %s\n", s.c_str());
}

// The programs the manual page names are the ones the build makes.
TEST(ManualPage, NamesOnlyProgramsThatExist) {
    const std::string man = read_file(fs::path(KORVU_SOURCE_DIR) / "man" / "korvu.1");
    const std::regex name(R"(korvu\\-[a-z]+(\\-[a-z]+)*)");
    int seen = 0;
    for (auto it = std::sregex_iterator(man.begin(), man.end(), name); it != std::sregex_iterator(); ++it, ++seen) {
        const std::string prog = ere_replaced(it->str(), "\\\\-", "-");
        EXPECT_TRUE(fs::exists(fs::path(KORVU_LAUNCHER).parent_path() / prog)) << prog;
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
