// The launcher's command line: the start command and every subcommand, parsed once per
// build that runs it (--real parses it again in the 6-byte build, in this same process).
#include <cctype>
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "core/build.h"

namespace korvu::inline KORVU_NS::cli {

int launcher_main(int argc, char** argv) {
    CLI::App app{"KORVU: small-signal AC analysis of linear circuits, full screen in a terminal.", "korvu"};
    app.set_version_flag("--version", std::string("korvu ") + VERSION_TEXT);
    app.footer(
        "The program runs in the working folder ~/korvu (or KORVU_WORK_DIR), which gets the help\n"
        "file, the defaults file and an example circuit on the first run. See korvu(1).");
    app.require_subcommand(0, 1);
    // Options the subcommand does not know (--real) are the launcher's, wherever they stand.
    app.fallthrough();

    bool real = false;
    app.add_flag("--real", real,
                 "the 6-byte real build (korvu-real; for a subcommand, its engine) instead of the extended one");
    const Invocation how{argc, argv, argc > 0 ? argv[0] : nullptr, &real};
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

}  // namespace korvu::cli
