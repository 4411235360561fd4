// The remote methods of the client proxy that carry service definitions, and
// the pair of a definition with its status.
#include "remote/DaemonTypes.h"
#include "remote/Proxy.h"

namespace Kestrevane {
// The base class holds the definition and the status, and its destructor releases both references.
DaemonWithStatus::~DaemonWithStatus() {}
}  // namespace Kestrevane

namespace Net {
namespace XMLRPC {
namespace Proxy {

// Repeats the declaration of the function defined in Proxy.cpp, as Proxy.h does not list it.
// Signature and namespace must match there and here, or the program will not link.
Ref<Params> MakeParams(std::initializer_list<Ref<Value>> values);

void _Kestrevane::RegisterDaemon(Ref<Sprocklet::Daemon> daemon) {
    Call("RegisterDaemon", MakeParams({ObjectRefToValue(daemon)}));
}

void _Kestrevane::UnRegisterDaemon(Ref<Sprocklet::Daemon> daemon) {
    Call("UnRegisterDaemon", MakeParams({ObjectRefToValue(daemon)}));
}

// Gives an array even when no answer came; it then has no elements.
Ref<ObjArray<Ref<Sprocklet::Daemon>>> _Kestrevane::GetDaemons(TString<wchar_t> server, TStrings<wchar_t> filter) {
    return CallArray<Sprocklet::Daemon>("GetDaemons", MakeParams({StringToValue(server), StringsToValue(filter)}));
}

Ref<ObjArray<Ref<Kestrevane::DaemonWithStatus>>> _Kestrevane::GetDaemonsWithStatus(TString<wchar_t> server,
                                                                                    TStrings<wchar_t> filter) {
    // Each element decodes as one pair, whose definition or status may be empty, so check both
    // parts before use.
    return CallArray<Kestrevane::DaemonWithStatus>("GetDaemonsWithStatus",
                                                   MakeParams({StringToValue(server), StringsToValue(filter)}));
}

// Hands back the server's number unchanged, or -1 when no number arrived. UpdateDaemon and
// RemoveDaemon work the same way, with the server name first and the whole definition second.
int _Kestrevane::InstallDaemon(TString<wchar_t> server, Ref<Sprocklet::Daemon> daemon) {
    return CallInt("InstallDaemon", MakeParams({StringToValue(server), ObjectRefToValue(daemon)}));
}

int _Kestrevane::UpdateDaemon(TString<wchar_t> server, Ref<Sprocklet::Daemon> daemon) {
    return CallInt("UpdateDaemon", MakeParams({StringToValue(server), ObjectRefToValue(daemon)}));
}

int _Kestrevane::RemoveDaemon(TString<wchar_t> server, Ref<Sprocklet::Daemon> daemon) {
    return CallInt("RemoveDaemon", MakeParams({StringToValue(server), ObjectRefToValue(daemon)}));
}

}  // namespace Proxy
}  // namespace XMLRPC
}  // namespace Net
