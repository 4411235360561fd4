// The pause between two rounds of a service body ends at once when the
// service is stopped: a stop never waits for the rest of an interval.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "Framework/System/Win32/ServiceHost.h"

namespace {

// A body that does one round a minute until it is stopped.
class MinuteService : public CSimpleService {
public:
    MinuteService() : CSimpleService(L"minute", L"/kv/minute") {}
    void MarkRunning() { m_running = true; }
    DWORD Run(DWORD, LPWSTR*) override {
        while (WaitWhileRunning(60000)) ++rounds;
        return 0;
    }
    std::atomic<int> rounds{0};
};

TEST(ServiceWait, AStopEndsTheWaitBetweenRoundsAtOnce) {
    MinuteService service;
    EXPECT_FALSE(service.WaitWhileRunning(60000));  // not running: no wait at all
    service.MarkRunning();
    std::future<DWORD> body = std::async(std::launch::async, [&] { return service.Run(0, nullptr); });
    // The body waits its minute; nothing ends it but the stop.
    EXPECT_EQ(body.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    service.Stop();
    // Seconds at most on a loaded machine, far below the minute.
    ASSERT_EQ(body.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(body.get(), 0u);
    EXPECT_EQ(service.rounds.load(), 0);
    EXPECT_FALSE(service.IsRunning());
}

}  // namespace
