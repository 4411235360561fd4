// Net::XMLRPC::Proxy::_Kestrevane: the client stub of the central server's
// XML-RPC interface, with its 32 remote methods.
//
// Each remote method encodes its arguments once, then makes up to three
// attempts: OnBeforeCall (which may skip the call), one POST through the
// calling thread's connector, OnAfterCall. A network error goes to OnNetError
// and an HTTP status other than 200 to OnHttpError; either hook may ask for
// another attempt. Without one the method returns its empty result (empty
// reference, empty array or list, -1, false) and throws nothing. A fault reply
// is thrown out of the method as Ref<Net::XMLRPC::Exception>.
//
// Threads: any thread may call any method at the same time as others. Each
// thread has its own connector (and connection) per proxy; connectors are
// found by the proxy's serial number, never by its address, so a new proxy
// never inherits the connection of one that is gone. A thread's connectors are
// released when the thread ends; the destroying thread's one when the proxy
// goes. Hooks run on the calling thread.
#pragma once

#include "Framework/Array.h"
#include "net/xmlrpc/Connector.h"
#include "net/xmlrpc/Encoding.h"
#include "remote/ConfigTypes.h"
#include "remote/StatusTypes.h"
#include "remote/SystemTypes.h"

namespace Sprocklet {
class Daemon;
}

namespace Kestrevane {
class DaemonWithStatus;

// Logon's first parameter.
enum LogonTypes {
    LogonLocal = 1,
    LogonUserPassword = 2,
    LogonNegotiate = 3,
};
}  // namespace Kestrevane

namespace Net {
namespace XMLRPC {
namespace Proxy {

class _Kestrevane : public Object {
    KV_DECLARE_CLASS(_Kestrevane, Object)
public:
    // url: the endpoint (UTF-8). Nothing is sent and no connector is made.
    explicit _Kestrevane(const char* url);
    ~_Kestrevane() override;

    // Hooks; the base ones do nothing. params is empty for methods without
    // arguments. Setting *skip sends nothing; setting *retry asks for another
    // attempt (at most three in all).
    virtual void OnBeforeCall(const char* method, Ref<Params> params, bool* skip);
    virtual void OnAfterCall(const char* method, Ref<Response> response);
    virtual void OnNetError(Ref<Net::NetError> error, bool* retry);
    virtual void OnHttpError(Ref<Net::HTTP::HttpError> error, bool* retry);

    // Opens the calling thread's connection. A network error goes to
    // OnNetError, which may ask for another round (without limit); false when
    // it does not, or when the connection did not open.
    virtual bool Connect();
    // Closes the calling thread's connection; its connector stays. Throws
    // what the connector throws.
    virtual void Disconnect();

    // UpdateStatus in two halves, for a caller that reports again and again
    // on its own thread (a runner, once a second) and would rather not wake
    // up for each answer: SendUpdateStatus encodes the arguments and writes
    // the call (OnBeforeCall may skip it) without waiting for the answer;
    // CollectAnswer reads that answer, normally there long before, and
    // waits for it only when it is not (up to the connector's time-out).
    // A network error or an HTTP status goes to its hook as a call's would,
    // but a request for another attempt is not followed (the next report is
    // the next attempt); a fault is thrown out of CollectAnswer. The answer
    // is collected before the next call on the same connection in any case.
    virtual bool SendUpdateStatus(TString<wchar_t> daemonName, Ref<Kestrevane::DaemonStatus> status);
    virtual void CollectAnswer();

    // The 32 remote methods, in their order.
    virtual void RegisterDaemon(Ref<Sprocklet::Daemon> daemon);
    virtual void UpdateStatus(TString<wchar_t> daemonName, Ref<Kestrevane::DaemonStatus> status);
    virtual void UnRegisterDaemon(Ref<Sprocklet::Daemon> daemon);
    virtual Ref<Kestrevane::UserAccount> Logon(int type, TString<wchar_t> user, TString<wchar_t> password);
    virtual void Logoff();
    virtual Ref<Kestrevane::UserPreferences> GetPreferences();
    virtual bool UpdatePreferences(Ref<Kestrevane::UserPreferences> preferences);
    virtual Ref<Kestrevane::Config> GetConfig();
    virtual bool UpdateConfig(Ref<Kestrevane::Config> config);
    virtual TStrings<wchar_t> GetRegisteredServers();
    virtual Ref<ObjArray<Ref<Sprocklet::Daemon>>> GetDaemons(TString<wchar_t> server, TStrings<wchar_t> filter);
    virtual Ref<ObjArray<Ref<Kestrevane::DaemonWithStatus>>> GetDaemonsWithStatus(TString<wchar_t> server,
                                                                                   TStrings<wchar_t> filter);
    virtual Ref<ObjArray<Ref<Kestrevane::DaemonStatus>>> GetDaemonStatus(TString<wchar_t> server,
                                                                         TStrings<wchar_t> filter);
    virtual Ref<Kestrevane::DaemonStatus> StartDaemon(TString<wchar_t> server, TString<wchar_t> name,
                                                      TStrings<wchar_t> arguments);
    virtual Ref<Kestrevane::DaemonStatus> PauseDaemon(TString<wchar_t> server, TString<wchar_t> name);
    virtual Ref<Kestrevane::DaemonStatus> ResumeDaemon(TString<wchar_t> server, TString<wchar_t> name);
    virtual Ref<Kestrevane::DaemonStatus> StopDaemon(TString<wchar_t> server, TString<wchar_t> name);
    virtual Ref<Kestrevane::DaemonStatus> RestartDaemon(TString<wchar_t> server, TString<wchar_t> name);
    virtual int InstallDaemon(TString<wchar_t> server, Ref<Sprocklet::Daemon> daemon);
    virtual int UpdateDaemon(TString<wchar_t> server, Ref<Sprocklet::Daemon> daemon);
    virtual int RemoveDaemon(TString<wchar_t> server, Ref<Sprocklet::Daemon> daemon);
    virtual Ref<Kestrevane::SystemInfo> GetSystemInfo(TString<wchar_t> server);
    virtual Ref<ObjArray<Ref<Kestrevane::HardwareProfile>>> GetHardwareProfiles(TString<wchar_t> server);
    virtual TStrings<wchar_t> GetLoadOrderGroups(TString<wchar_t> server);
    virtual Ref<ObjArray<Ref<Kestrevane::UserAccount>>> GetUserAccounts(TString<wchar_t> server,
                                                                        TString<wchar_t> domain, int filter);
    virtual Ref<ObjArray<Ref<Kestrevane::DriveInfo>>> GetDrives(TString<wchar_t> server);
    virtual Ref<ObjArray<Ref<Kestrevane::DirectoryInfo>>> GetDirectories(TString<wchar_t> server,
                                                                         TString<wchar_t> path);
    virtual Ref<ObjArray<Ref<Kestrevane::FileInfo>>> GetFiles(TString<wchar_t> server, TString<wchar_t> path);
    virtual void Shutdown(TString<wchar_t> server, TString<wchar_t> message, int timeout, bool force);
    virtual void Sleep(TString<wchar_t> server, bool hibernate);
    virtual void Wake(TString<wchar_t> server);
    virtual void Restart(TString<wchar_t> server, TString<wchar_t> message, int timeout, bool force);

    // The calling thread's connector for this proxy, made on first use.
    Ref<Connector> GetConnector();
    TString<char> GetUrl() const { return m_url; }

protected:
    // The call frame: up to three attempts with the hooks; the reply held
    // when the attempts end (empty when none came). A fault is thrown.
    Ref<Response> Call(const char* method, Ref<Params> params);
    // The value of the reply's first parameter; empty when there is none.
    static Ref<Value> FirstValue(Ref<Response> reply);

    template <class T>
    Ref<T> CallObject(const char* method, Ref<Params> params) {
        Ref<Value> value = FirstValue(Call(method, params));
        return value ? ValueToObject<T>(value) : Ref<T>();
    }
    template <class T>
    Ref<ObjArray<Ref<T>>> CallArray(const char* method, Ref<Params> params) {
        Ref<ObjArray<Ref<T>>> result = new ObjArray<Ref<T>>();
        Ref<Value> value = FirstValue(Call(method, params));
        if (Ref<ObjArray<Ref<T>>> decoded = value ? ValueToArray<T>(value) : Ref<ObjArray<Ref<T>>>())
            result->AppendRange(*decoded, 0, decoded->GetCount());
        return result;
    }
    TStrings<wchar_t> CallStrings(const char* method, Ref<Params> params);
    int CallInt(const char* method, Ref<Params> params);
    bool CallBool(const char* method, Ref<Params> params);

private:
    const uint64_t m_serial;  // keys this proxy's per-thread connectors
    const TString<char> m_url;
};

}  // namespace Proxy
}  // namespace XMLRPC
}  // namespace Net
