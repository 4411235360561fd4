// AgentService: the central server's service ("SPKVS"). One object exists per
// process; the program's entry makes it and hands it to the service manager's
// dispatcher. Its Run is the server's main loop: every pass loads the
// configuration, builds the web server with the XML-RPC endpoint
// "/xmlrpc/kestrevane/", fills the registry of managed services and starts
// the update thread, then watches once a second for a stop, a changed
// configuration file or a reload request; the last two start a new pass. The
// same object implements the remote methods (IXmlRpcPrototypes).
//
// The registry of managed services (the server map) has this computer's
// table under "127.0.0.1": every service of the local service manager, each
// a DaemonInstance whose definition the server read itself. Each other
// computer that registered services has a table of its own under its
// address (listed without a service handle), capped in entries and bytes
// and dropped once its reports stop.
//
// Files live in the folder of the program file given to the constructor:
// "Kestrevane.cfg", "ssl.pem", the runner program "sprocklet", and the log
// "Logs/Kestrevane/Server.log" with the access logs in "Web" beside it.
//
// Threads: the service thread runs Run; the dispatcher thread the controls
// (Stop clears the running flag); the update thread UpdateLoop; the web
// server's connection threads the remote methods, any number at once. The
// server-map lock serialises loading the service list, the per-instance
// refresh and the five control methods; the tables have their own locks.
// The configuration reference is swapped under its own lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "Framework/HashTable.h"
#include "Framework/System/Win32/EventLog.h"
#include "Framework/System/Win32/ServiceHost.h"
#include "Framework/Thread.h"
#include "server/net/ServiceWebServer.h"
#include "server/service/ActiveUserAccount.h"
#include "server/service/DaemonInstance.h"
#include "server/service/IXmlRpcPrototypes.h"
#include "server/service/LogonLimiter.h"

class AgentService : public CSimpleService,
                     public SimpleThread<Object>,
                     public IXmlRpcPrototypes,
                     public WebServerEventHandler {
    KV_DECLARE_CLASS(AgentService, SimpleThread<Object>)
public:
    using DaemonTable = HashTable<TString<wchar_t>, Ref<DaemonInstance>, HashTableLocking>;
    using ServerMap = HashTable<TString<wchar_t>, Ref<DaemonTable>, HashTableLocking>;
    using SessionTable = HashTable<TString<wchar_t>, Ref<ActiveUserAccount>, HashTableLocking>;

    static constexpr const wchar_t* kServiceName = L"SPKVS";
    static constexpr const wchar_t* kLocalKey = L"127.0.0.1";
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

    // --- the registry of managed services ----------------------------------------
    // The table of another computer when key is the address it reports from;
    // for any other key this computer's table, with create made when
    // missing.
    Ref<DaemonTable> GetServer(const TString<wchar_t>& key, bool create);
    // Registers a definition (request and response may be empty; an empty
    // daemon only makes sure this computer's table exists). For a caller on
    // this computer the daemon only names the service: its definition is
    // read again from the service manager and the registry (ReadLocalDaemon)
    // with the handle given or opened by name. Another computer's goes into
    // that computer's own table, within the configured caps.
    void AddDaemon(Call call, Reply reply, Ref<Sprocklet::Daemon> daemon, Ref<CService> service);
    // Refreshes every instance; loads the service list on the first call of
    // a pass and every sixth after it, and renews the handles (dropping
    // services that are gone) at the same rate. Drops the entries of other
    // computers that stopped reporting.
    void RefreshDaemons();
    // Reads the definition of every service of the types again, listing the
    // ones the table lacks and those whose definition changed.
    void LoadDaemons(Ref<DaemonTable> table, DWORD typeMask);
    // True when the filter leaves the service out of a listing: not empty,
    // and neither the service's name nor a matching "TYPE=..." keyword.
    static bool IsDaemonFilteredOut(const TStrings<wchar_t>& filter, Ref<Sprocklet::Daemon> daemon);
    // The key of a report's caller: "127.0.0.1" for an internal call and for
    // a connection from this computer (127.0.0.0/8 or one of its own
    // addresses), else the dotted address of the connection's peer.
    static TString<wchar_t> CallerKey(Call call);
    // Whether a report about a service of this computer comes from that
    // service's own runner: an internal call, or a connection whose other
    // end is held by the service's process (as the service manager reports
    // it) or by a process of its group or started from it.
    static bool IsFromServiceProcess(Call call, Ref<CService> service);

    // --- sessions and logon (Sessions.cpp, Logon.cpp) -------------------------------
    // The most sessions kept at once; a logon beyond it ends the session idle
    // longest.
    static constexpr uint32_t kMaxSessions = 1024;

    // The caller's session: the one named by its "SP_AUTH" cookie (its last
    // access refreshed; one idle for longer than the account time-out is
    // ended instead and counts as none), else one that a logon with the
    // request's Basic credentials makes. Without either: with required, throws
    // Net::HTTP::Authenticate (401 with the Basic realm), else an empty Ref.
    // The faults of a Basic logon pass out. A Basic caller without a cookie
    // gets a session that is not kept; one with a cookie gets a kept session
    // under a new key, whose cookie goes out with the call's reply.
    virtual Ref<ActiveUserAccount> Authenticate(Call call, bool required);
    // The check made before a protected method's parameters are parsed: a
    // caller without Basic credentials must hold a session (Authenticate,
    // required); Basic credentials are checked by the method itself, so a
    // call logs on once.
    void Admit(Call call) override;
    // Ends the session named by the call's cookie; unless keepCookie, the
    // reply (may be empty) carries the emptied "SP_AUTH" cookie.
    void EndSession(Call call, Reply reply, bool keepCookie);
    // Logs the user on (type 2 password, 3 Negotiate ticket), ends the call's
    // old session (EndSession with keepCookie) and makes the new one under a
    // new key. With store, the session is kept in the table and its cookie
    // goes into the reply; without, it serves the one call (session
    // receives it either way when given). Throws Net::XMLRPC::Exception for
    // every failure (0 no account, 8344 not an administrator, the logon's
    // Windows error, 5 for a password sent in the clear from another
    // computer, 1237 while the caller's address may not try a password).
    // Every fault but a Negotiate round's -1 is logged with the peer's
    // address. The password's buffer is wiped before it returns.
    Ref<Kestrevane::UserAccount> LogonUser(Call call, Reply reply, int type, TString<wchar_t> user,
                                           TString<wchar_t> password, bool keepCookie, bool store = true,
                                           Ref<ActiveUserAccount>* session = nullptr);
    // The account of a successful password logon; empty when not found.
    // The password is checked only while the peer's address has an
    // allowance (m_logonLimiter); a failed check uses one up.
    Ref<Kestrevane::UserAccount> LogonWindows(Call call, const TString<wchar_t>& user,
                                              const TString<wchar_t>& password);
    // One step of a Negotiate logon (the ticket is the client's token as
    // Base64): fault -1 with the server's token while the exchange goes on;
    // the account once it is complete; empty when no exchange can start
    // (no user text or ticket, or no web session).
    Ref<Kestrevane::UserAccount> LogonNegotiate(Call call, const TString<wchar_t>& user,
                                                const TString<wchar_t>& ticket);
    // Writes the log line of a failed logon (any fault but a Negotiate
    // exchange's intermediate -1): its type, user text, the peer's address
    // and the fault's code and first line.
    void LogFailedLogon(Call call, int type, const TString<wchar_t>& user, Ref<Net::XMLRPC::Exception> fault);
    // The account of a logon token: fault 8344 when it is no administrator's;
    // empty when its account is not found.
    Ref<Kestrevane::UserAccount> LookupTokenAccount(HANDLE token);
    // --- account lookups (AccountLookups.cpp) ------------------------------------------
    // The accounts of this computer from the start-th on, one batch of at
    // most 100 (there is no domain controller: local or not, the list is
    // this computer's).
    List<Kestrevane::UserAccount> ListNetAccounts(int start, bool local);
    // The persons of the configured directory matching the term's search
    // text (see Directory.h); without a usable directory, ListNetAccounts.
    List<Kestrevane::UserAccount> SearchDirectoryAccounts(const TString<wchar_t>& filter, int start);

    // A new session key for an account identifier: 32 lower-case hexadecimal
    // digits, never empty.
    static TString<wchar_t> NewSessionKey(const TString<wchar_t>& id);
    // True when a password may come over the call's connection: TLS, or a
    // peer on this computer. An internal call (no connection) is trusted.
    static bool IsPrivateChannel(Call call);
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
    Ref<CServiceManager> GetServiceManager();

    // The session table (by session key), replaced at the start of a pass.
    Ref<SessionTable> GetSessions();
    // Called once for every session a logon makes, before the caller sees
    // it; kept is false for a Basic call without a cookie, whose session is
    // dropped after the call. The user's own files (preferences under
    // "Users/<Id>/") are prepared here.
    virtual void OnSessionCreated(Ref<ActiveUserAccount> session, bool kept);
    // Stores the session under key, ending the sessions idle longest while
    // the table is full. An empty key stores nothing.
    void StoreSession(const TString<wchar_t>& key, Ref<ActiveUserAccount> session);
    // The last step of a logon: the session of the account (OnSessionCreated
    // first); with store, kept under a new key whose cookie goes into reply.
    Ref<ActiveUserAccount> CreateSession(Ref<Kestrevane::UserAccount> account, Call call, Reply reply, bool store);

    std::atomic<uint32_t> m_clientCount{0};
    std::atomic<bool> m_reload{false};
    // Held while UpdateConfig writes the file and asks for the reload, and
    // while the main loop looks for either.
    Mutex<Nothing, 1> m_reloadLock;

private:
    // Lists the named service of this computer as the service manager and
    // the registry define it; an unchanged definition keeps its instance.
    void ReadLocalDaemon(Ref<DaemonTable> table, const TString<wchar_t>& name, Ref<CService> service);
    // Lists another computer's report in its own table, within the caps.
    void AddRemoteDaemon(const TString<wchar_t>& key, Ref<Sprocklet::Daemon> daemon);
    // Drops the entries of other computers that stopped reporting, and
    // their tables once empty.
    void ExpireRemoteDaemons();
    // Starts the pass's tables and countdowns from empty.
    void ResetRegistry();
    // Builds the pass's web server on the configuration's bindings with the
    // XML-RPC endpoint and the configured web paths (throws what the network
    // layer throws, e.g. for a port in use); stops and releases it.
    void StartWebServer(Ref<Kestrevane::Config> config);
    void StopWebServer();
    // Removes the sessions idle for longer than the configuration allows.
    void ExpireSessions();
    // True when the session has been idle at now (seconds, UTC) for longer
    // than the configuration's account time-out.
    bool HasExpired(Ref<ActiveUserAccount> session, uint64_t now);
    // Failed password logons, limited per source address.
    LogonLimiter m_logonLimiter;

    TString<wchar_t> m_programPath;
    TString<wchar_t> m_programFolder;
    Ref<CEventLog> m_eventLog;  // set once in the constructor
    Mutex<Ref<CServiceManager>, 1> m_serviceManager;
    Mutex<Nothing, 1> m_serverLock;  // the server-map lock
    Mutex<Ref<ServerMap>, 1> m_servers;
    Mutex<Ref<SessionTable>, 1> m_sessions;
    Mutex<Ref<Kestrevane::Config>, 1> m_config;
    // The last listing's text (see GetDaemonsWithStatus).
    struct ListingText;
    std::mutex m_listingTextLock;
    std::shared_ptr<const ListingText> m_listingText;
    Ref<WebServer> m_webServer;  // the pass's; only the service thread uses it
    // Pace of the reload from the service manager; used only by
    // RefreshDaemons (never two at once), reset with each pass.
    int m_loadCountdown = 0;
    int m_reopenCountdown = 5;
};
