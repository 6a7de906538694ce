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
// Whether the program is built with AddressSanitizer, whose shadow memory no address-space
// limit leaves room for and which multiplies what a process keeps: memory figures are the
// plain build's.
constexpr bool UNDER_ADDRESS_SANITIZER =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// memory_kb above 0 runs it under that address-space limit (ulimit -v).
CliRun run_korvu(const std::string& args, const std::filesystem::path& dir, long memory_kb = 0);

std::string sh_quote(const std::string& s);

// tests/sweep_readback.py ARGS run in dir by Debian's python3: its complaint, or empty when
// the files pass. skip is set, with the reason, when python3 or `needs` (a module) is missing.
std::string readback(const std::string& args, const std::filesystem::path& dir, const std::string& needs, std::string* skip);

}  // namespace korvu::test
