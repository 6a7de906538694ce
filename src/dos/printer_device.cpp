#include "dos/printer_device.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/child_process.h"
#include "dos/command_words.h"
#include "dos/dos.h"
#include "dos/program_runner.h"

namespace korvu::inline KORVU_NS {

namespace {

using Clock = std::chrono::steady_clock;

// The longest a single call waits, so that keys are read in between.
constexpr int SLICE_MS = 50;
// How long a program may take to end when asked to, before it is killed.
constexpr int STOP_GRACE_MS = 200;
constexpr int PIPE_PAGE = 4096;

const char* const DEFAULT_TARGET = "LPT1.PRN";
const char* const GUARDED_FOLDERS[] = {"DATFILES", "GRFFILES"};
// The program's own files in the working folder: the help file, the defaults file and the
// listing file that is being printed.
const char* const GUARDED_FILES[] = {"READ_ME.TXT", "KORVU.DEF", "KORVU.TMP"};

// The running job's program group, for the signal handler.
volatile sig_atomic_t job_group = 0;

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void nap(int ms) { poll(nullptr, 0, ms); }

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

// Bytes written to a pipe or FIFO that its reader has not read yet; -1 when unknown.
int unread_bytes(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

std::string real_path(const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return {};
    std::string s(r);
    std::free(r);
    return s;
}

bool same_or_below(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// The circuit and graph folders, of the current folder and of every mapped drive.
std::vector<std::string> guarded_folders() {
    std::vector<std::string> out;
    auto add = [&](const std::string& dos) {
        const HostPath h = map_dos_path(dos);
        if (h.code) return;
        const std::string r = real_path(h.path);
        if (!r.empty()) out.push_back(r);
    };
    for (const char* name : GUARDED_FOLDERS) {
        add(name);
        for (char d = 'A'; d <= 'Z'; ++d) {
            const std::string var = std::string("KORVU_DRIVE_") + d;
            if (std::getenv(var.c_str())) add(std::string(1, d) + ":\\" + name);
        }
    }
    return out;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Where target leads, links followed: its real path, or that of its folder and its name
// when it does not exist yet; empty when its folder does not exist either.
std::string resolved(std::string target) {
    // A link to a file not made yet leads where that file would be made.
    for (int hops = 0; hops < 40; ++hops) {
        const std::string where = real_path(target);
        if (!where.empty()) return where;
        std::error_code ec;
        if (!std::filesystem::is_symlink(target, ec)) break;
        std::filesystem::path to = std::filesystem::read_symlink(target, ec);
        if (ec) return {};
        if (to.is_relative()) to = std::filesystem::path(target).parent_path() / to;
        target = to.string();
    }
    const std::filesystem::path t(target);
    const std::string parent = real_path(t.has_parent_path() ? t.parent_path().string() : ".");
    if (parent.empty()) return {};
    return parent + "/" + t.filename().string();
}

// One of the program's own files in the working folder: the same file (by device and
// inode, whatever name or link leads to it), or a name there that the program, which
// finds its files in any case, would take for one of them.
bool own_file(const std::string& where, const struct stat* st) {
    const std::string work = real_path(".");
    const std::filesystem::path w(where);
    const bool in_work = !work.empty() && w.parent_path().string() == work;
    for (const char* name : GUARDED_FILES) {
        if (in_work && same_name(w.filename().string(), name)) return true;
        const HostPath h = map_dos_path(name);
        struct stat own;
        if (st && !h.code && ::stat(h.path.c_str(), &own) == 0 && own.st_dev == st->st_dev && own.st_ino == st->st_ino)
            return true;
    }
    return false;
}

// A printer target standing in the circuit or graph folders, by its path or as another
// name of a file there, or one of the program's own files: printing on it would spoil them.
bool guarded_target(const std::string& target) {
    const std::string where = resolved(target);
    if (where.empty()) return false;  // cannot be opened anyway
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (own_file(where, exists ? &st : nullptr)) return true;
    const std::vector<std::string> folders = guarded_folders();
    for (const std::string& f : folders)
        if (same_or_below(where, f)) return true;
    if (!exists || !S_ISREG(st.st_mode)) return false;
    std::error_code ec;
    for (const std::string& f : folders)
        for (const auto& e : std::filesystem::recursive_directory_iterator(f, ec)) {
            struct stat other;
            if (::stat(e.path().c_str(), &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino)
                return true;
        }
    return false;
}

bool ended_well(const siginfo_t& info) { return info.si_code == CLD_EXITED && info.si_status == 0; }

HostPrinter& host_printer() {
    static HostPrinter p;
    return p;
}

Printer* installed = nullptr;

}  // namespace

int Printer::write(std::string_view s) {
    for (char c : s) {
        int r;
        while ((r = put(c)) == PRINTER_BUSY) {}
        if (r) return r;
    }
    return 0;
}

HostPrinter::~HostPrinter() {
    // No job outlives the program.
    abandon_job();
}

int HostPrinter::start_job() {
    const char* setting = std::getenv("KORVU_LPT1");
    const std::string target = setting && *setting ? setting : DEFAULT_TARGET;
    if (target[0] == '|') return start_program(std::string_view(target).substr(1));
    if (guarded_target(target)) return DOS_WRITE_FAULT;
    // The default is the program's own file in the working folder: never through a link.
    const int own = setting && *setting ? 0 : O_NOFOLLOW;
    const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | own, 0666);
    if (fd < 0) return DOS_WRITE_FAULT;
    fd_ = fd;
    program_ = false;
    gone_ = false;
    unread_ = -1;
    since_ = now_ms();
    phase_ = Phase::PRINTING;
    return 0;
}

int HostPrinter::start_program(std::string_view words) {
    std::vector<std::string> argv;
    if (!split_command_words(words, argv) || argv.empty()) return DOS_WRITE_FAULT;
    std::string path;
    if (find_program(argv[0], path)) return DOS_WRITE_FAULT;

    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return DOS_WRITE_FAULT;
    // Its own process group, so that keys meant for KORVU (Ctrl-C) never reach it and it can
    // be stopped whole.
    ChildSetup how;
    how.input = p[0];
    how.quiet = true;
    how.own_group = true;
    pid_t pid = -1;
    const int e = start_child(path, argv, how, pid);
    ::close(p[0]);
    if (e != 0) {
        ::close(p[1]);
        return DOS_WRITE_FAULT;
    }
    fcntl(p[1], F_SETFL, O_NONBLOCK);
    // One page in the pipe: a byte counts as taken when the printer's program has nearly
    // caught up with it, and the end of a job waits for little more than the printer.
    fcntl(p[1], F_SETPIPE_SZ, PIPE_PAGE);
    fd_ = p[1];
    pid_ = pid;
    job_group = pid;
    program_ = true;
    gone_ = false;
    unread_ = -1;
    since_ = now_ms();
    phase_ = Phase::PROBING;
    return 0;
}

void HostPrinter::close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool HostPrinter::program_ended(int& status) {
    siginfo_t info{};
    // WNOWAIT: the program stays to be collected, so its process group cannot be reused
    // before stop_program has cleared it.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_)
        return false;
    status = ended_well(info) ? 0 : 1;
    return true;
}

void HostPrinter::stop_program() {
    if (pid_ <= 0) return;
    int status;
    if (!program_ended(status)) {
        kill(-pid_, SIGTERM);
        const long long start = now_ms();
        while (!program_ended(status) && now_ms() - start < STOP_GRACE_MS) nap(5);
    }
    kill(-pid_, SIGKILL);  // what it started, or itself when it did not end
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
    job_group = 0;
}

void HostPrinter::no_job() {
    close_fd();
    stop_program();
    phase_ = Phase::NONE;
}

// The first byte is in the pipe: it is taken when the program reads it.
int HostPrinter::probe() {
    const long long slice_end = now_ms() + SLICE_MS;
    for (;;) {
        const int unread = unread_bytes(fd_);
        int status;
        if (program_ended(status)) {
            if (unread == 0 && status == 0) {  // it took what it wanted and finished
                gone_ = true;
                phase_ = Phase::PRINTING;
                return 0;
            }
            no_job();
            return DOS_WRITE_FAULT;
        }
        if (unread == 0) {
            phase_ = Phase::PRINTING;
            since_ = now_ms();
            return 0;
        }
        if (now_ms() - since_ >= times_.probe_ms) {  // takes nothing: off line
            no_job();
            return DOS_WRITE_FAULT;
        }
        if (now_ms() >= slice_end) return PRINTER_BUSY;
        nap(5);
    }
}

// No byte taken for the stall time while bytes wait for the printer.
bool HostPrinter::stalled() {
    const int unread = unread_bytes(fd_);
    if (unread >= 0 && (unread_ < 0 || unread < unread_)) since_ = now_ms();
    unread_ = unread;
    return now_ms() - since_ >= times_.stall_ms;
}

int HostPrinter::send(char c) {
    for (;;) {
        if (write_quietly(fd_, &c, 1) == 1) {
            since_ = now_ms();
            unread_ = -1;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EPIPE) gone_ = true;
        if (errno != EAGAIN) return DOS_WRITE_FAULT;
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, SLICE_MS) > 0 && (p.revents & POLLOUT)) continue;
        if (p.revents & (POLLERR | POLLHUP)) {
            gone_ = program_;
            return DOS_WRITE_FAULT;
        }
        return stalled() ? DOS_WRITE_FAULT : PRINTER_BUSY;
    }
}

int HostPrinter::put(char c) {
    if (phase_ == Phase::NONE) {
        if (int e = start_job()) return e;
        if (program_) {
            if (int e = send(c)) {  // gone before its first byte: not started
                no_job();
                return e == PRINTER_BUSY ? DOS_WRITE_FAULT : e;
            }
            return probe();
        }
    }
    if (phase_ == Phase::PROBING) return probe();  // c is the byte already sent
    if (phase_ != Phase::PRINTING || gone_) return DOS_WRITE_FAULT;
    return send(c);
}

// The program reads what is left of the job, as long as it keeps reading.
int HostPrinter::drain() {
    const long long slice_end = now_ms() + SLICE_MS;
    for (;;) {
        int status;
        if (program_ended(status)) {
            const bool all_read = unread_bytes(fd_) == 0;
            no_job();
            return status == 0 && all_read ? 0 : DOS_WRITE_FAULT;
        }
        if (unread_bytes(fd_) <= 0) {
            close_fd();  // the end of its input
            phase_ = Phase::FINISHING;
            since_ = now_ms();
            return PRINTER_BUSY;
        }
        if (stalled()) {
            no_job();
            return DOS_WRITE_FAULT;
        }
        if (now_ms() >= slice_end) return PRINTER_BUSY;
        nap(5);
    }
}

int HostPrinter::finish() {
    const long long slice_end = now_ms() + SLICE_MS;
    for (;;) {
        int status;
        if (program_ended(status)) {
            no_job();
            return status == 0 ? 0 : DOS_WRITE_FAULT;
        }
        if (now_ms() - since_ >= times_.finish_ms) {  // it does not finish: stopped
            no_job();
            return DOS_WRITE_FAULT;
        }
        if (now_ms() >= slice_end) return PRINTER_BUSY;
        nap(5);
    }
}

int HostPrinter::end_step() {
    if (phase_ == Phase::NONE || held_) return 0;
    if (!program_) {
        const bool failed = ::close(fd_) != 0;
        fd_ = -1;
        phase_ = Phase::NONE;
        return failed ? DOS_WRITE_FAULT : 0;
    }
    if (phase_ == Phase::PROBING || phase_ == Phase::PRINTING) {
        phase_ = Phase::DRAINING;
        since_ = now_ms();
        unread_ = -1;
    }
    if (phase_ == Phase::DRAINING) return drain();
    return finish();
}

int HostPrinter::end_job() {
    int r;
    while ((r = end_step()) == PRINTER_BUSY) {}
    return r;
}

void HostPrinter::abandon_job() { no_job(); }

Printer& lpt1() { return installed ? *installed : host_printer(); }

void use_printer(Printer* p) { installed = p; }

void printer_break() {
    const pid_t g = job_group;
    if (g > 0) kill(-g, SIGKILL);
}

int offer_byte(Printer& p, char c, const std::function<bool()>& stop) {
    for (;;) {
        const int r = p.put(c);
        if (r != PRINTER_BUSY || stop()) return r;
    }
}

int finish_job(Printer& p, const std::function<bool()>& stop) {
    for (;;) {
        const int r = p.end_step();
        if (r != PRINTER_BUSY) return r;
        if (stop()) {
            p.abandon_job();
            return DOS_WRITE_FAULT;
        }
    }
}

}  // namespace korvu
