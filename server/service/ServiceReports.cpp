// The registry of managed services: the runners' reports on their services,
// the end of a registration, and the controls of this computer's services
// (see ServiceRegistry.h).
#include "Framework/Debug.h"
#include "net/Socket.h"
#include "net/http/HttpError.h"
#include "platform/netif.h"
#include "server/service/ServiceRegistry.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

// --- the runners' reports --------------------------------------------------------

namespace {

// One of the few places per service of a connection the server spares
// (ServiceRegistry::kSparedPerService), held while a connection's finding
// holds it and given back as that finding goes (the connection closes, or
// is found again).
class SparePlace {
public:
    // A place of the service's, or none when it has them all taken.
    static std::shared_ptr<SparePlace> Take(Ref<DaemonInstance> instance) {
        std::lock_guard<std::mutex> lock(Lock());
        int& taken = Taken()[instance.Get()];
        if (taken >= ServiceRegistry::kSparedPerService) return {};
        ++taken;
        return std::shared_ptr<SparePlace>(new SparePlace(instance));
    }
    ~SparePlace() {
        std::lock_guard<std::mutex> lock(Lock());
        auto it = Taken().find(m_instance.Get());
        if (it != Taken().end() && --it->second <= 0) Taken().erase(it);
    }
    SparePlace(const SparePlace&) = delete;
    SparePlace& operator=(const SparePlace&) = delete;
    bool IsOf(const DaemonInstance* instance) const { return m_instance.Get() == instance; }

private:
    explicit SparePlace(Ref<DaemonInstance> instance) : m_instance(instance) {}
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    // The places taken per service (an entry only while one is); the
    // instance is kept alive by its places, so its address names it.
    static std::unordered_map<const DaemonInstance*, int>& Taken() {
        static std::unordered_map<const DaemonInstance*, int> taken;
        return taken;
    }
    Ref<DaemonInstance> m_instance;
};

// What the check found about a connection's other end, kept on the
// connection itself: whether a process of the service (as the refresh gave
// it: pid and start time) holds it, with a watch on that process while the
// finding is that it does. A "yes" names the process found holding the
// peer's socket (the service's process or one of its group) and the
// descriptor it holds it on, and stands while a cheap look says that
// holder still runs, still has that socket on that descriptor and is still
// of the service's group (platform::HolderWatch): a report costs no
// walk of descriptors or processes until the holder ends, closes it or
// leaves the service. A "no" that rests on a list of the processes made
// before the connection was first checked is not sure yet (a process that
// joined the service's group since may hold it): the connection is checked
// again at its next report, until a list made since says so.
class ServicePeer : public Object {
    KV_DECLARE_CLASS(ServicePeer, Object)
public:
    enum class Finding { Runner, NotRunner, NotYetSure };
    ServicePeer(uint32_t pid, uint64_t started, Finding finding, uint64_t firstChecked,
                std::shared_ptr<const platform::ProcessWatch> watch,
                std::unique_ptr<const platform::HolderWatch> holder = {}, bool holderIsService = false,
                std::shared_ptr<SparePlace> spared = {})
        : m_pid(pid),
          m_started(started),
          m_finding(finding),
          m_firstChecked(firstChecked),
          m_watch(std::move(watch)),
          m_holder(std::move(holder)),
          m_holderIsService(holderIsService),
          m_spared(std::move(spared)) {}
    // Whether the finding was made for this very process of the service.
    bool IsFor(const DaemonInstance::ServiceProcess& process) const {
        return m_pid == process.pid && m_started == process.started;
    }
    // The runner's connection, as long as the service's process checked
    // still runs and the holder found still holds the peer's socket in the
    // service. The holder's link reads only while that very process runs
    // (it names nothing once it has ended), so the holder needs no watch of
    // its own; the service's process is asked when it is another.
    bool IsRunner() const {
        if (m_finding != Finding::Runner || !m_watch || !m_holder) return false;
        if (!m_holder->StillHolds(m_pid)) return false;
        // The service's own process is the holder found most often: one
        // system call a report.
        return m_holderIsService || m_watch->Running();
    }
    bool IsRefused() const { return m_finding == Finding::NotRunner; }
    bool IsNotYetSure() const { return m_finding == Finding::NotYetSure; }
    // When the connection was first checked (platform::ProcessClockMs).
    uint64_t FirstChecked() const { return m_firstChecked; }
    // The service's place of a spared connection that this finding holds.
    const std::shared_ptr<SparePlace>& SparedPlace() const { return m_spared; }

private:
    const uint32_t m_pid;
    const uint64_t m_started;
    const Finding m_finding;
    const uint64_t m_firstChecked;
    const std::shared_ptr<const platform::ProcessWatch> m_watch;
    const std::unique_ptr<const platform::HolderWatch> m_holder;
    const bool m_holderIsService;
    const std::shared_ptr<SparePlace> m_spared;
};

// Whether the socket of the inode is held by the process (started then) or
// its group; holder receives which process and descriptor; listedAt: when
// the processes of the group looked at were listed (see
// platform::GroupHoldsSocket).
bool HeldBy(uint32_t pid, uint64_t started, unsigned long inode, platform::SocketHolder* holder, uint64_t* listedAt) {
    if (pid == 0) return false;
    int fd = -1;
    if (platform::ProcessHoldsSocket(pid, inode, &fd)) {
        *holder = platform::SocketHolder{pid, started, fd, {}, 0};
        return true;
    }
    return platform::GroupHoldsSocket(pid, inode, listedAt, holder);
}

}  // namespace

bool ServiceRegistry::IsFromServiceProcess(Call call, Ref<DaemonInstance> instance) {
    Ref<RemoteIO> connection = call ? call->GetRemoteIO() : Ref<RemoteIO>();
    if (!connection) return true;
    Ref<Net::Socket> socket = Ref<Net::Socket>::CastFrom(connection);
    if (!socket || !instance || !instance->GetService()) return false;
    // A runner reports once a second on a kept connection, whose other end
    // stays the same until it closes: what the check finds is kept on this
    // connection's object only, for as long as the service's process (as
    // the update thread's last refresh gave it, with its start time read
    // once there) is the one it was found for. A connection found to be
    // the runner's stays so while that very process runs and the process
    // found holding the other end (itself or one of its group) still holds
    // it on the same descriptor and is still of the service (a read of the
    // descriptor's link; for a holder other than the service's process, a
    // look at that process's pidfd and the holder's cgroup or stat): once
    // it is not, the holder is looked for again, as for a new connection,
    // so that a process that left the service with it loses the credit.
    // One found not to be is refused at once from then on, once that is sure
    // (see ServicePeer).
    DaemonInstance::ServiceProcess process = instance->GetServiceProcess();
    Ref<ServicePeer> known = Ref<ServicePeer>::CastFrom(socket->GetPeerVerdict());
    const uint64_t now = platform::ProcessClockMs();
    uint64_t firstChecked = now;
    if (known && known->IsFor(process)) {
        if (known->IsRefused()) return false;
        if (known->IsRunner()) return true;
        if (known->IsNotYetSure()) firstChecked = known->FirstChecked();
    }
    // The other end's socket, by one exact look-up; its holder among the
    // service's own processes only.
    platform::PeerSocket peer;
    if (!platform::FindPeerSocket(static_cast<int>(socket->GetHandle()), &peer)) return false;
    uint64_t listedAt = firstChecked;
    platform::SocketHolder holder;
    bool runner = process.watch && HeldBy(process.pid, process.started, peer.inode, &holder, &listedAt);
    uint32_t pid = process.pid;
    uint64_t started = process.started;
    std::shared_ptr<const platform::ProcessWatch> watch = process.watch;
    // The refresh may not have seen the service's newest process yet (a
    // runner that just started reports at once): the service manager is
    // asked, a few times a second at most whatever the callers send.
    if (!runner && instance->TakeRecheck()) {
        Ref<CService> service = instance->GetService();
        Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status = service ? service->QueryStatus() : Ref<PtrBuffer<SERVICE_STATUS_PROCESS>>();
        uint32_t newest = status && status->Get() ? status->Get()->dwProcessId : 0;
        uint64_t newestStarted = newest != 0 && newest != process.pid ? platform::ProcessStartTime(newest) : 0;
        uint64_t newestListedAt = listedAt;
        if (newestStarted != 0 && HeldBy(newest, newestStarted, peer.inode, &holder, &newestListedAt)) {
            runner = true;
            pid = newest;
            started = newestStarted;
            watch = std::make_shared<const platform::ProcessWatch>(newest, newestStarted);
        }
        listedAt = std::min(listedAt, newestListedAt);
    }
    // The holder is watched from here on by its descriptor's link, opened
    // now: it says no when the pid no longer names the process found
    // holding the socket, and reads only while that process runs.
    std::unique_ptr<const platform::HolderWatch> holding;
    if (runner) holding = std::make_unique<const platform::HolderWatch>(holder, peer.inode);
    if (runner && (!watch || !watch->Running() || !holding->StillHolds(pid))) runner = false;
    ServicePeer::Finding finding = runner                       ? ServicePeer::Finding::Runner
                                   : listedAt >= firstChecked ? ServicePeer::Finding::NotRunner
                                                              : ServicePeer::Finding::NotYetSure;
    // Only a connection the service's own process (its runner) holds is
    // spared, a few per service at most: the service's other programs'
    // connections are credited, and closed like any other when room is
    // needed. A connection found again keeps the place it had.
    std::shared_ptr<SparePlace> spared;
    if (runner && holder.pid == pid) {
        if (known && known->SparedPlace() && known->SparedPlace()->IsOf(instance.Get()))
            spared = known->SparedPlace();
        else
            spared = SparePlace::Take(instance);
    }
    bool spare = static_cast<bool>(spared);
    socket->SetPeerVerdict(runner ? new ServicePeer(pid, started, finding, firstChecked, watch, std::move(holding),
                                                    holder.pid == pid, std::move(spared))
                                  : new ServicePeer(pid, started, finding, firstChecked, watch));
    // The runner's kept connection is not closed to make room for others;
    // one that lost the credit is no longer spared.
    socket->SetSpared(spare);
    return runner;
}

void ServiceRegistry::HoldReportPlace(Call call) {
    Ref<RemoteIO> connection = call ? call->GetRemoteIO() : Ref<RemoteIO>();
    Ref<Net::Socket> socket = connection ? Ref<Net::Socket>::CastFrom(connection) : Ref<Net::Socket>();
    if (socket && !socket->ClaimReportPlace()) throw Net::HTTP::HttpError::FromStatus(503);
}

void ServiceRegistry::TakeReport(Call call, const TString<wchar_t>& name, Ref<Kestrevane::DaemonStatus> status) {
    TString<wchar_t> key = CallerKey(call);
    if (key == kLocalKey) {
        // A service of this computer: only its own runner reports on it.
        // Whether the connection is spared is known once it is checked.
        Ref<DaemonTable> table = status ? GetServer(kLocalKey, false) : Ref<DaemonTable>();
        Ref<DaemonInstance> instance = table ? table->Find(name) : Ref<DaemonInstance>();
        bool credited = instance && instance->GetService() && IsFromServiceProcess(call, instance);
        HoldReportPlace(call);
        if (!credited) return;
        instance->TakeReport(status->GetMain(), status->Children);
        return;
    }
    HoldReportPlace(call);
    if (!status) return;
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
    HoldReportPlace(call);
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
        // Marked for deletion counts as gone: it can no longer be opened,
        // and the server's handle would keep it.
        DWORD error = GetLastError();
        if (service || (error != ERROR_SERVICE_DOES_NOT_EXIST && error != ERROR_SERVICE_MARKED_FOR_DELETE)) return;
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
