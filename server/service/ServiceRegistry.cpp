// The central server's registry of managed services: the server map and its
// local table, registration, the periodic refresh from the service manager,
// and the listing filter.
#include "Framework/Debug.h"
#include "net/Address.h"
#include "platform/netif.h"
#include "server/service/AgentService.h"

namespace {

constexpr DWORD kAllServiceTypes = 0x13F;  // drivers, adapters, own- and shared-process, interactive
constexpr int kRefreshesPerLoad = 5;       // the list is loaded again on every sixth refresh

bool IsLocalKey(const TString<wchar_t>& key) { return key.IsEmpty() || key == AgentService::kLocalKey; }

}  // namespace

TString<wchar_t> AgentService::CallerKey(Call call) {
    Ref<RemoteIO> connection = call ? call->GetRemoteIO() : Ref<RemoteIO>();
    if (!connection) return kLocalKey;
    Ref<Net::Address> address = Ref<Net::Address>::CastFrom(connection->GetRemoteAddress());
    // A connection whose peer cannot be told is nobody's computer in
    // particular, and certainly not this one.
    if (!address) return L"0.0.0.0";
    if (platform::IsLocalMachineAddress(address->GetRecord()->sin_addr.s_addr)) return kLocalKey;
    return address->ToString();
}

Ref<AgentService::DaemonTable> AgentService::GetServer(const TString<wchar_t>& /*key*/, bool create) {
    Ref<ServerMap> servers = m_servers.Get();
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

void AgentService::AddDaemon(Call call, Reply /*reply*/, Ref<Sprocklet::Daemon> daemon, Ref<CService> service) {
    TString<wchar_t> key = CallerKey(call);
    Ref<ServerMap> servers = m_servers.Get();
    {
        MutexLock lock(servers->GetLock());
        if (!servers->Contains(key)) servers->Set(key, new DaemonTable());
    }
    Ref<DaemonTable> table = GetServer(key, false);
    if (!table || !daemon) return;

    TString<wchar_t> name = daemon->GetName();
    Ref<DaemonInstance> instance = new DaemonInstance(daemon);
    if (IsLocalKey(key)) {
        if (!service) {
            Ref<CServiceManager> manager = GetServiceManager();
            if (manager && Sprocklet::Daemon::IsValidServiceName(name))
                service = manager->OpenService(name.GetString(), SERVICE_ALL_ACCESS, SERVICE_READ);
        }
        // Only a service the service manager knows is registered.
        if (!service) return;
        instance->SetService(service);
        table->Set(name, instance);
        return;
    }
    // Another computer's report never takes the place of a service of this
    // computer nor of what another caller registered.
    instance->SetOwner(key);
    MutexLock lock(table->GetLock());
    Ref<DaemonInstance> existing = table->Find(name);
    if (existing && (existing->GetService() || existing->GetOwner() != key)) return;
    table->Set(name, instance);
}

void AgentService::RefreshDaemons() {
    Ref<ServerMap> servers = m_servers.Get();
    for (const TString<wchar_t>& key : servers->Keys()) {
        if (!IsLocalKey(key)) continue;
        Ref<DaemonTable> table = GetServer(key, false);
        if (!table) continue;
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
            TString<wchar_t> serviceName = old ? old->GetServiceName() : TString<wchar_t>();
            old = Ref<CService>();
            Ref<CService> renewed;
            Ref<CServiceManager> manager = GetServiceManager();
            if (!serviceName.IsEmpty() && manager)
                renewed = manager->OpenService(serviceName.GetString(), SERVICE_ALL_ACCESS, SERVICE_READ);
            if (renewed) {
                instance->SetService(renewed);
            } else {
                table->Remove(name);
            }
        }
        if (--m_reopenCountdown < 0) m_reopenCountdown = kRefreshesPerLoad;
    }
}

void AgentService::LoadDaemons(Ref<DaemonTable> table, DWORD typeMask) {
    if (!table) return;
    MutexLock lock(m_serverLock);
    Ref<CServiceManager> manager = GetServiceManager();
    if (!manager) return;
    TStrings<wchar_t> names = manager->EnumServices(nullptr, typeMask, SERVICE_STATE_ALL);
    for (uint32_t i = 0; i < names.GetCount(); ++i) {
        TString<wchar_t> name = names[i];
        Ref<DaemonInstance> existing = table->Find(name);
        // What another computer reported under this name gives way.
        if (existing && existing->GetService()) continue;
        Ref<CService> service = manager->OpenService(name.GetString(), SERVICE_ALL_ACCESS, SERVICE_READ);
        Ref<Sprocklet::Daemon> daemon = Sprocklet::Daemon::FromService(service);
        if (!daemon) continue;
        AddDaemon(Call(), Reply(), daemon, service);
    }
}

bool AgentService::IsDaemonFilteredOut(const TStrings<wchar_t>& filter, Ref<Sprocklet::Daemon> daemon) {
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
