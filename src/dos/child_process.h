// Starting the outside programs (a printer job's program, the user's editor) so that none
// of them outlives this program, however it ends: each gets a signal from the kernel when
// this program dies, SIGKILL included.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace korvu::inline KORVU_NS {

struct ChildSetup {
    int input = -1;              // made its standard input; -1 keeps this program's
    bool quiet = false;          // standard output and error to /dev/null
    bool own_group = false;      // a process group of its own
    bool take_terminal = false;  // with own_group: the terminal's foreground, taken before it runs
};

// Starts the program at path with argv (argv[0] its name), default signal handling and an
// empty signal mask, and no open file but 0, 1 and 2. 0 with pid set, or the errno of the
// failed start (the program could not be run; nothing is left of it).
// Call it on the main thread: the kernel's signal goes with the thread that started the
// child, and this program starts them from its one thread.
int start_child(const std::string& path, const std::vector<std::string>& argv, const ChildSetup& how, pid_t& pid);

}  // namespace korvu
