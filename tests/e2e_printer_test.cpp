// Journeys through the listing, the dump and printing in the real program, in a real
// terminal (tmux on a private socket), to a file target, a program target and an off-line one.
#include <gtest/gtest.h>

#include <signal.h>

#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>

#include "circuit/record.h"
#include "core/build.h"
#include "journey.h"
#include "support.h"

namespace fs = std::filesystem;
using korvu::test::read_file;
using korvu::test::record;
using korvu::test::write_file;
using namespace korvu;

namespace {

// The expected job mixes line ends: its title line closes with a bare "\n" followed by a CRLF, so
// the two cannot be swapped for one another in the comparison.
const std::string CRLF = "\r\n";

// The real program prints the host's date, which may turn over during a run: compare the
// jobs with the date masked.
const char* const DATE_MASK = "DD MON YYYY";
std::string today() { return DATE_MASK; }
// A day below 10 may be padded with a space, so the first position takes a space or a digit: " 5
// MAR 2024" becomes the mask. Both are 11 characters long, which is why the size of small_job()
// also fits a file that holds the real date.
std::string undated(const std::string& s) {
    return korvu::test::ere_replaced(s, "[ 0-9][0-9] [A-Z]{3} [0-9]{4}", DATE_MASK);
}

// SMALL.DAT as it prints: the probe's NUL, the preamble, the listing and the form feed.
std::string small_job() {
    // The NUL is built with a count because a literal "\0" would be taken as an empty C string and
    // vanish from the sum.
    return std::string(1, '\0') + CRLF + " **************   SMALL.DAT  Rev.2   ***   " + today() + "   **************\n" +
           CRLF + "      NONODES =  3    NODEIN =  1    NODEOUT =  2    NODECOM =  3" + CRLF + CRLF +
           "  N1  N2         R(Ohm)            C(uF)             L(mH)  +  R(Ohm)" + CRLF +
           CRLF + "   1  2          1000.0" +
           CRLF + "   2  3" + std::string(16, ' ') + "          0.1000000" +
           CRLF + CRLF + "  BJT    1  2  3     Beta =   100        Ic  =   1.00mA     Ft  =  300MHz" + CRLF +
           std::string(21, ' ') + "Cbc  =   1.0pF      Cbe =   1.0pF      Cce =   1.0pF" + CRLF + "\f";
}

class PrinterJourney : public korvu::test::Journey {
protected:
    void SetUp() override {
        Journey::SetUp();
        if (IsSkipped()) return;
        std::string def = read_file(work / "KORVU.DEF");
        // The 12 is the length of "HPFILTER.DAT". If the name is not in the file, find gives npos
        // and replace throws, so the test fails instead of running on another circuit.
        def.replace(def.find("HPFILTER.DAT"), 12, "SMALL.DAT");
        write_file(work / "KORVU.DEF", def);
        std::string dat = korvu::test::record_bytes(korvu::test::head_record(3, {3, 1, 2, 3}, "SMALL ONE", 2));
        // Values are stored in base units and printed scaled: 1e-7 shows as 0.1000000 under C(uF),
        // 1e-3 as 1.00mA, 3e8 as 300MHz and 1e-12 as 1.0pF.
        for (const CircuitRecord& r : {record(K_R, {1, 2}, {1000}), record(K_C, {2, 3}, {1e-7L}),
                                       record(K_BJT, {1, 2, 3}, {100, 1e-3L, 3e8L, 1e-12L, 1e-12L, 1e-12L})})
            dat += korvu::test::record_bytes(r);
        write_file(work / "DATFILES" / "SMALL.DAT", dat);
    }
    // Starts the program with LPT1 set to target, and goes on to the menu.
    void start_printing_to(const std::string& target) {
        // Single quotes keep the shell from acting on the | and the double quotes of a program
        // target, so a target must not hold a single quote itself.
        shell_lines = "export KORVU_LPT1='" + target + "'";
        to_menu("SMALL.DAT  Rev.2");
    }
};

TEST_F(PrinterJourney, DisplayThenDump) {
    start_printing_to("LPT1.PRN");
    keys("d");
    ASSERT_TRUE(wait_for("Cbc  =   1.0pF      Cbe =   1.0pF      Cce =   1.0pF")) << screen();
    ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
    EXPECT_NE(screen().find("   2  3                          0.1000000"), std::string::npos) << screen();
    keys("x");
    ASSERT_TRUE(wait_menu()) << screen();
    // Showing the listing on the screen must leave no temporary file behind and must not touch the
    // printer target.
    EXPECT_FALSE(fs::exists(work / "KORVU.TMP"));
    EXPECT_FALSE(fs::exists(work / "LPT1.PRN"));

    keys("M-d");
    ASSERT_TRUE(wait_for("Press ANYKEY to Continue")) << screen();
    const std::string s = screen();
    EXPECT_NE(s.find("#  0 HEAD   3  1  2  3   SMALL ONE    2   3"), std::string::npos) << s;
    // The two builds print numbers with different precision: ten decimals and a two-digit
    // exponent, or fourteen decimals and a four-digit one.
    EXPECT_NE(s.find(BUILD_IS_REAL ? "#  1    R   1  2         1.0000000000E+03"
                                   : "#  1    R   1  2         1.00000000000000E+0003"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find(BUILD_IS_REAL ? "                         3.0000000000E+08"
                                   : "                         3.00000000000000E+0008"),
              std::string::npos)
        << s;
    keys("x");
    quit();
}

TEST_F(PrinterJourney, PrintToAFileTwice) {
    start_printing_to("LPT1.PRN");
    keys("p");
    ASSERT_TRUE(wait_size(work / "LPT1.PRN", small_job().size()));
    ASSERT_TRUE(wait_menu()) << screen();
    keys("p");
    // The second job is added after the first, so the file must grow to exactly two jobs.
    ASSERT_TRUE(wait_size(work / "LPT1.PRN", 2 * small_job().size()));
    quit();
    expect_pauses({2000, 500, 500});  // each job's pause before its form feed
    EXPECT_EQ(undated(read_file(work / "LPT1.PRN")), small_job() + small_job());
    EXPECT_FALSE(fs::exists(work / "KORVU.TMP"));
}

TEST_F(PrinterJourney, PrintThroughAProgramOneRunPerJob) {
    // The target writes to both its output streams to prove that neither reaches the screen, adds
    // one line to runs.txt each time it is started, and appends its input to job.prn.
    start_printing_to("|sh -c \"echo NOISE; echo NOISE >&2; echo run >> runs.txt; cat >> job.prn\"");
    keys("p");
    ASSERT_TRUE(wait_size(work / "job.prn", small_job().size()));
    ASSERT_TRUE(wait_menu()) << screen();
    keys("p");
    ASSERT_TRUE(wait_size(work / "job.prn", 2 * small_job().size()));
    quit();
    EXPECT_EQ(undated(read_file(work / "job.prn")), small_job() + small_job());
    EXPECT_EQ(read_file(work / "runs.txt"), "run\nrun\n");
    EXPECT_EQ(screen().find("NOISE"), std::string::npos) << screen();
}

TEST_F(PrinterJourney, OffLineThenBackOnLineThenAbort) {
    // The folder does not exist yet, so the target file cannot be created: this plays the printer
    // that is off line.
    const fs::path spool = work / "SPOOL";
    start_printing_to((spool / "LPT1.PRN").string());
    keys("p");
    ASSERT_TRUE(wait_for("Abort Printer ?")) << screen();
    EXPECT_NE(screen().find("*** Printer appears to be OFF LINE ***"), std::string::npos) << screen();
    fs::create_directories(spool);  // switched on
    // Answering no to the abort makes the program try again. The file must then hold exactly one
    // job, with nothing missing or doubled from the failed attempt.
    keys("n");
    ASSERT_TRUE(wait_size(spool / "LPT1.PRN", small_job().size()));
    ASSERT_TRUE(wait_menu()) << screen();
    EXPECT_EQ(undated(read_file(spool / "LPT1.PRN")), small_job());

    fs::remove_all(spool);  // switched off again
    keys("p");
    ASSERT_TRUE(wait_for("Abort Printer ?")) << screen();
    keys("y");
    quit();
    // An aborted job must not create the missing folder.
    EXPECT_FALSE(fs::exists(spool));
    EXPECT_FALSE(fs::exists(work / "KORVU.TMP"));
}

// A printer that takes 100 bytes a second, reading its input through Python's buffered
// reader (which takes what the pipe holds into its own buffer). Each run notes its id.
const char* const SLOW_PRINTER = R"(import os, sys, time
with open(sys.argv[3], "a") as runs:
    runs.write("%d\n" % os.getpid())
rate = int(sys.argv[1])
with open(sys.argv[2], "ab", buffering=0) as out:
    while True:
        b = sys.stdin.buffer.read(1)
        if not b:
            break
        out.write(b)
        time.sleep(1.0 / rate)
)";

// A listing of many kilobytes: 300 resistors and 300 capacitors.
void write_big_circuit(const fs::path& file) {
    std::string dat = korvu::test::record_bytes(korvu::test::head_record(3, {3, 1, 2, 3}, "BIG ONE", 1));
    for (int a = 1; a <= 25; ++a)
        for (int b = a + 1; b <= 25; ++b)
            dat += korvu::test::record_bytes(record(K_R, {a, b}, {1000})) +
                   korvu::test::record_bytes(record(K_C, {a, b}, {1e-7L}));
    write_file(file, dat);
}

// ESC while a slow printer is busy with the listing: the menu is back at once, after the
// printer's pause alone; the job's program is ended, not waited for while it reads what
// it was handed, and the form feed still reaches the printer.
TEST_F(PrinterJourney, EscStopsASlowPrinterAtOnce) {
    write_file(work / "slow.py", SLOW_PRINTER);
    write_big_circuit(work / "DATFILES" / "BIG.DAT");
    std::string def = read_file(work / "KORVU.DEF");
    def.replace(def.find("SMALL.DAT"), 9, "BIG.DAT");
    write_file(work / "KORVU.DEF", def);
    shell_lines = "export KORVU_LPT1='|/usr/bin/python3 slow.py 100 out.prn runs'";
    to_menu("BIG.DAT  Rev.1");
    keys("p");
    ASSERT_TRUE(wait_for("ESC to Abort Printer")) << screen();
    ASSERT_TRUE(wait_size(work / "out.prn", 20));  // it prints
    keys("Escape");
    ASSERT_TRUE(wait_menu(10)) << screen();
    expect_pauses({2000, 500});  // no "Printer not reset"

    std::istringstream runs(read_file(work / "runs"));
    int first = 0, second = 0;
    runs >> first >> second;
    ASSERT_GT(first, 0);
    EXPECT_NE(::kill(first, 0), 0);  // ended and collected
    EXPECT_GT(second, 0);  // the form feed, after the job was ended
    const std::string printed = read_file(work / "out.prn");
    EXPECT_LT(printed.size(), 4000u);  // far from all that was handed to it
    EXPECT_EQ(printed.back(), '\f');
    quit();
}

}  // namespace
