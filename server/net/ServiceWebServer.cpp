/*
 * Hooks into the base web server's connection events and, once the base class has handled a
 * creation or an end, hands the current client count to the handler.
 */
#include "server/net/ServiceWebServer.h"

WebServer::WebServer(WebServerEventHandler* handler, const Net::SocketBindings& bindings,
                     Ref<FileSystem::Path> logDirectory, const Net::SocketServerLimits& limits)
    : Net::HTTP::WebServer(bindings, logDirectory, limits), m_handler(handler) {}

WebServer::~WebServer() {
    // The connections' last events reach this object while it is whole.
    Stop();
}

Ref<Net::Socket> WebServer::CreateConnection(Ref<Net::Socket> listening, int type, SOCKET handle) {
    Ref<Net::Socket> connection = Net::HTTP::WebServer::CreateConnection(listening, type, handle);
    // A total and not a change of one, so a receiver can simply replace its stored value.
    if (m_handler) m_handler->OnConnectionCount(GetClientCount());
    return connection;
}

void WebServer::OnConnect(Ref<Net::Socket> connection) { Net::HTTP::WebServer::OnConnect(connection); }

void WebServer::OnDisconnect(Ref<Net::Socket> connection) {
    Net::HTTP::WebServer::OnDisconnect(connection);
    // Read after the base call, so the number includes whatever that call changed.
    if (m_handler) m_handler->OnConnectionCount(GetClientCount());
}
