// The companion commands at the edges of the host: inputs that are no regular files, and
// outputs that cannot be written whole (ulimit -f). Each ends in one line and status 2,
// leaves no part of a file and no stray file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>

#include "cli_support.h"
#include "core/build.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace korvu;
using namespace korvu::test;

namespace {

// korvu ARGS in dir under a shell prefix (ulimit, a time bound): the prefix's own shell
// runs the launcher, so the limits are its.
CliRun run_under(const std::string& prefix, const std::string& args, const fs::path& dir) {
    const fs::path out = dir / ".korvu-out", err = dir / ".korvu-err";
    const std::string cmd = "cd " + sh_quote(dir.string()) + " && (" + prefix + " exec timeout -s KILL 20 " +
                            sh_quote(KORVU_LAUNCHER) + (BUILD_IS_REAL ? " --real " : " ") + args + ") >" +
                            sh_quote(out.string()) + " 2>" + sh_quote(err.string()) + " </dev/null";
    const int rc = std::system(cmd.c_str());
    CliRun r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(out), read_file(err)};
    fs::remove(out);
    fs::remove(err);
    return r;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

bool one_line(const std::string& s) { return !s.empty() && s.find('\n') == s.size() - 1; }

class CliLimits : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        // Enough records that the netlist is larger than a 1-block file-size limit.
        std::vector<Part> parts;
        for (int k = 0; k < 60; ++k) parts.push_back({K_R, {1 + k % 2, 2 + k % 2, 0, 0}, {1000.0L + k}});
        write_circuit(dir / "C.DAT", {3, 1, 2, 3}, "limits", parts);
        // A page of text and dots, larger than the limit as a PNG.
        std::string page;
        for (int row = 0; row < 60; ++row) page += std::string(78, static_cast<char>('A' + row % 26)) + "\r\n";
        write_file(dir / "G.TXT", page);
    }
};

// Blocked on a FIFO, the commands never ended; /dev/zero never ends either.
TEST_F(CliLimits, InputsThatAreNoRegularFilesAreRefused) {
    ASSERT_EQ(::mkfifo((dir / "FIFO.DAT").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "FIFO.TXT").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "ZERO.DAT");
    fs::create_symlink("/dev/zero", dir / "ZERO.TXT");
    fs::create_directory(dir / "DIR.DAT");
    fs::create_directory(dir / "DIR.TXT");
    const struct { const char* cmd; const char* ext; } commands[] = {
        {"sweep %s --csv out.csv", "DAT"}, {"netlist %s", "DAT"}, {"preview %s --png out.png", "TXT"}};
    const struct { const char* name; const char* says; } inputs[] = {
        {"FIFO", "not a regular file"}, {"ZERO", "not a regular file"}, {"DIR", "folder"}};
    for (const auto& c : commands)
        for (const auto& in : inputs) {
            const std::string file = std::string(in.name) + "." + c.ext;
            std::string args = c.cmd;
            args.replace(args.find("%s"), 2, file);
            SCOPED_TRACE(args);
            const CliRun r = run_under("", args, dir);
            EXPECT_EQ(r.status, 2);
            EXPECT_TRUE(one_line(r.err)) << r.err;
            EXPECT_NE(r.err.find("'" + file + "'"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(in.says), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(dir / "out.csv"));
            EXPECT_FALSE(fs::exists(dir / "out.png"));
        }
}

// With SIGXFSZ the command died and left the start of its file; now the write fails, says
// so, and what was there before stays as it was.
TEST_F(CliLimits, AWriteBeyondTheFileSizeLimitLeavesNothing) {
    const struct { const char* name; const char* args; const char* target; bool existed; } cases[] = {
        {"netlist to a new file", "netlist C.DAT --cir net.cir", "net.cir", false},
        {"netlist over an old file", "netlist C.DAT --cir net.cir", "net.cir", true},
        {"preview to a new file", "preview G.TXT --png g.png", "g.png", false},
        {"preview over an old file", "preview G.TXT --png g.png", "g.png", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / c.target);
        if (c.existed) write_file(dir / c.target, "old");
        const std::set<std::string> before = names_in(dir);
        const CliRun r = run_under("ulimit -f 1;", c.args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_EQ(r.err.rfind(std::string("korvu: cannot write '") + c.target + "'", 0), 0u) << r.err;
        EXPECT_EQ(names_in(dir), before);
        if (c.existed) EXPECT_EQ(read_file(dir / c.target), "old");
        // Without the limit the same command writes the file whole.
        EXPECT_EQ(run_under("", c.args, dir).status, 0);
        EXPECT_GT(fs::file_size(dir / c.target), 1024u);
    }
    // Standard output is the shell's file: the failed write is said, not passed over.
    const CliRun r = run_under("ulimit -f 1;", "netlist C.DAT", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
}

TEST_F(CliLimits, AnOutputThatIsAFolderIsRefusedAndAFileKeepsItsPermissions) {
    fs::create_directory(dir / "out");
    const CliRun r = run_under("", "netlist C.DAT --cir out", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "korvu: cannot write 'out': it is a folder\n");
    write_file(dir / "net.cir", "old");
    fs::permissions(dir / "net.cir", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(run_under("", "netlist C.DAT --cir net.cir", dir).status, 0);
    EXPECT_EQ(fs::status(dir / "net.cir").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(read_file(dir / "net.cir").rfind("* C.DAT: limits\n", 0), 0u);
}

}  // namespace
