#include "dos/printer_device.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/command_words.h"
#include "dos/dos.h"

extern char** environ;

namespace korvu::inline KORVU_NS {

namespace {

using Clock = std::chrono::steady_clock;

// How long a new job's program may take to read its first byte before it counts as
// ready anyway (a slow start is not an off-line printer), and how long the end of a job
// waits for the program to finish.
constexpr int START_WAIT_MS = 2000;
constexpr int END_WAIT_MS = 10000;
// A printer that does not take a byte within this time refuses it; the caller offers it
// again (and reads the keyboard in between).
constexpr int BUSY_WAIT_MS = 50;

const char* const DEFAULT_TARGET = "LPT1.PRN";

bool ended_well(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

long long ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A write that reports a reader gone as EPIPE instead of ending the program by SIGPIPE.
ssize_t write_quietly(int fd, const void* b, std::size_t n) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    const ssize_t r = ::write(fd, b, n);
    const int err = errno;
    if (r < 0 && err == EPIPE) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            const timespec now{0, 0};
            sigtimedwait(&pipe_set, nullptr, &now);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return r;
}

int send_byte(int fd, char c) {
    for (int tries = 0; tries < 3; ++tries) {
        if (write_quietly(fd, &c, 1) == 1) return 0;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return DOS_WRITE_FAULT;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, BUSY_WAIT_MS);
    }
    return DOS_WRITE_FAULT;
}

HostPrinter& host_printer() {
    static HostPrinter p;
    return p;
}

Printer* installed = nullptr;

}  // namespace

int Printer::write(std::string_view s) {
    for (char c : s)
        if (int r = put(c)) return r;
    return 0;
}

HostPrinter::~HostPrinter() {
    // The program is ending: the job's program gets the end of its input and carries on.
    if (fd_ >= 0) ::close(fd_);
}

void HostPrinter::reap_leftover() {
    if (leftover_ > 0 && waitpid(leftover_, nullptr, WNOHANG) != 0) leftover_ = -1;
}

int HostPrinter::start_job() {
    const char* setting = std::getenv("KORVU_LPT1");
    const std::string target = setting && *setting ? setting : DEFAULT_TARGET;
    if (target[0] == '|') return start_program(std::string_view(target).substr(1));
    // The default is the program's own file in the working folder: never through a link.
    const int own = setting && *setting ? 0 : O_NOFOLLOW;
    const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | own, 0666);
    if (fd < 0) return DOS_WRITE_FAULT;
    fd_ = fd;
    job_ = true;
    program_ = false;
    first_ = false;
    ended_ = false;
    return 0;
}

int HostPrinter::start_program(std::string_view words) {
    reap_leftover();
    std::vector<std::string> argv;
    if (!split_command_words(words, argv) || argv.empty()) return DOS_WRITE_FAULT;
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return DOS_WRITE_FAULT;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
    // Its own process group, so that keys meant for KORVU (Ctrl-C) never reach it; default
    // signal handling and an empty mask whatever this program uses.
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&at, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &all);
    pid_t pid = -1;
    const int e = posix_spawnp(&pid, args[0], &fa, &at, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    ::close(p[0]);
    if (e != 0) {
        ::close(p[1]);
        return DOS_WRITE_FAULT;
    }
    fcntl(p[1], F_SETFL, O_NONBLOCK);
    fd_ = p[1];
    pid_ = pid;
    job_ = true;
    program_ = true;
    first_ = true;
    ended_ = false;
    status_ = 0;
    return 0;
}

// Waits until the job's program has read the first byte or ended. One that ends first, or
// ends with an error, has not taken the job: the printer is off line and the next byte
// starts the program again.
int HostPrinter::first_byte_taken() {
    const auto start = Clock::now();
    for (;;) {
        int status = 0;
        const bool gone = waitpid(pid_, &status, WNOHANG) == pid_;
        int unread = 0;
        if (ioctl(fd_, FIONREAD, &unread) != 0) unread = 0;
        if (gone) {
            pid_ = -1;
            if (unread == 0 && ended_well(status)) {
                ended_ = true;  // it took what it wanted and finished: the rest is refused
                status_ = status;
                return 0;
            }
            close_job();
            return DOS_WRITE_FAULT;
        }
        if (unread == 0 || ms_since(start) >= START_WAIT_MS) return 0;
        poll(nullptr, 0, 5);
    }
}

int HostPrinter::put(char c) {
    if (!job_)
        if (int e = start_job()) return e;
    if (ended_) return DOS_WRITE_FAULT;
    if (int e = send_byte(fd_, c)) {
        if (program_ && first_) {
            // Gone before its first byte: not started; the next byte tries again.
            int status;
            close_job();
            wait_program(START_WAIT_MS, status);
        }
        return e;
    }
    if (program_ && first_) {
        first_ = false;
        return first_byte_taken();
    }
    return 0;
}

void HostPrinter::close_job() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    job_ = false;
}

bool HostPrinter::wait_program(int wait_ms, int& status) {
    const auto start = Clock::now();
    for (;;) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        if (ms_since(start) >= wait_ms) break;
        poll(nullptr, 0, 10);
    }
    // Still running: waited for when the next job starts.
    reap_leftover();
    if (leftover_ < 0) leftover_ = pid_;
    pid_ = -1;
    return false;
}

int HostPrinter::end_job() {
    if (!job_) return 0;
    const bool failed = ::close(fd_) != 0;
    fd_ = -1;
    job_ = false;
    if (!program_) return failed ? DOS_WRITE_FAULT : 0;
    if (ended_) return ended_well(status_) ? 0 : DOS_WRITE_FAULT;
    int status;
    if (!wait_program(END_WAIT_MS, status)) return 0;  // it has the whole job
    return ended_well(status) ? 0 : DOS_WRITE_FAULT;
}

Printer& lpt1() { return installed ? *installed : host_printer(); }

void use_printer(Printer* p) { installed = p; }

}  // namespace korvu
