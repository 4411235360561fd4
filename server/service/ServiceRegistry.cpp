// The central server's registry of managed services: see ServiceRegistry.h.
#include "server/service/ServiceRegistry.h"

#include <utility>

#include "Framework/Debug.h"
#include "net/Address.h"
#include "platform/netif.h"
#include "platform/registry.h"

namespace {

constexpr DWORD kAllServiceTypes = 0x13F;  // drivers, adapters, own- and shared-process, interactive
constexpr int kRefreshesPerLoad = 5;       // the list is loaded again on every sixth refresh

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

void ServiceRegistry::Reset() {
    m_servers.Set(new ServerMap());
    // Each pass loads its list of services at once, so the list is never
    // empty for minutes after a reload.
    m_loadCountdown = 0;
    m_reopenCountdown = 5;
}

Ref<CServiceManager> ServiceRegistry::GetServiceManager() {
    MutexLock lock(m_serviceManager);
    Ref<CServiceManager>& manager = m_serviceManager.Value();
    if (!manager || !manager->IsOpen()) {
        Ref<CServiceManager> opened = new CServiceManager();
        if (!opened->Open(nullptr, SC_MANAGER_ALL_ACCESS)) return Ref<CServiceManager>();
        manager = opened;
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

void ServiceRegistry::ReadLocalDaemon(Ref<DaemonTable> table, const TString<wchar_t>& name, Ref<CService> service) {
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
    Ref<Sprocklet::Daemon> daemon = Sprocklet::Daemon::FromService(service);
    if (!daemon) return;
    Ref<DaemonInstance> existing = table->Find(name);
    // An unchanged definition keeps its instance, with its status.
    if (existing && existing->GetService() && DefinitionText(existing->GetDaemon()) == DefinitionText(daemon)) return;
    Ref<DaemonInstance> instance = new DaemonInstance(daemon);
    instance->SetService(service);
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
    if (!table->Contains(name) && table->GetCount() >= maxEntries) return;
    table->Set(name, instance);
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
                if (!instance || now - instance->GetReportedAt() > lifetimeMs) table->Remove(name);
            }
        }
        if (!table || table->GetCount() == 0) servers->Remove(key);
    }
}

void ServiceRegistry::RefreshDaemons() {
    ExpireRemoteDaemons();
    Ref<DaemonTable> table = GetServer(kLocalKey, false);
    if (!table) return;
    if (m_loadCountdown == 0) {
        LoadDaemons(table, kAllServiceTypes);
        m_loadCountdown = kRefreshesPerLoad;
    } else {
        --m_loadCountdown;
    }

    MutexLock lock(m_serverLock);
    for (const TString<wchar_t>& name : table->Keys()) {
        Ref<DaemonInstance> instance = table->Find(name);
        if (!instance) continue;
        instance->UpdateStatus();
        if (m_reopenCountdown != 0) continue;
        Ref<CService> old = instance->GetService();
        instance->SetService(Ref<CService>());
        // The old handle goes first: a service removed meanwhile is then gone
        // at once instead of kept by the handle.
        Ref<Sprocklet::Daemon> daemon = instance->GetDaemon();
        TString<wchar_t> serviceName = old ? old->GetServiceName() : daemon ? daemon->GetName() : TString<wchar_t>();
        old = Ref<CService>();
        Ref<CService> renewed;
        Ref<CServiceManager> manager = GetServiceManager();
        SetLastError(0);
        if (!serviceName.IsEmpty() && manager)
            renewed = manager->OpenService(serviceName.GetString(), SERVICE_ALL_ACCESS, SERVICE_READ);
        DWORD error = GetLastError();
        if (renewed) {
            instance->SetService(renewed);
        } else if (serviceName.IsEmpty() || !manager || error == 0 || error == ERROR_SERVICE_DOES_NOT_EXIST ||
                   error == ERROR_SERVICE_MARKED_FOR_DELETE) {
            table->Remove(name);
        }
        // Otherwise the manager did not answer this time (busy, or its
        // connection lost): the service stays listed, and its handle is
        // opened again by the next renewal or load.
    }
    if (--m_reopenCountdown < 0) m_reopenCountdown = kRefreshesPerLoad;
}

void ServiceRegistry::LoadDaemons(Ref<DaemonTable> table, DWORD typeMask) {
    if (!table) return;
    MutexLock lock(m_serverLock);
    Ref<CServiceManager> manager = GetServiceManager();
    if (!manager) return;
    TStrings<wchar_t> names = manager->EnumServices(nullptr, typeMask, SERVICE_STATE_ALL);
    // The services' key stays open for the whole load, so the machine's
    // registry is opened once for all the definitions, not once for each.
    HKEY services = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", 0, KEY_READ, &services) !=
        ERROR_SUCCESS)
        services = nullptr;
    // Every definition is read again: one changed outside the server (a
    // runner's "-up", the service manager's tools) is listed as it now is.
    for (uint32_t i = 0; i < names.GetCount(); ++i) ReadLocalDaemon(table, names[i], Ref<CService>());
    if (services) RegCloseKey(services);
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
