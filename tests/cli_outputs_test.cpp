// korvu sweep's outputs as other tools read them, its paths and its command line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "circuit/record.h"
#include "cli_support.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace korvu;
using namespace korvu::test;

namespace {

class SweepOutputs : public Sandbox {};

// A common-emitter stage: no two-port of it is reciprocal, so Y12 and Y21 cannot be swapped
// unseen.
void amplifier(const fs::path& p) {
    // The four numbers are the node count, input, output and common, in the order the JSON test
    // reads them back: 3 nodes, in at 1, out at 2, common 3.
    write_circuit(p, {3, 1, 2, 3}, "CE stage",
                  {{K_R, {1, 3, 0, 0}, {10e3}},
                   {K_R, {2, 3, 0, 0}, {4.7e3}},
                   {K_BJT, {1, 2, 3, 0}, {120, 1e-3L, 3e8L, 2e-12L, 10e-12L, 1e-12L}}});
}

// Output 2 is tied to common alone: the gain is exactly zero at every frequency.
void dead_output(const fs::path& p) {
    write_circuit(p, {3, 1, 2, 3}, "No path", {{K_R, {1, 3, 0, 0}, {1000}}, {K_R, {2, 3, 0, 0}, {1000}}});
}

// The line feeds are dropped, and text that ends in one gives no empty last entry, so size()
// counts lines: a CSV of two points gives 3, its header and two rows.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A series resistor from input to output and nothing to common: its Y matrix is singular,
// so it has no Z parameters.
void series_only(const fs::path& p) { write_circuit(p, {3, 1, 2, 3}, "Series R", {{K_R, {1, 2, 0, 0}, {100}}}); }

// The readback's complaint fails the test; a missing reader skips it.
#define READBACK(args, needs)                                            \
    do {                                                                 \
        std::string skip_;                                               \
        const std::string said_ = readback((args), dir, (needs), &skip_); \
        if (!skip_.empty()) GTEST_SKIP() << skip_;                       \
        EXPECT_EQ(said_, "") << (args);                                  \
    } while (0)

TEST_F(SweepOutputs, JsonHoldsTheCircuitsAndTheCsvRows) {
    amplifier(dir / "AMP.DAT");
    dead_output(dir / "DEAD.DAT");
    const CliRun r = run_korvu("sweep AMP.DAT --from 10 --to 1e8 --points-per-decade 7 --csv a.csv --json a.json", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string json = read_file(dir / "a.json");
    EXPECT_NE(json.find(R"({"name": "AMP.DAT", "message": "CE stage", "nodes": {"count": 3, "input": 1, "output": 2, "common": 3}})"),
              std::string::npos) << json.substr(0, 400);
    READBACK("json a.csv a.json", "json");
    // The same through standard output, and for two circuits at once (a thread's worth of rows).
    // -o takes one file each time: the circuit after it is an input.
    const CliRun both = run_korvu("sweep AMP.DAT --lin --from 1e3 --to 1e6 --points 999 --json - -o b.csv DEAD.DAT", dir);
    ASSERT_EQ(both.status, 0) << both.err;
    write_file(dir / "b.json", both.out);
    READBACK("json b.csv b.json", "json");
}

// The message is code page 437, shown as the screen shows it (a line feed as its glyph); a
// file name is bytes, and a line feed in it must not end a Touchstone comment line.
TEST_F(SweepOutputs, NamesAndMessagesAreTextInJsonAndTouchstone) {
    write_circuit(dir / "M\nSG.DAT", {3, 1, 2, 3}, "\x82t \"q\"\n1", {{K_R, {1, 2, 0, 0}, {1}}, {K_R, {2, 3, 0, 0}, {1}}});
    const CliRun r = run_korvu("sweep " + sh_quote("M\nSG.DAT") + " --range 22 --json - --touchstone m.y2p", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("{\"name\": \"M\\u000aSG.DAT\", \"message\": \"\xc3\xa9t \\\"q\\\"\xe2\x97\x99" "1\""), std::string::npos)
        << r.out.substr(0, 300);
    const auto ts = lines(read_file(dir / "m.y2p"));
    EXPECT_EQ(ts[0], "! M?SG.DAT: \xc3\xa9t \"q\"\xe2\x97\x99" "1");
    EXPECT_EQ(ts[1].substr(0, 2), "! ");
    EXPECT_EQ(ts[2], "# Hz Y RI R 50");
    // A name that is no UTF-8 is still JSON that strict readers take.
    write_circuit(dir / "N\xff.DAT", {3, 1, 2, 3}, "x", {{K_R, {1, 2, 0, 0}, {1}}, {K_R, {2, 3, 0, 0}, {1}}});
    ASSERT_EQ(run_korvu("sweep " + sh_quote("N\xff.DAT") + " --range 22 --json n.json", dir).status, 0);
    EXPECT_NE(read_file(dir / "n.json").find("{\"name\": \"N\xef\xbf\xbd.DAT\""), std::string::npos);
    write_file(dir / "m.json", r.out);
    READBACK("strict m.json n.json", "json");
}

// JSON has no number for minus infinity: a zero gain is null there, and the row's last
// column names it and says why. The CSV keeps -inf.
TEST_F(SweepOutputs, AZeroGainIsNullInJsonAndItsRowSaysWhy) {
    amplifier(dir / "AMP.DAT");
    dead_output(dir / "DEAD.DAT");
    const CliRun r = run_korvu("sweep DEAD.DAT --lin --from 100 --to 1000 --points 2 -o d.csv -o d.json", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto csv = lines(read_file(dir / "d.csv"));
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_EQ(csv[1].substr(0, 9), "100,-inf,");
    EXPECT_EQ(csv[2].substr(0, 10), "1000,-inf,");
    const std::string json = read_file(dir / "d.json");
    const std::size_t row = json.find("\n    [100, null, 0, ");
    ASSERT_NE(row, std::string::npos) << json;
    const std::string why = ", \"gain_dB: a gain of exactly zero has no decibel value\"],\n";
    EXPECT_EQ(json.substr(json.find(", \"", row), why.size()), why);
    for (const char* never : {"Infinity", "NaN", "-999"}) EXPECT_EQ(json.find(never), std::string::npos) << never << json;
    READBACK("strict d.json", "json");
    READBACK("json d.csv d.json", "json");
    // Of two circuits, the row names the one without a gain; the other's numbers stand.
    ASSERT_EQ(run_korvu("sweep AMP.DAT DEAD.DAT --range 22 -o e.csv --json e.json", dir).status, 0);
    const std::string two = read_file(dir / "e.json");
    EXPECT_NE(two.find(", \"DEAD.DAT gain_dB: a gain of exactly zero has no decibel value\"]"), std::string::npos) << two;
    READBACK("json e.csv e.json", "json");
}

// Touchstone 1.x names every file .sNp and says on the option line which parameters it
// holds; Y and Z are normalised to R. scikit-rf opens all three.
TEST_F(SweepOutputs, TouchstoneSYAndZReadBackInScikitRfAsTheCsvSays) {
    amplifier(dir / "AMP.DAT");
    for (const char* z0 : {"50", "75"}) {
        SCOPED_TRACE(z0);
        const std::string sweep = std::string("sweep AMP.DAT --from 10 --to 1e9 --points-per-decade 5 --z0 ") + z0;
        for (const char* outputs : {" --csv a.csv --touchstone a.s2p", " --touchstone y.s2p --params Y", " -o z.s2p --params z",
                                    " -o a.y2p"}) {
            const CliRun r = run_korvu(sweep + outputs, dir);
            ASSERT_EQ(r.status, 0) << outputs << r.err;
        }
        for (const auto& [file, letter] : {std::pair{"a.s2p", "S"}, std::pair{"y.s2p", "Y"}, std::pair{"z.s2p", "Z"}}) {
            const auto t = lines(read_file(dir / file));
            ASSERT_GE(t.size(), 4u) << file;
            EXPECT_EQ(t[2], std::string("# Hz ") + letter + " RI R " + z0) << file;
        }
        // A .y2p name is still taken, for the same Y file.
        EXPECT_EQ(read_file(dir / "a.y2p"), read_file(dir / "y.s2p"));
        READBACK(std::string("touchstone a.csv a.s2p y.s2p z.s2p ") + z0, "numpy, skrf");
    }
}

// Where Y is singular there is no Z: each such frequency is a comment line, and the command
// says how many there are.
TEST_F(SweepOutputs, NoZRowWhereTheYMatrixIsSingular) {
    series_only(dir / "SER.DAT");
    const std::string sweep = "sweep SER.DAT --from 100 --to 1e4 --points-per-decade 3";
    for (const char* outputs : {" --csv s.csv --touchstone s.s2p", " --touchstone y.s2p --params Y"})
        ASSERT_EQ(run_korvu(sweep + outputs, dir).status, 0) << outputs;
    const CliRun z = run_korvu(sweep + " --touchstone z.s2p --params Z", dir);
    ASSERT_EQ(z.status, 0) << z.err;
    EXPECT_EQ(z.err, "korvu: z.s2p: no Z parameters at 7 of 7 frequencies (a singular matrix): comment lines in their place\n");
    const auto t = lines(read_file(dir / "z.s2p"));
    ASSERT_EQ(t.size(), 3u + 7u);
    EXPECT_EQ(t[2], "# Hz Z RI R 50");
    EXPECT_EQ(t[3], "! 100 Hz: no Z parameters, the Y matrix is singular");
    for (std::size_t i = 3; i < t.size(); ++i) EXPECT_NE(t[i].find(" Hz: no Z parameters, "), std::string::npos) << t[i];
    READBACK("touchstone s.csv s.s2p y.s2p z.s2p 50", "numpy, skrf");
}

TEST_F(SweepOutputs, LinearSweepsSpaceTheirPointsEvenlyFromEndToEnd) {
    amplifier(dir / "AMP.DAT");
    const CliRun r = run_korvu("sweep AMP.DAT --lin --from 1000 --to 2000 --points 11 --csv -", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 12u);
    // Row 0 is the header, so row 1 must read 900 + 100 = 1000 and row 11 must read 2000. The
    // comparison is of text: a frequency written as 1000.0 would fail.
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].substr(0, rows[i].find(',')), std::to_string(900 + 100 * i)) << rows[i];
    // A linear sweep's first point is the log sweep's: the same bits there.
    const CliRun log = run_korvu("sweep AMP.DAT --from 1000 --to 2000 --csv -", dir);
    ASSERT_EQ(log.status, 0) << log.err;
    EXPECT_EQ(lines(log.out)[1], rows[1]);
}

TEST_F(SweepOutputs, OptionsThatMakeNoSenseAreRefusedWithTheCommandsHelp) {
    amplifier(dir / "AMP.DAT");
    const struct { const char* args; const char* says; } cases[] = {
        {"--lin --from 1 --to 10 --points 1 --csv x.csv", "--points must be at least 2"},
        {"--lin --range 5 --csv x.csv", "--lin takes --from and --to, not --range"},
        {"--lin --from 1 --to 10 --points-per-decade 3 --csv x.csv", "--lin takes --points"},
        {"--lin --to 10 --csv x.csv", "--lin needs --from and --to"},
        {"--from 1 --to 10 --points 5 --csv x.csv", "--points goes with --lin"},
        {"--lin --from 10 --to 1 --csv x.csv", "--to must lie above --from"},
        {"-o x.txt", "-o 'x.txt': the extension names no output"},
        {"-o x.csv --csv y.csv", "two csv outputs"},
        {"--csv - --json -", "only one output can go to standard output"},
        {"--touchstone x.s3p", "--touchstone takes a .s2p or .y2p file"},
        {"--touchstone x.s2p --params H", "--params is S, Y or Z, not 'H'"},
        {"--touchstone x.y2p --params Z", "a .y2p file holds Y parameters: give FILE.s2p for --params Z"},
        {"--params Y --csv x.csv", "--params goes with --touchstone"},
        {"--touchstone x.s2p --z0 0", "--z0 must be a resistance above 0 ohm"},
        {"", "give at least one of --csv, --json, --touchstone, --svg, --png and -o"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = run_korvu(std::string("sweep AMP.DAT ") + c.args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(see korvu sweep --help)\n"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "x.csv"));
    }
    const CliRun two = run_korvu("sweep AMP.DAT AMP.DAT --touchstone x.s2p", dir);
    EXPECT_NE(two.err.find("--touchstone holds one circuit"), std::string::npos) << two.err;
    // A fault of the input is no fault of the options.
    EXPECT_EQ(run_korvu("sweep NONE.DAT --csv x.csv", dir).err.find("--help"), std::string::npos);
    // A fault of the command line points to that command's help.
    for (const char* cmd : {"sweep", "netlist", "tolerance"}) {
        const CliRun r = run_korvu(std::string(cmd) + " --no-such-option AMP.DAT", dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(std::string("(see korvu ") + cmd + " --help)"), std::string::npos) << r.err;
    }
}

TEST_F(SweepOutputs, HelpForEveryCommandBothWays) {
    for (const char* cmd : {"sweep", "netlist", "preview", "import", "tolerance", "sensitivity"}) {
        SCOPED_TRACE(cmd);
        // Help that was asked for is a success on standard output, the same text either way; help
        // for an unknown command, below, is an error with status 2.
        const CliRun a = run_korvu(std::string("help ") + cmd, dir), b = run_korvu(std::string(cmd) + " --help", dir);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(b.status, 0);
        EXPECT_EQ(a.out, b.out);
        EXPECT_NE(a.out.find(std::string("Usage: korvu ") + cmd + " "), std::string::npos) << a.out;
    }
    EXPECT_NE(run_korvu("help", dir).out.find("Subcommands:"), std::string::npos);
    const CliRun none = run_korvu("help frobnicate", dir);
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("there is no command 'frobnicate'"), std::string::npos) << none.err;
}

TEST_F(SweepOutputs, PlotsAndRowsGoToStandardOutput) {
    amplifier(dir / "AMP.DAT");
    const CliRun svg = run_korvu("sweep AMP.DAT --range 22 --svg -", dir);
    ASSERT_EQ(svg.status, 0) << svg.err;
    EXPECT_EQ(svg.out.substr(0, 5), "<?xml");
    EXPECT_NE(svg.out.find("</svg>"), std::string::npos);
    // A "-" taken for a file name would leave a file of that name in the folder.
    EXPECT_FALSE(fs::exists(dir / "-"));
    const CliRun json = run_korvu("sweep AMP.DAT --range 22 --json - --svg p.svg", dir);
    ASSERT_EQ(json.status, 0) << json.err;
    // Start and end are both checked, so nothing may be printed before or after the JSON, even
    // while a plot goes to a file in the same run.
    EXPECT_EQ(json.out.substr(0, 15), "{\n  \"circuits\":");
    EXPECT_EQ(json.out.substr(json.out.size() - 7), "\n  ]\n}\n");
    EXPECT_TRUE(fs::exists(dir / "p.svg"));
    const CliRun png = run_korvu("sweep AMP.DAT --range 22 --png - --csv p.csv", dir);
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(png.out.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST_F(SweepOutputs, FileArgumentsArePathsInAnyCase) {
    fs::create_directories(dir / "DATFILES");
    amplifier(dir / "DATFILES" / "AMP.DAT");
    const CliRun want = run_korvu("sweep DATFILES/AMP.DAT --range 22 --csv -", dir);
    ASSERT_EQ(want.status, 0) << want.err;
    for (const std::string& arg : {std::string("datfiles/amp.dat"), std::string("DatFiles/Amp.Dat"), (dir / "datfiles/AMP.dat").string(),
                                  std::string("'DATFILES\\AMP.DAT'"), std::string("./datfiles/../DATFILES/amp.DAT")}) {
        SCOPED_TRACE(arg);
        // The backslash path brings its own single quotes, which keep the shell from eating the
        // backslash; the other paths are quoted here.
        const CliRun r = run_korvu("sweep " + (arg[0] == '\'' ? arg : sh_quote(arg)) + " --range 22 --csv -", dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want.out);
    }
    // The name as it is on disk wins over one in another case.
    write_circuit(dir / "amp.dat", {3, 1, 2, 3}, "Other", {{K_R, {1, 2, 0, 0}, {1}}, {K_R, {2, 3, 0, 0}, {1}}});
    // Two names now differ only in case, which needs a case-sensitive file system. AMP.DAT holds
    // the same stage as the one in DATFILES and amp.dat a plain divider, so comparing with the
    // first output tells which file was opened.
    amplifier(dir / "AMP.DAT");
    EXPECT_EQ(run_korvu("sweep AMP.DAT --range 22 --csv -", dir).out, want.out);
    EXPECT_NE(run_korvu("sweep amp.dat --range 22 --csv -", dir).out, want.out);
    const CliRun missing = run_korvu("sweep datfiles/nothing.dat --csv -", dir);
    EXPECT_EQ(missing.status, 2);
    // The message repeats the path as it was typed, not in another case.
    EXPECT_NE(missing.err.find("cannot open 'datfiles/nothing.dat'"), std::string::npos) << missing.err;
    // The netlist and the preview find their files the same way.
    EXPECT_EQ(run_korvu("netlist datfiles/amp.dat", dir).status, 0);
}

// With standard error a pipe, a sweep of a few seconds writes nothing there.
TEST_F(SweepOutputs, NoProgressBarWhenStandardErrorIsNoTerminal) {
    amplifier(dir / "AMP.DAT");
    const CliRun r = run_korvu("sweep AMP.DAT --lin --from 1 --to 1e6 --points 1500000 --touchstone big.s2p", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Three header lines, then one line for each of the 1500000 points: the long sweep must also
    // be complete.
    EXPECT_EQ(lines(read_file(dir / "big.s2p")).size(), 3u + 1500000u);
}

}  // namespace
