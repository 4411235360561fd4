// The client proxy: per-thread connectors, the call frame with its hooks and
// retries, and the remote methods that carry no service definition.
#include "remote/Proxy.h"

#include <atomic>
#include <initializer_list>
#include <unordered_map>

namespace Net {
namespace XMLRPC {
namespace Proxy {

namespace {

// Atomic because proxies may be built on several threads at once; fetch_add gives each one a
// different number. Counting starts at 1, so the first proxy gets 1 and the second 2.
std::atomic<uint64_t> g_nextSerial{1};

// The calling thread's connectors, one per proxy serial number. Released when
// the thread ends (a Ref each).
std::unordered_map<uint64_t, Ref<Connector>>& ThreadConnectors() {
    // Each thread builds its own map the first time it gets here, which is why no lock guards it.
    // The returned reference must stay on the thread that asked for it.
    thread_local std::unordered_map<uint64_t, Ref<Connector>> connectors;
    return connectors;
}

// Counts the first attempt too: one call plus at most two repeats.
const int kAttempts = 3;

}  // namespace

// Builds a parameter list from encoded values, in order (shared with the
// methods that carry service definitions).
Ref<Params> MakeParams(std::initializer_list<Ref<Value>> values) {
    // The order of the list is the order on the wire, since XML-RPC parameters have positions and
    // no names. An empty list gives a Params object without values, which is not the same as the
    // empty reference that methods without arguments pass.
    Ref<Params> params = new Params();
    for (const Ref<Value>& value : values) params->AddValue(value);
    return params;
}

// A null url is stored as an empty string, so m_url can always be read.
_Kestrevane::_Kestrevane(const char* url) : m_serial(g_nextSerial.fetch_add(1)), m_url(url ? url : "") {}

// Reaches only the map of the thread that runs the destructor, and does nothing if that thread
// never made a connector. Entries in other threads stay until those threads end; as serial numbers
// are not handed out again, no later proxy finds them.
_Kestrevane::~_Kestrevane() { ThreadConnectors().erase(m_serial); }

// The base hooks leave *skip and *retry as the caller set them, both false. Without an override
// every call is therefore sent, and the first error ends it.
void _Kestrevane::OnBeforeCall(const char*, Ref<Params>, bool*) {}
void _Kestrevane::OnAfterCall(const char*, Ref<Response>) {}
void _Kestrevane::OnNetError(Ref<Net::NetError>, bool*) {}
void _Kestrevane::OnHttpError(Ref<Net::HTTP::HttpError>, bool*) {}

// Indexing the map inserts an empty reference on the thread's first use, and slot refers to that
// entry, so the assignment stores the new connector for later calls. Later calls on this thread
// get the same one back.
Ref<Connector> _Kestrevane::GetConnector() {
    Ref<Connector>& slot = ThreadConnectors()[m_serial];
    if (!slot) slot = new Connector(m_url.GetString());
    return slot;
}

// TryConnect hands a network error back through its argument, so an empty error means the
// attempt's own result counts. retry starts as false in each round: a hook that wants to go on
// must say so every time.
bool _Kestrevane::Connect() {
    for (;;) {
        bool retry = false;
        Ref<Net::NetError> error;
        bool open = GetConnector()->TryConnect(&error);
        if (!error) return open;
        OnNetError(error, &retry);
        if (!retry) return false;
    }
}

void _Kestrevane::Disconnect() { GetConnector()->Disconnect(); }

// Params are encoded before this point and the same object goes to every attempt, so a change a
// hook makes to it is still there on the next one. Other exceptions than the two caught here, such
// as a fault, leave at once and use up no attempt.
Ref<Response> _Kestrevane::Call(const char* method, Ref<Params> params) {
    Ref<Response> reply;
    // The count falls only when a hook asks to go on. With 3 attempts that all fail and are all to
    // be retried, left goes 3, 2, 1, 0 and the loop ends; the error hook has then run three times,
    // and its last request has no effect.
    for (int left = kAttempts; left > 0;) {
        bool retry = false;
        bool skip = false;
        try {
            OnBeforeCall(method, params, &skip);
            // A skipped call leaves retry false, so the loop ends after this round without
            // OnAfterCall, and the caller gets its empty result.
            if (!skip) {
                Ref<Request> request = new Request(TString<char>(method), params);
                Ref<Connector> connector = GetConnector();
                reply = connector->Call(request);
                // Both local references are dropped before the hook runs, so this frame does not
                // hold the request or the connector during OnAfterCall.
                request = Ref<Request>();
                connector = Ref<Connector>();
                OnAfterCall(method, reply);
            }
        } catch (Ref<Net::HTTP::HttpError>& error) {
            OnHttpError(error, &retry);
        } catch (Ref<Net::NetError>& error) {
            OnNetError(error, &retry);
        }
        if (!retry) break;
        --left;
    }
    return reply;
}

// The result is false when the hook skips the call or an error reaches a hook; otherwise it is
// whatever Post returned. retry is there only because the hooks need somewhere to write.
bool _Kestrevane::SendUpdateStatus(TString<wchar_t> daemonName, Ref<Kestrevane::DaemonStatus> status) {
    const char* method = "UpdateStatus";
    Ref<Params> params = MakeParams({StringToValue(daemonName), ObjectRefToValue(status)});
    bool retry = false;
    bool skip = false;
    try {
        OnBeforeCall(method, params, &skip);
        if (skip) return false;
        Ref<Request> request = new Request(TString<char>(method), params);
        return GetConnector()->Post(request);
    } catch (Ref<Net::HTTP::HttpError>& error) {
        OnHttpError(error, &retry);
    } catch (Ref<Net::NetError>& error) {
        OnNetError(error, &retry);
    }
    return false;
}

// Must run on the thread that sent the report, since the pending reply belongs to that thread's
// connector.
void _Kestrevane::CollectAnswer() {
    Ref<Connector> connector = GetConnector();
    // With nothing pending this returns without running a hook, so it may be called before the
    // first report or after a skipped one.
    if (!connector->IsAwaitingReply()) return;
    bool retry = false;
    try {
        Ref<Response> reply = connector->CollectReply();
        // Uses the same method name that SendUpdateStatus gave to OnBeforeCall, so hooks see one
        // matching pair.
        OnAfterCall("UpdateStatus", reply);
    } catch (Ref<Net::HTTP::HttpError>& error) {
        OnHttpError(error, &retry);
    } catch (Ref<Net::NetError>& error) {
        OnNetError(error, &retry);
    }
}

// Each step may be missing: the reply after a skipped or failed call, the parameter list, or its
// first entry. All of them end in the same empty value, which the typed helpers turn into their
// own empty result.
Ref<Value> _Kestrevane::FirstValue(Ref<Response> reply) {
    if (!reply) return Ref<Value>();
    Ref<Params> params = reply->GetParams();
    if (!params || params->GetCount() == 0) return Ref<Value>();
    Ref<Param> first = params->GetParam(0);
    return first ? first->GetValue() : Ref<Value>();
}

// Returns a list by value, so callers need no null check; no answer and an empty answer look the
// same.
TStrings<wchar_t> _Kestrevane::CallStrings(const char* method, Ref<Params> params) {
    Ref<Value> value = FirstValue(Call(method, params));
    Ref<TStrings<wchar_t>> strings = value ? ValueToStrings(value) : Ref<TStrings<wchar_t>>();
    return strings ? TStrings<wchar_t>(*strings) : TStrings<wchar_t>();
}

// -1 stands for no reply as well as for a value that did not decode to a number. A server that
// itself answers -1 cannot be told apart.
int _Kestrevane::CallInt(const char* method, Ref<Params> params) {
    Ref<Value> value = FirstValue(Call(method, params));
    Ref<PrimitiveType<int>> number = value ? ValueToInt(value) : Ref<PrimitiveType<int>>();
    return number ? number->Get() : -1;
}

// false covers both a server that answered false and a call that brought no usable answer.
bool _Kestrevane::CallBool(const char* method, Ref<Params> params) {
    Ref<Value> value = FirstValue(Call(method, params));
    Ref<PrimitiveType<bool>> flag = value ? ValueToBool(value) : Ref<PrimitiveType<bool>>();
    return flag ? flag->Get() : false;
}

// --- remote methods ----------------------------------------------------------------

void _Kestrevane::UpdateStatus(TString<wchar_t> daemonName, Ref<Kestrevane::DaemonStatus> status) {
    // The reply is dropped, so the caller learns of a failed call only through the hooks, or by a
    // fault being thrown.
    Call("UpdateStatus", MakeParams({StringToValue(daemonName), ObjectRefToValue(status)}));
}

Ref<Kestrevane::UserAccount> _Kestrevane::Logon(int type, TString<wchar_t> user, TString<wchar_t> password) {
    return CallObject<Kestrevane::UserAccount>(
        "Logon", MakeParams({IntToValue(type), StringToValue(user), StringToValue(password)}));
}

// Passes an empty reference, not an empty list; an OnBeforeCall override must check params before
// using it.
void _Kestrevane::Logoff() { Call("Logoff", Ref<Params>()); }

Ref<Kestrevane::UserPreferences> _Kestrevane::GetPreferences() {
    return CallObject<Kestrevane::UserPreferences>("GetPreferences", Ref<Params>());
}

bool _Kestrevane::UpdatePreferences(Ref<Kestrevane::UserPreferences> preferences) {
    return CallBool("UpdatePreferences", MakeParams({ObjectRefToValue(preferences)}));
}

Ref<Kestrevane::Config> _Kestrevane::GetConfig() { return CallObject<Kestrevane::Config>("GetConfig", Ref<Params>()); }

bool _Kestrevane::UpdateConfig(Ref<Kestrevane::Config> config) {
    return CallBool("UpdateConfig", MakeParams({ObjectRefToValue(config)}));
}

TStrings<wchar_t> _Kestrevane::GetRegisteredServers() { return CallStrings("GetRegisteredServers", Ref<Params>()); }

// CallArray always returns an array object, with no elements when no answer came, so callers may
// read its count directly.
Ref<ObjArray<Ref<Kestrevane::DaemonStatus>>> _Kestrevane::GetDaemonStatus(TString<wchar_t> server,
                                                                          TStrings<wchar_t> filter) {
    return CallArray<Kestrevane::DaemonStatus>("GetDaemonStatus",
                                               MakeParams({StringToValue(server), StringsToValue(filter)}));
}

// Unlike the listings, this gives an empty reference when no status came back; check it before
// use. The same holds for the four methods that follow.
Ref<Kestrevane::DaemonStatus> _Kestrevane::StartDaemon(TString<wchar_t> server, TString<wchar_t> name,
                                                       TStrings<wchar_t> arguments) {
    return CallObject<Kestrevane::DaemonStatus>(
        "StartDaemon", MakeParams({StringToValue(server), StringToValue(name), StringsToValue(arguments)}));
}

Ref<Kestrevane::DaemonStatus> _Kestrevane::PauseDaemon(TString<wchar_t> server, TString<wchar_t> name) {
    return CallObject<Kestrevane::DaemonStatus>("PauseDaemon", MakeParams({StringToValue(server), StringToValue(name)}));
}

Ref<Kestrevane::DaemonStatus> _Kestrevane::ResumeDaemon(TString<wchar_t> server, TString<wchar_t> name) {
    return CallObject<Kestrevane::DaemonStatus>("ResumeDaemon",
                                                MakeParams({StringToValue(server), StringToValue(name)}));
}

Ref<Kestrevane::DaemonStatus> _Kestrevane::StopDaemon(TString<wchar_t> server, TString<wchar_t> name) {
    return CallObject<Kestrevane::DaemonStatus>("StopDaemon", MakeParams({StringToValue(server), StringToValue(name)}));
}

Ref<Kestrevane::DaemonStatus> _Kestrevane::RestartDaemon(TString<wchar_t> server, TString<wchar_t> name) {
    return CallObject<Kestrevane::DaemonStatus>("RestartDaemon",
                                                MakeParams({StringToValue(server), StringToValue(name)}));
}

Ref<Kestrevane::SystemInfo> _Kestrevane::GetSystemInfo(TString<wchar_t> server) {
    return CallObject<Kestrevane::SystemInfo>("GetSystemInfo", MakeParams({StringToValue(server)}));
}

Ref<ObjArray<Ref<Kestrevane::HardwareProfile>>> _Kestrevane::GetHardwareProfiles(TString<wchar_t> server) {
    return CallArray<Kestrevane::HardwareProfile>("GetHardwareProfiles", MakeParams({StringToValue(server)}));
}

TStrings<wchar_t> _Kestrevane::GetLoadOrderGroups(TString<wchar_t> server) {
    return CallStrings("GetLoadOrderGroups", MakeParams({StringToValue(server)}));
}

Ref<ObjArray<Ref<Kestrevane::UserAccount>>> _Kestrevane::GetUserAccounts(TString<wchar_t> server,
                                                                         TString<wchar_t> domain, int filter) {
    return CallArray<Kestrevane::UserAccount>(
        "GetUserAccounts", MakeParams({StringToValue(server), StringToValue(domain), IntToValue(filter)}));
}

Ref<ObjArray<Ref<Kestrevane::DriveInfo>>> _Kestrevane::GetDrives(TString<wchar_t> server) {
    return CallArray<Kestrevane::DriveInfo>("GetDrives", MakeParams({StringToValue(server)}));
}

Ref<ObjArray<Ref<Kestrevane::DirectoryInfo>>> _Kestrevane::GetDirectories(TString<wchar_t> server,
                                                                          TString<wchar_t> path) {
    return CallArray<Kestrevane::DirectoryInfo>("GetDirectories",
                                                MakeParams({StringToValue(server), StringToValue(path)}));
}

Ref<ObjArray<Ref<Kestrevane::FileInfo>>> _Kestrevane::GetFiles(TString<wchar_t> server, TString<wchar_t> path) {
    return CallArray<Kestrevane::FileInfo>("GetFiles", MakeParams({StringToValue(server), StringToValue(path)}));
}

// The timeout is sent as given, without conversion. Keep the order of the four values when
// editing, as nothing on the wire names them.
void _Kestrevane::Shutdown(TString<wchar_t> server, TString<wchar_t> message, int timeout, bool force) {
    Call("Shutdown",
         MakeParams({StringToValue(server), StringToValue(message), IntToValue(timeout), BoolToValue(force)}));
}

void _Kestrevane::Sleep(TString<wchar_t> server, bool hibernate) {
    Call("Sleep", MakeParams({StringToValue(server), BoolToValue(hibernate)}));
}

void _Kestrevane::Wake(TString<wchar_t> server) { Call("Wake", MakeParams({StringToValue(server)})); }

void _Kestrevane::Restart(TString<wchar_t> server, TString<wchar_t> message, int timeout, bool force) {
    Call("Restart",
         MakeParams({StringToValue(server), StringToValue(message), IntToValue(timeout), BoolToValue(force)}));
}

}  // namespace Proxy
}  // namespace XMLRPC
}  // namespace Net
