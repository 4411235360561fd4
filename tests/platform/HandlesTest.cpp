// Handles that were closed, or never were handles: every call refuses them
// with ERROR_INVALID_HANDLE without reading the memory they point at (the
// sanitizer build shows any such read). And the wait for any of several
// handles: which one it answers, and what wakes it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/process.h"
#include "platform/scm.h"

TEST(Handles, ClosedAndForeignHandlesAreRefusedWithoutBeingRead) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    auto foreign = std::make_unique<long[]>(4);  // memory that never was a handle
    for (HANDLE h : {event, static_cast<HANDLE>(foreign.get())}) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
        EXPECT_FALSE(SetEvent(h));
        HANDLE copy = nullptr;
        EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                                     DUPLICATE_SAME_ACCESS));
        EXPECT_EQ(platform::HandleToFd(h), -1);
    }
    EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_FAILED);
}

// Closing one handle from many threads at once deletes it once.
TEST(Handles, OneHandleClosedByManyThreadsIsClosedOnce) {
    for (int round = 0; round < 50; ++round) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<int> closed{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                if (CloseHandle(event)) ++closed;
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(closed.load(), 1);
    }
}

TEST(Handles, ClosedServiceManagerHandlesAreRefused) {
    auto foreign = std::make_unique<long[]>(8);
    SC_HANDLE fake = reinterpret_cast<SC_HANDLE>(foreign.get());
    SetLastError(0);
    EXPECT_FALSE(CloseServiceHandle(fake));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenServiceW(fake, L"x", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

namespace {

// A child running /bin/sleep; its process handle (the thread handle is
// closed), or nullptr.
HANDLE StartSleeper() {
    wchar_t line[] = L"/bin/sleep 60";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// A child that has ended (and been waited for).
HANDLE EndedSleeper() {
    HANDLE p = StartSleeper();
    if (!p) return nullptr;
    TerminateProcess(p, 1);
    WaitForSingleObject(p, 30000);
    return p;
}

}  // namespace

// A wait for any of several objects answers the first one in the list that
// is signalled: events (an auto-reset one is taken by the wait that answers
// it, and only by that one), ended processes, beside objects that never are
// (a running child, this process itself, which has no descriptor to poll).
TEST(Handles, AWaitForAnyAnswersTheFirstSignalledObject) {
    HANDLE unset = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE autoSet = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE manualSet = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE running = StartSleeper();
    HANDLE ended = EndedSleeper();
    HANDLE self = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    ASSERT_TRUE(unset && autoSet && manualSet && running && ended && self);

    struct Case {
        const char* name;
        std::vector<HANDLE> handles;
        DWORD ms;
        DWORD expected;
    };
    const Case cases[] = {
        {"nothing signalled", {unset, running, self}, 50, static_cast<DWORD>(WAIT_TIMEOUT)},
        {"an ended process after others", {unset, self, running, ended}, 0, WAIT_OBJECT_0 + 3},
        {"the first of two", {running, ended, manualSet}, 0, WAIT_OBJECT_0 + 1},
        {"an auto-reset event before a manual one", {self, autoSet, manualSet}, 0, WAIT_OBJECT_0 + 1},
        {"the auto-reset event was taken", {self, autoSet, manualSet}, 0, WAIT_OBJECT_0 + 2},
        {"a manual event stays set", {unset, manualSet, ended}, 0, WAIT_OBJECT_0 + 1},
        {"no descriptor to poll, the one signalled first", {self, ended}, 1000, WAIT_OBJECT_0 + 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(c.handles.size()), c.handles.data(), FALSE, c.ms),
                  c.expected)
            << c.name;

    // Many objects, the signalled one last.
    std::vector<HANDLE> many(40, running);
    many.push_back(ended);
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(many.size()), many.data(), FALSE, 0), WAIT_OBJECT_0 + 40);

    // A closed handle fails the wait.
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    HANDLE withClosed[] = {unset, closed};
    EXPECT_EQ(WaitForMultipleObjects(2, withClosed, FALSE, 0), WAIT_FAILED);

    TerminateProcess(running, 1);
    for (HANDLE h : {unset, autoSet, manualSet, running, ended, self}) CloseHandle(h);
}

// A wait that sleeps wakes for the process that ends meanwhile, or the event
// set meanwhile, among others that stay as they are.
TEST(Handles, ASleepingWaitForAnyWakesForWhatHappensMeanwhile) {
    for (bool event : {false, true}) {
        HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE quiet = StartSleeper();
        HANDLE ending = StartSleeper();
        HANDLE self = nullptr;
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS));
        ASSERT_TRUE(wake && quiet && ending);
        std::vector<HANDLE> handles(20, quiet);
        handles.push_back(wake);
        handles.push_back(ending);
        handles.push_back(self);
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (event)
                SetEvent(wake);
            else
                TerminateProcess(ending, 1);
        });
        DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, 60000);
        later.join();
        EXPECT_EQ(r, WAIT_OBJECT_0 + (event ? 20 : 21)) << (event ? "event" : "process");
        TerminateProcess(quiet, 1);
        TerminateProcess(ending, 1);
        for (HANDLE h : {wake, quiet, ending, self}) CloseHandle(h);
    }
}
