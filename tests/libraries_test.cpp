// The libraries as an outside caller has them: the example program, which links only the
// engine, the studies and the formats, sweeps as korvu sweep does; a shared object links
// the engine and gives its results.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>

#include "analysis/circuit_builder.h"
#include "analysis/engine.h"
#include "cli/sweep_options.h"
#include "cli_support.h"
#include "plot/bode_plot.h"
#include "studies/tolerance.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace korvu;
using namespace korvu::test;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Libraries : public Sandbox {};

}  // namespace

TEST_F(Libraries, TheExampleSweepsOnSeveralThreadsAsTheCommandDoes) {
    const std::string cmd = sh_quote(KORVU_SWEEP_IN_CODE) + " " + sh_quote((dir / "code.csv").string()) + " " +
                            sh_quote((dir / "FILTER.DAT").string());
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const CliRun k = run_korvu("sweep FILTER.DAT --from 10 --to 1e6 --points-per-decade 2000 --csv korvu.csv", dir);
    ASSERT_EQ(k.status, 0) << k.err;
    const std::string code = slurp(dir / "code.csv"), korvu = slurp(dir / "korvu.csv");
    // A header and 10,001 rows: many blocks, so the threads share them.
    EXPECT_EQ(std::count(code.begin(), code.end(), '\n'), 10002);
    EXPECT_EQ(code, korvu);
}

TEST_F(Libraries, ASharedObjectLinksTheEngine) {
    void* so = ::dlopen(KORVU_ENGINE_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(so, nullptr) << ::dlerror();
    using Gain = long double (*)(long double);
    const auto gain = reinterpret_cast<Gain>(::dlsym(so, "korvu_probe_gain"));
    ASSERT_NE(gain, nullptr) << ::dlerror();
    const Engine here(CircuitBuilder()
                          .add(K_C, {1, 2}, {1e-6L})
                          .add(K_R, {2, 4}, {1000})
                          .add(K_C, {2, 3}, {1e-6L})
                          .add(K_R, {3, 4}, {10000})
                          .ports(1, 3, 4)
                          .build());
    for (long double f : {10.0L, 160.0L, 1e4L, 3.3e7L}) {
        const long double want = to_ld(here.solve(WorkReal(f)).gain), got = gain(f);
        EXPECT_EQ(std::memcmp(&want, &got, 10), 0) << f << " Hz: " << got << " against " << want;
    }
    ::dlclose(so);
}

// A library's fault says what it is about in its own words; the commands name the option.
TEST_F(Libraries, FaultsNameNoOptionAndTheCommandsNameTheirs) {
    using A = plot::PlotError::About;
    struct Case {
        std::function<void()> call;
        A about;  // NONE: a study's tolerance fault
        const char* library;
        const char* command;
    };
    const auto look = [](plot::PlotChoices c) { plot::bode_options(c, plot::BodeOptions{}.panels, false); };
    const Case cases[] = {
        {[] { studies::parse_tolerance("Q=5%"); }, A::NONE, "tolerance 'Q=5%': ", "--tol 'Q=5%': "},
        {[] { plot::parse_panels("gain,foo"); }, A::PANELS, "the plot takes panels", "--plot takes panels"},
        {[&] { look({.xlim = "10..1"}); }, A::XLIM, "frequency axis '10..1': give LO..HI", "--xlim '10..1': give LO..HI"},
        {[&] { look({.ylim = {"gain=5..1"}}); }, A::YLIM, "axis '5..1': give LO..HI with LO below HI, as gain=-60..5",
         "--ylim '5..1': give LO..HI with LO below HI, as gain=-60..5"},
        {[&] { look({.size = "10x10"}); }, A::SIZE, "size '10x10': give WxH", "--size '10x10': give WxH"},
        {[&] { look({.dpi = 2000}); }, A::DPI, "resolution must lie in 24..1200", "--dpi must lie in 24..1200"},
        {[] { plot::read_overlay("none.txt"); }, A::OVERLAY, "measured curve 'none.txt': give a .csv", "--overlay 'none.txt': give a .csv"},
    };
    for (const Case& c : cases) {
        std::string library, command;
        try {
            c.call();
        } catch (const studies::StudyError& e) {
            EXPECT_EQ(e.about, studies::StudyError::About::TOLERANCE);
            library = e.what(), command = cli::option_message(e);
        } catch (const plot::PlotError& e) {
            EXPECT_EQ(e.about, c.about) << c.command;
            library = e.what(), command = cli::option_message(e);
        }
        EXPECT_EQ(library.rfind(c.library, 0), 0u) << library;
        EXPECT_EQ(library.find("--"), std::string::npos) << library;
        EXPECT_EQ(command.rfind(c.command, 0), 0u) << command;
    }
}
