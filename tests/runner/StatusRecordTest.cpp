// The runner's own status record, made as the service body makes it: from
// its own process and the calling thread's pseudo handle, on a thread that
// is not the main one.
#include <gtest/gtest.h>

#include <thread>

#include "Framework/System/Win32/Process.h"
#include "runner/StatusRecord.h"

TEST(StatusRecord, TheRunnersOwnThreadPriorityIsItsRealOne) {
    struct Row {
        int set;  // none when THREAD_PRIORITY_ERROR_RETURN
        uint32_t expected;
    } rows[] = {
        {THREAD_PRIORITY_ERROR_RETURN, 0},  // a thread at its base: 0, not the error value
        {THREAD_PRIORITY_BELOW_NORMAL, static_cast<uint32_t>(THREAD_PRIORITY_BELOW_NORMAL)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.set);
        uint32_t priority = 12345;
        std::thread body([&] {
            if (row.set != THREAD_PRIORITY_ERROR_RETURN) {
                ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), row.set));
            }
            Ref<CProcess> self = new CProcess(GetCurrentProcess(), GetCurrentProcessId(), GetCurrentThread(),
                                              GetCurrentThreadId(), true);
            Ref<Kestrevane::ProcessStatus> status = Sprocklet::FillProcessStatus(
                self, Ref<Counters::Memory>(), Ref<Counters::Processor>(), TString<wchar_t>(L"self"));
            priority = status->Priority;
        });
        body.join();
        EXPECT_EQ(priority, row.expected);
    }
}
