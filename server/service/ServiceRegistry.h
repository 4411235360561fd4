// ServiceRegistry: the central server's registry of managed services (the
// server map). This computer's table is under "127.0.0.1": every service of
// the local service manager, each a DaemonInstance whose definition the
// registry read itself. Each other computer that registered services has a
// table of its own under its address (listed without a service handle),
// capped in entries and bytes by the configuration and dropped once its
// reports stop; all of them together are held to one total of the memory
// they hold (ReportTotalBytes), counted from their text.
//
// The registry opens the service manager on first use and keeps it. The
// caps and lifetimes come from the configuration that the source given to
// the constructor hands out at the moment they are needed (the defaults of
// Kestrevane::Config without one).
//
// Threads: the update thread refreshes (RefreshDaemons; never two at once),
// any number of connection threads register, list, catch up (CatchUp) and
// control at once. The map and each table have their own locks, and each
// entry is listed, replaced or dropped under its table's lock. The
// server-map lock (GetLock) serialises the controls (Control), the removal
// of a service (AgentService::RemoveDaemon) and the update thread's
// per-instance refresh of the statuses; a control may hold it for half a
// minute. Reading the service manager's list again (the load and the
// renewal of the handles: a reload) never takes it: at most one reload runs
// at a time (the reload slot, ReloadHold), and a listing that comes during
// one waits for that reload's end (with a deadline), never for a control.
// Reset belongs to the service thread, between two passes of the main loop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Framework/HashTable.h"
#include "Framework/Mutex.h"
#include "Framework/System/Win32/Service.h"
#include "platform/registry.h"
#include "platform/threadsafety.h"
#include "server/service/DaemonInstance.h"
#include "server/service/IXmlRpcPrototypes.h"

class ServiceRegistry {
public:
    using Call = IXmlRpcPrototypes::Call;
    using DaemonTable = HashTable<TString<wchar_t>, Ref<DaemonInstance>, HashTableLocking>;
    using ServerMap = HashTable<TString<wchar_t>, Ref<DaemonTable>, HashTableLocking>;
    using ConfigSource = std::function<Ref<Kestrevane::Config>()>;

    static constexpr const wchar_t* kLocalKey = L"127.0.0.1";

    // configuration: the configuration in force (may give an empty one).
    explicit ServiceRegistry(ConfigSource configuration);
    ~ServiceRegistry();
    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;

    // Starts the tables and countdowns from empty; the next refresh loads
    // the service list at once.
    void Reset();
    // The map of every computer's table, replaced by Reset.
    Ref<ServerMap> GetServers() { return m_servers.Get(); }
    // The server-map lock (see the head of this file).
    Mutex<Nothing, 1>& GetLock() { return m_serverLock; }
    // The opened service manager (opened on first use, again after it
    // closed); empty when it cannot be opened.
    Ref<CServiceManager> GetServiceManager();

    // The table of another computer when key is the address it reports from;
    // for any other key this computer's table, with create made when
    // missing.
    Ref<DaemonTable> GetServer(const TString<wchar_t>& key, bool create);
    // Registers a definition (an empty daemon only makes sure this computer's
    // table exists). For a caller on this computer the daemon only names the
    // service: its definition is read again from the service manager and the
    // registry (ReadLocalDaemon) with the handle given or opened by name.
    // Another computer's goes into that computer's own table, within the
    // configured caps.
    void AddDaemon(Call call, Ref<Sprocklet::Daemon> daemon, Ref<CService> service);
    // Refreshes every instance from one enumeration of the service
    // manager's statuses; loads the service list on the first call after
    // Reset and every sixth after it, and renews the handles (dropping
    // services that are gone) at the same rate, each only when the machine's
    // registry (where the manager keeps every service's configuration and
    // deletion mark, and where the definitions live) changed since it was
    // last done, or the manager's connection was opened again, and in any
    // case every ten minutes. Between those full reloads, each pass first
    // catches up as a listing does (CatchUp), so a change outside (a service
    // marked for deletion, whose handle the server lets go of) is taken
    // within a refresh whether or not anybody calls. A service whose running
    // or accepted controls changed has its definition read again at once.
    // Drops the entries of other computers that stopped reporting.
    void RefreshDaemons();
    // Brings this computer's table to what the service manager holds now,
    // for a listing asked for right after a change made outside the server
    // (a runner's "-i" or "-u", the manager's tools), which the pace of
    // RefreshDaemons would show only seconds later: when the machine's
    // registry changed since the list was last loaded and the handles last
    // renewed (or the manager's connection was opened again), both are done
    // at once. Otherwise it asks the registry for its change stamp only.
    // At most one reload runs at a time: a caller that comes during another
    // caller's (or the update thread's) waits for its end, then finds the
    // table current or reloads it itself; it never waits for a control.
    // `wait` bounds the whole (a service manager that stopped answering);
    // false when the table could not be brought up to date by then (the
    // listing then shows it as it stands).
    bool CatchUp(std::chrono::milliseconds wait);
    // The handles a renewal opened in this reload, by the table's name:
    // each read its service as it stood after the renewal began.
    using FreshHandles = std::unordered_map<std::wstring, Ref<CService>>;
    // Reads the definition of every service of the types again, listing the
    // ones the table lacks and those whose definition changed (each swapped
    // in under the table's lock; no other lock is held). A service listed
    // anew has the status the enumeration gave it. A service with a handle
    // in fresh (the renewal just before, in the same reload) is read through
    // it instead of being opened again.
    // only (when given): the services (by their folded names) to read again;
    // the others already listed are left as they are. skipped (when given):
    // services not to list anew.
    using ServiceNames = std::unordered_set<std::wstring>;
    void LoadDaemons(Ref<DaemonTable> table, DWORD typeMask, const FreshHandles* fresh = nullptr,
                     const ServiceNames* only = nullptr, const ServiceNames* skipped = nullptr);
    // Opens every instance's handle again (DaemonInstance::ReopenService: a
    // control under way always finds one); drops the services that are
    // gone. fresh (when given) gets each handle opened, for the load that
    // follows in the same reload.
    // only (when given): the services (folded names) to renew; dropped (when
    // given): services marked for deletion, dropped with their handles
    // closed instead of renewed; removed (when given) gets the folded names
    // of those dropped either way. False when the manager did not answer for
    // one (it stays listed as it was).
    bool RenewHandles(Ref<DaemonTable> table, FreshHandles* fresh = nullptr, const ServiceNames* only = nullptr,
                      ServiceNames* removed = nullptr, const ServiceNames* dropped = nullptr);
    // Holds the reload slot for its life when it could be taken within
    // `wait` (Held): no reload runs meanwhile. Taken by a reload, and by the
    // removal of a service, whose handles no reload may open again while
    // it is removed.
    class ReloadHold {
    public:
        ReloadHold(ServiceRegistry& registry, std::chrono::milliseconds wait);
        ~ReloadHold();
        ReloadHold(const ReloadHold&) = delete;
        ReloadHold& operator=(const ReloadHold&) = delete;
        bool Held() const { return m_held; }

    private:
        ServiceRegistry& m_registry;
        bool m_held = false;
    };
    // Drops the entries of other computers that stopped reporting, and their
    // tables once empty.
    void ExpireRemoteDaemons();

    // True when the filter leaves the service out of a listing: not empty,
    // and neither the service's name nor a matching "TYPE=..." keyword.
    static bool IsDaemonFilteredOut(const TStrings<wchar_t>& filter, Ref<Sprocklet::Daemon> daemon);
    // The key of a report's caller: "127.0.0.1" for an internal call and for
    // a connection from this computer (127.0.0.0/8 or one of its own
    // addresses), "0.0.0.0" for a connection whose peer cannot be told, else
    // the dotted address of the connection's peer.
    static TString<wchar_t> CallerKey(Call call);

    // --- the runners' reports and the controls (ServiceReports.cpp) ---------------
    // A runner's report on the named service (nothing without a status). On
    // a service of this computer it is taken only from the service's own
    // runner (IsFromServiceProcess); another computer reports only on what
    // it registered itself, within the size each entry may take
    // (ReportEntryBytes), and the report keeps its entry alive.
    void TakeReport(Call call, const TString<wchar_t>& name, Ref<Kestrevane::DaemonStatus> status);
    // The end of a registration (nothing without a definition). A service of
    // this computer stays listed for as long as the service manager knows
    // it; another computer's entry goes if that computer registered it, and
    // its table with the last of them.
    void Unregister(Call call, Ref<Sprocklet::Daemon> daemon);
    // Whether a report about a service of this computer comes from that
    // service's own runner: an internal call, or a connection whose other
    // end is held by the service's process (as the last refresh gave it, or
    // as the service manager gives it now, asked a few times a second at
    // most) or by a process of its group (platform::GroupHoldsSocket); no
    // other process is looked at, and however many connections ask, every
    // process is listed at most about once a second. The finding, either
    // way, is kept on the connection while the refresh's process is the one
    // it was made for (and, for a runner, while that process runs and the
    // process found holding the other end still holds it on the same
    // descriptor and is still of the service, one cheap look per report,
    // platform::HolderWatch: once it is not, the connection's holder is
    // looked for again, so that a process that left the service with it
    // loses the credit as a new connection would); a "no" only once a list
    // of the processes made since the connection was first checked gave it.
    // A connection held by the service's own process (its runner) is then
    // spared when room is made for other connections, up to
    // kSparedPerService of them per service at once (a runner keeps one);
    // other connections found to be the service's are credited but not
    // spared.
    static bool IsFromServiceProcess(Call call, Ref<DaemonInstance> instance);
    static constexpr int kSparedPerService = 2;
    // A report's call (UpdateStatus, RegisterDaemon, UnRegisterDaemon) holds
    // a place among the connections that carry reports from its first
    // report on (Net::Socket::ClaimReportPlace): past what reports may hold,
    // an HTTP 503 (the connection closes) unless the connection is spared.
    // Nothing for an internal call.
    static void HoldReportPlace(Call call);
    // The instance of a name in this computer's table; fault 1060 when none.
    Ref<DaemonInstance> FindLocal(const TString<wchar_t>& name);
    // Runs one control operation of this computer's named instance (fault
    // 1060 when none) under the server-map lock; its status afterwards.
    using Operation = std::function<Ref<Kestrevane::DaemonStatus>(DaemonInstance*)>;
    Ref<Kestrevane::DaemonStatus> Control(const TString<wchar_t>& name, const Operation& operation);

private:
    Ref<Kestrevane::Config> Configuration() const {
        return m_configuration ? m_configuration() : Ref<Kestrevane::Config>();
    }
    // Lists the named service of this computer as the service manager and
    // the registry define it; an unchanged definition keeps its instance.
    // status: the service's status asked before (null: asked here), whose
    // mark the instance keeps (DaemonInstance::DefinitionMarkOf).
    void ReadLocalDaemon(Ref<DaemonTable> table, const TString<wchar_t>& name, Ref<CService> service,
                         const SERVICE_STATUS_PROCESS* status = nullptr);
    // The machine registry's change stamp (platform::QueryHiveChangeStamp)
    // through the services key it holds open; false when it cannot be asked.
    // While the registry's folder is quiet it is looked at without a lock
    // (m_hiveWatch); otherwise callers at once share one read: each takes a
    // read that began after it came (see ReadMachineRegistryStamp for one
    // read of its own).
    bool MachineRegistryStamp(ULONGLONG* stamp);
    bool ReadMachineRegistryStamp(ULONGLONG* stamp);
    // What the services' keys hold, each service's by its folded name, and
    // the rest of the machine registry (platform::QuerySubKeyStamps); false
    // when it cannot be asked.
    struct ServiceKeyStamps {
        bool valid = false;
        std::unordered_map<std::wstring, ULONGLONG> services;
        ULONGLONG rest = 0;
        Ref<CServiceManager> manager;  // whose handles the reload opened
    };
    bool ReadServiceKeyStamps(ServiceKeyStamps* stamps);
    // Whether the manager marked the service for deletion (its key's
    // "DeleteFlag"): it goes once its last handle is closed.
    bool MarkedForDeletion(const std::wstring& name);
    // The reload slot: taken when no reload runs, waiting for the running
    // one's end until the deadline; false when not taken by then.
    bool BeginReload(std::chrono::steady_clock::time_point deadline);
    // Lets the slot go; full: a full reload ended.
    void EndReload(bool full);
    // Every instance's status, asked of the manager in one enumeration
    // (into entries, the caller's buffer) and on its own for one the
    // enumeration lacks; a service started, stopped or accepting other
    // controls since its definition was read has it read again.
    void UpdateStatuses(Ref<DaemonTable> table, const Ref<CServiceManager>& manager,
                        std::vector<CServiceManager::ServiceStatusEntry>& entries);
    // Lists another computer's report in its own table, within the caps.
    void AddRemoteDaemon(const TString<wchar_t>& key, Ref<Sprocklet::Daemon> daemon);
    // Counts what another computer's entry of textBytes of text holds in
    // memory (kHeldPerTextByte for each) in the total of every other
    // computer's tables, in place of what replaced (may be null, or the
    // entry itself) counted; false, counting nothing, when the total would
    // pass the cap.
    bool AccountRemote(DaemonInstance* entry, DaemonInstance* replaced, uint64_t textBytes);
    // An entry that leaves its table counts no more.
    void ForgetRemote(DaemonInstance* entry);
    uint64_t ReportTotalCap() const;

    ConfigSource m_configuration;
    Mutex<Ref<CServiceManager>, 1> m_serviceManager;
    Mutex<Nothing, 1> m_serverLock;  // the server-map lock
    // The reload slot (see the head of this file): whether it is held, and
    // how many full reloads (a listing's: the load and the renewal, from a
    // stamp taken after it began) began and ended, one at a time; each end
    // told to the waiters on m_reloadEnded.
    PlainMutex m_reloadLock;
    std::condition_variable m_reloadEnded;
    bool m_reloading GUARDED_BY(m_reloadLock) = false;
    uint64_t m_fullReloadsBegun GUARDED_BY(m_reloadLock) = 0;
    uint64_t m_fullReloadsEnded GUARDED_BY(m_reloadLock) = 0;
    Mutex<Ref<ServerMap>, 1> m_servers;
    // Pace of the reload from the service manager; used only by
    // RefreshDaemons (never two at once), reset with each pass.
    int m_loadCountdown = 0;
    int m_reopenCountdown = 5;
    // What the last load and renewal saw: the registry's change stamp and
    // the manager object (valid: both could be asked); a full load and
    // renewal are due once m_fullCountdown runs out whatever they say.
    // Each is marked once its load or renewal is done, with the stamp taken
    // before it began, so a CatchUp that finds them current finds the
    // table loaded from that stamp.
    struct Seen {
        bool valid = false;
        ULONGLONG stamp = 0;
        Ref<CServiceManager> manager;
        bool Matches(bool stamped, ULONGLONG now, const Ref<CServiceManager>& current) const {
            return valid && stamped && current && stamp == now && manager == current;
        }
    };
    PlainMutex m_seenLock;
    Seen m_loaded GUARDED_BY(m_seenLock), m_renewed GUARDED_BY(m_seenLock);
    // Whether the last load (loaded) and renewal (renewed), each asked,
    // saw this stamp and manager.
    bool SeenAlready(bool loaded, bool renewed, bool stamped, ULONGLONG stamp, const Ref<CServiceManager>& manager);
    // Marks the load or renewal (or both) done as of this stamp and manager.
    void MarkSeen(bool loaded, bool renewed, bool stamped, ULONGLONG stamp, const Ref<CServiceManager>& manager);
    // What SeenAlready says of a load and a renewal at once, for a catch-up
    // to learn without a lock that the list stands: the stamp both were
    // done at, while both were done at the same one with the manager in
    // use. Set from what MarkSeen and Reset leave (under m_seenLock), and
    // cleared when the manager is replaced; a caller that finds it valid and
    // equal to its stamp found the list read at that stamp at some moment of
    // its call, as SeenAlready would have.
    void PublishSeen() REQUIRES(m_seenLock);
    std::atomic<bool> m_seenBothValid{false};
    std::atomic<ULONGLONG> m_seenBothStamp{0};
    // The manager GetServiceManager gives now (compared, never used).
    std::atomic<const CServiceManager*> m_managerInUse{nullptr};
    // The machine registry's services key, held open (see RefreshDaemons).
    Mutex<HKEY, 1> m_servicesKey;
    // The machine registry's stamp looked at without a lock, set when the
    // services key is opened.
    platform::HiveChangeWatch m_hiveWatch;
    // What the services' keys held when a listing's reload last read every
    // service it found changed: the next reads again only the services
    // whose keys changed since (all of them when anything else in the
    // registry changed, or a service could not be read).
    PlainMutex m_keyStampsLock;
    ServiceKeyStamps m_keyStamps GUARDED_BY(m_keyStampsLock);
    // The shared reads of the stamp: how many began and ended (one at a
    // time: one is under way while the two differ), and what the last one
    // gave; each end told to the waiters on m_stampReadEnded.
    PlainMutex m_stampLock;
    std::condition_variable m_stampReadEnded;
    uint64_t m_stampReadsBegun GUARDED_BY(m_stampLock) = 0;
    uint64_t m_stampReadsEnded GUARDED_BY(m_stampLock) = 0;
    bool m_lastStamped GUARDED_BY(m_stampLock) = false;
    ULONGLONG m_lastStamp GUARDED_BY(m_stampLock) = 0;
    int m_fullCountdown = 0;
    std::vector<CServiceManager::ServiceStatusEntry> m_statuses;  // the refresh's enumeration, reused
    // The bytes every other computer's entries count for (their
    // GetAccountedBytes), changed with them under this lock.
    PlainMutex m_remoteLock;
    uint64_t m_remoteBytes GUARDED_BY(m_remoteLock) = 0;
};
