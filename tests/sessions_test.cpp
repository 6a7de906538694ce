// Two sessions on one circuit file: the one that opened it first holds it and edits it, a
// second one reads it only and always reads what the file holds now. Rewrites a killed
// session left behind are cleared by the next session to open the folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <utility>
#include <filesystem>
#include <string>
#include <thread>

#include "analysis/response.h"
#include "app/menu.h"
#include "circuit/circuit_file.h"
#include "circuit/record_cache.h"
#include "console/console.h"
#include "console/headless.h"
#include "console/keys.h"
#include "dos/dos.h"
#include "support.h"

using namespace korvu;
using korvu::test::head_record;
using korvu::test::read_file;
using korvu::test::record;
using korvu::test::record_bytes;
using korvu::test::write_file;
namespace fs = std::filesystem;

namespace {

// 1000 ohm from input to output, `lower` ohm from output to common: ZIN = 1000 + lower.
std::string divider(long double lower, const std::string& message = "divider") {
    return record_bytes(head_record(3, {3, 1, 2, 3}, message, 0)) + record_bytes(record(K_R, {1, 2, 0, 0}, {1000})) +
           record_bytes(record(K_R, {2, 3, 0, 0}, {lower}));
}

class Sessions : public korvu::test::Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        fs::create_directory(dir / "DATFILES");
        write_file(dir / "DATFILES" / "C.DAT", divider(1000));
    }
    static constexpr const char* PATH = "DATFILES\\C.DAT";
};

}  // namespace

TEST_F(Sessions, TheFirstHoldsTheFileAndTheSecondOnlyReadsIt) {
    RecordFile first(RECORD_SIZE), second(RECORD_SIZE);
    ASSERT_EQ(first.open_existing(PATH), DOS_OK);
    EXPECT_FALSE(first.read_only());
    ASSERT_EQ(second.open_existing(PATH), DOS_OK);
    EXPECT_TRUE(second.read_only());
    char rec[RECORD_SIZE] = {};
    EXPECT_EQ(second.read(1, rec), 0) << "reading is the second one's";
    EXPECT_EQ(second.write(1, rec), DOS_ACCESS_DENIED);
    EXPECT_EQ(second.truncate(1), DOS_ACCESS_DENIED);
    EXPECT_EQ(second.replace(rec, 1, 1), DOS_ACCESS_DENIED);
    RecordFile third(RECORD_SIZE);
    EXPECT_EQ(third.create(PATH), DOS_ACCESS_DENIED) << "never emptied under its holder";
    EXPECT_EQ(read_file(dir / "DATFILES" / "C.DAT"), divider(1000));
    // The holder's replacement keeps the lock: the new file is held from the moment it is there.
    std::string bytes = divider(500);
    ASSERT_EQ(first.replace(bytes.data(), 3, 3), 0);
    EXPECT_TRUE(third.open_existing(PATH) == DOS_OK && third.read_only());
    third.close();
    // Closing gives the file up; the next one to open it holds it.
    first.close();
    second.close();
    ASSERT_EQ(third.open_existing(PATH), DOS_OK);
    EXPECT_FALSE(third.read_only());
}

TEST_F(Sessions, TheLockGoesWithTheProcessHoweverItEnds) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RecordFile f(RECORD_SIZE);
        if (f.open_existing(PATH) != DOS_OK || f.read_only()) _exit(1);
        pause();  // until killed
        _exit(0);
    }
    RecordFile f(RECORD_SIZE);
    // The child holds it once a look finds it held.
    bool held = false;
    for (int i = 0; i < 200 && !held; ++i) {
        ASSERT_EQ(f.open_existing(PATH), DOS_OK);
        held = f.read_only();
        f.close();
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(held);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(f.open_existing(PATH), DOS_OK);
    EXPECT_FALSE(f.read_only());
}

// The other session's ordering pass puts a new file in place; the analysis here reads it,
// not the file it had open before.
TEST_F(Sessions, TheReaderFollowsTheHoldersRewrites) {
    RecordFile holder(RECORD_SIZE);
    ASSERT_EQ(holder.open_existing(PATH), DOS_OK);
    ASSERT_EQ(CIRCUIT_FILE.open_existing(PATH), DOS_OK);
    ASSERT_TRUE(CIRCUIT_FILE.read_only());
    NONODES = 3;
    NODEIN = 1;
    NODEOUT = 2;
    NODECOM = 3;
    FREQ = WorkReal(1000);
    RESPONSE();
    EXPECT_NEAR(to_ld(ZIN), 2000, 1e-6);
    for (const long double lower : {3000.0L, 500.0L}) {
        const std::string bytes = divider(lower);
        ASSERT_EQ(holder.replace(bytes.data(), 3, 3), 0);
        RESPONSE();
        EXPECT_NEAR(to_ld(ZIN), 1000 + lower, 1e-6);
    }
    CircuitRecord head;
    const std::string renamed = divider(500, "renamed");
    ASSERT_EQ(holder.replace(renamed.data(), 3, 3), 0);
    EXPECT_TRUE(CIRCUIT_FILE.follow_path());
    EXPECT_FALSE(CIRCUIT_FILE.follow_path()) << "once for each new file";
    READ_RECORD(0, head);
    EXPECT_EQ(head.MESSAGE(), "renamed");
    EXPECT_TRUE(CIRCUIT_FILE.read_only());
    CIRCUIT_FILE.close();
}

// A key script whose pauses let the other session act meanwhile.
class Meanwhile : public HeadlessBackend {
public:
    int pause_of = 0;  // the first pause this long runs at_pause
    std::function<void()> at_pause;
    void pause_ms(Console& con, int ms) override {
        HeadlessBackend::pause_ms(con, ms);
        if (ms == pause_of)
            if (auto f = std::exchange(at_pause, nullptr)) f();
    }
};

// The menu of a session that only reads: it says so, refuses what would change the file,
// and takes the node definitions the holder gives the file at its next pass.
TEST_F(Sessions, TheMenuOfAReaderRefusesTheEditingCommands) {
    write_file(dir / "KORVU.DEF", "\\\r\nC.DAT\r\n     5     20     5     45     0     1     0     0\r\n");
    RecordFile holder(RECORD_SIZE);
    ASSERT_EQ(holder.open_existing(PATH), DOS_OK);
    const std::string before = read_file(dir / "DATFILES" / "C.DAT");
    for (const bool by_alt : {false, true}) {
        SCOPED_TRACE(by_alt ? "Alt-H" : "C");
        korvu::test::reset_program_state();
        auto b = std::make_shared<Meanwhile>();
        con().set_backend(b);
        b->keys("x").key(KEY_ENTER);  // start-up screen, chooser
        if (by_alt) b->alt('h');
        else b->keys("C");
        b->pause_of = 3000;  // the refusal's
        b->at_pause = [&] {
            CircuitRecord head;
            ASSERT_EQ(holder.read(0, head.b.data()), 0);
            head.set_N(1, 4);
            head.set_REV(by_alt ? 8 : 7);
            ASSERT_EQ(holder.write(0, head.b.data()), 0);
        };
        EXPECT_THROW(RUN_KORVU(), ScriptExhausted);
        EXPECT_EQ(row(25), " Read only - C.DAT is being edited in another session");
        EXPECT_EQ(row(3).rfind(std::string("  Using : C.DAT  Rev.") + (by_alt ? "8" : "7"), 0), 0u) << screen();
        EXPECT_EQ(NONODES, 4);
        EXPECT_EQ(b->bells(), 6) << "the refusal's six bells";
        CIRCUIT_FILE.close();
    }
    holder.close();
    const std::string after = read_file(dir / "DATFILES" / "C.DAT");
    EXPECT_EQ(after.substr(RECORD_SIZE), before.substr(RECORD_SIZE)) << "no component changed";
}

// A rewrite killed with SIGKILL leaves its new file: the next look at the folder removes it
// once no live session holds it. A rewrite under way holds its file; one just made is spared.
TEST_F(Sessions, LeftoversOfKilledRewritesAreRemoved) {
    const fs::path d = dir / "DATFILES";
    write_file(d / ".korvu-AbC123", "left by a kill");
    write_file(d / ".korvu-live01", "a rewrite under way");
    write_file(d / ".korvu-short", "not one of ours");
    write_file(d / "KORVU-AbC123", "a name of the user's");
    fs::create_symlink("C.DAT", d / ".korvu-link01");
    const int live = ::open((d / ".korvu-live01").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    write_file(d / ".korvu-new001", "made a moment ago");
    remove_leftovers("DATFILES\\");
    EXPECT_FALSE(fs::exists(d / ".korvu-AbC123"));
    for (const char* kept : {".korvu-live01", ".korvu-short", "KORVU-AbC123", ".korvu-new001", "C.DAT"})
        EXPECT_TRUE(fs::exists(d / kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(d / ".korvu-link01"));
    EXPECT_EQ(read_file(d / "C.DAT"), divider(1000));
    ::close(live);
}
