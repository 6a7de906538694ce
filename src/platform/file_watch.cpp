#include "platform/file_watch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace korvu::inline KORVU_NS {

namespace {

// Every write (IN_MODIFY: write, truncate) and every change of the file's record in its
// folder (IN_ATTRIB) is an event. Writes through a mapping of the file by another program
// are not, as with any inotify watcher.
constexpr unsigned EVENTS = IN_MODIFY | IN_ATTRIB;

volatile sig_atomic_t g_signalled = 1;
bool g_enabled = true;
bool g_broken = false;  // set up once and failed: the host cannot watch
int g_inotify = -1;
int g_wd = -1;
int g_fd = -1;  // the watched open file

void on_sigio(int) { g_signalled = 1; }

// Local file systems only: on a network or user-space file system another machine's
// writes are never signalled.
bool local_file_system(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

bool set_up() {
    if (g_inotify >= 0) return true;
    if (g_broken) return false;
    g_broken = true;
    struct sigaction old;
    if (sigaction(SIGIO, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return false;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    struct sigaction sa {};
    sa.sa_handler = on_sigio;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    const int flags = fcntl(fd, F_GETFL);
    if (sigaction(SIGIO, &sa, nullptr) != 0 || flags < 0 || fcntl(fd, F_SETOWN, getpid()) != 0 ||
        fcntl(fd, F_SETFL, flags | O_ASYNC | O_NONBLOCK) != 0) {
        ::close(fd);
        sigaction(SIGIO, &old, nullptr);
        return false;
    }
    g_inotify = fd;
    g_broken = false;
    return true;
}

// Reads every queued event: a new event then finds the queue empty and is signalled (one
// equal to the last unread event would be merged into it without a signal).
void drain() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(g_inotify, buf, sizeof buf);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

void forget() {
    if (g_wd >= 0) inotify_rm_watch(g_inotify, g_wd);
    g_wd = -1;
    g_fd = -1;
}

}  // namespace

bool file_watch_arm(int fd) {
    if (g_inotify >= 0) forget();
    if (!g_enabled || fd < 0 || !local_file_system(fd) || !set_up()) return false;
    // The open file itself, whatever its name is now.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    g_wd = inotify_add_watch(g_inotify, path.c_str(), EVENTS);
    if (g_wd < 0) return false;
    g_fd = fd;
    g_signalled = 0;  // before the drain: an event from now on sets it again
    drain();
    return true;
}

bool file_watch_quiet(int fd) { return g_wd >= 0 && fd == g_fd && !g_signalled; }

void file_watch_release(int fd) {
    if (fd >= 0 && fd == g_fd) forget();
}

void file_watch_enable(bool on) {
    g_enabled = on;
    if (!on && g_inotify >= 0) forget();
}

}  // namespace korvu
