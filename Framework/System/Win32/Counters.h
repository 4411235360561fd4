// Counters: bounded histories of samples of one process, for its memory use
// (Counters::Memory, KB) and its share of the processors (Counters::
// Processor). The supervising thread adds samples at its own pace; values
// are read from any thread.
//
// Thread safety: every operation on the history takes the counter's lock;
// taking a new sample of the process runs outside it. A counter is owned by
// the record of its process through Ref.
#pragma once

#include <cstdint>

#include "Framework/Array.h"
#include "Framework/Mutex.h"
#include "Framework/Object.h"
#include "Framework/System/Win32/Process.h"

namespace Counters {

// One sample: the time stamp is the time of all processors (idle included,
// 100 ns units) when the sample was made, on the system's 10 ms tick, so that
// two samples within one tick have the same stamp; the clock time is the
// tick count (milliseconds of wall-clock time) then.
class Sample : public Object {
    KV_DECLARE_CLASS(Sample, Object)
public:
    Sample();
    virtual float GetValue() const = 0;
    uint64_t GetTimeStamp() const { return m_timeStamp; }
    uint64_t GetClockTime() const { return m_clockTime; }

protected:
    uint64_t m_timeStamp;
    uint64_t m_clockTime;
};

class MemorySample : public Sample {
public:
    explicit MemorySample(const PROCESS_MEMORY_COUNTERS_EX& counters) : m_counters(counters) {}
    // KB of private usage (of the working set before Windows 5.2).
    float GetValue() const override;
    const PROCESS_MEMORY_COUNTERS_EX& GetCounters() const { return m_counters; }

private:
    PROCESS_MEMORY_COUNTERS_EX m_counters;
};

class ProcessorSample : public Sample {
public:
    ProcessorSample(uint64_t kernel, uint64_t user) : m_kernel(kernel), m_user(user) {}
    // Kernel plus user time of the process, 100 ns units.
    float GetValue() const override { return static_cast<float>(GetTotal()); }
    uint64_t GetTotal() const { return m_kernel + m_user; }

private:
    uint64_t m_kernel;
    uint64_t m_user;
};

class Counter : public Object {
    KV_DECLARE_CLASS(Counter, Object)
public:
    // The default reach: the whole history.
    static constexpr uint32_t kWholeHistory = UINT32_MAX;
    // window: seconds when 5 or more, else 300. The history keeps at most
    // three windows of samples. With a reach (milliseconds of wall-clock
    // time), it keeps only what a reader looking that far back from the
    // newest sample can use: the newest sample at least that old and every
    // newer one (a reach of 0 keeps the newest alone).
    explicit Counter(int32_t windowSeconds, uint32_t reachMs = kWholeHistory);

    // A new sample of the process, empty on failure.
    virtual Ref<Sample> TakeSample(Ref<CProcess> process) = 0;
    // Takes a sample (outside the lock); under the lock drops the oldest when
    // the history is full, then appends the sample. False when none was taken.
    virtual bool AddSample(Ref<CProcess> process);
    virtual float NoValue();
    // -1.0 when the history is empty.
    virtual float GetFirstValue();
    virtual float GetLastValue();
    virtual float GetAverage(uint32_t periodSeconds) = 0;
    // Removes every sample.
    virtual void Clear();

    uint32_t GetWindow() const { return m_window; }
    uint32_t GetCount();

protected:
    // Age of a sample in processor-seconds since the newest one.
    uint32_t AgeOf(const Sample& s) const REQUIRES(m_samples) {
        return static_cast<uint32_t>((m_lastTime - s.GetTimeStamp()) / 10000000u);
    }
    // Age of a sample in seconds of wall-clock time since the newest one.
    uint32_t ClockAgeOf(const Sample& s) const REQUIRES(m_samples) {
        return static_cast<uint32_t>((m_lastClock - s.GetClockTime()) / 1000u);
    }

    Mutex<ObjArray<Ref<Sample>>, 1> m_samples;
    uint32_t m_window;    // set once in the constructor
    uint32_t m_reachMs;   // set once in the constructor
    uint64_t m_lastTime GUARDED_BY(m_samples);
    uint64_t m_lastClock GUARDED_BY(m_samples);
};

class Memory : public Counter {
    KV_DECLARE_CLASS(Memory, Counter)
public:
    explicit Memory(int32_t windowSeconds, uint32_t reachMs = kWholeHistory) : Counter(windowSeconds, reachMs) {}
    Ref<Sample> TakeSample(Ref<CProcess> process) override;
    // The running mean of the samples back to the period (seconds of
    // wall-clock time, however many processors the computer has); -1.0 when
    // the history does not reach that far.
    float GetAverage(uint32_t periodSeconds) override;
};

class Processor : public Counter {
    KV_DECLARE_CLASS(Processor, Counter)
public:
    explicit Processor(int32_t windowSeconds, uint32_t reachMs = kWholeHistory) : Counter(windowSeconds, reachMs) {}
    Ref<Sample> TakeSample(Ref<CProcess> process) override;
    // The mean share of the whole computer's processors (0.0 to 1.0) over
    // the period; 0.0 when the history does not reach that far.
    float GetAverage(uint32_t periodSeconds) override;
    // The share of the whole computer's processors (0.0 to 1.0) between the
    // newest sample and the newest one at least three quarters of the period
    // older by the clock (samples taken by a timer come a little early or
    // late): the same figure whether samples come every half second or every
    // second. 0.0 when the history does not reach that far or the two
    // samples carry no processor time between them.
    float GetShareOver(uint32_t periodMs);
};

}  // namespace Counters
