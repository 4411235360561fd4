// The registry of managed services: the runners' reports on their services,
// the end of a registration, and the controls of this computer's services
// (see ServiceRegistry.h).
#include "Framework/Debug.h"
#include "net/Socket.h"
#include "platform/netif.h"
#include "server/service/ServiceRegistry.h"

// --- the runners' reports --------------------------------------------------------

namespace {

// A connection whose other end was found held by a service's process: that
// process, watched from the check on (its pid and start time then). Kept on
// the connection itself.
class ServicePeer : public Object {
    KV_DECLARE_CLASS(ServicePeer, Object)
public:
    ServicePeer(uint32_t pid, uint64_t started) : m_process(pid, started) {}
    uint32_t GetPid() const { return m_process.Pid(); }
    // Whether the process checked still runs (the pid not used again since).
    bool IsRunning() const { return m_process.Running(); }

private:
    const platform::ProcessWatch m_process;
};

}  // namespace

bool ServiceRegistry::IsFromServiceProcess(Call call, Ref<DaemonInstance> instance) {
    Ref<RemoteIO> connection = call ? call->GetRemoteIO() : Ref<RemoteIO>();
    if (!connection) return true;
    Ref<Net::Socket> socket = Ref<Net::Socket>::CastFrom(connection);
    Ref<CService> service = instance ? instance->GetService() : Ref<CService>();
    if (!socket || !service) return false;
    // A runner reports once a second on a kept connection, whose other end
    // stays the same until it closes: found once to be held by the service's
    // process, it is taken as that process's for as long as the service
    // manager (at the server's last refresh) still names that process and
    // the very process checked still runs (a pidfd of it, taken at the
    // check, tells without reading /proc at every report). The verdict lives
    // on this connection's object only.
    Ref<ServicePeer> known = Ref<ServicePeer>::CastFrom(socket->GetPeerVerdict());
    if (known && known->GetPid() == instance->GetServicePid() && known->IsRunning()) return true;
    Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status = service->QueryStatus();
    if (!status || !status->Get()) return false;
    uint32_t pid = status->Get()->dwProcessId;
    uint64_t started = platform::ProcessStartTime(pid);
    if (started == 0 || !platform::IsPeerOfProcess(static_cast<int>(socket->GetHandle()), pid)) return false;
    // Kept only when the process checked is still the one that started then.
    Ref<ServicePeer> verdict = new ServicePeer(pid, started);
    if (verdict->IsRunning()) socket->SetPeerVerdict(verdict);
    return true;
}

void ServiceRegistry::TakeReport(Call call, const TString<wchar_t>& name, Ref<Kestrevane::DaemonStatus> status) {
    if (!status) return;
    TString<wchar_t> key = CallerKey(call);
    if (key == kLocalKey) {
        // A service of this computer: only its own runner reports on it.
        Ref<DaemonTable> table = GetServer(kLocalKey, false);
        Ref<DaemonInstance> instance = table ? table->Find(name) : Ref<DaemonInstance>();
        if (!instance || !instance->GetService() || !IsFromServiceProcess(call, instance)) return;
        instance->TakeReport(status->GetMain(), status->Children);
        return;
    }
    // Another computer reports only on what it registered itself, within the
    // size each entry may take.
    Ref<DaemonTable> table = GetServers()->Find(key);
    Ref<DaemonInstance> instance = table ? table->Find(name) : Ref<DaemonInstance>();
    if (!instance || instance->GetOwner() != key) return;
    Ref<Kestrevane::Config> config = Configuration();
    uint64_t maxBytes = config ? config->ReportEntryBytes : Kestrevane::Config::kDefaultReportEntryBytes;
    uint64_t bytes = instance->GetDefinitionBytes() + SerializableObject::SaveToString(status.Get(), true).GetLength();
    if (bytes > maxBytes) return;
    instance->SetReportedAt(GetTickCount64());
    // Past the total of every other computer's tables the entry keeps its
    // last status.
    if (!AccountRemote(instance.Get(), nullptr, bytes)) return;
    instance->TakeReport(status->GetMain(), status->Children);
}

void ServiceRegistry::Unregister(Call call, Ref<Sprocklet::Daemon> daemon) {
    if (!daemon) return;
    TString<wchar_t> key = CallerKey(call);
    TString<wchar_t> name = daemon->GetName();
    Ref<ServerMap> servers = GetServers();
    if (key == kLocalKey) {
        // A service of this computer stays listed for as long as the service
        // manager knows it; the periodic renewal drops it after that.
        Ref<DaemonTable> table = GetServer(kLocalKey, false);
        Ref<DaemonInstance> instance = table ? table->Find(name) : Ref<DaemonInstance>();
        Ref<CServiceManager> manager = GetServiceManager();
        if (!instance || !manager || !Sprocklet::Daemon::IsValidServiceName(name)) return;
        SetLastError(0);
        Ref<CService> service = manager->OpenService(name.GetString(), SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS);
        if (service || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) return;
        MutexLock lock(table->GetLock());
        if (table->Find(name) != instance) return;
        instance->SetService(Ref<CService>());
        table->Remove(name);
        return;
    }
    // Another computer's entry goes; its table with the last of them.
    MutexLock lock(servers->GetLock());
    Ref<DaemonTable> table = servers->Find(key);
    if (!table) return;
    {
        MutexLock tableLock(table->GetLock());
        Ref<DaemonInstance> instance = table->Find(name);
        if (instance && instance->GetOwner() == key) {
            table->Remove(name);
            ForgetRemote(instance.Get());
        }
    }
    if (table->GetCount() == 0) servers->Remove(key);
}

// --- control ------------------------------------------------------------------------------

Ref<DaemonInstance> ServiceRegistry::FindLocal(const TString<wchar_t>& name) {
    Ref<DaemonTable> table = GetServer(kLocalKey, false);
    Ref<DaemonInstance> instance = table ? table->Find(name) : Ref<DaemonInstance>();
    if (!instance) DaemonInstance::ThrowFault(ERROR_SERVICE_DOES_NOT_EXIST);
    return instance;
}

Ref<Kestrevane::DaemonStatus> ServiceRegistry::Control(const TString<wchar_t>& name, const Operation& operation) {
    MutexLock lock(GetLock());
    Ref<DaemonInstance> instance = FindLocal(name);
    return operation(instance.Get());
}
