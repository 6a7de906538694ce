// The yield's tables: the summary's lines, the CSV rows, strict JSON, and the file of every run.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "formats/yield_tables.h"
#include "cli_support.h"

namespace fs = std::filesystem;
using namespace korvu;
using namespace korvu::studies;
using formats::YieldTables;

namespace {

// Feeds small, hand-worked sets of runs into YieldStats and compares what the formatters write
// with exact text or fragments of it. The first three tests build on Fixture, whose tables() hands
// over pointers to its masks, labels and statistics. The JSON test adds a fifth run and writes its
// output to disk for test::readback to check. The last test needs no statistics and formats a
// header and rows directly.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Four runs of three values against two masks: runs 0 and 1 fail the first, by 2 dB, at
// 10 and 20 kHz; u0 decides it, u2 moves the second mask's margin alone.
struct Fixture {
    std::vector<MaskRule> rules{parse_mask("gain<=-3dB@10k..20k"), parse_mask("gain>=-60dB@..1k")};
    std::vector<std::string> labels{"R 1 2", "C 2 3", "R 2 4"};
    // Three values and two masks: these counts must match the labels, the rules and the arrays
    // passed to add().
    YieldStats stats{3, 2};
    Fixture() {
        const double u[4][3] = {{-1, 1, -1}, {-1, 1, 1}, {1, -1, -1}, {1, -1, 1}};
        for (int s = 0; s < 4; ++s) {
            // Margins by run are -2, -2, 2, 2 for the first mask and 15, 5, 15, 5 for the second,
            // so the second falls as u2 rises and its correlation is -1.
            const double m[2] = {2 * u[s][0], 10 - 5 * u[s][2]}, f[2] = {s == 0 ? 10e3 : 20e3, 1e3};
            stats.add(static_cast<std::size_t>(s), u[s], m, f);
        }
    }
    // The result points into this fixture, which must outlive it.
    YieldTables tables() const { return {&rules, &labels, &stats}; }
};

TEST(YieldTables, TheSummaryLines) {
    const Fixture x;
    // 2 of 4: Wilson's interval is 0.150039-0.849961.
    EXPECT_EQ(formats::yield_text(x.tables()),
              "yield 50.0 % (95 % interval 15.0-85.0 %), 2 of 4 runs meet every mask\n"
              "  gain<=-3dB@10k..20k: 2 runs fail, worst at 10000 Hz (1), 20000 Hz (1)\n"
              "  gain>=-60dB@..1k: every run meets it\n"
              "  failing runs:\n"
              "    run 0: gain<=-3dB@10k..20k at 10000 Hz, by -2 dB\n"
              "    run 1: gain<=-3dB@10k..20k at 20000 Hz, by -2 dB\n"
              "  correlation of each value with meeting every mask, and with each mask's margin:\n"
              "    R 1 2  +1.000  +1.000  +0.000\n"
              "    C 2 3  -1.000  -1.000  +0.000\n"
              "    R 2 4  +0.000  +0.000  -1.000\n");
    // The limit shortens the list alone; the heading still counts both failing runs.
    EXPECT_EQ(formats::yield_text(x.tables(), 1).find("run 1:"), std::string::npos);
    EXPECT_NE(formats::yield_text(x.tables(), 1).find("failing runs (the first 1 of 2):"), std::string::npos);
    const YieldStats none(3, 2);
    EXPECT_EQ(formats::yield_text({&x.rules, &x.labels, &none}), "yield: no run gave a curve to hold against the masks\n");
}

TEST(YieldTables, CsvRowsAndDrivers) {
    const Fixture x;
    // The first mask fails once at 10 kHz and once at 20 kHz; the row carries one frequency, the
    // lower of the tie.
    EXPECT_EQ(formats::yield_csv(x.tables()),
              "mask,quantity,unit,runs,fails,yield,yield_low,yield_high,fails_at_Hz\n"
              "every mask,,,4,2,0.5,0.15003898915214953,0.8499610108478505,\n"
              "gain<=-3dB@10k..20k,gain,dB,4,2,0.5,0.15003898915214953,0.8499610108478505,10000\n"
              "gain>=-60dB@..1k,gain,dB,4,0,1,0.5101091635454027,1,\n");  // 4 / (4 + z^2)
    const std::string d = formats::drivers_csv(x.tables());
    EXPECT_EQ(d.substr(0, d.find('\n') + 1), "value,correlation,margin gain<=-3dB@10k..20k,margin gain>=-60dB@..1k\n");
    // The leading newline ties the match to the start of a row.
    EXPECT_NE(d.find("\nR 1 2,1,1,"), std::string::npos) << d;
}

TEST(YieldTables, JsonIsStrictWithNullsForWhatHasNoNumber) {
    Fixture x;
    // A run without a value: its margin and frequency are null.
    const double u[3] = {0, 0, 0}, m[2] = {NaN, 1}, f[2] = {NaN, 1e3};
    // The NaN margin counts as a failure, so 2 of 5 runs pass, the yield is 0.4 and three runs
    // fail.
    x.stats.add(4, u, m, f);
    const std::string j = formats::yield_json_members(x.tables());
    // Cuts out the first two lines, up to and including the second newline.
    EXPECT_EQ(j.substr(0, j.find('\n', j.find('\n') + 1) + 1),
              "  \"yield\": 0.4,\n  \"yield_interval\": [" + formats::double_text(yield_interval(2, 5).lo) + ", " +
                  formats::double_text(yield_interval(2, 5).hi) + "],\n");
    EXPECT_NE(j.find("\"to_Hz\": 20000"), std::string::npos);
    EXPECT_NE(j.find("\"from_Hz\": 0, \"to_Hz\": 1000"), std::string::npos);
    EXPECT_NE(j.find("{\"run\": 4, \"mask\": \"gain<=-3dB@10k..20k\", \"frequency\": null, \"margin\": null, \"masks_failed\": 1}"),
              std::string::npos) << j;
    EXPECT_NE(j.find("\"failing_runs_total\": 3"), std::string::npos);
    EXPECT_NE(j.find("{\"value\": \"R 1 2\", \"correlation\": "), std::string::npos);
    // The text is bare members with no trailing newline or comma; the braces are added below,
    // where the files are written.
    EXPECT_EQ(j.back(), ']');
    // Strict JSON as a reader takes it, with a band without top (null) and every run passing.
    std::vector<MaskRule> open_top{parse_mask("gain<=0@1k..")};
    YieldStats all_pass(3, 1);
    const double one[1] = {1}, at[1] = {1e3};
    // With a single run nothing varies, so no correlation is defined.
    all_pass.add(0, u, one, at);
    const std::string k = formats::yield_json_members({&open_top, &x.labels, &all_pass});
    EXPECT_NE(k.find("\"to_Hz\": null"), std::string::npos);
    EXPECT_NE(k.find("\"correlation\": null"), std::string::npos);
    // The process number keeps test processes running at the same time out of each other's
    // directory.
    const fs::path dir = fs::temp_directory_path() / ("korvu-yield-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // readback opens it.
    std::ofstream(dir / "a.json") << "{\n" << j << "\n}\n";
    std::ofstream(dir / "b.json") << "{\n" << k << "\n}\n";
    std::string skip;
    const std::string complaint = test::readback("strict a.json b.json", dir, "sys", &skip);
    // Removed before the skip, because GTEST_SKIP returns from the test.
    fs::remove_all(dir);
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ(complaint, "");
}

TEST(YieldTables, EveryRunsLine) {
    const std::vector<MaskRule> rules{parse_mask("gain<=-3dB@10k.."), parse_mask("zin>=1k@1k")};
    // Only the label holding a comma is quoted.
    EXPECT_EQ(formats::runs_csv_header({"R 1 2", "B 2 3 9, Beta"}, rules),
              "run,R 1 2,\"B 2 3 9, Beta\",pass,margin gain<=-3dB@10k..,margin zin>=1k@1k\n");
    std::string s;
    // The first value differs from 1000 in its last digits, so a row written with fewer digits
    // would fail.
    const double v[2] = {1000.0000000000001, 0.1}, m[2] = {-0.25, 1e300};
    formats::append_run_row(s, 7, v, 2, false, m, 2);
    const double none[2] = {NaN, INF};
    // A NaN margin leaves its cell empty, while infinity is written as inf.
    formats::append_run_row(s, 8, v, 2, true, none, 2);
    EXPECT_EQ(s, "7,1000.0000000000001,0.1,0,-0.25,1e+300\n8,1000.0000000000001,0.1,1,,inf\n");
}

}  // namespace
