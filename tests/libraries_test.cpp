// The libraries as an outside caller has them: the example program, which links only the
// engine, the studies and the formats, sweeps as korvu sweep does; a shared object links
// the engine and gives its results.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "analysis/circuit_builder.h"
#include "analysis/engine.h"
#include "cli_support.h"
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
