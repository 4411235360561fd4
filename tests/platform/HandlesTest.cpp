// Handles that were closed, or never were handles: every call refuses them
// with ERROR_INVALID_HANDLE without reading the memory they point at (the
// sanitizer build shows any such read).
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/handles.h"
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
