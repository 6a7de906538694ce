#include "support.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/console.h"

namespace korvu::test {

std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

CircuitRecord record(int kind, std::array<int, 4> nodes, const std::vector<long double>& values) {
    CircuitRecord r;
    r.set_KIND(static_cast<std::uint8_t>(kind));
    for (int k = 0; k < 4; ++k) r.set_N(k + 1, static_cast<std::uint8_t>(nodes[static_cast<std::size_t>(k)]));
    for (std::size_t k = 0; k < values.size(); ++k) EXPECT_TRUE(real6_encode(values[k], r.V_bytes(static_cast<int>(k) + 1)));
    return r;
}

CircuitRecord head_record(std::uint16_t ver, std::array<int, 4> nodes, const std::string& message, std::int16_t rev) {
    CircuitRecord r = record(K_HEAD, nodes);
    r.set_VER(ver);
    r.set_MESSAGE(message);
    r.set_REV(rev);
    return r;
}

std::string hex6(const std::uint8_t* b) {
    char s[32];
    std::snprintf(s, sizeof s, "%02X %02X %02X %02X %02X %02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return s;
}

std::string real6_hex(long double x) {
    std::uint8_t b[6];
    EXPECT_TRUE(real6_encode(x, b));
    return hex6(b);
}

std::string record_bytes(const CircuitRecord& r) { return std::string(r.b.begin(), r.b.end()); }

void Sandbox::SetUp() {
    old_cwd_ = std::filesystem::current_path();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
        if (c == '/') c = '_';
    dir = std::filesystem::temp_directory_path() /
          ("korvu-test-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    keys = use_headless();
}

void Sandbox::TearDown() {
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir);
}

std::string Sandbox::row(int y, bool trim) const {
    std::string r = con().row_utf8(y);
    if (trim)
        while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

std::string Sandbox::screen() const { return con().screen_utf8(); }

}  // namespace korvu::test
