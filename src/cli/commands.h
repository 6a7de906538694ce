// The launcher's commands. Each one adds itself to the parser and, when it is the one the
// command line chose, sets the action that main runs after parsing.
#pragma once
#include <CLI/CLI.hpp>

#include <functional>

namespace korvu::cli {

using Action = std::function<int()>;

// No subcommand: prepare the working folder and start the program (korvu-real with --real).
void add_start(CLI::App& app, Action& action, const char* argv0);

}  // namespace korvu::cli
