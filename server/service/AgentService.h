// AgentService: the central server's service ("SPKVS"). One object exists per
// process; the program's entry makes it and hands it to the service manager's
// dispatcher. Its Run is the server's main loop: every pass loads the
// configuration, builds the web server with the XML-RPC endpoint
// "/xmlrpc/kestrevane/", fills the registry of managed services and starts
// the update thread, then watches once a second for a stop, a changed
// configuration file or a reload request; the last two start a new pass
// (the configuration and the watch: ServerLoop.h).
//
// The same object is the method facade the dispatcher calls
// (IXmlRpcPrototypes): each remote method runs the session check and hands
// the work to one of the parts the object holds:
// - the session table (SessionTable.h): sessions by key, refused at lookup
//   once idle for longer than the account time-out, bounded in number;
// - the registry of managed services (ServiceRegistry.h): this computer's
//   services and those other computers report, with the service manager;
//   it takes the runners' reports and runs the controls;
// - the listings of the registry's tables with the kept ones
//   (ServiceListing.h);
// - the logon checks (UserLogon.h): PAM or Kerberos, the administrator
//   check and the limit of password checks per address.
// What ties them to HTTP (the session cookie, Basic credentials, the reply's
// cookies) stays here.
//
// Files live in the folder of the program file given to the constructor:
// "Kestrevane.cfg", "ssl.pem", the runner program "sprocklet", and the log
// "Logs/Kestrevane/Server.log" with the access logs in "Web" beside it.
//
// Threads: the service thread runs Run; the dispatcher thread the controls
// (Stop clears the running flag); the update thread Run(); the web
// server's connection threads the remote methods, any number at once. The
// registry's server-map lock serialises loading the service list, the
// per-instance refresh and the five control methods; the tables have their
// own locks. The configuration and session-table references are swapped
// under their own locks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "Framework/HashTable.h"
#include "Framework/System/Win32/EventLog.h"
#include "Framework/System/Win32/ServiceHost.h"
#include "Framework/Thread.h"
#include "server/net/ServiceWebServer.h"
#include "server/service/ActiveUserAccount.h"
#include "server/service/DaemonInstance.h"
#include "server/service/IXmlRpcPrototypes.h"
#include "server/service/ServerLoop.h"
#include "server/service/ServiceListing.h"
#include "server/service/ServiceRegistry.h"
#include "server/service/SessionTable.h"
#include "server/service/UserLogon.h"

class AgentService : public CSimpleService,
                     public SimpleThread<Object>,
                     public IXmlRpcPrototypes,
                     public WebServerEventHandler {
    KV_DECLARE_CLASS(AgentService, SimpleThread<Object>)
public:
    using DaemonTable = ServiceRegistry::DaemonTable;
    using ServerMap = ServiceRegistry::ServerMap;
    using SessionTable = ::SessionTable;

    static constexpr const wchar_t* kServiceName = L"SPKVS";
    static constexpr const wchar_t* kLocalKey = ServiceRegistry::kLocalKey;
    static constexpr const char* kRealm = "Sprocklet - Kestrevane Service";
    static constexpr const wchar_t* kEndpointPath = L"/xmlrpc/kestrevane/";

    // Registers the event source named after the service (no entries are
    // written without it) and becomes Current. programPath: the server's
    // program file, whose folder holds its files.
    AgentService(const wchar_t* serviceName, const wchar_t* programPath);
    ~AgentService() override;

    // The object most recently constructed (not counted); null after its
    // destructor.
    static AgentService* Current;

    // --- the service ---------------------------------------------------------
    DWORD GetStartType() override { return SERVICE_AUTO_START; }
    TString<wchar_t> GetDescription() override;
    TString<wchar_t> GetDisplayName() override;
    // "The service is starting." entry, RunServer, "The service is shutting
    // down." entry. The arguments are not used.
    DWORD Run(DWORD argc, LPWSTR* argv) override;
    // The main loop; returns 0 when the service stops or a pass cannot build
    // its web server.
    DWORD RunServer();
    // The update thread's body: once a second, expires idle sessions (while
    // one exists) and refreshes the registry.
    DWORD Run() override;
    // The web server's count of connected clients.
    void OnConnectionCount(unsigned count) override { m_clientCount.store(count); }

    // Writes an event entry under the service's source; 0 without one.
    uint32_t ReportEvent(uint16_t type, uint32_t category, uint32_t eventId);

    // --- files ------------------------------------------------------------------
    // The folder of the program file, ending with '/'.
    TString<wchar_t> GetProgramFolder() const { return m_programFolder; }
    // The configuration of the current pass (never empty after the first).
    Ref<Kestrevane::Config> GetConfiguration();

    // --- the command line ---------------------------------------------------------
    // Each opens the service manager with full access (the system error code
    // when it cannot), loads the own-process services and acts on every
    // runner service in name order, writing one line each to standard
    // output; 0 then.
    unsigned ListAll();
    unsigned StopAll();
    unsigned UninstallAll();

    // --- the registry of managed services (see ServiceRegistry.h) ---------------
    Ref<DaemonTable> GetServer(const TString<wchar_t>& key, bool create) { return m_registry.GetServer(key, create); }
    // Registers a definition (see ServiceRegistry::AddDaemon); the reply is
    // not used.
    void AddDaemon(Call call, Reply /*reply*/, Ref<Sprocklet::Daemon> daemon, Ref<CService> service) {
        m_registry.AddDaemon(call, daemon, service);
    }
    void RefreshDaemons() { m_registry.RefreshDaemons(); }
    void LoadDaemons(Ref<DaemonTable> table, DWORD typeMask) { m_registry.LoadDaemons(table, typeMask); }
    // What a listing's reload does once the registry changed: every handle
    // opened again, then every definition read through it.
    void ReloadDaemons(Ref<DaemonTable> table, DWORD typeMask) {
        ServiceRegistry::FreshHandles fresh;
        m_registry.RenewHandles(table, &fresh);
        m_registry.LoadDaemons(table, typeMask, &fresh);
    }
    static bool IsDaemonFilteredOut(const TStrings<wchar_t>& filter, Ref<Sprocklet::Daemon> daemon) {
        return ServiceRegistry::IsDaemonFilteredOut(filter, daemon);
    }
    static TString<wchar_t> CallerKey(Call call) { return ServiceRegistry::CallerKey(call); }
    // See ServiceRegistry::IsFromServiceProcess.
    static bool IsFromServiceProcess(Call call, Ref<DaemonInstance> instance);

    // --- sessions and logon (Sessions.cpp, Logon.cpp) -------------------------------
    // The most sessions kept at once; a logon beyond it ends the session idle
    // longest.
    static constexpr uint32_t kMaxSessions = SessionTable::kMaxSessions;

    // The caller's session: the one named by its "SP_AUTH" cookie (its last
    // access refreshed; one idle for longer than the account time-out is
    // ended instead and counts as none), else one that a logon with the
    // request's Basic credentials makes. Without either: with required, throws
    // Net::HTTP::Authenticate (401 with the Basic realm), else an empty Ref.
    // Basic credentials that the password check refuses throw the same 401;
    // the other faults of a Basic logon pass out. A Basic caller without a
    // cookie gets a session that is not kept; one with a cookie gets a kept
    // session under a new key, whose cookie goes out with the call's reply.
    // The connection of a call that has a session is vouched for (Vouch).
    virtual Ref<ActiveUserAccount> Authenticate(Call call, bool required);
    // The check made before a protected method's parameters are parsed: a
    // caller without Basic credentials must hold a session (Authenticate,
    // required); Basic credentials are checked by the method itself, so a
    // call logs on once.
    void Admit(Call call) override;
    // Marks the call's connection as one the server vouches for (a session
    // or checked credentials came over it): its requests may hold a thread
    // the server keeps (Net::Socket::MayHoldThread).
    static void Vouch(Call call);
    // Ends the session named by the call's cookie; unless keepCookie, the
    // reply (may be empty) carries the emptied "SP_AUTH" cookie.
    void EndSession(Call call, Reply reply, bool keepCookie);
    // Logs the user on (type 2 password, 3 Negotiate ticket), ends the call's
    // old session (EndSession with keepCookie) and makes the new one under a
    // new key. With store, the session is kept in the table and its cookie
    // goes into the reply; without, it serves the one call (session
    // receives it either way when given); the call's connection is vouched
    // for. Throws what UserLogon::LogOn throws for every failure. The
    // password's buffer is wiped before it returns.
    Ref<Kestrevane::UserAccount> LogonUser(Call call, Reply reply, int type, TString<wchar_t> user,
                                           TString<wchar_t> password, bool keepCookie, bool store = true,
                                           Ref<ActiveUserAccount>* session = nullptr);
    // --- account lookups (AccountLookups.cpp) ------------------------------------------
    // The accounts of this computer from the start-th on, one batch of at
    // most 100 (there is no domain controller: local or not, the list is
    // this computer's).
    List<Kestrevane::UserAccount> ListNetAccounts(int start, bool local);
    // The persons of the configured directory matching the term's search
    // text (see Directory.h); without a usable directory, ListNetAccounts.
    List<Kestrevane::UserAccount> SearchDirectoryAccounts(const TString<wchar_t>& filter, int start);

    // The session table's entries, for tests and the expiry (a snapshot).
    uint32_t GetSessionCount() { return GetSessions()->GetCount(); }

    // --- remote methods (see IXmlRpcPrototypes) -------------------------------------
    void RegisterDaemon(Call call, Reply reply, Ref<Sprocklet::Daemon> daemon) override;
    void UpdateStatus(Call call, Reply reply, TString<wchar_t> name, Ref<Kestrevane::DaemonStatus> status) override;
    void UnRegisterDaemon(Call call, Reply reply, Ref<Sprocklet::Daemon> daemon) override;
    Ref<Kestrevane::UserAccount> Logon(Call call, Reply reply, Kestrevane::LogonTypes type, TString<wchar_t> user,
                                       TString<wchar_t> password) override;
    void Logoff(Call call, Reply reply) override;
    Ref<Kestrevane::UserPreferences> GetPreferences(Call call, Reply reply) override;
    bool UpdatePreferences(Call call, Reply reply, Ref<Kestrevane::UserPreferences> preferences) override;
    Ref<Kestrevane::Config> GetConfig(Call call, Reply reply) override;
    bool UpdateConfig(Call call, Reply reply, Ref<Kestrevane::Config> config) override;
    TStrings<wchar_t> GetRegisteredServers(Call call, Reply reply) override;
    List<Sprocklet::Daemon> GetDaemons(Call call, Reply reply, TString<wchar_t> host,
                                       TStrings<wchar_t> filter) override;
    List<Kestrevane::DaemonWithStatus> GetDaemonsWithStatus(Call call, Reply reply, TString<wchar_t> host,
                                                            TStrings<wchar_t> filter) override;
    List<Kestrevane::DaemonStatus> GetDaemonStatus(Call call, Reply reply, TString<wchar_t> host,
                                                   TStrings<wchar_t> filter) override;
    Ref<Kestrevane::DaemonStatus> StartDaemon(Call call, Reply reply, TString<wchar_t> host, TString<wchar_t> name,
                                              TStrings<wchar_t> arguments) override;
    Ref<Kestrevane::DaemonStatus> PauseDaemon(Call call, Reply reply, TString<wchar_t> host,
                                              TString<wchar_t> name) override;
    Ref<Kestrevane::DaemonStatus> ResumeDaemon(Call call, Reply reply, TString<wchar_t> host,
                                               TString<wchar_t> name) override;
    Ref<Kestrevane::DaemonStatus> StopDaemon(Call call, Reply reply, TString<wchar_t> host,
                                             TString<wchar_t> name) override;
    Ref<Kestrevane::DaemonStatus> RestartDaemon(Call call, Reply reply, TString<wchar_t> host,
                                                TString<wchar_t> name) override;
    int InstallDaemon(Call call, Reply reply, TString<wchar_t> host, Ref<Sprocklet::Daemon> daemon) override;
    int UpdateDaemon(Call call, Reply reply, TString<wchar_t> host, Ref<Sprocklet::Daemon> daemon) override;
    int RemoveDaemon(Call call, Reply reply, TString<wchar_t> host, Ref<Sprocklet::Daemon> daemon) override;
    Ref<Kestrevane::SystemInfo> GetSystemInfo(Call call, Reply reply, TString<wchar_t> host) override;
    List<Kestrevane::HardwareProfile> GetHardwareProfiles(Call call, Reply reply, TString<wchar_t> host) override;
    TStrings<wchar_t> GetLoadOrderGroups(Call call, Reply reply, TString<wchar_t> host) override;
    List<Kestrevane::UserAccount> GetUserAccounts(Call call, Reply reply, TString<wchar_t> host,
                                                  TString<wchar_t> filter, int index) override;
    List<Kestrevane::DriveInfo> GetDrives(Call call, Reply reply, TString<wchar_t> host) override;
    List<Kestrevane::DirectoryInfo> GetDirectories(Call call, Reply reply, TString<wchar_t> host,
                                                   TString<wchar_t> path) override;
    List<Kestrevane::FileInfo> GetFiles(Call call, Reply reply, TString<wchar_t> host, TString<wchar_t> path) override;
    // The remote method beside the service host's control of the same name
    // (the machine is shutting down), which keeps its base behaviour.
    using CSimpleService::Shutdown;
    void Shutdown(Call call, Reply reply, TString<wchar_t> host, TString<wchar_t> message, int timeout,
                  bool force) override;
    void Sleep(Call call, Reply reply, TString<wchar_t> host, bool hibernate) override;
    void Wake(Call call, Reply reply, TString<wchar_t> host) override;
    void Restart(Call call, Reply reply, TString<wchar_t> host, TString<wchar_t> message, int timeout,
                 bool force) override;

protected:
    // The instance of a name in the local table; fault 1060 when none.
    Ref<DaemonInstance> FindInstance(const TString<wchar_t>& name);
    // Runs one control operation of the named instance under the server-map
    // lock (the session check first).
    template <class Operation>
    Ref<Kestrevane::DaemonStatus> ControlDaemon(Call call, const TString<wchar_t>& name, Operation operation);
    // The opened service manager of the passes (opened on first use).
    Ref<CServiceManager> GetServiceManager() { return m_registry.GetServiceManager(); }

    // The session table (by session key), replaced at the start of a pass.
    Ref<SessionTable> GetSessions();
    // Called once for every session a logon makes, before the caller sees
    // it; kept is false for a Basic call without a cookie, whose session is
    // dropped after the call. The user's own files (preferences under
    // "Users/<Id>/") are prepared here.
    virtual void OnSessionCreated(Ref<ActiveUserAccount> session, bool kept);
    // The last step of a logon: the session of the account (OnSessionCreated
    // first); with store, kept under a new key whose cookie goes into reply.
    Ref<ActiveUserAccount> CreateSession(Ref<Kestrevane::UserAccount> account, Call call, Reply reply, bool store);

    std::atomic<uint32_t> m_clientCount{0};

private:
    // Starts the pass's tables and countdowns from empty.
    void ResetRegistry();
    // Builds the pass's web server on the configuration's bindings with the
    // XML-RPC endpoint and the configured web paths (throws what the network
    // layer throws, e.g. for a port in use); stops and releases it.
    void StartWebServer(Ref<Kestrevane::Config> config);
    void StopWebServer();
    // Lowers the connections a binding takes to what the process's open-file
    // limit holds for that many bindings (read now; each connection may hold
    // two descriptors), saying so in the log when it is lower than the
    // setting needs.
    static void FitConnectionsToOpenFiles(Net::SocketServerLimits& limits, uint32_t bindings);
    // Starts the update thread (Run) for a pass; stops it at once, whatever
    // point of its second it is at.
    void StartUpdates();
    void StopUpdates();
    // Removes the sessions idle for longer than the configuration allows.
    void ExpireSessions();
    // The configuration's account time-out in seconds: how long a session
    // may stay idle.
    uint64_t SessionTimeout();

    TString<wchar_t> m_programPath;
    TString<wchar_t> m_programFolder;
    Ref<CEventLog> m_eventLog;  // set once in the constructor
    // The configuration of the passes and the watch that ends one.
    ServerLoop m_loop;
    ServiceRegistry m_registry;
    Mutex<Ref<SessionTable>, 1> m_sessions;
    UserLogon m_logon;
    // The listings with the kept ones (forgotten with each pass).
    ServiceListing m_listing;
    Ref<WebServer> m_webServer;  // the pass's; only the service thread uses it
    // The update thread sleeps a second between its rounds in one wait that
    // a stop ends.
    PlainMutex m_updatesLock;
    std::condition_variable m_updatesWake;
    bool m_updatesStop GUARDED_BY(m_updatesLock) = false;
};
