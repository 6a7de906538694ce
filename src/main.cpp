// KORVU: small-signal AC analysis of linear circuits.
#include <cstdio>
#include <exception>
#include <string>

#include "circuit/circuit_file.h"
#include "dos/printer_device.h"
#include "core/runerror.h"
#include "console/console.h"
#include "console/terminal.h"
#include "app/menu.h"

int main() {
    using namespace korvu;
    // A terminal the program cannot drive is refused before anything is sent to it.
    if (const std::string why = terminal_problem(); !why.empty()) {
        std::fprintf(stderr, "korvu: %s\n", why.c_str());
        return 2;
    }
    // Ctrl-C ends the program with the terminal restored, the circuit file closed and the
    // printer's job stopped.
    set_break_hook([] {
        CIRCUIT_FILE.close();
        printer_break();
    });
    try {
        con().set_backend(make_terminal_backend());
        const int rc = RUN_KORVU();
        terminal_restore();
        return rc;
    } catch (const RunError& e) {
        CIRCUIT_FILE.close();
        terminal_restore();
        std::printf("Runtime error %d at %s.\n", e.code, e.place.c_str());
        std::fflush(stdout);
        return e.code;
    } catch (const std::exception& e) {
        CIRCUIT_FILE.close();
        terminal_restore();
        std::fprintf(stderr, "korvu: %s\n", e.what());
        return 1;
    }
}
