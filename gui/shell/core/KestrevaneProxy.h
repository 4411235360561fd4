// KestrevaneProxy: the desktop application's handle on one central server,
// one per saved connection, shared by every window that talks to it. The
// remote interface's client proxy plus the connection state the user
// interface shows, the last network error, the logged-on account, a cache of
// the user's preferences, the logon procedure (automatic Negotiate logon or
// the credentials dialog) and wrappers that show remote faults.
//
// Threads: the user-interface thread, the frame's background thread and the
// windows' worker and poll threads use one proxy at once; each has its own
// connection (the base proxy keeps one per thread), so closing a connection
// closes the calling thread's only, and each reads the error of its own
// last call (GetCallError). The state, the last error and the account each
// have their own lock and no operation holds two of them. The logon is a
// chain of steps (StartLogon): the network steps run where the caller's
// runner puts them (a worker thread of the window), the steps that ask the
// user (message boxes and dialogs, only with background false) on the
// user-interface thread; Logon runs the whole chain on the calling thread,
// under the logon lock. A wrapper's fault met on another thread is shown on
// the user-interface thread, posted. Every remote call and connect reports
// itself when it is made inside an event handler of the user-interface
// thread (UiThread::CheckBlockingCall).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include "Framework/Mutex.h"
#include "Framework/RecurringFailure.h"
#include "gui/shell/core/ServerConnection.h"
#include "remote/Proxy.h"

enum ConnectionStates : int32_t {
    NotConnected = 0,
    Disconnected = 1,
    Connecting = 2,
    Connected = 3,
    LogonRequired = 4,
    Unauthorised = 5,
    LoggedOn = 6,
    Failed = 8,
};

class KestrevaneProxy : public Net::XMLRPC::Proxy::_Kestrevane {
    KV_DECLARE_CLASS(KestrevaneProxy, Net::XMLRPC::Proxy::_Kestrevane)
public:
    // The most "Logon" calls one automatic logon makes.
    static constexpr int kMaxNegotiateTurns = 10;

    // A proxy for the connection's endpoint, state NotConnected.
    explicit KestrevaneProxy(Ref<ServerConnection> connection);
    ~KestrevaneProxy() override;

    ConnectionStates GetState();
    void SetState(ConnectionStates state);
    bool IsOffline();       // NotConnected or Failed
    bool IsConnecting();    // Connecting
    bool IsUnauthorised();  // Unauthorised
    bool IsLoggedOn();      // LoggedOn
    bool HasAccount();      // LoggedOn with an account

    // The error of the last failed call through this proxy on any thread
    // (what the connection's state shows).
    Ref<Net::NetError> GetLastError();
    void SetLastError(Ref<Net::NetError> error);
    // The network or HTTP error of the calling thread's last call through
    // this proxy, empty when that call was answered: each thread reads the
    // outcome of its own call, never that of another thread's.
    Ref<Net::NetError> GetCallError() const;
    Ref<Kestrevane::UserAccount> GetAccount();
    void SetAccount(Ref<Kestrevane::UserAccount> account);

    Ref<ServerConnection> GetConnection() const { return m_connection; }
    TString<wchar_t> GetServerAddress() const { return m_connection->Address; }

    // Closes the calling thread's connection and sets the state.
    void CloseConnection(ConnectionStates state);

    // The user's preferences: on first use read with "GetPreferences" (a new
    // default when the server has none) and kept; the caller's changes stay
    // in the cache, which Logoff sends back for the account it belongs to. A
    // logon of another account starts a new cache.
    Ref<Kestrevane::UserPreferences> GetCachedPreferences();

    // The logon, step by step: each network step is a job handed to run,
    // which makes it (on a worker thread, or at once) and then calls the
    // step it returns, on the user-interface thread; done receives the state
    // the logon ends in, there. user and password are the first values of
    // the logon dialog, note (when not empty) what the dialog says instead of
    // its usual text. With background set nothing is shown: a connection that
    // needs the user ends LogonRequired. A runner that drops its jobs (its
    // worker went) ends the logon without calling done.
    using LogonStep = std::function<void()>;
    using LogonJob = std::function<LogonStep()>;
    using LogonRunner = std::function<void(LogonJob)>;
    void StartLogon(TString<wchar_t> user, TString<wchar_t> password, bool background, LogonRunner run,
                    std::function<void(ConnectionStates)> done, TString<wchar_t> note = TString<wchar_t>());
    // The whole logon on the calling thread, under the logon lock; the state
    // it ends in.
    ConnectionStates Logon(TString<wchar_t> user, TString<wchar_t> password, bool background);
    // The remote call it makes (by logon type) stays callable beside it.
    using Net::XMLRPC::Proxy::_Kestrevane::Logon;
    // Logon with the connection's user name and no password; true when the
    // proxy is logged on afterwards.
    bool EnsureLoggedOn(bool background);

    // Only while LoggedOn: sends the cached preferences back, calls the
    // remote "Logoff", forgets the account, closes the calling thread's
    // connection and sets Disconnected.
    void Logoff() override;
    // A remote call that needs the session and asks nothing of the server
    // (its registered computers): tells whether the server still answers and
    // still knows the session, through the hooks' state. Throws nothing.
    void KeepAlive();

    // Whether the server answers, as the exchanges that ask it regularly
    // find (the list's poll, the keep-alive, a logon in the background): each
    // is marked for as long as it waits, with the time it was sent. A server
    // that takes connections and requests but answers nothing leaves them
    // waiting up to the connection's time-out (30 s); the window tells the
    // user long before that, from the age of the oldest one.
    class AnswerWait {
    public:
        explicit AnswerWait(KestrevaneProxy* proxy);
        ~AnswerWait();
        AnswerWait(const AnswerWait&) = delete;
        AnswerWait& operator=(const AnswerWait&) = delete;

    private:
        KestrevaneProxy* m_proxy;
        uint64_t m_id;
    };
    // How long such an exchange waits before the server counts as not
    // answering.
    static constexpr int kAnswerPatienceMs = 3000;
    // When the oldest exchange still waiting was sent, once it has waited
    // patienceMs or more; nothing while every one is younger or none waits.
    std::optional<std::chrono::system_clock::time_point> NotAnsweringSince(int patienceMs = kAnswerPatienceMs);

    // Hooks of the base proxy: every call first reports itself when it is
    // made inside an event handler of the user-interface thread; an
    // answered call clears the last error; a
    // network error is kept, closes the thread's connection and sets Failed;
    // an HTTP 401 forgets the account and sets Unauthorised (the connection
    // stays), another HTTP error closes the connection and sets Failed; the
    // error is kept. None asks for another attempt.
    void OnBeforeCall(const char* method, Ref<Net::XMLRPC::Params> params, bool* skip) override;
    void OnAfterCall(const char* method, Ref<Net::XMLRPC::Response> response) override;
    void OnNetError(Ref<Net::NetError> error, bool* retry) override;
    void OnHttpError(Ref<Net::HTTP::HttpError> error, bool* retry) override;
    // How many remote calls made on the calling thread (through any proxy)
    // ended in a network or HTTP error, which gives the method's empty
    // result: a caller compares the count before and after a call to tell
    // an empty answer from a failed call.
    static uint64_t FailedCallsOnThisThread();

    // True at once while LoggedOn. Otherwise records the server's physical
    // address (replacing the stored one only when the ARP table knows it),
    // sets Connecting, opens the thread's connection and sets Connected when
    // it opened; true when the state is Connected.
    bool Connect() override;

    // Remote methods whose fault answers are shown in a message box (caption
    // "Start", "Install", ...); they then return the empty status, -1 or
    // nothing. Other errors pass on. While a FaultsToCaller lives on the
    // calling thread, the fault is thrown on to the caller instead of shown.
    Ref<Kestrevane::DaemonStatus> StartDaemon(TString<wchar_t> server, TString<wchar_t> name,
                                              TStrings<wchar_t> arguments) override;
    Ref<Kestrevane::DaemonStatus> PauseDaemon(TString<wchar_t> server, TString<wchar_t> name) override;
    Ref<Kestrevane::DaemonStatus> ResumeDaemon(TString<wchar_t> server, TString<wchar_t> name) override;
    Ref<Kestrevane::DaemonStatus> StopDaemon(TString<wchar_t> server, TString<wchar_t> name) override;
    Ref<Kestrevane::DaemonStatus> RestartDaemon(TString<wchar_t> server, TString<wchar_t> name) override;
    int InstallDaemon(TString<wchar_t> server, Ref<Sprocklet::Daemon> daemon) override;
    int UpdateDaemon(TString<wchar_t> server, Ref<Sprocklet::Daemon> daemon) override;
    int RemoveDaemon(TString<wchar_t> server, Ref<Sprocklet::Daemon> daemon) override;
    void Shutdown(TString<wchar_t> server, TString<wchar_t> message, int timeout, bool force) override;
    void Sleep(TString<wchar_t> server, bool hibernate) override;
    void Wake(TString<wchar_t> server) override;
    void Restart(TString<wchar_t> server, TString<wchar_t> message, int timeout, bool force) override;

    // While one lives on a thread, the fault answers of the methods above
    // called on that thread are thrown on (Ref<Net::XMLRPC::Exception>) for
    // the caller to show with what it knows of the call (which service).
    class FaultsToCaller {
    public:
        FaultsToCaller();
        ~FaultsToCaller();
        FaultsToCaller(const FaultsToCaller&) = delete;
        FaultsToCaller& operator=(const FaultsToCaller&) = delete;

    private:
        bool m_before;
    };

    // Whether a password may be sent to this server: over HTTPS, or to an
    // address on this computer (127.0.0.0/8, ::1, "localhost"), as the last
    // connect resolved it (without one, resolved by the calling thread).
    bool MaySendPassword();

private:
    friend class LogonProcedure;
    // The automatic (Negotiate) exchange; the account of its last "Logon"
    // call is stored. error receives the text that ended it, if any.
    void NegotiateLogon(const TString<wchar_t>& accountName, TString<wchar_t>& error, bool* hasError);
    // Shows a fault of a wrapped method with the caption of the string id.
    static void ShowFault(Ref<Net::XMLRPC::Exception> fault, unsigned captionId);

    // Records the outcome of the calling thread's call (GetCallError).
    void SetCallError(Ref<Net::NetError> error) const;

    Mutex<Ref<Net::NetError>, 1> m_lastError;
    const uint64_t m_callKey;  // tells this proxy's calls on a thread from another proxy's
    Mutex<Ref<Kestrevane::UserAccount>, 1> m_account;
    Mutex<ConnectionStates, 1> m_state;
    Mutex<Ref<Kestrevane::UserPreferences>, 1> m_preferences;
    TString<wchar_t> m_preferencesOwner GUARDED_BY(m_preferences);  // the account Id the cache belongs to
    Ref<ServerConnection> m_connection;
    Mutex<Nothing, 1> m_logonLock;
    // Whether the resolved server address is a loopback one: -1 unknown
    // (never connected), 0 no, 1 yes.
    std::atomic<int> m_loopbackTarget{-1};
    // The keep-alive's failures: one line while they stay the same (the
    // keep-alives of a proxy come one at a time).
    RecurringFailure m_keepAliveFailure;
    // The exchanges waiting for the server (AnswerWait), by their number:
    // when each was sent, on the steady clock and on the wall clock.
    struct Waiting {
        std::chrono::steady_clock::time_point sent;
        std::chrono::system_clock::time_point sentAt;
    };
    Mutex<std::map<uint64_t, Waiting>, 1> m_waiting;
    uint64_t m_nextWait GUARDED_BY(m_waiting) = 0;
};

// The Windows-style account name of the user who runs the program
// (GetUserNameExW, NameSamCompatible).
TString<wchar_t> GetCallingUserName();
