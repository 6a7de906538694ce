// Where the companion commands' outputs go when they are not plain files: links written
// through, devices, FIFOs and pipes written as the shell would, "-" as standard output, and
// standard output's own faults. Every device node, FIFO and link is made in the scratch folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "cli_support.h"
#include "core/build.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace korvu;
using namespace korvu::test;

namespace {

// A shell script in dir, where k runs the launcher as this build's tests run it (bounded,
// so a FIFO nobody reads cannot hold the suite).
CliRun sh(const std::string& script, const fs::path& dir) {
    const fs::path out = dir / ".sh-out", err = dir / ".sh-err";
    const std::string k = "k() { timeout -s KILL 20 " + sh_quote(KORVU_LAUNCHER) + (BUILD_IS_REAL ? " --real" : "") +
                          " \"$@\"; }; ";
    const std::string cmd = "cd " + sh_quote(dir.string()) + " && (" + k + script + ") >" + sh_quote(out.string()) +
                            " 2>" + sh_quote(err.string()) + " </dev/null";
    const int rc = std::system(cmd.c_str());
    CliRun r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(out), read_file(err)};
    fs::remove(out);
    fs::remove(err);
    return r;
}

// The command with its output at OUT.
std::string with(std::string args, const std::string& out) { return args.replace(args.find("OUT"), 3, out); }

bool is_link_to(const fs::path& p, const std::string& to) {
    return fs::is_symlink(fs::symlink_status(p)) && fs::read_symlink(p).string() == to;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// A scratch device node: 1,3 takes everything, 1,7 is always full. Only root may make one.
bool make_device(const fs::path& p, unsigned minor) {
    return ::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, minor)) == 0;
}

struct Output {
    const char* name;
    const char* args;  // OUT is the output
    const char* ext;   // the output's extension, which some commands read
};

// An output of every command and format.
const Output OUTPUTS[] = {
    {"sweep csv", "sweep C.DAT --range 35 --csv OUT", ".csv"},
    {"sweep json", "sweep C.DAT --range 35 --json OUT", ".json"},
    {"sweep touchstone", "sweep C.DAT --range 35 --touchstone OUT", ".s2p"},
    {"sweep svg", "sweep C.DAT --range 35 --svg OUT", ".svg"},
    {"sweep png", "sweep C.DAT --range 35 --png OUT", ".png"},
    {"netlist", "netlist C.DAT --cir OUT", ".cir"},
    {"tolerance csv", "tolerance C.DAT --tol R=5% --runs 20 --csv OUT", ".csv"},
    {"tolerance json", "tolerance C.DAT --tol R=5% --runs 20 --json OUT", ".json"},
    {"tolerance png", "tolerance C.DAT --tol R=5% --runs 20 --png OUT", ".png"},
    {"sensitivity", "sensitivity C.DAT -f 1000 --csv OUT", ".csv"},
    {"preview", "preview G.TXT --png OUT", ".png"},
};

class OutputTargets : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        fs::copy_file(fs::path(KORVU_SOURCE_DIR) / "dist/DATFILES/HPFILTER.DAT", dir / "C.DAT");
        std::string page;
        for (int row = 0; row < 20; ++row) page += std::string(60, static_cast<char>('A' + row)) + "\r\n";
        write_file(dir / "G.TXT", page);
        ASSERT_EQ(sh("k netlist C.DAT > deck.cir", dir).status, 0);
    }

    // The bytes the command writes to a plain new file.
    std::string plain(const std::string& args, const std::string& ext) {
        const fs::path p = dir / ("plain" + ext);
        fs::remove(p);
        const CliRun r = sh("k " + with(args, p.filename().string()), dir);
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        const std::string bytes = read_file(p);
        fs::remove(p);
        return bytes;
    }
};

// A link's final target is replaced, in its own folder; the links stay as they were.
TEST_F(OutputTargets, ALinkIsWrittenThroughToItsFinalTarget) {
    std::vector<Output> outputs(std::begin(OUTPUTS), std::end(OUTPUTS));
    outputs.push_back({"import", "import deck.cir -o OUT --force", ".DAT"});
    fs::create_directory(dir / "links");
    fs::create_directory(dir / "data");
    for (const Output& o : outputs) {
        SCOPED_TRACE(o.name);
        const std::string ext = o.ext, want = plain(o.args, ext);
        ASSERT_FALSE(want.empty());
        for (const fs::path& d : {dir / "links", dir / "data"})
            for (const auto& e : fs::directory_iterator(d)) fs::remove(e.path());
        // A relative link counts from its own folder; the second link leads to the first.
        write_file(dir / "data" / ("old" + ext), "old");
        fs::create_symlink("../data/old" + ext, dir / "links" / ("a" + ext));
        fs::create_symlink("links/a" + ext, dir / ("b" + ext));
        // A link to nothing yet: the new file is made where it points.
        fs::create_symlink("../data/new" + ext, dir / "links" / ("n" + ext));
        for (const std::string& out : {"b" + ext, "links/n" + ext}) {
            const CliRun r = sh("k " + with(o.args, out), dir);
            EXPECT_EQ(r.status, 0) << out << ": " << r.err;
        }
        EXPECT_TRUE(is_link_to(dir / ("b" + ext), "links/a" + ext));
        EXPECT_TRUE(is_link_to(dir / "links" / ("a" + ext), "../data/old" + ext));
        EXPECT_TRUE(is_link_to(dir / "links" / ("n" + ext), "../data/new" + ext));
        EXPECT_EQ(read_file(dir / "data" / ("old" + ext)), want);
        EXPECT_EQ(read_file(dir / "data" / ("new" + ext)), want);
        EXPECT_EQ(names_in(dir / "links"), (std::set<std::string>{"a" + ext, "n" + ext}));
        EXPECT_EQ(names_in(dir / "data"), (std::set<std::string>{"old" + ext, "new" + ext}));
        fs::remove(dir / ("b" + ext));
    }
}

TEST_F(OutputTargets, ALinkLoopIsOneLineAndLeavesTheLinks) {
    fs::create_symlink("loop2.csv", dir / "loop1.csv");
    fs::create_symlink("loop1.csv", dir / "loop2.csv");
    const std::set<std::string> before = names_in(dir);
    for (const char* args : {"sweep C.DAT --csv loop1.csv", "import deck.cir -o loop1.csv --force"}) {
        SCOPED_TRACE(args);
        const CliRun r = sh(std::string("k ") + args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "korvu: cannot write 'loop1.csv': its symbolic links make a loop\n");
        EXPECT_TRUE(is_link_to(dir / "loop1.csv", "loop2.csv"));
        EXPECT_EQ(names_in(dir), before);
    }
}

// Written as the shell would write them: straight in, no file made beside them.
TEST_F(OutputTargets, FifosPipesAndDevicesAreWrittenDirectly) {
    bool devices = true;
    for (const Output& o : OUTPUTS) {
        SCOPED_TRACE(o.name);
        // Named with the extension, which the Touchstone output reads.
        const std::string ext = o.ext, fifo = "fifo" + ext, pipe = "stdout" + ext, null = "null" + ext, full = "full" + ext;
        if (!fs::exists(fs::symlink_status(dir / fifo))) {
            ASSERT_EQ(::mkfifo((dir / fifo).c_str(), 0600), 0);
            fs::create_symlink("/proc/self/fd/1", dir / pipe);
            devices = devices && make_device(dir / null, 3) && make_device(dir / full, 7);
        }
        const std::string want = plain(o.args, ext);
        const std::set<std::string> before = names_in(dir);
        // The FIFO read by a background cat; opening it both ways once the command is done
        // ends a cat that never saw a writer.
        CliRun r = sh("cat " + fifo + " > got & k " + with(o.args, fifo) + "; s=$?; exec 3<>" + fifo + " 3>&-; wait; exit $s", dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / "got"), want);
        EXPECT_EQ(fs::status(dir / fifo).type(), fs::file_type::fifo);
        fs::remove(dir / "got");
        // A link to the program's own standard output, a pipe (the tolerance's summary goes there too).
        if (std::string(o.name).rfind("tolerance", 0) != 0) {
            r = sh("k " + with(o.args, pipe) + " | cat > got", dir);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file(dir / "got"), want);
            EXPECT_TRUE(is_link_to(dir / pipe, "/proc/self/fd/1"));
            fs::remove(dir / "got");
        }
        if (devices) {
            r = sh("k " + with(o.args, null), dir);
            EXPECT_EQ(r.status, 0) << r.err;
            r = sh("k " + with(o.args, full), dir);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "korvu: cannot write '" + full + "': No space left on device\n");
            EXPECT_EQ(fs::status(dir / null).type(), fs::file_type::character);
            EXPECT_EQ(fs::status(dir / full).type(), fs::file_type::character);
        }
        EXPECT_EQ(names_in(dir), before);
    }
    if (!devices) GTEST_SKIP() << "device nodes need root; the FIFOs and the pipes were written";
}

// Whatever the program reads as a circuit file must be one: import never writes anything else.
TEST_F(OutputTargets, ACircuitFileIsOnlyEverARegularFile) {
    ASSERT_EQ(::mkfifo((dir / "FIFO.DAT").c_str(), 0600), 0);
    fs::create_symlink("FIFO.DAT", dir / "LINK.DAT");
    std::vector<std::string> targets{"FIFO.DAT", "LINK.DAT"};
    if (make_device(dir / "NULL.DAT", 3)) targets.push_back("NULL.DAT");
    const std::set<std::string> before = names_in(dir);
    for (const std::string& t : targets) {
        SCOPED_TRACE(t);
        const CliRun r = sh("k import deck.cir -o " + t + " --force", dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "korvu: cannot write '" + t + "': it is not a regular file\n");
        EXPECT_EQ(names_in(dir), before);
    }
    EXPECT_EQ(fs::status(dir / "FIFO.DAT").type(), fs::file_type::fifo);
    EXPECT_TRUE(is_link_to(dir / "LINK.DAT", "FIFO.DAT"));
    if (targets.size() > 2) EXPECT_EQ(fs::status(dir / "NULL.DAT").type(), fs::file_type::character);
    // "-" is standard output, which must be a regular file too; what import says goes to stderr.
    const std::string want = plain("import deck.cir -o OUT", ".DAT");
    CliRun r = sh("k import deck.cir -o - > got.DAT", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "got.DAT"), want);
    EXPECT_EQ(r.err.rfind("-: 4 components on 4 nodes", 0), 0u) << r.err;
    r = sh("k import deck.cir -o - | cat > got.DAT", dir);
    EXPECT_EQ(r.status, 0);  // cat's
    EXPECT_EQ(r.err, "korvu: cannot write to standard output: it is not a regular file\n");
    EXPECT_EQ(read_file(dir / "got.DAT"), "");
}

// "-" was a file of that name for tolerance and sensitivity.
TEST_F(OutputTargets, DashIsStandardOutputInEveryCommand) {
    const struct { const char* args; const char* ext; bool summary; } cases[] = {
        {"tolerance C.DAT --tol R=5% --runs 20 --csv OUT", ".csv", true},
        {"tolerance C.DAT --tol R=5% --runs 20 --json OUT", ".json", true},
        {"tolerance C.DAT --tol R=5% --runs 20 --svg OUT", ".svg", true},
        {"sensitivity C.DAT -f 1000 --csv OUT", ".csv", false},
        {"netlist C.DAT --cir OUT", ".cir", false},
        {"sweep C.DAT --png OUT", ".png", false},
    };
    const std::set<std::string> before = names_in(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string want = plain(c.args, c.ext);
        const CliRun r = sh("k " + with(c.args, "-"), dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want);
        // The summary keeps out of the data.
        if (c.summary) EXPECT_EQ(r.err.rfind("C.DAT: 20 runs, uniform, seed 1", 0), 0u) << r.err;
        else EXPECT_EQ(r.err, "");
        EXPECT_EQ(names_in(dir), before);
    }
    CliRun r = sh("k tolerance C.DAT --tol R=5% --csv - --svg -", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "korvu: only one output can go to standard output (-) (see korvu tolerance --help)\n");
    // A preview's pages are a picture each: one of them at most.
    write_file(dir / "P.TXT", "page 1\x0cpage 2\x0c");
    const std::string second = plain("preview P.TXT --page 2 --png OUT", ".png");
    r = sh("k preview P.TXT --page 2 --png -", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, second);
    r = sh("k preview P.TXT --png -", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "korvu: 'P.TXT' has 2 pages, and standard output takes one: choose it with --page N\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"C.DAT", "G.TXT", "deck.cir", "P.TXT"}));
}

// A full standard output was passed over in silence, or ended in a status without a word.
TEST_F(OutputTargets, AFailedStandardOutputIsOneLineAndStatusTwo) {
    if (!make_device(dir / "full", 7)) GTEST_SKIP() << "a device node needs root";
    const char* commands[] = {
        "sensitivity C.DAT -f 1000",                        // its table
        "tolerance C.DAT --tol R=5% --runs 20 --csv t.csv",  // its summary
        "import deck.cir -o NEW.DAT",                        // what it made
        "netlist C.DAT",
        "sweep C.DAT --csv -",
        "sweep C.DAT --svg -",
        "tolerance C.DAT --tol R=5% --runs 20 --png -",
        "help sweep",
    };
    for (const char* args : commands) {
        SCOPED_TRACE(args);
        const CliRun r = sh(std::string("k ") + args + " > full", dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "korvu: cannot write to standard output: No space left on device\n");
    }
    // The parser's own output through the C++ stream, whose failed write keeps no reason.
    const CliRun r = sh("k --version > full", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("korvu: cannot write to standard output: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// A fault named the hidden new file ('.t.svg.ae6a38a2') the plot was drawn into.
TEST_F(OutputTargets, AFaultNamesTheOutputNotItsNewFile) {
    const char* commands[] = {
        "tolerance C.DAT --tol R=5% --runs 20 --svg OUT",
        "tolerance C.DAT --tol R=5% --runs 20 --png OUT",
        "sweep C.DAT --svg OUT",
        "sweep C.DAT --png OUT",
    };
    const std::set<std::string> before = names_in(dir);
    for (const char* args : commands) {
        SCOPED_TRACE(args);
        const std::string out = std::string(args).find("--svg") != std::string::npos ? "p.svg" : "p.png";
        const CliRun r = sh("ulimit -f 1; k " + with(args, out), dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "korvu: cannot write '" + out + "': File too large\n");
        EXPECT_EQ(names_in(dir), before);
    }
}

}  // namespace
