// How the companion commands read numbers: one reader for every option, each option's
// range, the analysis' frequency range per build, and runs the memory cannot hold.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "cli/circuit_input.h"
#include "cli/number_reader.h"
#include "cli_support.h"
#include "core/build.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace korvu;
using namespace korvu::cli;
using namespace korvu::test;

namespace {

TEST(NumberReader, DecimalNumbersWithOneSuffix) {
    const struct {
        const char* text;
        long double value;
    } good[] = {
        {"1000", 1000},     {"4.7k", 4700},   {"4.7K", 4700}, {"10u", 10e-6L},    {"10\u00b5", 10e-6L},
        {"2.2M", 2.2e6L},   {"2.2meg", 2.2e6L}, {"3MEG", 3e6L}, {"5m", 5e-3L},      {"1n", 1e-9L},
        {"1p", 1e-12L},     {"1f", 1e-15L},   {"1G", 1e9L},   {"1T", 1e12L},      {"1e-9", 1e-9L},
        {"-3", -3},         {"+.5", 0.5L},    {"5.", 5},      {"1E3", 1000},      {"1e3k", 1e6L},
        {"-0", 0},          {"1e308", 1e308L}, {"18446744073709551615", 18446744073709551615.0L},
    };
    for (const auto& g : good) {
        SCOPED_TRACE(g.text);
        const auto x = read_number(g.text);
        ASSERT_TRUE(x);
        // The suffix is read as an exponent, so the number is rounded once, as strtold rounds it.
        EXPECT_EQ(*x, g.value);
    }
    for (const char* bad : {"", "k", ".", "-", "1e", "1e+", "1x", "1 k", " 1", "1 ", "4.7kk", "0x10", "inf", "-inf",
                            "nan", "infinity", "1e400", "-1e400", "1e309", "1e-400", "1e99999999999999999999", "1,5",
                            "1mm", "1Meg", "1..2"})
        EXPECT_FALSE(read_number(bad)) << "'" << bad << "'";
}

TEST(NumberReader, EachOptionsRangeAndWholeNumbers) {
    EXPECT_EQ(read_option(rules::THREADS, "1024"), 1024);
    EXPECT_EQ(read_option(rules::RUNS, "1e8"), 1e8L);
    EXPECT_EQ(read_option(rules::RUNS, "10k"), 10000);
    EXPECT_EQ(read_option(rules::SEED, "18446744073709551615"), 18446744073709551615.0L);
    EXPECT_EQ(read_option(rules::FROM, "1k"), 1000);
    EXPECT_EQ(read_option(rules::STEP, "10"), 10);
    const struct {
        const NumberRule& rule;
        const char* text;
    } bad[] = {{rules::THREADS, "0"},  {rules::THREADS, "1025"}, {rules::THREADS, "2.5"},  {rules::RUNS, "0"},
               {rules::RUNS, "1.5"},   {rules::RUNS, "1e8k"},    {rules::SEED, "-1"},      {rules::SEED, "18446744073709551616"},
               {rules::FROM, "0"},     {rules::FROM, "-1"},      {rules::TO, "1.1e30"},    {rules::STEP, "0"},
               {rules::STEP, "10.5"},  {rules::POINTS, "1"},     {rules::RANGE, "61"},     {rules::RANGE, "1.5"},
               {rules::Z0, "0"},       {rules::PAGE, "0"},       {rules::FROM, "inf"},     {rules::POINTS_PER_DECADE, "0"}};
    for (const auto& b : bad) {
        SCOPED_TRACE(std::string(b.rule.option) + " " + b.text);
        try {
            read_option(b.rule, b.text);
            ADD_FAILURE() << "accepted";
        } catch (const OptionError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(b.rule.option) + " must be " + b.rule.says + ", not '" + b.text + "'");
        }
    }
}

class NumberOptions : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        // 1 kOhm input to output, 1 kOhm output to common; a 1 uF high-pass for the low end.
        write_circuit(dir / "DIV.DAT", {3, 1, 2, 3}, "divider", {{K_R, {1, 2, 0, 0}, {1000}}, {K_R, {2, 3, 0, 0}, {1000}}});
        write_circuit(dir / "HP.DAT", {3, 1, 2, 3}, "high-pass", {{K_C, {1, 2, 0, 0}, {1e-6L}}, {K_R, {2, 3, 0, 0}, {10000}}});
    }
    static bool one_line(const std::string& s) { return std::count(s.begin(), s.end(), '\n') == 1; }
};

// --from 1k was refused while -f 4.7k was read; --threads 0 ran though its range is 1..1024.
TEST_F(NumberOptions, EveryCommandReadsItsNumbersAlike) {
    const struct {
        const char* args;
        const char* says;  // nullptr: runs
    } cases[] = {
        {"sweep DIV.DAT --from 1k --to 10k --points-per-decade 1 --csv o.csv", nullptr},
        {"sweep DIV.DAT --lin --from 1k --to 2k --points 1e1 --csv o.csv", nullptr},
        {"sweep DIV.DAT --range 2.2e1 --touchstone o.s2p --z0 75", nullptr},
        {"netlist DIV.DAT --from 1k --to 1meg", nullptr},
        {"tolerance DIV.DAT --tol R=1k..1.1k --runs 1e2 --seed 1k --threads 2 --csv o.csv", nullptr},
        {"sensitivity DIV.DAT -f 4.7k --step 500m --threads 1", nullptr},
        {"sweep DIV.DAT --from 1e400 --to 10 --csv o.csv", "--from must be a frequency above 0 Hz"},
        {"sweep DIV.DAT --from 10 --to nan --csv o.csv", "--to must be a frequency above 0 Hz"},
        {"sweep DIV.DAT --from 10 --to 20 --points-per-decade 2.5 --csv o.csv", "--points-per-decade must be a whole number"},
        {"sweep DIV.DAT --lin --from 10 --to 20 --points 1e8 --csv o.csv", "--points must be at least 2"},
        {"sweep DIV.DAT --touchstone o.s2p --z0 inf", "--z0 must be a resistance above 0 ohm"},
        {"tolerance DIV.DAT --tol R=5% --threads 0 --csv o.csv", "--threads must be a whole number from 1 to 1024, not '0'"},
        {"tolerance DIV.DAT --tol R=5% --runs 2.5 --csv o.csv", "--runs must be a whole number from 1 to 100000000"},
        {"tolerance DIV.DAT --tol R=5% --seed -1 --csv o.csv", "--seed must be a whole number from 0"},
        {"tolerance DIV.DAT --tol R=1e400% --csv o.csv", "no percentage"},
        {"tolerance DIV.DAT --tol R=inf% --csv o.csv", "no percentage"},
        {"tolerance DIV.DAT --tol 'R 1 2=1k..inf' --csv o.csv", "not LOW..HIGH"},
        {"sensitivity DIV.DAT -f 1e400", "-f must be a frequency above 0 Hz"},
        {"sensitivity DIV.DAT -f 1k --threads 0", "--threads must be a whole number from 1 to 1024"},
        {"sensitivity DIV.DAT -f 1k --step 1e400", "--step must be above 0 and at most 10"},
        {"preview X.TXT --png o.png --page 0", "--page must be a page number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = run_korvu(c.args, dir);
        if (!c.says) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // The help names what the options take.
    const CliRun help = run_korvu("tolerance --help", dir);
    EXPECT_NE(help.out.find("--threads INT"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("1..1024"), std::string::npos) << help.out;
    EXPECT_NE(run_korvu("sweep --help", dir).out.find("--from NUMBER"), std::string::npos);
}

// At 1e-10 Hz korvu-real gave the high-pass a Zin of 62.8 ohm (it is 1.59e15), and
// korvu-ext at 1e-300 Hz one of 6.3e-64: the quotient's TINY had taken over.
TEST_F(NumberOptions, FrequenciesBelowTheAnalysisRangeAreRefused) {
    char floor[32];
    std::snprintf(floor, sizeof floor, "%Lg", LOWEST_FREQ);
    const std::string below = BUILD_IS_REAL ? "1e-10" : "1e-300";
    for (const std::string& args :
         {"sweep HP.DAT --lin --from " + below + " --to 1 --points 2 --csv o.csv", "sweep HP.DAT --from " + below + " --to 1 --csv o.csv",
          "netlist HP.DAT --from " + below + " --to 1", "tolerance HP.DAT --tol R=5% --from " + below + " --to 1 --csv o.csv",
          "sensitivity HP.DAT -f " + below}) {
        SCOPED_TRACE(args);
        const CliRun r = run_korvu(args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_NE(r.err.find("lies below the analysis' range (" + std::string(floor) + " Hz)"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "o.csv"));
    // At the floor itself Zin is the capacitor's 1 / (2 pi f C), to the build's precision.
    char ten[32];
    std::snprintf(ten, sizeof ten, "%Lg", LOWEST_FREQ * 10);
    const CliRun r = run_korvu("sweep HP.DAT --lin --from " + std::string(floor) + " --to " + ten + " --points 2 --csv -", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string row = r.out.substr(r.out.find('\n') + 1);
    std::size_t comma = 0;
    for (int k = 0; k < 3; ++k) comma = row.find(',', comma) + 1;
    const long double zin = std::strtold(row.c_str() + comma, nullptr);
    const long double exact = std::sqrt(1e8L + 1 / std::pow(2 * 3.141592653589793238L * LOWEST_FREQ * 1e-6L, 2));
    EXPECT_NEAR(zin / exact, 1, 1e-9L) << row;
}

// tolerance --runs 600000 under ulimit -v 1000000 ended on bad_alloc (status 134).
TEST_F(NumberOptions, RunsTheMemoryCannotHoldAreRefusedBeforeTheFirst) {
    if (UNDER_ADDRESS_SANITIZER) GTEST_SKIP() << "no address-space limit leaves AddressSanitizer room";
    const auto run_limited = [&](const std::string& args) { return run_korvu(args, dir, 1000000); };
    // A study holds a bounded share of its runs' values: what is beyond that is refused.
    CliRun r = run_limited("tolerance DIV.DAT --tol R=5% --runs 100000000 --from 10 --to 1e5 --points-per-decade 100 --csv o.csv");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find("100000000 runs of 401 points need"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("runs fit"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir / "o.csv"));
    // Runs that once needed every curve kept now run in the same limit.
    r = run_limited("tolerance DIV.DAT --tol R=5% --runs 600000 --csv o.csv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("600000 analysed"), std::string::npos) << r.out;
    // What fits runs under the same limit.
    r = run_limited("tolerance DIV.DAT --tol R=5% --runs 20000 --csv o.csv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("20000 analysed"), std::string::npos) << r.out;
}

}  // namespace
