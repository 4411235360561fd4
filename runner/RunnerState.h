// RunnerState: the runner's reach into the run-time state that the model's
// objects keep for it (KV_RUNTIME_STATE, model/Conventions.h): a process's
// lock, its process object, whether the runner suspended it, its counters
// and why its last start failed; the wake event of a list of programs; a
// memory event's counter; a pop-up rule's compiled expressions. None of it
// is public in the model, so the desktop application and the central server,
// which never run a program, cannot reach it; the runner's run-time
// (RunnerRunTime) reaches the members itself, the rest of the runner and its
// tests come here.
//
// A program's state and what comes with it has its own reader
// (Program::GetRunState) and its one setter (RunnerRunTime::SetProgramState).
//
// Thread safety: the process's members are read and written under its lock
// (LockOf, re-entrant); the readers and setters below take it themselves, so
// a caller holds it only to keep several steps together. The others have no
// lock: the supervising thread alone uses them (the wake event is made
// before that thread starts and kept for the list's life).
#pragma once

#include "model/Definition.h"
#include "platform/threadsafety.h"

namespace Sprocklet {

class RunnerState {
public:
    // --- a process (model/ProcessSettings.h) ----------------------------------
    // The lock that keeps the starts, stops, pauses and status reads of the
    // process apart.
    static MutexBase& LockOf(Process& process) RETURN_CAPABILITY(process.m_runLock) { return process.m_runLock; }
    // The process object: one with no command line after construction, which
    // each start fills in.
    static Ref<CProcess> ProcessObjectOf(Process& process) {
        MutexLock lock(process.m_runLock);
        return process.m_processObject;
    }
    // Puts a process object of the caller's in place (a test that starts a
    // process of its own for the program).
    static void SetProcessObject(Process& process, Ref<CProcess> object) {
        MutexLock lock(process.m_runLock);
        process.m_processObject = object;
    }
    // Whether the runner has suspended the process (a pause); a start then
    // only continues it.
    static bool IsSuspended(Process& process) {
        MutexLock lock(process.m_runLock);
        return process.m_suspended;
    }
    // The counters of the status report; none until the first sample and
    // after a reset.
    static Ref<Counters::Memory> MemoryCounterOf(Process& process) {
        MutexLock lock(process.m_runLock);
        return process.m_memoryCounter;
    }
    static Ref<Counters::Processor> ProcessorCounterOf(Process& process) {
        MutexLock lock(process.m_runLock);
        return process.m_processorCounter;
    }
    // Why the last start failed: its Windows code (0 when it did not fail)
    // and a text naming the program or the folder that failed.
    static DWORD StartErrorOf(Process& process) {
        MutexLock lock(process.m_runLock);
        return process.m_startError;
    }
    static TString<wchar_t> StartErrorTextOf(Process& process) {
        MutexLock lock(process.m_runLock);
        return process.m_startErrorText;
    }
    // Whether the next starts leave out their routine log lines.
    static void SetQuietStart(Process& process, bool quiet) {
        MutexLock lock(process.m_runLock);
        process.m_quietStart = quiet;
    }

    // --- a list of programs (model/Programs.h) --------------------------------
    // The event that wakes the supervising thread; null before Start made it.
    static HANDLE WakeEventOf(Programs& programs) {
        return programs.m_wakeEvent.IsValid() ? programs.m_wakeEvent.Get() : nullptr;
    }

    // --- a memory event (model/Events.h) --------------------------------------
    // Its counter: a fresh one (window Duration) from each load; none before.
    static Ref<Counters::Memory> MemoryCounterOf(Event::HighMemory& event) { return event.m_memoryCounter; }
    // Puts a counter in place (a test that feeds its own figures).
    static void SetMemoryCounter(Event::HighMemory& event, Ref<Counters::Memory> counter) {
        event.m_memoryCounter = counter;
    }

    // --- a pop-up rule (model/Environment.h) ----------------------------------
    // The compiled title expression: empty until the rule is first tried.
    static const boost::wregex& TitleExpressionOf(const Popup& rule) { return rule.m_titleExpression; }
    // Whether the rule is skipped for good (an expression that cannot be
    // compiled or proved too costly to search).
    static bool IsUnusable(const Popup& rule) { return rule.m_unusable; }
};

}  // namespace Sprocklet
