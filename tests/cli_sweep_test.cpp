// korvu sweep and the faults every companion command reports, run as a user runs them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "graph/graph_state.h"
#include "open_circuit/response.h"
#include "open_circuit/circuit_file.h"
#include "circuit/record.h"
#include "cli_support.h"
#include "core/build.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace korvu;
using namespace korvu::test;

namespace {

std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::istringstream l(line);
        for (std::string c; std::getline(l, c, ',');) cells.push_back(c);
        rows.push_back(cells);
    }
    return rows;
}

long double num(const std::string& s) { return std::strtold(s.c_str(), nullptr); }

// 1 kOhm from input to output, 1 kOhm from output to common.
void divider(const fs::path& p) {
    write_circuit(p, {3, 1, 2, 3}, "Divider", {{K_R, {1, 2, 0, 0}, {1000}}, {K_R, {2, 3, 0, 0}, {1000}}});
}

// 1 kOhm in series, 1 uF to common: a low-pass with fc = 1 / (2 pi R C).
void lowpass(const fs::path& p) {
    write_circuit(p, {3, 1, 2, 3}, "RC low-pass", {{K_R, {1, 2, 0, 0}, {1000}}, {K_C, {2, 3, 0, 0}, {1e-6L}}});
}

class SweepCommand : public Sandbox {};

TEST_F(SweepCommand, CsvOfADividerHoldsItsKnownValuesAtEveryFrequency) {
    divider(dir / "DIV.DAT");
    const CliRun r = run_korvu("sweep DIV.DAT --from 10 --to 1e6 --points-per-decade 4 --csv div.csv", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = csv_rows(read_file(dir / "div.csv"));
    ASSERT_EQ(rows.size(), 1u + 21u);  // header, 5 decades of 4 and the end point
    EXPECT_EQ(rows[0], (std::vector<std::string>{"frequency_Hz", "gain_dB", "phase_deg", "zin_ohm", "zout_ohm"}));
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 5u);
        EXPECT_NEAR(num(rows[i][0]), 10 * std::pow(10.0L, (i - 1) / 4.0L), 1e-9L * num(rows[i][0]));
        EXPECT_NEAR(num(rows[i][1]), 20 * std::log10(0.5L), 1e-9L);
        EXPECT_NEAR(num(rows[i][2]), 0, 1e-9L);
        EXPECT_NEAR(num(rows[i][3]), 2000, 1e-6L);
        EXPECT_NEAR(num(rows[i][4]), 500, 1e-6L);
    }
    EXPECT_EQ(rows.back()[0].substr(0, 7), "1000000");
}

TEST_F(SweepCommand, CsvOfALowPassFollowsItsFormulaAndReadsBackExactly) {
    lowpass(dir / "LP.DAT");
    const CliRun r = run_korvu("sweep LP.DAT --range 35 --csv lp.csv", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(CIRCUIT_FILE.open_existing("LP.DAT"), 0);
    NONODES = 3, NODEIN = 1, NODEOUT = 2, NODECOM = 3;
    const auto rows = csv_rows(read_file(dir / "lp.csv"));
    // The 132-column group: graph columns 5..131.
    ASSERT_EQ(rows.size(), 1u + 127u);
    const long double rc = 1000 * 1e-6L;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const long double f = num(rows[i][0]);
        const long double x = 2 * 3.14159265358979323846L * f * rc;
        EXPECT_NEAR(num(rows[i][1]), -10 * std::log10(1 + x * x), 1e-8L) << f;
        EXPECT_NEAR(num(rows[i][2]), -std::atan(x) * 180 / 3.14159265358979323846L, 1e-7L) << f;
        // Every number reads back as the very value the engine computes at that frequency
        // (korvu-real's values are doubles, read as doubles).
        auto back = [](const std::string& t) {
            return BUILD_IS_REAL ? static_cast<long double>(std::strtod(t.c_str(), nullptr)) : num(t);
        };
        FREQ = WorkReal(back(rows[i][0]));
        RESPONSE();
        const WorkReal results[4] = {GAIN, PHASE, ZIN, ZOUT};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(back(rows[i][static_cast<std::size_t>(k) + 1]), to_ld(results[k])) << rows[i][0] << " column " << k + 1;
        // 40 columns a decade.
        if (i > 1) EXPECT_NEAR(f / num(rows[i - 1][0]), std::pow(10.0L, 1 / 40.0L), 1e-9L);
    }
}

TEST_F(SweepCommand, RangesSweepTheirGraphColumns) {
    divider(dir / "DIV.DAT");
    const struct { int code; std::size_t rows; long double first, ratio; } cases[] = {
        {5, 75, 30 * std::pow(10.0L, -1 / 36.0L), std::pow(10.0L, 1 / 36.0L)},   // 30 Hz on column 6
        {22, 75, 30 * std::pow(10.0L, 1.5L + 1 / 72.0L), std::pow(10.0L, 1 / 72.0L)},  // START_FREQ on column 4
        {41, 127, 0.003L * std::pow(10.0L, -2 / 80.0L), std::pow(10.0L, 1 / 80.0L)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const CliRun r = run_korvu("sweep DIV.DAT --range " + std::to_string(c.code) + " --csv r.csv", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto rows = csv_rows(read_file(dir / "r.csv"));
        ASSERT_EQ(rows.size(), 1 + c.rows);
        EXPECT_NEAR(num(rows[2][0]) / num(rows[1][0]), c.ratio, 1e-9L);
        EXPECT_NEAR(num(rows[1][0]) / c.first, 1, 1e-9L);
    }
}

TEST_F(SweepCommand, SeveralFilesShareTheRowsAndThePlots) {
    divider(dir / "DIV.DAT");
    lowpass(dir / "LP.DAT");
    const CliRun r = run_korvu("sweep DIV.DAT LP.DAT --range 22 --csv both.csv --svg both.svg --png both.png", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = csv_rows(read_file(dir / "both.csv"));
    ASSERT_EQ(rows[0].size(), 9u);
    EXPECT_EQ(rows[0][1], "DIV.DAT gain_dB");
    EXPECT_EQ(rows[0][8], "LP.DAT zout_ohm");
    EXPECT_EQ(rows.size(), 76u);
    const std::string png = read_file(dir / "both.png");
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(read_file(dir / "both.svg").find("<svg") != std::string::npos, true);
}

// KORVU_SWEEP_WORKERS for the runs in a scope; none for unset.
struct Workers {
    explicit Workers(const char* n) {
        if (n) setenv("KORVU_SWEEP_WORKERS", n, 1);
    }
    ~Workers() { unsetenv("KORVU_SWEEP_WORKERS"); }
};

// Input 1, output 8, common 9: a ladder of every kind of component.
void ladder(const fs::path& p) {
    write_circuit(p, {9, 1, 8, 9}, "Ladder",
                  {{K_R, {1, 2, 0, 0}, {1e3}},        {K_C, {1, 2, 0, 0}, {1e-9L}},      {K_R, {2, 9, 0, 0}, {47e3}},
                   {K_C, {2, 9, 0, 0}, {22e-12L}},    {K_L, {3, 4, 0, 0}, {1e-3L, 2}},   {K_R, {3, 9, 0, 0}, {2.2e3}},
                   {K_C, {4, 5, 0, 0}, {1e-6L}},      {K_R, {4, 9, 0, 0}, {4.7e3}},      {K_R, {5, 6, 0, 0}, {1e3}},
                   {K_L, {5, 6, 0, 0}, {10e-6L, 0.5}}, {K_R, {6, 9, 0, 0}, {3.3e3}},     {K_C, {6, 7, 0, 0}, {470e-9L}},
                   {K_R, {7, 9, 0, 0}, {1e3}},        {K_R, {7, 8, 0, 0}, {220}},        {K_R, {8, 9, 0, 0}, {10e3}},
                   {K_BJT, {2, 3, 9, 0}, {120, 1e-3L, 3e8L, 2e-12L, 10e-12L, 1e-12L}},
                   {K_AMP, {3, 4, 5, 0}, {1e4, 1e7, 1e6}},
                   {K_FET, {5, 6, 9, 0}, {5e-3L, 2e-12L, 10e-12L, 1e-12L}},
                   {K_M, {2, 9, 4, 9}, {1e-3L, 4e-3L, 0.9L, 1, 2}},
                   {K_TFM, {3, 9, 7, 9}, {2}}});
}

struct Outcome {
    CliRun run;
    std::string csv, svg;
};

Outcome sweep_with(const char* workers, const std::string& args, const fs::path& dir) {
    Workers w(workers);
    fs::remove(dir / "o.csv");
    fs::remove(dir / "o.svg");
    Outcome o{run_korvu(args, dir), "", ""};
    if (fs::exists(dir / "o.csv")) o.csv = read_file(dir / "o.csv");
    if (fs::exists(dir / "o.svg")) o.svg = read_file(dir / "o.svg");
    return o;
}

// A long sweep is shared out among threads; what it writes, or the fault it stops on, is
// byte for byte what one thread gives.
TEST_F(SweepCommand, SweepsSharedOutAmongThreadsGiveWhatOneThreadGives) {
    ladder(dir / "LADDER.DAT");
    lowpass(dir / "LP.DAT");
    // 1e12 F: korvu-real's admittance overflows from some 2 MHz on, well into the sweep.
    write_circuit(dir / "HUGE.DAT", {3, 1, 2, 3}, "", {{K_R, {1, 2, 0, 0}, {1000}}, {K_C, {2, 3, 0, 0}, {1e12L}}});
    const char* const sweeps[] = {
        "sweep LADDER.DAT --from 1 --to 1e5 --points-per-decade 2000 --csv o.csv --svg o.svg",
        "sweep LADDER.DAT LP.DAT --from 0.1 --to 1e4 --points-per-decade 333 --csv o.csv",
        "sweep HUGE.DAT --from 1 --to 1e30 --points-per-decade 100 --csv o.csv",
        "sweep LP.DAT HUGE.DAT --from 1 --to 1e30 --points-per-decade 100 --csv o.csv --svg o.svg",
    };
    for (const char* args : sweeps) {
        SCOPED_TRACE(args);
        const Outcome one = sweep_with("1", args, dir);
        ASSERT_EQ(one.run.status == 0, !one.csv.empty()) << one.run.err;
        if (std::string(args).find("HUGE") != std::string::npos) {
            EXPECT_EQ(one.run.status, BUILD_IS_REAL ? 2 : 0) << one.run.err;
        } else {
            ASSERT_EQ(one.run.status, 0) << one.run.err;
        }
        for (const char* workers : {static_cast<const char*>(nullptr), "2", "13"}) {
            SCOPED_TRACE(workers ? workers : "default");
            const Outcome many = sweep_with(workers, args, dir);
            EXPECT_EQ(many.run.status, one.run.status);
            EXPECT_EQ(many.run.err, one.run.err);
            EXPECT_TRUE(many.csv == one.csv);  // megabytes: no dump of them on failure
            EXPECT_TRUE(many.svg == one.svg);
        }
    }
}

// Every fault of the input is one line on stderr, status 2, no output file and the
// circuit file untouched.
TEST_F(SweepCommand, FaultsAreOneLineAndStatusTwo) {
    divider(dir / "DIV.DAT");
    write_file(dir / "ODD.DAT", std::string(60, 'x'));
    write_file(dir / "TEXT.DAT", std::string(110, 'x'));
    write_circuit(dir / "NONODES.DAT", {0, 0, 0, 0}, "new", {});
    write_circuit(dir / "OUTSIDE.DAT", {3, 1, 2, 3}, "", {{K_R, {1, 5, 0, 0}, {1000}}});
    write_circuit(dir / "SAMEPORT.DAT", {3, 1, 1, 3}, "", {{K_R, {1, 2, 0, 0}, {1000}}});
    write_circuit(dir / "KIND42.DAT", {3, 1, 2, 3}, "", {{K_R, {1, 2, 0, 0}, {1000}}, {42, {1, 2, 0, 0}, {}}});
    write_circuit(dir / "ZEROR.DAT", {3, 1, 2, 3}, "", {{K_R, {1, 2, 0, 0}, {0}}});
    {
        std::string old = read_file(dir / "DIV.DAT");
        old[0] = 2;
        write_file(dir / "OLD.DAT", old);
    }
    const struct { const char* args; const char* says; } cases[] = {
        {"sweep MISSING.DAT --csv o.csv", "cannot open"},
        {"sweep ODD.DAT --csv o.csv", "not a circuit file"},
        {"sweep TEXT.DAT --csv o.csv", "not a circuit file"},
        {"sweep OLD.DAT --csv o.csv", "older format"},
        {"sweep NONODES.DAT --csv o.csv", "no nodes"},
        {"sweep OUTSIDE.DAT --csv o.csv", "node 5"},
        {"sweep SAMEPORT.DAT --csv o.csv", "same node"},
        {"sweep KIND42.DAT --csv o.csv", "record 2 is damaged"},
        {"sweep ZEROR.DAT --csv o.csv", "resistance of 0"},
        {"sweep DIV.DAT --range 0 --csv o.csv", "user-defined"},
        {"sweep DIV.DAT --range 61 --csv o.csv", "--range must be a range code from 1 to 60"},
        {"sweep DIV.DAT --from 1e3 --to 10 --csv o.csv", "above --from"},
        {"sweep DIV.DAT --from 0 --to 10 --csv o.csv", "above 0 Hz"},
        {"sweep DIV.DAT --from 10 --csv o.csv", "go together"},
        {"sweep DIV.DAT --range 5 --from 10 --to 100 --csv o.csv", "not both"},
        {"sweep DIV.DAT --from 10 --to 100 --points-per-decade 0 --csv o.csv", "at least 1"},
        {"sweep DIV.DAT", "at least one of"},
        {"sweep DIV.DAT --csv DIV.DAT", "one of the input files"},
        {"sweep DIV.DAT --csv no/such/folder/o.csv", "cannot write"},
        {"sweep DIV.DAT --range twelve --csv o.csv", "range"},
        {"netlist ODD.DAT", "not a circuit file"},
        {"netlist DIV.DAT --range 99", "--range must be a range code from 1 to 60"},
    };
    const std::string before = read_file(dir / "DIV.DAT");
    const auto stamp = fs::last_write_time(dir / "DIV.DAT");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = run_korvu(c.args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("korvu: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(dir / "o.csv"));
    }
    EXPECT_EQ(read_file(dir / "DIV.DAT"), before);
    EXPECT_EQ(fs::last_write_time(dir / "DIV.DAT"), stamp);
}

// "-" writes the CSV to standard output as the rows come. A sweep that stops on a fault
// has written the rows before it there, the same ones at any thread count; to a file, it
// leaves the old file as it was and nothing new beside it.
TEST_F(SweepCommand, CsvToStandardOutputAndTheRowsBeforeAFault) {
    ladder(dir / "LADDER.DAT");
    const std::string args = "sweep LADDER.DAT --from 1 --to 1e4 --points-per-decade 500";
    const CliRun file = run_korvu(args + " --csv o.csv", dir);
    ASSERT_EQ(file.status, 0) << file.err;
    const CliRun out = run_korvu(args + " --csv -", dir);
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.err, "");
    EXPECT_TRUE(out.out == read_file(dir / "o.csv"));
    EXPECT_FALSE(fs::exists(dir / "-"));

    // 1e12 F: korvu-real's admittance overflows from some 2 MHz on.
    write_circuit(dir / "HUGE.DAT", {3, 1, 2, 3}, "", {{K_R, {1, 2, 0, 0}, {1000}}, {K_C, {2, 3, 0, 0}, {1e12L}}});
    const std::string huge = "sweep HUGE.DAT --from 1 --to 1e12 --points-per-decade 300";
    const Outcome to_file = sweep_with("4", huge + " --csv o.csv", dir);
    std::string before;
    for (const char* workers : {"1", "4", "13"}) {
        SCOPED_TRACE(workers);
        Workers w(workers);
        const CliRun r = run_korvu(huge + " --csv -", dir);
        EXPECT_EQ(r.status, to_file.run.status);
        EXPECT_EQ(r.err, to_file.run.err);
        if (!BUILD_IS_REAL) {
            EXPECT_EQ(r.out, to_file.csv);
            continue;
        }
        // Whole rows up to the frequency before the fault: from 1 Hz to some 2 MHz.
        const auto rows = csv_rows(r.out);
        ASSERT_GT(rows.size(), 1u + 6u * 300u);
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_LT(rows.size(), 1u + 7u * 300u);
        EXPECT_EQ(rows[1][0], "1");
        for (const auto& row : rows) EXPECT_EQ(row.size(), 5u);
        if (before.empty()) before = r.out;
        EXPECT_TRUE(r.out == before);
    }
    if (BUILD_IS_REAL) {
        EXPECT_EQ(to_file.run.status, 2);
        EXPECT_NE(to_file.run.err.find("Runtime error"), std::string::npos) << to_file.run.err;
        EXPECT_FALSE(fs::exists(dir / "o.csv"));
        // An old file of that name stays as it was, with nothing new beside it.
        const auto entries = [&] { return std::distance(fs::directory_iterator(dir), fs::directory_iterator{}); };
        { std::ofstream(dir / "o.csv") << "old\n"; }
        const auto files_before = entries();
        const CliRun again = run_korvu(huge + " --csv o.csv", dir);
        EXPECT_EQ(again.status, 2);
        EXPECT_EQ(read_file(dir / "o.csv"), "old\n");
        EXPECT_EQ(entries(), files_before);
    }
}

TEST_F(SweepCommand, ReadOnlyCircuitFilesAndDosPathsOpen) {
    fs::create_directory(dir / "DATA");
    divider(dir / "DATA" / "DIV.DAT");
    fs::permissions(dir / "DATA" / "DIV.DAT", fs::perms::owner_read, fs::perm_options::replace);
    const CliRun host = run_korvu("sweep DATA/DIV.DAT --range 5 --csv a.csv", dir);
    EXPECT_EQ(host.status, 0) << host.err;
    // A DOS-style name, matched without regard to case as the program matches names.
    const CliRun dos = run_korvu("sweep 'data\\div.dat' --range 5 --csv b.csv", dir);
    EXPECT_EQ(dos.status, 0) << dos.err;
    EXPECT_EQ(read_file(dir / "a.csv"), read_file(dir / "b.csv"));
}

TEST_F(SweepCommand, HelpAndVersionNameTheCommands) {
    const CliRun help = run_korvu("--help", dir);
    EXPECT_EQ(help.status, 0);
    for (const char* cmd : {"sweep", "netlist", "preview"}) EXPECT_NE(help.out.find(cmd), std::string::npos) << cmd;
    const CliRun sweep = run_korvu("sweep --help", dir);
    EXPECT_EQ(sweep.status, 0);
    EXPECT_NE(sweep.out.find("--points-per-decade"), std::string::npos);
    EXPECT_EQ(run_korvu("--version", dir).out, std::string("korvu ") + VERSION_TEXT + "\n");
}

}  // namespace
