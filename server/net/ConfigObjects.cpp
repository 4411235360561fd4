/*
 * Turns configuration objects into the server's own bindings and handlers, choosing by runtime
 * type and copying no state between calls.
 */
#include "server/net/ConfigObjects.h"

namespace Kestrevane {

Ref<Net::SocketBinding> CreateBinding(const Binding& binding) {
    const Socket* socket = binding.IsKindOf("Socket") ? dynamic_cast<const Socket*>(&binding) : nullptr;
    // Tested before the narrowing below, where 65536 would wrap to port 0.
    if (!socket || socket->Port > 65535) return Ref<Net::SocketBinding>();
    uint16_t port = static_cast<uint16_t>(socket->Port);
    // Asked before the plain return: a SecureSocket passes the Socket test too, and would
    // otherwise lose its TLS flag, certificate and password.
    if (const SecureSocket* secure = dynamic_cast<const SecureSocket*>(socket))
        return new Net::SocketBinding(secure->Address.GetString(), port, SOCK_STREAM, true,
                                      secure->Certificate.GetString(), secure->Password.GetString());
    return new Net::SocketBinding(socket->Address.GetString(), port, SOCK_STREAM, false, "", "");
}

Ref<Net::HTTP::VirtualHandler> CreateHandler(const VirtualObject& object, Ref<Net::XMLRPC::CallHandler> calls) {
    if (const VirtualApp* app = dynamic_cast<const VirtualApp*>(&object))
        return new Net::HTTP::Handler::App(app->Path.GetString(), app->ModulePath.GetString(),
                                           app->ResourcePath.GetString(), calls);
    // A path handler takes no call handler, so calls goes unused from here on.
    if (const VirtualPath* path = dynamic_cast<const VirtualPath*>(&object))
        return new Net::HTTP::Handler::Path(path->Path.GetString(), path->ResourcePath.GetString());
    return Ref<Net::HTTP::VirtualHandler>();
}

}  // namespace Kestrevane
