// The receivers of the server's socket events and the limits every
// connection of a socket server is held to.
//
// Net::SocketEventsHandler gets what happens on one accepted connection (data,
// errors); Net::SocketConnectionEventsHandler gets what happens on a listening
// socket (a connection made, accepted, ended). The socket server
// (server/net/SocketServer.h) implements both. Events of one connection come
// from one thread at a time (its pool thread); events of different
// connections come from different threads at once, so an implementation
// locks what connections share. Neither interface holds a reference back to
// a socket.
#pragma once

#include "net/Socket.h"

namespace Net {

// What one socket server allows a connection; fixed when the server is made.
struct SocketServerLimits {
    // Connections open at once per binding. A connection with nothing to do
    // (kept alive, or not yet sending) holds no thread, so this can be far
    // more than the threads. A newcomer past it takes the place of the
    // connection idle longest of those that carry reports of the address
    // holding the most of them while reports fill their share (see
    // reservedConnections), else of the connection
    // idle longest (else the slowest request) of the address with the most
    // connections, its own address too; a runner's connection is spared
    // (Net::Socket::IsSpared); with none to take it is closed at once.
    uint32_t maxConnections = 4096;
    // Of maxConnections, the connections kept for calls that are not
    // reports (administrators, the pages and the desktop application, and
    // their logons), a quarter of maxConnections at most: connections that
    // carry reports (Net::Socket::ClaimReportPlace) hold the rest at most
    // (ReportConnections), and a report on another connection past that is
    // refused at once when it comes from the address holding the most
    // connections that carry reports; from an address holding fewer (by two
    // or more), or on a connection the server spares, it takes the place of
    // that address's connection carrying reports idle longest that is not
    // spared.
    uint32_t reservedConnections = 512;
    uint32_t ReportConnections() const {
        uint32_t kept = reservedConnections < maxConnections / 4 ? reservedConnections : maxConnections / 4;
        return maxConnections - kept;
    }
    // The most pool threads of a binding (never more than maxConnections).
    uint32_t maxThreads = 256;
    // Threads of a binding kept for requests the server vouches for (a
    // session it knows or credentials it checked, on the same connection)
    // and for its verified runners' reports: any other request holds its
    // thread in a long wait (for the rest of the request past a moment, for
    // a password check) only while more than these are left; past that it
    // is refused at once (Net::Socket::MayHoldThread). A pool of fewer than
    // eight times as many threads keeps an eighth of them.
    uint32_t keptThreads = 32;
    // Connections of one address (per binding) that have not yet been
    // served (a TLS handshake or a first request under way or not begun) or
    // are in the middle of a later request (its header or body still
    // arriving). A newcomer past it takes the place of that address's
    // slowest such connection; with none that could go, it is closed at
    // once. Requests that begin past it close the address's slowest.
    uint32_t maxConnectionsPerAddress = 64;
    // While a binding is under pressure (half its connections in use, or
    // three quarters of its threads busy), a connection not yet served is
    // closed once it has been open this long, and one whose request has
    // been arriving this long; not one whose whole request the server is
    // answering.
    uint32_t pressureTimeoutMs = 2000;
    // A connection that sends nothing for this long is closed.
    uint32_t keepAliveTimeoutMs = 120000;
    // A pool thread without a connection for this long ends.
    uint32_t idleThreadTimeoutMs = 60000;
    // The TLS handshake of an accepted connection must end within this.
    uint32_t handshakeTimeoutMs = 10000;
    // A write that cannot send a byte for this long fails.
    uint32_t writeTimeoutMs = 30000;
    // HTTP: the request line and header block of a request must arrive
    // within headerTimeoutMs and be at most maxHeaderBytes long; a body is at
    // most maxBodyBytes, must arrive within bodyTimeoutMs and may pause for at
    // most bodyIdleMs.
    uint32_t headerTimeoutMs = 30000;
    uint32_t maxHeaderBytes = 64 * 1024;
    uint32_t maxBodyBytes = 16 * 1024 * 1024;
    uint32_t bodyTimeoutMs = 60000;
    uint32_t bodyIdleMs = 3000;
};

class SocketEventsHandler : public Object {
    KV_DECLARE_CLASS(SocketEventsHandler, Object)
public:
    // Bytes read from a connection in one scan (all that had arrived).
    virtual void OnRecieve(Ref<Socket> socket, Ref<Buffer<unsigned char>> data) = 0;
    // One datagram and its sender.
    virtual void OnRecieveFrom(Ref<Socket> socket, Ref<Address> from, Ref<Buffer<unsigned char>> data) = 0;
    // An error code seen on the socket (the connection may still be open).
    virtual void OnError(Ref<Socket> socket, int code) = 0;
};

class SocketConnectionEventsHandler : public Object {
    KV_DECLARE_CLASS(SocketConnectionEventsHandler, Object)
public:
    // The most pool threads of one listening socket.
    virtual int GetThreadCount() = 0;
    // A connection has its pool thread (and, for TLS, has finished its
    // handshake); raised on that thread before any of its data is read. Also:
    // an outgoing connect completed.
    virtual void OnConnect(Ref<Socket> connection) = 0;
    // A connection ended (on its pool thread, after its OnConnect), was
    // refused by the limits (on the listener thread, without an OnConnect;
    // the connection is closed right after), or was closed by the listener
    // while it waited without a thread (to make room, or its keep-alive time
    // ran out).
    virtual void OnDisconnect(Ref<Socket> connection) = 0;
    // The socket object of an accepted handle, made on the listener thread.
    virtual Ref<Socket> CreateConnection(Ref<Socket> listening, int type, SOCKET handle) = 0;
    // An outgoing connect failed with the code.
    virtual void OnConnectFailed(Ref<Socket> socket, int code) = 0;
    // The limits of the connections accepted under this handler.
    virtual const SocketServerLimits& GetLimits() = 0;
};

}  // namespace Net
