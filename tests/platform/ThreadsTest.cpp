// Threads of the layer: handles, exit codes, duplicates, suspension.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/errors.h"
#include "platform/threads.h"

namespace {

using namespace std::chrono_literals;

// Starts two small thread procedures and watches them through their handles: exit codes, waits,
// duplicated and closed handles, suspended starts and self-suspension. Test and procedure talk
// through the atomics of one shared block: the test raises release, the procedure raises began
// before it blocks and, in the waiting one, ended just before it returns. The block must outlive
// its thread, so a test either waits for the thread or makes the block static.
struct Shared {
    std::atomic<bool> release{false};
    std::atomic<bool> began{false};
    std::atomic<bool> ended{false};
    // Starts at a value that is neither 0 nor 0xFFFFFFFF, so a later 0 proves that SuspendThread
    // returned and its result was stored.
    std::atomic<DWORD> suspendResult{0x12345678};
    std::atomic<DWORD> suspendOther{0};
    std::atomic<DWORD> otherError{0};
    // Not atomic: it must be set before the thread that reads it is created. Null skips the
    // attempt on another thread.
    HANDLE other = nullptr;
};

DWORD WaitForRelease(LPVOID p) {
    auto* s = static_cast<Shared*>(p);
    s->began = true;
    while (!s->release) std::this_thread::sleep_for(1ms);
    s->ended = true;
    return 17;
}

DWORD SuspendSelf(LPVOID p) {
    auto* s = static_cast<Shared*>(p);
    if (s->other) {
        s->suspendOther = SuspendThread(s->other);
        // The last error belongs to the calling thread, so it is saved here for the test to read.
        s->otherError = GetLastError();
    }
    // Raised after both results are stored, so a test that sees it may read them, and before the
    // suspension, after which nothing runs until a resume.
    s->began = true;
    s->suspendResult = SuspendThread(GetCurrentThread());
    return 3;
}

TEST(PlatformThreads, ExitCodeAndSignalAfterTheProcedureReturns) {
    Shared s;
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, WaitForRelease, &s, 0, &id);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(h), id);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(h, 30), static_cast<DWORD>(WAIT_TIMEOUT));

    // A duplicate outlives the original handle and sees the same thread.
    HANDLE dup = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
    ASSERT_TRUE(CloseHandle(h));
    // Released only after the original handle is closed, so the wait and the exit code depend on
    // the duplicate alone.
    s.release = true;
    ASSERT_EQ(WaitForSingleObject(dup, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(dup, &code));
    EXPECT_EQ(code, 17u);
    EXPECT_EQ(WaitForSingleObject(dup, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_EQ(GetThreadId(dup), id);
    CloseHandle(dup);
}

TEST(PlatformThreads, ClosingEveryHandleWhileTheThreadRunsIsSafe) {
    // Static because without a handle the test cannot wait for the thread's return, and the thread
    // still uses this block.
    static Shared s;
    HANDLE h = CreateThread(nullptr, 0, WaitForRelease, &s, 0, nullptr);
    ASSERT_NE(h, nullptr);
    CloseHandle(h);  // the thread's state lives on with the thread
    s.release = true;
    for (int i = 0; i < 10000 && !s.ended; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(s.ended);
    // The detached thread ends by itself; nothing to join.
    std::this_thread::sleep_for(10ms);
}

TEST(PlatformThreads, CreatedSuspendedWaitsForResume) {
    Shared s;
    HANDLE h = CreateThread(nullptr, 0, WaitForRelease, &s, CREATE_SUSPENDED_THREAD, nullptr);
    ASSERT_NE(h, nullptr);
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(s.began);
    // The result is the count before the call: 1 means suspended once, so the thread now runs.
    EXPECT_EQ(ResumeThread(h), 1u);
    s.release = true;
    ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(s.began);
    EXPECT_EQ(ResumeThread(h), 0u);  // not suspended: nothing to do
    CloseHandle(h);
}

TEST(PlatformThreads, OnlyTheThreadItselfSuspends) {
    Shared s;
    Shared target;
    HANDLE waiting = CreateThread(nullptr, 0, WaitForRelease, &target, 0, nullptr);
    ASSERT_NE(waiting, nullptr);
    s.other = waiting;
    HANDLE h = CreateThread(nullptr, 0, SuspendSelf, &s, 0, nullptr);
    ASSERT_NE(h, nullptr);
    // Suspending another thread fails with 50.
    for (int i = 0; i < 5000 && !s.began; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(s.suspendOther, 0xFFFFFFFFu);
    EXPECT_EQ(s.otherError, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(SuspendThread(h), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));

    // The thread is blocked in its own SuspendThread until resumed.
    DWORD previous = 0;
    // began is raised just before the thread suspends itself, so a resume can come too early and
    // return 0; the loop repeats until one finds the thread suspended.
    for (int i = 0; i < 5000 && (previous = ResumeThread(h)) == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(previous, 1u);
    ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(s.suspendResult, 0u);
    // The waiting thread reads target, a local of this test, so it has to end before the test
    // returns.
    target.release = true;
    WaitForSingleObject(waiting, 10000);
    CloseHandle(waiting);
    CloseHandle(h);
}

TEST(PlatformThreads, BadHandles) {
    DWORD code;
    EXPECT_FALSE(GetExitCodeThread(nullptr, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(ResumeThread(INVALID_HANDLE_VALUE), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetThreadId(GetCurrentThread()), GetCurrentThreadId());
    // The main thread was not made by CreateThread: it cannot suspend this way.
    EXPECT_EQ(SuspendThread(GetCurrentThread()), 0xFFFFFFFFu);
}

}  // namespace
