// The defaults file as found on disk, then the settings dialog with typed keys: loading
// never ends the program, validation leaves every value in its range, and the file
// written at the end loads back, with no error, to the same values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/runerror.h"
#include "files/defaults.h"
#include "files/setup_files.h"
#include "files/state.h"
#include "dos/text_file.h"
#include "ui/run_state.h"
#include "support.h"

using namespace korvu;
using korvu::fuzz::check;

namespace {

bool is_print_mode(int lpt) {
    switch (lpt) {
    case 0: case 1: case 9: case 10: case 23: case 24: case 50: return true;
    default: return false;
    }
}

void check_valid(const Defaults& d) {
    check(d.F_CODE >= 0 && d.F_CODE <= 60, "F_CODE out of range after validation");
    check(d.SCALE > 0 && d.SCALE % 4 == 0, "SCALE out of range after validation");
    check(d.TOP >= -200 && d.TOP <= 200, "TOP out of range after validation");
    check(d.NO_LINES >= 1 && d.NO_LINES <= 86, "NO_LINES out of range after validation");
    check(is_print_mode(d.LPT), "LPT is no print mode after validation");
    check(d.DRIVE_2.empty() || d.DRIVE_2[0] == '\\' || (d.DRIVE_2[0] >= 'A' && d.DRIVE_2[0] <= 'Z'),
          "DRIVE_2 starts with neither a letter nor a backslash after validation");
}

bool same(const Defaults& a, const Defaults& b) {
    return a.DRIVE_2.str() == b.DRIVE_2.str() && a.F_CODE == b.F_CODE && a.SCALE == b.SCALE &&
           a.TOP == b.TOP && a.NO_LINES == b.NO_LINES && a.LPT == b.LPT && a.COND == b.COND &&
           a.EMPH == b.EMPH && a.DOUBLE == b.DOUBLE;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::enter_scratch_folder(argc, argv);
    return 0;
}

// The input is the file's bytes, then (after the first byte 0xFF, if any) the typed keys.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = all.find('\xFF');
    const std::string_view file = all.substr(0, cut);
    const std::string_view typed = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);

    auto keys = fuzz::fresh_start();
    fuzz::put_file("KORVU.DEF", file);
    // Settings mode: load, the dialog, validation, the data folders, save; no circuit file.
    MENU_ITEM = MI_DEFAULTS;
    fuzz::script_keys(*keys, typed);
    try {
        SETUP_FILES();
    } catch (const ScriptExhausted&) {
        return 0;  // stopped at a prompt: nothing is saved yet
    } catch (const RunError& e) {
        fuzz::finding(std::string("the defaults ended the program: ") + e.what());
    }
    check(!VIEW_TEXT_FILE.is_open(), "the defaults file was left open");
    check_valid(DEFAULTS);

    const Defaults saved = DEFAULTS;
    const std::string saved_name = DATAFILE_NAME.str();
    const std::string bytes = fuzz::get_file("KORVU.DEF");
    DEFAULTS = Defaults{};
    DATAFILE_NAME = "";
    auto again = fuzz::fresh_start();
    fuzz::put_file("KORVU.DEF", bytes);
    try {
        // A file the program wrote loads without the error, so no key is asked for.
        check(!LOAD_DEFAULTS(), "the saved defaults asked to be redefined");
    } catch (const ScriptExhausted&) {
        fuzz::finding("the defaults file the program wrote does not load back:\n" + bytes);
    } catch (const RunError& e) {
        fuzz::finding(std::string("the saved defaults ended the program: ") + e.what());
    }
    check(same(DEFAULTS, saved), "the saved defaults load back to other values:\n" + bytes);
    check(DATAFILE_NAME.str() == saved_name, "the saved file name loads back to another:\n" + bytes);
    return 0;
}
