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
// start, no threshold applies, and trimming purges every arena.
#pragma once

namespace platform {

void LimitHeapArenas(int arenas);
void SetHeapThresholds(int mapBytes, int trimBytes);
void TrimHeap();

}  // namespace platform
