// The launcher's commands. Each one registers itself on the parser: its options, or its
// subcommand with a callback. The one the command line chose leaves its action behind,
// which main runs after parsing; the start command's action is the one without a subcommand.
#pragma once
#include <CLI/CLI.hpp>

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

using Register = void (*)(CLI::App& app, const Invocation& how, Action& action);

// No subcommand: prepare the working folder and start the program (korvu-real with --real).
void add_start(CLI::App& app, const Invocation& how, Action& action);
// korvu sweep: the response over a range as CSV, SVG or PNG.
void add_sweep(CLI::App& app, const Invocation& how, Action& action);
// korvu netlist: the circuit as a SPICE netlist.
void add_netlist(CLI::App& app, const Invocation& how, Action& action);
// korvu preview: a graph file as the printer would put it on paper.
void add_preview(CLI::App& app, const Invocation& how, Action& action);
// korvu import: a SPICE deck as a new circuit file.
void add_import(CLI::App& app, const Invocation& how, Action& action);
// korvu tolerance: the response with values spread over their tolerances.
void add_tolerance(CLI::App& app, const Invocation& how, Action& action);
// korvu sensitivity: gain and phase per 1 % change of each value.
void add_sensitivity(CLI::App& app, const Invocation& how, Action& action);

// Every command, in the order --help lists them. A new subcommand is one more entry.
inline constexpr Register COMMANDS[] = {add_start, add_sweep, add_netlist, add_preview,
                                        add_import, add_tolerance, add_sensitivity};

// The launcher's whole command line, parsed and run in this build.
int launcher_main(int argc, char** argv);

// Runs a subcommand's work in the build --real asks for: work() when this is that build,
// else the whole command line again in the 6-byte build.
int in_chosen_build(const Invocation& how, const std::function<int()>& work);

// Runs work, turning a fault of the user's input into one line on stderr and status 2; a
// fault of the options of command (when given) points to its help.
int run_reporting(const std::function<int()>& work, const char* command = nullptr);

}  // namespace korvu::cli
