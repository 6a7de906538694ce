// The analysis keeps the circuit's records in memory: every way the file can change, through
// the program or behind its back, must show in the next result.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "analysis/response.h"
#include "circuit/circuit_file.h"
#include "circuit/record_cache.h"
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

}  // namespace
