// WebServer: the central service's web server, a Net::HTTP::WebServer that
// tells the service how many clients are connected (after each new
// connection's CreateConnection, which does not count it yet, and after each
// OnDisconnect), and makes its access-log folder when it is made.
#pragma once

#include "server/net/WebServer.h"

// What the web server reports to; the service object implements it and
// outlives its web server. Called from listener and pool threads: store the
// value atomically.
class WebServerEventHandler {
public:
    virtual ~WebServerEventHandler() = default;
    virtual void OnConnectionCount(unsigned count) = 0;
};

class WebServer : public Net::HTTP::WebServer {
public:
    // handler may be null. Throws as Net::HTTP::WebServer does.
    WebServer(WebServerEventHandler* handler, const Net::SocketBindings& bindings, Ref<FileSystem::Path> logDirectory,
              const Net::SocketServerLimits& limits = Net::SocketServerLimits());
    ~WebServer() override;

    Ref<Net::Socket> CreateConnection(Ref<Net::Socket> listening, int type, SOCKET handle) override;
    void OnConnect(Ref<Net::Socket> connection) override;
    void OnDisconnect(Ref<Net::Socket> connection) override;

private:
    WebServerEventHandler* m_handler;  // not owned
};
