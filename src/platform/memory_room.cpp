#include "platform/memory_room.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace korvu::inline KORVU_NS {

namespace {

constexpr long double NO_BOUND = std::numeric_limits<long double>::infinity();
constexpr long double ARENA_BYTES = 64.0L * 1024 * 1024;

// The address-space limit, NO_BOUND when there is none.
long double address_limit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return NO_BOUND;
    return static_cast<long double>(lim.rlim_cur);
}

// The address space the process holds now: the first field of /proc/self/statm, in pages.
long double address_used() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long pages = 0;
    const bool ok = std::fscanf(f, "%lu", &pages) == 1;
    std::fclose(f);
    return ok ? static_cast<long double>(pages) * static_cast<long double>(::sysconf(_SC_PAGESIZE)) : 0;
}

// MemAvailable of /proc/meminfo, NO_BOUND when it cannot be read.
long double memory_available() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return NO_BOUND;
    char line[256];
    long double found = NO_BOUND;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long kb = 0;
        if (std::sscanf(line, "MemAvailable: %lu kB", &kb) == 1) {
            found = static_cast<long double>(kb) * 1024;
            break;
        }
    }
    std::fclose(f);
    return found;
}

long double thread_stack() {
    rlimit lim{};
    // glibc gives a new thread the soft stack limit, or 2 MiB when there is none.
    if (::getrlimit(RLIMIT_STACK, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 2.0L * 1024 * 1024;
    return static_cast<long double>(lim.rlim_cur);
}

}  // namespace

long double memory_room(int threads) {
    long double room = memory_available();
    const long double limit = address_limit();
    if (limit != NO_BOUND)
        room = std::min(room, std::max(0.0L, limit - address_used() - threads * thread_stack()));
    return room;
}

void fit_arenas(long double room, long double need, int threads) {
#ifdef M_ARENA_MAX
    if (address_limit() == NO_BOUND || room == NO_BOUND) return;
    // Half the spare room for arenas; the main one is always there.
    const long double spare = std::max(0.0L, room - need) / 2;
    const long double arenas = std::clamp(std::floor(spare / ARENA_BYTES), 1.0L, static_cast<long double>(std::max(1, threads)));
    ::mallopt(M_ARENA_MAX, static_cast<int>(arenas));
#else
    (void)room;
    (void)need;
    (void)threads;
#endif
}

}  // namespace korvu
