// The analysis keeps the circuit's records in memory: every way the file can change, through
// the program or behind its back, must show in the next result.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "open_circuit/response.h"
#include "open_circuit/circuit_file.h"
#include "open_circuit/record_cache.h"
#include "core/runerror.h"
#include "support.h"

using namespace korvu;
using korvu::test::head_record;
using korvu::test::record;
using korvu::test::record_bytes;

namespace {

// 1000 ohm from input to output, `lower` ohm from output to common: ZIN = 1000 + lower.
std::string divider_bytes(long double lower) {
    return record_bytes(head_record(3, {3, 1, 2, 3}, "", 0)) + record_bytes(record(K_R, {1, 2, 0, 0}, {1000})) +
           record_bytes(record(K_R, {2, 3, 0, 0}, {lower}));
}

class RecordCache : public korvu::test::Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        korvu::test::write_file(dir / "CIRCUIT.DAT", divider_bytes(1000));
        ASSERT_EQ(CIRCUIT_FILE.open_existing("CIRCUIT.DAT"), 0);
        NONODES = 3;
        NODEIN = 1;
        NODEOUT = 2;
        NODECOM = 3;
        FREQ = WorkReal(1000);
    }
    long double zin() {
        RESPONSE();
        return to_ld(ZIN);
    }
    // As a file saved long ago: its stamp alone then tells whether it changed.
    void date_back() {
        std::filesystem::last_write_time(dir / "CIRCUIT.DAT",
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
};

TEST_F(RecordCache, WritesAndTruncationsThroughTheProgram) {
    EXPECT_NEAR(zin(), 2000, 1e-6);
    WRITE_RECORD(2, record(K_R, {2, 3, 0, 0}, {3000}));
    EXPECT_NEAR(zin(), 4000, 1e-6);
    WRITE_RECORD(3, record(K_R, {2, 3, 0, 0}, {3000}));  // appended: 1500 ohm to common
    EXPECT_NEAR(zin(), 2500, 1e-6);
    TRUNCATE_RECORDS(2);  // the lower resistors gone: the output floats
    EXPECT_NEAR(zin(), 0, 1e-6);
    EXPECT_EQ(COMPONENT_RECORDS().count, 1);
}

TEST_F(RecordCache, CloseOpenAndReplacedFile) {
    EXPECT_NEAR(zin(), 2000, 1e-6);
    korvu::test::write_file(dir / "OTHER.DAT", divider_bytes(500));
    ASSERT_EQ(CIRCUIT_FILE.open_existing("OTHER.DAT"), 0);
    EXPECT_NEAR(zin(), 1500, 1e-6);

    // Replaced by rename, then opened again under its own name.
    korvu::test::write_file(dir / "NEW.DAT", divider_bytes(250));
    CIRCUIT_FILE.close();
    EXPECT_THROW(RESPONSE(), RunError);  // no file open: the I/O error, as before
    std::filesystem::rename(dir / "NEW.DAT", dir / "CIRCUIT.DAT");
    ASSERT_EQ(CIRCUIT_FILE.open_existing("CIRCUIT.DAT"), 0);
    EXPECT_NEAR(zin(), 1250, 1e-6);
}

TEST_F(RecordCache, ChangesOnDiskBehindTheProgramsBack) {
    // Rewritten in place at once, same size, within the clock tick of the last write: the
    // bytes themselves tell.
    EXPECT_NEAR(zin(), 2000, 1e-6);
    korvu::test::write_file(dir / "CIRCUIT.DAT", divider_bytes(3000));
    EXPECT_NEAR(zin(), 4000, 1e-6);

    // A file saved long ago, then rewritten: its stamp tells.
    date_back();
    EXPECT_NEAR(zin(), 4000, 1e-6);
    EXPECT_NEAR(zin(), 4000, 1e-6);
    korvu::test::write_file(dir / "CIRCUIT.DAT", divider_bytes(500));
    EXPECT_NEAR(zin(), 1500, 1e-6);

    // Grown by another program.
    date_back();
    EXPECT_NEAR(zin(), 1500, 1e-6);
    korvu::test::write_file(dir / "CIRCUIT.DAT", divider_bytes(500) + record_bytes(record(K_R, {2, 3, 0, 0}, {500})));
    EXPECT_NEAR(zin(), 1250, 1e-6);
}

TEST_F(RecordCache, AnUnchangedFileKeepsItsVersion) {
    const std::uint64_t v = COMPONENT_RECORDS().version;
    EXPECT_EQ(COMPONENT_RECORDS().version, v);
    WRITE_RECORD(1, record(K_R, {1, 2, 0, 0}, {1000}));  // the same bytes again
    EXPECT_EQ(COMPONENT_RECORDS().version, v);
    WRITE_RECORD(1, record(K_R, {1, 2, 0, 0}, {1001}));
    EXPECT_NE(COMPONENT_RECORDS().version, v);
}

// Bytes written over the start of the file through a descriptor of its own, the file's
// length kept.
void write_over(const std::filesystem::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Every way another writer can change the open file, behind the program's back: the next
// result shows it, whether the file was last written long ago (its stamp tells) or within
// the clock tick of a write (its bytes tell).
TEST_F(RecordCache, EveryKindOfWriteBehindTheProgramsBackShows) {
    const std::filesystem::path file = dir / "CIRCUIT.DAT";
    struct Change {
        const char* what;
        std::function<void()> write;
        long double zin;  // after it
    };
    const std::vector<Change> changes = {
        {"a write through another descriptor", [&] { write_over(file, divider_bytes(3000)); }, 4000},
        {"a write by another process",
         [&] {
             const std::string bytes = divider_bytes(500);
             const pid_t pid = fork();
             if (pid == 0) {
                 const int fd = ::open(file.c_str(), O_WRONLY);
                 _exit(fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) ? 0 : 1);
             }
             int status = 0;
             waitpid(pid, &status, 0);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         },
         1500},
        {"a truncation", [&] { ASSERT_EQ(::truncate(file.c_str(), 2 * RECORD_SIZE), 0); }, 0},
        {"a write whose file is given back its old times",
         [&] {
             struct stat before;
             ASSERT_EQ(::stat(file.c_str(), &before), 0);
             write_over(file, divider_bytes(250));
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
         },
         1250},
        {"a write through the open file's new name",
         [&] {
             std::filesystem::rename(file, dir / "MOVED.DAT");
             write_over(dir / "MOVED.DAT", divider_bytes(2000));
         },
         3000},
    };
    for (const bool long_ago : {true, false})
        for (const Change& c : changes) {
            SCOPED_TRACE(testing::Message() << c.what << (long_ago ? ", file written long ago" : ", file just written"));
            korvu::test::write_file(file, divider_bytes(1000));
            ASSERT_EQ(CIRCUIT_FILE.open_existing("CIRCUIT.DAT"), 0);
            if (long_ago) date_back();
            EXPECT_NEAR(zin(), 2000, 1e-6);
            EXPECT_NEAR(zin(), 2000, 1e-6);  // unchanged: from memory
            c.write();
            EXPECT_NEAR(zin(), c.zin, 1e-6);
            CIRCUIT_FILE.close();
            std::filesystem::remove(dir / "MOVED.DAT");
        }
}

}  // namespace
