// A watched process: the watch tells that the very process it was made for
// still runs, and says no once it has ended (a zombie included, whose /proc
// entry still shows the same start time) or when the pid named another
// process when the watch was made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/netif.h"

TEST(ProcessWatch, TellsWhileTheVeryProcessRunsAndNotAfterItEnds) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    uint32_t pid = static_cast<uint32_t>(child);
    uint64_t started = platform::ProcessStartTime(pid);
    ASSERT_NE(started, 0u);
    platform::ProcessWatch watch(pid, started);
    EXPECT_TRUE(watch.Running());
    EXPECT_EQ(watch.Pid(), pid);
    // Another start time under the same pid is another process.
    EXPECT_FALSE(platform::ProcessWatch(pid, started + 1).Running());
    EXPECT_FALSE(platform::ProcessWatch(0, started).Running());

    ASSERT_EQ(kill(child, SIGKILL), 0);
    // Ended but not yet reaped: the start time alone would still match.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (watch.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(watch.Running());
    EXPECT_EQ(platform::ProcessStartTime(pid), started);
    EXPECT_FALSE(platform::ProcessWatch(pid, started).Running());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(watch.Running());
    EXPECT_FALSE(platform::ProcessWatch(pid, started).Running());
}
