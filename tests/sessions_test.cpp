// Two sessions on one circuit file: the one that opened it first holds it and edits it, a
// second one reads it only and always reads what the file holds now. Rewrites a killed
// session left behind are cleared by the next session to open the folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <utility>
#include <filesystem>
#include <string>
#include <thread>

#include "open_circuit/response.h"
#include "app/menu.h"
#include "app/response_screen.h"
#include "edit/component_editor.h"
#include "open_circuit/circuit_file.h"
#include "open_circuit/record_cache.h"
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

namespace {

// A key script with actions at chosen keys: another program acts, or the test looks at the
// screen, as the program reads that key.
class AtKey : public HeadlessBackend {
public:
    int read_key(Console& con) override {
        for (auto& [left, f] : actions_)
            if (f && keys_left() == left) std::exchange(f, nullptr)();
        return HeadlessBackend::read_key(con);
    }
    // The action runs as the program reads the next key scripted after this call.
    void at_next(std::function<void()> f) { actions_.emplace_back(keys_left(), std::move(f)); }
    // Once the whole script is there: actions count keys from the end.
    void done() {
        for (auto& [left, f] : actions_) left = keys_left() - left;
    }

private:
    std::vector<std::pair<std::size_t, std::function<void()>>> actions_;
};

// Another program writes a new file and renames it over the old one, as sed -i, editors
// and git checkout do.
void rename_over(const fs::path& p, const std::string& bytes) {
    write_file(p.string() + ".new", bytes);
    fs::rename(p.string() + ".new", p);
}

std::string with_rev(std::string bytes, std::int16_t rev) {
    CircuitRecord head;
    std::memcpy(head.b.data(), bytes.data(), RECORD_SIZE);
    head.set_REV(rev);
    return record_bytes(head) + bytes.substr(RECORD_SIZE);
}

class HolderSession : public Sessions {
protected:
    void SetUp() override {
        Sessions::SetUp();
        b = std::make_shared<AtKey>();
        con().set_backend(b);
        con().window(1, 3, 80, 24);
        DATAFILE_NAME = "C.DAT";
        ASSERT_EQ(CIRCUIT_FILE.open_existing(PATH), DOS_OK);
        ASSERT_FALSE(CIRCUIT_FILE.read_only());
        NONODES = 3;
        NODEIN = 1;
        NODEOUT = 2;
        NODECOM = 3;
    }
    void TearDown() override {
        CIRCUIT_FILE.close();
        Sessions::TearDown();
    }
    std::shared_ptr<AtKey> b;
    const fs::path file = dir / "DATFILES" / "C.DAT";
    const std::string replaced = " C.DAT was replaced by another program - now using the new file";
};

}  // namespace

// The session that holds the file follows a new file put in its place: the next row is of
// the new circuit (its node definitions too), the message line says so, and the new file is
// held, so a second session only reads it.
TEST_F(HolderSession, ResponseFollowsAFileRenamedOverTheHeldOne) {
    std::string told, then;
    b->line("1000");
    b->at_next([&] { rename_over(file, with_rev(divider(3000, "new"), 9)); });
    b->line("1000");
    b->at_next([&] { told = row(25); });
    b->line("1000");
    b->at_next([&] { then = row(25); });
    b->line("");
    b->done();
    RESPONSE_SCREEN();
    EXPECT_NE(row(4).find("2000.0         500.00"), std::string::npos) << screen();
    EXPECT_NE(row(5).find("-2.499           0               4000.0         750.00"), std::string::npos) << screen();
    EXPECT_EQ(told, replaced);
    EXPECT_EQ(then, "  ◄─┘ to return to Main Menu") << "told once";
    EXPECT_EQ(REV, 9);
    RecordFile second(RECORD_SIZE);
    ASSERT_EQ(second.open_existing(PATH), DOS_OK);
    EXPECT_TRUE(second.read_only()) << "the new file is held";
}

// A new file put in place while the holder edits: the line typed for the old file is not
// stored in the new one, and nothing of the old file comes back; the next line goes into the
// new file. Where another session took the new file's lock first, the editing stops.
TEST_F(HolderSession, TheEditorNeverWritesTheOldRecordsOverANewFile) {
    const std::string imported = with_rev(divider(3000, "imported"), 4);
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "the new file's lock taken" : "the new file's lock free");
        write_file(file, divider(1000));
        ASSERT_EQ(CIRCUIT_FILE.open_existing(PATH), DOS_OK);
        ASSERT_FALSE(CIRCUIT_FILE.read_only());
        RecordFile other(RECORD_SIZE);
        b->keys("R").line(" 1 3 2000");
        b->at_next([&] {
            rename_over(file, imported);
            if (taken) ASSERT_EQ(other.open_existing(PATH), DOS_OK);
        });
        b->keys("R").line(" 1 3 5000");
        if (taken) b->keys("x");  // the notice's key
        else b->keys("R").line(" 1 3 5000").keys("G").keys("N");
        b->done();
        con().clrscr();
        EDIT_COMPONENTS();
        EXPECT_EQ(b->keys_left(), 0u);
        EXPECT_NE(screen().find(replaced), std::string::npos) << screen();
        CircuitRecord r5000 = record(K_R, {1, 3, 0, 0}, {5000});
        if (taken) {
            EXPECT_EQ(read_file(file), imported);
            EXPECT_TRUE(CIRCUIT_FILE.read_only());
            EXPECT_NE(screen().find(" Read only - C.DAT is being edited in another session"), std::string::npos);
        } else {
            EXPECT_EQ(read_file(file), with_rev(divider(3000, "imported"), 5).substr(0, 2 * RECORD_SIZE) +
                                           record_bytes(r5000) + divider(3000).substr(2 * RECORD_SIZE))
                << screen();
        }
        CIRCUIT_FILE.close();
        b = std::make_shared<AtKey>();
        con().set_backend(b);
    }
}

// A session that reads only shows what the file holds as a command starts, not what it held
// when the menu was drawn: the holder confirms a component while the menu waits for a key.
TEST_F(Sessions, EveryScreenShowsTheFileAsItIsNow) {
    write_file(dir / "KORVU.DEF", "\\\r\nC.DAT\r\n     5     20     5     45     0     1     0     0\r\n");
    const std::string added = divider(1000).substr(0, 2 * RECORD_SIZE) +
                              record_bytes(record(K_R, {1, 3, 0, 0}, {7000})) + divider(1000).substr(2 * RECORD_SIZE);
    struct Case {
        const char* name;
        std::function<void(HeadlessBackend&)> command;
        const char* shown;
    };
    const Case cases[] = {
        {"Display", [](HeadlessBackend& k) { k.keys("D"); }, "   1  3          7000.0"},
        {"record dump", [](HeadlessBackend& k) { k.alt('d'); }, "#  3 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "DATFILES" / "C.DAT", divider(1000));
        RecordFile holder(RECORD_SIZE);
        ASSERT_EQ(holder.open_existing(PATH), DOS_OK);
        korvu::test::reset_program_state();
        auto b = std::make_shared<AtKey>();
        con().set_backend(b);
        b->keys("x").key(KEY_ENTER);  // start-up screen, chooser
        b->at_next([&] { ASSERT_EQ(holder.replace(added.data(), 4, 3), 0); });
        c.command(*b);
        b->done();
        EXPECT_THROW(RUN_KORVU(), ScriptExhausted);
        EXPECT_NE(screen().find(c.shown), std::string::npos) << screen();
        CIRCUIT_FILE.close();
    }
}
