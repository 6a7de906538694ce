#include "support.h"

#include <unistd.h>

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
