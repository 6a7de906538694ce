// korvu preview: a graph file as the printer would put it on paper.
#include <memory>
#include <string>

#include "cli/circuit_input.h"
#include "cli/commands.h"

namespace korvu::cli {

void add_preview(CLI::App& app, const Invocation& how, Action& action) {
    (void)app; (void)how; (void)action;
}

}  // namespace korvu::cli
