// The printer port LPT1 on the host. The setting KORVU_LPT1, read when a job starts, names
// where the bytes go:
//   - a file or device path that each job is appended to (unset or empty: LPT1.PRN in the
//     current folder);
//   - "|program words": each job is one run of the program, its words split as a shell
//     would but never handed to one, with the job on its standard input and its standard
//     output and error thrown away.
// A job runs from its first byte to end_job(). A target that cannot be opened or written,
// a program that cannot start, or one that ends before taking the job's first byte or ends
// with an error, is the write fault DOS_WRITE_FAULT: the printer is off line.
#pragma once
#include <sys/types.h>

#include <string_view>

namespace korvu::inline KORVU_NS {

class Printer {
public:
    virtual ~Printer() = default;
    // One byte of the current job; the first byte starts a job. 0 when the printer took
    // it, else DOS_WRITE_FAULT (the byte may be offered again).
    virtual int put(char c) = 0;
    // Ends the job: 0, or DOS_WRITE_FAULT when the target did not take it.
    virtual int end_job() = 0;
    // Several bytes of the job; stops at the first one refused.
    int write(std::string_view s);
};

class HostPrinter final : public Printer {
public:
    HostPrinter() = default;
    ~HostPrinter() override;
    HostPrinter(const HostPrinter&) = delete;
    HostPrinter& operator=(const HostPrinter&) = delete;

    int put(char c) override;
    int end_job() override;

private:
    int start_job();
    int start_program(std::string_view words);
    int first_byte_taken();
    void close_job();
    // Waits at most wait_ms for the job's program to end; false when it still runs.
    bool wait_program(int wait_ms, int& status);
    void reap_leftover();

    bool job_ = false;
    int fd_ = -1;           // the target, or the program's standard input
    pid_t pid_ = -1;        // the job's program while it has not been waited for
    bool program_ = false;  // the job runs a program
    bool first_ = false;    // the program has not been seen to take a byte yet
    int status_ = 0;        // exit status of a program that ended during its job
    bool ended_ = false;
    pid_t leftover_ = -1;   // a program still running after its job, waited for later
};

// The program's LPT1: the host printer unless a test has put another in its place.
Printer& lpt1();
// Puts p in place of LPT1 (tests); nullptr puts the host printer back.
void use_printer(Printer* p);

}  // namespace korvu
