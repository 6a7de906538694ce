#include "dos/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace korvu::inline KORVU_NS {

namespace {

// In the child between fork and exec: only async-signal-safe calls. Never returns.
[[noreturn]] void become(const char* path, char* const* argv, const ChildSetup& how, pid_t parent, int report) {
    // Every signal is still blocked here, as the parent blocked them before the fork: none
    // of this program's handlers runs in the child, and taking the terminal's foreground
    // cannot stop it.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) sigaction(s, &dfl, nullptr);
    // Ends with this program. If it has died already, the signal will never come.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    if (how.own_group) {
        setpgid(0, 0);
        if (how.take_terminal) tcsetpgrp(STDIN_FILENO, getpid());
    }
    if (how.input == STDIN_FILENO) fcntl(STDIN_FILENO, F_SETFD, 0);
    else if (how.input >= 0) dup2(how.input, STDIN_FILENO);
    if (how.quiet) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            if (null > STDERR_FILENO) close(null);
        }
    }
    // Nothing of this program's files but the report pipe, which closes on exec.
    if (report > 3) close_range(3, static_cast<unsigned>(report - 1), 0);
    close_range(static_cast<unsigned>(report + 1), ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path, argv, environ);
    const int err = errno;
    (void)!write(report, &err, sizeof err);
    _exit(127);
}

}  // namespace

int start_child(const std::string& path, const std::vector<std::string>& argv, const ChildSetup& how, pid_t& pid) {
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);

    // The child reports a failed exec through this pipe; a successful one closes it.
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return errno;
    // Above 0..2, so that setting up the child's standard files cannot close it.
    if (p[1] <= STDERR_FILENO) {
        const int high = fcntl(p[1], F_DUPFD_CLOEXEC, 3);
        close(p[1]);
        if (high < 0) {
            close(p[0]);
            return errno;
        }
        p[1] = high;
    }
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) become(path.c_str(), args.data(), how, parent, p[1]);
    const int fork_err = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(p[1]);
    if (child < 0) {
        close(p[0]);
        return fork_err;
    }
    int err = 0;
    ssize_t n;
    while ((n = read(p[0], &err, sizeof err)) < 0 && errno == EINTR) {}
    close(p[0]);
    if (n == static_cast<ssize_t>(sizeof err)) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
        return err ? err : ENOEXEC;
    }
    pid = child;
    return 0;
}

}  // namespace korvu
