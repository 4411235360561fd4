// The remote methods of the central server that report, list, control,
// install, update and remove services, and those that read and replace its
// configuration.
#include <algorithm>
#include <set>
#include <utility>

#include "Framework/Debug.h"
#include "net/SecureSocket.h"
#include "net/http/HttpError.h"
#include "net/xmlrpc/Encoding.h"
#include "platform/files.h"
#include "platform/netif.h"
#include "server/service/AgentService.h"
#include "server/service/ServerFiles.h"

namespace {

// A key password that a client sends back in place of the real one.
constexpr const char* kPasswordMask = "********";
constexpr const wchar_t* kRunnerProgram = L"sprocklet";
// Listings kept at once, each for a table and filter of its own.
constexpr size_t kKeptListings = 8;

}  // namespace

// --- the runners' reports --------------------------------------------------------

void AgentService::RegisterDaemon(Call call, Reply reply, Ref<Sprocklet::Daemon> daemon) {
    AddDaemon(call, reply, daemon, Ref<CService>());
}

namespace {

// A connection whose other end was found held by a service's process: that
// process, by its pid and start time. Kept on the connection itself.
class ServicePeer : public Object {
    KV_DECLARE_CLASS(ServicePeer, Object)
public:
    ServicePeer(uint32_t pid, uint64_t started) : m_pid(pid), m_started(started) {}
    uint32_t GetPid() const { return m_pid; }
    uint64_t GetStarted() const { return m_started; }

private:
    const uint32_t m_pid;
    const uint64_t m_started;
};

}  // namespace

bool AgentService::IsFromServiceProcess(Call call, Ref<DaemonInstance> instance) {
    Ref<RemoteIO> connection = call ? call->GetRemoteIO() : Ref<RemoteIO>();
    if (!connection) return true;
    Ref<Net::Socket> socket = Ref<Net::Socket>::CastFrom(connection);
    Ref<CService> service = instance ? instance->GetService() : Ref<CService>();
    if (!socket || !service) return false;
    // A runner reports once a second on a kept connection, whose other end
    // stays the same until it closes: found once to be held by the service's
    // process, it is taken as that process's for as long as the service
    // manager (at the server's last refresh) still names that process and
    // the process still runs (the same pid with the same start time). The
    // verdict lives on this connection's object only.
    Ref<ServicePeer> known = Ref<ServicePeer>::CastFrom(socket->GetPeerVerdict());
    if (known && known->GetPid() == instance->GetServicePid() &&
        platform::ProcessStartTime(known->GetPid()) == known->GetStarted())
        return true;
    Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status = service->QueryStatus();
    if (!status || !status->Get()) return false;
    uint32_t pid = status->Get()->dwProcessId;
    uint64_t started = platform::ProcessStartTime(pid);
    if (started == 0 || !platform::IsPeerOfProcess(static_cast<int>(socket->GetHandle()), pid)) return false;
    // Kept only when the process checked is still the one that started then.
    if (platform::ProcessStartTime(pid) == started) socket->SetPeerVerdict(new ServicePeer(pid, started));
    return true;
}

void AgentService::UpdateStatus(Call call, Reply /*reply*/, TString<wchar_t> name,
                                Ref<Kestrevane::DaemonStatus> status) {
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
    Ref<DaemonTable> table = m_registry.GetServers()->Find(key);
    Ref<DaemonInstance> instance = table ? table->Find(name) : Ref<DaemonInstance>();
    if (!instance || instance->GetOwner() != key) return;
    Ref<Kestrevane::Config> config = GetConfiguration();
    uint64_t maxBytes = config ? config->ReportEntryBytes : Kestrevane::Config::kDefaultReportEntryBytes;
    uint64_t bytes = instance->GetDefinitionBytes() + SerializableObject::SaveToString(status.Get(), true).GetLength();
    if (bytes > maxBytes) return;
    instance->SetReportedAt(GetTickCount64());
    instance->TakeReport(status->GetMain(), status->Children);
}

void AgentService::UnRegisterDaemon(Call call, Reply /*reply*/, Ref<Sprocklet::Daemon> daemon) {
    if (!daemon) return;
    TString<wchar_t> key = CallerKey(call);
    TString<wchar_t> name = daemon->GetName();
    Ref<ServerMap> servers = m_registry.GetServers();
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
        if (instance && instance->GetOwner() == key) table->Remove(name);
    }
    if (table->GetCount() == 0) servers->Remove(key);
}

// --- listing ----------------------------------------------------------------------------

namespace {

// What make gives for every instance of the table, in name order, that holds
// a definition the filter lets through. The statuses are those of the last
// refresh.
template <class T, class Make>
void ListInto(ObjArray<Ref<T>>* result, Ref<AgentService::DaemonTable> table, const TStrings<wchar_t>& filter,
              Make make) {
    if (!table) return;
    for (const Ref<DaemonInstance>& instance : table->Values()) {
        Ref<Sprocklet::Daemon> daemon = instance ? instance->GetDaemon() : Ref<Sprocklet::Daemon>();
        if (daemon && !AgentService::IsDaemonFilteredOut(filter, daemon)) result->Add(make(instance, daemon));
    }
}

template <class T, class Make>
IXmlRpcPrototypes::List<T> Listing(Ref<AgentService::DaemonTable> table, const TStrings<wchar_t>& filter, Make make) {
    IXmlRpcPrototypes::List<T> result = new ObjArray<Ref<T>>();
    ListInto(result.Get(), table, filter, make);
    return result;
}

// A listed service whose document is put together from its instance's
// printed parts (DaemonInstance::GetListed) instead of printed again on
// every call; the text is the one printing the pair gives. Changed after it
// was made, the pair is printed the usual way.
class ListedDaemon : public Kestrevane::DaemonWithStatus, public Net::XMLRPC::PrintedDocument {
public:
    explicit ListedDaemon(DaemonInstance::Listed listed) : m_listed(std::move(listed)) {
        SetDaemon(m_listed.daemon);
        SetStatus(m_listed.status);
    }

    // Whether the pair is still the one its parts were printed from.
    bool IsAsListed() const {
        return m_listed.daemonText && m_listed.statusText && m_listed.daemon && m_listed.status &&
               m_daemon.Get() == m_listed.daemon.Get() && m_status.Get() == m_listed.status.Get();
    }
    const DaemonInstance::Listed& GetListedParts() const { return m_listed; }

    bool AppendEscapedDocument(std::string* text) const override {
        if (!IsAsListed()) return false;
        TString<char> name = GetElementName();
        text->reserve(text->size() + m_listed.daemonText->size() + m_listed.statusText->size() +
                      2 * name.GetLength() + 16);
        *text += "&lt;";
        text->append(name.GetString(), name.GetLength());
        *text += "&gt;";
        *text += *m_listed.daemonText;
        *text += *m_listed.statusText;
        *text += "&lt;/";
        text->append(name.GetString(), name.GetLength());
        *text += "&gt;";
        return true;
    }

    size_t EscapedDocumentSize() const override {
        return (m_listed.daemonText ? m_listed.daemonText->size() : 0) +
               (m_listed.statusText ? m_listed.statusText->size() : 0) + 64;
    }

private:
    DaemonInstance::Listed m_listed;
};

// The listing's array: its pairs and, when it was made, the text of its
// array value, which stays its text while the array holds the same pairs,
// each unchanged.
class ListedDaemons : public ObjArray<Ref<Kestrevane::DaemonWithStatus>>, public Net::XMLRPC::PrintedArray {
public:
    using Pairs = std::vector<Ref<ListedDaemon>>;
    bool GetPrintedArray(TString<char>* text) const override {
        if (!m_made || GetCount() != m_made->size()) return false;
        for (uint32_t i = 0; i < GetCount(); ++i)
            if ((*this)[i].Get() != (*m_made)[i].Get() || !(*m_made)[i]->IsAsListed()) return false;
        *text = m_text;
        return true;
    }
    void SetPrintedArray(const TString<char>& text, std::shared_ptr<const Pairs> made) {
        m_text = text;
        m_made = std::move(made);
    }

private:
    TString<char> m_text;
    std::shared_ptr<const Pairs> m_made;
};

}  // namespace

// A kept listing: the table, its services (in order) and the filter it was
// made for, its pairs (each with the printed parts it was made of) and where
// each pair's service stands among the services, and its text. All are
// held, so no address is taken by another while it is kept. The pairs are
// shared by every listing that takes them: no one may change them.
struct AgentService::ListingText {
    Ref<DaemonTable> table;
    std::vector<Ref<DaemonInstance>> instances;
    TStrings<wchar_t> filter;
    std::shared_ptr<ListedDaemons::Pairs> pairs = std::make_shared<ListedDaemons::Pairs>();
    std::vector<size_t> positions;
    TString<char> text;
};

IXmlRpcPrototypes::List<Sprocklet::Daemon> AgentService::GetDaemons(Call call, Reply /*reply*/, TString<wchar_t> host,
                                                                    TStrings<wchar_t> filter) {
    Authenticate(call, true);
    return Listing<Sprocklet::Daemon>(GetServer(host, false), filter,
                                      [](const Ref<DaemonInstance>&, Ref<Sprocklet::Daemon> daemon) { return daemon; });
}

IXmlRpcPrototypes::List<Kestrevane::DaemonWithStatus> AgentService::GetDaemonsWithStatus(Call call, Reply /*reply*/,
                                                                                         TString<wchar_t> host,
                                                                                         TStrings<wchar_t> filter) {
    Authenticate(call, true);
    Ref<DaemonTable> table = GetServer(host, false);
    // Between two reports a listing is asked for many times over: its pairs
    // and its text are made once for the parts they are made of, and kept.
    // The same table with the same services and filter, each listed service
    // still with the very parts it was listed with, gives the kept ones.
    // A listing is kept for each table and filter asked for lately, so that
    // clients polling with filters of their own do not undo each other's.
    auto isFor = [&](const ListingText& listing) {
        if (listing.table != table || listing.filter.GetCount() != filter.GetCount()) return false;
        for (uint32_t i = 0; i < filter.GetCount(); ++i)
            if (!(listing.filter[i] == filter[i].GetString())) return false;
        return true;
    };
    std::shared_ptr<const ListingText> kept;
    if (table) {
        PlainLock lock(m_listingTextLock);
        for (const std::shared_ptr<const ListingText>& listing : m_listingTexts)
            if (isFor(*listing)) {
                kept = listing;
                break;
            }
    }
    bool same = kept != nullptr;
    if (same) {
        // The table's services compared where they are (no copy of the list).
        size_t at = 0;
        table->ForEach([&](const TString<wchar_t>&, const Ref<DaemonInstance>& instance) {
            if (at >= kept->instances.size() || kept->instances[at] != instance) same = false;
            ++at;
        });
        same = same && at == kept->instances.size();
    }
    // A report makes new parts whether or not what they print changed (a
    // runner's figures often stay the same from one second to the next):
    // pairs whose new parts print the very same text as the kept ones are
    // taken over, and the kept text (and with it the reply's body) stays.
    std::shared_ptr<ListedDaemons::Pairs> renewed;
    for (size_t i = 0; same && i < kept->pairs->size(); ++i) {
        const Ref<ListedDaemon>& pair = (*kept->pairs)[i];
        const Ref<DaemonInstance>& instance = kept->instances[kept->positions[i]];
        if (pair->IsAsListed() && instance->IsListedAs(pair->GetListedParts())) continue;
        DaemonInstance::Listed now = instance->GetListed();
        const DaemonInstance::Listed& was = pair->GetListedParts();
        same = now.daemon && now.daemonText && now.statusText && was.daemonText && was.statusText &&
               *now.daemonText == *was.daemonText && *now.statusText == *was.statusText &&
               !IsDaemonFilteredOut(filter, now.daemon);
        if (!same) break;
        if (!renewed) renewed = std::make_shared<ListedDaemons::Pairs>(*kept->pairs);
        (*renewed)[i] = Ref<ListedDaemon>(new ListedDaemon(std::move(now)));
    }
    Ref<ListedDaemons> result = new ListedDaemons();
    if (same && renewed) {
        auto fresh = std::make_shared<ListingText>(*kept);
        fresh->pairs = renewed;
        kept = fresh;
        PlainLock lock(m_listingTextLock);
        for (std::shared_ptr<const ListingText>& listing : m_listingTexts)
            if (isFor(*listing)) listing = fresh;
    }
    if (same) {
        result->Reserve(static_cast<uint32_t>(kept->pairs->size()));
        for (const Ref<ListedDaemon>& pair : *kept->pairs) result->Add(Ref<Kestrevane::DaemonWithStatus>(pair.Get()));
        result->SetPrintedArray(kept->text, kept->pairs);
        return result;
    }
    std::vector<Ref<DaemonInstance>> instances = table ? table->Values() : std::vector<Ref<DaemonInstance>>();
    auto fresh = std::make_shared<ListingText>();
    result->Reserve(static_cast<uint32_t>(instances.size()));
    for (size_t i = 0; i < instances.size(); ++i) {
        const Ref<DaemonInstance>& instance = instances[i];
        Ref<Sprocklet::Daemon> daemon = instance ? instance->GetDaemon() : Ref<Sprocklet::Daemon>();
        if (!daemon || IsDaemonFilteredOut(filter, daemon)) continue;
        fresh->pairs->push_back(Ref<ListedDaemon>(new ListedDaemon(instance->GetListed())));
        fresh->positions.push_back(i);
        result->Add(Ref<Kestrevane::DaemonWithStatus>(fresh->pairs->back().Get()));
    }
    fresh->text = Net::XMLRPC::ObjectsToValue<Kestrevane::DaemonWithStatus>(result.Get())->GetText();
    fresh->table = table;
    fresh->instances = std::move(instances);
    fresh->filter = filter;
    result->SetPrintedArray(fresh->text, fresh->pairs);
    if (!table) return result;
    PlainLock lock(m_listingTextLock);
    // The one of the same table and filter is replaced; past the most kept,
    // the one asked for least lately goes.
    m_listingTexts.erase(std::remove_if(m_listingTexts.begin(), m_listingTexts.end(),
                                        [&](const std::shared_ptr<const ListingText>& listing) {
                                            return isFor(*listing);
                                        }),
                         m_listingTexts.end());
    if (m_listingTexts.size() >= kKeptListings) m_listingTexts.pop_back();
    m_listingTexts.insert(m_listingTexts.begin(), std::move(fresh));
    return result;
}

IXmlRpcPrototypes::List<Kestrevane::DaemonStatus> AgentService::GetDaemonStatus(Call call, Reply /*reply*/,
                                                                                TString<wchar_t> host,
                                                                                TStrings<wchar_t> filter) {
    Authenticate(call, true);
    return Listing<Kestrevane::DaemonStatus>(
        GetServer(host, false), filter,
        [](const Ref<DaemonInstance>& instance, Ref<Sprocklet::Daemon>) { return instance->GetStatus(); });
}

// --- control ------------------------------------------------------------------------------

Ref<DaemonInstance> AgentService::FindInstance(const TString<wchar_t>& name) {
    Ref<DaemonTable> table = GetServer(kLocalKey, false);
    Ref<DaemonInstance> instance = table ? table->Find(name) : Ref<DaemonInstance>();
    if (!instance) DaemonInstance::ThrowFault(ERROR_SERVICE_DOES_NOT_EXIST);
    return instance;
}

template <class Operation>
Ref<Kestrevane::DaemonStatus> AgentService::ControlDaemon(Call call, const TString<wchar_t>& name,
                                                          Operation operation) {
    Authenticate(call, true);
    MutexLock lock(m_registry.GetLock());
    Ref<DaemonInstance> instance = FindInstance(name);
    return operation(instance.Get());
}

Ref<Kestrevane::DaemonStatus> AgentService::StartDaemon(Call call, Reply /*reply*/, TString<wchar_t> /*host*/,
                                                        TString<wchar_t> name, TStrings<wchar_t> /*arguments*/) {
    // The service starts with the start parameters of its definition.
    return ControlDaemon(call, name, [](DaemonInstance* instance) { return instance->Start(); });
}

Ref<Kestrevane::DaemonStatus> AgentService::PauseDaemon(Call call, Reply /*reply*/, TString<wchar_t> /*host*/,
                                                        TString<wchar_t> name) {
    return ControlDaemon(call, name, [](DaemonInstance* instance) { return instance->Pause(); });
}

Ref<Kestrevane::DaemonStatus> AgentService::ResumeDaemon(Call call, Reply /*reply*/, TString<wchar_t> /*host*/,
                                                         TString<wchar_t> name) {
    return ControlDaemon(call, name, [](DaemonInstance* instance) { return instance->Resume(); });
}

Ref<Kestrevane::DaemonStatus> AgentService::StopDaemon(Call call, Reply /*reply*/, TString<wchar_t> /*host*/,
                                                       TString<wchar_t> name) {
    return ControlDaemon(call, name, [](DaemonInstance* instance) { return instance->Stop(); });
}

Ref<Kestrevane::DaemonStatus> AgentService::RestartDaemon(Call call, Reply /*reply*/, TString<wchar_t> /*host*/,
                                                          TString<wchar_t> name) {
    return ControlDaemon(call, name, [](DaemonInstance* instance) { return instance->Restart(); });
}

// --- install, update, remove ---------------------------------------------------------------------

namespace {

// The fault of a failed definition operation: the system's last error, or
// "invalid parameter" when the operation refused without one (a fault with
// code 0 would read as no error at all).
[[noreturn]] void ThrowLastError() {
    DWORD code = GetLastError();
    DaemonInstance::ThrowFault(code ? code : ERROR_INVALID_PARAMETER);
}

}  // namespace

int AgentService::InstallDaemon(Call call, Reply /*reply*/, TString<wchar_t> /*host*/, Ref<Sprocklet::Daemon> daemon) {
    Authenticate(call, true);
    TString<wchar_t> runner = m_programFolder + kRunnerProgram;
    if (m_programFolder.IsEmpty() || GetFileAttributesW(runner.GetString()) == INVALID_FILE_ATTRIBUTES)
        DaemonInstance::ThrowFault(ERROR_BAD_ENVIRONMENT);
    if (!daemon) DaemonInstance::ThrowFault(ERROR_INVALID_PARAMETER);
    SetLastError(0);
    if (!daemon->Install(runner)) ThrowLastError();
    RegisterDaemon(Call(), Reply(), daemon);
    return 0;
}

int AgentService::UpdateDaemon(Call call, Reply reply, TString<wchar_t> /*host*/, Ref<Sprocklet::Daemon> daemon) {
    Authenticate(call, true);
    if (!daemon) DaemonInstance::ThrowFault(ERROR_INVALID_PARAMETER);
    SetLastError(0);
    if (!daemon->Update()) ThrowLastError();
    RegisterDaemon(Call(), reply, daemon);
    return 0;
}

int AgentService::RemoveDaemon(Call call, Reply reply, TString<wchar_t> /*host*/, Ref<Sprocklet::Daemon> daemon) {
    Authenticate(call, true);
    if (!daemon) DaemonInstance::ThrowFault(ERROR_INVALID_PARAMETER);
    TString<wchar_t> name = daemon->GetName();
    {
        // Every handle the server holds on the service goes first, so the
        // service manager completes the removal at once for a stopped
        // service. No refresh or control runs meanwhile, and the kept
        // listing (whose instances would keep theirs) is dropped.
        MutexLock lock(m_registry.GetLock());
        Ref<DaemonTable> table = GetServer(kLocalKey, false);
        Ref<DaemonInstance> instance = table ? table->Find(name) : Ref<DaemonInstance>();
        if (instance) {
            instance->SetService(Ref<CService>());
            table->Remove(name);
        }
        {
            PlainLock listingLock(m_listingTextLock);
            m_listingTexts.clear();
        }
        SetLastError(0);
        if (daemon->Uninstall()) return 0;
    }
    DWORD code = GetLastError();
    // The service stays: it comes back into the registry.
    RegisterDaemon(Call(), reply, daemon);
    SetLastError(code);
    ThrowLastError();
}

// --- configuration ----------------------------------------------------------------------------------

Ref<Kestrevane::Config> AgentService::GetConfig(Call call, Reply /*reply*/) {
    Authenticate(call, true);
    return GetConfiguration();
}

namespace {

// Whether the configuration can serve: every port in range and used once per
// address, every certificate usable with its password, every app module
// inside the program's "apps" folder. Reasons go to the log.
bool IsServable(Ref<Kestrevane::Config> config, const TString<wchar_t>& folder) {
    std::set<std::pair<std::string, uint32_t>> endpoints;
    Ref<ObjArray<Ref<Kestrevane::Binding>>> bindings = config->GetBindings();
    for (uint32_t i = 0; i < bindings->GetCount(); ++i) {
        Ref<Kestrevane::Socket> socket = Ref<Kestrevane::Socket>::CastFrom((*bindings)[i]);
        if (!socket) continue;
        std::string address = socket->Address.IsEmpty() ? "*" : socket->Address.GetString();
        // Port 0 lets the system choose one, so it is never taken twice.
        if (socket->Port > 65535 || (socket->Port != 0 && !endpoints.emplace(address, socket->Port).second)) {
            Debug::PrintA("UpdateConfig: the binding %s:%u cannot be used", address.c_str(), socket->Port);
            return false;
        }
        Ref<Kestrevane::SecureSocket> secure = Ref<Kestrevane::SecureSocket>::CastFrom(socket);
        if (!secure) continue;
        try {
            Ref<Net::SecureSocket::Context> context =
                new Net::SecureSocket::Context(secure->Certificate.GetString(), secure->Password.GetString());
        } catch (...) {
            Debug::PrintA("UpdateConfig: the certificate %s cannot be used", secure->Certificate.GetString());
            return false;
        }
    }
    Ref<ObjArray<Ref<Kestrevane::VirtualObject>>> objects = config->GetVirtualObjects();
    for (uint32_t i = 0; i < objects->GetCount(); ++i) {
        Ref<Kestrevane::VirtualApp> app = Ref<Kestrevane::VirtualApp>::CastFrom((*objects)[i]);
        if (app && !ServerFiles::IsInAppsFolder(folder, app->ModulePath)) {
            Debug::Print(L"UpdateConfig: the module '%ls' is not in the apps folder", app->ModulePath.GetString());
            return false;
        }
    }
    return true;
}

// A TLS binding that comes back without its key password (the clients never
// see it) keeps the one stored for the same certificate.
void KeepPasswords(Ref<Kestrevane::Config> config, Ref<Kestrevane::Config> stored) {
    Ref<ObjArray<Ref<Kestrevane::Binding>>> bindings = config->GetBindings();
    Ref<ObjArray<Ref<Kestrevane::Binding>>> old =
        stored ? stored->GetBindings() : Ref<ObjArray<Ref<Kestrevane::Binding>>>();
    for (uint32_t i = 0; i < bindings->GetCount(); ++i) {
        Ref<Kestrevane::SecureSocket> secure = Ref<Kestrevane::SecureSocket>::CastFrom((*bindings)[i]);
        if (!secure || !(secure->Password.IsEmpty() || secure->Password == kPasswordMask)) continue;
        secure->Password = TString<char>();
        for (uint32_t j = 0; old && j < old->GetCount(); ++j) {
            Ref<Kestrevane::SecureSocket> before = Ref<Kestrevane::SecureSocket>::CastFrom((*old)[j]);
            if (before && before->Certificate == secure->Certificate) {
                secure->Password = before->Password;
                break;
            }
        }
    }
}

}  // namespace

bool AgentService::UpdateConfig(Call call, Reply /*reply*/, Ref<Kestrevane::Config> config) {
    Authenticate(call, true);
    if (!config) return false;
    // The passwords in force are those of the file (the clients never see
    // them).
    TString<wchar_t> file = m_programFolder + ServerFiles::kConfigFile;
    Ref<Kestrevane::Config> stored = new Kestrevane::Config();
    if (!SerializableObject::LoadFromFile(file.GetString(), stored)) stored = GetConfiguration();
    KeepPasswords(config, stored);
    if (!IsServable(config, m_programFolder)) return false;
    // Written first: the reload reads the file, so a change that is not in
    // it would be lost while the answer said true.
    MutexLock lock(m_reloadLock);
    if (!ServerFiles::WritePrivateFile(file, SerializableObject::SaveToString(config.Get()))) return false;
    config->SetFile(new FileSystem::File(file.GetString()));
    m_config.Set(config);
    m_reload.store(true);
    return true;
}

TStrings<wchar_t> AgentService::GetRegisteredServers(Call call, Reply /*reply*/) {
    Authenticate(call, true);
    TStrings<wchar_t> keys;
    for (const TString<wchar_t>& key : m_registry.GetServers()->Keys()) keys.Add(key);
    return keys;
}
