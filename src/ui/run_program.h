// Outside programs: the memory report and the defaults file's editor from the main menu,
// printing and listing graph files from the graph command.
#pragma once
#include <cstdint>
#include <string_view>

#include "dos/program_runner.h"

namespace korvu::inline KORVU_NS {

// What RUN_PROGRAM does with the screen once the program has ended.
enum : std::uint8_t {
    AFTER_ANY_KEY = 7,      // wait for any key, then clear the working window
    AFTER_PAUSE = 8,        // pause five seconds, then clear it
    AFTER_CLEAR = 9,        // clear it at once
    AFTER_KEEP_SCREEN = 10, // leave the screen as the program left it
};

// Runs the program named by a DOS path (COMMAND_INTERPRETER or TEXT_EDITOR) with a
// parameter text of at most 80 characters and waits until it ends. A failed start is
// written as "  DOSERROR #n" with a bell and waits for a key; then the message line is
// cleared and the screen tidied by the after-mode.
void RUN_PROGRAM(std::string_view program, std::string_view params, std::uint8_t after_mode);

}  // namespace korvu
