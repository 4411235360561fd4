// Run-time status of managed services as it travels between the runner, the
// central server and the clients: Kestrevane::ProcessStatus (a snapshot of one
// process) and Kestrevane::DaemonStatus (a service's state, its own process
// and the processes it started). Both are serialisable; their XML form is
// shared by every program.
//
// Objects are not synchronised: one thread fills or reads one object; whole
// objects are handed between threads through references.
#pragma once

#include "Framework/Serializable.h"

namespace Kestrevane {

class ProcessStatus : public SerializableObject {
    KV_DECLARE_CLASS(ProcessStatus, SerializableObject)
public:
    ProcessStatus() {}
    ~ProcessStatus() override;

    // Every member as an attribute, in member order; the members of a
    // program's state (below) only for a record that has one.
    void Save(TiXmlElement* element) override;
    // Each member from a child element or attribute of its name; missing or
    // empty gives empty / 0 (a record of an earlier runner has no program
    // state: ProgramState 0). False only for a null element.
    bool Load(TiXmlElement* element) override;

    TString<wchar_t> Name;
    uint32_t ProcessId = 0;
    float Cpu = 0.0f;
    uint32_t Memory = 0;
    uint32_t GuiGdiResources = 0;
    uint32_t GuiUserResources = 0;
    uint32_t PriorityClass = 0;
    uint32_t Priority = 0;  // a signed thread priority held in 32 bits
    uint64_t AffinityMask = 0;
    uint32_t NumberOfThreads = 0;
    uint64_t CreateTime = 0;
    uint64_t UserTime = 0;
    uint64_t KernelTime = 0;
    uint32_t BasePriority = 0;
    uint32_t HandleCount = 0;
    uint64_t PeakVirtualSize = 0;
    uint64_t VirtualSize = 0;
    uint64_t PageFaultCount = 0;
    uint64_t PeakWorkingSetSize = 0;
    uint64_t WorkingSetSize = 0;
    uint64_t QuotaPeakPagedPoolUsage = 0;
    uint64_t QuotaPagedPoolUsage = 0;
    uint64_t QuotaPeakNonPagedPoolUsage = 0;
    uint64_t QuotaNonPagedPoolUsage = 0;
    uint64_t PagefileUsage = 0;
    uint64_t PeakPagefileUsage = 0;
    uint64_t PrivatePageCount = 0;

    // What a runner reports of a program besides its figures (its record in
    // DaemonStatus::Children), written after the members above as the
    // attributes of these names, and only when ProgramState is not 0, so a
    // reader that does not know them reads the record as before. A program
    // that does not run has its record too, with ProcessId 0.
    //   ProgramState    the state's number (Sprocklet::ProgramState,
    //                   model/ProgramState.h)
    //   StateText       the state in words, with the reason when the program
    //                   does not run and its uptime when it does
    //   StartedAt       the current run's start, UTC, 100 ns since 1601 (0 none)
    //   Uptime          how long it has run, in seconds
    //   Restarts        its starts after the first since the service started
    //   StartError      the last failed start's Windows code (0 none)
    //   StartErrorText  and its text, naming the program or folder that failed
    //   Exited          a run has ended; then how (the next three):
    //   ExitCode        its exit status
    //   ExitSignal      the signal that ended it (0: it exited)
    //   ExitRequested   whether the runner asked it to end
    //   RestartIn       while restarting, milliseconds until the start
    //   CrashLoop       it is in a crash loop: its runs end soon after their
    //                   start, over and over (a failure, whatever the state
    //                   says it does at the moment; StateText then says
    //                   "Crash loop: ..." with its restarts and last end)
    uint32_t ProgramState = 0;
    TString<wchar_t> StateText;
    uint64_t StartedAt = 0;
    uint32_t Uptime = 0;
    uint32_t Restarts = 0;
    uint32_t StartError = 0;
    TString<wchar_t> StartErrorText;
    bool Exited = false;
    uint32_t ExitCode = 0;
    uint32_t ExitSignal = 0;
    bool ExitRequested = false;
    uint32_t RestartIn = 0;
    bool CrashLoop = false;
};

// Windows service state codes of DaemonStatus::State, and the runner's own
// states beyond them.
enum DaemonState : uint32_t {
    DaemonStateNotSet = 0,
    DaemonStateStopped = 1,
    DaemonStateStartPending = 2,
    DaemonStateStopPending = 3,
    DaemonStateRunning = 4,
    DaemonStateContinuePending = 5,
    DaemonStatePausePending = 6,
    DaemonStatePaused = 7,
    DaemonStateScheduled = 8,
    DaemonStateScheduledRunning = 9,
    DaemonStateWarning = 10,
};

class DaemonStatus : public SerializableObject {
    KV_DECLARE_CLASS(DaemonStatus, SerializableObject)
public:
    DaemonStatus() {}
    ~DaemonStatus() override;

    uint32_t GetState() const { return State; }
    void SetState(uint32_t state) { State = state; }
    Ref<ProcessStatus> GetMain() const { return Main; }
    // Replaces Main; an empty reference clears it.
    void SetMain(Ref<ProcessStatus> main) { Main = main; }
    void SetChildren(Ref<ObjArray<Ref<ProcessStatus>>> children) { Children = children; }
    // The Children array, made empty on first use.
    Ref<ObjArray<Ref<ProcessStatus>>> GetChildren();

    // Collection operations over Children. REQUIRES: index < count.
    virtual Ref<ProcessStatus>& ItemAt(uint32_t index);
    virtual void SetAt(uint32_t index, Ref<ProcessStatus> item);
    virtual void Add(Ref<ProcessStatus> item);
    // The object CreateObject makes for the element name, else def.
    virtual Ref<ProcessStatus> CreateItem(const char* name, Ref<ProcessStatus> def);

    // Attribute "State" (and the two below while ReportLate is set), child
    // "Main" when set, child "Children" always.
    void Save(TiXmlElement* element) override;
    // Reads State, the two below and Main; appends the children read to
    // those held.
    bool Load(TiXmlElement* element) override;

    uint32_t State = 0;
    // What the central server knows of a runner service's reports on this
    // computer, written as attributes of these names only while ReportLate
    // is set (so a reader that does not know them reads the status as
    // before, and a report that brings the same figures prints the same):
    //   ReportedAt  the runner's last report, or, before its first one, when
    //               the server first saw the runner's process; UTC, 100 ns
    //               since 1601
    //   ReportLate  the service runs and its runner has not reported for a
    //               while (its programs' records are as old as ReportedAt)
    uint64_t ReportedAt = 0;
    bool ReportLate = false;
    Ref<ProcessStatus> Main;
    Ref<ObjArray<Ref<ProcessStatus>>> Children;
};

}  // namespace Kestrevane
