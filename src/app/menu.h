// The program's top: start-up screen, files, main menu loop and exit screen.
#pragma once

namespace korvu::inline KORVU_NS {

// The whole program run; returns the exit code.
int RUN_KORVU();

}  // namespace korvu
