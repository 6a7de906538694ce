// Test support: a fresh temporary working folder and a headless console per test.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/headless.h"

namespace korvu::test {

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// Runs each test in its own empty folder with a headless console.
class Sandbox : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path dir;
    std::shared_ptr<HeadlessBackend> keys;
    // Row y of the screen as UTF-8, trailing blanks kept or cut.
    std::string row(int y, bool trim = true) const;
    std::string screen() const;

private:
    std::filesystem::path old_cwd_;
};

}  // namespace korvu::test
