/*
 * Runs an outside program, reports a failed start and tidies the screen as the caller asked.
 */
#include "ui/run_program.h"

#include "core/numtext.h"
#include "core/text.h"
#include "console/console.h"
#include "ui/console_utils.h"

namespace korvu::inline KORVU_NS {

namespace {
constexpr int PAUSE_AFTER_PRINT_MS = 5000;
}  // namespace

void RUN_PROGRAM(std::string_view program, std::string_view params, std::uint8_t after_mode) {
    const Text<80> path = program;
    const Text<80> tail = params;
    const int code = dos_exec(path.str(), tail.str());
    if (code != 0) {
        WRITE("\r\n\n  DOSERROR #" + int_text(code) + "\a");
        WRITELN();
    }
    // A failed start waits for a key in every mode, so the error can be read before the screen is
    // cleared.
    if (code != 0 || after_mode == AFTER_ANY_KEY) PRESS_ANYKEY();
    else if (after_mode == AFTER_PAUSE) con().delay(PAUSE_AFTER_PRINT_MS);
    MESSAGE_LINE(NO_MESSAGE);
    if (after_mode != AFTER_KEEP_SCREEN) con().clrscr();
}

}  // namespace korvu
