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
// four for each processor; a freed page unused for a second goes back to
// the system at the next trim.
constexpr char kJemallocSettings[] = "narenas:8,dirty_decay_ms:1000,muzzy_decay_ms:0";

}  // namespace platform
