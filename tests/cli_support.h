// Support for the companion commands' tests: circuit files made from parts, and the
// launcher run as a user runs it, in this test build's engine.
#pragma once
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "circuit/record.h"

namespace korvu::inline KORVU_NS::test {

struct Part {
    int kind;
    std::array<int, 4> n;
    std::vector<long double> v;
};

// A version-3 circuit file: HEAD with the node definitions and message, then the parts.
void write_circuit(const std::filesystem::path& p, std::array<int, 4> nodes, const std::string& message,
                   const std::vector<Part>& parts);

struct CliRun {
    int status;
    std::string out, err;
};
// korvu ARGS (with --real in the real build's tests), in folder dir.
CliRun run_korvu(const std::string& args, const std::filesystem::path& dir);

std::string sh_quote(const std::string& s);

}  // namespace korvu::test
