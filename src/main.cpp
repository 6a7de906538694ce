// KORVU: small-signal AC analysis of linear circuits.
#include <cstdio>
#include <exception>
#include <string>

#include "open_circuit/circuit_file.h"
#include "core/build.h"
#include "dos/printer_device.h"
#include "core/runerror.h"
#include "console/console.h"
#include "console/terminal.h"
#include "app/menu.h"

namespace {

constexpr const char* PROGRAM = korvu::BUILD_IS_REAL ? "korvu-real" : "korvu-ext";

// The full-screen program takes no arguments; these two answer without starting it.
int answer_arguments(int argc, char** argv) {
    const std::string a = argv[1];
    if (argc == 2 && (a == "--help" || a == "-h")) {
        std::printf("Usage: %s\n"
                    "KORVU, the small-signal AC analyser, full screen in a terminal of at least 80 x 25,\n"
                    "computing in %s. It works in the current folder: KORVU.DEF,\n"
                    "READ_ME.TXT and the circuit files in DATFILES. The launcher korvu prepares a\n"
                    "working folder and starts it. See korvu(1).\n",
                    PROGRAM, korvu::BUILD_IS_REAL ? "the 6-byte real of the circuit file" : "80-bit extended precision");
        return 0;
    }
    if (argc == 2 && a == "--version") {
        std::printf("%s %s\n", PROGRAM, korvu::VERSION_TEXT);
        return 0;
    }
    std::fprintf(stderr, "%s: takes no arguments (see %s --help)\n", PROGRAM, PROGRAM);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvu;
    if (argc > 1) return answer_arguments(argc, argv);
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
