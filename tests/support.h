// Test support: a fresh temporary working folder and a headless console per test.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/record.h"
#include "dos/dos.h"
#include "console/headless.h"
#include "program_state.h"

namespace korvu::inline KORVU_NS::test {

std::string read_file(const std::filesystem::path& p);
// Whether process pid has ended within about three seconds: gone, or a zombie waiting for
// whoever inherited it, so no longer running either way.
bool process_ended(int pid);

// A circuit record of a kind on nodes N1..N4, values stored from V1 on (each the nearest
// 6-byte real); all other bytes zero.
CircuitRecord record(int kind, std::array<int, 4> nodes, const std::vector<long double>& values = {});
// A HEAD record: format version, NONODES, NODEIN, NODEOUT, NODECOM, message and revision.
CircuitRecord head_record(std::uint16_t ver, std::array<int, 4> nodes, const std::string& message, std::int16_t rev);
// Six bytes as hexadecimal pairs, "81 00 00 00 00 00".
std::string hex6(const std::uint8_t* b);
// The stored 6-byte form of x in that notation.
std::string real6_hex(long double x);
// The 55 bytes of a record, as they stand in the file.
std::string record_bytes(const CircuitRecord& r);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// How the program writes the date every test runs on (TEST_DAY).
extern const char* const TEST_DAY_TEXT;

// A test name from a table row's text: letters and digits as they stand, other characters
// by name ("-" minus, "." dot, ...), joined by "_"; blanks only separate. "Empty" for no
// text, "Blank" for blanks alone.
std::string name_of(std::string_view text);
// Scan codes by key name: "End_Down"; "NoKeys" for none.
std::string scan_names(const std::vector<int>& scans);

// Extended POSIX regular expressions (regex.h, far cheaper to build than <regex>), over
// bytes, NULs included: whether all of text matches, whether some part does, and text with
// every match replaced.
bool ere_whole(const std::string& text, const std::string& ere);
bool ere_found(const std::string& text, const std::string& ere);
std::string ere_replaced(const std::string& text, const std::string& ere, const std::string& with);

// Runs each test in its own empty folder with a headless console and fresh program state.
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
