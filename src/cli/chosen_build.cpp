// --real for the subcommands: both engines are linked into the launcher, each in its
// build's namespace, so the 6-byte build parses the command line again and runs it here.
#include "cli/commands.h"
#include "core/build.h"

#if !KORVU_REAL
namespace korvu::real::cli {
int launcher_main(int argc, char** argv);
}
#endif

namespace korvu::inline KORVU_NS::cli {

int in_chosen_build(const Invocation& how, const std::function<int()>& work) {
    if (!*how.real || BUILD_IS_REAL) return work();
    return korvu::real::cli::launcher_main(how.argc, how.argv);
}

}  // namespace korvu::cli
