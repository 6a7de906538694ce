// Journeys in a real terminal (tmux) for the ways the program can end: signals, a break in
// the middle of the ordering pass, a write past the file-size limit.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "circuit/record.h"
#include "journey.h"
#include "support.h"

namespace fs = std::filesystem;
using korvu::test::read_file;
using korvu::test::write_file;

namespace {

const std::string LINE3 = "     5     20     5     45     0     1     0     0";

using Ending = korvu::test::Journey;

struct SignalCase {
    const char* name;
    int sig;
};

class EndingSignal : public Ending, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndingSignal, RestoresTheTerminalAndEndsBySignal) {
    to_menu();
    const pid_t p = program_pid();
    // kill() with 0 would signal the test's own process group, and with -1 every process it may
    // reach.
    ASSERT_GT(p, 0);
    ASSERT_EQ(::kill(p, GetParam().sig), 0);
    // A death by signal is reported as 128 plus its number: SIGHUP is 1, so that case expects
    // EXIT=129.
    EXPECT_EQ(exit_line(), "EXIT=" + std::to_string(128 + GetParam().sig));
    expect_terminal_restored();
}

// Left to its default action, each of these would end the program at once, with no chance to put
// the terminal back.
INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignal,
    ::testing::Values(SignalCase{"USR1", SIGUSR1}, SignalCase{"USR2", SIGUSR2}, SignalCase{"ALRM", SIGALRM},
                      SignalCase{"VTALRM", SIGVTALRM}, SignalCase{"XCPU", SIGXCPU}, SignalCase{"HUP", SIGHUP}),
    [](const ::testing::TestParamInfo<SignalCase>& i) { return std::string(i.param.name); });

// Both signals end a process by default, so an answered quit() is the proof that they were
// ignored.
TEST_F(Ending, BrokenPipeAndFileSizeSignalsAreIgnored) {
    to_menu();
    const pid_t p = program_pid();
    ASSERT_GT(p, 0);
    ASSERT_EQ(::kill(p, SIGPIPE), 0);
    ASSERT_EQ(::kill(p, SIGXFSZ), 0);
    // The signals are taken before the next key is: the program still answers it, and
    // ends as asked.
    quit();
}

TEST_F(Ending, AWritePastTheFileSizeLimitIsRunTimeError101) {
    write_file(work / "KORVU.DEF", "\\\r\nNONE.DAT\r\n" + LINE3 + "\r\n");  // the new-file entry is highlighted
    // A limit of zero refuses the first byte written to a regular file, while the terminal stays
    // writable.
    program_limits = "ulimit -f 0";
    start();
    ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
    keys("x");
    ASSERT_TRUE(wait_for("NEW FILE")) << screen();
    keys("Enter");
    ASSERT_TRUE(wait_for("Type name of datafile required")) << screen();
    keys("FULL Enter");
    // Since SIGXFSZ is ignored, the write fails with an error and the program ends with its own
    // code, not with 128 plus a signal number.
    EXPECT_EQ(exit_line(), "EXIT=101");
    EXPECT_NE(screen().find("Runtime error 101 at "), std::string::npos) << screen();
    expect_terminal_restored();
    EXPECT_FALSE(fs::exists(work / "DATFILES" / "FULL.DAT")) << "no empty file that could not be opened";
}

// A large file in reverse order: the ordering pass has a lot to move.
std::string reversed_circuit(std::vector<std::string>& records) {
    std::string head(korvu::RECORD_SIZE, '\0');
    head[0] = 3;
    head[7] = 3;
    head.replace(8, 3, "BIG");
    std::string bytes = head;
    records.clear();
    // Counting down gives 49 * 50 / 2 = 1225 node pairs, each with the kinds from K_L to K_R:
    // nodes 49 and 50 come first, nodes 1 and 2 last.
    for (int n1 = 49; n1 >= 1; --n1)
        for (int n2 = 50; n2 > n1; --n2)
            for (int kind = korvu::K_L; kind >= korvu::K_R; --kind) {
                // Records differ only in bytes 2, 3 and 6, and no combination repeats, so a lost
                // or doubled one shows up when the two lists are compared.
                std::string r(korvu::RECORD_SIZE, '\0');
                r[2] = static_cast<char>(n1);
                r[3] = static_cast<char>(n2);
                r[6] = static_cast<char>(kind);
                r[7] = '\x81';  // 1.0
                records.push_back(r);
                bytes += r;
            }
    return bytes;
}

struct BreakCase {
    const char* name;
    bool hangup;  // SIGHUP instead of Ctrl-C
    bool at_once;  // right after the key; else once the pass shows on disk
};

class BreakInOrderingPass : public Ending, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(BreakInOrderingPass, LeavesEveryRecordExactlyOnce) {
    std::vector<std::string> records;
    const std::string original = reversed_circuit(records);
    write_file(work / "DATFILES" / "BIG.DAT", original);
    write_file(work / "KORVU.DEF", "\\\r\nBIG.DAT\r\n" + LINE3 + "\r\n");
    to_menu("BIG.DAT");
    const pid_t p = program_pid();
    ASSERT_GT(p, 0);
    keys("c");
    // The later cases hold the break back until the pass shows on disk; the soon ones may land at
    // any point of it, or before it.
    if (!GetParam().at_once) ASSERT_TRUE(wait_replacing(work / "DATFILES" / "BIG.DAT", original));
    if (GetParam().hangup) ASSERT_EQ(::kill(p, SIGHUP), 0);
    else keys("C-c");
    EXPECT_EQ(exit_line(), GetParam().hangup ? "EXIT=129" : "EXIT=130");
    expect_terminal_restored();

    const std::string after = read_file(work / "DATFILES" / "BIG.DAT");
    ASSERT_EQ(after.size(), original.size());
    EXPECT_EQ(after.substr(0, korvu::RECORD_SIZE), original.substr(0, korvu::RECORD_SIZE));
    std::vector<std::string> got;
    for (std::size_t i = korvu::RECORD_SIZE; i < after.size(); i += korvu::RECORD_SIZE)
        got.push_back(after.substr(i, korvu::RECORD_SIZE));
    // The break may leave the old order or the new one, so both sides are sorted and only the
    // contents are compared.
    std::sort(got.begin(), got.end());
    std::sort(records.begin(), records.end());
    EXPECT_TRUE(got == records) << "a record lost or doubled";
    std::size_t names = 0;
    // The iterator yields hidden names too, so a leftover temporary file would be counted; the two
    // expected are BIG.DAT and HPFILTER.DAT.
    for (const auto& e : fs::directory_iterator(work / "DATFILES")) names += e.is_regular_file();
    EXPECT_EQ(names, 2u) << "no new file left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, BreakInOrderingPass,
    ::testing::Values(BreakCase{"CtrlCSoon", false, true}, BreakCase{"CtrlCLater", false, false},
                      BreakCase{"HangupSoon", true, true}, BreakCase{"HangupLater", true, false}),
    [](const ::testing::TestParamInfo<BreakCase>& i) { return std::string(i.param.name); });

}  // namespace
