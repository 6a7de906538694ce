// How much memory the process may still take, for commands that hold much of it.
#pragma once

namespace korvu::inline KORVU_NS {

// Bytes this process may still take: the least of the memory the system has available and
// what the address-space limit (ulimit -v) leaves once `threads` more threads have their
// stacks. Unknown parts count as no bound.
long double memory_room(int threads);

// Under an address-space limit, keeps malloc's per-thread arenas (each reserves 64 MiB of
// address space) to what the room leaves once need bytes are taken, so the arenas of the
// first threads cannot take the space the later large blocks need.
void fit_arenas(long double room, long double need, int threads);

}  // namespace korvu
