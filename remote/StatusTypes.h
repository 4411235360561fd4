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

    // Every member as an attribute, in member order.
    void Save(TiXmlElement* element) override;
    // Each member from a child element or attribute of its name; missing or
    // empty gives empty / 0. False only for a null element.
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

    // Attribute "State", child "Main" when set, child "Children" always.
    void Save(TiXmlElement* element) override;
    // Reads State and Main; appends the children read to those held.
    bool Load(TiXmlElement* element) override;

    uint32_t State = 0;
    Ref<ProcessStatus> Main;
    Ref<ObjArray<Ref<ProcessStatus>>> Children;
};

}  // namespace Kestrevane
