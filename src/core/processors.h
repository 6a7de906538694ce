// How many processors this process may run on.
#pragma once

namespace korvu::inline KORVU_NS {

// The processors of the process's affinity (taskset, a container's cpuset), else every one
// online; at least 1. More threads than this only take turns.
int usable_processors();

}  // namespace korvu
