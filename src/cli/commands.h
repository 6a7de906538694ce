// The launcher's commands. Each command's options and work live in its own file, behind a
// header of its own; only launcher_main.cpp knows the command-line parser (CLI11 costs
// seconds to compile in every file that includes it). The one the command line chose
// leaves its action behind, which the launcher runs after parsing.
#pragma once
#include <functional>

namespace korvu::inline KORVU_NS::cli {

using Action = std::function<int()>;

// How the launcher was called, for commands that need it.
struct Invocation {
    int argc;
    char** argv;
    const char* argv0;
    const bool* real;  // --real was given (the launcher's own flag, before or after the command)
};

// The launcher's whole command line, parsed and run in this build.
int launcher_main(int argc, char** argv);

// No subcommand: prepare the working folder and start the program (korvu-real with real).
int run_start(const char* argv0, bool real);

// Runs a subcommand's work in the build --real asks for: work() when this is that build,
// else the whole command line again in the 6-byte build.
int in_chosen_build(const Invocation& how, const std::function<int()>& work);

// Runs work, turning a fault of the user's input into one line on stderr and status 2; a
// fault of the options of command (when given) points to its help. Running out of memory
// is one line and status 2 too.
int run_reporting(const std::function<int()>& work, const char* command = nullptr);

}  // namespace korvu::cli
