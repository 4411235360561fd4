#include "Framework/System/Win32/Counters.h"

#include "Framework/Version.h"

namespace Counters {

namespace {
uint64_t Value64(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
}  // namespace

Sample::Sample() : m_timeStamp(0), m_clockTime(GetTickCount64()) {
    // The time of every processor, idle included, is the clock's time on the
    // system's 10 ms tick times the processors online: what the system's own
    // kernel-plus-user figures add up to, without asking the system for them
    // (it renders them for every processor and interrupt on each request,
    // while a runner samples each of its programs twice a second).
    m_timeStamp = (m_clockTime / 10 * 10) * 10000ull * GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
}

float MemorySample::GetValue() const {
    uint64_t bytes = GetWindowsVersion() >= 0x502 ? static_cast<uint64_t>(m_counters.PrivateUsage)
                                                  : static_cast<uint64_t>(m_counters.WorkingSetSize);
    return static_cast<float>(bytes / 1024);
}

Counter::Counter(int32_t windowSeconds, uint32_t reachMs)
    : m_window(windowSeconds >= 5 ? static_cast<uint32_t>(windowSeconds) : 300u),
      m_reachMs(reachMs),
      m_lastTime(0),
      m_lastClock(0) {}

bool Counter::AddSample(Ref<CProcess> process) {
    Ref<Sample> sample = TakeSample(process);
    MutexLock lock(m_samples);
    ObjArray<Ref<Sample>>& list = m_samples.Value();
    if (list.GetCount() == 3 * m_window) list.RemoveAt(0);
    if (!sample) return false;
    m_lastTime = sample->GetTimeStamp();
    m_lastClock = sample->GetClockTime();
    list.Add(sample);
    // The oldest goes while the one after it is already as old as the reach:
    // no reader within the reach picks it.
    if (m_reachMs != kWholeHistory)
        while (list.GetCount() > 1 && list[1]->GetClockTime() + m_reachMs <= m_lastClock) list.RemoveAt(0);
    return true;
}

float Counter::NoValue() {
    MutexLock lock(m_samples);
    return -1.0f;
}

float Counter::GetFirstValue() {
    MutexLock lock(m_samples);
    ObjArray<Ref<Sample>>& list = m_samples.Value();
    return list.GetCount() ? list[0]->GetValue() : -1.0f;
}

float Counter::GetLastValue() {
    MutexLock lock(m_samples);
    ObjArray<Ref<Sample>>& list = m_samples.Value();
    return list.GetCount() ? list[list.GetCount() - 1]->GetValue() : -1.0f;
}

void Counter::Clear() {
    MutexLock lock(m_samples);
    m_samples.Value().RemoveAll();
}

uint32_t Counter::GetCount() {
    MutexLock lock(m_samples);
    return m_samples.Value().GetCount();
}

Ref<Sample> Memory::TakeSample(Ref<CProcess> process) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    if (!process || !process->GetMemoryCounters(&counters)) return {};
    return new MemorySample(counters);  // its time stamp follows the read
}

float Memory::GetAverage(uint32_t period) {
    MutexLock lock(m_samples);
    ObjArray<Ref<Sample>>& list = m_samples.Value();
    float running = 0.0f;
    const Sample* newer = nullptr;
    for (uint32_t i = list.GetCount(); i-- > 0;) {
        const Sample& s = *list[i];
        if (!newer) {
            running = s.GetValue();
        } else {
            running = (s.GetValue() + running) * 0.5f;
            if (ClockAgeOf(*newer) >= period) return running;
        }
        newer = &s;
    }
    return -1.0f;
}

Ref<Sample> Processor::TakeSample(Ref<CProcess> process) {
    FILETIME creation, exit, kernel, user;
    if (!process || !process->GetTimes(&creation, &exit, &kernel, &user)) return {};
    return new ProcessorSample(Value64(kernel), Value64(user));
}

float Processor::GetAverage(uint32_t period) {
    MutexLock lock(m_samples);
    ObjArray<Ref<Sample>>& list = m_samples.Value();
    float sum = 0.0f;
    uint32_t k = 0;
    for (uint32_t i = list.GetCount(); i-- > 0; ++k) {
        if (k == 0) continue;
        const auto& c = static_cast<const ProcessorSample&>(*list[i]);
        const auto& n = static_cast<const ProcessorSample&>(*list[i + 1]);
        uint64_t elapsed = n.GetTimeStamp() - c.GetTimeStamp();
        // Two samples within one clock tick of the system's times have no
        // interval between them: such a pair adds nothing.
        if (n.GetTimeStamp() != 0 && n.GetTotal() != 0 && elapsed != 0) {
            uint64_t used = n.GetTotal() - c.GetTotal();
            sum += static_cast<float>(used) / static_cast<float>(elapsed);
        }
        if (AgeOf(n) >= period) return sum / static_cast<float>(k);
    }
    return 0.0f;
}

float Processor::GetShareOver(uint32_t periodMs) {
    MutexLock lock(m_samples);
    ObjArray<Ref<Sample>>& list = m_samples.Value();
    uint32_t count = list.GetCount();
    if (count < 2) return 0.0f;
    const auto& newest = static_cast<const ProcessorSample&>(*list[count - 1]);
    uint64_t reach = static_cast<uint64_t>(periodMs) * 3 / 4;
    for (uint32_t i = count - 1; i-- > 0;) {
        const auto& older = static_cast<const ProcessorSample&>(*list[i]);
        if (newest.GetClockTime() < older.GetClockTime() + reach) continue;
        uint64_t elapsed = newest.GetTimeStamp() - older.GetTimeStamp();
        if (newest.GetTotal() == 0 || elapsed == 0 || newest.GetTotal() < older.GetTotal()) return 0.0f;
        return static_cast<float>(newest.GetTotal() - older.GetTotal()) / static_cast<float>(elapsed);
    }
    return 0.0f;
}

}  // namespace Counters
