// Thread objects: the state machine under races, stopping with and without
// force, self-suspension, and threads abandoned by a forced stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Framework/Thread.h"
#include "platform/errors.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs fn on its own thread; a call that does not finish within limit means
// the code under test hung, and the test program stops with a message rather
// than waiting for the suite's time-out.
template <class F>
auto WithinLimit(F fn, const char* what, std::chrono::seconds limit = 60s) {
    using R = decltype(fn());
    auto promise = std::make_shared<std::promise<R>>();
    auto result = promise->get_future();
    std::thread([promise, fn]() mutable { promise->set_value(fn()); }).detach();
    if (result.wait_for(limit) != std::future_status::ready) {
        fprintf(stderr, "hung: %s\n", what);
        std::abort();
    }
    return result.get();
}

enum class Mode {
    Return,          // returns at once
    LoopUntilStop,   // loops until the state is 16
    IgnoreStop,      // runs until the test releases it
    SuspendThenLoop  // suspends itself once, then loops until the state is 16
};

std::atomic<int> g_destroyed{0};

class Worker : public SimpleThread<Object> {
public:
    explicit Worker(Mode body) : m_body(body) {}
    ~Worker() override { ++g_destroyed; }

    DWORD Run() override {
        ++runs;
        switch (m_body) {
            case Mode::Return:
                break;
            case Mode::LoopUntilStop:
                while (GetState() != ThreadStopRequested) std::this_thread::sleep_for(1ms);
                break;
            case Mode::IgnoreStop:
                while (!release) std::this_thread::sleep_for(1ms);
                break;
            case Mode::SuspendThenLoop:
                suspendResult = Suspend();
                resumed = true;
                while (GetState() != ThreadStopRequested) std::this_thread::sleep_for(1ms);
                break;
        }
        ++finished;
        return 7;  // SimpleThread's exit code is 0 whatever Run returns
    }

    // The state lock, for tests that hold the thread procedure back.
    MutexBase& StateLock() { return m_state; }
    // A duplicate of the current thread handle (null without one).
    HANDLE DuplicateThread() {
        MutexLock lock(m_state);
        HANDLE dup = nullptr;
        if (m_thread.IsValid())
            DuplicateHandle(GetCurrentProcess(), m_thread.Get(), GetCurrentProcess(), &dup, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
        return dup;
    }

    void SetMode(Mode b) { m_body = b; }

    std::atomic<int> runs{0};
    std::atomic<int> finished{0};
    std::atomic<bool> release{false};
    std::atomic<bool> resumed{false};
    std::atomic<int32_t> suspendResult{-99};

private:
    std::atomic<Mode> m_body;
};

TEST(Thread, NewObjectIsStoppedWithoutThread) {
    Worker w(Mode::Return);
    EXPECT_EQ(w.GetState(), ThreadStopped);
    EXPECT_FALSE(w.HasThread());
    EXPECT_STREQ(w.GetClassName(), "SimpleThread");
    EXPECT_TRUE(w.IsKindOf("Thread"));
    EXPECT_TRUE(w.Stop(0, false));  // a stopped object answers at once
}

TEST(Thread, StopBeforeTheProcedureBeginsSkipsTheBody) {
    Worker w(Mode::Return);
    {
        // Holding the state lock keeps the new thread's procedure from
        // reading the state until Stop has asked for the end.
        MutexLock lock(w.StateLock());
        ASSERT_TRUE(w.Start());
        EXPECT_EQ(w.GetState(), ThreadStarting);
        EXPECT_FALSE(w.Stop(0, false));
        EXPECT_EQ(w.GetState(), ThreadStopRequested);
    }
    EXPECT_TRUE(w.Stop(INFINITE, false));
    EXPECT_EQ(w.runs, 0);
    EXPECT_EQ(w.GetState(), ThreadStopped);
    EXPECT_FALSE(w.HasThread());
}

TEST(Thread, StartStopRacesAlwaysEndStopped) {
    // Stop right after Start, racing the procedure: whichever wins, the body
    // runs at most once per start and the object ends stopped.
    Worker w(Mode::LoopUntilStop);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        int before = w.finished;
        ASSERT_TRUE(w.Start());
        ASSERT_TRUE(w.Stop(INFINITE, false));
        EXPECT_EQ(w.GetState(), ThreadStopped);
        EXPECT_FALSE(w.HasThread());
        EXPECT_LE(w.finished - before, 1);
    }
    EXPECT_EQ(w.runs, w.finished);
}

TEST(Thread, ConcurrentStartersAndStoppersNeverHang) {
    Worker w(Mode::LoopUntilStop);
    bool stopped = WithinLimit([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) {
                    if ((i + t) % 2)
                        w.Start();
                    else
                        w.Stop(INFINITE, false);
                }
            });
        for (auto& t : threads) t.join();
        return w.Stop(INFINITE, false);
    }, "start/stop race");
    EXPECT_TRUE(stopped);
    EXPECT_EQ(w.GetState(), ThreadStopped);
    EXPECT_FALSE(w.HasThread());
    EXPECT_EQ(w.runs, w.finished);
}

TEST(Thread, StopOnABodyThatIgnoresTheRequest) {
    struct Row {
        bool force;
        bool result;
        enumThreadState state;
        bool hasThread;
    };
    const Row rows[] = {{false, false, ThreadStopRequested, true}, {true, true, ThreadStopped, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.force ? "force" : "no force");
        Ref<Worker> w = new Worker(Mode::IgnoreStop);
        ASSERT_TRUE(w->Start());
        ASSERT_TRUE(WaitFor([&] { return w->runs == 1; }, 10000, 1));
        auto start = Clock::now();
        EXPECT_EQ(w->Stop(300, row.force), row.result);
        auto took = Clock::now() - start;
        EXPECT_GE(took, 250ms);
        EXPECT_LT(took, 10s);
        EXPECT_EQ(w->GetState(), row.state);
        EXPECT_EQ(w->HasThread(), row.hasThread);
        EXPECT_EQ(w->finished, 0);  // the thread itself runs on
        w->release = true;
        ASSERT_TRUE(WaitFor([&] { return w->finished == 1; }, 10000, 1));
        if (!row.force) {
            EXPECT_TRUE(w->Stop(INFINITE, false));
        }
        ASSERT_TRUE(WaitFor([&] { return w->GetState() == ThreadStopped && !w->HasThread(); }, 10000, 1));
    }
}

TEST(Thread, StartTwiceAndAgainAfterTheEnd) {
    Worker w(Mode::LoopUntilStop);
    ASSERT_TRUE(w.Start());
    EXPECT_FALSE(w.Start());
    ASSERT_TRUE(WaitFor([&] { return w.runs == 1; }, 10000, 1));
    EXPECT_FALSE(w.Start());
    ASSERT_TRUE(w.Stop(INFINITE, false));
    EXPECT_EQ(w.runs, 1);

    w.SetMode(Mode::Return);
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(WaitFor([&] { return w.GetState() == ThreadStopped && !w.HasThread(); }, 10000, 1));
    EXPECT_EQ(w.runs, 2);
    ASSERT_TRUE(w.Start());  // a body that ended by itself also frees the object
    ASSERT_TRUE(WaitFor([&] { return w.finished == 3; }, 10000, 1));
    ASSERT_TRUE(w.Stop(INFINITE, false));
    EXPECT_EQ(w.runs, 3);
}

TEST(Thread, ResumeAndSuspendOutsideTheirStates) {
    Worker w(Mode::LoopUntilStop);
    EXPECT_EQ(w.Resume(), -1);  // no thread
    EXPECT_EQ(w.Suspend(), -1);
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(WaitFor([&] { return w.GetState() == ThreadRunning; }, 10000, 1));
    EXPECT_EQ(w.Resume(), -1);  // running, not suspended
    EXPECT_EQ(w.Suspend(), -1);  // another thread may not suspend it
    EXPECT_EQ(w.GetState(), ThreadRunning);
    ASSERT_TRUE(w.Stop(INFINITE, false));
}

TEST(Thread, SuspendsItselfAndIsResumed) {
    Worker w(Mode::SuspendThenLoop);
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(WaitFor([&] { return w.GetState() == ThreadSuspended; }, 10000, 1));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(w.resumed);
    EXPECT_EQ(w.Resume(), 1);
    ASSERT_TRUE(WaitFor([&] { return w.resumed.load(); }, 10000, 1));
    EXPECT_EQ(w.suspendResult, 0);
    EXPECT_EQ(w.GetState(), ThreadRunning);
    ASSERT_TRUE(w.Stop(INFINITE, false));
}

TEST(Thread, StopOnASuspendedThreadResumesItFirst) {
    Worker w(Mode::SuspendThenLoop);
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(WaitFor([&] { return w.GetState() == ThreadSuspended; }, 10000, 1));
    EXPECT_TRUE(WithinLimit([&] { return w.Stop(INFINITE, false); }, "stop of a suspended thread"));
    EXPECT_TRUE(w.resumed);
    EXPECT_EQ(w.GetState(), ThreadStopped);
}

// A body that suspends itself over and over while another thread resumes it
// as fast as it can: a resume that lands between the state change and the
// thread's blocking must not be lost.
class Sleeper : public SimpleThread<Object> {
public:
    DWORD Run() override {
        for (int i = 0; i < 2000; ++i)
            if (Suspend() < 0) ++failures;
        done = true;
        return 0;
    }
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
};

TEST(Thread, ResumeRacingSuspendIsNeverLost) {
    Sleeper s;
    ASSERT_TRUE(s.Start());
    EXPECT_TRUE(WithinLimit(
        [&] {
            while (!s.done) s.Resume();
            return s.Stop(INFINITE, false);
        },
        "a resume was lost"));
    EXPECT_EQ(s.failures, 0);
}

TEST(Thread, SimpleThreadEndsWithCodeZeroAndStateStopped) {
    Worker w(Mode::IgnoreStop);
    ASSERT_TRUE(w.Start());
    HANDLE dup = w.DuplicateThread();
    ASSERT_NE(dup, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(dup, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    w.release = true;
    ASSERT_EQ(WaitForSingleObject(dup, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(dup, &code));
    EXPECT_EQ(code, 0u);  // Run returned 7
    // The handle is signalled after the procedure has let go of the object.
    EXPECT_EQ(w.GetState(), ThreadStopped);
    EXPECT_FALSE(w.HasThread());
    CloseHandle(dup);
}

// A target with both kinds of body: the exit code is the last body's.
class Target : public Object {
    KV_DECLARE_CLASS(Target, Object)
public:
    DWORD Twice(int n) {
        argument = n;
        return static_cast<DWORD>(n * 2);
    }
    DWORD Plain() {
        plainRan = true;
        return 99;
    }
    std::atomic<int> argument{0};
    std::atomic<bool> plainRan{false};
};

class Probe : public Thread<Target, int, Object> {
public:
    using Thread::Thread;
    HANDLE DuplicateThread() {
        MutexLock lock(m_state);
        HANDLE dup = nullptr;
        DuplicateHandle(GetCurrentProcess(), m_thread.Get(), GetCurrentProcess(), &dup, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        return dup;
    }
    MutexBase& StateLock() { return m_state; }
};

TEST(Thread, BodiesAndExitCodes) {
    struct Row {
        const char* name;
        bool withArgument;
        bool plain;
        DWORD code;
    };
    const Row rows[] = {
        {"argument only", true, false, 42},
        {"plain only", false, true, 99},
        {"both: the plain body runs last", true, true, 99},
        {"none", false, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Target target;
        Probe t;
        t.SetTarget(&target);
        if (row.withArgument) t.SetBody(&Target::Twice, 21);
        if (row.plain) t.SetBody(&Target::Plain);
        HANDLE dup;
        {
            MutexLock lock(t.StateLock());  // the thread cannot end before the duplicate exists
            ASSERT_TRUE(t.Start());
            dup = t.DuplicateThread();
        }
        ASSERT_NE(dup, nullptr);
        ASSERT_EQ(WaitForSingleObject(dup, 10000), WAIT_OBJECT_0);
        DWORD code = 12345;
        ASSERT_TRUE(GetExitCodeThread(dup, &code));
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(target.argument, row.withArgument ? 21 : 0);
        EXPECT_EQ(target.plainRan, row.plain);
        CloseHandle(dup);
        EXPECT_TRUE(t.Stop(INFINITE, false));
    }
}

TEST(Thread, AbandonedThreadKeepsItsCountedObjectAlive) {
    g_destroyed = 0;
    Ref<Worker> w = new Worker(Mode::IgnoreStop);
    Worker* raw = w.Get();
    ASSERT_TRUE(w->Start());
    ASSERT_TRUE(WaitFor([&] { return raw->runs == 1; }, 10000, 1));
    ASSERT_TRUE(w->Stop(50, true));
    w = nullptr;  // the caller's last reference goes while the body still runs
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(g_destroyed, 0);
    raw->release = true;  // still alive: the running thread holds it
    ASSERT_TRUE(WaitFor([&] { return g_destroyed == 1; }, 10000, 1));
}

TEST(Thread, AbandonedThreadLeavesALaterThreadAlone) {
    Ref<Worker> w = new Worker(Mode::IgnoreStop);
    ASSERT_TRUE(w->Start());
    ASSERT_TRUE(WaitFor([&] { return w->runs == 1; }, 10000, 1));
    ASSERT_TRUE(w->Stop(50, true));
    EXPECT_EQ(w->GetState(), ThreadStopped);

    // A second thread on the same object; the first one then ends.
    w->SetMode(Mode::LoopUntilStop);
    ASSERT_TRUE(w->Start());
    ASSERT_TRUE(WaitFor([&] { return w->runs == 2; }, 10000, 1));
    w->release = true;
    ASSERT_TRUE(WaitFor([&] { return w->finished == 1; }, 10000, 1));
    std::this_thread::sleep_for(50ms);
    // The first thread's end did not clear the second thread's handle or state.
    EXPECT_TRUE(w->HasThread());
    EXPECT_EQ(w->GetState(), ThreadRunning);
    EXPECT_TRUE(w->Stop(INFINITE, false));
    EXPECT_EQ(w->finished, 2);
    EXPECT_EQ(w->GetState(), ThreadStopped);
}

}  // namespace
