// The heap gives freed pieces back to the system when it is trimmed, with
// the C library's heap (the runner's, this program's) and with jemalloc's
// (the central server's, where it is installed: this file is built a second
// time linked with it, with the server's settings).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/heap.h"
#include "tests/support/Sanitizers.h"

namespace {

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// 64 MB of pieces of a listing's size that are written and then freed stay
// with the process until the heap is trimmed (the C library keeps them on
// its lists of small pieces, jemalloc as pages it gives back after seconds);
// then they go back.
TEST(Heap, TrimmingGivesFreedPiecesBack) {
#if defined(KV_TEST_ASAN) || defined(KV_TEST_TSAN)
    GTEST_SKIP() << "a sanitizer's heap keeps freed memory aside and is trimmed by nobody";
#else
    constexpr size_t kPiece = 96, kTotal = 64u << 20;
    long before = ResidentKb();
    ASSERT_GT(before, 0);
    {
        std::vector<void*> pieces(kTotal / kPiece);
        for (void*& piece : pieces) {
            piece = std::malloc(kPiece);
            ASSERT_NE(piece, nullptr);
            std::memset(piece, 0x5A, kPiece);
        }
        for (void* piece : pieces) std::free(piece);
    }
    long held = ResidentKb();
    EXPECT_GT(held, before + 32 * 1024) << "the heap gave the pieces back on its own: nothing is left to trim";
    // Trimmed ten times a second (the server does once a second): the C
    // library's heap gives them back at the first trim, jemalloc's once
    // they stayed unused for the time of its settings (ten seconds).
    long after = held;
    for (int i = 0; i < 200 && after >= before + 8 * 1024; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        platform::TrimHeap();
        after = ResidentKb();
    }
    EXPECT_LT(after, before + 8 * 1024) << "held " << held - before << " kB, still " << after - before
                                        << " kB after twenty seconds of trims";
#endif
}

}  // namespace
