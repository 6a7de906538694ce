// The printer port LPT1 on the host. The setting KORVU_LPT1, read when a job starts, names
// where the bytes go:
//   - a file or device path that each job is appended to (unset or empty: LPT1.PRN in the
//     current folder); a file in the circuit or graph folders, or one of the program's own
//     files (help, defaults, listing), is never printed on;
//   - "|program words": each job is one run of the program, its words split as a shell
//     would but never handed to one, with the job on its standard input and its standard
//     output and error thrown away.
// A job runs from its first byte to its end. A target that cannot be opened or written, a
// program that cannot start, one that takes no byte within the probe time, or one that
// ends before taking the job's first byte or ends with an error, is the write fault
// DOS_WRITE_FAULT: the printer is off line. A printer that is slow but taking bytes is only
// busy. No call waits longer than a fraction of a second, so the caller can read the
// keyboard between tries; no job's program outlives its job or the program.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string_view>

namespace korvu::inline KORVU_NS {

// Not taken yet, the printer still working on it: offer the same byte again.
constexpr int PRINTER_BUSY = -1;

class Printer {
public:
    virtual ~Printer() = default;
    // One byte of the current job; the first byte starts a job. 0 when the printer took
    // it, PRINTER_BUSY, or DOS_WRITE_FAULT (the byte may be offered again).
    virtual int put(char c) = 0;
    // Ends the job: 0, or DOS_WRITE_FAULT when the target did not take it. Waits until the
    // job has ended, within the device's own bounds.
    virtual int end_job() = 0;
    // One step of ending the job: PRINTER_BUSY while it is still ending, then what
    // end_job() gives.
    virtual int end_step() { return end_job(); }
    // Ends the job at once (the user gave up): bytes not taken yet are dropped and a program
// still running is stopped.
    virtual void abandon_job() { end_job(); }
    // While held, ending a job leaves it open, so that what follows goes in the same job;
    // releasing does not end it.
    virtual void hold_job(bool on) { (void)on; }
    // Several bytes of the job, each offered while the printer is busy; stops at the first
    // one refused.
    int write(std::string_view s);
};

// The device's bounds: how long a new job's program may take to read its first byte (one
// that takes none is off line), how long bytes may wait without the printer taking any
// before it counts as not answering, and how long a program may take to finish once its
// input has ended (then it is stopped and the job refused).
struct PrinterTimes {
    int probe_ms = 2000;
    int stall_ms = 10000;
    int finish_ms = 5000;
};

class HostPrinter final : public Printer {
public:
    explicit HostPrinter(PrinterTimes t = {}) : times_(t) {}
    ~HostPrinter() override;
    HostPrinter(const HostPrinter&) = delete;
    HostPrinter& operator=(const HostPrinter&) = delete;

    int put(char c) override;
    int end_job() override;
    int end_step() override;
    void abandon_job() override;
    void hold_job(bool on) override { held_ = on; }

private:
    enum class Phase { NONE, PROBING, PRINTING, DRAINING, FINISHING };
    int start_job();
    int start_program(std::string_view words);
    int probe();
    int send(char c);
    bool stalled();
    int drain();
    int finish();
    void close_fd();
    // Whether the job's program has ended (left for stop_program to collect).
    bool program_ended(int& status);
    // Stops the job's program and whatever it started in its process group, and collects it.
    void stop_program();
    void no_job();

    Phase phase_ = Phase::NONE;
    int fd_ = -1;           // the target, or the program's standard input
    pid_t pid_ = -1;        // the job's program, also its process group
    bool program_ = false;  // the job runs a program
    bool gone_ = false;     // the program was seen to end during the job
    long long since_ = 0;   // when the current wait began (ms, steady clock)
    int unread_ = 0;        // bytes the program had not read at the last look
    bool held_ = false;
    PrinterTimes times_;
};

// The program's LPT1: the host printer unless a test has put another in its place.
Printer& lpt1();
// Puts p in place of LPT1 (tests); nullptr puts the host printer back.
void use_printer(Printer* p);

// For the signal handler: kills the running job's program group. Async-signal-safe.
void printer_break();

// Offers c while the printer is busy and stop() is false: the put result, PRINTER_BUSY
// when stop() ended the wait.
int offer_byte(Printer& p, char c, const std::function<bool()>& stop);
// Ends the job, waiting while stop() is false; when stop() ends the wait the job is
// abandoned and the result is DOS_WRITE_FAULT.
int finish_job(Printer& p, const std::function<bool()>& stop);

}  // namespace korvu
