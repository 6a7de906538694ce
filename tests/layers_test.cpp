// The layer check on a small tree with includes planted in it: every way of climbing is
// caught, relative includes among them, and what each folder may use passes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support.h"

namespace fs = std::filesystem;

namespace {

struct Planted {
    const char* file;
    const char* text;
    const char* fault;  // what the check says of it, or nullptr for none
};

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
}

std::string check(const fs::path& root, int& status) {
    const std::string cmd = std::string(KORVU_SOURCE_DIR) + "/scripts/check-layers '" + root.string() + "' 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    status = WEXITSTATUS(::pclose(p));
    return out;
}

class LayerCheck : public korvu::test::Sandbox {};

}  // namespace

TEST_F(LayerCheck, CatchesEveryPlantedIncludeAndPassesTheAllowedOnes) {
    const Planted cases[] = {
        {"src/analysis/a.h", "#include \"../graph/grid.h\"", "src/analysis includes src/graph, which lies above it"},
        {"src/analysis/b.h", "#include \"graph/grid.h\"", "src/analysis includes src/graph, which lies above it"},
        {"src/core/c.h", "#include <cairo.h>", "the engine includes <cairo.h>"},
        {"src/circuit/d.h", "#include <ncursesw/curses.h>", "the engine includes <ncursesw/curses.h>"},
        {"src/cli/e.cpp", "#include \"../tests/support.h\"", "src/cli includes tests/support.h, outside src/"},
        {"bench/f.cpp", "#include \"app/menu.h\"", "bench/ includes src/app, which it may not use"},
        {"tests/g.cpp", "#include \"../bench/own.h\"", "tests/ includes bench/own.h, from another folder"},
        {"examples/h.cpp", "#include \"cli/launcher.h\"", "examples/ includes src/cli, which it may not use"},
        // The libraries know none of the program: not the command line above them, nor the
        // console, the host or the open circuit file beside or below them in the stack.
        {"src/studies/m.cpp", "#include \"../cli/launcher.h\"", "src/studies includes src/cli, which lies above it"},
        {"src/studies/n.cpp", "#include \"platform/p.h\"", "the library src/studies includes src/platform, which is the program's"},
        {"src/formats/o.cpp", "#include \"console/c.h\"", "the library src/formats includes src/console, which is the program's"},
        {"src/plot/p.cpp", "#include \"open_circuit/f.h\"", "src/plot includes src/open_circuit, which lies above it"},
        {"src/formats/q.cpp", "#include <ncurses.h>", "the engine includes <ncurses.h>"},
        {"examples/r.cpp", "#include \"graph/grid.h\"", "examples/ includes src/graph, which it may not use"},
        // Allowed: downwards, beside itself, and what the outside folders need.
        {"src/graph/i.h", "#include \"../analysis/engine.h\"\n#include \"grid.h\"", nullptr},
        {"tests/j.cpp", "#include \"app/menu.h\"\n#include \"support.h\"", nullptr},
        {"fuzz/k.cpp", "#include \"../tests/program_state.h\"", nullptr},
        {"examples/l.cpp", "#include \"analysis/engine.h\"", nullptr},
        {"examples/s.cpp", "#include \"studies/s.h\"\n#include \"formats/f.h\"\n#include \"plot/p.h\"", nullptr},
        {"src/plot/t.cpp", "#include <cairo.h>\n#include \"../formats/f.h\"\n#include \"studies/s.h\"", nullptr},
    };
    const fs::path root = dir / "tree";
    for (const char* f : {"src/graph/grid.h", "src/analysis/engine.h", "src/app/menu.h", "src/cli/launcher.h",
                          "src/platform/p.h", "src/console/c.h", "src/open_circuit/f.h", "src/studies/s.h",
                          "src/formats/f.h", "src/plot/p.h",
                          "tests/support.h", "tests/program_state.h", "bench/own.h"})
        put(root / f, "");
    int status = 0;
    EXPECT_EQ(check(root, status), "");
    EXPECT_EQ(status, 0);
    for (const Planted& p : cases) put(root / p.file, p.text);
    const std::string out = check(root, status);
    EXPECT_EQ(status, 1);
    int faults = 0;
    for (const Planted& p : cases) {
        if (!p.fault) {
            EXPECT_EQ(out.find(p.file), std::string::npos) << p.file << " is allowed:\n" << out;
            continue;
        }
        ++faults;
        EXPECT_NE(out.find(std::string(p.file) + ":"), std::string::npos) << p.file << "\n" << out;
        EXPECT_NE(out.find(p.fault), std::string::npos) << p.fault << "\n" << out;
    }
    EXPECT_EQ(static_cast<int>(std::count(out.begin(), out.end(), '\n')), faults) << out;
}
