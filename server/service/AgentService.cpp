// The central server's service object and main loop: see AgentService.h.
#include "server/service/AgentService.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "Framework/Debug.h"
#include "Framework/FileSystem.h"
#include "Framework/System/Win32/Process.h"
#include "net/NetError.h"
#include "net/http/HttpError.h"
#include "platform/heap.h"
#include "platform/spawn.h"
#include "server/net/ConfigObjects.h"
#include "server/service/Dispatcher.h"
#include "server/service/Messages.h"
#include "server/service/ServerFiles.h"

AgentService* AgentService::Current = nullptr;

namespace {

constexpr DWORD kWaitStepMs = 1000;
constexpr DWORD kStopTimeoutMs = 30000;

void Put(const TString<wchar_t>& text) {
    TString<char> utf8 = text.ToUtf8();
    fwrite(utf8.GetString(), 1, utf8.GetLength(), stdout);
    fflush(stdout);
}

}  // namespace

AgentService::AgentService(const wchar_t* serviceName, const wchar_t* programPath)
    : CSimpleService(serviceName, programPath),
      m_programPath(programPath ? programPath : L""),
      m_registry([this] { return GetConfiguration(); }) {
    int slash = m_programPath.ReverseFind(L'/');
    m_programFolder = slash >= 0 ? m_programPath.Left(slash + 1) : TString<wchar_t>();
    Current = this;
    Ref<CEventLog> eventLog = new CEventLog();
    if (eventLog->Register(nullptr, serviceName)) m_eventLog = eventLog;
    m_sessions.Set(new SessionTable());
}

AgentService::~AgentService() {
    if (Current == this) Current = nullptr;
}

TString<wchar_t> AgentService::GetDescription() {
    return L"Allows remote controlling of Sprocklet and system services. Without this running the Sprocklet GUI "
           L"will not function.";
}

TString<wchar_t> AgentService::GetDisplayName() { return L"Sprocklet - Kestrevane Service"; }

uint32_t AgentService::ReportEvent(uint16_t type, uint32_t category, uint32_t eventId) {
    if (!m_eventLog) return 0;
    return m_eventLog->Report(type, static_cast<uint16_t>(category), eventId, nullptr, 0, 0, nullptr, nullptr);
}

Ref<Kestrevane::Config> AgentService::GetConfiguration() { return m_loop.GetConfiguration(); }

Ref<AgentService::SessionTable> AgentService::GetSessions() { return m_sessions.Get(); }

void AgentService::ResetRegistry() {
    m_registry.Reset();
    m_sessions.Set(new SessionTable());
    // The kept listings are of the old tables.
    m_listing.Forget();
}

DWORD AgentService::Run(DWORD /*argc*/, LPWSTR* /*argv*/) {
    ReportEvent(EVENTLOG_INFORMATION_TYPE, ServerMessages::CategorySystemEvents, ServerMessages::ServiceStarting);
    DWORD result = RunServer();
    ReportEvent(EVENTLOG_INFORMATION_TYPE, ServerMessages::CategorySystemEvents, ServerMessages::ServiceShuttingDown);
    return result;
}

DWORD AgentService::RunServer() {
    Ref<FileSystem::Path> logFolder = new FileSystem::Path(m_programFolder.GetString());
    logFolder->Append(L"Logs/Kestrevane");
    logFolder->Create();
    Debug::Open((logFolder->GetFullPath() + L"Server.log").GetString(), true, 0640);
    Debug::Print(L"Kestrevane Service Starting");

    while (IsRunning()) {
        ResetRegistry();
        // A change after this load, of the file or by UpdateConfig, starts
        // the next pass.
        Ref<Kestrevane::Config> config = m_loop.BeginPass(m_programFolder);

        Debug::Print(L"Adjusting process privileges");
        Ref<CProcess> self =
            new CProcess(GetCurrentProcess(), GetCurrentProcessId(), GetCurrentThread(), GetCurrentThreadId(), false);
        self->EnablePrivilege(L"SeDebugPrivilege", true);
        self->EnablePrivilege(L"SeShutdownPrivilege", true);
        Debug::Print(L"Opening SCM");
        GetServiceManager();
        // The list of services is loaded before the first call can come: a
        // listing is never empty (or short) while services exist.
        Debug::Print(L"Setting up Server in map");
        RegisterDaemon(Call(), Reply(), Ref<Sprocklet::Daemon>());
        Debug::Print(L"UpLoading inital list of daemons");
        RefreshDaemons();
        try {
            StartWebServer(config);
        } catch (Ref<Net::NetError>& error) {
            Debug::Print(L"Caught a network exception (%d) '%ls', terminating.", error->GetCode(),
                         error->GetName().GetString());
            return 0;
        } catch (...) {
            Debug::Print(L"Caught an unhandled exception, terminating.");
            return 0;
        }
        Debug::Print(L"Starting the update thread");
        StartUpdates();
        Debug::Print(L"Up and running");

        m_loop.WaitForPassEnd([this] { return IsRunning(); }, [this] { return IsPaused(); });

        Debug::Print(L"Shutting down web server");
        StopUpdates();
        StopWebServer();
    }
    Debug::Print(L"Kestrevane Service Stopping");
    return 0;
}

DWORD AgentService::Run() {
    while (GetState() == ThreadRunning) {
        if (GetSessions()->GetCount() != 0 && m_clientCount.load() != 0) ExpireSessions();
        // The listing stays current for every caller, whether or not
        // somebody holds a session.
        RefreshDaemons();
        // What the logons left out of the log is summed up.
        m_logon.FlushLog();
        // A listing of every service builds and drops hundreds of kilobytes
        // on whichever connection thread served it; the freed pages are
        // scattered over the allocator's arenas and would stay with the
        // process. Once a second the heap is trimmed: the C library's gives
        // them all back, jemalloc's those unused for ten seconds.
        platform::TrimHeap();
        // One wake-up a second, however long the stop takes to come.
        PlainUniqueLock lock(m_updatesLock);
        m_updatesWake.wait_for(lock.Native(), std::chrono::milliseconds(kWaitStepMs),
                               [this]() REQUIRES(m_updatesLock) { return m_updatesStop; });
        if (m_updatesStop) break;
    }
    return 0;
}

void AgentService::StartUpdates() {
    {
        PlainLock lock(m_updatesLock);
        m_updatesStop = false;
    }
    SimpleThread<Object>::Start();
}

void AgentService::StopUpdates() {
    {
        PlainLock lock(m_updatesLock);
        m_updatesStop = true;
    }
    m_updatesWake.notify_all();
    SimpleThread<Object>::Stop(INFINITE, false);
}

// --- the command line ---------------------------------------------------------------

namespace {

// The runner services among the table's instances, in name order.
template <class Step>
void ForEachRunner(Ref<AgentService::DaemonTable> table, Step step) {
    if (!table) return;
    for (const Ref<DaemonInstance>& instance : table->Values()) {
        Ref<Sprocklet::Daemon> daemon = instance ? instance->GetDaemon() : Ref<Sprocklet::Daemon>();
        if (daemon && daemon->IsManagedService()) step(instance, daemon);
    }
}

// "Done." for a success or no error (and, for a stop, a service that was
// not running), else the code and its text.
void PutResult(bool ok, bool notActiveIsDone) {
    DWORD code = GetLastError();
    if (ok || code == 0 || (notActiveIsDone && code == ERROR_SERVICE_NOT_ACTIVE)) {
        Put(L"Done.\n");
        return;
    }
    TString<wchar_t> text(code, 0);
    Put(TString<wchar_t>::Formatted(L"Failed %d - %ls.\n", static_cast<int>(code), text.GetString()));
}

}  // namespace

unsigned AgentService::ListAll() {
    if (!GetServiceManager()) return GetLastError();
    Ref<DaemonTable> table = GetServer(kLocalKey, true);
    LoadDaemons(table, SERVICE_WIN32_OWN_PROCESS);
    ForEachRunner(table, [](Ref<DaemonInstance>, Ref<Sprocklet::Daemon> daemon) { Put(daemon->GetName() + L"\n"); });
    return 0;
}

unsigned AgentService::StopAll() {
    if (!GetServiceManager()) return GetLastError();
    Ref<DaemonTable> table = GetServer(kLocalKey, true);
    LoadDaemons(table, SERVICE_WIN32_OWN_PROCESS);
    ForEachRunner(table, [](Ref<DaemonInstance> instance, Ref<Sprocklet::Daemon> daemon) {
        Put(TString<wchar_t>(L"Stopping Service '") + daemon->GetName() + L"' ... ");
        Ref<CService> service = instance->GetService();
        SetLastError(0);
        bool ok = service && service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, kStopTimeoutMs);
        PutResult(ok, true);
    });
    return 0;
}

unsigned AgentService::UninstallAll() {
    if (!GetServiceManager()) return GetLastError();
    Ref<DaemonTable> table = GetServer(kLocalKey, true);
    LoadDaemons(table, SERVICE_WIN32_OWN_PROCESS);
    ForEachRunner(table, [](Ref<DaemonInstance> instance, Ref<Sprocklet::Daemon> daemon) {
        Put(TString<wchar_t>(L"Removing Service '") + daemon->GetName() + L"' ... ");
        // The handle of the listing would keep the deleted service around.
        instance->SetService(Ref<CService>());
        SetLastError(0);
        PutResult(daemon->Uninstall(), false);
    });
    return 0;
}

// --- the web server -----------------------------------------------------------------------

void AgentService::FitConnectionsToOpenFiles(Net::SocketServerLimits& limits, uint32_t bindings) {
    // A connection holds its own descriptor and, while a runner's reports
    // are credited on it, the descriptor that watches the process holding
    // its other end: two each. The rest of the server (its logs, the
    // service manager's pipes, a watch of each service's process, a logon's
    // files) keeps an eighth of the limit, 128 at least.
    constexpr uint64_t kKeptDescriptors = 128;
    // The limit as the web server will have it (raised to the hard limit).
    platform::RaiseOpenFileLimit();
    uint64_t limit = platform::OpenFileLimit();
    if (limit == 0 || bindings == 0) return;
    uint64_t kept = std::max<uint64_t>(kKeptDescriptors, limit / 8);
    uint64_t fits = limit > kept ? (limit - kept) / 2 / bindings : 0;
    uint32_t wanted = limits.maxConnections;
    if (fits < wanted) {
        // Eight at the least, so that a call can still be answered.
        limits.maxConnections = static_cast<uint32_t>(std::max<uint64_t>(fits, 8));
        if (limits.maxThreads > limits.maxConnections) limits.maxThreads = limits.maxConnections;
        Debug::PrintA("The open-file limit is %llu, lower than %u connections per binding need (%llu descriptors with "
                      "%u binding(s)): each binding takes %u connections at most, %u of them for reports and %u kept "
                      "for calls that are not reports",
                      static_cast<unsigned long long>(limit), wanted,
                      static_cast<unsigned long long>(static_cast<uint64_t>(wanted) * 2 * bindings + kept), bindings,
                      limits.maxConnections, limits.ReportConnections(),
                      limits.maxConnections - limits.ReportConnections());
        return;
    }
    Debug::PrintA("Each binding takes %u connections at most, %u of them for reports and %u kept for calls that are "
                  "not reports (open-file limit %llu)",
                  limits.maxConnections, limits.ReportConnections(), limits.maxConnections - limits.ReportConnections(),
                  static_cast<unsigned long long>(limit));
}

void AgentService::StartWebServer(Ref<Kestrevane::Config> config) {
    Net::SocketBindings bindings;
    Ref<ObjArray<Ref<Kestrevane::Binding>>> configured = config->GetBindings();
    for (uint32_t i = 0; i < configured->GetCount(); ++i) {
        Ref<Kestrevane::Binding> binding = (*configured)[i];
        Ref<Net::SocketBinding> socket = binding ? Kestrevane::CreateBinding(*binding) : Ref<Net::SocketBinding>();
        if (socket) bindings.Add(socket);
    }
    Ref<FileSystem::Path> web = new FileSystem::Path(m_programFolder.GetString());
    web->Append(L"Logs/Kestrevane/Web");
    Net::SocketServerLimits limits;
    // A limit of 0 would refuse every connection: such a setting keeps the
    // default.
    if (config->MaxConnections > 0) limits.maxConnections = config->MaxConnections;
    if (config->MaxConnectionsPerAddress > 0) limits.maxConnectionsPerAddress = config->MaxConnectionsPerAddress;
    FitConnectionsToOpenFiles(limits, bindings.GetCount());
    m_logon.GetLimiter().SetPerMinute(config->LogonChecksPerMinute);
    m_logon.GetLimiter().SetRefillSeconds(config->LogonChecksRefillSeconds);
    m_logon.SetTrustedProxies(config->TrustedProxy, config->TrustedProxyAccount);
    // ServerLogFiles counts the older files; the rotation counts the current one too.
    Debug::SetRotation(config->ServerLogBytes, config->ServerLogFiles + 1);
    Ref<WebServer> server = new WebServer(this, bindings, web, limits);
    server->SetAccessLogRotation(config->AccessLogBytes, config->AccessLogFiles);

    Debug::Print(L"Adding xml rpc handler.");
    Ref<Net::XMLRPC::CallHandler> calls = new Net::XMLRPC::Stub::_Kestrevane(this);
    server->AddHandler(new Net::HTTP::Handler::XmlRPC(kEndpointPath, calls));
    Ref<ObjArray<Ref<Kestrevane::VirtualObject>>> objects = config->GetVirtualObjects();
    for (uint32_t i = 0; i < objects->GetCount(); ++i) {
        Ref<Kestrevane::VirtualObject> object = (*objects)[i];
        if (!object) continue;
        Ref<Kestrevane::VirtualApp> app = Ref<Kestrevane::VirtualApp>::CastFrom(object);
        // Only the program's own modules are loaded into the server.
        if (app && !ServerFiles::IsInAppsFolder(m_programFolder, app->ModulePath)) {
            Debug::Print(L"The module '%ls' is not in the apps folder, ignoring", app->ModulePath.GetString());
            continue;
        }
        // App modules call the remote methods (the web plug-in's logon)
        // through the same receiver, in-process.
        Ref<Net::HTTP::VirtualHandler> handler = Kestrevane::CreateHandler(*object, calls);
        if (handler) server->AddHandler(handler);
        // A browser sent to the server's address finds the first module's
        // pages (unless "/" serves something of its own).
        if (handler && app && server->GetHome().IsEmpty()) server->SetHome(handler->GetPath().ToUtf8());
    }
    server->Start();
    m_webServer = server;
    for (uint32_t i = 0; i < bindings.GetCount(); ++i)
        Debug::PrintA("Listening on %s:%u%s",
                      bindings[i]->GetAddress().IsEmpty() ? "*" : bindings[i]->GetAddress().GetString(),
                      static_cast<unsigned>(server->GetPort(i)), bindings[i]->IsSecure() ? " (TLS)" : "");

    // The runners of this computer trust the server's own certificate
    // through the file their configuration names.
    TString<wchar_t> own = m_programFolder + ServerFiles::kCertificateFile;
    for (uint32_t i = 0; i < bindings.GetCount(); ++i) {
        if (!bindings[i]->IsSecure() ||
            !ServerFiles::IsOwnCertificate(m_programFolder, bindings[i]->GetCertificate()))
            continue;
        TString<wchar_t> trust = ServerFiles::RunnerTrustFile(m_programFolder);
        if (!ServerFiles::ExportCertificate(own, trust))
            Debug::Print(L"Cannot write the certificate for the runners to '%ls'", trust.GetString());
        break;
    }
}

void AgentService::StopWebServer() {
    Ref<WebServer> server = m_webServer;
    m_webServer = Ref<WebServer>();
    if (server) server->Stop();
}
