// The central server's registry of managed services: see ServiceRegistry.h.
#include "server/service/ServiceRegistry.h"

#include <chrono>
#include <string>
#include <unordered_map>
#include <utility>

#include "Framework/Debug.h"
#include "net/Address.h"
#include "platform/netif.h"
#include "platform/registry.h"
#include "platform/textconv.h"

namespace {

constexpr DWORD kAllServiceTypes = 0x13F;  // drivers, adapters, own- and shared-process, interactive
constexpr int kRefreshesPerLoad = 5;       // the list is loaded again on every sixth refresh
constexpr int kRefreshesPerFullLoad = 599;  // and read and opened again whatever changed, every 600th
// How long the update thread waits for a listing's reload to end before it
// leaves its own for a later pass.
constexpr std::chrono::milliseconds kRefreshReloadWait{10000};
// What another computer's entry holds in memory for each byte of its text
// (its definition and last status as printed): the parsed objects keep every
// character in four bytes (wide text), and the objects themselves take
// some more (measured: 3.5 to 4.3 bytes in all for each byte of text, the
// most for long texts). The total of every other computer's tables
// (ReportTotalBytes) counts this, so it holds what they keep in memory, not
// their text alone; their listings keep nothing more (AgentService lists
// them anew for each call).
constexpr uint64_t kHeldPerTextByte = 5;

bool IsLocalKey(const TString<wchar_t>& key) { return key.IsEmpty() || key == ServiceRegistry::kLocalKey; }

// The definition's text: what decides whether a definition read again is
// the one listed.
TString<char> DefinitionText(Ref<Sprocklet::Daemon> daemon) {
    return daemon ? SerializableObject::SaveToString(daemon.Get(), true) : TString<char>();
}

}  // namespace

ServiceRegistry::ServiceRegistry(ConfigSource configuration) : m_configuration(std::move(configuration)) {
    m_servers.Set(new ServerMap());
}

ServiceRegistry::~ServiceRegistry() {
    MutexLock lock(m_servicesKey);
    if (m_servicesKey.Value()) RegCloseKey(m_servicesKey.Value());
}

void ServiceRegistry::Reset() {
    m_servers.Set(new ServerMap());
    {
        PlainLock lock(m_remoteLock);
        m_remoteBytes = 0;
    }
    // Each pass loads its list of services at once, so the list is never
    // empty for minutes after a reload.
    m_loadCountdown = 0;
    m_reopenCountdown = 5;
    // The new tables are empty: nothing read before stands for them.
    {
        PlainLock lock(m_seenLock);
        m_loaded = Seen();
        m_renewed = Seen();
        PublishSeen();
    }
    m_fullCountdown = 0;
}

Ref<CServiceManager> ServiceRegistry::GetServiceManager() {
    MutexLock lock(m_serviceManager);
    Ref<CServiceManager>& manager = m_serviceManager.Value();
    if (!manager || !manager->IsOpen()) {
        Ref<CServiceManager> opened = new CServiceManager();
        if (!opened->Open(nullptr, SC_MANAGER_ALL_ACCESS)) return Ref<CServiceManager>();
        manager = opened;
        // What was seen with the manager before is not seen with this one.
        m_managerInUse.store(opened.Get());
        PlainLock seen(m_seenLock);
        PublishSeen();
    }
    return manager;
}

TString<wchar_t> ServiceRegistry::CallerKey(Call call) {
    Ref<RemoteIO> connection = call ? call->GetRemoteIO() : Ref<RemoteIO>();
    if (!connection) return kLocalKey;
    Ref<Net::Address> address = Ref<Net::Address>::CastFrom(connection->GetRemoteAddress());
    // A connection whose peer cannot be told is nobody's computer in
    // particular, and certainly not this one.
    if (!address) return L"0.0.0.0";
    if (platform::IsLocalMachineAddress(address->GetRecord()->sin_addr.s_addr)) return kLocalKey;
    return address->ToString();
}

Ref<ServiceRegistry::DaemonTable> ServiceRegistry::GetServer(const TString<wchar_t>& key, bool create) {
    Ref<ServerMap> servers = m_servers.Get();
    // Another computer's table under its address; every other name (this
    // computer's, "localhost", a host name) means this computer.
    if (!IsLocalKey(key)) {
        Ref<DaemonTable> remote = servers->Find(key);
        if (remote) return remote;
    }
    Ref<DaemonTable> table = servers->Find(kLocalKey);
    if (table || !create) return table;
    MutexLock lock(servers->GetLock());
    table = servers->Find(kLocalKey);
    if (!table) {
        table = new DaemonTable();
        servers->Set(kLocalKey, table);
    }
    return table;
}

void ServiceRegistry::AddDaemon(Call call, Ref<Sprocklet::Daemon> daemon, Ref<CService> service) {
    TString<wchar_t> key = CallerKey(call);
    if (IsLocalKey(key)) {
        Ref<DaemonTable> table = GetServer(kLocalKey, true);
        if (daemon) ReadLocalDaemon(table, daemon->GetName(), service);
        return;
    }
    if (!daemon) return;
    AddRemoteDaemon(key, daemon);
}

void ServiceRegistry::ReadLocalDaemon(Ref<DaemonTable> table, const TString<wchar_t>& name, Ref<CService> service,
                                      const SERVICE_STATUS_PROCESS* status) {
    if (!table) return;
    // What a caller sends is never listed as a service of this computer:
    // the definition is read from the service manager and the registry.
    if (!service) {
        Ref<CServiceManager> manager = GetServiceManager();
        if (manager && Sprocklet::Daemon::IsValidServiceName(name))
            service = manager->OpenService(name.GetString(), SERVICE_ALL_ACCESS, SERVICE_READ);
    }
    // Only a service the service manager knows is registered.
    if (!service) return;
    // The status before the read: a change after it shows as a new mark at a
    // later refresh, which reads the definition again.
    uint32_t mark = DaemonInstance::kUnknownMark;
    if (status) {
        mark = DaemonInstance::DefinitionMarkOf(*status);
    } else {
        Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> asked = service->QueryStatus();
        if (asked && asked->Get()) mark = DaemonInstance::DefinitionMarkOf(*asked->Get());
    }
    Ref<Sprocklet::Daemon> daemon = Sprocklet::Daemon::FromService(service);
    if (!daemon) return;
    Ref<DaemonInstance> existing = table->Find(name);
    // An unchanged definition keeps its instance, with its status. Each
    // instance keeps the text it was made with: only the definition just
    // read is saved here.
    TString<char> text = DefinitionText(daemon);
    if (existing && existing->GetService()) {
        const TString<char>& kept = existing->GetDefinitionText();
        if ((kept.IsEmpty() ? DefinitionText(existing->GetDaemon()) : kept) == text) {
            existing->SetDefinitionMark(mark);
            return;
        }
    }
    Ref<DaemonInstance> instance = new DaemonInstance(daemon, text);
    instance->SetService(service);
    instance->SetDefinitionMark(mark);
    // A changed definition ("-up", an edit) changes nothing of what runs:
    // the listing keeps the service's status until the next refresh and
    // report, rather than "not running" meanwhile.
    if (existing) instance->KeepStatusOf(*existing);
    table->Set(name, instance);
    // The replaced instance lets go of its handle: a kept listing may hold
    // it for a while, and a service that is removed must not stay open.
    if (existing) existing->SetService(Ref<CService>());
}

void ServiceRegistry::AddRemoteDaemon(const TString<wchar_t>& key, Ref<Sprocklet::Daemon> daemon) {
    Ref<Kestrevane::Config> config = Configuration();
    uint32_t maxEntries = config ? config->ReportHostEntries : Kestrevane::Config::kDefaultReportHostEntries;
    uint32_t maxBytes = config ? config->ReportEntryBytes : Kestrevane::Config::kDefaultReportEntryBytes;
    TString<wchar_t> name = daemon->GetName();
    uint32_t bytes = DefinitionText(daemon).GetLength();
    if (name.IsEmpty() || bytes > maxBytes) return;
    Ref<DaemonInstance> instance = new DaemonInstance(daemon);
    instance->SetOwner(key);
    instance->SetDefinitionBytes(bytes);
    instance->SetReportedAt(GetTickCount64());

    Ref<ServerMap> servers = m_servers.Get();
    MutexLock lock(servers->GetLock());
    Ref<DaemonTable> table = servers->Find(key);
    if (!table) {
        if (maxEntries == 0) return;
        table = new DaemonTable();
        servers->Set(key, table);
    }
    MutexLock tableLock(table->GetLock());
    Ref<DaemonInstance> replaced = table->Find(name);
    if (!replaced && table->GetCount() >= maxEntries) return;
    if (!AccountRemote(instance.Get(), replaced.Get(), bytes)) return;
    table->Set(name, instance);
}

uint64_t ServiceRegistry::ReportTotalCap() const {
    Ref<Kestrevane::Config> config = Configuration();
    return config ? config->ReportTotalBytes : Kestrevane::Config::kDefaultReportTotalBytes;
}

bool ServiceRegistry::AccountRemote(DaemonInstance* entry, DaemonInstance* replaced, uint64_t textBytes) {
    uint64_t cap = ReportTotalCap();
    uint64_t bytes = textBytes * kHeldPerTextByte;
    PlainLock lock(m_remoteLock);
    // An entry that already left its table (a report that came as it
    // expired) counts for nothing again.
    uint64_t own = entry->GetAccountedBytes();
    if (own == DaemonInstance::kLeftTable) return false;
    uint64_t other = replaced && replaced != entry ? replaced->GetAccountedBytes() : 0;
    if (other == DaemonInstance::kLeftTable) other = 0;
    uint64_t total = m_remoteBytes - own - other + bytes;
    if (total > m_remoteBytes && total > cap) return false;
    // What a replaced entry counted now counts for its successor.
    if (replaced && replaced != entry) replaced->SetAccountedBytes(DaemonInstance::kLeftTable);
    m_remoteBytes = total;
    entry->SetAccountedBytes(bytes);
    return true;
}

void ServiceRegistry::ForgetRemote(DaemonInstance* entry) {
    if (!entry) return;
    PlainLock lock(m_remoteLock);
    uint64_t own = entry->GetAccountedBytes();
    if (own != DaemonInstance::kLeftTable) m_remoteBytes -= own;
    entry->SetAccountedBytes(DaemonInstance::kLeftTable);
}

void ServiceRegistry::ExpireRemoteDaemons() {
    Ref<ServerMap> servers = m_servers.Get();
    ULONGLONG now = GetTickCount64();
    // An entry neither registered nor reported on for the configured time
    // is dropped (a runner reports once a second).
    Ref<Kestrevane::Config> config = Configuration();
    ULONGLONG lifetimeMs =
        1000ULL * (config ? config->ReportLifetime : Kestrevane::Config::kDefaultReportLifetime);
    MutexLock lock(servers->GetLock());
    for (const TString<wchar_t>& key : servers->Keys()) {
        if (IsLocalKey(key)) continue;
        Ref<DaemonTable> table = servers->Find(key);
        if (table) {
            MutexLock tableLock(table->GetLock());
            for (const TString<wchar_t>& name : table->Keys()) {
                Ref<DaemonInstance> instance = table->Find(name);
                if (!instance || now - instance->GetReportedAt() > lifetimeMs) {
                    table->Remove(name);
                    ForgetRemote(instance.Get());
                }
            }
        }
        if (!table || table->GetCount() == 0) servers->Remove(key);
    }
}

bool ServiceRegistry::MachineRegistryStamp(ULONGLONG* stamp) {
    // Nothing changed in the registry's folder since the last read: its
    // stamp stands, with no lock and no wait (most listings come so).
    if (m_hiveWatch.Quick(stamp)) return true;
    // Every listing asks (see CatchUp): otherwise callers at once share one
    // read instead of queueing on the hive's lock for one each. A caller
    // takes only a read that began after it came, so a change made before its
    // call is in what it gets, as with a read of its own; the reads run one
    // at a time. The wait is for a read of the in-process hive (its files are
    // root's alone) and has a bound all the same: past it the caller reads
    // for itself.
    constexpr auto kSharedReadWait = std::chrono::seconds(2);
    uint64_t wanted = 0;
    {
        PlainUniqueLock lock(m_stampLock);
        wanted = m_stampReadsBegun + 1;
        auto deadline = std::chrono::steady_clock::now() + kSharedReadWait;
        for (;;) {
            if (m_stampReadsEnded >= wanted) {
                *stamp = m_lastStamp;
                return m_lastStamped;
            }
            // A read under way began before this caller came.
            bool reading = m_stampReadsBegun != m_stampReadsEnded;
            if (!reading) break;
            if (m_stampReadEnded.wait_until(lock.Native(), deadline) == std::cv_status::timeout &&
                m_stampReadsBegun != m_stampReadsEnded && m_stampReadsEnded < wanted)
                return ReadMachineRegistryStamp(stamp);
        }
        wanted = ++m_stampReadsBegun;
    }
    ULONGLONG read = 0;
    bool stamped = false;
    // Cleared however the read ends, so that no caller waits on it for good.
    struct Ended {
        ServiceRegistry& registry;
        uint64_t number;
        const bool& stamped;
        const ULONGLONG& read;
        ~Ended() {
            {
                PlainLock lock(registry.m_stampLock);
                registry.m_stampReadsEnded = number;
                registry.m_lastStamped = stamped;
                registry.m_lastStamp = read;
            }
            registry.m_stampReadEnded.notify_all();
        }
    } ended{*this, wanted, stamped, read};
    stamped = ReadMachineRegistryStamp(&read);
    *stamp = read;
    return stamped;
}

bool ServiceRegistry::ReadMachineRegistryStamp(ULONGLONG* stamp) {
    // The services' key stays open with the registry: the hive, and with it
    // what the stamps compare against, stays open between refreshes, and a
    // load opens the machine's registry once for all the definitions, not
    // once for each.
    MutexLock lock(m_servicesKey);
    HKEY& key = m_servicesKey.Value();
    if (!key) {
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", 0, KEY_READ, &key) ==
            ERROR_SUCCESS) {
            // Every listing asks: the hive itself is asked again only once
            // its folder saw a change.
            platform::WatchHiveChanges(key, &m_hiveWatch);
        } else {
            key = nullptr;
        }
    }
    return key && platform::QueryHiveChangeStamp(key, stamp) == ERROR_SUCCESS;
}

bool ServiceRegistry::MarkedForDeletion(const std::wstring& name) {
    MutexLock lock(m_servicesKey);
    HKEY key = m_servicesKey.Value();
    HKEY service = nullptr;
    if (!key || RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &service) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    bool marked = RegQueryValueExW(service, L"DeleteFlag", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
    RegCloseKey(service);
    return marked;
}

bool ServiceRegistry::ReadServiceKeyStamps(ServiceKeyStamps* stamps) {
    std::vector<platform::SubKeyStamp> read;
    ULONGLONG rest = 0;
    {
        MutexLock lock(m_servicesKey);
        HKEY key = m_servicesKey.Value();
        if (!key || platform::QuerySubKeyStamps(key, &read, &rest) != ERROR_SUCCESS) return false;
    }
    stamps->services.clear();
    for (const platform::SubKeyStamp& service : read) stamps->services[platform::text::Fold(service.name)] = service.stamp;
    stamps->rest = rest;
    stamps->valid = true;
    return true;
}

void ServiceRegistry::RefreshDaemons() {
    ExpireRemoteDaemons();
    Ref<DaemonTable> table = GetServer(kLocalKey, false);
    if (!table) return;
    // A definition changed outside the server (a runner's "-up", the
    // manager's tools, an edit of the registry) changes the machine's
    // registry: while its stamp stays, the definitions read stand, and so
    // do the handles (a service marked for deletion is marked there too).
    // Every ten minutes everything is read and opened again all the same,
    // for a change made around this layer (a hive file put back from a
    // copy, say).
    ULONGLONG stamp = 0;
    bool stamped = MachineRegistryStamp(&stamp);
    Ref<CServiceManager> manager = GetServiceManager();
    bool full = m_fullCountdown == 0;
    m_fullCountdown = full ? kRefreshesPerFullLoad : m_fullCountdown - 1;
    // Between the full reloads, a change outside is caught up with at every
    // pass, as a call would: a service marked for deletion lets go of the
    // server's handle within a pass even while no client asks, so that its
    // removal completes (and its name is free again) once its other holders
    // closed theirs. Nothing changed, this is one look at the registry's
    // stamp; after it the load and renewal below find the stamp seen and
    // are not done twice.
    if (!full) {
        CatchUp(kRefreshReloadWait);
        stamped = MachineRegistryStamp(&stamp);
        manager = GetServiceManager();
    }
    bool load = m_loadCountdown == 0;
    m_loadCountdown = load ? kRefreshesPerLoad : m_loadCountdown - 1;
    bool renew = m_reopenCountdown == 0;
    if (--m_reopenCountdown < 0) m_reopenCountdown = kRefreshesPerLoad;
    if ((load || renew) && (full || !SeenAlready(load, renew, stamped, stamp, manager))) {
        // A listing's reload may be under way: this one waits for its end
        // and then does only what is still due (never holding the
        // server-map lock, which a control may keep for half a minute).
        ReloadHold hold(*this, kRefreshReloadWait);
        if (hold.Held()) {
            stamped = MachineRegistryStamp(&stamp);
            manager = GetServiceManager();
            // The stamp is taken before the load: a change during it is seen
            // by the next one.
            bool loadDue = load && (full || !SeenAlready(true, false, stamped, stamp, manager));
            bool renewDue = renew && (full || !SeenAlready(false, true, stamped, stamp, manager));
            FreshHandles fresh;
            if (renewDue) RenewHandles(table, &fresh);
            if (loadDue) LoadDaemons(table, kAllServiceTypes, &fresh);
            MarkSeen(loadDue, renewDue, stamped, stamp, manager);
        }
    }
    UpdateStatuses(table, manager, m_statuses);
}

void ServiceRegistry::UpdateStatuses(Ref<DaemonTable> table, const Ref<CServiceManager>& manager,
                                     std::vector<CServiceManager::ServiceStatusEntry>& entries) {
    // Every status in one question to the manager.
    bool enumerated = manager && manager->EnumServicesStatus(kAllServiceTypes, &entries);
    std::unordered_map<std::wstring, const SERVICE_STATUS_PROCESS*> statuses;
    if (enumerated) {
        statuses.reserve(entries.size());
        for (const CServiceManager::ServiceStatusEntry& entry : entries)
            statuses.emplace(entry.name.GetString(), &entry.status);
    }

    MutexLock lock(m_serverLock);
    for (const TString<wchar_t>& name : table->Keys()) {
        Ref<DaemonInstance> instance = table->Find(name);
        if (!instance) continue;
        auto found = enumerated ? statuses.find(name.GetString()) : statuses.end();
        if (found == statuses.end()) {
            // Not among the enumerated (a type outside it, or gone): asked on
            // its own, as the renewal of the handles decides whether it stays.
            instance->UpdateStatus();
            continue;
        }
        // Started, stopped, or accepting other controls since its definition
        // was read: the definition says which controls it accepts. A changed
        // one comes with a new instance, whose status is refreshed here.
        if (instance->GetService() &&
            instance->GetDefinitionMark() != DaemonInstance::DefinitionMarkOf(*found->second)) {
            ReadLocalDaemon(table, name, instance->GetService(), found->second);
            Ref<DaemonInstance> read = table->Find(name);
            if (read) instance = read;
        }
        instance->UpdateStatus(found->second);
    }
}

bool ServiceRegistry::SeenAlready(bool loaded, bool renewed, bool stamped, ULONGLONG stamp,
                                  const Ref<CServiceManager>& manager) {
    PlainLock lock(m_seenLock);
    return (!loaded || m_loaded.Matches(stamped, stamp, manager)) &&
           (!renewed || m_renewed.Matches(stamped, stamp, manager));
}

void ServiceRegistry::MarkSeen(bool loaded, bool renewed, bool stamped, ULONGLONG stamp,
                               const Ref<CServiceManager>& manager) {
    Seen seen;
    seen.valid = stamped && manager;
    seen.stamp = stamp;
    seen.manager = manager;
    PlainLock lock(m_seenLock);
    if (loaded) m_loaded = seen;
    if (renewed) m_renewed = seen;
    PublishSeen();
}

void ServiceRegistry::PublishSeen() {
    // Cleared first: a caller that reads the flag before and the stamp after
    // gets either stamp, each one seen when it was published.
    m_seenBothValid.store(false);
    if (m_loaded.valid && m_renewed.valid && m_loaded.stamp == m_renewed.stamp &&
        m_loaded.manager == m_renewed.manager && m_loaded.manager.Get() == m_managerInUse.load()) {
        m_seenBothStamp.store(m_loaded.stamp);
        m_seenBothValid.store(true);
    }
}

ServiceRegistry::ReloadHold::ReloadHold(ServiceRegistry& registry, std::chrono::milliseconds wait)
    : m_registry(registry), m_held(registry.BeginReload(std::chrono::steady_clock::now() + wait)) {}

ServiceRegistry::ReloadHold::~ReloadHold() {
    if (m_held) m_registry.EndReload(false);
}

bool ServiceRegistry::BeginReload(std::chrono::steady_clock::time_point deadline) {
    PlainUniqueLock lock(m_reloadLock);
    while (m_reloading)
        if (m_reloadEnded.wait_until(lock.Native(), deadline) == std::cv_status::timeout && m_reloading) return false;
    m_reloading = true;
    return true;
}

void ServiceRegistry::EndReload(bool full) {
    {
        PlainLock lock(m_reloadLock);
        m_reloading = false;
        if (full) ++m_fullReloadsEnded;
    }
    m_reloadEnded.notify_all();
}

bool ServiceRegistry::CatchUp(std::chrono::milliseconds wait) {
    Ref<DaemonTable> table = GetServer(kLocalKey, false);
    if (!table) return false;
    ULONGLONG stamp = 0;
    // Without a stamp nothing tells a change: the refreshes' pace stands.
    if (!MachineRegistryStamp(&stamp)) return false;
    // The list was read at this very stamp with the manager in use (most
    // listings come so): learnt without a lock.
    if (m_seenBothValid.load() && m_seenBothStamp.load() == stamp) return true;
    Ref<CServiceManager> manager = GetServiceManager();
    if (!manager) return false;
    if (SeenAlready(true, true, true, stamp, manager)) return true;
    {
        // A reload under way (another caller's, the update thread's) is
        // waited for (a condition, not a fixed time). It shows what this
        // caller is to see when it read the list from the registry as this
        // caller found it (its stamp, marked seen at its end, is this one),
        // as it does unless the registry changed again meanwhile; a full
        // reload begun after this call came shows it in any case. Otherwise,
        // once none runs, this caller makes one.
        PlainUniqueLock lock(m_reloadLock);
        uint64_t covering = m_fullReloadsBegun + 1;
        auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (m_fullReloadsEnded >= covering || SeenAlready(true, true, true, stamp, manager)) return true;
            if (!m_reloading) break;
            if (m_reloadEnded.wait_until(lock.Native(), deadline) == std::cv_status::timeout && m_reloading &&
                m_fullReloadsEnded < covering) {
                Debug::Print(L"The list of services was not read again for a listing in time: listed as it stands");
                return false;
            }
        }
        m_reloading = true;
        ++m_fullReloadsBegun;
    }
    // This caller's reload; the stamp is taken again before the load, so a
    // change during it is seen by the next caller. No lock is held while the
    // manager is asked: each entry is swapped in under its table's lock. A
    // service listed anew has its state too (the load gives it the
    // enumeration's).
    bool stamped = MachineRegistryStamp(&stamp);
    manager = GetServiceManager();
    bool done = manager && SeenAlready(true, true, stamped, stamp, manager);
    if (!done && manager) {
        // Only the services whose keys changed since the last reload are
        // renewed and read again (with the services new to the manager's
        // list), unless anything else in the registry changed: one question
        // to the registry instead of some six to the manager for each
        // service. The keys are read after the stamp and before the
        // services, so a change during the reload shows in the next one.
        ServiceKeyStamps keys;
        bool keyed = ReadServiceKeyStamps(&keys);
        keys.manager = manager;
        ServiceNames changed;
        bool partial = false;
        {
            PlainLock lock(m_keyStampsLock);
            if (keyed && m_keyStamps.valid && m_keyStamps.rest == keys.rest && m_keyStamps.manager == manager) {
                partial = true;
                for (const auto& [name, keyStamp] : keys.services) {
                    auto before = m_keyStamps.services.find(name);
                    if (before == m_keyStamps.services.end() || before->second != keyStamp) changed.insert(name);
                }
                for (const auto& [name, keyStamp] : m_keyStamps.services)
                    if (!keys.services.count(name)) changed.insert(name);
            }
        }
        // A service listed without a key now (removed after the server
        // listed it, maybe before the last reload saw its key) is renewed,
        // which drops it.
        if (partial)
            for (const TString<wchar_t>& name : table->Keys()) {
                std::wstring folded = platform::text::Fold(name.GetString());
                if (!keys.services.count(folded)) changed.insert(folded);
            }
        // The renewal first: the load then reads each service it renewed
        // through the handle just opened, not opening it a second time.
        FreshHandles fresh;
        ServiceNames removed, marked;
        // A service marked for deletion goes when its last handle closes:
        // this reload closes the server's and does not open it again (so its
        // deletion completes once nobody else holds one). A reload of every
        // service finds it so when it opens it again: the manager refuses a
        // new handle on it (1072), which the renewal takes for gone.
        if (partial)
            for (const std::wstring& name : changed)
                if (keys.services.count(name) && MarkedForDeletion(name)) marked.insert(name);
        bool answered = RenewHandles(table, &fresh, partial ? &changed : nullptr, &removed, &marked);
        // A service dropped as gone or marked for deletion is not listed
        // again from the manager's list (which names it until its last handle
        // closes); it counts as changed while its key is there.
        for (const std::wstring& name : marked) removed.insert(name);
        for (const std::wstring& name : removed) {
            changed.erase(name);
            keys.services.erase(name);
        }
        LoadDaemons(table, kAllServiceTypes, &fresh, partial ? &changed : nullptr, &removed);
        {
            PlainLock lock(m_keyStampsLock);
            m_keyStamps = keyed && answered ? std::move(keys) : ServiceKeyStamps();
        }
        MarkSeen(true, true, stamped, stamp, manager);
        done = true;
    }
    EndReload(true);
    return done;
}

bool ServiceRegistry::RenewHandles(Ref<DaemonTable> table, FreshHandles* fresh, const ServiceNames* only,
                                   ServiceNames* removed, const ServiceNames* dropped) {
    bool answered = true;
    for (const TString<wchar_t>& name : table->Keys()) {
        Ref<DaemonInstance> instance = table->Find(name);
        if (!instance) continue;
        Ref<CService> old = instance->GetService();
        Ref<Sprocklet::Daemon> daemon = instance->GetDaemon();
        TString<wchar_t> serviceName = old ? old->GetServiceName() : daemon ? daemon->GetName() : TString<wchar_t>();
        old = Ref<CService>();
        std::wstring folded = platform::text::Fold(serviceName.GetString());
        if (only && !serviceName.IsEmpty() && !only->count(folded)) continue;
        if (dropped && dropped->count(folded)) {
            instance->ReopenService([] { return Ref<CService>(); });
            MutexLock lock(table->GetLock());
            if (table->Find(name) == instance) table->Remove(name);
            if (removed) removed->insert(folded);
            continue;
        }
        // The old handle goes first: a service removed meanwhile is then gone
        // at once instead of kept by the handle. Both happen under the
        // instance's lock, so a control under way (which runs beside a
        // reload) finds a handle throughout.
        Ref<CServiceManager> manager = GetServiceManager();
        DWORD error = 0;
        Ref<CService> renewed = instance->ReopenService([&] {
            SetLastError(0);
            Ref<CService> opened;
            if (!serviceName.IsEmpty() && manager)
                opened = manager->OpenService(serviceName.GetString(), SERVICE_ALL_ACCESS, SERVICE_READ);
            error = GetLastError();
            return opened;
        });
        bool gone = serviceName.IsEmpty() || !manager || error == 0 || error == ERROR_SERVICE_DOES_NOT_EXIST ||
                    error == ERROR_SERVICE_MARKED_FOR_DELETE;
        if (!renewed && gone) {
            MutexLock lock(table->GetLock());
            if (table->Find(name) == instance) table->Remove(name);
            if (removed && !serviceName.IsEmpty()) removed->insert(folded);
        }
        // Otherwise the manager did not answer this time (busy, or its
        // connection lost): the service stays listed, and its handle is
        // opened again by the next renewal or load.
        if (!renewed && !gone) answered = false;
        if (renewed && fresh) (*fresh)[name.GetString()] = renewed;
    }
    return answered;
}

void ServiceRegistry::LoadDaemons(Ref<DaemonTable> table, DWORD typeMask, const FreshHandles* fresh,
                                  const ServiceNames* only, const ServiceNames* skipped) {
    if (!table) return;
    Ref<CServiceManager> manager = GetServiceManager();
    if (!manager) return;
    // The names with their statuses, in one question.
    std::vector<CServiceManager::ServiceStatusEntry> services;
    if (!manager->EnumServicesStatus(typeMask, &services)) return;
    // Every definition is read again: one changed outside the server (a
    // runner's "-up", the service manager's tools) is listed as it now is.
    // A service listed anew has its state at once, not only at the next
    // refresh. A handle the renewal opened a moment ago holds what opening
    // the service again would give (read after the stamp this reload is
    // marked with), and it is the one the instance already holds.
    for (const CServiceManager::ServiceStatusEntry& entry : services) {
        bool listed = static_cast<bool>(table->Find(entry.name));
        if (only || skipped) {
            std::wstring folded = platform::text::Fold(entry.name.GetString());
            if (listed && only && !only->count(folded)) continue;
            if (!listed && skipped && skipped->count(folded)) continue;
        }
        Ref<CService> service;
        if (fresh) {
            auto found = fresh->find(entry.name.GetString());
            if (found != fresh->end()) service = found->second;
        }
        ReadLocalDaemon(table, entry.name, service, &entry.status);
        Ref<DaemonInstance> instance = listed ? Ref<DaemonInstance>() : table->Find(entry.name);
        if (instance) instance->UpdateStatus(&entry.status);
    }
}

bool ServiceRegistry::IsDaemonFilteredOut(const TStrings<wchar_t>& filter, Ref<Sprocklet::Daemon> daemon) {
    if (filter.GetCount() == 0) return false;
    if (!daemon) return true;
    TString<wchar_t> name = daemon->GetName();
    for (uint32_t i = 0; i < filter.GetCount(); ++i)
        if (filter[i] == name) return false;

    Ref<Sprocklet::Definition> definition = daemon->GetDefinition();
    Ref<Sprocklet::Settings> settings = definition ? definition->GetSettings() : Ref<Sprocklet::Settings>();
    uint32_t type = settings ? settings->Type : 0;
    bool runner = (type & Sprocklet::Settings::TypeRunner) == Sprocklet::Settings::TypeRunner;
    struct Keyword {
        const wchar_t* text;
        bool matches;
    };
    const Keyword keywords[] = {
        {L"TYPE=SPROCKLET", runner},
        {L"TYPE=OWN_PROCESS", (type & SERVICE_WIN32_OWN_PROCESS) != 0 && !runner},
        {L"TYPE=SHARE_PROCESS", (type & SERVICE_WIN32_SHARE_PROCESS) != 0},
        {L"TYPE=KERNEL_DRIVER", (type & SERVICE_KERNEL_DRIVER) != 0},
        {L"TYPE=FILESYSTEM_DRIVER", (type & SERVICE_FILE_SYSTEM_DRIVER) != 0},
    };
    for (uint32_t i = 0; i < filter.GetCount(); ++i)
        for (const Keyword& keyword : keywords)
            if (filter[i].CompareNoCase(keyword.text) == 0 && keyword.matches) return false;
    return true;
}
