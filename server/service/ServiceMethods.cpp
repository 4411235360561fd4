// The remote methods of the central server that report, list, control,
// install, update and remove services, and those that read and replace its
// configuration.
#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "Framework/Debug.h"
#include "model/DefinitionCheck.h"
#include "net/SecureSocket.h"
#include "net/http/HttpError.h"
#include "net/xmlrpc/Encoding.h"
#include "platform/files.h"
#include "platform/netif.h"
#include "server/service/AgentService.h"
#include "server/service/ServerFiles.h"
#include "server/service/ServiceListing.h"

namespace {

// A key password that a client sends back in place of the real one.
constexpr const char* kPasswordMask = "********";
constexpr const wchar_t* kRunnerProgram = L"sprocklet";
// The most a listing waits for the service manager's list to be read again
// (see ServiceRegistry::CatchUp): it waits for the end of a reload under way,
// which this bounds only when the manager stops answering.
constexpr std::chrono::milliseconds kCatchUpWait{2000};

}  // namespace

// --- the runners' reports --------------------------------------------------------

void AgentService::RegisterDaemon(Call call, Reply reply, Ref<Sprocklet::Daemon> daemon) {
    ServiceRegistry::HoldReportPlace(call);
    AddDaemon(call, reply, daemon, Ref<CService>());
}

bool AgentService::IsFromServiceProcess(Call call, Ref<DaemonInstance> instance) {
    return ServiceRegistry::IsFromServiceProcess(call, instance);
}

void AgentService::UpdateStatus(Call call, Reply /*reply*/, TString<wchar_t> name,
                                Ref<Kestrevane::DaemonStatus> status) {
    m_registry.TakeReport(call, name, status);
}

void AgentService::UnRegisterDaemon(Call call, Reply /*reply*/, Ref<Sprocklet::Daemon> daemon) {
    m_registry.Unregister(call, daemon);
}

// --- listing ----------------------------------------------------------------------------

IXmlRpcPrototypes::List<Sprocklet::Daemon> AgentService::GetDaemons(Call call, Reply /*reply*/, TString<wchar_t> host,
                                                                    TStrings<wchar_t> filter) {
    Authenticate(call, true);
    Ref<DaemonTable> table = GetServer(host, false);
    if (table && table == GetServer(kLocalKey, false)) m_registry.CatchUp(kCatchUpWait);
    return ServiceListing::Daemons(table, filter);
}

IXmlRpcPrototypes::List<Kestrevane::DaemonWithStatus> AgentService::GetDaemonsWithStatus(Call call, Reply /*reply*/,
                                                                                         TString<wchar_t> host,
                                                                                         TStrings<wchar_t> filter) {
    Authenticate(call, true);
    Ref<DaemonTable> table = GetServer(host, false);
    // Another computer's table is listed anew for each call: a kept listing
    // and the printed parts in its entries would hold its whole text again,
    // past what the total of those tables counts.
    if (table && table != GetServer(kLocalKey, false)) return ServiceListing::Pairs(table, filter);
    // A refresh shows this computer as it is now: a service installed,
    // removed or changed outside the server a moment ago included.
    if (table) m_registry.CatchUp(kCatchUpWait);
    return m_listing.DaemonsWithStatus(table, filter);
}

IXmlRpcPrototypes::List<Kestrevane::DaemonStatus> AgentService::GetDaemonStatus(Call call, Reply /*reply*/,
                                                                                TString<wchar_t> host,
                                                                                TStrings<wchar_t> filter) {
    Authenticate(call, true);
    Ref<DaemonTable> table = GetServer(host, false);
    // As a listing: a service installed or removed outside a moment ago is
    // answered for as it is now.
    if (table && table == GetServer(kLocalKey, false)) m_registry.CatchUp(kCatchUpWait);
    return ServiceListing::Statuses(table, filter);
}

// --- control ------------------------------------------------------------------------------

Ref<DaemonInstance> AgentService::FindInstance(const TString<wchar_t>& name) { return m_registry.FindLocal(name); }

template <class Operation>
Ref<Kestrevane::DaemonStatus> AgentService::ControlDaemon(Call call, const TString<wchar_t>& name,
                                                          Operation operation) {
    Authenticate(call, true);
    // The service as the manager holds it now: one installed outside a
    // moment ago is found, one removed (or marked for deletion) is not.
    // Before the server-map lock, which the reload never takes.
    m_registry.CatchUp(kCatchUpWait);
    return m_registry.Control(name, operation);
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

// The definition check of an install or update: the text the caller sent
// (the call's second parameter), or for a call made here the definition's
// own text. A definition with errors is refused with fault 13 (the data is
// invalid) whose text is the check's, each problem placed by line and
// column in the text sent; warnings go to the log. runnerService: an
// install, which only makes services the runner runs.
void CheckSubmitted(IXmlRpcPrototypes::Call call, Ref<Sprocklet::Daemon> daemon, bool runnerService) {
    Ref<Net::XMLRPC::Params> params = call ? call->GetParams() : Ref<Net::XMLRPC::Params>();
    Ref<Net::XMLRPC::Param> param = params ? params->GetParam(1) : Ref<Net::XMLRPC::Param>();
    // The text as the call carried it: bytes that are not UTF-8 are refused,
    // never read as U+FFFD.
    Ref<TString<char>> sent =
        param ? Net::XMLRPC::Strict::ValueToUtf8String(param->GetValue()) : Ref<TString<char>>();
    TString<char> text;
    if (sent)
        text = *sent;
    else if (daemon)
        text = SerializableObject::SaveToString(daemon.Get(), true);
    else
        return;
    using Sprocklet::DefinitionCheck;
    // The definition arrives as characters (an XML-RPC string): a declared
    // encoding has been applied already, by whoever made the string.
    DefinitionCheck check = DefinitionCheck::Run(text.GetString(), text.GetLength(), DefinitionCheck::Root::Daemon,
                                                 runnerService, XmlTextSource::kCharacters, true);
    std::string found = check.Format("submitted definition", DefinitionCheck::Where::LineAndColumn);
    if (check.HasErrors()) {
        if (!found.empty() && found.back() == '\n') found.pop_back();
        throw Ref<Net::XMLRPC::Exception>(new Net::XMLRPC::Exception(ERROR_INVALID_DATA, FromUtf8(found.c_str())));
    }
    // One log line per warning.
    TString<char> name = daemon ? daemon->GetName().ToUtf8() : TString<char>();
    for (size_t begin = 0, end; begin < found.size(); begin = end + 1) {
        end = found.find('\n', begin);
        if (end == std::string::npos) end = found.size();
        Debug::PrintA("The definition of '%s': %s", name.GetString(), found.substr(begin, end - begin).c_str());
    }
}

}  // namespace

int AgentService::InstallDaemon(Call call, Reply /*reply*/, TString<wchar_t> /*host*/, Ref<Sprocklet::Daemon> daemon) {
    Authenticate(call, true);
    TString<wchar_t> runner = m_programFolder + kRunnerProgram;
    if (m_programFolder.IsEmpty() || GetFileAttributesW(runner.GetString()) == INVALID_FILE_ATTRIBUTES)
        DaemonInstance::ThrowFault(ERROR_BAD_ENVIRONMENT);
    CheckSubmitted(call, daemon, true);
    if (!daemon) DaemonInstance::ThrowFault(ERROR_INVALID_PARAMETER);
    SetLastError(0);
    if (!daemon->Install(runner)) ThrowLastError();
    RegisterDaemon(Call(), Reply(), daemon);
    return 0;
}

int AgentService::UpdateDaemon(Call call, Reply reply, TString<wchar_t> /*host*/, Ref<Sprocklet::Daemon> daemon) {
    Authenticate(call, true);
    CheckSubmitted(call, daemon, false);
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
        // service. No control, status refresh or reload (which would open
        // the service again) runs meanwhile, and the kept listing (whose
        // instances would keep theirs) is dropped. A reload that does not
        // end in time leaves the removal to complete at the next renewal.
        MutexLock lock(m_registry.GetLock());
        ServiceRegistry::ReloadHold noReload(m_registry, kCatchUpWait);
        Ref<DaemonTable> table = GetServer(kLocalKey, false);
        Ref<DaemonInstance> instance = table ? table->Find(name) : Ref<DaemonInstance>();
        if (instance) {
            instance->SetService(Ref<CService>());
            table->Remove(name);
        }
        m_listing.Forget();
        SetLastError(0);
        if (daemon->Uninstall()) return 0;
    }
    DWORD code = GetLastError();
    // A service already marked for deletion (removed outside, its removal
    // waiting for another holder's handle) is one that no longer exists
    // here, as a listing and the other controls say.
    if (code == ERROR_SERVICE_MARKED_FOR_DELETE) code = ERROR_SERVICE_DOES_NOT_EXIST;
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
    return m_loop.Replace(config, [&] {
        if (!ServerFiles::WritePrivateFile(file, SerializableObject::SaveToString(config.Get()))) return false;
        config->SetFile(new FileSystem::File(file.GetString()));
        return true;
    });
}

TStrings<wchar_t> AgentService::GetRegisteredServers(Call call, Reply /*reply*/) {
    Authenticate(call, true);
    TStrings<wchar_t> keys;
    for (const TString<wchar_t>& key : m_registry.GetServers()->Keys()) keys.Add(key);
    return keys;
}
