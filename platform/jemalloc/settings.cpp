// jemalloc's settings, read once as the heap starts, for each program that
// links kv_jemalloc_heap (platform/heap.cmake): eight arenas, as the C
// library's heap of the central server has (its Entry.cpp), not four for
// each processor; a freed page unused for jemalloc's own time (ten seconds)
// goes back to the system at the next trim (platform::TrimHeap), given back
// outright rather than left for the kernel to take when it runs short.
// Pages freed a moment ago stay: given back at once (every second), the
// pages of the listing's answer were faulted in again under the callers,
// whose slowest answers took half as long again.
extern "C" {
const char* malloc_conf = "narenas:8,muzzy_decay_ms:0";
}
