// The timed call from a background thread to the user-interface thread: it
// succeeds while the user-interface thread is free, times out while it is
// busy, and never uses freed memory, whichever side ends first. This file
// is also built under AddressSanitizer (gui_uicall_asan_tests).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "gui/shell/core/UiCall.h"

namespace {

// Runs the user-interface thread's event loop until the flag is set.
void PumpUntil(const std::atomic<bool>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void PumpFor(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

TEST(TimedUiCall, RunsOnTheUiThreadWhileItIsFree) {
    QObject target;
    auto payload = std::make_shared<std::vector<int>>();
    std::atomic<bool> done{false};
    bool sent = false;
    std::thread::id ranOn;
    std::thread sender([&] {
        sent = SendWithTimeout(
            &target, [payload, &ranOn] { payload->push_back(7); ranOn = std::this_thread::get_id(); }, 5000);
        done = true;
    });
    PumpUntil(done);
    sender.join();
    EXPECT_TRUE(sent);
    ASSERT_EQ(payload->size(), 1u);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(TimedUiCall, TimesOutWhileTheUiThreadIsBusyAndNeverRunsLater) {
    QObject target;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    bool sent = true;
    auto started = std::chrono::steady_clock::now();
    {
        // The user-interface thread is busy (it does not pump) while the
        // sender waits; the sender and its stack are gone before the queued
        // call is finally looked at.
        std::thread sender([&sent, target = &target, ran] {
            auto payload = std::make_shared<std::vector<char>>(4096, 'x');
            sent = SendWithTimeout(target, [payload, ran] { ran->store(payload->size() == 4096); }, 100);
        });
        sender.join();
    }
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(sent);
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    PumpFor(100);
    EXPECT_FALSE(ran->load()) << "an abandoned call must not run";
}

TEST(TimedUiCall, ACallThatOutlastsItsTimeOutFinishesSafelyAfterTheSenderLeft) {
    QObject target;
    auto result = std::make_shared<std::vector<int>>();
    auto senderDone = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> inCall{false};
    bool sent = true;
    std::thread sender([&, senderDone] {
        sent = SendWithTimeout(
            &target,
            [result, senderDone, &inCall] {
                inCall = true;
                // Runs on until the sender has given up and gone.
                auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!*senderDone && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                result->assign(1000, 1);
            },
            300);
        *senderDone = true;
    });
    PumpUntil(inCall);  // the call starts and blocks this thread until the sender left
    sender.join();
    EXPECT_FALSE(sent);
    EXPECT_TRUE(*senderDone);
    EXPECT_EQ(result->size(), 1000u);
}

TEST(TimedUiCall, ACallFromTheUiThreadRunsAtOnce) {
    QObject target;
    int value = 0;
    EXPECT_TRUE(SendWithTimeout(&target, [&value] { value = 5; }, 0));
    EXPECT_EQ(value, 5);
}

TEST(TimedUiCall, ATargetDestroyedBeforeTheCallRanDropsIt) {
    auto* target = new QObject();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> done{false};
    std::atomic<bool> starting{false};
    bool sent = true;
    std::thread sender([&, target, ran] {
        starting = true;
        sent = SendWithTimeout(target, [ran] { ran->store(true); }, 1000);
        done = true;
    });
    // The call is queued right after the sender starts; the target goes
    // before this thread looks at its queue.
    while (!starting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    delete target;
    PumpUntil(done);
    sender.join();
    EXPECT_FALSE(sent);
    EXPECT_FALSE(ran->load());
}

TEST(TimedUiCall, ManySendersAtOnceEachGetTheirAnswer) {
    QObject target;
    constexpr int kSenders = 8;
    std::atomic<int> finished{0};
    std::atomic<int> succeeded{0};
    auto total = std::make_shared<std::atomic<int>>(0);
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i)
        senders.emplace_back([&, i] {
            for (int n = 0; n < 20; ++n)
                if (SendWithTimeout(&target, [total, i] { *total += i; }, 5000)) ++succeeded;
            ++finished;
        });
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (finished < kSenders) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        done = true;
    });
    PumpUntil(done);
    for (std::thread& t : senders) t.join();
    watcher.join();
    EXPECT_EQ(succeeded, kSenders * 20);
    EXPECT_EQ(total->load(), 20 * (kSenders * (kSenders - 1) / 2));
}
