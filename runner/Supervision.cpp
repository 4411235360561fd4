// The supervising thread of a service's programs, and the program
// operations it and the actions use: start, stop, pause and the step.
#include "runner/Supervision.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <map>
#include <vector>

#include "Framework/Debug.h"
#include "Framework/RecurringFailure.h"
#include "Framework/System/Win32/ServiceHost.h"
#include "platform/process.h"
#include "net/CaughtError.h"
#include "model/Definition.h"
#include "runner/ChildEnvironment.h"
#include "runner/Messages.h"
#include "runner/ProcessControl.h"
#include "runner/ProgramStates.h"
#include "runner/RunTime.h"
#include "runner/RunnerState.h"
#include "runner/ServiceEvents.h"
#include "remote/StatusTypes.h"

namespace Sprocklet {

namespace {

std::atomic<uint32_t> g_cycleMs{500};

// What the stop of one program takes at most, as the service manager is
// told: the wait for it to end on its request (3 s), then its end by force,
// with room for its stop actions.
constexpr DWORD kProgramStopHintMs = 5000;

// The status list: whether a report reads it, whether a fresh one was asked
// for, and how many lists were handed over (under g_handOverLock, which the
// waiting report's condition shares).
std::atomic<bool> g_listWanted{true};
std::atomic<bool> g_refreshAsked{false};
std::atomic<uint64_t> g_nextReportDue{0};
std::atomic<uint32_t> g_reportInterval{0};
// A report due this much after the next pass's time still takes its list
// from this pass: the report's and the passes' timers are not in step, and
// a list built a little early is better than one a cycle older.
constexpr uint64_t kReportMarginMs = 50;
// A pass that only serves the next report comes this long before it, so
// that the list it hands over is ready, and fresh, when the report reads it.
constexpr uint64_t kReportLeadMs = 50;
PlainMutex g_handOverLock;
std::condition_variable g_handedOver;
uint64_t g_handOvers GUARDED_BY(g_handOverLock) = 0;

// The quiet passes left to the report's thread (see SetQuietPassesByReport).
// g_leftToReport is set by the supervising thread just before it waits with
// every program running quietly, and taken back as soon as its wait ends; a
// report's pass runs under g_passLock while it is set, and gives up between
// two programs when the supervising thread asks for it back (g_takeBack), so
// that a restart never waits for a report's pass. g_watchedPids holds, by the
// program's place, the process the supervising thread waits for (0: none).
std::atomic<bool> g_reportPasses{false};
std::atomic<bool> g_takeBack{false};
std::atomic<bool> g_passAsked{false};
std::atomic<uint64_t> g_reportPassAt{0};
PlainMutex g_passLock;
bool g_leftToReport GUARDED_BY(g_passLock) = false;
std::vector<DWORD> g_watchedPids GUARDED_BY(g_passLock);
// While the passes are left to the report, the supervising thread makes one
// itself when none came for this many cycles (30 s: the report held up by
// its server, up to the connection's own time-out); until then its wait ends
// only for a process that ended or its event, and once every so long to
// find that the report's passes still come.
constexpr uint32_t kReportPassesGraceCycles = 60;

void LeaveToReport(const std::vector<DWORD>& watched) {
    PlainLock lock(g_passLock);
    g_leftToReport = true;
    g_watchedPids = watched;
}

void TakeBackFromReport() {
    g_takeBack.store(true);
    {
        PlainLock lock(g_passLock);
        g_leftToReport = false;
    }
    g_takeBack.store(false);
}

// Left alone at the end of the supervising thread, whatever way it ends.
struct PassesTakenBack {
    ~PassesTakenBack() { TakeBackFromReport(); }
};

void HandOver(Ref<Daemon::ProcessStatuses> statuses) {
    Daemon::SetCurrentProcessStatuses(statuses);
    {
        PlainLock lock(g_handOverLock);
        ++g_handOvers;
    }
    g_handedOver.notify_all();
}

// One counter sample of a program's running process; a process that does not
// run has its counters dropped. True while it runs.
bool SampleCounters(const Ref<Sprocklet::Process>& process) {
    if (!process) return false;
    if (process->IsRunning()) {
        process->UpdateCounters();
        return true;
    }
    process->ResetCounters();
    return false;
}

// The status record of a program's running process (one counter sample is
// added first); empty when it does not run.
Ref<Kestrevane::ProcessStatus> RunningStatusOf(Program& program) {
    Ref<Sprocklet::Process> process = program.Process;
    return SampleCounters(process) ? ProcessStatusOf(*process) : Ref<Kestrevane::ProcessStatus>();
}

// The status record of a program for the list: an empty one when it has no
// process running.
Ref<Kestrevane::ProcessStatus> StatusOf(const Ref<Program>& program) {
    Ref<Kestrevane::ProcessStatus> status = program ? RunningStatusOf(*program) : Ref<Kestrevane::ProcessStatus>();
    return status ? status : Ref<Kestrevane::ProcessStatus>(new Kestrevane::ProcessStatus());
}

using ActionList = ObjArray<Ref<AbstractEventAction>>;

void RunActions(Ref<ActionList> actions, Ref<Program> program) {
    for (uint32_t i = 0; i < actions->GetCount(); ++i) {
        Ref<AbstractEventAction> action = (*actions)[i];
        if (action) action->Run(program);
    }
}

void Report(uint32_t eventId, TStrings<wchar_t> inserts) {
    ReportServiceEvent(EVENTLOG_INFORMATION_TYPE, RunnerMessages::CategoryProcessEvents, eventId, inserts, Ref<Buffer<unsigned char>>());
}

// The process of a program as the wait sees it: a duplicate of its handle
// (so the wait may hold it while a stop on another thread closes the
// process object's own), its id and whether it still ran. Empty handle when
// the program has no process.
struct Watched {
    HANDLE handle = nullptr;
    DWORD pid = 0;
    bool running = false;
};

// The duplicated process handles of one wait, closed when it is done with
// them: after the step of a program whose process ended, so that the step
// (and the restart it may make) comes first.
struct Duplicates {
    std::vector<HANDLE> handles;
    Duplicates() = default;
    Duplicates(const Duplicates&) = delete;
    Duplicates& operator=(const Duplicates&) = delete;
    ~Duplicates() {
        for (HANDLE h : handles) CloseHandle(h);
    }
};

Watched WatchedOf(const Ref<Program>& program) {
    Watched w;
    Ref<Sprocklet::Process> process = program ? program->GetProcess() : Ref<Sprocklet::Process>();
    if (!process) return w;
    MutexLock lock(RunnerState::LockOf(*process));
    Ref<CProcess> object = RunnerState::ProcessObjectOf(*process);
    HANDLE own = object ? object->GetProcessHandle() : nullptr;
    if (!own || own == INVALID_HANDLE_VALUE) return w;
    w.pid = object->GetProcessId();
    w.running = object->IsRunning();
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &w.handle, 0, FALSE, DUPLICATE_SAME_ACCESS))
        w.handle = nullptr;
    return w;
}

// The id of the program's process when it has ended; 0 while it runs or
// when it has none. (Asked under the lock: nothing to hold for a wait.)
DWORD EndedPidOf(const Ref<Program>& program) {
    Ref<Sprocklet::Process> process = program ? program->GetProcess() : Ref<Sprocklet::Process>();
    if (!process) return 0;
    MutexLock lock(RunnerState::LockOf(*process));
    Ref<CProcess> object = RunnerState::ProcessObjectOf(*process);
    HANDLE own = object ? object->GetProcessHandle() : nullptr;
    if (!own || own == INVALID_HANDLE_VALUE) return 0;
    return object->IsRunning() ? 0 : object->GetProcessId();
}

// The first time on the grid of cycles from start that lies after now.
ULONGLONG NextOnGrid(ULONGLONG start, uint32_t cycle, ULONGLONG now) {
    if (cycle == 0 || now < start) return start + cycle;
    return start + ((now - start) / cycle + 1) * cycle;
}

// The same for a reference that may be empty (an empty slot wants nothing).
bool EveryCycleFor(const Ref<Program>& program) { return program && WantsEveryCycle(*program); }

// The id of the program's running process; 0 when it has none or it ended.
DWORD RunningPidOf(const Ref<Program>& program) {
    Ref<Sprocklet::Process> process = program ? program->GetProcess() : Ref<Sprocklet::Process>();
    if (!process) return 0;
    MutexLock lock(RunnerState::LockOf(*process));
    Ref<CProcess> object = RunnerState::ProcessObjectOf(*process);
    if (!object || !object->IsRunning()) return 0;
    return object->GetProcessId();
}

}  // namespace

bool WantsEveryCycle(Program& program) {
    if (!program.Enabled || program.IsStartPending() || program.Schedules || program.Popups) return true;
    // A crash loop's program is stepped until its run has lasted long
    // enough to end the loop (see NoteRunSettled).
    if (IsInRepeats(program)) return true;
    Ref<Sprocklet::Process> process = program.Process;
    if (!process) return true;
    if (program.GetState() == ProgramState::Paused || !process->IsRunning()) return true;
    if (Ref<Events> events = program.Events) {
        static const char* const kQuiet[] = {"Crash", "BeforeProcessStarts", "AfterProcessStarts", "BeforeProcessStops",
                                             "AfterProcessStops"};
        for (uint32_t i = 0; i < events->GetCount(); ++i) {
            Ref<AbstractEvent> event = events->ItemAt(i);
            if (!event) continue;
            bool quiet = false;
            for (const char* name : kQuiet) quiet = quiet || strcmp(event->GetClassName(), name) == 0;
            if (!quiet) return true;
        }
    }
    return false;
}

uint64_t QuietPassDue(uint64_t start, uint32_t cycle, bool listWanted, uint64_t reportDue, uint32_t reportInterval) {
    uint64_t earliest = start + cycle;
    uint64_t latest = start + 2ull * cycle;
    if (!listWanted || reportDue == 0) return latest;
    uint64_t interval = reportInterval ? reportInterval : 2ull * cycle;
    // Just before the report, or before the one after it when this pass
    // already served that one.
    uint64_t at = reportDue > kReportLeadMs ? reportDue - kReportLeadMs : 0;
    if (at < earliest) at += interval;
    return at >= earliest && at <= latest + kReportMarginMs ? at : latest;
}

uint32_t GetSupervisionCycle() { return g_cycleMs.load(); }
void SetSupervisionCycle(uint32_t milliseconds) { g_cycleMs.store(milliseconds); }

bool IsStatusListWanted() { return g_listWanted.load(); }
void SetStatusListWanted(bool wanted) { g_listWanted.store(wanted); }
void SetNextReportDue(uint64_t tickMs, uint32_t intervalMs) {
    g_reportInterval.store(intervalMs);
    g_nextReportDue.store(tickMs);
}

void SetQuietPassesByReport(bool byReport) { g_reportPasses.store(byReport); }

bool ReportQuietPass(Programs* programs, bool list) {
    if (!programs) return false;
    // A failure that comes back at every report takes one line of the log.
    static thread_local RecurringFailure failure;
    try {
        PlainLock lock(g_passLock);
        if (!g_leftToReport) return false;
        Ref<Daemon::ProcessStatuses> statuses = list ? new Daemon::ProcessStatuses() : nullptr;
        bool ask = false;
        for (uint32_t i = 0; i < programs->GetCount(); ++i) {
            if (g_takeBack.load()) return false;
            Ref<Program> program = programs->ItemAt(i);
            if (list) statuses->Add(StatusOf(program));
            if (!program) continue;
            DWORD watched = i < g_watchedPids.size() ? g_watchedPids[i] : 0;
            ask = ask || WantsEveryCycle(*program) || RunningPidOf(program) != watched;
        }
        g_reportPassAt.store(GetTickCount64());
        if (list) {
            g_listWanted.store(true);
            HandOver(statuses);
        }
        if (HANDLE wake = RunnerState::WakeEventOf(*programs); ask && wake) {
            g_passAsked.store(true);
            SetEvent(wake);
        }
        failure.Passed();
        return true;
    } catch (...) {
        // As in a pass: this one is abandoned, the report goes with the list held.
        failure.Ignore(L"The report's pass over the programs was abandoned", Net::CaughtErrorText());
        return false;
    }
}

bool RefreshStatusList(Programs* programs, uint32_t timeoutMs) {
    g_listWanted.store(true);
    HANDLE wake = programs ? RunnerState::WakeEventOf(*programs) : nullptr;
    if (!wake) return false;
    if (!(programs->GetState() & (ThreadStarting | ThreadRunning))) return false;
    PlainUniqueLock lock(g_handOverLock);
    uint64_t before = g_handOvers;
    g_refreshAsked.store(true);
    SetEvent(wake);
    return g_handedOver.wait_for(lock.Native(), std::chrono::milliseconds(timeoutMs),
                                 [&]() REQUIRES(g_handOverLock) { return g_handOvers != before; });
}

// --- programs -----------------------------------------------------------------

bool RunnerRunTime::ProgramsStart(Programs& programs) {
    // Made once, before any thread that waits on it runs.
    if (!programs.m_wakeEvent.IsValid()) programs.m_wakeEvent.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    programs.SimpleThread<SerializableObject>::Start();
    return true;
}

bool RunnerRunTime::ProgramsPauseAll(Programs& programs) {
    if (programs.m_wakeEvent.IsValid()) SetEvent(programs.m_wakeEvent);
    for (uint32_t i = 0; i < programs.GetCount(); ++i) {
        Ref<Program> program = programs.ItemAt(i);
        if (program) program->Pause();
    }
    return true;
}

bool RunnerRunTime::ProgramsStopAll(Programs& programs) {
    // The thread ends first, so no step can start a program being stopped;
    // the event ends its wait at once.
    if (programs.m_wakeEvent.IsValid()) {
        {
            MutexLock lock(programs.m_state);
            enumThreadState s = programs.m_state.Value();
            if (s == ThreadStarting || s == ThreadRunning) programs.m_state.Value() = ThreadStopRequested;
        }
        SetEvent(programs.m_wakeEvent);
    }
    programs.Stop(INFINITE, false);
    // One after another, in their order. Each stop may wait some seconds for
    // a program that ignores its request to end, so the service manager is
    // told before each one that the stop goes on.
    CServiceImpl<CSimpleService>* service = CSimpleService::GetInstance();
    for (uint32_t i = 0; i < programs.GetCount(); ++i) {
        Ref<Program> program = programs.ItemAt(i);
        if (!program) continue;
        if (service) service->ReportStopProgress(kProgramStopHintMs);
        program->Stop();
        // A crash loop's count goes to the log before the end; after the
        // stop, which may find one more end of it that no step has seen
        // (counted with the others, not logged as a new outcome).
        EndProgramRepeats(*program, L"its service stops");
    }
    return true;
}

namespace {

// The supervising thread's state between its steps: when the pass at hand
// began and on which cycle, when the next one is due, whether the passes are
// left to the report's thread meanwhile, and which ended processes the steps
// have already seen.
class Supervisor {
public:
    explicit Supervisor(Programs& programs) : m_programs(programs) {}

    // One pass: every program stepped in order (its record added to the
    // status list when the report wants one), then the next pass planned.
    // False when a stop was asked for.
    bool Pass();
    // Until the next pass is due: the wake event, and the end of any process
    // that no step has seen end, each stepped at once. False when a stop
    // was asked for.
    bool WaitForNextPass();

private:
    bool StopAsked() const { return (m_programs.GetState() & ThreadStopRequested) != 0; }
    // Steps the program at index i of the pass; records it for the list.
    // False when a stop was asked for.
    bool StepInPass(uint32_t i, bool list, bool wanted, Ref<Daemon::ProcessStatuses>& statuses, uint64_t& ends);
    // Steps, at once, the programs before and at index i whose process ended
    // while the pass went on. False when a stop was asked for.
    bool StepEndedSoFar(uint32_t i);
    // When the next pass comes, and whether the report makes it meanwhile.
    void PlanNextPass();
    // A fresh list asked for by a report that found the server again.
    void HandOverIfAsked();
    // One wait for the wake event or a process's end, up to the time left;
    // what woke it is then handled. False when a stop was asked for.
    bool WaitOnce(ULONGLONG now);
    // A program whose process ended (pid): its step, at once.
    bool StepEnded(const Ref<Program>& program, DWORD pid);

    Programs& m_programs;
    // The process of each program whose end a step has already seen: the
    // wait leaves it out, so a program that stays ended is not stepped again
    // before the next pass.
    std::map<Program*, DWORD> m_seenEnd;
    ULONGLONG m_start = 0;
    uint32_t m_cycle = 0;
    ULONGLONG m_due = 0;
    // Whether some program wants the next pass a cycle on; otherwise it
    // comes two cycles on (see QuietPassDue).
    bool m_everyCycle = false;
    bool m_leftToReport = false;
    ULONGLONG m_grace = 0;
    // A failure that comes back every cycle takes one line of the log.
    RecurringFailure m_passFailure, m_listFailure, m_stepFailure;
};

bool Supervisor::Pass() {
    if (StopAsked()) return false;
    m_start = GetTickCount64();
    m_cycle = GetSupervisionCycle();
    g_passAsked.store(false);  // this pass is the one asked for
    m_due = m_start + m_cycle;
    m_everyCycle = false;
    try {
        // The samples only while a report reads the list (see
        // IsStatusListWanted); the list itself only for the report that
        // comes before the next pass (see SetNextReportDue).
        bool wanted = g_listWanted.load();
        uint64_t reportDue = g_nextReportDue.load();
        bool list = wanted && (reportDue == 0 || reportDue <= m_due + kReportMarginMs);
        Ref<Daemon::ProcessStatuses> statuses = list ? new Daemon::ProcessStatuses() : nullptr;
        uint64_t ends = platform::ChildEndCount();
        for (uint32_t i = 0; i < m_programs.GetCount(); ++i)
            if (!StepInPass(i, list, wanted, statuses, ends)) return false;
        if (list) HandOver(statuses);
        m_passFailure.Passed();
    } catch (...) {
        // The pass is abandoned; the next one follows after a cycle.
        m_passFailure.Ignore(L"A pass over the programs was abandoned", Net::CaughtErrorText());
        m_everyCycle = true;
    }
    PlanNextPass();
    return true;
}

bool Supervisor::StepInPass(uint32_t i, bool list, bool wanted, Ref<Daemon::ProcessStatuses>& statuses,
                            uint64_t& ends) {
    if (StopAsked()) return false;
    Ref<Program> program = m_programs.ItemAt(i);
    if (list)
        statuses->Add(StatusOf(program));
    else if (wanted && program)
        SampleCounters(program->Process);
    if (!program) return true;
    // The end the step sees is the one that came before it: a process that
    // ends while its step runs (or just after) is left to the wait, which
    // steps it at once, rather than taken for seen and left until the next
    // pass.
    DWORD endedBefore = EndedPidOf(program);
    program->Tick();
    m_seenEnd[program.Get()] = endedBefore;
    m_everyCycle = m_everyCycle || EveryCycleFor(program);
    // A process that ended while the pass went on, of a program the pass has
    // already stepped, gets its step now rather than after the pass:
    // sampling a hundred programs takes some milliseconds.
    if (platform::ChildEndCount() == ends) return true;
    ends = platform::ChildEndCount();
    return StepEndedSoFar(i);
}

bool Supervisor::StepEndedSoFar(uint32_t i) {
    for (uint32_t j = 0; j <= i; ++j) {
        if (StopAsked()) return false;
        Ref<Program> earlier = m_programs.ItemAt(j);
        DWORD ended = EndedPidOf(earlier);
        if (!ended || m_seenEnd[earlier.Get()] == ended) continue;
        m_seenEnd[earlier.Get()] = ended;
        earlier->Tick();
        m_everyCycle = m_everyCycle || EveryCycleFor(earlier);
    }
    return true;
}

void Supervisor::PlanNextPass() {
    if (!m_everyCycle)
        m_due = QuietPassDue(m_start, m_cycle, g_listWanted.load(), g_nextReportDue.load(), g_reportInterval.load());
    // Every program runs quietly and the report makes the quiet passes: this
    // thread waits for an end or its event, or for the report's passes to
    // stop coming.
    m_leftToReport = !m_everyCycle && g_reportPasses.load();
    m_grace = static_cast<ULONGLONG>(kReportPassesGraceCycles) * m_cycle;
    if (m_leftToReport) m_due = std::max<ULONGLONG>(m_due, m_start + m_grace);
}

void Supervisor::HandOverIfAsked() {
    if (!g_refreshAsked.exchange(false)) return;
    try {
        Ref<Daemon::ProcessStatuses> statuses = new Daemon::ProcessStatuses();
        for (uint32_t i = 0; i < m_programs.GetCount(); ++i) statuses->Add(StatusOf(m_programs.ItemAt(i)));
        HandOver(statuses);
        m_listFailure.Passed();
    } catch (...) {
        // As in a pass: this list is abandoned, the report goes with the list held.
        m_listFailure.Ignore(L"The programs' status list could not be made", Net::CaughtErrorText());
    }
}

// Until the next pass: the wake event (stop, pause) and the process of every
// program, unless a step has seen it end. A process that ends, also one that
// ended while the last step ran, gets its program's step at once: its crash
// event fires and its actions run now rather than at the next pass.
bool Supervisor::WaitForNextPass() {
    for (;;) {
        if (StopAsked()) return false;
        HandOverIfAsked();
        ULONGLONG now = GetTickCount64();
        if (now >= m_due && m_leftToReport) {
            // The report's passes came meanwhile: none is due here yet.
            ULONGLONG last = g_reportPassAt.load();
            if (last > m_start && last + m_grace > now) m_due = last + m_grace;
        }
        if (now >= m_due) return true;
        if (!WaitOnce(now)) return false;
    }
}

bool Supervisor::WaitOnce(ULONGLONG now) {
    std::vector<HANDLE> handles;
    std::vector<Ref<Program>> owners;
    std::vector<DWORD> pids;
    std::vector<DWORD> watched;
    Duplicates duplicates;
    if (HANDLE wake = RunnerState::WakeEventOf(m_programs)) {
        handles.push_back(wake);
        owners.push_back(Ref<Program>());
        pids.push_back(0);
    }
    for (uint32_t i = 0; i < m_programs.GetCount(); ++i) {
        Ref<Program> program = m_programs.ItemAt(i);
        watched.push_back(0);
        Watched w = WatchedOf(program);
        if (!w.handle) continue;
        if (!w.running && m_seenEnd[program.Get()] == w.pid) {
            CloseHandle(w.handle);
            continue;
        }
        duplicates.handles.push_back(w.handle);
        handles.push_back(w.handle);
        owners.push_back(program);
        pids.push_back(w.pid);
        watched.back() = w.pid;
    }
    DWORD left = static_cast<DWORD>(m_due - now);
    if (m_leftToReport) LeaveToReport(watched);
    DWORD r = handles.empty() ? (Sleep(left), WAIT_TIMEOUT)
                              : WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, left);
    if (m_leftToReport) TakeBackFromReport();
    if (r == WAIT_FAILED) Sleep(left < 50 ? left : 50);  // a handle went meanwhile: look again
    size_t index = r - WAIT_OBJECT_0;
    if (r == WAIT_TIMEOUT || r == WAIT_FAILED || index >= handles.size()) return true;
    if (!owners[index]) {
        // The event: a report's pass that found a program wanting one asks
        // for a pass now; a pause (or whatever else woke this thread) has
        // the next pass on the cycle's time again.
        if (m_leftToReport) {
            m_due = g_passAsked.exchange(false) ? GetTickCount64()
                                                : std::min(m_due, NextOnGrid(m_start, m_cycle, GetTickCount64()));
            m_leftToReport = false;
        }
        return true;
    }
    return StepEnded(owners[index], pids[index]);
}

bool Supervisor::StepEnded(const Ref<Program>& program, DWORD pid) {
    if (StopAsked()) return false;
    m_seenEnd[program.Get()] = pid;
    bool again = true;
    try {
        program->Tick();
        again = EveryCycleFor(program);
        m_stepFailure.Passed();
    } catch (...) {
        // As in a pass: this step is abandoned; the next pass steps the program again.
        m_stepFailure.Ignore(TString<wchar_t>::Formatted(L"The step of '%ls' after its process ended failed",
                                                         program->GetName().GetString()),
                             Net::CaughtErrorText());
    }
    // A program the step left ended (its action failed, or it has none) gets
    // the next pass on the cycle's time again.
    if (again) {
        m_due = std::min(m_due, NextOnGrid(m_start, m_cycle, GetTickCount64()));
        m_leftToReport = false;
    }
    return true;
}

}  // namespace

DWORD RunnerRunTime::ProgramsThread(Programs& programs) {
    PassesTakenBack takenBackAtEnd;
    Supervisor supervisor(programs);
    while (supervisor.Pass() && supervisor.WaitForNextPass()) {
    }
    return 0;
}

// --- one program --------------------------------------------------------------

void RunnerRunTime::ProgramTick(Program& program) {
    Ref<Program> self(&program);
    bool running = program.Process && program.Process->IsRunning();
    // A process that ended by itself: its program's state says so (and how
    // it ended) before anything acts on it. A crash loop that ran long
    // enough this time is over.
    if (!running && program.Process)
        NoteEnded(program, *program.Process, false);
    else if (running)
        NoteRunSettled(program);
    bool stop = false;
    if (program.Schedules) {
        if (!running) {
            if (!program.Schedules->MayStart()) {
                // A disabled program stays shown as such.
                if (program.Enabled) NoteOutsideSchedule(program);
                return;
            }
        } else {
            stop = program.Schedules->MustStop();
        }
    }
    if (running) {
        if (!stop) program.CheckEvents();
        if (program.Popups) program.Popups->Answer(self);
        if (stop) {
            program.Stop();
            NoteStoppedBySchedule(program);
        }
        return;
    }
    if (program.IsStartPending()) {
        program.Start();
        SetStartPending(program, false);
    }
    // A process that ended on its own is noticed here by its crash event.
    program.CheckEvents();
}

void RunnerRunTime::ProgramCheckEvents(Program& program) {
    if (!program.Events) return;
    Ref<Program> self(&program);
    for (uint32_t i = 0; i < program.Events->GetCount(); ++i) {
        Ref<AbstractEvent> event = program.Events->ItemAt(i);
        if (event && event->Check(self) == 1) event->Fire(self);
    }
}

Ref<ObjArray<Ref<AbstractEventAction>>> RunnerRunTime::ProgramActionsFor(Program& program, const char* eventClass) {
    Ref<ActionList> actions = new ActionList();
    if (!program.Events || !eventClass) return actions;
    for (uint32_t i = 0; i < program.Events->GetCount(); ++i) {
        Ref<AbstractEvent> event = program.Events->ItemAt(i);
        if (!event || strcmp(event->GetClassName(), eventClass) != 0) continue;
        for (uint32_t j = 0; j < event->GetCount(); ++j) actions->Add(event->ItemAt(j));
    }
    return actions;
}

void RunnerRunTime::ProgramStart(Program& program) {
    Ref<Sprocklet::Process> process = program.Process;
    if (!process) return;
    Ref<Program> self(&program);
    MutexLock lock(process->m_runLock);
    // A paused program's start only continues its process.
    bool paused = program.GetState() == ProgramState::Paused;
    Ref<ActionList> before = program.GetActionsFor("BeforeProcessStarts");
    Ref<ActionList> after = program.GetActionsFor("AfterProcessStarts");
    if (!program.Enabled) {
        NoteDisabled(program);
        return;
    }
    if (paused && !process->IsRunning()) {
        // Its process ended while it was paused (killed while stopped): there
        // is nothing to continue. The end is noted as any other end, and the
        // program's events decide what comes next.
        NoteEnded(program, *process, false);
        return;
    }

    if (!paused) {
        NoteStarting(program);
        RunActions(before, self);
        if (program.StartupDelay > 0) Sleep(static_cast<DWORD>(program.StartupDelay));
        process->m_quietStart = ProgramStartsQuiet(program);
    }
    // A copy per start: the program's own list never grows.
    process->Start(BuildStartEnvironment(program));

    if (paused) {
        if (!process->m_suspended) NoteResumed(program);
        Report(RunnerMessages::ProgramResumed, TStrings<wchar_t>(program.Name.GetString()));
        return;
    }
    // Started whenever the process was made, also when it has already
    // ended again (its step notes that end). A start that failed has its
    // own entry, with why (NoteStartFailed); the quiet starts of a loop
    // have none.
    if (process->m_startError == 0) {
        NoteStarted(program, *process);
        if (!process->m_quietStart) {
            TStrings<wchar_t> inserts;
            inserts.Add(program.Name);
            inserts.Add(process->GetCommandLine());
            inserts.Add(process->StartupPath);
            inserts.Add(FormatUnsigned(process->m_processObject->GetProcessId()));
            Report(RunnerMessages::ProgramStarted, inserts);
        }
    } else {
        NoteStartFailed(program, *process);
    }
    RunActions(after, self);
    // A fresh process: the undo steps of the actions restore nothing on it.
    if (program.Events) {
        for (uint32_t i = 0; i < program.Events->GetCount(); ++i) {
            Ref<AbstractEvent> event = program.Events->ItemAt(i);
            if (event) event->Reset(Ref<Program>());
        }
    }
}

bool RunnerRunTime::ProgramStop(Program& program) {
    Ref<Sprocklet::Process> process = program.Process;
    if (!process) return false;
    Ref<Program> self(&program);
    MutexLock lock(process->m_runLock);
    // An end that was not asked for and that no step has seen yet is
    // noted as such first.
    if (!process->IsRunning()) NoteEnded(program, *process, false);
    process->ResetCounters();
    Ref<ActionList> before = program.GetActionsFor("BeforeProcessStops");
    Ref<ActionList> after = program.GetActionsFor("AfterProcessStops");
    RunActions(before, self);
    bool running = process->IsRunning();
    // The stop of a crash loop's ended process, before its restart, is
    // routine: counted with the loop's ends, not written each time.
    if (running || !ProgramStartsQuiet(program))
        Report(RunnerMessages::ProgramStopped, TStrings<wchar_t>(program.Name.GetString()));
    process->Stop();
    if (running)
        NoteEnded(program, *process, true);
    else
        NoteStopped(program);
    RunActions(after, self);
    return true;
}

bool RunnerRunTime::ProgramPause(Program& program) {
    Ref<Sprocklet::Process> process = program.Process;
    if (!process) return false;
    Report(RunnerMessages::ProgramPaused, TStrings<wchar_t>(program.Name.GetString()));
    MutexLock lock(process->m_runLock);
    process->Suspend();
    if (process->m_suspended) NotePaused(program);
    return true;
}

}  // namespace Sprocklet
