// The launcher's command line: the start command and every subcommand, parsed once per
// build that runs it (--real parses it again in the 6-byte build, in this same process).
// The only file that includes CLI11: each command's options are registered here, its work
// is in its own file.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include "cli/circuit_input.h"
#include "cli/commands.h"
#include "cli/import_command.h"
#include "cli/netlist_command.h"
#include "cli/number_reader.h"
#include "cli/optimize_command.h"
#include "cli/preview_command.h"
#include "cli/sensitivity_command.h"
#include "cli/sweep_command.h"
#include "cli/tolerance_command.h"
#include "core/build.h"

namespace korvu::inline KORVU_NS::cli {

using plot::PlotChoices;

namespace {

// Each command registers itself on the parser: its options, or its subcommand with a
// callback that leaves the command's action behind.
using Register = void (*)(CLI::App& app, const Invocation& how, Action& action);

// A command that computes: its work in the build --real chooses, a fault of its input as
// one line and status 2, a fault of its options pointing to its help.
template <class Options, class Run>
void act_in_chosen_build(CLI::App* sub, const Invocation& how, Action& action, std::shared_ptr<Options> o, Run run,
                         const char* name) {
    sub->callback([&action, o, how, run, name] {
        action = [o, how, run, name] {
            return in_chosen_build(how, [o, run, name] { return run_reporting([o, run] { return run(*o); }, name); });
        };
    });
}

template <class T>
struct Unwrapped {
    using type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
    using type = T;
};

// A number option: its text read by the one number reader and checked against its rule,
// so every command reads 4.7k, 1e-9 and their faults alike.
template <class T>
CLI::Option* add_number(CLI::App* sub, const std::string& names, T& field, const NumberRule& rule, const std::string& help) {
    return sub
        ->add_option_function<std::string>(
            names,
            [&field, &rule](const std::string& text) {
                try {
                    field = static_cast<typename Unwrapped<T>::type>(read_option(rule, text));
                } catch (const OptionError& e) {
                    throw CLI::ValidationError(e.what());
                }
            },
            help)
        ->type_name(rule.whole ? "INT" : "NUMBER");
}

// The frequencies of korvu sweep and korvu tolerance.
template <class Options>
void add_span_options(CLI::App* sub, Options& o) {
    add_number(sub, "--range", o.range, rules::RANGE, "a fixed range code 1..60, as the graph's ranges (default 5)");
    add_number(sub, "--from", o.from, rules::FROM, "lowest frequency, Hz, as 10 or 4.7k (with --to)");
    add_number(sub, "--to", o.to, rules::TO, "highest frequency, Hz, at most 1e30 (with --from)");
    add_number(sub, "--points-per-decade", o.ppd, rules::POINTS_PER_DECADE, "points a decade with --from and --to (default 20)");
}

// The look of a Bode plot, korvu sweep's and korvu tolerance's.
void add_plot_options(CLI::App* sub, PlotChoices& p) {
    sub->add_option("--xlim", p.xlim, "the frequency axis, Hz: LO..HI, as 100..10k");
    sub->add_option("--ylim", p.ylim, "a panel's axis: PANEL=LO..HI in dB, degrees, ohms or seconds, as gain=-60..5 (repeatable)")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all();
    sub->add_option("--size", p.size, "the plot's size WxH in pixels (1/96 inch), as 800x600 (default 1000 wide)");
    add_number(sub, "--dpi", p.dpi, rules::DPI, "the PNG's resolution: pixels an inch, 96 a pixel each (default 96)");
    sub->add_option("--overlay", p.overlays, "a measured curve beside the computed ones: a CSV as sweep writes it, or a .s2p (its S21) (repeatable)")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all();
}

// The start command's action is the one without a subcommand.
void add_start(CLI::App& app, const Invocation& how, Action& action) {
    (void)app;
    action = [real = how.real, argv0 = how.argv0] { return run_start(argv0, *real); };
}

void add_sweep(CLI::App& app, const Invocation& how, Action& action) {
    auto o = std::make_shared<SweepOptions>();
    CLI::App* sub = app.add_subcommand("sweep", "the response of circuit files over a range, as CSV, JSON, Touchstone, SVG or PNG");
    sub->add_option("files", o->files, "circuit files (NAME.DAT); several share one plot")->required();
    add_span_options(sub, *o);
    sub->add_flag("--lin", o->linear, "evenly spaced frequencies from --from to --to (with --points)");
    add_number(sub, "--points", o->points, rules::POINTS, "points of a --lin sweep, both ends among them (default 101)");
    sub->add_option("--csv", o->csv, "frequency, gain (dB), phase (degrees), Zin and Zout (ohms) to this file (- for standard output)");
    sub->add_option("--json", o->json, "the circuits' names, messages and nodes and the same rows to this JSON file (- for standard output)");
    sub->add_option("--touchstone", o->touchstone, "the two-port to this Touchstone file FILE.s2p (FILE.y2p: Y parameters); one circuit");
    sub->add_option("--params", o->params, "the Touchstone file's parameters: S, Y or Z, Y and Z normalised to --z0 (default S)");
    add_number(sub, "--z0", o->z0, rules::Z0, "the reference resistance of --touchstone, ohm (default 50)");
    sub->add_option("--svg", o->svg, "a Bode plot to this SVG file (- for standard output)");
    sub->add_option("--png", o->png, "a Bode plot to this PNG file (- for standard output)");
    sub->add_option("-o", o->outputs, "an output whose extension names its format: .csv .json .svg .png .s2p .y2p (repeatable)")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all();
    sub->add_option("--plot", o->plot, "the plot's panels, from gain,phase,zin,zout,delay (default gain,phase)");
    sub->add_flag("--wrap-phase", o->wrap_phase, "the phase within +-180 degrees instead of continuous");
    add_plot_options(sub, o->plotting);
    sub->footer("Example: korvu sweep DATFILES/HPFILTER.DAT --range 35 --csv hp.csv --png hp.png\n");
    act_in_chosen_build(sub, how, action, o, [](const SweepOptions& opts) { return run_sweep(opts); }, "sweep");
}

void add_netlist(CLI::App& app, const Invocation& how, Action& action) {
    auto o = std::make_shared<NetlistOptions>();
    CLI::App* sub = app.add_subcommand("netlist", "a circuit file as a SPICE netlist on standard output (or --cir FILE)");
    sub->add_option("file", o->file, "the circuit file (NAME.DAT)")->required();
    add_number(sub, "--range", o->range, rules::RANGE, "the .ac line for a fixed range code 1..60 (default 5)");
    add_number(sub, "--from", o->from, rules::FROM, "the .ac line's lowest frequency, Hz, as 10 or 4.7k (with --to)");
    add_number(sub, "--to", o->to, rules::TO, "the .ac line's highest frequency, Hz, at most 1e30 (with --from)");
    add_number(sub, "--points-per-decade", o->ppd, rules::POINTS_PER_DECADE, "points a decade with --from and --to (default 20)");
    sub->add_option("--probe", o->probe, "what the deck prints: gain (default), zin (output open) or zout (input shorted)")
        ->check(CLI::IsMember({"gain", "zin", "zout"}));
    sub->add_option("--cir", o->cir, "the netlist to this file, written whole or not at all, in place of standard output");
    sub->footer("Example: korvu netlist DATFILES/HPFILTER.DAT --range 35 > hp.cir && ngspice -b hp.cir\n");
    act_in_chosen_build(sub, how, action, o, run_netlist, "netlist");
}

void add_preview(CLI::App& app, const Invocation& how, Action& action) {
    auto o = std::make_shared<PreviewOptions>();
    CLI::App* sub = app.add_subcommand("preview", "a graph file as the printer would put it on paper, as PNG pictures");
    sub->add_option("file", o->file, "the graph file (.TXT, .GRF, .ELX, .EFX, .IBM, .E24 or .HPK)")->required();
    sub->add_option("--png", o->png, "the picture of its page (of several pages: NAME-1.png, NAME-2.png, ...)")->required();
    add_number(sub, "--page", o->page, rules::PAGE, "only this page (from 1), as the --png file");
    sub->footer(
        "Commands the preview does not know are named on standard error with their byte offset\n"
        "(status 1); the picture is still made.\n"
        "Example: korvu preview GRFFILES/HPFILTER.HPK --png page.png\n");
    sub->callback([&action, o, how] {
        (void)how;
        // Reading a printer stream needs no engine: either build draws the same.
        action = [o] { return run_reporting([o] { return run_preview(*o); }, "preview"); };
    });
}

void add_import(CLI::App& app, const Invocation& how, Action& action) {
    auto o = std::make_shared<ImportOptions>();
    CLI::App* sub = app.add_subcommand("import", "a SPICE deck of R, C, L and K (or a korvu netlist) as a new circuit file");
    sub->add_option("deck", o->deck, "the SPICE deck")->required();
    sub->add_option("-o,--output", o->output, "the circuit file to make (NAME.DAT)")->required();
    sub->add_option("--in", o->ports.in, "the input node, by its name in the deck (default: the AC source's node)");
    sub->add_option("--out", o->ports.out, "the output node, by its name in the deck");
    sub->add_option("--com", o->ports.com, "the common node, by its name in the deck (default: ground, 0)");
    sub->add_flag("--force", o->force, "replace the output file if it exists");
    sub->footer("Example: korvu netlist DATFILES/HPFILTER.DAT --cir hp.cir && korvu import hp.cir -o DATFILES/HPCOPY.DAT\n");
    act_in_chosen_build(sub, how, action, o, run_import, "import");
}

void add_tolerance(CLI::App& app, const Invocation& how, Action& action) {
    auto o = std::make_shared<ToleranceOptions>();
    CLI::App* sub = app.add_subcommand("tolerance", "the response with values spread over their tolerances: Monte Carlo or worst case");
    sub->add_option("file", o->file, "the circuit file (NAME.DAT)")->required();
    sub->add_option("--tol", o->tols,
                    "a tolerance: R=5%, C=10%, L=10% (a kind's value), BETA=100..300 (a value by name), "
                    "'R 2 4=1%' (one component by its line), 'B 2 3 9 Ft=20%'; several allowed")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all();
    add_number(sub, "--runs", o->runs, rules::RUNS, "samples of Monte Carlo, or corners sampled for --worst-case, 1..1e8 (default 1000)");
    add_number(sub, "--seed", o->seed, rules::SEED, "the random numbers' seed, 0..2^64-1: the same seed gives the same samples (default 1)");
    sub->add_option("--dist", o->dist, "uniform, or gauss with the tolerance as 3 sigma, clipped to it (default uniform)");
    add_number(sub, "--threads", o->threads, rules::THREADS, "threads to run on, 1..1024 (default one a processor)");
    sub->add_flag("--worst-case", o->worst_case, "every corner of the tolerances (sampled corners beyond 12 values)");
    sub->add_flag("--exact", o->exact, "every sample on the exact engine, not in double-precision batches");
    add_span_options(sub, *o);
    sub->add_option("--csv", o->csv, "per frequency the nominal gain and phase and their spread, to this file");
    sub->add_option("--json", o->json, "the same, the tolerances and the refused runs, to this JSON file");
    sub->add_option("--svg", o->svg, "a Bode plot with the shaded envelopes to this SVG file");
    sub->add_option("--png", o->png, "a Bode plot with the shaded envelopes to this PNG file");
    sub->add_option("--mask", o->masks,
                    "a limit every run must meet for the yield: QUANTITY OP LIMIT @ BAND, as 'gain<=-40dB@10k..100k', "
                    "'gain>=-1dB@..1k', 'phase>=-180@1k..2k', 'gain=0dB+-0.5@100', 'delay<=2ms@..1k', 'zin>=10k@1k'; "
                    "quantities gain, phase, delay, zin, zout; several allowed")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all();
    sub->add_option("--yield-csv", o->yield_csv, "with --mask: a row a mask, its failing runs and the yield, to this CSV file");
    sub->add_option("--drivers-csv", o->drivers_csv,
                    "with --mask: a row a toleranced value, its correlation with passing and with each mask's margin, to this CSV file");
    sub->add_option("--export-runs", o->export_runs, "each run's values, whether it meets every mask, and its margins, to this CSV file");
    add_plot_options(sub, o->plotting);
    sub->footer("Examples: korvu tolerance DATFILES/HPFILTER.DAT --range 35 --tol R=5% --tol C=10% --runs 10000 --csv t.csv --png t.png\n"
                "          korvu tolerance DATFILES/HPFILTER.DAT --range 35 --tol R=5% --tol C=10% --mask 'gain>=-1dB@1k..' --mask 'gain<=-11.5dB@..50' --json y.json --png y.png\n");
    act_in_chosen_build(sub, how, action, o, run_tolerance, "tolerance");
}

void add_sensitivity(CLI::App& app, const Invocation& how, Action& action) {
    auto o = std::make_shared<SensitivityOptions>();
    CLI::App* sub = app.add_subcommand("sensitivity", "how much gain and phase move for a 1 % change of each value");
    sub->add_option("file", o->file, "the circuit file (NAME.DAT)")->required();
    sub->add_option("-f,--freq", o->freqs, "a frequency, Hz, as 1000 or 4.7k; several allowed")->expected(1)->allow_extra_args(false)->take_all()->required();
    add_number(sub, "--step", o->step_pct, rules::STEP, "the change each way, % of the value, above 0 and at most 10 (default 0.1)");
    add_number(sub, "--threads", o->threads, rules::THREADS, "threads to run on, 1..1024 (default one a processor)");
    sub->add_option("--csv", o->csv, "the table to this CSV file instead of the terminal");
    sub->add_flag("--exact", o->exact, "every sample on the exact engine, not in a double-precision batch");
    sub->footer("Example: korvu sensitivity DATFILES/HPFILTER.DAT -f 1000 -f 10000\n");
    act_in_chosen_build(sub, how, action, o, run_sensitivity, "sensitivity");
}

void add_optimize(CLI::App& app, const Invocation& how, Action& action) {
    auto o = std::make_shared<OptimizeCommandOptions>();
    CLI::App* sub = app.add_subcommand("optimize", "values fitted to goals on the response, snapped to a series, centred for yield: a new circuit file");
    sub->add_option("file", o->file, "the circuit file (NAME.DAT), never changed")->required();
    sub->add_option("-o,--output", o->output, "the new circuit file (NAME.DAT), written whole")->required();
    sub->add_option("--goal", o->goals, "a goal as korvu tolerance's --mask: 'gain>=-6.1dB@10..600', 'gain=-6dB+-0.1@10..600', "
                    "'zin<=2k@1k..10k', 'gd<=2ms@100..500', each maybe ',weight=2'; several allowed")
        ->expected(1)->allow_extra_args(false)->take_all();
    sub->add_option("--vary", o->vary, "the values to vary: a kind (R, C, L), a value by name (Beta), one component ('C 2 4', "
                    "'B 2 3 9 Beta'), each maybe with bounds '=100..100k' (default a decade either side); several allowed")
        ->expected(1)->allow_extra_args(false)->take_all();
    sub->add_flag("--global", o->global, "a wider search: more starts (1 + max(63, 8 per value) instead of 1 + max(15, 2 per value))");
    add_number(sub, "--max-evals", o->max_evals, rules::MAX_EVALS, "evaluations of the continuous search, shared among the starts (default 1000 a start)");
    sub->add_option("--series", o->series, "then the nearest values of E12, E24, E48, E96 or E192 on either side, the best combination");
    sub->add_flag("--yield", o->yield, "centre the design for the most yield under --tol (Monte Carlo, the same samples for every design)");
    sub->add_option("--tol", o->tols, "a tolerance for --yield, as korvu tolerance takes it: R=5%, 'C 2 4=1%'; several allowed")
        ->expected(1)->allow_extra_args(false)->take_all();
    add_number(sub, "--runs", o->runs, rules::OPT_RUNS, "Monte Carlo samples of --yield, 10..1000000 (default 500)");
    add_number(sub, "--seed", o->seed, rules::SEED, "the samples' seed, 0..2^64-1 (default 1)");
    sub->add_option("--dist", o->dist, "uniform, or gauss with the tolerance as 3 sigma (default uniform)");
    add_number(sub, "--threads", o->threads, rules::THREADS, "threads to run on, 1..1024 (default one a processor)");
    sub->add_flag("--force", o->force, "replace the output file if it exists");
    sub->add_option("--json", o->json, "the values, margins, yields and evaluations to this JSON file (- for standard output)");
    sub->add_option("--svg", o->svg, "the response before and after to this SVG file");
    sub->add_option("--png", o->png, "the response before and after to this PNG file");
    add_plot_options(sub, o->plotting);
    sub->footer(
        "What is minimised: each goal's worst margin over its band, scaled (1 dB, 1 degree, 1 % of an\n"
        "impedance or delay limit) and weighted. While a goal is missed, the sum of the squared\n"
        "root-mean-square violations over the bands; once all are met, minus the worst margin, so the\n"
        "design is centred in the mask. The search is on the values' logarithms: local searches (NLopt's\n"
        "BOBYQA) from the values as they stand and from points spread evenly over the bounds (a\n"
        "low-discrepancy set), side by side on the threads; the best end wins, of equals the earliest\n"
        "start, so the design is the same on any thread count and nothing is random. The series\n"
        "combinations and the yield's samples are judged in double-precision batches; near-best\n"
        "combinations and samples at a mask's edge again on the exact engine, as is every design shown.\n"
        "Example: korvu optimize DATFILES/HPFILTER.DAT -o DATFILES/HPOPT.DAT --goal 'gain<=-20dB@10..20' --goal 'gain>=-1dB@300..10k' --vary C --series E12\n");
    act_in_chosen_build(sub, how, action, o, run_optimize, "optimize");
}

// Every command, in the order --help lists them. A new subcommand is one more entry.
constexpr Register COMMANDS[] = {add_start, add_sweep, add_netlist, add_preview,
                                 add_import, add_tolerance, add_sensitivity, add_optimize};

}  // namespace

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
