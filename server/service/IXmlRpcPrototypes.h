// IXmlRpcPrototypes: the central server's 32 remote methods, as the XML-RPC
// dispatcher calls them. Every operation takes the call (which carries the
// HTTP request with its cookies, headers and connection) and the response
// being built (whose cookie table it may fill), then the decoded parameters
// in wire order, and returns the method's result. Strings arrive as wide
// text, lists of strings as TStrings, objects as Ref<T> (empty when the
// parameter did not decode as that class).
//
// Failures are thrown: Ref<Net::XMLRPC::Exception> for a fault (a Windows
// error code and its text), Ref<Net::HTTP::HttpError> for an HTTP status
// (401 from the session check). The service object implements it; any
// number of connection threads call it at once.
#pragma once

#include "model/Definition.h"
#include "net/xmlrpc/Message.h"
#include "remote/ConfigTypes.h"
#include "remote/DaemonTypes.h"
#include "remote/Proxy.h"
#include "remote/StatusTypes.h"
#include "remote/SystemTypes.h"

class IXmlRpcPrototypes {
public:
    using Call = Ref<Net::XMLRPC::Request>;
    using Reply = Ref<Net::XMLRPC::Response>;
    template <class T>
    using List = Ref<ObjArray<Ref<T>>>;

    virtual ~IXmlRpcPrototypes() = default;

    // Before the parameters of a method that needs a logon are parsed: the
    // call (its method name and HTTP request, no parameters) of a caller
    // that cannot be logged on is refused here with what the method's own
    // session check would throw. Nothing here.
    virtual void Admit(Call /*call*/) {}

    // The runners' reports; no logon.
    virtual void RegisterDaemon(Call call, Reply reply, Ref<Sprocklet::Daemon> daemon) = 0;
    virtual void UpdateStatus(Call call, Reply reply, TString<wchar_t> name, Ref<Kestrevane::DaemonStatus> status) = 0;
    virtual void UnRegisterDaemon(Call call, Reply reply, Ref<Sprocklet::Daemon> daemon) = 0;
    // Logon and the user's own settings.
    virtual Ref<Kestrevane::UserAccount> Logon(Call call, Reply reply, Kestrevane::LogonTypes type,
                                               TString<wchar_t> user, TString<wchar_t> password) = 0;
    virtual void Logoff(Call call, Reply reply) = 0;
    virtual Ref<Kestrevane::UserPreferences> GetPreferences(Call call, Reply reply) = 0;
    virtual bool UpdatePreferences(Call call, Reply reply, Ref<Kestrevane::UserPreferences> preferences) = 0;
    virtual Ref<Kestrevane::Config> GetConfig(Call call, Reply reply) = 0;
    virtual bool UpdateConfig(Call call, Reply reply, Ref<Kestrevane::Config> config) = 0;
    virtual TStrings<wchar_t> GetRegisteredServers(Call call, Reply reply) = 0;
    // Listing and controlling services.
    virtual List<Sprocklet::Daemon> GetDaemons(Call call, Reply reply, TString<wchar_t> host,
                                               TStrings<wchar_t> filter) = 0;
    virtual List<Kestrevane::DaemonWithStatus> GetDaemonsWithStatus(Call call, Reply reply, TString<wchar_t> host,
                                                                    TStrings<wchar_t> filter) = 0;
    virtual List<Kestrevane::DaemonStatus> GetDaemonStatus(Call call, Reply reply, TString<wchar_t> host,
                                                           TStrings<wchar_t> filter) = 0;
    virtual Ref<Kestrevane::DaemonStatus> StartDaemon(Call call, Reply reply, TString<wchar_t> host,
                                                      TString<wchar_t> name, TStrings<wchar_t> arguments) = 0;
    virtual Ref<Kestrevane::DaemonStatus> PauseDaemon(Call call, Reply reply, TString<wchar_t> host,
                                                      TString<wchar_t> name) = 0;
    virtual Ref<Kestrevane::DaemonStatus> ResumeDaemon(Call call, Reply reply, TString<wchar_t> host,
                                                       TString<wchar_t> name) = 0;
    virtual Ref<Kestrevane::DaemonStatus> StopDaemon(Call call, Reply reply, TString<wchar_t> host,
                                                     TString<wchar_t> name) = 0;
    virtual Ref<Kestrevane::DaemonStatus> RestartDaemon(Call call, Reply reply, TString<wchar_t> host,
                                                        TString<wchar_t> name) = 0;
    virtual int InstallDaemon(Call call, Reply reply, TString<wchar_t> host, Ref<Sprocklet::Daemon> daemon) = 0;
    virtual int UpdateDaemon(Call call, Reply reply, TString<wchar_t> host, Ref<Sprocklet::Daemon> daemon) = 0;
    virtual int RemoveDaemon(Call call, Reply reply, TString<wchar_t> host, Ref<Sprocklet::Daemon> daemon) = 0;
    // The computer.
    virtual Ref<Kestrevane::SystemInfo> GetSystemInfo(Call call, Reply reply, TString<wchar_t> host) = 0;
    virtual List<Kestrevane::HardwareProfile> GetHardwareProfiles(Call call, Reply reply, TString<wchar_t> host) = 0;
    virtual TStrings<wchar_t> GetLoadOrderGroups(Call call, Reply reply, TString<wchar_t> host) = 0;
    virtual List<Kestrevane::UserAccount> GetUserAccounts(Call call, Reply reply, TString<wchar_t> host,
                                                          TString<wchar_t> filter, int index) = 0;
    virtual List<Kestrevane::DriveInfo> GetDrives(Call call, Reply reply, TString<wchar_t> host) = 0;
    virtual List<Kestrevane::DirectoryInfo> GetDirectories(Call call, Reply reply, TString<wchar_t> host,
                                                           TString<wchar_t> path) = 0;
    virtual List<Kestrevane::FileInfo> GetFiles(Call call, Reply reply, TString<wchar_t> host,
                                                TString<wchar_t> path) = 0;
    // Power.
    virtual void Shutdown(Call call, Reply reply, TString<wchar_t> host, TString<wchar_t> message, int timeout,
                          bool force) = 0;
    virtual void Sleep(Call call, Reply reply, TString<wchar_t> host, bool hibernate) = 0;
    virtual void Wake(Call call, Reply reply, TString<wchar_t> host) = 0;
    virtual void Restart(Call call, Reply reply, TString<wchar_t> host, TString<wchar_t> message, int timeout,
                         bool force) = 0;
};
