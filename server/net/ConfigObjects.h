// What the server makes of its configuration's objects (remote/ConfigTypes.h):
// a listening binding of each Kestrevane::Socket / SecureSocket and a request
// handler of each Kestrevane::VirtualPath / VirtualApp. The configuration's
// classes are shared with the clients, so these live with the server.
#pragma once

#include "remote/ConfigTypes.h"
#include "server/net/Handlers.h"
#include "server/net/SocketServer.h"

namespace Kestrevane {

// A stream binding of the address ("*" for every address) and port; a TLS one
// with the certificate file and key password of a SecureSocket. Empty for
// another kind of binding or a port above 65535.
Ref<Net::SocketBinding> CreateBinding(const Binding& binding);

// An app handler (Path, ModulePath, ResourcePath) for a VirtualApp, a path
// handler (Path, ResourcePath) for a VirtualPath; empty for another kind. An
// app handler offers calls (the server's XML-RPC receiver) to its module.
Ref<Net::HTTP::VirtualHandler> CreateHandler(const VirtualObject& object,
                                             Ref<Net::XMLRPC::CallHandler> calls = Ref<Net::XMLRPC::CallHandler>());

}  // namespace Kestrevane
