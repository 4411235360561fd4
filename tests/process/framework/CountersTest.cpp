// Counters over real processes, and the averaging rules over samples with
// chosen time stamps.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <utility>
#include <vector>

#include "Framework/System/Win32/Counters.h"
#include "Framework/Version.h"
#include "tests/process/ProcessSupport.h"

namespace {

// Samples with chosen time stamps and values.
class FixedProcessorSample : public Counters::ProcessorSample {
public:
    FixedProcessorSample(uint64_t stamp, uint64_t total) : ProcessorSample(0, total) { m_timeStamp = stamp; }
    FixedProcessorSample(uint64_t stamp, uint64_t total, uint64_t clockMs) : ProcessorSample(0, total) {
        m_timeStamp = stamp;
        m_clockTime = clockMs;
    }
};
class FixedMemorySample : public Counters::MemorySample {
public:
    // stamp: processor time (100 ns); the clock time is the same span of
    // wall-clock time unless given.
    FixedMemorySample(uint64_t stamp, size_t kb, uint64_t clockMs = ~0ull) : MemorySample(Make(kb)) {
        m_timeStamp = stamp;
        m_clockTime = clockMs == ~0ull ? stamp / 10000 : clockMs;
    }
    static PROCESS_MEMORY_COUNTERS_EX Make(size_t kb) {
        PROCESS_MEMORY_COUNTERS_EX c{};
        c.PrivateUsage = kb * 1024;
        c.WorkingSetSize = kb * 1024;
        return c;
    }
};

// A counter that takes its samples from a queue.
template <class Base>
class Fed : public Base {
public:
    explicit Fed(int32_t window, uint32_t reachMs = Counters::Counter::kWholeHistory) : Base(window, reachMs) {}
    std::deque<Ref<Counters::Sample>> queue;
    Ref<Counters::Sample> TakeSample(Ref<CProcess>) override {
        if (queue.empty()) return {};
        Ref<Counters::Sample> s = queue.front();
        queue.pop_front();
        return s;
    }
};

constexpr uint64_t kSecond = 10000000;

TEST(Counters, WindowAndHistoryBound) {
    struct Row {
        int32_t window;
        uint32_t expected;
    } rows[] = {{4, 300}, {0, 300}, {-7, 300}, {5, 5}, {60, 60}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.window);
        Counters::Memory m(r.window);
        EXPECT_EQ(m.GetWindow(), r.expected);
    }
    Fed<Counters::Memory> m(5);
    for (int i = 1; i <= 20; ++i) m.queue.push_back(new FixedMemorySample(i * kSecond, i));
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(m.AddSample(Ref<CProcess>()));
    EXPECT_EQ(m.GetCount(), 15u);
    EXPECT_FLOAT_EQ(m.GetFirstValue(), 6.0f);
    EXPECT_FLOAT_EQ(m.GetLastValue(), 20.0f);
    EXPECT_FALSE(m.AddSample(Ref<CProcess>()));  // no sample: the oldest still went
    EXPECT_EQ(m.GetCount(), 14u);
    m.Clear();
    EXPECT_EQ(m.GetCount(), 0u);
    EXPECT_FLOAT_EQ(m.GetLastValue(), -1.0f);
    EXPECT_FLOAT_EQ(m.GetFirstValue(), -1.0f);
}

TEST(Counters, AveragesWithTooFewSamples) {
    Fed<Counters::Memory> m(300);
    Fed<Counters::Processor> p(300);
    EXPECT_FLOAT_EQ(m.GetAverage(1), -1.0f);
    EXPECT_FLOAT_EQ(p.GetAverage(1), 0.0f);
    m.queue.push_back(new FixedMemorySample(kSecond, 100));
    p.queue.push_back(new FixedProcessorSample(kSecond, 100));
    m.AddSample(Ref<CProcess>());
    p.AddSample(Ref<CProcess>());
    EXPECT_FLOAT_EQ(m.GetAverage(1), -1.0f);
    EXPECT_FLOAT_EQ(p.GetAverage(1), 0.0f);
}

TEST(Counters, MemoryAverageIsARunningMeanBackToThePeriod) {
    Fed<Counters::Memory> m(300);
    for (int i = 1; i <= 3; ++i) m.queue.push_back(new FixedMemorySample(i * kSecond, i * 100));
    for (int i = 0; i < 3; ++i) m.AddSample(Ref<CProcess>());
    EXPECT_FLOAT_EQ(m.GetAverage(1), 175.0f);  // 300, then (200+300)/2, then (100+250)/2
    EXPECT_FLOAT_EQ(m.GetAverage(0), 250.0f);
    EXPECT_FLOAT_EQ(m.GetAverage(5), -1.0f);   // the history does not reach back 5 s
}

// A memory window is seconds of wall-clock time: on a computer of eight
// processors the system's processor time runs eight times as fast, which
// must not shorten the window.
TEST(Counters, MemoryPeriodIsWallClockTime) {
    Fed<Counters::Memory> m(300);
    for (int i = 0; i < 4; ++i) m.queue.push_back(new FixedMemorySample(8 * i * kSecond, 100, 1000 * i));
    for (int i = 0; i < 4; ++i) m.AddSample(Ref<CProcess>());
    EXPECT_FLOAT_EQ(m.GetAverage(2), 100.0f);
    EXPECT_FLOAT_EQ(m.GetAverage(3), -1.0f);  // 16 processor-seconds back, but only 2 s of the clock
}

// Two samples taken within one clock tick have the same time stamp; the pair
// is skipped instead of dividing by zero.
TEST(Counters, ProcessorShareSkipsSamplesWithinOneTick) {
    Fed<Counters::Processor> p(300);
    p.queue.push_back(new FixedProcessorSample(10 * kSecond, 1 * kSecond));
    p.queue.push_back(new FixedProcessorSample(10 * kSecond, 1 * kSecond));
    p.queue.push_back(new FixedProcessorSample(20 * kSecond, 3 * kSecond));
    for (int i = 0; i < 3; ++i) p.AddSample(Ref<CProcess>());
    float share = p.GetAverage(1);
    EXPECT_TRUE(std::isfinite(share));
    EXPECT_FLOAT_EQ(share, 0.1f);  // 0.2 over one pair, counted over two steps
    EXPECT_FLOAT_EQ(p.GetAverage(100), 0.0f);
}

// The processor share is the process's time over the time every processor
// of the computer was busy, averaged over the pairs of samples back to the
// period (seconds of that busy time).
TEST(Counters, ProcessorShareOfFedSamples) {
    struct Row {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> samples;  // (busy time, process time) in seconds
        uint32_t period;
        float share;
    } rows[] = {
        {"all the busy time", {{10, 1}, {11, 2}}, 0, 1.0f},
        {"half of it over two pairs", {{10, 1}, {12, 2}, {14, 3}}, 1, 0.5f},
        {"none of it", {{10, 1}, {20, 1}}, 0, 0.0f},
        {"idle lately, over the last pair", {{10, 0}, {12, 2}, {14, 2}}, 0, 0.0f},
        {"idle lately, over both pairs", {{10, 0}, {12, 2}, {14, 2}}, 1, 0.5f},
        {"history shorter than the period", {{10, 1}, {11, 2}}, 5, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fed<Counters::Processor> p(300);
        for (const auto& [busy, own] : row.samples) p.queue.push_back(new FixedProcessorSample(busy * kSecond, own * kSecond));
        for (size_t i = 0; i < row.samples.size(); ++i) ASSERT_TRUE(p.AddSample(Ref<CProcess>()));
        EXPECT_FLOAT_EQ(p.GetAverage(row.period), row.share);
    }
}

// The share over the last second is the same figure whether the samples
// come every half second or every second: the process's time between the
// newest sample and the newest one about a second older (three quarters of
// the span at least, since timers come a little early or late), over the
// computer's time between them.
TEST(Counters, ProcessorShareOverTheLastSecond) {
    // Eight processors: a second of the clock is eight seconds of their time.
    auto busy = [](uint64_t ms) { return ms * 8 * kSecond / 1000; };
    struct Row {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> samples;  // (clock ms, process time ms)
        float share;
    } rows[] = {
        {"every second, a process busy on one processor", {{0, 0}, {1000, 1000}, {2000, 2000}}, 0.125f},
        {"every half second, the same process", {{0, 0}, {500, 500}, {1000, 1000}, {1500, 1500}}, 0.125f},
        {"every second, idle lately", {{0, 0}, {1000, 1000}, {2000, 1000}}, 0.0f},
        {"every half second, idle lately", {{0, 0}, {500, 500}, {1000, 1000}, {1500, 1000}, {2000, 1000}}, 0.0f},
        {"every half second, busy for the last half of the second",
         {{0, 0}, {500, 0}, {1000, 0}, {1500, 500}},
         0.0625f},
        {"a second's timer that came early", {{0, 0}, {980, 980}}, 0.125f},
        {"only half a second of history", {{0, 0}, {500, 500}}, 0.0f},
        {"a single sample", {{0, 0}}, 0.0f},
        {"a sample on the same tick as the older one", {{1000, 500}, {2000, 1000}, {2000, 1000}}, 0.0625f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fed<Counters::Processor> p(5);
        for (const auto& [clock, own] : row.samples)
            p.queue.push_back(new FixedProcessorSample(busy(clock), own * kSecond / 1000, clock));
        for (size_t i = 0; i < row.samples.size(); ++i) ASSERT_TRUE(p.AddSample(Ref<CProcess>()));
        EXPECT_NEAR(p.GetShareOver(1000), row.share, 1e-6);
    }
    // No processor time in the newest sample (it could not be read): no share.
    Fed<Counters::Processor> p(5);
    p.queue.push_back(new FixedProcessorSample(busy(0), kSecond, 0));
    p.queue.push_back(new FixedProcessorSample(busy(1000), 0, 1000));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(p.AddSample(Ref<CProcess>()));
    EXPECT_FLOAT_EQ(p.GetShareOver(1000), 0.0f);
}

// A counter with a reach keeps only the samples a reader looking that far
// back can use, and gives that reader the very figures of a counter that
// keeps its whole history, however the samples come.
TEST(Counters, AReachKeepsOnlyWhatItsReaderUses) {
    auto busy = [](uint64_t ms) { return ms * 8 * kSecond / 1000; };
    struct Row {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> samples;  // (clock ms, process time ms)
        uint32_t kept;                                       // processor samples kept at the end
    } rows[] = {
        {"every half second", {{0, 0}, {500, 100}, {1000, 300}, {1500, 300}, {2000, 900}, {2500, 1000}}, 3},
        {"every second", {{0, 0}, {1000, 500}, {2000, 700}, {3000, 1700}}, 2},
        {"a timer that came early", {{0, 0}, {980, 900}, {1960, 1000}}, 3},
        {"a burst of passes after half-second ones",
         {{0, 0}, {500, 100}, {1000, 200}, {1010, 210}, {1020, 220}, {1030, 230}, {1040, 240}, {1500, 400}},
         7},
        {"a long pause", {{0, 0}, {500, 200}, {9000, 300}, {9500, 800}}, 3},
        {"samples on one tick", {{0, 0}, {1000, 10}, {1000, 10}, {2000, 500}}, 2},
        {"a single sample", {{0, 0}}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fed<Counters::Processor> whole(300);
        Fed<Counters::Processor> reaching(300, 1000);
        Fed<Counters::Memory> wholeMemory(300);
        Fed<Counters::Memory> newest(300, 0);
        for (const auto& [clock, own] : row.samples) {
            whole.queue.push_back(new FixedProcessorSample(busy(clock), own * kSecond / 1000, clock));
            reaching.queue.push_back(new FixedProcessorSample(busy(clock), own * kSecond / 1000, clock));
            wholeMemory.queue.push_back(new FixedMemorySample(busy(clock), 100 + own, clock));
            newest.queue.push_back(new FixedMemorySample(busy(clock), 100 + own, clock));
            ASSERT_TRUE(whole.AddSample(Ref<CProcess>()));
            ASSERT_TRUE(reaching.AddSample(Ref<CProcess>()));
            ASSERT_TRUE(wholeMemory.AddSample(Ref<CProcess>()));
            ASSERT_TRUE(newest.AddSample(Ref<CProcess>()));
            SCOPED_TRACE(clock);
            for (uint32_t span : {1000u, 800u, 500u})
                EXPECT_FLOAT_EQ(reaching.GetShareOver(span), whole.GetShareOver(span)) << span;
            EXPECT_FLOAT_EQ(newest.GetLastValue(), wholeMemory.GetLastValue());
            EXPECT_EQ(newest.GetCount(), 1u);
        }
        EXPECT_EQ(reaching.GetCount(), row.kept);
        EXPECT_EQ(whole.GetCount(), row.samples.size());
    }
}

TEST(Counters, MemorySampleInKilobytes) {
    PROCESS_MEMORY_COUNTERS_EX c{};
    c.PrivateUsage = 1048576;
    c.WorkingSetSize = 2097152;
    Counters::MemorySample s(c);
    EXPECT_FLOAT_EQ(s.GetValue(), GetWindowsVersion() >= 0x502 ? 1024.0f : 2048.0f);
    EXPECT_TRUE(s.IsKindOf("sample"));
    EXPECT_STREQ(s.GetClassName(), "Sample");
}

TEST(Counters, RealProcessMemoryAndProcessorShare) {
    std::wstring alloc = Quoted(HelperPath()) + L" alloc 32";
    Ref<CProcess> big = new CProcess(alloc.c_str(), nullptr);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    big->GetStartupInfo()->dwFlags = STARTF_USESTDHANDLES;
    big->GetStartupInfo()->hStdOutput = platform::MakeFdHandle(fds[1]);
    ASSERT_TRUE(big->Create(0, nullptr));
    CloseHandle(big->GetStartupInfo()->hStdOutput);
    char buf[6] = {};
    ASSERT_EQ(read(fds[0], buf, 6), 6);
    close(fds[0]);
    Counters::Memory memory(300);
    ASSERT_TRUE(memory.AddSample(big));
    EXPECT_GE(memory.GetLastValue(), 32.0f * 1024);
    big->Terminate(0);
    EXPECT_FALSE(memory.AddSample(big));  // no process: no sample

    // A busy loop's share of the busy time: how large depends on what else
    // the computer runs, so the test waits for a small share, with a deadline.
    std::wstring spin = Quoted(HelperPath()) + L" spin";
    Ref<CProcess> busy = new CProcess(spin.c_str(), nullptr);
    ASSERT_TRUE(busy->Create(0, nullptr));
    Counters::Processor cpu(300);
    float share = 0.0f;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (share <= 0.01f && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(cpu.AddSample(busy));
        share = cpu.GetAverage(1);
        Sleep(100);
    }
    EXPECT_GT(share, 0.01f);
    EXPECT_LT(share, 1.0f);
    busy->Terminate(0);
}

}  // namespace
