// The supervising thread of a service's programs, and the program
// operations it and the actions use: start, stop, pause and the step.
#include <cstring>

#include "Framework/Debug.h"
#include "model/Definition.h"
#include "runner/ChildEnvironment.h"
#include "runner/Messages.h"
#include "runner/ServiceEvents.h"
#include "remote/StatusTypes.h"

namespace Sprocklet {

namespace {

const DWORD kCycleMs = 500;
const DWORD kStopPollMs = 50;  // the cycle's pause notices a stop this soon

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

}  // namespace

// --- programs -----------------------------------------------------------------

bool Programs::Start() {
    SimpleThread<SerializableObject>::Start();
    return true;
}

bool Programs::PauseAll() {
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<Program> program = ItemAt(i);
        if (program) program->Pause();
    }
    return true;
}

bool Programs::StopAll() {
    // The thread ends first, so no step can start a program being stopped.
    Stop(INFINITE, false);
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<Program> program = ItemAt(i);
        if (program) program->Stop();
    }
    return true;
}

DWORD Programs::Run() {
    for (;;) {
        if (GetState() & ThreadStopRequested) return 0;
        try {
            Ref<Daemon::ProcessStatuses> statuses = new Daemon::ProcessStatuses();
            for (uint32_t i = 0; i < GetCount(); ++i) {
                if (GetState() & ThreadStopRequested) return 0;
                Ref<Program> program = ItemAt(i);
                Ref<Kestrevane::ProcessStatus> status = program ? program->GetStatus() : Ref<Kestrevane::ProcessStatus>();
                statuses->Add(status ? status : Ref<Kestrevane::ProcessStatus>(new Kestrevane::ProcessStatus()));
                if (program) program->Tick();
            }
            Daemon::SetCurrentProcessStatuses(statuses);
        } catch (...) {
            // The pass is abandoned; the next one follows after the pause.
        }
        for (DWORD waited = 0; waited < kCycleMs; waited += kStopPollMs) {
            if (GetState() & ThreadStopRequested) return 0;
            Sleep(kStopPollMs);
        }
    }
}

// --- one program --------------------------------------------------------------

void Program::Tick() {
    Ref<Program> self(this);
    bool running = Process && Process->IsRunning();
    bool stop = false;
    if (Schedules) {
        if (!running) {
            if (!Schedules->MayStart()) return;
        } else {
            stop = Schedules->MustStop();
        }
    }
    if (running) {
        if (!stop) CheckEvents();
        if (Popups) Popups->Answer(self);
        if (stop) {
            Stop();
            StartPending = true;
        }
        return;
    }
    if (StartPending) {
        Start();
        StartPending = false;
    }
    // A process that ended on its own is noticed here by its crash event.
    CheckEvents();
}

Ref<Kestrevane::ProcessStatus> Program::GetStatus() {
    Ref<Sprocklet::Process> process = Process;
    if (!process) return Ref<Kestrevane::ProcessStatus>();
    if (process->IsRunning()) {
        process->UpdateCounters();
        return process->GetStatus();
    }
    process->ResetCounters();
    return Ref<Kestrevane::ProcessStatus>();
}

void Program::CheckEvents() {
    if (!Events) return;
    Ref<Program> self(this);
    for (uint32_t i = 0; i < Events->GetCount(); ++i) {
        Ref<AbstractEvent> event = Events->ItemAt(i);
        if (event && event->Check(self) == 1) event->Fire(self);
    }
}

Ref<ObjArray<Ref<AbstractEventAction>>> Program::GetActionsFor(const char* eventClass) {
    Ref<ActionList> actions = new ActionList();
    if (!Events || !eventClass) return actions;
    for (uint32_t i = 0; i < Events->GetCount(); ++i) {
        Ref<AbstractEvent> event = Events->ItemAt(i);
        if (!event || strcmp(event->GetClassName(), eventClass) != 0) continue;
        for (uint32_t j = 0; j < event->GetCount(); ++j) actions->Add(event->ItemAt(j));
    }
    return actions;
}

void Program::Start() {
    Ref<Sprocklet::Process> process = Process;
    if (!process) return;
    Ref<Program> self(this);
    MutexLock lock(process->RunLock);
    bool paused = process->Paused;
    Ref<ActionList> before = GetActionsFor("BeforeProcessStarts");
    Ref<ActionList> after = GetActionsFor("AfterProcessStarts");
    if (!Enabled) return;

    if (!paused) {
        RunActions(before, self);
        if (StartupDelay > 0) Sleep(static_cast<DWORD>(StartupDelay));
    }
    // A copy per start: the program's own list never grows.
    process->Start(BuildStartEnvironment(*this));

    if (paused) {
        Report(RunnerMessages::ProgramResumed, TStrings<wchar_t>(Name.GetString()));
        return;
    }
    TStrings<wchar_t> inserts;
    inserts.Add(Name);
    inserts.Add(process->GetCommandLine());
    inserts.Add(process->StartupPath);
    inserts.Add(FormatUnsigned(process->RunningProcess->GetProcessId()));
    Report(RunnerMessages::ProgramStarted, inserts);
    RunActions(after, self);
    // A fresh process: the undo steps of the actions restore nothing on it.
    if (Events) {
        for (uint32_t i = 0; i < Events->GetCount(); ++i) {
            Ref<AbstractEvent> event = Events->ItemAt(i);
            if (event) event->Reset(Ref<Program>());
        }
    }
}

bool Program::Stop() {
    Ref<Sprocklet::Process> process = Process;
    if (!process) return false;
    Ref<Program> self(this);
    MutexLock lock(process->RunLock);
    process->ResetCounters();
    Ref<ActionList> before = GetActionsFor("BeforeProcessStops");
    Ref<ActionList> after = GetActionsFor("AfterProcessStops");
    RunActions(before, self);
    Report(RunnerMessages::ProgramStopped, TStrings<wchar_t>(Name.GetString()));
    process->Stop();
    RunActions(after, self);
    return true;
}

bool Program::Pause() {
    Ref<Sprocklet::Process> process = Process;
    if (!process) return false;
    Report(RunnerMessages::ProgramPaused, TStrings<wchar_t>(Name.GetString()));
    process->Suspend();
    return true;
}

}  // namespace Sprocklet
