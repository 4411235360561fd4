// DaemonInstance: one service in the central server's registry of managed
// services. It ties the service's definition (Sprocklet::Daemon) to its
// handle in the service manager, to its running process with a memory and a
// processor counter, and keeps the Kestrevane::DaemonStatus that the clients
// read (the same object every time, never a copy).
//
// The State comes from the service manager; the process figures of an
// ordinary service from the counters, those of a runner service from the
// runner's own reports (AgentService::UpdateStatus replaces Main and
// Children). An instance without a service handle is a service that another
// computer reported: it is listed, but has no process and cannot be started
// or controlled.
//
// Threads: every read and change of the status holds the instance's lock;
// the control operations are also serialised by the service object's
// server-map lock (taken before the instance's lock).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "Framework/Mutex.h"
#include "Framework/System/Win32/Counters.h"
#include "Framework/System/Win32/Service.h"
#include "model/Definition.h"
#include "platform/netif.h"
#include "remote/StatusTypes.h"

class DaemonInstance : public Object {
    KV_DECLARE_CLASS(DaemonInstance, Object)
public:
    // Takes the definition; an empty status (State 0) and fresh counters.
    // definitionText: the definition's text as the registry compares it
    // (saved once by its maker; empty when not made).
    explicit DaemonInstance(Ref<Sprocklet::Daemon> daemon, TString<char> definitionText = TString<char>());
    ~DaemonInstance() override;

    Ref<CService> GetService();
    // Replaces the handle; an empty reference empties it.
    void SetService(Ref<CService> service);
    // Lets go of the handle, then takes the one open gives (empty: none),
    // both under the instance's lock: a control that asks for the handle
    // meanwhile gets the new one, never none while the service stays. The
    // old handle goes first, so a service marked for deletion is deleted
    // (and open finds it gone) when no one else holds it.
    Ref<CService> ReopenService(const std::function<Ref<CService>()>& open);
    Ref<Sprocklet::Daemon> GetDaemon() const { return m_daemon; }
    // The definition's text given when the instance was made (empty when
    // none was): the definition never changes, so neither does its text.
    const TString<char>& GetDefinitionText() const { return m_definitionText; }
    // A copy of the status as it stands (State, a copy of Main, the
    // Children list), taken under the instance's lock: a listing writes it
    // out while refreshes and reports go on.
    Ref<Kestrevane::DaemonStatus> GetStatus();
    // What the listing writes of this instance, each part printed once and
    // kept until it changes: the definition (the same object for the
    // instance's whole life) with its "Daemon" element, and a copy of the
    // status (as GetStatus gives) with its "DaemonStatus" element, printed
    // again after any change of the status. Both elements are printed in the
    // remote form and escaped as the text of a "string" value. The status
    // copy is shared by every listing until the next change: no one may
    // change it.
    struct Listed {
        Ref<Sprocklet::Daemon> daemon;
        Ref<Kestrevane::DaemonStatus> status;
        std::shared_ptr<const std::string> daemonText;
        std::shared_ptr<const std::string> statusText;
    };
    Listed GetListed();
    // Whether GetListed would give these very printed parts now.
    bool IsListedAs(const Listed& listed);
    // A count over every instance that grows with each change of one's
    // status, counted under its lock after the change: while it stays the
    // same, no instance's GetListed gives other parts than before (the
    // definition never changes).
    static uint64_t GetListedChangeCount();
    // A runner's report: its Main and Children replace the status's (the
    // objects are taken over and must not change afterwards); the State
    // stays the service manager's. For a runner service of this computer
    // the report's time becomes the status's ReportedAt.
    void TakeReport(Ref<Kestrevane::ProcessStatus> main, Ref<ObjArray<Ref<Kestrevane::ProcessStatus>>> children);

    // The caller that registered a service of another computer ("" for one
    // of this computer): only that caller may report on it or remove it.
    TString<wchar_t> GetOwner() const { return m_owner; }
    void SetOwner(const TString<wchar_t>& owner) { m_owner = owner; }
    // Another computer's entry: when its caller last registered or reported
    // it (GetTickCount64), and the bytes its definition takes in its text
    // form (the per-address caps count them).
    ULONGLONG GetReportedAt() const { return m_reportedAt.load(); }
    void SetReportedAt(ULONGLONG at) { m_reportedAt.store(at); }
    uint32_t GetDefinitionBytes() const { return m_definitionBytes; }
    void SetDefinitionBytes(uint32_t bytes) { m_definitionBytes = bytes; }
    // Another computer's entry: the bytes it counts for in the total of
    // every other computer's tables (what its definition and last status
    // hold in memory, counted from their text); kept by the registry
    // (ServiceRegistry::AccountRemote), which marks an entry that left its
    // table with kLeftTable.
    static constexpr uint64_t kLeftTable = ~0ull;
    uint64_t GetAccountedBytes() const { return m_accountedBytes.load(); }
    void SetAccountedBytes(uint64_t bytes) { m_accountedBytes.store(bytes); }

    // New counters, no process, a fresh Main named after the service, no
    // children.
    void ResetCounters();
    // What replaced, the instance of the same service before its definition
    // changed, knew of the service's live status: its State, Main and
    // Children (the last report), its process and counters. The status is
    // the service's, not its definition's: a running service keeps its
    // programs' states until its next report (a runner keeps its old
    // definition until it starts again). For an instance not yet listed.
    void KeepStatusOf(DaemonInstance& replaced);
    // Refreshes the State and, for an ordinary service, its process figures
    // from the service manager.
    void UpdateStatus();
    // The same from a status the caller already has from the manager (one
    // enumeration of every service); status null: the service was not found.
    void UpdateStatus(const SERVICE_STATUS_PROCESS* status);

    // What the definition depends on of the service's live status: whether
    // it had a process and which of the controls it accepted (the
    // definition's AcceptPause and AcceptStop come from them). The registry
    // keeps the mark of the status asked before the definition was read, and
    // reads the definition again when the status no longer matches it.
    static uint32_t DefinitionMarkOf(const SERVICE_STATUS_PROCESS& status) {
        if (status.dwProcessId == 0) return 0;
        return 0x80000000u | (status.dwControlsAccepted & (SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE));
    }
    static constexpr uint32_t kUnknownMark = 0xFFFFFFFFu;
    uint32_t GetDefinitionMark() const { return m_definitionMark.load(); }
    void SetDefinitionMark(uint32_t mark) { m_definitionMark.store(mark); }
    // The service's process as the service manager gave it at the last
    // refresh (UpdateStatus); 0 when it had none or was not asked yet.
    uint32_t GetServicePid() const { return m_servicePid.load(); }
    // The same process with its start time and a watch on it, taken by the
    // refresh once for each new process (not at every report); empty
    // (pid 0) when it had none.
    struct ServiceProcess {
        uint32_t pid = 0;
        uint64_t started = 0;
        std::shared_ptr<const platform::ProcessWatch> watch;
    };
    ServiceProcess GetServiceProcess();
    // Whether a report whose sender the refresh's process does not vouch
    // for may have it checked against the service manager's newest process
    // now: a few times a second at most, so forged reports cannot keep the
    // manager and the server busy.
    bool TakeRecheck();

    // The service manager's operations; each returns the instance's status
    // afterwards and throws Ref<Net::XMLRPC::Exception> with the system
    // error code and its text when the manager refuses or the awaited state
    // does not come within 30 s. An instance without a service handle fails
    // with 1060 (the service does not exist here). Start waits one second
    // before it reads the status back.
    Ref<Kestrevane::DaemonStatus> Start();
    Ref<Kestrevane::DaemonStatus> Stop();
    Ref<Kestrevane::DaemonStatus> Pause();
    Ref<Kestrevane::DaemonStatus> Resume();
    // Stop, then Start; a failing stop throws before anything is started.
    Ref<Kestrevane::DaemonStatus> Restart();

    // Throws the fault of a Windows error code with the system's text.
    [[noreturn]] static void ThrowFault(DWORD code);

private:
    void SetState(uint32_t state);
    Ref<Kestrevane::DaemonStatus> Control(DWORD pendingState, DWORD control, DWORD awaitedState);
    void ResetCountersLocked() REQUIRES(m_lock);
    void UpdateStatusLocked(const SERVICE_STATUS_PROCESS* status) REQUIRES(m_lock);
    Ref<Kestrevane::DaemonStatus> CopyStatusLocked() REQUIRES(m_lock);
    // Sets m_statusChanged and counts the change (GetListedChangeCount).
    void MarkStatusChangedLocked() REQUIRES(m_lock);
    // A runner service of this computer: a report came now, or (with
    // process false) its runner's process is gone; the status's ReportedAt
    // and ReportLate follow.
    void NoteReportLocked(bool process) REQUIRES(m_lock);
    // ReportLate from the State and the time of the last report.
    void UpdateReportLateLocked() REQUIRES(m_lock);

    // Taken after the server-map lock.
    Mutex<Nothing, 1> m_lock;
    Ref<CService> m_service GUARDED_BY(m_lock);
    const Ref<Sprocklet::Daemon> m_daemon;  // set once in the constructor
    const TString<char> m_definitionText;   // likewise
    Ref<CProcess> m_process GUARDED_BY(m_lock);
    Ref<Counters::Memory> m_memory GUARDED_BY(m_lock);
    Ref<Counters::Processor> m_processor GUARDED_BY(m_lock);
    Ref<Kestrevane::DaemonStatus> m_status GUARDED_BY(m_lock);
    TString<wchar_t> m_owner;  // set once when registered
    std::atomic<ULONGLONG> m_reportedAt{0};
    std::atomic<uint32_t> m_servicePid{0};
    ServiceProcess m_serviceProcess GUARDED_BY(m_lock);
    // The second (GetTickCount64 / 1000) of the last rechecks and their count.
    std::atomic<uint64_t> m_recheckSecond{0};
    std::atomic<uint32_t> m_rechecks{0};
    std::atomic<uint32_t> m_definitionMark{kUnknownMark};
    uint32_t m_definitionBytes = 0;  // set once when registered
    std::atomic<uint64_t> m_accountedBytes{0};
    // The listing's parts (see GetListed); the status ones are out of date
    // once m_statusChanged is set by any change of m_status.
    std::shared_ptr<const std::string> m_listedDaemonText GUARDED_BY(m_lock);
    Ref<Kestrevane::DaemonStatus> m_listedStatus GUARDED_BY(m_lock);
    std::shared_ptr<const std::string> m_listedStatusText GUARDED_BY(m_lock);
    bool m_statusChanged GUARDED_BY(m_lock) = true;
    // A runner service of this computer: when its runner last reported,
    // when its process was first seen, or when its service last ran no
    // longer (GetTickCount64): the wait for a report counts from there; 0
    // without a runner's process.
    ULONGLONG m_reportTick GUARDED_BY(m_lock) = 0;
};
