// The process heap's settings: how many arenas its threads share, from what
// size a block is mapped on its own, and giving freed pages back.
//
//   platform::LimitHeapArenas(n)       at most n arenas, set before threads start
//   platform::SetHeapThresholds(m, t)  blocks of m bytes or more mapped alone;
//                                      the heap's top given back past t free bytes
//   platform::TrimHeap()               freed pages of every arena back to the system
//
// A program linked with jemalloc (the central server, where it is installed)
// has that heap: its arenas are set by the program's own settings at its
// start (kJemallocSettings), no threshold applies, and trimming gives back
// the pages that stayed unused for the time those settings give.
#pragma once

namespace platform {

void LimitHeapArenas(int arenas);
void SetHeapThresholds(int mapBytes, int trimBytes);
void TrimHeap();

// The settings a program linked with jemalloc gives it (its malloc_conf):
// eight arenas, as the C library's heap of the central server has, not
// four for each processor; a freed page unused for jemalloc's own time (ten
// seconds) goes back to the system at the next trim, given back outright
// rather than left for the kernel to take when it runs short. Pages freed
// a moment ago stay: given back at once (every second), the pages of the
// listing's answer were faulted in again under the callers, whose slowest
// answers took half as long again.
constexpr char kJemallocSettings[] = "narenas:8,muzzy_decay_ms:0";

}  // namespace platform
