// Journeys that end the real program without warning (kill -9, a full disk) while it edits a
// circuit file or puts it in order: the next start must find every component confirmed
// before the end, in order, each once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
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
    void open_editor(const std::string& file) {
        go_to_menu(file);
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
        program_limits.clear();
        restart();
        go_to_menu(file);
        EXPECT_EQ(screen().find("ERROR"), std::string::npos) << screen();
    }
};

enum class Cut { AtPrompt, AfterKey, MidLine, AfterEnter };

struct EditCase {
    const char* name;
    std::vector<std::string> confirmed;
    Cut cut;
    std::string pending;  // the line under way at the kill
};

class KillWhileEditing : public Kills, public ::testing::WithParamInterface<EditCase> {};

TEST_P(KillWhileEditing, KeepsEveryConfirmedComponentInOrderOnce) {
    const EditCase& c = GetParam();
    const std::string original = read_file(dat("HPFILTER.DAT"));
    Components before = components_of(original);
    for (const auto& line : c.confirmed) apply(line, before);
    Components after = before;
    if (c.cut == Cut::AfterEnter) apply(c.pending, after);

    start();
    open_editor("HPFILTER.DAT");
    for (const auto& line : c.confirmed) confirm_line(line);
    switch (c.cut) {
    case Cut::AtPrompt: break;
    case Cut::AfterKey: start_line(c.pending, 1); break;
    case Cut::MidLine: {
        const std::size_t half = c.pending.size() / 2 + 1;
        start_line(c.pending, half);
        std::string shown = "* " + c.pending.substr(0, half);
        while (shown.back() == ' ') shown.pop_back();  // the pane keeps no trailing blanks
        ASSERT_TRUE(wait_until([&] { return last_prompt() == shown; })) << screen();
        break;
    }
    case Cut::AfterEnter:  // the kill falls in the store of the line, or just after it
        start_line(c.pending);
        keys("Enter");
        break;
    }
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
        EditCase{"AtThePrompt", {"R 10 11 2", "R 12 13 4"}, Cut::AtPrompt, ""},
        EditCase{"AfterTheKey", {"R 10 11 2"}, Cut::AfterKey, "R 14 15 8"},
        EditCase{"MidLine", {"R 10 11 2"}, Cut::MidLine, "R 14 15 8"},
        EditCase{"RightAfterAnAppend", {"R 10 11 2"}, Cut::AfterEnter, "R 14 15 8"},
        EditCase{"RightAfterAnInsert", {"R 10 11 2", "R 12 13 4"}, Cut::AfterEnter, "R 1 5 16"},
        EditCase{"AfterANewValue", {"R 10 11 2", "R 10 11 32"}, Cut::AfterEnter, "R 10 11 64"},
        EditCase{"AfterADeletionInTheMiddle", {"R 10 11 2", "R 1 2 D"}, Cut::AfterEnter, "C 1 2 D"},
        EditCase{"AfterTheLastDeleted", {"R 10 11 2", "R 12 13 4"}, Cut::AfterEnter, "R 12 13 D"}),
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

// When the kill comes: right after the key, once the pass shows on disk (its hidden new file
// or the file replaced), or once the editor stands at its prompt with the file in order.
enum class PassMoment { RightAfterTheKey, OnceOnDisk, OnceInOrder };

struct PassCase {
    const char* name;
    PassMoment moment;
};

class KillInOrderingPass : public Kills, public ::testing::WithParamInterface<PassCase> {};

TEST_P(KillInOrderingPass, LeavesTheOldOrderOrTheNewOne) {
    const std::string original = reversed_circuit();
    const std::string sorted = file_of(original.substr(0, REC), components_of(original));
    write_file(dat("BIG.DAT"), original);
    write_file(work / "KORVU.DEF", "\\\r\nBIG.DAT\r\n" + LINE3 + "\r\n");

    start();
    go_to_menu("BIG.DAT");
    keys("c");
    if (GetParam().moment == PassMoment::OnceOnDisk) ASSERT_TRUE(wait_replacing(dat("BIG.DAT"), original));
    if (GetParam().moment == PassMoment::OnceInOrder) ASSERT_TRUE(wait_for("or G to go on")) << screen();
    kill_program();
    const std::string got = read_file(dat("BIG.DAT"));
    EXPECT_TRUE(got == original || got == sorted) << "records lost, doubled or mixed";
    if (GetParam().moment == PassMoment::OnceInOrder) EXPECT_TRUE(got == sorted);
    EXPECT_EQ(dos_names(), (std::vector<std::string>{"BIG.DAT", "HPFILTER.DAT"}));

    // The next start puts it in order.
    restart();
    open_editor("BIG.DAT");
    EXPECT_TRUE(read_file(dat("BIG.DAT")) == sorted);
}

INSTANTIATE_TEST_SUITE_P(Moments, KillInOrderingPass,
                         ::testing::Values(PassCase{"RightAfterTheKey", PassMoment::RightAfterTheKey},
                                           PassCase{"OnceOnDisk", PassMoment::OnceOnDisk},
                                           PassCase{"OnceInOrder", PassMoment::OnceInOrder}),
                         [](const ::testing::TestParamInfo<PassCase>& i) { return std::string(i.param.name); });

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

    program_limits = "ulimit -f 1";
    start();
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
