/*
 * Builds an output under a temporary name and then moves it into place. The constructor opens the
 * temporary, write may then run many times, and commit comes last. The destructor goes by fd_,
 * temp_ and committed_ to see what is left to close or unlink; fail resets the first two, so
 * nothing is released twice.
 */
#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "cli/circuit_input.h"

namespace fs = std::filesystem;

namespace korvu::inline KORVU_NS::cli {

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
    ignore_file_size_signal();
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw UsageError("cannot write '" + target_ + "': it is a folder");
    // The rename would replace a device such as /dev/null with a plain file.
    if (exists && !S_ISREG(st.st_mode)) throw UsageError("cannot write '" + target_ + "': it is not a regular file");
    const fs::path t(target_);
    const std::string dir = t.has_parent_path() ? t.parent_path().string() + "/" : std::string();
    // Hidden, and named after the target, so a leftover says whose it was.
    std::random_device rd;
    for (int tries = 0; fd_ < 0; ++tries) {
        char tag[16];
        std::snprintf(tag, sizeof tag, ".%08x", static_cast<unsigned>(rd()));
        // For out/a.png this gives a name like out/.a.png.1f3a90c2; sharing the folder lets rename
        // work, as it cannot cross file systems.
        temp_ = dir + "." + t.filename().string() + tag;
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && (errno != EEXIST || tries > 100)) {
            const int e = errno;
            temp_.clear();
            throw UsageError("cannot write '" + target_ + "': " + std::strerror(e));
        }
    }
    // A file written again keeps its permissions.
    if (exists) (void)::fchmod(fd_, st.st_mode & 07777);
}

// The source keeps no descriptor and counts as committed, so its destructor does nothing, as when
// a growing vector moves its elements.
OutputFile::OutputFile(OutputFile&& o) noexcept
    : target_(std::move(o.target_)), temp_(std::move(o.temp_)), fd_(std::exchange(o.fd_, -1)),
      committed_(std::exchange(o.committed_, true)) {
    o.temp_.clear();
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::fail(int err) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    throw UsageError("cannot write '" + target_ + "': " + std::strerror(err));
}

void OutputFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing could repeat forever, so it is reported as EIO.
        if (n <= 0) fail(n < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void OutputFile::commit() {
    if (::fsync(fd_) != 0 && errno != EINVAL) fail(errno);
    const int c = ::close(fd_);
    // Reset before the check, or fail would close the descriptor again.
    fd_ = -1;
    if (c != 0) fail(errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
    committed_ = true;
}

}  // namespace korvu::cli
