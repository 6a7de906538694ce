// Journeys that end the real program without warning (kill -9, a full disk) while it edits a
// circuit file or puts it in order: the next start must find every component confirmed
// before the end, in order, each once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journey.h"
#include "support.h"

namespace fs = std::filesystem;
using korvu::test::read_file;
using korvu::test::run;
using korvu::test::write_file;

namespace {

constexpr std::size_t REC = 55;
const std::string LINE3 = "     5     20     5     45     0     1     0     0";

// The order key of a resistor, capacitor or inductor record: nodes, then kind.
int key_of(const std::string& r) {
    return static_cast<unsigned char>(r[2]) * 150 + static_cast<unsigned char>(r[3]) * 3 + r[6];
}

// Components by identity (kind and the two nodes of the R, C and L kinds used here).
using Components = std::map<int, std::string>;

Components components_of(const std::string& bytes) {
    Components c;
    for (std::size_t i = REC; i + REC <= bytes.size(); i += REC) c[key_of(bytes.substr(i, REC))] = bytes.substr(i, REC);
    return c;
}

// The file the editor keeps: the head, then the components by key.
std::string file_of(const std::string& head, const Components& c) {
    std::string bytes = head;
    for (const auto& [key, r] : c) bytes += r;
    return bytes;
}

// A typed line "R a b 2^k" or "K a b D" and its effect. A resistor of a power of two holds the
// 6-byte real with exponent byte 129 + k and a zero mantissa; nothing else in the record.
void apply(const std::string& line, Components& c) {
    std::istringstream in(line);
    std::string kind, value;
    int a = 0, b = 0;
    in >> kind >> a >> b >> value;
    std::string r(REC, '\0');
    r[2] = static_cast<char>(std::min(a, b));
    r[3] = static_cast<char>(std::max(a, b));
    r[6] = static_cast<char>(std::string("RCL").find(kind[0]) + 1);
    if (value == "D") {
        c.erase(key_of(r));
        return;
    }
    int k = 0;
    for (long v = std::stol(value); v > 1; v /= 2) ++k;
    r[7] = static_cast<char>(0x81 + k);
    c[key_of(r)] = r;
}

std::string hex_dump(const std::string& bytes) {
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(bytes[i]));
        out += b;
        out += (i + 1) % REC == 0 ? '\n' : ' ';
    }
    return out;
}

class Kills : public korvu::test::Journey {
protected:
    // The program in a fresh server, optionally under a file-size limit in 512-byte blocks
    // (the limit is the server's, so the pane and the program inherit it).
    void launch(int limit_blocks = 0) {
        run(tmux() + " kill-server 2>/dev/null");
        fs::remove(work / "korvu.pid");
        fs::remove(work / "exit.txt");
        write_file(work / "run.sh", "cd '" + work.string() + "' || exit 1\n" +
                                        "env -u NO_COLOR LC_ALL=C.UTF-8 sh -c 'echo $$ > korvu.pid; exec \"$0\"' '" +
                                        KORVU_BINARY + "'\n" + "echo \"EXIT=$?\" > exit.txt\nsleep 30\n");
        const std::string limit = limit_blocks ? "ulimit -f " + std::to_string(limit_blocks) + "; " : "";
        // A server still going down may take the request and drop it: ask again.
        for (int tries = 0; tries < 20; ++tries) {
            run(limit + tmux() + " new-session -d -s " + session + " -x 80 -y 25 \"sh '" + (work / "run.sh").string() +
                "'\" 2>/dev/null");
            if (run(tmux() + " has-session -t " + session + " 2>/dev/null && echo up") == "up\n") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    void open(const std::string& file) {
        ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
        keys("x");
        ASSERT_TRUE(wait_for("NEW FILE")) << screen();
        keys("Enter");
        ASSERT_TRUE(wait_for("Using : " + file)) << screen();
    }
    void open_editor(const std::string& file) {
        open(file);
        keys("c");
        ASSERT_TRUE(wait_for("or G to go on")) << screen();
    }
    std::string last_prompt() {
        std::istringstream in(screen());
        std::string line, last;
        while (std::getline(in, line))
            if (line.rfind("*", 0) == 0) last = line;
        return last;
    }
    // The key alone first: the prompt drops keys typed ahead of it.
    void start_line(const std::string& line, std::size_t upto = std::string::npos) {
        keys(line.substr(0, 1));
        ASSERT_TRUE(wait_until([&] { return last_prompt() == "* " + line.substr(0, 1); })) << screen();
        if (upto > 1) type(line.substr(1, upto == std::string::npos ? upto : upto - 1));
    }
    // A line is confirmed when the next prompt stands below it.
    void confirm_line(const std::string& line) {
        start_line(line);
        keys("Enter");
        ASSERT_TRUE(wait_for("* " + line + "\n*\n")) << screen();
    }
    void kill_program() {
        const int pid = program_pid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_EQ(exit_line(), "EXIT=137");
    }
    fs::path dat(const std::string& name) { return work / "DATFILES" / name; }
    // The names a user sees in the data folder (a replacement cut off by kill -9 may leave
    // its hidden new file behind; it never has a DOS name).
    std::vector<std::string> dos_names() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(work / "DATFILES"))
            if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The next start opens the file as it stands, with no complaint.
    void expect_next_start_opens(const std::string& file) {
        launch();
        open(file);
        EXPECT_EQ(screen().find("ERROR"), std::string::npos) << screen();
    }
};

enum class Cut { AtPrompt, AfterKey, MidLine, AfterEnter };

struct EditCase {
    const char* name;
    std::vector<std::string> confirmed;
    Cut cut;
    std::string pending;  // the line under way at the kill
    int delay_ms;         // after the last key sent
};

class KillWhileEditing : public Kills, public ::testing::WithParamInterface<EditCase> {};

TEST_P(KillWhileEditing, KeepsEveryConfirmedComponentInOrderOnce) {
    const EditCase& c = GetParam();
    const std::string original = read_file(dat("HPFILTER.DAT"));
    Components before = components_of(original);
    for (const auto& line : c.confirmed) apply(line, before);
    Components after = before;
    if (c.cut == Cut::AfterEnter) apply(c.pending, after);

    launch();
    open_editor("HPFILTER.DAT");
    for (const auto& line : c.confirmed) confirm_line(line);
    switch (c.cut) {
    case Cut::AtPrompt: break;
    case Cut::AfterKey: start_line(c.pending, 1); break;
    case Cut::MidLine: start_line(c.pending, c.pending.size() / 2 + 1); break;
    case Cut::AfterEnter:
        start_line(c.pending);
        keys("Enter");
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
    kill_program();

    const std::string head = original.substr(0, REC);
    const std::string got = read_file(dat("HPFILTER.DAT"));
    EXPECT_TRUE(got == file_of(head, before) || got == file_of(head, after))
        << "file:\n" << hex_dump(got) << "before the last line:\n" << hex_dump(file_of(head, before));
    EXPECT_EQ(dos_names(), std::vector<std::string>{"HPFILTER.DAT"});
    expect_next_start_opens("HPFILTER.DAT");
}

INSTANTIATE_TEST_SUITE_P(
    Moments, KillWhileEditing,
    ::testing::Values(
        EditCase{"AtThePrompt", {"R 10 11 2", "R 12 13 4"}, Cut::AtPrompt, "", 0},
        EditCase{"AfterTheKey", {"R 10 11 2"}, Cut::AfterKey, "R 14 15 8", 0},
        EditCase{"MidLine", {"R 10 11 2"}, Cut::MidLine, "R 14 15 8", 20},
        EditCase{"RightAfterAnAppend", {"R 10 11 2"}, Cut::AfterEnter, "R 14 15 8", 0},
        EditCase{"RightAfterAnInsert", {"R 10 11 2", "R 12 13 4"}, Cut::AfterEnter, "R 1 5 16", 0},
        EditCase{"AfterANewValue", {"R 10 11 2", "R 10 11 32"}, Cut::AfterEnter, "R 10 11 64", 1},
        EditCase{"AfterADeletionInTheMiddle", {"R 10 11 2", "R 1 2 D"}, Cut::AfterEnter, "C 1 2 D", 2},
        EditCase{"AfterTheLastDeleted", {"R 10 11 2", "R 12 13 4"}, Cut::AfterEnter, "R 12 13 D", 0}),
    [](const ::testing::TestParamInfo<EditCase>& i) { return std::string(i.param.name); });

// A large file in reverse order: the ordering pass moves nearly every record.
std::string reversed_circuit() {
    std::string bytes(REC, '\0');
    bytes[0] = 3;
    bytes[7] = 3;
    bytes.replace(8, 3, "BIG");
    for (int n1 = 40; n1 >= 1; --n1)
        for (int n2 = 50; n2 > n1; --n2)
            for (int kind = 3; kind >= 1; --kind) {
                std::string r(REC, '\0');
                r[2] = static_cast<char>(n1);
                r[3] = static_cast<char>(n2);
                r[6] = static_cast<char>(kind);
                r[7] = '\x81';  // 1.0
                bytes += r;
            }
    return bytes;
}

class KillInOrderingPass : public Kills, public ::testing::WithParamInterface<int> {};

TEST_P(KillInOrderingPass, LeavesTheOldOrderOrTheNewOne) {
    const std::string original = reversed_circuit();
    const std::string sorted = file_of(original.substr(0, REC), components_of(original));
    write_file(dat("BIG.DAT"), original);
    write_file(work / "KORVU.DEF", "\\\r\nBIG.DAT\r\n" + LINE3 + "\r\n");

    launch();
    open("BIG.DAT");
    keys("c");
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
    kill_program();
    const std::string got = read_file(dat("BIG.DAT"));
    EXPECT_TRUE(got == original || got == sorted) << "records lost, doubled or mixed";
    EXPECT_EQ(dos_names(), (std::vector<std::string>{"BIG.DAT", "HPFILTER.DAT"}));

    // The next start puts it in order.
    launch();
    open_editor("BIG.DAT");
    EXPECT_TRUE(read_file(dat("BIG.DAT")) == sorted);
}

INSTANTIATE_TEST_SUITE_P(Delays, KillInOrderingPass, ::testing::Values(0, 20, 80),
                         [](const ::testing::TestParamInfo<int>& i) { return "After" + std::to_string(i.param) + "ms"; });

struct FullCase {
    const char* name;
    std::string last;  // the line that meets the limit
};

class DiskFullWhileEditing : public Kills, public ::testing::WithParamInterface<FullCase> {};

// The example file is 5 records (275 bytes); a limit of 512 bytes takes four more.
TEST_P(DiskFullWhileEditing, EndsWithError101AndKeepsTheFileWhole) {
    const std::string original = read_file(dat("HPFILTER.DAT"));
    ASSERT_EQ(original.size(), 5 * REC);
    Components expected = components_of(original);
    const std::vector<std::string> fit = {"R 10 11 2", "R 12 13 4", "R 14 15 8", "R 16 17 2"};
    for (const auto& line : fit) apply(line, expected);

    launch(1);
    open_editor("HPFILTER.DAT");
    for (const auto& line : fit) confirm_line(line);
    start_line(GetParam().last);
    keys("Enter");
    EXPECT_EQ(exit_line(), "EXIT=101");
    EXPECT_NE(screen().find("Runtime error 101"), std::string::npos) << screen();

    const std::string got = read_file(dat("HPFILTER.DAT"));
    EXPECT_TRUE(got == file_of(original.substr(0, REC), expected)) << hex_dump(got);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work / "DATFILES")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"HPFILTER.DAT"}) << "nothing left of the failed write";
    expect_next_start_opens("HPFILTER.DAT");
}

INSTANTIATE_TEST_SUITE_P(Limits, DiskFullWhileEditing,
                         ::testing::Values(FullCase{"AnAppend", "R 18 19 4"}, FullCase{"AnInsert", "R 1 5 16"}),
                         [](const ::testing::TestParamInfo<FullCase>& i) { return std::string(i.param.name); });

}  // namespace
