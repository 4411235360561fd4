// The process heap's settings: how many arenas its threads share, from what
// size a block is mapped on its own, and giving freed pages back.
//
//   platform::LimitHeapArenas(n)       at most n arenas, set before threads start
//   platform::SetHeapThresholds(m, t)  blocks of m bytes or more mapped alone;
//                                      the heap's top given back past t free bytes
//   platform::TrimHeap()               freed pages of every arena back to the system
//
// A program linked with jemalloc (kv_jemalloc_heap, platform/heap.cmake: the
// central server, where it is installed) has that heap: its arenas are set
// by its settings (jemalloc/settings.cpp) as it starts, no threshold
// applies, and trimming gives back the pages that stayed unused for the
// time those settings give.
#pragma once

namespace platform {

void LimitHeapArenas(int arenas);
void SetHeapThresholds(int mapBytes, int trimBytes);
void TrimHeap();

}  // namespace platform
