#include "formats/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "formats/format_error.h"

namespace korvu::inline KORVU_NS::formats {

namespace {

// As many links as the kernel follows in one path.
constexpr int MAX_LINKS = 40;

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// What the links starting at path finally name: the path itself when it is no link, a path
// that does not exist yet for a dangling one. Relative links count from their own folder.
// Returns "" for a loop, with errno set.
std::string link_target(std::string path) {
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? path : std::string();
        if (!S_ISLNK(st.st_mode)) return path;
        if (hops == MAX_LINKS) {
            errno = ELOOP;
            return {};
        }
        std::string to(256, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
            if (n < 0) return {};
            if (static_cast<std::size_t>(n) < to.size()) {
                to.resize(static_cast<std::size_t>(n));
                break;
            }
            to.resize(to.size() * 2);
        }
        path = !to.empty() && to[0] == '/' ? to : folder_of(path) + to;
    }
}

}  // namespace

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

std::string standard_output_fault() {
    errno = 0;
    if (std::fflush(stdout) != 0) return std::strerror(errno ? errno : EIO);
    // A write that failed earlier, its bytes since given up and its reason gone.
    if (std::ferror(stdout)) return "a write failed";
    return {};
}

OutputFile::OutputFile(std::string target, Kind kind, Existing existing)
    : target_(std::move(target)), keep_(existing == Existing::KEEP) {
    ignore_file_size_signal();
    struct stat st {};
    if (target_ == "-") {
        if (kind == Kind::CIRCUIT && (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)))
            fail("it is not a regular file");
        // What stdio holds comes first.
        if (std::fflush(stdout) != 0) fail(errno);
        fd_ = STDOUT_FILENO;
        own_fd_ = false;
        return;
    }
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (!exists && errno == ELOOP) fail("its symbolic links make a loop");
    if (!exists && errno != ENOENT) fail(errno);
    if (exists && S_ISDIR(st.st_mode)) fail("it is a folder");
    if (exists && !S_ISREG(st.st_mode)) {
        if (kind == Kind::CIRCUIT) fail("it is not a regular file");
        open_direct(target_, 0);
        return;
    }
    struct stat ls {};
    if (keep_ && ::lstat(target_.c_str(), &ls) == 0) give_up("'" + target_ + "' exists: give --force to replace it");
    final_ = link_target(target_);
    if (final_.empty()) fail(errno == ELOOP ? std::string("its symbolic links make a loop") : std::strerror(errno));
    if (exists) {
        // A link of /proc (/dev/stdout) can name its file by a text that is no path to it
        // (a deleted file): that file is written where it is, as the shell would.
        struct stat fs {};
        if (::stat(final_.c_str(), &fs) != 0 || fs.st_dev != st.st_dev || fs.st_ino != st.st_ino) {
            open_direct(target_, O_TRUNC);
            return;
        }
    }
    // Hidden, and named after the file it replaces, so a leftover says whose it was.
    const std::string dir = folder_of(final_), name = final_.substr(dir.size());
    std::random_device rd;
    for (int tries = 0; fd_ < 0; ++tries) {
        char tag[16];
        std::snprintf(tag, sizeof tag, ".%08x", static_cast<unsigned>(rd()));
        temp_ = dir + "." + name + tag;
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && (errno != EEXIST || tries > 100)) {
            const int e = errno;
            temp_.clear();
            fail(e);
        }
    }
    // A file written again keeps its permissions.
    if (exists) (void)::fchmod(fd_, st.st_mode & 07777);
}

void OutputFile::open_direct(const std::string& path, int flags) {
    // A FIFO waits here for its reader, as the shell's redirection does.
    do fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | flags);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) fail(errno);
    struct stat st {};
    // Made a regular file between the look and the open: writing over it would leave a mix.
    if (::fstat(fd_, &st) != 0 || (S_ISREG(st.st_mode) && !(flags & O_TRUNC))) fail("it changed while it was opened");
}

OutputFile::OutputFile(OutputFile&& o) noexcept
    : target_(std::move(o.target_)), final_(std::move(o.final_)), temp_(std::move(o.temp_)),
      fd_(std::exchange(o.fd_, -1)), own_fd_(o.own_fd_), keep_(o.keep_), committed_(std::exchange(o.committed_, true)) {
    o.temp_.clear();
}

OutputFile::~OutputFile() {
    if (fd_ >= 0 && own_fd_) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::fail(int err) { fail(std::string(std::strerror(err))); }

void OutputFile::fail(const std::string& why) {
    give_up(target_ == "-" ? "cannot write to standard output: " + why : "cannot write '" + target_ + "': " + why);
}

void OutputFile::give_up(const std::string& message) {
    if (fd_ >= 0 && own_fd_) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    throw formats::FormatError(message);
}

void OutputFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void OutputFile::commit() {
    if (direct()) {
        const int c = own_fd_ ? ::close(fd_) : 0;
        fd_ = -1;
        if (c != 0) fail(errno);
        committed_ = true;
        return;
    }
    if (::fsync(fd_) != 0 && errno != EINVAL) fail(errno);
    const int c = ::close(fd_);
    fd_ = -1;
    if (c != 0) fail(errno);
    if (!keep_) {
        if (::rename(temp_.c_str(), final_.c_str()) != 0) fail(errno);
    } else if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) give_up("'" + target_ + "' exists: give --force to replace it");
        // A file system without the no-replace rename: a hard link refuses an existing name too.
        if (errno != EINVAL && errno != ENOSYS) fail(errno);
        if (::link(temp_.c_str(), final_.c_str()) != 0) {
            if (errno == EEXIST) give_up("'" + target_ + "' exists: give --force to replace it");
            fail(errno);
        }
        ::unlink(temp_.c_str());
    }
    committed_ = true;
    // The rename itself on the disk, as far as the folder lets it be.
    const std::string dir = folder_of(final_);
    if (const int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        (void)::fsync(d);
        ::close(d);
    }
}

}  // namespace korvu::formats
