// The launcher's commands. Each one registers itself on the parser: its options, or its
// subcommand with a callback. The one the command line chose leaves its action behind,
// which main runs after parsing; the start command's action is the one without a subcommand.
#pragma once
#include <CLI/CLI.hpp>

#include <functional>

namespace korvu::cli {

using Action = std::function<int()>;

// How the launcher was called, for commands that need it.
struct Invocation {
    const char* argv0;
};

using Register = void (*)(CLI::App& app, const Invocation& how, Action& action);

// No subcommand: prepare the working folder and start the program (korvu-real with --real).
void add_start(CLI::App& app, const Invocation& how, Action& action);

// Every command, in the order --help lists them. A new subcommand is one more entry.
inline constexpr Register COMMANDS[] = {add_start};

}  // namespace korvu::cli
