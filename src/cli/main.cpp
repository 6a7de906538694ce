// korvu: the launcher. Prepares the working folder and starts one of the two builds; its
// subcommands (one registration each) compute with the program's engine.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "core/build.h"

int main(int argc, char** argv) {
    using namespace korvu::cli;
    CLI::App app{"KORVU: small-signal AC analysis of linear circuits, full screen in a terminal.", "korvu"};
    app.set_version_flag("--version", std::string("korvu ") + korvu::VERSION_TEXT);
    app.footer(
        "The program runs in the working folder ~/korvu (or KORVU_WORK_DIR), which gets the help\n"
        "file, the defaults file and an example circuit on the first run. See korvu(1).");

    Action action;
    add_start(app, action, argc > 0 ? argv[0] : nullptr);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "korvu: %s (see korvu --help)\n", e.what());
        return 2;
    }
    return action();
}
