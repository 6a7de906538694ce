// korvu: the launcher. Prepares the working folder and starts one of the two builds; its
// subcommands (one registration each) compute with the program's engine.
#include <cctype>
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

    app.require_subcommand(0, 1);

    const Invocation how{argc > 0 ? argv[0] : nullptr};
    Action action;
    for (Register add : COMMANDS) add(app, how, action);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string why = e.what();
        if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        std::fprintf(stderr, "korvu: %s (see korvu --help)\n", why.c_str());
        return 2;
    }
    return action();
}
