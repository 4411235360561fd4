/*
 * Takes one server's connection from opening through logon to logoff, and turns the outcome of
 * remote calls into a state and errors that windows can read. The base proxy's hooks record each
 * outcome twice, for the calling thread and for the whole proxy, and move the state when a call
 * fails. A logon runs as a chain: connect, perhaps a certificate question, the Negotiate exchange,
 * then password rounds; the account is stored first and LoggedOn set after it. Logoff sends the
 * cached preferences back before it gives up the session. The wrapped methods show a remote fault
 * or pass it on.
 */
#include "gui/shell/core/KestrevaneProxy.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

#include "Framework/Debug.h"
#include "Framework/Exception.h"
#include "gui/shell/core/ConnectionStatus.h"
#include "gui/shell/core/KerberosAuthClient.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"
#include "gui/shell/core/TrustedCertificates.h"
#include "gui/shell/core/UiThread.h"
#include "net/CaughtError.h"
#include "platform/sspi.h"
#include "remote/DaemonTypes.h"

using Net::XMLRPC::Proxy::_Kestrevane;

// Asks twice: the first call has no buffer and only yields the needed length, the second fills a
// buffer of that length. The result is empty when either call gives no name, so a caller must cope
// with an empty user name.
TString<wchar_t> GetCallingUserName() {
    ULONG size = 0;
    GetUserNameExW(NameSamCompatible, nullptr, &size);
    if (size == 0) return TString<wchar_t>();
    // One character more than asked for, all zero, so the text is terminated whatever the second
    // call writes within its size.
    std::vector<wchar_t> buffer(size + 1, 0);
    if (!GetUserNameExW(NameSamCompatible, buffer.data(), &size)) return TString<wchar_t>();
    return TString<wchar_t>(buffer.data());
}

namespace {

// Starts at 1 so that the 0 in a fresh CallOutcome matches no proxy.
std::atomic<uint64_t> g_nextCallKey{1};

// The outcome of the calling thread's last call: the proxy it went through
// (by key, never by address) and its error.
struct CallOutcome {
    // A key is not reused, whereas a new proxy could be allocated at the address of a deleted one
    // and would then inherit its outcome.
    uint64_t proxy = 0;
    Ref<Net::NetError> error;
};
// One slot per thread, not one per proxy: a call through a second proxy overwrites the outcome of
// the first.
thread_local CallOutcome t_lastCall;

}  // namespace

// The endpoint is read from the parameter because the base class is initialised before
// m_connection.
KestrevaneProxy::KestrevaneProxy(Ref<ServerConnection> connection)
    : _Kestrevane(connection->GetEndpointUrl().GetString()),
      m_callKey(g_nextCallKey++),
      m_state(NotConnected),
      m_connection(connection) {}

KestrevaneProxy::~KestrevaneProxy() = default;

// ---- state, error, account ----

ConnectionStates KestrevaneProxy::GetState() { return m_state.Get(); }
void KestrevaneProxy::SetState(ConnectionStates state) { m_state.Set(state); }

// The state is read once, so both comparisons judge the same value even while another thread
// changes it. Disconnected, the state after Logoff, does not count as offline here.
bool KestrevaneProxy::IsOffline() {
    ConnectionStates s = GetState();
    return s == NotConnected || s == Failed;
}
bool KestrevaneProxy::IsConnecting() { return GetState() == Connecting; }
bool KestrevaneProxy::IsUnauthorised() { return GetState() == Unauthorised; }
bool KestrevaneProxy::IsLoggedOn() { return GetState() == LoggedOn; }
// Both parts are needed: during a logon the account is stored a step before the state becomes
// LoggedOn.
bool KestrevaneProxy::HasAccount() { return IsLoggedOn() && GetAccount(); }

Ref<Net::NetError> KestrevaneProxy::GetLastError() { return m_lastError.Get(); }
void KestrevaneProxy::SetLastError(Ref<Net::NetError> error) { m_lastError.Set(error); }

// Must be asked on the thread that made the call, and before that thread calls through another
// proxy; otherwise the key differs and the answer is empty.
Ref<Net::NetError> KestrevaneProxy::GetCallError() const {
    return t_lastCall.proxy == m_callKey ? t_lastCall.error : Ref<Net::NetError>();
}

void KestrevaneProxy::SetCallError(Ref<Net::NetError> error) const {
    t_lastCall.proxy = m_callKey;
    t_lastCall.error = error;
}

Ref<Kestrevane::UserAccount> KestrevaneProxy::GetAccount() { return m_account.Get(); }

void KestrevaneProxy::SetAccount(Ref<Kestrevane::UserAccount> account) {
    m_account.Set(account);
    // Forgetting the account leaves the preferences and their owner in place, so the same account
    // finds its cache again at the next logon.
    if (!account) return;
    // The cache belongs to one account: another account starts without it.
    MutexLock lock(m_preferences);
    // For example, a cache owned by Id "A" survives a new logon of "A" but is dropped when "B"
    // logs on, so B's logoff cannot send A's preferences.
    if (m_preferencesOwner != account->Id) {
        m_preferences.Value() = Ref<Kestrevane::UserPreferences>();
        m_preferencesOwner = account->Id;
    }
}

void KestrevaneProxy::CloseConnection(ConnectionStates state) {
    try {
        GetConnector()->Disconnect();
    } catch (const BaseRef&) {
        Debug::Print(L"Closing the connection to '%ls': %ls, ignoring: it is gone either way",
                     GetServerAddress().GetString(), Net::CaughtErrorText().GetString());
    }
    // Set outside the try block, so the state changes even when disconnecting throws.
    SetState(state);
}

// The remote call is made without the lock, so a slow server does not block other threads that
// need the cache or SetAccount. Two threads may therefore fetch at the same time; the second check
// under the lock keeps the first result, and both return that same object.
Ref<Kestrevane::UserPreferences> KestrevaneProxy::GetCachedPreferences() {
    {
        MutexLock lock(m_preferences);
        if (m_preferences.Value()) return m_preferences.Value();
    }
    Ref<Kestrevane::UserPreferences> fetched = _Kestrevane::GetPreferences();
    if (!fetched) fetched = new Kestrevane::UserPreferences();
    MutexLock lock(m_preferences);
    if (!m_preferences.Value()) {
        m_preferences.Value() = fetched;
        // This takes the account's lock while the preferences' lock is held. SetAccount has
        // finished with the account before it locks the preferences; keep it so, because nesting
        // them the other way round could deadlock.
        if (Ref<Kestrevane::UserAccount> account = GetAccount()) m_preferencesOwner = account->Id;
    }
    return m_preferences.Value();
}

// ---- hooks ----

void KestrevaneProxy::OnBeforeCall(const char* method, Ref<Net::XMLRPC::Params>, bool*) {
    UiThread::CheckBlockingCall(method);
}

void KestrevaneProxy::OnAfterCall(const char*, Ref<Net::XMLRPC::Response>) {
    SetCallError(Ref<Net::NetError>());
    SetLastError(Ref<Net::NetError>());
}

namespace {
// Counts upwards and is not reset, so only the difference between two readings on one thread has a
// meaning.
thread_local uint64_t t_failedCalls = 0;
}  // namespace

uint64_t KestrevaneProxy::FailedCallsOnThisThread() { return t_failedCalls; }

void KestrevaneProxy::OnNetError(Ref<Net::NetError> error, bool* retry) {
    // The hook may be given no retry flag, hence the test before writing through it.
    if (retry) *retry = false;
    ++t_failedCalls;
    SetCallError(error);
    SetLastError(error);
    CloseConnection(Failed);
}

void KestrevaneProxy::OnHttpError(Ref<Net::HTTP::HttpError> error, bool* retry) {
    if (retry) *retry = false;
    ++t_failedCalls;
    // A 401 means the server was reached but does not accept the session, so the connection is
    // kept and only the account goes. An empty error takes the other branch.
    if (error && error->GetCode() == 401) {
        SetAccount(Ref<Kestrevane::UserAccount>());
        SetState(Unauthorised);
    } else {
        CloseConnection(Failed);
    }
    SetCallError(Ref<Net::NetError>(error.Get()));
    SetLastError(Ref<Net::NetError>(error.Get()));
}

// Only LoggedOn is a short cut. A proxy that is already Connected goes through Connecting again,
// and windows that show the state see that change.
bool KestrevaneProxy::Connect() {
    if (GetState() == LoggedOn) return true;
    UiThread::CheckBlockingCall("connect");
    if (Ref<Net::Address> target = GetConnector()->m_target) {
        // A physical address is only ever replaced by one that was found: a
        // server that is off (when Wake-on-LAN needs it) is not in the table.
        TString<char> mac = target->GetMAC();
        if (!mac.IsEmpty()) m_connection->SetMAC(mac.ToWide());
    }
    SetState(Connecting);
    if (_Kestrevane::Connect()) SetState(Connected);
    // Whether the server's address is this computer's loopback, as the
    // connection resolved it (so a window asking later needs no lookup).
    if (Ref<Net::Address> target = GetConnector()->m_target)
        m_loopbackTarget = target->GetIP().Find("127.") == 0 ? 1 : 0;
    return GetState() == Connected;
}

// The tests run from cheapest to dearest: the configured protocol, the literal host name, the
// answer stored by an earlier Connect, and last a look at the connector's target, which may block.
// Anything that passes none of them counts as remote and is refused.
bool KestrevaneProxy::MaySendPassword() {
    if (m_connection->Protocol.CompareNoCase(L"HTTPS") == 0) return true;
    if (m_connection->Address.CompareNoCase(L"localhost") == 0) return true;
    // -1 means that no connect has stored an answer yet; 0 and 1 are final answers and avoid the
    // lookup below.
    int known = m_loopbackTarget.load();
    if (known >= 0) return known == 1;
    // Never connected: the address is resolved here (a worker's thread).
    Ref<Net::Address> target = GetConnector()->m_target;
    return target && target->GetIP().Find("127.") == 0;
}

// ---- logon ----

void KestrevaneProxy::NegotiateLogon(const TString<wchar_t>& accountName, TString<wchar_t>& error, bool* hasError) {
    *hasError = false;
    // One client serves all turns, because its security context grows from token to token; it ends
    // with this method.
    KerberosAuthClient client;
    TString<wchar_t> target = KerberosAuthClient::TargetFor(GetServerAddress());
    // Empty for the first step, which is how the client knows that no server token exists yet.
    TString<char> serverToken;
    // Each turn makes a token from the server's last one and sends it with a remote "Logon". A
    // server that keeps answering with fault -1 gets ten calls, turns 0 to 9, and then the loop
    // ends with the error for too many turns.
    for (int turn = 0; turn < kMaxNegotiateTurns; ++turn) {
        TString<char> token;
        UiThread::CheckBlockingCall("Kerberos step");
        try {
            token = client.Step(serverToken, target);
        } catch (Ref<Exception>& e) {
            error = e->GetMessage();
            *hasError = true;
            return;
        }
        Ref<Kestrevane::UserAccount> account;
        try {
            account = _Kestrevane::Logon(Kestrevane::LogonNegotiate, accountName, token.ToWide());
        } catch (Ref<Net::XMLRPC::Exception>& fault) {
            // Fault code -1 is no failure here: its text is the server's next token, which feeds
            // the next step. Any other code ends the exchange with the fault's text as the error.
            if (fault->GetFaultCode() == -1) {
                serverToken = fault->GetFaultString().ToUtf8();
                continue;
            }
            error = fault->GetFaultString();
            *hasError = true;
            return;
        }
        // The context must be complete before the call that returns the account, so the server's
        // proving token has to arrive in an earlier -1 fault. An account that comes sooner is
        // turned down.
        if (account && !client.IsComplete()) {
            // The server accepted us without proving who it is: its session
            // is not used.
            try {
                // The base method is named explicitly: this class's own Logoff acts only while
                // LoggedOn, a state this logon has not set yet, and would return without telling
                // the server.
                _Kestrevane::Logoff();
            } catch (const BaseRef&) {
                Debug::Print(L"Logging off from '%ls', which did not prove who it is: %ls, ignoring: its session is "
                             L"not used",
                             GetServerAddress().GetString(), Net::CaughtErrorText().GetString());
            }
            error = LoadResourceString(IDS_MUTUAL_AUTH_FAILED);
            *hasError = true;
            return;
        }
        // The account may be empty, since a call that ends in a network error gives an empty
        // result instead of a fault. hasError then stays false, and the caller has to look at the
        // account and the state.
        SetAccount(account);
        return;
    }
    error = LoadResourceString(IDS_TOO_MANY_TURNS);
    *hasError = true;
}

// The logon as a chain of steps. Each network step is a job given to the
// runner; the step it returns asks the user or goes on (on the
// user-interface thread when the runner is a worker). The procedure keeps
// itself alive through the steps it hands on; it ends by calling done once.
class LogonProcedure : public std::enable_shared_from_this<LogonProcedure> {
public:
    // The address is copied once, so all messages of one logon name the same server even if the
    // connection is edited meanwhile.
    LogonProcedure(Ref<KestrevaneProxy> proxy, TString<wchar_t> user, TString<wchar_t> password, bool background,
                   TString<wchar_t> note, KestrevaneProxy::LogonRunner run,
                   std::function<void(ConnectionStates)> done)
        : m_proxy(proxy),
          m_user(user),
          m_password(password),
          m_background(background),
          m_note(note),
          m_run(std::move(run)),
          m_done(std::move(done)),
          m_address(proxy->GetServerAddress()) {}

    // Needs an owning shared_ptr, since shared_from_this fails without one; StartLogon provides
    // it. The first job ends the chain at once when another logon has already succeeded.
    void Start() {
        std::shared_ptr<LogonProcedure> self = shared_from_this();
        Work([self]() -> KestrevaneProxy::LogonStep {
            KestrevaneProxy* proxy = self->m_proxy.Get();
            if (proxy->GetState() == LoggedOn) return [self] { self->Finish(LoggedOn); };
            self->m_accountName = GetCallingUserName();
            bool connected = proxy->Connect();
            // Read inside the job because the error belongs to the thread that connected. The step
            // returned below may run on the user-interface thread, where GetCallError would answer
            // for a different call.
            Ref<Net::NetError> error = proxy->GetCallError();
            return [self, connected, error] { self->AfterConnect(connected, error, false); };
        });
    }

private:
    // Hands a network step to the runner; a step that throws ends the logon
    // in the state it left.
    void Work(KestrevaneProxy::LogonJob job) {
        // The job and the step it returns both hold this pointer, which keeps the procedure alive
        // between threads. If the runner drops the job, the last reference goes with it and done
        // is not called.
        std::shared_ptr<LogonProcedure> self = shared_from_this();
        m_run([self, job]() -> KestrevaneProxy::LogonStep {
            // Covers the job only; a step runs after this block has been left, so what it throws
            // goes to the runner.
            try {
                return job();
            } catch (const BaseRef&) {
                Debug::Print(L"A step of the logon on '%ls' failed: %ls, ignoring: the logon ends in the state it left",
                             self->m_proxy->GetServerAddress().GetString(), Net::CaughtErrorText().GetString());
                return [self] { self->Finish(self->m_proxy->GetState()); };
            }
        });
    }

    // again is true after the user has trusted a certificate and the connect was repeated. It
    // stops a second question, so a server that still fails ends in the message box instead of a
    // loop.
    void AfterConnect(bool connected, Ref<Net::NetError> error, bool again) {
        std::shared_ptr<LogonProcedure> self = shared_from_this();
        if (!connected && !m_background && !again) {
            // A server certificate that cannot be verified: the user may trust
            // it (then connect again) or was told that it changed.
            TrustedCertificates::Answer answer =
                TrustedCertificates::AskUser(m_address, m_proxy->GetConnection()->Port, error);
            if (answer == TrustedCertificates::Answer::Refused) return Finish(m_proxy->GetState());
            if (answer == TrustedCertificates::Answer::Trusted) {
                Work([self]() -> KestrevaneProxy::LogonStep {
                    bool connected = self->m_proxy->Connect();
                    Ref<Net::NetError> error = self->m_proxy->GetCallError();
                    return [self, connected, error] { self->AfterConnect(connected, error, true); };
                });
                return;
            }
        }
        if (!connected) {
            // A background logon stays silent; its caller learns of the failure from the state
            // passed to done.
            if (!m_background && error)
                GetPrompter().MessageBox(FormatResourceString(IDS_CONNECT_FAILED, m_address.GetString(),
                                                              ConnectionErrorText(error).GetString()),
                                         LoadResourceString(IDS_CONNECTION), MB_SYSTEMMODAL | MB_ICONERROR);
            return Finish(m_proxy->GetState());
        }
        m_logonType = m_proxy->GetConnection()->GetLogonType();
        // Without automatic logon the chain goes straight to the decision point, which finds no
        // account and either asks the user or ends with LogonRequired.
        if (m_logonType != Kestrevane::LogonNegotiate) return AfterAutomatic();
        Work([self]() -> KestrevaneProxy::LogonStep {
            TString<wchar_t> error;
            bool hasError = false;
            self->m_proxy->NegotiateLogon(self->m_accountName, error, &hasError);
            return [self, error, hasError] { self->AfterNegotiate(error, hasError); };
        });
    }

    void AfterNegotiate(TString<wchar_t> error, bool hasError) {
        // Ends here so that the next step does not replace Failed with LogonRequired: the server
        // is gone, and asking for a password would not help.
        if (m_background && m_proxy->GetState() == Failed) return Finish(Failed);
        if (hasError && !m_background) {
            int answer = GetPrompter().MessageBox(
                FormatResourceString(IDS_AUTOMATIC_LOGON_FAILED, m_address.GetString(), error.GetString()),
                LoadResourceString(IDS_AUTOMATIC_LOGON), MB_SYSTEMMODAL | MB_ICONERROR | MB_YESNOCANCEL);
            // Cancel ends the logon. Yes and No both go on to the password dialog, but only Yes
            // stores the password logon in the connection, so after No the next logon tries the
            // automatic one again.
            if (answer == IDCANCEL) return Finish(m_proxy->GetState());
            m_logonType = Kestrevane::LogonUserPassword;
            if (answer == IDYES)
                m_proxy->GetConnection()->SetLogonType(Kestrevane::LogonUserPassword);
            else
                MessageBoxIds(IDS_AUTOMATIC_LOGON_RETRY, IDS_AUTOMATIC_LOGON, MB_SYSTEMMODAL | MB_ICONINFORMATION);
        } else if (hasError) {
            Debug::Print(L"Automatic logon on '%ls' failed: %ls", m_address.GetString(), error.GetString());
        }
        AfterAutomatic();
    }

    // The automatic part and the manual part meet here. An account means success; without one a
    // background logon stops at LogonRequired, and a visible one goes on to the dialog.
    void AfterAutomatic() {
        if (!m_proxy->GetAccount() && m_background) {
            m_proxy->SetState(LogonRequired);
            return Finish(LogonRequired);
        }
        if (m_proxy->GetAccount()) {
            m_proxy->SetState(LoggedOn);
            return Finish(LoggedOn);
        }
        // Manual logon. A password logon is of type 2 whatever the automatic
        // step was.
        if (m_logonType == Kestrevane::LogonNegotiate) m_logonType = Kestrevane::LogonUserPassword;
        // The name offered in the dialog falls back to the Windows account that the first job
        // looked up.
        if (m_user.IsEmpty()) m_user = m_accountName;
        AskPassword();
    }

    // One of the (at most three) rounds of the logon dialog.
    void AskPassword() {
        // Also the exit after a successful round: the job stores the account, its step calls this
        // method again, and the account found here sets LoggedOn. With three refusals m_attempts
        // goes 1, 2, 3 and the fourth entry ends the logon in the state it has.
        if (m_attempts >= 3 || m_proxy->GetAccount()) {
            if (m_proxy->GetAccount()) m_proxy->SetState(LoggedOn);
            return Finish(m_proxy->GetState());
        }
        ++m_attempts;
        if (!GetPrompter().AskCredentials(m_address, m_user, m_password, m_note)) return Finish(m_proxy->GetState());
        // An empty name or password uses up a round without a call to the server.
        if (m_user.IsEmpty() || m_password.IsEmpty()) return AskPassword();
        std::shared_ptr<LogonProcedure> self = shared_from_this();
        // Copied on the thread that asks the user, so the job works on its own values and does not
        // read members that belong to the steps.
        TString<wchar_t> user = m_user, password = m_password;
        int32_t logonType = m_logonType;
        Work([self, user, password, logonType]() -> KestrevaneProxy::LogonStep {
            KestrevaneProxy* proxy = self->m_proxy.Get();
            // Checked in the job, as it may have to resolve the address. A refusal ends the whole
            // logon instead of starting another round, because a new password would not change the
            // answer.
            if (!proxy->MaySendPassword()) {
                return [self] {
                    GetPrompter().MessageBox(
                        FormatResourceString(IDS_PASSWORD_NOT_ENCRYPTED, self->m_address.GetString()),
                        LoadResourceString(IDS_LOGON), MB_ICONERROR);
                    self->Finish(self->m_proxy->GetState());
                };
            }
            proxy->GetConnection()->SetUsername(user);
            TString<wchar_t> refusal;
            bool refused = false;
            try {
                // Names the base method to reach the remote call and not the whole logon
                // procedure. A network error gives an empty account, which is stored like any
                // other, and the next round asks again.
                proxy->SetAccount(proxy->_Kestrevane::Logon(logonType, user, password));
            } catch (Ref<Net::XMLRPC::Exception>& fault) {
                refusal = fault->GetFaultString();
                refused = true;
            }
            return [self, refusal, refused] {
                if (refused) GetPrompter().MessageBox(refusal, LoadResourceString(IDS_LOGON), MB_ICONERROR);
                // Called after refusal and success alike; it decides from the account whether to
                // finish or to ask again.
                self->AskPassword();
            };
        });
    }

    void Finish(ConnectionStates state) {
        // The password goes with the procedure's last step.
        m_password = TString<wchar_t>();
        std::function<void(ConnectionStates)> done;
        // Taken out before it is called, so a second Finish finds nothing to call, and what done
        // holds on to is released when this method returns.
        done.swap(m_done);
        if (done) done(state);
    }

    Ref<KestrevaneProxy> m_proxy;
    TString<wchar_t> m_user;
    TString<wchar_t> m_password;
    const bool m_background;
    const TString<wchar_t> m_note;
    KestrevaneProxy::LogonRunner m_run;
    std::function<void(ConnectionStates)> m_done;
    const TString<wchar_t> m_address;
    // Written by the first job and read only by later steps and jobs; the order of the chain is
    // what makes this work without a lock.
    TString<wchar_t> m_accountName;
    int32_t m_logonType = Kestrevane::LogonUserPassword;
    int m_attempts = 0;
};

void KestrevaneProxy::StartLogon(TString<wchar_t> user, TString<wchar_t> password, bool background, LogonRunner run,
                                 std::function<void(ConnectionStates)> done, TString<wchar_t> note) {
    // The procedure gets a counted reference to the proxy, so the proxy outlives a chain that
    // still runs after the caller has let go of it. This method takes no logon lock; only Logon
    // does.
    auto procedure = std::make_shared<LogonProcedure>(Ref<KestrevaneProxy>(this), user, password, background, note,
                                                      std::move(run), std::move(done));
    procedure->Start();
}

ConnectionStates KestrevaneProxy::Logon(TString<wchar_t> user, TString<wchar_t> password, bool background) {
    // Held through the whole chain, dialogs included. A second thread waits here, and if the first
    // one succeeded, its own chain ends at the LoggedOn test of the first job.
    MutexLock logonLock(m_logonLock);
    ConnectionStates result = GetState();
    // The runner makes each job and its step at once, so the chain is a nest of calls and has
    // ended when StartLogon returns. Only this makes it valid for done to write to the local
    // result by reference; a runner that posts its jobs could not do so.
    StartLogon(
        user, password, background,
        [](LogonJob job) {
            LogonStep next = job();
            if (next) next();
        },
        [&result](ConnectionStates state) { result = state; });
    return result;
}

bool KestrevaneProxy::EnsureLoggedOn(bool background) {
    // With no password given, a visible logon that gets as far as the dialog opens it with that
    // field empty.
    return Logon(m_connection->GetUsername(), TString<wchar_t>(), background) == LoggedOn;
}

void KestrevaneProxy::Logoff() {
    if (GetState() != LoggedOn) return;
    Ref<Kestrevane::UserAccount> account = GetAccount();
    Ref<Kestrevane::UserPreferences> preferences;
    {
        MutexLock lock(m_preferences);
        // The reference is copied under the lock and used after it, so the remote call does not
        // hold up other threads. Preferences of another account are left out.
        if (account && m_preferencesOwner == account->Id) preferences = m_preferences.Value();
    }
    try {
        // Sent before the remote "Logoff", while the session they belong to still exists.
        if (preferences) _Kestrevane::UpdatePreferences(preferences);
        if (account) _Kestrevane::Logoff();
    } catch (const BaseRef&) {
        Debug::Print(L"Logging off from '%ls': %ls, ignoring: the session is given up all the same",
                     GetServerAddress().GetString(), Net::CaughtErrorText().GetString());
    }
    SetAccount(Ref<Kestrevane::UserAccount>());
    // Last, so that Disconnected replaces the state a failing call above may have set through the
    // hooks.
    CloseConnection(Disconnected);
}

void KestrevaneProxy::KeepAlive() {
    // Made before the call and destroyed on leaving the method, so the wait is removed after an
    // answer and after an exception alike.
    AnswerWait waiting(this);
    try {
        _Kestrevane::GetRegisteredServers();
        m_keepAliveFailure.Passed();
    } catch (const BaseRef&) {
        // A fault is an answer: the server is there and knows the session.
        m_keepAliveFailure.Ignore(
            TString<wchar_t>::Formatted(L"Keeping the session on '%ls' alive", GetServerAddress().GetString()),
            Net::CaughtErrorText());
    }
}

// ---- whether the server answers ----

KestrevaneProxy::AnswerWait::AnswerWait(KestrevaneProxy* proxy) : m_proxy(proxy) {
    MutexLock lock(m_proxy->m_waiting);
    // The number is drawn under the same lock as the insertion, which is what makes the map's
    // order the order of sending. Drawing it before the lock would let a later wait come first.
    m_id = ++m_proxy->m_nextWait;
    // Two clocks for two uses: the steady one measures the age and is not moved by changes of the
    // system time, the wall clock gives a time that can be shown.
    m_proxy->m_waiting.Value()[m_id] = {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
}

KestrevaneProxy::AnswerWait::~AnswerWait() {
    MutexLock lock(m_proxy->m_waiting);
    // Removes only its own entry, so exchanges may end in a different order than they began.
    m_proxy->m_waiting.Value().erase(m_id);
}

// With a patience of 3000 ms, an oldest wait of 2900 ms gives nothing, while one of 3000 or 3200
// ms gives the time it was sent. Younger waits need no look, as none can be older than the first.
std::optional<std::chrono::system_clock::time_point> KestrevaneProxy::NotAnsweringSince(int patienceMs) {
    MutexLock lock(m_waiting);
    // The numbers grow with time: the first entry is the oldest.
    const std::map<uint64_t, Waiting>& waiting = m_waiting.Value();
    if (waiting.empty() ||
        std::chrono::steady_clock::now() - waiting.begin()->second.sent < std::chrono::milliseconds(patienceMs))
        return std::nullopt;
    return waiting.begin()->second.sentAt;
}

// ---- wrapped remote methods ----

namespace {
thread_local bool t_faultsToCaller = false;
}  // namespace

// The previous value is kept so that scopes can nest: when an inner one ends it restores true, and
// only the outermost goes back to false. Each must end on the thread that made it, since the flag
// belongs to the thread.
KestrevaneProxy::FaultsToCaller::FaultsToCaller() : m_before(t_faultsToCaller) { t_faultsToCaller = true; }
KestrevaneProxy::FaultsToCaller::~FaultsToCaller() { t_faultsToCaller = m_before; }

void KestrevaneProxy::ShowFault(Ref<Net::XMLRPC::Exception> fault, unsigned captionId) {
    TString<wchar_t> text = fault->GetFaultString();
    TString<wchar_t> caption = LoadResourceString(captionId);
    // A call made off the user-interface thread shows its fault there,
    // without waiting for the answer.
    QCoreApplication* application = QCoreApplication::instance();
    // Without an application object there is no other thread to post to, so the box is shown
    // directly.
    if (application && QThread::currentThread() != application->thread()) {
        // Text and caption are captured by value because this method returns before the box
        // appears.
        QMetaObject::invokeMethod(
            application, [text, caption] { GetPrompter().MessageBox(text, caption, MB_ICONERROR); },
            Qt::QueuedConnection);
        return;
    }
    GetPrompter().MessageBox(text, caption, MB_ICONERROR);
}

// The call names the base class because a plain call would reach the override itself and recurse.
// Only remote faults are caught. The FaultsToCaller test comes first, so the caller gets the
// original exception and no box is shown.
#define KV_WRAP_STATUS(Method, CaptionId, Params, Args)                  \
    Ref<Kestrevane::DaemonStatus> KestrevaneProxy::Method Params {       \
        try {                                                             \
            return _Kestrevane::Method Args;                              \
        } catch (Ref<Net::XMLRPC::Exception> & fault) {                   \
            if (t_faultsToCaller) throw;                                  \
            ShowFault(fault, CaptionId);                                  \
            return Ref<Kestrevane::DaemonStatus>();                       \
        }                                                                 \
    }

// The parameter and argument lists stand in parentheses so that their commas do not split them
// into further macro arguments.
KV_WRAP_STATUS(StartDaemon, IDS_START,
               (TString<wchar_t> server, TString<wchar_t> name, TStrings<wchar_t> arguments),
               (server, name, arguments))
KV_WRAP_STATUS(PauseDaemon, IDS_PAUSE, (TString<wchar_t> server, TString<wchar_t> name), (server, name))
KV_WRAP_STATUS(ResumeDaemon, IDS_RESUME, (TString<wchar_t> server, TString<wchar_t> name), (server, name))
KV_WRAP_STATUS(StopDaemon, IDS_STOP, (TString<wchar_t> server, TString<wchar_t> name), (server, name))
KV_WRAP_STATUS(RestartDaemon, IDS_RESTART, (TString<wchar_t> server, TString<wchar_t> name), (server, name))

#define KV_WRAP_INT(Method, CaptionId)                                                  \
    int KestrevaneProxy::Method(TString<wchar_t> server, Ref<Sprocklet::Daemon> daemon) { \
        try {                                                                           \
            return _Kestrevane::Method(server, daemon);                                 \
        } catch (Ref<Net::XMLRPC::Exception> & fault) {                                 \
            if (t_faultsToCaller) throw;                                                \
            ShowFault(fault, CaptionId);                                                \
            return -1;                                                                  \
        }                                                                               \
    }

KV_WRAP_INT(InstallDaemon, IDS_INSTALL)
KV_WRAP_INT(UpdateDaemon, IDS_UPDATE)
KV_WRAP_INT(RemoveDaemon, IDS_REMOVE)

#define KV_WRAP_VOID(Method, CaptionId, Params, Args)   \
    void KestrevaneProxy::Method Params {               \
        try {                                           \
            _Kestrevane::Method Args;                   \
        } catch (Ref<Net::XMLRPC::Exception> & fault) { \
            if (t_faultsToCaller) throw;                \
            ShowFault(fault, CaptionId);                \
        }                                               \
    }

KV_WRAP_VOID(Shutdown, IDS_SHUTDOWN, (TString<wchar_t> server, TString<wchar_t> message, int timeout, bool force),
             (server, message, timeout, force))
KV_WRAP_VOID(Sleep, IDS_SLEEP, (TString<wchar_t> server, bool hibernate), (server, hibernate))
KV_WRAP_VOID(Wake, IDS_WAKE_CAPTION, (TString<wchar_t> server), (server))
KV_WRAP_VOID(Restart, IDS_RESTART, (TString<wchar_t> server, TString<wchar_t> message, int timeout, bool force),
             (server, message, timeout, force))
