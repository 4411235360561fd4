#include "platform/heap.h"

#include <malloc.h>

namespace platform {

void LimitHeapArenas(int arenas) { mallopt(M_ARENA_MAX, arenas); }

void SetHeapThresholds(int mapBytes, int trimBytes) {
    mallopt(M_MMAP_THRESHOLD, mapBytes);
    mallopt(M_TRIM_THRESHOLD, trimBytes);
}

void TrimHeap() { malloc_trim(0); }

}  // namespace platform
