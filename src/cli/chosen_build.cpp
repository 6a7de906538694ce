// --real for the subcommands: one executable holds one build's engine, so the launcher
// passes its whole command line on to korvu-tool-real beside it, which parses it again.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/commands.h"
#include "cli/launcher.h"
#include "core/build.h"

namespace korvu::cli {

int in_chosen_build(const Invocation& how, const std::function<int()>& work) {
    if (!*how.real || BUILD_IS_REAL) return work();
    std::string tool;
    try {
        tool = (self_dir(how.argv0) / "korvu-tool-real").string();
    } catch (const LaunchError& e) {
        std::fprintf(stderr, "korvu: %s\n", e.what());
        return 1;
    }
    std::vector<char*> args(how.argv, how.argv + how.argc);
    args[0] = const_cast<char*>(tool.c_str());
    args.push_back(nullptr);
    ::execv(tool.c_str(), args.data());
    std::fprintf(stderr, "korvu: cannot start '%s': %s\n", tool.c_str(), std::strerror(errno));
    return errno == ENOENT ? 127 : 126;
}

}  // namespace korvu::cli
