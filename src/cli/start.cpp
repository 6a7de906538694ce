// The launcher's default command: start the full-screen program in its working folder.
#include <cstdio>
#include <filesystem>

#include "cli/commands.h"
#include "cli/launcher.h"

namespace korvu::inline KORVU_NS::cli {

int run_start(const char* argv0, bool real) {
    try {
        const auto self = self_dir(argv0);
        const auto work = work_dir();
        prepare_work_dir(work, data_dir(self));
        return start_program(self / (real ? "korvu-real" : "korvu-ext"), work);
    } catch (const LaunchError& e) {
        std::fprintf(stderr, "korvu: %s\n", e.what());
        return 1;
    } catch (const std::filesystem::filesystem_error& e) {
        std::fprintf(stderr, "korvu: %s\n", e.what());
        return 1;
    }
}

}  // namespace korvu::cli
