// korvu netlist against an independent simulator: ngspice runs the netlist and its gains
// must match the engine's at ngspice's own frequencies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

#include "analysis/engine.h"
#include "circuit/record.h"
#include "cli/circuit_input.h"
#include "formats/netlist.h"
#include "cli_support.h"
#include "core/build.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace korvu;
using namespace korvu::test;

namespace {

bool have_ngspice() { return std::system("command -v ngspice >/dev/null 2>&1") == 0; }

struct Case {
    const char* name;
    std::array<int, 4> nodes;
    std::vector<Part> parts;
    // The 6-byte engine's own rounding where the transformer's 15000 S meets ohms and
    // kilohms: its elimination cancels about seven of its twelve digits.
    long double real_tolerance_db = 1e-6L;
};

// Every kind of component, each in a circuit where it decides the response.
const Case CASES[] = {
    {"R C L ladder", {4, 1, 4, 3},
     {{K_R, {1, 2, 0, 0}, {1000}}, {K_R, {4, 3, 0, 0}, {2000}}, {K_C, {2, 3, 0, 0}, {100e-9L}},
      {K_L, {2, 4, 0, 0}, {10e-3L, 5}}}},
    {"capacitor only node", {4, 1, 2, 4},
     {{K_R, {3, 4, 0, 0}, {1e4}}, {K_C, {1, 2, 0, 0}, {1e-6L}}, {K_C, {2, 3, 0, 0}, {2e-6L}}}},
    {"BJT common emitter", {4, 1, 2, 4},
     {{K_R, {1, 4, 0, 0}, {47e3}}, {K_R, {2, 4, 0, 0}, {4700}}, {K_R, {3, 4, 0, 0}, {100}},
      {K_C, {3, 4, 0, 0}, {10e-6L}}, {K_BJT, {1, 2, 3, 0}, {150, 1e-3L, 300e6L, 4e-12L, 8e-12L, 1e-12L}}}},
    {"FET common source", {4, 1, 2, 4},
     {{K_R, {1, 4, 0, 0}, {1e6}}, {K_R, {2, 4, 0, 0}, {10e3}}, {K_R, {3, 4, 0, 0}, {1e3}},
      {K_FET, {1, 2, 3, 0}, {5e-3L, 2e-12L, 5e-12L, 1e-12L}}}},
    {"AMP inverting with pole", {4, 1, 3, 4},
     {{K_R, {1, 2, 0, 0}, {1000}}, {K_R, {2, 3, 0, 0}, {10e3}}, {K_AMP, {4, 2, 3, 0}, {1e5L, 1e6L, 10}}}},
    {"AMP follower below the pole floor", {3, 1, 2, 3},
     {{K_R, {1, 3, 0, 0}, {1e6}}, {K_AMP, {1, 2, 2, 0}, {1e4L, 1e7L, 0.05L}}}},
    {"TFM step up", {4, 1, 3, 4},
     {{K_R, {1, 2, 0, 0}, {50}}, {K_R, {3, 4, 0, 0}, {1000}}, {K_TFM, {2, 4, 3, 4}, {3}}}, 1e-4L},
    {"TFM floating secondary", {5, 1, 3, 5},
     {{K_R, {1, 2, 0, 0}, {50}}, {K_R, {3, 5, 0, 0}, {1000}}, {K_R, {4, 5, 0, 0}, {220}},
      {K_TFM, {2, 5, 3, 4}, {0.5L}}}, 0.05L},
    {"M coupled tuned", {4, 1, 3, 4},
     {{K_R, {1, 2, 0, 0}, {10}}, {K_R, {3, 4, 0, 0}, {1000}}, {K_C, {3, 4, 0, 0}, {10e-9L}},
      {K_M, {2, 4, 3, 4}, {1e-3L, 4e-3L, 0.9L, 1, 2}}}},
    {"M with K of 1", {4, 1, 3, 4},
     {{K_R, {1, 2, 0, 0}, {10}}, {K_R, {3, 4, 0, 0}, {1000}}, {K_M, {2, 4, 3, 4}, {1e-3L, 4e-3L, 1, 1, 2}}}},
    {"YPAR adds nothing", {3, 1, 2, 3},
     {{K_R, {1, 2, 0, 0}, {1000}}, {K_R, {2, 3, 0, 0}, {3000}}, {K_YPAR, {1, 2, 0, 0}, {1, 2, 3}}}},
    {"nine nodes numbered around", {9, 5, 2, 7},
     {{K_R, {5, 1, 0, 0}, {100}}, {K_R, {1, 3, 0, 0}, {220}}, {K_R, {3, 4, 0, 0}, {330}}, {K_R, {4, 6, 0, 0}, {470}},
      {K_R, {6, 8, 0, 0}, {680}}, {K_R, {8, 9, 0, 0}, {820}}, {K_R, {9, 2, 0, 0}, {1000}},
      {K_C, {1, 7, 0, 0}, {1e-10L}}, {K_C, {3, 7, 0, 0}, {2e-10L}}, {K_C, {4, 7, 0, 0}, {3e-10L}},
      {K_C, {6, 7, 0, 0}, {4e-10L}}, {K_C, {8, 7, 0, 0}, {5e-10L}}, {K_C, {9, 7, 0, 0}, {6e-10L}},
      {K_C, {2, 7, 0, 0}, {7e-10L}}}},
};

class NetlistCommand : public Sandbox, public ::testing::WithParamInterface<Case> {};

TEST_P(NetlistCommand, NgspiceGainsMatchTheEngine) {
    if (!have_ngspice()) GTEST_SKIP() << "ngspice is not installed (scripts/deps installs it)";
    const Case& c = GetParam();
    write_circuit(dir / "C.DAT", c.nodes, c.name, c.parts);
    const CliRun net = run_korvu("netlist C.DAT --from 10 --to 1e7 --points-per-decade 5", dir);
    ASSERT_EQ(net.status, 0) << net.err;
    EXPECT_NE(net.out.find("\n.ac dec 5 10 "), std::string::npos) << net.out;

    // The netlist as written, its .print swapped for a table at full precision.
    std::string deck;
    std::istringstream in(net.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(".print", 0) != 0 && line != ".end") deck += line + "\n";
    const int out = c.nodes[2];
    deck += ".control\nset wr_singlescale\noption numdgt=17\nrun\nwrdata " + (dir / "ng.txt").string() + " vdb(" +
            std::to_string(out) + ")\n.endc\n.end\n";
    write_file(dir / "deck.cir", deck);
    // ngspice's status is 1 when a deck has no .print, whatever the run did: the table tells.
    std::system(("ngspice -b " + sh_quote((dir / "deck.cir").string()) + " >" + sh_quote((dir / "ng.log").string()) +
                 " 2>&1").c_str());
    ASSERT_TRUE(fs::exists(dir / "ng.txt")) << read_file(dir / "ng.log");

    const Engine engine(cli::read_circuit((dir / "C.DAT").string()).circuit);
    std::istringstream table(read_file(dir / "ng.txt"));
    int rows = 0;
    for (long double f, db; table >> f >> db; ++rows) {
        const Solution s = engine.solve(WorkReal(f));
        ASSERT_FALSE(s.error);
        EXPECT_NEAR(to_ld(s.gain), db, BUILD_IS_REAL ? c.real_tolerance_db : 1e-6L) << "at " << static_cast<double>(f) << " Hz\n" << net.out;
    }
    EXPECT_EQ(rows, 31) << read_file(dir / "ng.log");
}

INSTANTIATE_TEST_SUITE_P(Kinds, NetlistCommand, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return name_of(info.param.name); });

TEST(NetlistText, CommonNodeIsGroundAndTheRangeGivesTheAcLine) {
    const fs::path dir = fs::temp_directory_path() / ("korvu-netlist-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    write_circuit(dir / "D.DAT", {3, 2, 3, 1}, "numbered", {{K_R, {1, 2, 0, 0}, {1000}}, {K_R, {2, 3, 0, 0}, {3000}}});
    const CliRun r = run_korvu("netlist D.DAT --range 22", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nR1 0 2 1000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nVIN 2 0 DC 0 AC 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n.ac dec 72 "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 5), ".end\n");
    fs::remove_all(dir);
}

// The README's pipeline runs the deck in ngspice, where a line of .control ... shell runs a
// command: nothing of the file or its name may start a line of its own.
class NetlistInertText : public Sandbox {};

TEST_F(NetlistInertText, NeitherTheMessageNorTheFileNameStartsALine) {
    const std::string inject = "x\n.control\nshell touch PWNED\n.endc";
    const struct { const char* name; std::string file, message, first_line; } cases[] = {
        // The message is code page 437: its control bytes are the glyphs the screen shows.
        {"message", "M.DAT", inject, "* M.DAT: x\u25D9.control\u25D9shell touch PWNED\u25D9.endc"},
        {"file name", inject + "\n.DAT", "plain", "* x?.control?shell touch PWNED?.endc?.DAT: plain"},
        {"carriage return and escape", "E\r.DAT", "a\r.include /etc/passwd\x1b[2J",
         "* E?.DAT: a\u266A.include /etc/passwd\u2190[2J"},
    };
    const std::regex element(R"(^[A-Z]+[0-9]* [0-9a-z]+( [0-9A-Za-z]+)* [-+0-9.e]+( AC 1)?$)");
    const std::set<std::string> dot_lines = {".options", ".ac", ".print", ".end"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_circuit(dir / c.file, {3, 1, 2, 3}, c.message, {{K_R, {1, 2, 0, 0}, {1000}}, {K_R, {2, 3, 0, 0}, {3000}}});
        const CliRun r = run_korvu("netlist " + sh_quote(c.file) + " --range 22", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_line);
        std::istringstream in(r.out);
        int dots = 0;
        for (std::string line; std::getline(in, line);) {
            for (char ch : line) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << line;
            if (line[0] == '*') continue;
            if (line[0] == '.') {
                ++dots;
                EXPECT_TRUE(dot_lines.count(line.substr(0, line.find(' ')))) << line;
            } else {
                EXPECT_TRUE(std::regex_match(line, element)) << line;
            }
        }
        EXPECT_EQ(dots, 4) << r.out;
        if (have_ngspice()) {
            write_file(dir / "x.cir", r.out);
            std::system(("cd " + sh_quote(dir.string()) + " && ngspice -b x.cir >ng.log 2>&1").c_str());
            EXPECT_FALSE(fs::exists(dir / "PWNED"));
        }
    }
}

TEST_F(NetlistInertText, RoundAcLimitsAndThePhaseUnitSaid) {
    write_circuit(dir / "D.DAT", {3, 1, 2, 3}, "d", {{K_R, {1, 2, 0, 0}, {1000}}, {K_R, {2, 3, 0, 0}, {3000}}});
    const struct { const char* args; const char* ac; } cases[] = {
        {"--from 10 --to 1e6", ".ac dec 20 10 1e6"},
        {"--from 1e-3 --to 1e12 --points-per-decade 3", ".ac dec 3 0.001 1e12"},
        {"--from 150 --to 1.5e5 --points-per-decade 10", ".ac dec 10 150 1.5e5"},
        {"--from 20 --to 20000 --points-per-decade 10", ".ac dec 10 20 2e4"},
    };
    for (const auto& c : cases) {
        const CliRun r = run_korvu(std::string("netlist D.DAT ") + c.args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("\n") + c.ac + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n* ngspice's vp() is in radians; the program's phase is in degrees\n"), std::string::npos);
    }
    // A range's limits are no round numbers: rounded, they still take ngspice through all
    // 127 columns of range 36, the first and the last among them.
    const CliRun deck = run_korvu("netlist D.DAT --range 36", dir);
    ASSERT_EQ(deck.status, 0) << deck.err;
    const CliRun sweep = run_korvu("sweep D.DAT --range 36 --csv s.csv", dir);
    ASSERT_EQ(sweep.status, 0) << sweep.err;
    std::istringstream rows(read_file(dir / "s.csv"));
    std::string line;
    std::vector<long double> freqs;
    std::getline(rows, line);
    while (std::getline(rows, line)) freqs.push_back(std::strtold(line.c_str(), nullptr));
    ASSERT_EQ(freqs.size(), 127u);
    const std::size_t at = deck.out.find("\n.ac dec 40 ");
    ASSERT_NE(at, std::string::npos) << deck.out;
    std::istringstream ac(deck.out.substr(at + 12));
    long double lo = 0, hi = 0;
    ac >> lo >> hi;
    EXPECT_LE(std::fabs(lo - freqs.front()), freqs.front() * 1e-10L);
    EXPECT_LE(std::fabs(hi - freqs.back()), freqs.back() * 1e-10L);
    if (!have_ngspice()) return;
    // ngspice's own sweep over the written limits has every point of the program's.
    const struct { const char* args; std::size_t points; } sweeps[] = {{"--range 36", 127}, {"--from 10 --to 1e6", 101}};
    for (const auto& sw : sweeps) {
        SCOPED_TRACE(sw.args);
        write_file(dir / "d.cir", run_korvu(std::string("netlist D.DAT ") + sw.args, dir).out);
        std::system(("cd " + sh_quote(dir.string()) + " && ngspice -b d.cir > d.log 2>&1").c_str());
        std::istringstream log(read_file(dir / "d.log"));
        std::size_t points = 0;
        while (std::getline(log, line))
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) && line.find('\t') != std::string::npos) ++points;
        EXPECT_EQ(points, sw.points) << read_file(dir / "d.log");
    }
}

// --probe zin and zout: the deck's printed magnitude is the sweep's |Zin| or |Zout|, with
// its sign from the real part, at ngspice's own frequencies.
class NetlistProbe : public Sandbox, public ::testing::WithParamInterface<Case> {};

TEST_P(NetlistProbe, NgspiceImpedancesMatchTheSweep) {
    if (!have_ngspice()) GTEST_SKIP() << "ngspice is not installed (scripts/deps installs it)";
    const Case& c = GetParam();
    write_circuit(dir / "C.DAT", c.nodes, c.name, c.parts);
    const std::string span = " --from 10 --to 1e7 --points-per-decade 5";
    const CliRun sweep = run_korvu("sweep C.DAT --csv s.csv" + span, dir);
    ASSERT_EQ(sweep.status, 0) << sweep.err;
    std::vector<std::array<long double, 3>> rows;  // frequency, zin, zout
    {
        std::istringstream csv(read_file(dir / "s.csv"));
        std::string line;
        std::getline(csv, line);
        while (std::getline(csv, line)) {
            std::array<long double, 5> v{};
            std::istringstream in(line);
            for (long double& x : v) {
                std::string field;
                std::getline(in, field, ',');
                x = std::strtold(field.c_str(), nullptr);
            }
            rows.push_back({v[0], v[3], v[4]});
        }
    }
    ASSERT_EQ(rows.size(), 31u);
    for (int which : {1, 2}) {
        const std::string probe = which == 1 ? "zin" : "zout";
        SCOPED_TRACE(probe);
        const CliRun net = run_korvu("netlist C.DAT --probe " + probe + span, dir);
        ASSERT_EQ(net.status, 0) << net.err;
        const int node = which == 1 ? c.nodes[1] : c.nodes[2];
        const std::string v = std::to_string(node);
        EXPECT_NE(net.out.find("\n.print ac vm(" + v + ") vp(" + v + ")\n"), std::string::npos) << net.out;
        std::string deck;
        std::istringstream in(net.out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(".print", 0) != 0 && line != ".end") deck += line + "\n";
        deck += ".control\nset wr_singlescale\noption numdgt=17\nrun\nwrdata " + (dir / "ng.txt").string() + " vm(" + v +
                ") vr(" + v + ")\n.endc\n.end\n";
        write_file(dir / "deck.cir", deck);
        fs::remove(dir / "ng.txt");
        std::system(("ngspice -b " + sh_quote((dir / "deck.cir").string()) + " >" + sh_quote((dir / "ng.log").string()) +
                     " 2>&1").c_str());
        ASSERT_TRUE(fs::exists(dir / "ng.txt")) << read_file(dir / "ng.log");
        std::istringstream table(read_file(dir / "ng.txt"));
        std::size_t i = 0;
        for (long double f, m, re; table >> f >> m >> re; ++i) {
            ASSERT_LT(i, rows.size());
            EXPECT_NEAR(f / rows[i][0], 1, 1e-9L);
            const long double z = re < 0 ? -m : m;
            const long double want = rows[i][static_cast<std::size_t>(which)];
            EXPECT_NEAR(z / want, 1, BUILD_IS_REAL ? 1e-5L : 1e-7L) << "at " << static_cast<double>(f) << " Hz: " << want;
        }
        EXPECT_EQ(i, rows.size()) << read_file(dir / "ng.log");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, NetlistProbe, ::testing::Values(CASES[0], CASES[2], CASES[4], CASES[8]),
                         [](const auto& info) { return name_of(info.param.name); });

TEST(NetlistCommentText, ControlsLineBreaksAndWhatIsNoUtf8BecomeQuestionMarks) {
    const struct { const char* name; std::string in, out; } cases[] = {
        {"plain", "HPFILTER.DAT", "HPFILTER.DAT"},
        {"C0 controls and DEL", "a\nb\rc\td\x1b\x7f", "a?b?c?d??"},
        {"C1 next line", "a\xC2\x85" "b", "a?b"},
        {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a?b?"},
        {"stray bytes", "a\xFF\xC3" "b\x80", "a??b?"},
        {"overlong line feed", "\xC0\x8A\xE0\x80\x8A", "?????"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"cut short at the end", "ok\xE2\x82", "ok??"},
        {"UTF-8 kept", "\xC3\x9C \xC2\xB5 \xE2\x82\xAC \xF0\x9F\x94\x8C", "\xC3\x9C \xC2\xB5 \xE2\x82\xAC \xF0\x9F\x94\x8C"},
    };
    for (const auto& c : cases) EXPECT_EQ(korvu::formats::comment_text(c.in), c.out) << c.name;
}

}  // namespace
