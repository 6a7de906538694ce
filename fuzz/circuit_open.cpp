// A circuit file as found on disk, opened the way the program opens it: the chooser, the
// HEAD record, the upgrade of old files, the ordering pass, the checks before analysis,
// one response and, when the input carries keys, an editing run. Nothing may end the
// program but a file too short for its HEAD record; the ordering pass only reorders.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "open_circuit/response.h"
#include "open_circuit/circuit_file.h"
#include "edit/component_editor.h"
#include "edit/nodes.h"
#include "circuit/record.h"
#include "core/runerror.h"
#include "files/setup_files.h"
#include "report/engine_report.h"
#include "ui/run_state.h"
#include "analysis_checks.h"
#include "support.h"

using namespace korvu;
using korvu::fuzz::check;

namespace {

const char* const DEFAULTS_FILE =
    "\\\r\nX.DAT\r\n     5     20     5     45     0     1     0     0\r\n";
const char* const CIRCUIT = "DATFILES/X.DAT";

std::vector<std::string> records_of(const std::string& bytes) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i + RECORD_SIZE <= bytes.size(); i += RECORD_SIZE)
        out.push_back(bytes.substr(i, RECORD_SIZE));
    return out;
}

std::int32_t key_of(const std::string& bytes) {
    CircuitRecord r;
    std::copy(bytes.begin(), bytes.end(), r.b.begin());
    return SORT_KEY(r);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::enter_scratch_folder(argc, argv);
    return 0;
}

// Byte 0 is the number of keys at the end of the input; the bytes between are the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t typed_count = std::min<std::size_t>(data[0], size - 1);
    const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1 - typed_count);
    const std::string_view typed(reinterpret_cast<const char*>(data) + size - typed_count, typed_count);

    auto keys = fuzz::fresh_start();
    fuzz::put_file("KORVU.DEF", DEFAULTS_FILE);
    std::filesystem::create_directory("DATFILES");
    fuzz::put_file(CIRCUIT, file);

    MENU_ITEM = MI_OPEN;
    keys->key(13);  // the chooser opens on X, the file the defaults name
    try {
        SETUP_FILES();
    } catch (const RunError& e) {
        check(e.code == RT_DISK_READ && file.size() < RECORD_SIZE,
              std::string("opening the file ended the program: ") + e.what());
        return 0;
    } catch (const ScriptExhausted& e) {
        fuzz::finding(std::string("opening an existing file asked for more keys: ") + e.what());
    }
    check(CIRCUIT_FILE.is_open(), "no circuit file open after the chooser");
    check(DATAFILE_NAME == "X.DAT", "another file than the one chosen was opened");

    const std::string opened = fuzz::get_file(CIRCUIT);
    check(opened.size() == file.size(), "opening changed the file's size");
    const auto head = static_cast<unsigned char>(file[0]) | (static_cast<unsigned char>(file[1]) << 8);
    if (head < 3) {
        check(opened[0] == 3 && opened[1] == 0, "the upgrade left VER below 3");
    } else {
        check(opened == file, "opening a current file changed it");
    }
    check(NONODES == static_cast<unsigned char>(file[2]) && NODEIN == static_cast<unsigned char>(file[3]) &&
              NODEOUT == static_cast<unsigned char>(file[4]) && NODECOM == static_cast<unsigned char>(file[5]),
          "the node definitions are not those of the HEAD record");

    try {
        sort_circuit();
    } catch (const RunError& e) {
        fuzz::finding(std::string("the ordering pass ended the program: ") + e.what());
    }
    const std::string sorted = fuzz::get_file(CIRCUIT);
    check(sorted.size() == opened.size(), "the ordering pass changed the file's size");
    check(sorted.compare(records_of(sorted).size() * RECORD_SIZE, std::string::npos, opened,
                         records_of(opened).size() * RECORD_SIZE, std::string::npos) == 0,
          "the ordering pass touched the bytes after the last whole record");
    auto before = records_of(opened), after = records_of(sorted);
    // Record 0 never moves, whatever it holds; the components after it are in order.
    if (!before.empty()) check(after[0] == before[0], "the ordering pass moved record 0");
    for (std::size_t i = 2; i < after.size(); ++i)
        check(key_of(after[i - 1]) <= key_of(after[i]), "out of order after the ordering pass");
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    check(before == after, "the ordering pass lost or changed a record");

    try {
        if (!CHECK_NODES() && !CHECK_CIRCUIT()) {
            FREQ = WorkReal(1000);
            const ResponseNotes notes = RESPONSE();
            check(!notes.refused, "RESPONSE refused a circuit that passed the checks");
            fuzz::check_results("at 1000 Hz");
        }
    } catch (const RunError& e) {
        // Past the checks only a floating overflow may end the program.
        check(e.code == RT_FLOAT_OVERFLOW, std::string("the analysis ended the program: ") + e.what());
    }

    if (typed_count > 0) {
        fuzz::script_keys(*keys, typed);
        try {
            while (keys->keys_left() > 0) EDIT_COMPONENTS();
        } catch (const ScriptExhausted&) {
        } catch (const RunError& e) {
            fuzz::finding(std::string("editing the opened file ended the program: ") + e.what());
        }
    }
    CIRCUIT_FILE.close();
    return 0;
}
