// LPT1 on the host: a file target, a program run once per job, and what counts as off line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/command_words.h"
#include "dos/dos.h"
#include "dos/printer_device.h"
#include "support.h"

using namespace korvu;
using korvu::test::read_file;
using korvu::test::Sandbox;
namespace fs = std::filesystem;

namespace {

class Lpt1 : public Sandbox {
protected:
    void TearDown() override {
        printer.end_job();
        ::unsetenv("KORVU_LPT1");
        Sandbox::TearDown();
    }
    void target(const std::string& t) { ::setenv("KORVU_LPT1", t.c_str(), 1); }
    // Sends a whole job; the result of the first refused byte, else that of its end.
    int job(const std::string& bytes) {
        if (int r = printer.write(bytes)) {
            printer.end_job();
            return r;
        }
        return printer.end_job();
    }
    // One byte, offered again while the printer is busy with it.
    int offer(char c) {
        int r;
        while ((r = printer.put(c)) == PRINTER_BUSY) {}
        return r;
    }
    HostPrinter printer;
};

// Short bounds, so that the waits of the device take a fraction of a second here.
constexpr PrinterTimes QUICK{300, 300, 300};

class QuickLpt1 : public Lpt1 {
protected:
    void TearDown() override {
        quick.abandon_job();
        Lpt1::TearDown();
    }
    int offer(char c) {
        int r;
        while ((r = quick.put(c)) == PRINTER_BUSY) {}
        return r;
    }
    // A process id a program wrote into a file of the folder.
    pid_t pid_in(const std::string& name) { return static_cast<pid_t>(std::stol(read_file(dir / name))); }
    HostPrinter quick{QUICK};
};

TEST_F(Lpt1, FileTargetGetsEveryJobAppended) {
    ::unsetenv("KORVU_LPT1");
    EXPECT_EQ(job(std::string("\0AB\r\n\f", 6)), 0);
    EXPECT_EQ(job("C"), 0);
    EXPECT_EQ(read_file(dir / "LPT1.PRN"), std::string("\0AB\r\n\fC", 7));

    target((dir / "OTHER.PRN").string());
    EXPECT_EQ(job("xyz"), 0);
    EXPECT_EQ(read_file(dir / "OTHER.PRN"), "xyz");
}

TEST_F(Lpt1, FileTargetIsOffLineUntilItCanBeOpened) {
    const fs::path folder = dir / "SPOOL";
    target((folder / "LPT1.PRN").string());
    EXPECT_EQ(printer.put('\0'), DOS_WRITE_FAULT);
    EXPECT_EQ(printer.put('\0'), DOS_WRITE_FAULT);
    fs::create_directories(folder);  // switched on
    EXPECT_EQ(printer.put('\0'), 0);
    EXPECT_EQ(printer.put('A'), 0);
    EXPECT_EQ(printer.end_job(), 0);
    EXPECT_EQ(read_file(folder / "LPT1.PRN"), std::string("\0A", 2));

    target(folder.string());  // a folder cannot be printed on
    EXPECT_EQ(printer.put('\0'), DOS_WRITE_FAULT);
}

TEST_F(Lpt1, FileTargetThatRefusesWritesIsOffLine) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    target("/dev/full");
    EXPECT_EQ(printer.put('\0'), DOS_WRITE_FAULT);
    EXPECT_EQ(printer.put('\0'), DOS_WRITE_FAULT);
}

// A device that nobody answers is off line; one that is busy refuses a byte, which is taken
// when offered again after the device has made room.
TEST_F(Lpt1, DeviceThatIsBusyRefusesUntilItMakesRoom) {
    const fs::path port = dir / "PORT";
    ASSERT_EQ(::mkfifo(port.c_str(), 0600), 0);
    target(port.string());
    EXPECT_EQ(printer.put('\0'), DOS_WRITE_FAULT);  // no reader: nothing is connected

    const int reader = ::open(port.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int room = ::fcntl(reader, F_SETPIPE_SZ, 4096);
    ASSERT_GT(room, 0);
    int taken = 0;
    while (taken <= room && printer.put('x') == 0) ++taken;
    EXPECT_EQ(taken, room);  // full: the next byte waits, and the printer is busy, not off line
    EXPECT_EQ(printer.put('y'), PRINTER_BUSY);
    EXPECT_EQ(printer.put('y'), PRINTER_BUSY);
    std::string drained(static_cast<std::size_t>(room), '\0');
    ASSERT_EQ(::read(reader, drained.data(), drained.size()), room);
    EXPECT_EQ(printer.put('y'), 0);
    EXPECT_EQ(printer.end_job(), 0);
    ::close(reader);
}

TEST_F(Lpt1, ProgramRunsOncePerJobWithTheJobOnItsInput) {
    target("|sh -c 'echo run >> runs.txt; cat >> out.prn'");
    EXPECT_EQ(job(std::string("\0first\f", 7)), 0);
    EXPECT_EQ(job("second"), 0);
    EXPECT_EQ(read_file(dir / "runs.txt"), "run\nrun\n");
    EXPECT_EQ(read_file(dir / "out.prn"), std::string("\0first\fsecond", 13));
}

TEST_F(Lpt1, ProgramOutputNeverReachesTheScreen) {
    target("|sh -c 'echo noise; echo noise >&2; f=$(readlink /proc/$$/fd/1 /proc/$$/fd/2); echo \"$f\" > fds.txt; cat > /dev/null'");
    EXPECT_EQ(job("job"), 0);
    EXPECT_EQ(read_file(dir / "fds.txt"), "/dev/null\n/dev/null\n");
}

TEST_F(Lpt1, WordsAreNeverHandedToAShell) {
    // A shell would run the second command and expand the variable.
    target("|sh -c 'printf %s \"$0\" > word.txt; cat > /dev/null' \"a b;touch gotcha\" ");
    EXPECT_EQ(job("x"), 0);
    EXPECT_EQ(read_file(dir / "word.txt"), "a b;touch gotcha");
    EXPECT_FALSE(fs::exists(dir / "gotcha"));
}

TEST_F(Lpt1, ProgramsThatCannotTakeAJobAreOffLine) {
    const std::vector<std::string> targets = {
        "|false",                                  // ends with an error at once
        "|true",                                   // ends without reading anything
        "|korvu-no-such-program",                  // cannot start
        "|/nonexistent/lp -o raw",
        "|",                                       // no words
        "|   ",
        "|sh -c 'unterminated",                    // words that do not split
    };
    for (const std::string& t : targets) {
        SCOPED_TRACE(t);
        target(t);
        EXPECT_EQ(offer('\0'), DOS_WRITE_FAULT);
        EXPECT_EQ(offer('\0'), DOS_WRITE_FAULT);  // tried again, still off line
        EXPECT_EQ(printer.end_job(), 0);                // no job was started
    }
}

TEST_F(Lpt1, ProgramComesOnLineWhenItStartsTakingJobs) {
    target("|sh -c 'test -f ready || exit 1; cat >> out.prn'");
    EXPECT_EQ(offer('\0'), DOS_WRITE_FAULT);
    korvu::test::write_file(dir / "ready", "");
    EXPECT_EQ(offer('\0'), 0);
    EXPECT_EQ(printer.write("ok"), 0);
    EXPECT_EQ(printer.end_job(), 0);
    EXPECT_EQ(read_file(dir / "out.prn"), std::string("\0ok", 3));
}

TEST_F(Lpt1, ProgramEndingWithAnErrorRefusesTheJobAtItsEnd) {
    target("|sh -c 'cat > out.prn; exit 3'");
    EXPECT_EQ(printer.write(std::string("\0data\f", 6)), 0);
    EXPECT_EQ(printer.end_job(), DOS_WRITE_FAULT);
    EXPECT_EQ(read_file(dir / "out.prn"), std::string("\0data\f", 6));
}

// A program that takes no byte within the probe time is off line, and is not left running.
TEST_F(QuickLpt1, ProgramThatNeverReadsIsOffLineAndStopped) {
    target("|sh -c 'echo $$ > pid.txt; exec sleep 1000'");
    EXPECT_EQ(offer('\0'), DOS_WRITE_FAULT);
    EXPECT_TRUE(korvu::test::process_ended(pid_in("pid.txt")));
    EXPECT_EQ(quick.end_job(), 0);  // no job was started
}

// A printer reading 1 KB at a time, a page of the pipe taking long to free: the whole job
// and its form feed arrive, nothing refused.
TEST_F(QuickLpt1, SlowPrinterTakingBytesGetsTheWholeJob) {
    target("|sh -c 'while :; do n=$(dd bs=1024 count=1 status=none | tee -a out.prn | wc -c); "
           "[ \"$n\" -eq 0 ] && exit 0; sleep 0.05; done'");
    std::string job(1, '\0');
    for (int i = 0; job.size() < 12000; ++i) job += "line " + std::to_string(i) + "\r\n";
    job += "\f";
    int busy = 0;
    for (char c : job) {
        int r;
        while ((r = quick.put(c)) == PRINTER_BUSY) ++busy;
        ASSERT_EQ(r, 0);
    }
    EXPECT_GT(busy, 0);  // it did have to wait
    int r;
    while ((r = quick.end_step()) == PRINTER_BUSY) {}
    EXPECT_EQ(r, 0);
    EXPECT_EQ(read_file(dir / "out.prn"), job);
}

// At its end the job's program gets the end of its input and a bounded time to finish;
// then it is stopped with whatever it started, and the job is refused.
TEST_F(QuickLpt1, ProgramThatDoesNotFinishIsStoppedWithItsGroup) {
    target("|sh -c 'sleep 1000 & echo $! > child.txt; echo $$ > pid.txt; cat > out.prn; exec sleep 1000'");
    EXPECT_EQ(quick.write(std::string("\0job\f", 5)), 0);
    EXPECT_EQ(quick.end_job(), DOS_WRITE_FAULT);
    EXPECT_EQ(read_file(dir / "out.prn"), std::string("\0job\f", 5));
    EXPECT_TRUE(korvu::test::process_ended(pid_in("pid.txt")));
    EXPECT_TRUE(korvu::test::process_ended(pid_in("child.txt")));
}

TEST_F(QuickLpt1, ProgramThatFinishesLeavesNothingOfItsGroup) {
    target("|sh -c 'sleep 1000 & echo $! > child.txt; cat > out.prn'");
    EXPECT_EQ(quick.write(std::string("\0ok", 3)), 0);
    EXPECT_EQ(quick.end_job(), 0);
    EXPECT_TRUE(korvu::test::process_ended(pid_in("child.txt")));
}

TEST_F(QuickLpt1, AbandonedOrOutlivedJobIsStopped) {
    const std::string never_done = "|sh -c 'echo $$ > pid.txt; head -c 1 > /dev/null; exec sleep 1000'";
    target(never_done);
    EXPECT_EQ(offer('\0'), 0);
    quick.abandon_job();
    EXPECT_TRUE(korvu::test::process_ended(pid_in("pid.txt")));

    fs::remove(dir / "pid.txt");
    {
        HostPrinter outlived(QUICK);
        int r;
        while ((r = outlived.put('\0')) == PRINTER_BUSY) {}
        EXPECT_EQ(r, 0);
    }  // the program ends here
    EXPECT_TRUE(korvu::test::process_ended(pid_in("pid.txt")));
}

// The circuit and graph folders are never printed on, whatever name leads there.
TEST_F(Lpt1, TargetInTheDataOrGraphFoldersIsOffLine) {
    fs::create_directories(dir / "DATFILES");
    fs::create_directories(dir / "GRFFILES" / "OLD");
    fs::create_directories(dir / "DRIVE_D" / "DATFILES");
    const std::string circuit = "circuit bytes";
    korvu::test::write_file(dir / "DATFILES" / "HPFILTER.DAT", circuit);
    korvu::test::write_file(dir / "DRIVE_D" / "DATFILES" / "D.DAT", circuit);
    fs::create_symlink(dir / "DATFILES" / "HPFILTER.DAT", dir / "link.prn");
    fs::create_hard_link(dir / "DATFILES" / "HPFILTER.DAT", dir / "hard.prn");
    ::setenv("KORVU_DRIVE_D", (dir / "DRIVE_D").c_str(), 1);
    const std::vector<std::string> targets = {
        "DATFILES/HPFILTER.DAT",
        (dir / "DATFILES" / "HPFILTER.DAT").string(),
        "datfiles/hpfilter.dat",  // another case of the same folder
        "DATFILES/NEW.DAT",
        "DATFILES",
        "GRFFILES/HPFILTER.TXT",
        "GRFFILES/OLD/X.PRN",
        "./GRFFILES/../DATFILES/HPFILTER.DAT",
        "link.prn",
        "hard.prn",
        (dir / "DRIVE_D" / "DATFILES" / "D.DAT").string(),
    };
    for (const std::string& t : targets) {
        SCOPED_TRACE(t);
        target(t);
        EXPECT_EQ(printer.put('\0'), DOS_WRITE_FAULT);
        EXPECT_EQ(printer.end_job(), 0);
    }
    ::unsetenv("KORVU_DRIVE_D");
    EXPECT_EQ(read_file(dir / "DATFILES" / "HPFILTER.DAT"), circuit);
    EXPECT_EQ(read_file(dir / "DRIVE_D" / "DATFILES" / "D.DAT"), circuit);
    EXPECT_FALSE(fs::exists(dir / "DATFILES" / "NEW.DAT"));
    EXPECT_FALSE(fs::exists(dir / "GRFFILES" / "HPFILTER.TXT"));

    target("PRINTER.OUT");  // beside them it prints
    EXPECT_EQ(job("x"), 0);
    EXPECT_EQ(read_file(dir / "PRINTER.OUT"), "x");
}

// Nor are the program's own files in the working folder: the help file, the defaults file
// and the listing being printed, by any name that leads to them or that the program would
// take for them.
TEST_F(Lpt1, TargetThatIsOneOfTheProgramsOwnFilesIsOffLine) {
    const std::string help = "help text\r\n", defaults = "defaults\r\n", listing = "listing\r\n";
    korvu::test::write_file(dir / "READ_ME.TXT", help);
    korvu::test::write_file(dir / "korvu.def", defaults);  // the program finds it in any case
    korvu::test::write_file(dir / "KORVU.TMP", listing);
    fs::create_directories(dir / "SUB");
    fs::create_symlink(dir / "READ_ME.TXT", dir / "SUB" / "help.prn");
    fs::create_hard_link(dir / "korvu.def", dir / "SUB" / "def.prn");
    const std::vector<std::string> targets = {
        "READ_ME.TXT",
        "./READ_ME.TXT",
        "read_me.txt",
        (dir / "READ_ME.TXT").string(),
        "SUB/../READ_ME.TXT",
        "SUB/help.prn",
        "SUB/def.prn",
        "KORVU.DEF",
        "korvu.def",
        "KORVU.TMP",
        "Korvu.Tmp",
    };
    for (const std::string& t : targets) {
        SCOPED_TRACE(t);
        target(t);
        EXPECT_EQ(printer.put('\0'), DOS_WRITE_FAULT);
        EXPECT_EQ(printer.end_job(), 0);
    }
    EXPECT_EQ(read_file(dir / "READ_ME.TXT"), help);
    EXPECT_EQ(read_file(dir / "korvu.def"), defaults);
    EXPECT_EQ(read_file(dir / "KORVU.TMP"), listing);
    EXPECT_FALSE(fs::exists(dir / "read_me.txt"));
    EXPECT_FALSE(fs::exists(dir / "Korvu.Tmp"));

    // One the program has not made yet is its own all the same.
    fs::remove(dir / "KORVU.TMP");
    fs::create_symlink("../KORVU.TMP", dir / "SUB" / "later.prn");
    for (const char* t : {"korvu.tmp", "SUB/later.prn"}) {
        SCOPED_TRACE(t);
        target(t);
        EXPECT_EQ(printer.put('\0'), DOS_WRITE_FAULT);
    }
    EXPECT_FALSE(fs::exists(dir / "korvu.tmp"));
    EXPECT_FALSE(fs::exists(dir / "KORVU.TMP"));

    // Those names elsewhere are not the program's.
    target("SUB/READ_ME.TXT");
    EXPECT_EQ(job("x"), 0);
    EXPECT_EQ(read_file(dir / "SUB" / "READ_ME.TXT"), "x");
}

TEST(CommandWords, SplitAsAShellWouldWithoutExpanding) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"lp -o raw", {"lp", "-o", "raw"}},
        {"  lp\t-d  office  ", {"lp", "-d", "office"}},
        {"sh -c 'cat > out.prn'", {"sh", "-c", "cat > out.prn"}},
        {"a'b c'd", {"ab cd"}},
        {"echo \"x \\\"y\\\" \\$HOME \\n\"", {"echo", "x \"y\" $HOME \\n"}},
        {"a\\ b \\'", {"a b", "'"}},
        {"'' \"\"", {"", ""}},
        {"$HOME ~ *", {"$HOME", "~", "*"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> words;
        ASSERT_TRUE(split_command_words(c.line, words));
        EXPECT_EQ(words, c.words);
    }
    for (const char* bad : {"'open", "\"open", "trailing\\", "a \"b\\\""}) {
        SCOPED_TRACE(bad);
        std::vector<std::string> words;
        EXPECT_FALSE(split_command_words(bad, words));
    }
}

}  // namespace
