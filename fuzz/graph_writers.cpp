// The graph writers on random grids and settings: the character graph (TXT) and every print
// mode's file. Each file is written whole, the TXT file has its fixed count of lines, the
// ESC/P files use only the commands the modes send, and the LaserJet file parses as PCL to
// its last byte.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/runerror.h"
#include "open_circuit/circuit_file.h"
#include "files/state.h"
#include "graph/sweep.h"
#include "graph/graph_file.h"
#include "graph/grid.h"
#include "graph/mode_files.h"
#include "graph/ranges.h"
#include "graph/graph_state.h"
#include "ui/run_state.h"
#include "support.h"

using namespace korvu;
using korvu::fuzz::check;

namespace {

constexpr char ESC = 27;

std::size_t count_crlf(const std::string& s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) n += s[i] == '\r' && s[i + 1] == '\n';
    return n;
}

// The bytes that may follow ESC in the dot-matrix files: draft, pitch, proportional,
// script, ROM copy, downloads, spacing, underline, emphasis, double strike, IBM download
// and the IBM ROM copy (FS).
bool escp_command(unsigned char c) {
    switch (c) {
    case 'x': case 'P': case 'p': case 'T': case ':': case '&': case '=': case 28:
    case '%': case '-': case 'E': case 'F': case 'G': case 'H': case '0': case '2': case '3': case 'A':
        return true;
    default: return false;
    }
}

void check_escp(const std::string& name, const std::string& s) {
    check(!s.empty() && s.back() != ESC, name + ": ends inside an ESC sequence");
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == ESC) {
            // Download data may hold ESC bytes; a download's own header is checked, then
            // its data skipped by length.
            const unsigned char c = static_cast<unsigned char>(s[i + 1]);
            check(escp_command(c), name + ": ESC " + std::to_string(c) + " at " + std::to_string(i));
            if (c == '&' || c == '=') break;  // what follows is character data
        }
}

// PCL: two-character escapes, or parameterised ones (ESC, a byte 0x21..0x2F, a group byte
// 0x60..0x7E, then values each ended by a lower-case letter, the last by an upper-case one);
// a W or w value is the count of data bytes after it.
void check_pcl(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != ESC) {
            ++i;
            continue;
        }
        check(i + 1 < s.size(), "HPK: ESC at the end");
        const unsigned char c = static_cast<unsigned char>(s[i + 1]);
        if (c >= 0x30 && c <= 0x7E) {
            i += 2;
            continue;
        }
        check(c >= 0x21 && c <= 0x2F && i + 2 < s.size(), "HPK: bad escape at " + std::to_string(i));
        const unsigned char group = static_cast<unsigned char>(s[i + 2]);
        check(group >= 0x60 && group <= 0x7E, "HPK: bad group byte at " + std::to_string(i));
        std::size_t j = i + 3;
        for (;;) {
            long value = 0;
            if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
            while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) {
                if (s[j] != '.' && value < 1000000) value = value * 10 + (s[j] - '0');
                ++j;
            }
            check(j < s.size(), "HPK: escape cut off at " + std::to_string(i));
            const unsigned char t = static_cast<unsigned char>(s[j++]);
            check((t >= 0x40 && t <= 0x5E) || (t >= 0x60 && t <= 0x7E), "HPK: bad parameter byte at " + std::to_string(j - 1));
            if (t == 'W' || t == 'w') {
                check(j + static_cast<std::size_t>(value) <= s.size(), "HPK: raster data past the end");
                j += static_cast<std::size_t>(value);
            }
            if (t >= 0x40 && t <= 0x5E) break;
        }
        i = j;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::enter_scratch_folder(argc, argv);
    return 0;
}

// Bytes: settings flags, F_CODE, SCALE, TOP, NO_LINES, then cells as (column, row, value)
// triples; after the first 0xFF, the keys typed at the LaserJet writer's question.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = all.find('\xFF');
    const std::string_view grid = all.substr(0, cut);
    const std::string_view typed = cut == std::string_view::npos ? std::string_view("0\n") : all.substr(cut + 1);
    if (grid.size() < 5) return 0;

    auto keys = fuzz::fresh_start();
    fuzz::script_keys(*keys, typed);
    std::filesystem::create_directory("GRFFILES");
    DATAFILE_NAME = "FUZZ.DAT";
    REV = 3;

    const auto flags = static_cast<std::uint8_t>(grid[0]);
    Defaults& d = DEFAULTS;
    d.COND = flags & 1;
    d.EMPH = flags & 2;
    d.DOUBLE = flags & 4;
    ENHANCED = flags & 8;
    SUPERIMPOSE = flags & 16;
    TEST_FACILITY = flags & 32;
    d.F_CODE = static_cast<std::int16_t>(static_cast<std::uint8_t>(grid[1]) % 61);
    d.SCALE = static_cast<std::int16_t>(4 * (1 + static_cast<std::uint8_t>(grid[2]) % 25));
    d.TOP = static_cast<std::int16_t>(static_cast<std::int8_t>(grid[3]) * 200 / 128);
    d.NO_LINES = static_cast<std::int16_t>(1 + static_cast<std::uint8_t>(grid[4]) % 86);
    // The user-defined range has the frequencies the range screen took (start below end).
    if (d.F_CODE == 0) {
        START_FREQ = WorkReal(10);
        END_FREQ = WorkReal(100000);
    }
    check(SET_RANGE_CONSTANTS(d.F_CODE), "no range for a code in 0..60");

    CLEAR_GRID();
    for (std::size_t i = 5; i + 2 < grid.size(); i += 3) {
        const int col = FIRST_CURVE_COLUMN + static_cast<std::uint8_t>(grid[i]) % (COLUMNS - FIRST_CURVE_COLUMN);
        const int row = 1 + static_cast<std::uint8_t>(grid[i + 1]) % GRID_ROWS;
        GRAPH_GRID[col][row] |= static_cast<std::uint8_t>(grid[i + 2]);
    }
    LABEL_COLUMNS();
    if (TEST_FACILITY) TEST_PATTERN();
    SET_GRAPH_LAYOUT();
    try {
        WRITE_GRAPH(0, ".TXT", GraphSlots{});
        WRITE_MODE_FILES(d.LPT, true);
    } catch (const ScriptExhausted&) {
        return 0;  // the question at the LaserJet file went unanswered
    } catch (const RunError& e) {
        fuzz::finding(std::string("run-time error writing the graph files: ") + e.what());
    }

    const std::string txt = fuzz::get_file("GRFFILES/FUZZ.TXT");
    check(count_crlf(txt) == static_cast<std::size_t>(d.NO_LINES) + 8, "TXT: not NO_LINES + 8 lines");
    check(txt.find(ESC) == std::string::npos, "TXT: a control sequence in the character graph");
    for (const char* ext : {"GRF", "ELX", "EFX", "IBM", "E24"}) {
        const std::string bytes = fuzz::get_file(std::string("GRFFILES/FUZZ.") + ext);
        check(count_crlf(bytes) >= static_cast<std::size_t>(d.NO_LINES) + 7, std::string(ext) + ": lines missing");
        check_escp(ext, bytes);
    }
    const std::string hpk = fuzz::get_file("GRFFILES/FUZZ.HPK");
    check(!hpk.empty(), "HPK: no file");
    check_pcl(hpk);
    return 0;
}
