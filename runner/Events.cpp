// The runner's evaluation of a program's events: the turn of actions, the
// crash check and the checks of processor and memory use over a window of
// samples of the program's process.
//
// Everything here runs on the supervising thread of the program's service;
// the memory counter takes its own lock for each sample operation.
#include "Framework/System/Win32/Counters.h"
#include "model/Programs.h"
#include "platform/sysinfo.h"
#include "runner/RunTime.h"
#include "runner/RunnerState.h"

namespace Sprocklet {

namespace {

constexpr int32_t kNotFired = 0;
constexpr int32_t kFired = 1;
constexpr int32_t kNotApplicable = 2;

// One record of the processor history: when it was taken (UTC, 100 ns since
// 1601) and the process's kernel and user times then (100 ns).
class CpuSample : public Counters::Sample {
public:
    CpuSample(uint64_t time, uint64_t kernel, uint64_t user) : time(time), kernel(kernel), user(user) {}
    float GetValue() const override { return static_cast<float>(Cpu()); }
    uint64_t Cpu() const { return kernel + user; }

    uint64_t time;
    uint64_t kernel;
    uint64_t user;
};

uint64_t Value64(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// The program's process while it runs; empty otherwise.
Ref<Process> RunningProcessOf(const Ref<Program>& program) {
    if (!program) return Ref<Process>();
    Ref<Process> process = program->GetProcess();
    if (!process || !process->IsRunning()) return Ref<Process>();
    return process;
}

// A window of 0 seconds or one below -1 has no meaning (a list with no room,
// a negative span): such an event is switched off like one with -1.
bool IsSwitchedOff(int32_t durationSeconds) { return durationSeconds <= 0; }

}  // namespace

// The index moves on from the action that ran, after it has returned: a
// reset that the action causes itself (a restart resets every event of the
// program) does not send the turn back to the first action. An exception
// from the action leaves the turn where it was.
void RunnerRunTime::EventFire(AbstractEvent& event, Ref<Program> program) {
    uint32_t count = event.GetCount();
    if (count == 0) return;
    // An index left beyond the list (actions removed since) starts over.
    if (event.m_nextAction < 0 || static_cast<uint32_t>(event.m_nextAction) >= count) event.m_nextAction = 0;
    int32_t index = event.m_nextAction;
    Ref<AbstractEventAction> action = event.ItemAt(static_cast<uint32_t>(index));
    if (action) action->Run(program);
    event.m_lastAction = index;
    count = event.GetCount();
    event.m_nextAction = static_cast<uint32_t>(index + 1) >= count ? 0 : index + 1;
}

int32_t RunnerRunTime::CrashCheck(Event::Crash&, Ref<Program> program) {
    if (!program) return kNotApplicable;
    return RunningProcessOf(program) ? kNotFired : kFired;
}

int32_t RunnerRunTime::HighCpuCheck(Event::HighCPU& event, Ref<Program> program) {
    Ref<Process> process = RunningProcessOf(program);
    if (IsSwitchedOff(event.Duration) || !process) {
        event.Reset(program);
        return kNotApplicable;
    }
    const uint32_t capacity = 3u * static_cast<uint32_t>(event.Duration);
    while (event.m_samples.GetCount() >= capacity) event.m_samples.RemoveAt(0);

    FILETIME creation, exit, kernel, user;
    Ref<CProcess> object = RunnerState::ProcessObjectOf(*process);
    if (!object || !object->GetTimes(&creation, &exit, &kernel, &user)) return kNotApplicable;
    FILETIME nowTime;
    GetSystemTimeAsFileTime(&nowTime);
    const uint64_t now = Value64(nowTime);
    event.m_samples.Add(Ref<Counters::Sample>(new CpuSample(now, Value64(kernel), Value64(user))));

    // From the newest record back until the record before the one reached is
    // Duration seconds old; each interval adds its share of one processor.
    const uint32_t count = event.m_samples.GetCount();
    const CpuSample* newer = static_cast<const CpuSample*>(event.m_samples[count - 1].Get());
    uint32_t intervals = 1;
    double sum = 0.0;
    bool ended = false;
    for (uint32_t i = count - 1; i-- > 0;) {
        const CpuSample* older = static_cast<const CpuSample*>(event.m_samples[i].Get());
        // A newer record without processor time, or two records that the
        // clock does not set apart, add nothing and cannot end the walk.
        if (newer->Cpu() != 0 && newer->time > older->time) {
            sum += static_cast<double>(newer->Cpu() - older->Cpu()) / static_cast<double>(newer->time - older->time);
            if ((now - newer->time) / 10000000u >= static_cast<uint64_t>(event.Duration)) {
                ended = true;
                break;
            }
        }
        newer = older;
        ++intervals;
    }
    if (!ended) return kNotApplicable;

    double average = sum / intervals;
    double threshold = static_cast<double>(static_cast<float>(event.Percent) / 100.0f);
    if (average >= threshold) {
        event.m_samples.RemoveAll();
        return kFired;
    }
    return kNotFired;
}

int32_t RunnerRunTime::HighMemoryCheck(Event::HighMemory& event, Ref<Program> program) {
    Ref<Process> process = RunningProcessOf(program);
    if (IsSwitchedOff(event.Duration) || !process) {
        event.Reset(program);
        return kNotApplicable;
    }
    // An event made in code rather than read from a definition has no
    // counter yet.
    if (!event.m_memoryCounter) event.m_memoryCounter = new Counters::Memory(event.Duration);
    Ref<CProcess> object = RunnerState::ProcessObjectOf(*process);
    if (!object || !event.m_memoryCounter->AddSample(object)) return kNotApplicable;
    float average = event.m_memoryCounter->GetAverage(static_cast<uint32_t>(event.Duration));  // KB
    if (average == -1.0f) return kNotApplicable;

    bool fired = false;
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status)) {
        float ratio = static_cast<float>((average * (1.0 / 1024)) / (status.ullTotalPhys * (1.0 / 1048576)));
        if (ratio > 0 && ratio >= static_cast<float>(event.Percent) / 100.0f) fired = true;
    }
    if (!fired && event.Maximum > 0 && average * (1.0 / 1024) > static_cast<double>(static_cast<float>(event.Maximum)))
        fired = true;
    if (!fired) return kNotFired;
    event.m_memoryCounter->Clear();
    return kFired;
}

}  // namespace Sprocklet
