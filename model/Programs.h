// Programs: the ordered list of the programs a service runs, and Program,
// one managed program with its process, schedules, events, environment,
// mounts and pop-up rules.
//
// XML: "Programs" holds one "Program" element per program, in list order.
// "Program" has the attribute "Name"; children "Enabled", "StartupDelay",
// "ShutdownPeriod" (milliseconds), "Process", "Schedules" and "Events" when
// held, "Environment" always (its "Variable" items, then its "Mount"
// items), and "Responses" ("Popup" items) when held. Readers also accept
// attributes of the same names.
//
// In the runner, Programs is also the supervising thread of the service.
// The runner hooks of both classes forward to the installed run-time
// (model/RunTime.h); the neutral one starts, pauses and stops nothing and
// reports nothing done.
//
// Thread safety: no locks, but for a program's run state (its own lock, so
// the status report may read it on its thread). In the runner the
// supervising thread reads the programs and changes their run-time members
// while the service's control thread may start, pause and stop the list;
// StopAll ends the thread before it stops the programs.
#pragma once

#include "Framework/Thread.h"
#include "model/Environment.h"
#include "model/Events.h"
#include "model/ProgramState.h"
#include "model/Schedules.h"
#include "platform/threadsafety.h"

class CService;

namespace Sprocklet {

class Program : public SerializableObject {
    KV_DECLARE_CLASS(Program, SerializableObject)
public:
    // Empty Name, Enabled, no delay, a shutdown period of 5000 ms, no
    // children.
    Program();
    static Ref<Program> Create(SerializableObject* owner);
    // A program of a command line: its Process from Process::FromCommandLine
    // and the executable's file name without extension as Name. Empty for an
    // empty text or one without an executable.
    static Ref<Program> FromCommandLine(const TString<wchar_t>& commandLine);

    // Writes the elements in the order of the file comment.
    void Save(TiXmlElement* element) override;
    // False for a null element (nothing changes). Otherwise Name (default
    // empty), Enabled (true), StartupDelay (0), ShutdownPeriod (5000), then
    // each child from its element into a fresh object owned by this Program:
    // Process, Schedules, Events, the variables and the mounts (both from
    // "Environment"), the pop-up rules (from "Responses"). A missing element
    // keeps the child held before. True.
    bool Load(TiXmlElement* element) override;

    TString<wchar_t> GetName() const { return Name; }
    bool IsEnabled() const { return Enabled; }
    int32_t GetStartupDelay() const { return StartupDelay; }
    int32_t GetShutdownPeriod() const { return ShutdownPeriod; }

    // Children: a new reference out (empty when none); a replacement in (the
    // new reference is added before the old one is released).
    Ref<Sprocklet::Schedules> GetSchedules() const { return Schedules; }
    void SetSchedules(Ref<Sprocklet::Schedules> value) { Schedules = value; }
    Ref<Sprocklet::Process> GetProcess() const { return Process; }
    void SetProcess(Ref<Sprocklet::Process> value) { Process = value; }
    Ref<Sprocklet::EnvironmentVariables> GetEnvironmentVariables() const { return EnvironmentVariables; }
    void SetEnvironmentVariables(Ref<Sprocklet::EnvironmentVariables> value) { EnvironmentVariables = value; }
    Ref<Sprocklet::Events> GetEvents() const { return Events; }
    void SetEvents(Ref<Sprocklet::Events> value) { Events = value; }
    Ref<Sprocklet::Mounts> GetMounts() const { return Mounts; }
    void SetMounts(Ref<Sprocklet::Mounts> value) { Mounts = value; }
    Ref<Sprocklet::Popups> GetPopups() const { return Popups; }
    void SetPopups(Ref<Sprocklet::Popups> value) { Popups = value; }

    TString<wchar_t> Name;
    bool Enabled;
    int32_t StartupDelay;    // milliseconds
    int32_t ShutdownPeriod;  // milliseconds
    Ref<Sprocklet::Schedules> Schedules;
    Ref<Sprocklet::Process> Process;
    Ref<Sprocklet::EnvironmentVariables> EnvironmentVariables;
    Ref<Sprocklet::Events> Events;
    Ref<Sprocklet::Mounts> Mounts;
    Ref<Sprocklet::Popups> Popups;

    // Runner hooks, called on the supervising thread (and, for Start on a
    // paused process and Pause, by the service's control thread; the
    // process keeps the two apart). Neutral bodies do nothing and report
    // nothing done.
    //
    // Start: starts the program (its start actions, its delay, a fresh
    // process with its environment), or only resumes a paused process.
    void Start();
    // Stop: its stop actions around stopping the process, whether or not it
    // runs. False when the program has no Process.
    bool Stop();
    // Pause: suspends the running process once. False without a Process.
    bool Pause();
    // One supervision step: schedules, events, pop-up rules, start.
    void Tick();
    // Checks every event in order and fires those whose condition holds.
    void CheckEvents();
    // The actions of every event of the named class, events and actions in
    // list order; a new list, empty without events.
    Ref<ObjArray<Ref<AbstractEventAction>>> GetActionsFor(const char* eventClass);
    // Copies of the references (empty when none).
    Ref<Sprocklet::EnvironmentVariables> GetEnvironment() const { return EnvironmentVariables; }

    // Runner only: the program's state and what is known of its runs
    // (model/ProgramState.h), as a copy taken under its lock; any thread.
    // Only the runner's run-time changes it (RunnerRunTime::SetProgramState).
    // Stopped, its first start pending, nothing else known, after
    // construction.
    ProgramRunState GetRunState() const;
    // Its state alone, and whether the supervision starts the program at its
    // next step (ProgramRunState::startPending), under the same lock.
    ProgramState GetState() const;
    bool IsStartPending() const;

protected:
    KV_RUNTIME_STATE;
    mutable PlainMutex m_runLock;
    ProgramRunState m_run GUARDED_BY(m_runLock);
    // How the runs of a crash loop are logged (runner/ProgramStates.cpp):
    // the last end or failed start in words, how many times in a row it came
    // again since it was logged, and whether the routine lines of each start
    // are left out meanwhile.
    TString<wchar_t> m_lastOutcome GUARDED_BY(m_runLock);
    uint32_t m_outcomeRepeats GUARDED_BY(m_runLock) = 0;
    bool m_quietStarts GUARDED_BY(m_runLock) = false;
};

class Programs : public Collection<Program, SimpleThread<SerializableObject>> {
    KV_DECLARE_CLASS(Programs, SimpleThread<SerializableObject>)
public:
    static Ref<Programs> Create(SerializableObject* owner);
    // Adds the program of the service's command line (when there is one),
    // its process marked CommandLineProcess. Always true.
    bool LoadFromService(Ref<CService> service);

    // One "Program" element per program, in list order.
    void Save(TiXmlElement* element) override;
    // Empties the list first (also for a null element, which then gives
    // false). Every child named "Program" (case-sensitive) becomes a new
    // Program owned by this list, appended whatever its Load returned. True.
    bool Load(TiXmlElement* element) override;

    // Appends the program; an empty reference is not added. (SetAt with an
    // empty reference clears a slot; Save skips a cleared slot.)
    void Add(Ref<Program> item) override;

    // Runner hooks. Start: starts the supervising thread (true when it
    // runs). PauseAll: pauses every program in list order. StopAll: ends the
    // supervising thread, then stops every program in list order. Neutral
    // bodies: nothing happens and they return false.
    bool Start() override;
    virtual bool PauseAll();
    virtual bool StopAll();
    // Runner hook: the supervising thread's body. Neutral body: returns at
    // once.
    DWORD Run() override;

protected:
    KV_RUNTIME_STATE;
    // The runner's: the auto-reset event that wakes the supervising thread
    // for a stop or pause request. Made by Start before the thread runs and
    // kept for the list's life.
    Handle m_wakeEvent;
};

}  // namespace Sprocklet
