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

    // korvu help [COMMAND]: the same text as korvu [COMMAND] --help.
    std::string help_topic;
    CLI::App* help = app.add_subcommand("help", "this help, or a command's: korvu help sweep");
    help->add_option("command", help_topic, "the command");
    help->callback([&] {
        action = [&app, &help_topic] {
            if (help_topic.empty()) {
                // help() would show the parsed subcommand, this one.
                std::fputs(app.get_formatter()->make_help(&app, "korvu", CLI::AppFormatMode::Normal).c_str(), stdout);
                return 0;
            }
            for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
                if (sub->get_name() == help_topic && help_topic != "help") {
                    std::fputs(sub->help("korvu").c_str(), stdout);
                    return 0;
                }
            std::fprintf(stderr, "korvu: there is no command '%s' (see korvu --help)\n", help_topic.c_str());
            return 2;
        };
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string why = e.what();
        if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        // The command's own help, for a fault in its options: the first word that names one.
        std::string see = "korvu --help";
        for (int i = 1; i < argc; ++i) {
            if (argv[i][0] == '-') continue;
            for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
                if (sub->get_name() == argv[i] && sub != help) see = "korvu " + sub->get_name() + " --help";
            break;
        }
        std::fprintf(stderr, "korvu: %s (see %s)\n", why.c_str(), see.c_str());
        return 2;
    }
    return action();
}

}  // namespace korvu::cli
