// korvu netlist: a circuit file as a SPICE netlist on standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "cli/circuit_input.h"
#include "cli/commands.h"
#include "cli/netlist.h"
#include "cli/output_file.h"
#include "cli/sweep_run.h"

namespace korvu::inline KORVU_NS::cli {

namespace {

struct NetlistOptions {
    std::string file, cir;
    std::optional<int> range;
    std::optional<long double> from, to;
    std::optional<int> ppd;
    std::string probe = "gain";
};

int run_netlist(const NetlistOptions& o) {
    const SweepPlan plan = plan_from_options(o.range, o.from, o.to, o.ppd);
    const NetlistProbe probe = o.probe == "zin" ? NetlistProbe::Zin : o.probe == "zout" ? NetlistProbe::Zout : NetlistProbe::Gain;
    if (!o.cir.empty()) refuse_overwrite(o.cir, {o.file});
    const OpenedCircuit c = open_circuit(o.file);
    std::string text;
    try {
        text = spice_netlist(c, plan, probe);
    } catch (...) {
        close_circuit();
        throw;
    }
    close_circuit();
    if (!o.cir.empty()) {
        OutputFile out(o.cir);
        out.write(text);
        out.commit();
        return 0;
    }
    ignore_file_size_signal();
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        throw UsageError(std::string("cannot write the netlist to standard output: ") + std::strerror(errno));
    return 0;
}

}  // namespace

void add_netlist(CLI::App& app, const Invocation& how, Action& action) {
    auto o = std::make_shared<NetlistOptions>();
    CLI::App* sub = app.add_subcommand("netlist", "a circuit file as a SPICE netlist on standard output (or --cir FILE)");
    sub->add_option("file", o->file, "the circuit file (NAME.DAT)")->required();
    sub->add_option("--range", o->range, "the .ac line for a fixed range code 1..60 (default 5)");
    sub->add_option("--from", o->from, "the .ac line's lowest frequency, Hz (with --to)");
    sub->add_option("--to", o->to, "the .ac line's highest frequency, Hz (with --from)");
    sub->add_option("--points-per-decade", o->ppd, "points a decade with --from and --to (default 20)");
    sub->add_option("--probe", o->probe, "what the deck prints: gain (default), zin (output open) or zout (input shorted)")
        ->check(CLI::IsMember({"gain", "zin", "zout"}));
    sub->add_option("--cir", o->cir, "the netlist to this file, written whole or not at all, in place of standard output");
    sub->footer("Example: korvu netlist HPFILTER.DAT --range 35 > hp.cir && ngspice -b hp.cir\n");
    sub->callback([&action, o, how] {
        action = [o, how] { return in_chosen_build(how, [o] { return run_reporting([o] { return run_netlist(*o); }, "netlist"); }); };
    });
}

}  // namespace korvu::cli
