#include "platform/heap.h"

#include <dlfcn.h>
#include <malloc.h>

#include <cstddef>

namespace platform {

namespace {

// jemalloc's control entry, when the program was linked with it (the
// central server is, where it is installed): its heap then is jemalloc's,
// and the C library's settings below would reach a heap nobody uses.
using ControlEntry = int (*)(const char*, void*, size_t*, void*, size_t);

ControlEntry JemallocControl() {
    static const ControlEntry control = reinterpret_cast<ControlEntry>(dlsym(RTLD_DEFAULT, "mallctl"));
    return control;
}

}  // namespace

void LimitHeapArenas(int arenas) {
    // jemalloc takes its arenas from the program's own settings at its start.
    if (!JemallocControl()) mallopt(M_ARENA_MAX, arenas);
}

void SetHeapThresholds(int mapBytes, int trimBytes) {
    if (JemallocControl()) return;
    mallopt(M_MMAP_THRESHOLD, mapBytes);
    mallopt(M_TRIM_THRESHOLD, trimBytes);
}

void TrimHeap() {
    // jemalloc: the pages of every arena (4096, MALLCTL_ARENAS_ALL) that
    // stayed unused for the time its settings give go back; those in use a
    // moment ago stay, rather than be given back and faulted in again.
    if (ControlEntry control = JemallocControl())
        control("arena.4096.decay", nullptr, nullptr, nullptr, 0);
    else
        malloc_trim(0);
}

}  // namespace platform
