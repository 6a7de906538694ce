// The host's watch of an open file: every kind of write, from this program or another, ends
// the quiet before the writer goes on; where the host cannot watch, it says so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/file_watch.h"
#include "support.h"

using namespace korvu;

namespace {

// Each test starts with a 200-byte file open read-only as fd and already armed, so the quiet is
// true until something touches the file. The watched descriptor never writes; every change comes
// from elsewhere.
class FileWatch : public korvu::test::Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        path = (dir / "WATCHED.DAT").string();
        korvu::test::write_file(path, std::string(200, 'a'));
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // A skip here leaves out the test body, but TearDown still runs.
        if (!file_watch_arm(fd)) GTEST_SKIP() << "the scratch folder's file system cannot be watched here";
    }
    void TearDown() override {
        // Released before the close, while the number still stands for the watched file.
        file_watch_release(fd);
        if (fd >= 0) ::close(fd);
        // The last test turns the watch off; left off, every later arm in this process would be
        // refused.
        file_watch_enable(true);
        Sandbox::TearDown();
    }
    std::string path;
    int fd = -1;
};

// Changes one byte in place through a descriptor of its own, so the file keeps its length unless
// at lies past the end.
void write_at(const std::string& path, const char* bytes, off_t at) {
    const int w = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0);
    ASSERT_EQ(::pwrite(w, bytes, 1, at), 1);
    ::close(w);
}

TEST_F(FileWatch, EveryKindOfWriteEndsTheQuietAtOnce) {
    const std::string p = path;
    // The order matters: the second writer puts the same "b" at offset 10 as the first, so the
    // bytes stay equal and only the act of writing can end the quiet.
    const std::vector<std::pair<const char*, std::function<void()>>> writers = {
        {"a write through another descriptor", [p] { write_at(p, "b", 10); }},
        {"a write of the same byte", [p] { write_at(p, "b", 10); }},
        {"a write by another process", [p] {
             // The child leaves by _exit, so it neither runs the test program's exit handlers nor
             // flushes output buffers copied from the parent. Status 0 means its byte was written.
             const pid_t pid = fork();
             if (pid == 0) {
                 const int w = ::open(p.c_str(), O_WRONLY);
                 _exit(w >= 0 && ::pwrite(w, "c", 1, 20) == 1 ? 0 : 1);
             }
             int status = 0;
             waitpid(pid, &status, 0);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         }},
        {"a truncation", [p] { ASSERT_EQ(::truncate(p.c_str(), 100), 0); }},
        {"new times", [p] {
             // Access and modification times both become one second after the epoch; the contents
             // stay as they were.
             const timespec t[2] = {{1, 0}, {1, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
         }},
    };
    for (const auto& [what, write] : writers) {
        ASSERT_TRUE(file_watch_quiet(fd)) << "before " << what;
        write();
        // Asked right after the writer returns, with no wait or retry, so a signal that came late
        // would fail here.
        EXPECT_FALSE(file_watch_quiet(fd)) << what;
        // Once ended, the quiet does not come back by itself; the next writer needs a fresh arm.
        ASSERT_TRUE(file_watch_arm(fd)) << what;
    }
    // Reading the file is no change.
    char buf[8];
    ASSERT_EQ(::pread(fd, buf, sizeof buf, 0), static_cast<ssize_t>(sizeof buf));
    EXPECT_TRUE(file_watch_quiet(fd));
}

TEST_F(FileWatch, OnlyTheLastArmedOpenFileIsWatched) {
    const std::string other = (dir / "OTHER.DAT").string();
    korvu::test::write_file(other, "x");
    const int fd2 = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(file_watch_arm(fd2));
    // Nothing wrote to the first file. Its quiet is false because arming fd2 took the watch away
    // from it.
    EXPECT_FALSE(file_watch_quiet(fd));
    EXPECT_TRUE(file_watch_quiet(fd2));
    // Renamed, it is still the open file that is watched.
    std::filesystem::rename(other, dir / "MOVED.DAT");
    write_at((dir / "MOVED.DAT").string(), "y", 0);
    EXPECT_FALSE(file_watch_quiet(fd2));
    file_watch_release(fd2);
    ::close(fd2);
}

TEST_F(FileWatch, WhereTheHostCannotTellNothingIsWatched) {
    file_watch_release(fd);
    EXPECT_FALSE(file_watch_quiet(fd));  // released with its close

    const int proc = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(proc, 0);
    EXPECT_FALSE(file_watch_arm(proc));  // not a file system that signals every change
    EXPECT_FALSE(file_watch_quiet(proc));
    ::close(proc);

    // With the switch off, even the ordinary file that SetUp could arm is refused.
    file_watch_enable(false);
    EXPECT_FALSE(file_watch_arm(fd));
    EXPECT_FALSE(file_watch_quiet(fd));
    EXPECT_FALSE(file_watch_arm(-1));
}

}  // namespace
