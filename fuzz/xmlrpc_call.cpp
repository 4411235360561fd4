// The central server's whole path of an XML-RPC call: an HTTP request read
// from the input as a connection's bytes (as the http_request target does),
// routed to the XML-RPC handler at "/xmlrpc/kestrevane/" with the server's
// own dispatcher: the walk that counts the call's parts, the check before a
// protected method's parameters are parsed, the parse, the parameters
// decoded by position (objects from their XML text) and the reply written.
// The methods behind the dispatcher do nothing and answer empty results;
// the check refuses a protected method to a request without credentials or
// session cookie, as the server's does.
#include <cstdint>

#include "fuzz/Scripted.h"
#include "net/NetError.h"
#include "net/http/HttpError.h"
#include "net/http/Message.h"
#include "net/http/URL.h"
#include "server/net/Handlers.h"
#include "server/service/Dispatcher.h"

using namespace Net::HTTP;

namespace {

class Prototypes : public IXmlRpcPrototypes {
public:
    void Admit(Call call) override {
        Ref<Net::HTTP::Request> http = call->GetHttpRequest();
        if (http && http->GetHeader() && !http->GetHeader()->GetAuthorization().IsEmpty()) return;
        if (call->GetCookie("SP_AUTH")) return;
        throw Ref<HttpError>(new Authenticate("fuzz"));
    }
    void RegisterDaemon(Call, Reply, Ref<Sprocklet::Daemon>) override {}
    void UpdateStatus(Call, Reply, TString<wchar_t>, Ref<Kestrevane::DaemonStatus>) override {}
    void UnRegisterDaemon(Call, Reply, Ref<Sprocklet::Daemon>) override {}
    Ref<Kestrevane::UserAccount> Logon(Call, Reply, Kestrevane::LogonTypes, TString<wchar_t>, TString<wchar_t>) override {
        return Ref<Kestrevane::UserAccount>();
    }
    void Logoff(Call, Reply) override {}
    Ref<Kestrevane::UserPreferences> GetPreferences(Call, Reply) override { return Ref<Kestrevane::UserPreferences>(); }
    bool UpdatePreferences(Call, Reply, Ref<Kestrevane::UserPreferences>) override { return false; }
    Ref<Kestrevane::Config> GetConfig(Call, Reply) override { return Ref<Kestrevane::Config>(); }
    bool UpdateConfig(Call, Reply, Ref<Kestrevane::Config>) override { return false; }
    TStrings<wchar_t> GetRegisteredServers(Call, Reply) override { return TStrings<wchar_t>(); }
    List<Sprocklet::Daemon> GetDaemons(Call, Reply, TString<wchar_t>, TStrings<wchar_t>) override { return {}; }
    List<Kestrevane::DaemonWithStatus> GetDaemonsWithStatus(Call, Reply, TString<wchar_t>, TStrings<wchar_t>) override {
        return {};
    }
    List<Kestrevane::DaemonStatus> GetDaemonStatus(Call, Reply, TString<wchar_t>, TStrings<wchar_t>) override {
        return {};
    }
    Ref<Kestrevane::DaemonStatus> StartDaemon(Call, Reply, TString<wchar_t>, TString<wchar_t>,
                                              TStrings<wchar_t>) override {
        return {};
    }
    Ref<Kestrevane::DaemonStatus> PauseDaemon(Call, Reply, TString<wchar_t>, TString<wchar_t>) override { return {}; }
    Ref<Kestrevane::DaemonStatus> ResumeDaemon(Call, Reply, TString<wchar_t>, TString<wchar_t>) override { return {}; }
    Ref<Kestrevane::DaemonStatus> StopDaemon(Call, Reply, TString<wchar_t>, TString<wchar_t>) override { return {}; }
    Ref<Kestrevane::DaemonStatus> RestartDaemon(Call, Reply, TString<wchar_t>, TString<wchar_t>) override { return {}; }
    int InstallDaemon(Call, Reply, TString<wchar_t>, Ref<Sprocklet::Daemon>) override { return 0; }
    int UpdateDaemon(Call, Reply, TString<wchar_t>, Ref<Sprocklet::Daemon>) override { return 0; }
    int RemoveDaemon(Call, Reply, TString<wchar_t>, Ref<Sprocklet::Daemon>) override { return 0; }
    Ref<Kestrevane::SystemInfo> GetSystemInfo(Call, Reply, TString<wchar_t>) override { return {}; }
    List<Kestrevane::HardwareProfile> GetHardwareProfiles(Call, Reply, TString<wchar_t>) override { return {}; }
    TStrings<wchar_t> GetLoadOrderGroups(Call, Reply, TString<wchar_t>) override { return TStrings<wchar_t>(); }
    List<Kestrevane::UserAccount> GetUserAccounts(Call, Reply, TString<wchar_t>, TString<wchar_t>, int) override {
        return {};
    }
    List<Kestrevane::DriveInfo> GetDrives(Call, Reply, TString<wchar_t>) override { return {}; }
    List<Kestrevane::DirectoryInfo> GetDirectories(Call, Reply, TString<wchar_t>, TString<wchar_t>) override {
        return {};
    }
    List<Kestrevane::FileInfo> GetFiles(Call, Reply, TString<wchar_t>, TString<wchar_t>) override { return {}; }
    void Shutdown(Call, Reply, TString<wchar_t>, TString<wchar_t>, int, bool) override {}
    void Sleep(Call, Reply, TString<wchar_t>, bool) override {}
    void Wake(Call, Reply, TString<wchar_t>) override {}
    void Restart(Call, Reply, TString<wchar_t>, TString<wchar_t>, int, bool) override {}
};

Prototypes g_prototypes;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Ref<Handler::XmlRPC> handler =
        new Handler::XmlRPC(L"/xmlrpc/kestrevane/", new Net::XMLRPC::Stub::_Kestrevane(&g_prototypes));
    Ref<Data> received;
    Ref<RemoteIO> connection;
    if (!kvfuzz::ServerConnection(data, size, &received, &connection)) return 0;
    try {
        Ref<Request> request = new Request(nullptr, connection, received);
        Ref<Response> response = handler->Process(request);
        if (response) response->HeadToData();
    } catch (Ref<HttpError>&) {
    } catch (Ref<Net::NetError>&) {
    } catch (Ref<Net::XMLRPC::Exception>&) {
    }
    return 0;
}
