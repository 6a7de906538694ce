// The launcher, korvu, as a user runs it: its options, the working folder it prepares, and
// the build it starts (korvu-real with --real in the real build's run of these tests).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/build.h"
#include "journey.h"
#include "support.h"

namespace fs = std::filesystem;
using korvu::test::read_file;
using korvu::test::write_file;

namespace {

const fs::path DIST = fs::path(KORVU_SOURCE_DIR) / "dist";

// A path as one shell word.
std::string q(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Outcome {
    int status;
    std::string out, err;
};

class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("korvu-launcher-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        home = dir / "home";
        fs::create_directories(home);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the launcher with a bare environment (HOME, PATH, and env as "NAME=value ..."),
    // no terminal on any standard stream.
    Outcome launch(const std::string& args, const std::string& env = "") {
        const std::string cmd = "env -i HOME=" + q(home) + " PATH=/usr/bin:/bin " + env + " " + q(KORVU_LAUNCHER) + " " +
                                args + " </dev/null >" + q(dir / "out") + " 2>" + q(dir / "err");
        const int rc = std::system(cmd.c_str());
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(dir / "out"), read_file(dir / "err")};
    }
    std::string work_env() const { return "KORVU_WORK_DIR=" + q(work); }

    fs::path dir, home, work;
};

TEST_F(Launcher, OptionsAnswerWithoutStartingTheProgram) {
    work = dir / "work";
    const struct {
        const char* args;
        int status;
        const char* out;   // what stdout begins with
        const char* err;   // what stderr holds, "" for nothing
    } cases[] = {
        {"--help", 0, "KORVU: small-signal AC analysis", ""},
        {"-h", 0, "KORVU: small-signal AC analysis", ""},
        {"--version", 0, "korvu 3.20\n", ""},
        {"--real --version", 0, "korvu 3.20\n", ""},
        {"--bogus", 2, "", "--bogus"},
        {"-x", 2, "", "-x"},
        {"stray", 2, "", "stray"},
        {"--real --bogus", 2, "", "--bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = launch(c.args, work_env());
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out.rfind(c.out, 0), 0u) << o.out;
        if (*c.err) {
            EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
            EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
            EXPECT_EQ(o.err.rfind("korvu: ", 0), 0u) << o.err;
        } else {
            EXPECT_EQ(o.err, "");
        }
        EXPECT_EQ((o.out + o.err).find('\x1b'), std::string::npos) << "no terminal control";
        EXPECT_FALSE(fs::exists(work)) << "an answer alone prepares nothing";
    }
    EXPECT_EQ(launch("--version").out, std::string("korvu ") + korvu::VERSION_TEXT + "\n");
}

TEST_F(Launcher, FirstRunSeedsTheWorkingFolderInHome) {
    launch("");
    const fs::path w = home / "korvu";
    for (const char* f : {"READ_ME.TXT", "KORVU.DEF", "DATFILES/HPFILTER.DAT"}) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(fs::exists(w / f));
        EXPECT_EQ(read_file(w / f), read_file(DIST / f));
    }
    // No passing copies are left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(w)) ++entries;
    EXPECT_EQ(entries, 4);
}

TEST_F(Launcher, WorkDirSettingWinsOverHome) {
    work = dir / "a folder" / "it's new";
    launch("", work_env());
    EXPECT_TRUE(fs::exists(work / "DATFILES" / "HPFILTER.DAT"));
    EXPECT_FALSE(fs::exists(home / "korvu"));
    // Empty counts as not set.
    launch("", "KORVU_WORK_DIR=");
    EXPECT_TRUE(fs::exists(home / "korvu" / "READ_ME.TXT"));
}

TEST_F(Launcher, NeverOverwritesWhatTheUserHas) {
    work = dir / "work";
    fs::create_directories(work / "datfiles");
    write_file(work / "KORVU.DEF", "mine\r\n");
    write_file(work / "datfiles" / "hpfilter.dat", "my circuit");
    write_file(work / "DATFILES-NOT", "x");
    launch("", work_env());
    EXPECT_EQ(read_file(work / "KORVU.DEF"), "mine\r\n");
    EXPECT_EQ(read_file(work / "datfiles" / "hpfilter.dat"), "my circuit");
    // The program finds names in any case, so a second copy in upper case would shadow or
    // confuse: none is made.
    EXPECT_FALSE(fs::exists(work / "DATFILES"));
    EXPECT_FALSE(fs::exists(work / "datfiles" / "HPFILTER.DAT"));
    // What was missing is there.
    EXPECT_EQ(read_file(work / "READ_ME.TXT"), read_file(DIST / "READ_ME.TXT"));

    // A later run that finds a file deleted puts the shipped one back, and leaves the rest.
    fs::remove(work / "READ_ME.TXT");
    write_file(work / "datfiles" / "OWN.DAT", "another");
    launch("", work_env());
    EXPECT_TRUE(fs::exists(work / "READ_ME.TXT"));
    EXPECT_EQ(read_file(work / "datfiles" / "OWN.DAT"), "another");
    EXPECT_EQ(read_file(work / "KORVU.DEF"), "mine\r\n");
}

TEST_F(Launcher, AWorkingFolderThatCannotBeMadeIsOneClearError) {
    work = dir / "plain-file";
    write_file(work, "not a folder");
    const Outcome o = launch("", work_env());
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("korvu: cannot make the working folder"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(work.string()), std::string::npos) << o.err;
    EXPECT_EQ(read_file(work), "not a folder");
}

// Whoever else can write the working folder could plant the program's files there, or
// links in their place: such a folder is refused with its reason, and nothing is copied.
TEST_F(Launcher, AWorkingFolderOthersCanWriteOrOwnIsRefused) {
    const struct {
        const char* name;
        fs::perms mode;
        bool other_owner;
        const char* why;
    } cases[] = {
        {"world", fs::perms::owner_all | fs::perms::others_all, false, "can be written by other users: chmod go-w"},
        {"group", fs::perms::owner_all | fs::perms::group_all, false, "can be written by other users of its group"},
        {"theirs", fs::perms::owner_all, true, "belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        work = dir / c.name;
        fs::create_directories(work);
        fs::permissions(work, c.mode);
        if (c.other_owner) {
            if (::geteuid() != 0) continue;  // only root can give a folder away
            ASSERT_EQ(::chown(work.c_str(), 65534, 65534), 0);
        }
        const Outcome o = launch("", work_env());
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err.rfind("korvu: the working folder '" + work.string() + "'", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(c.why), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
        EXPECT_TRUE(fs::is_empty(work)) << "nothing copied";
    }
    // A folder the launcher makes is the user's alone, whatever the umask.
    work = dir / "made";
    const mode_t old_mask = ::umask(0);
    const Outcome o = launch("", work_env());
    ::umask(old_mask);
    EXPECT_EQ(o.err.find("working folder"), std::string::npos) << o.err;
    EXPECT_TRUE(fs::exists(work / "KORVU.DEF"));
    EXPECT_EQ(fs::status(work).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
}

// A launcher copied where its files or its builds are not: one line that says what is missing.
TEST_F(Launcher, AnIncompleteInstallIsOneClearError) {
    const fs::path bin = dir / "prefix" / "bin";
    fs::create_directories(bin);
    fs::copy_file(KORVU_LAUNCHER, bin / "korvu");
    work = dir / "work";
    const std::string build = korvu::BUILD_IS_REAL ? "korvu-real" : "korvu-ext";
    const std::string args = korvu::BUILD_IS_REAL ? "--real" : "";
    const std::string cmd = "env -i HOME=" + q(home) + " " + work_env() + " " + q(bin / "korvu") + " " + args +
                            " </dev/null >/dev/null 2>" + q(dir / "err");

    int rc = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    EXPECT_NE(read_file(dir / "err").find("cannot find the program's files in"), std::string::npos) << read_file(dir / "err");
    EXPECT_FALSE(fs::exists(work));

    // Installed files may be read-only; the working folder's copies are the user's to write
    // (the program rewrites KORVU.DEF at every start).
    const fs::path share = dir / "prefix" / "share" / "korvu";
    fs::create_directories(share.parent_path());
    fs::copy(DIST, share, fs::copy_options::recursive);
    fs::permissions(share / "KORVU.DEF", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    rc = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 127);
    const std::string err = read_file(dir / "err");
    EXPECT_NE(err.find("korvu: cannot start '" + (bin / build).string() + "'"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    ASSERT_TRUE(fs::exists(work / "KORVU.DEF"));
    EXPECT_NE(fs::status(work / "KORVU.DEF").permissions() & fs::perms::owner_write, fs::perms::none);
}

// The real program through the launcher, in a real terminal: it starts the chosen build in
// the working folder, from any current folder.
class LauncherJourney : public korvu::test::Journey {};

TEST_F(LauncherJourney, StartsTheBuildInTheWorkingFolder) {
    const fs::path seeded = work / "seeded";
    folder = "/";
    program = q(KORVU_LAUNCHER) + (korvu::BUILD_IS_REAL ? " --real" : "");
    start("KORVU_WORK_DIR=" + q(seeded));
    EXPECT_TRUE(wait_for(std::string("KORVU ") + korvu::BUILD_LABEL)) << screen();
    // Started from /, it found the example circuit: it ran in the working folder.
    go_to_menu("HPFILTER.DAT");
    quit();
    EXPECT_TRUE(fs::exists(seeded / "DATFILES" / "HPFILTER.DAT"));
}

}  // namespace
