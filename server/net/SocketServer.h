// Net::SocketBinding (one endpoint to listen on) and Net::SocketServer, which
// listens on every binding with a listening Net::ASyncSocketT, each with its
// listener thread and its pool of connection threads, and is the events
// handler of every connection they accept.
//
// The socket server does nothing with the events itself: a subclass (the web
// server) overrides OnConnect, OnRecieve, OnDisconnect and, to make its own
// connection objects, CreateConnection. Where each event comes from:
//
//   CreateConnection  listener thread  an accepted handle needs its object
//   OnConnect         pool thread      the connection's thread has it (TLS:
//                                      after the handshake), before any data
//   OnRecieve         pool thread      the bytes that arrived
//   OnError           pool thread      an error seen on the connection
//   OnDisconnect      pool thread      the connection ended (after OnConnect)
//                     listener thread  refused by the limits (no OnConnect),
//                                      closed to make room for another
//                                      while it waited without a thread, or
//                                      whose keep-alive time ran out while
//                                      it waited without a thread
//                     Stop's thread    a kept-alive connection that was
//                                      waiting without a thread at Stop
//
// Events of one connection never overlap; events of different connections
// run at the same time, so a subclass locks what they share.
//
// Life: the constructor opens every binding (the system queues connections
// from then on); Start begins accepting them. Stop ends listening, closes
// every accepted connection (each gets its OnDisconnect) and waits for every
// thread of the server, so it must not run on one of them. A subclass whose
// events use its own members calls Stop in its destructor. Accepted
// connections hold a reference to the server, so it lives as long as one of
// them does.
#pragma once

#include <mutex>

#include "server/net/ASyncSocket.h"

namespace Net {

class SocketBinding : public Object {
    KV_DECLARE_CLASS(SocketBinding, Object)
public:
    // address: UTF-8, empty or beginning with '*' for every local address
    // (stored empty); port 0 lets the system choose one. A secure binding
    // takes its certificate and key from the PEM file, the key unlocked with
    // the password.
    SocketBinding(const char* address, uint16_t port, int type, bool secure, const char* certificate,
                  const char* password);

    TString<char> GetAddress() const { return m_address; }
    uint16_t GetPort() const { return m_port; }
    int GetType() const { return m_type; }
    bool IsSecure() const { return m_secure; }
    TString<char> GetCertificate() const { return m_certificate; }
    TString<char> GetPassword() const { return m_password; }

private:
    TString<char> m_address;
    uint16_t m_port;
    bool m_secure;
    TString<char> m_certificate;
    TString<char> m_password;
    int m_type;
};

using SocketBindings = ObjArray<Ref<SocketBinding>>;

class SocketServer : public SocketEventsHandler {
    KV_DECLARE_CLASS(SocketServer, SocketEventsHandler)
public:
    // Opens every binding in order: a listening socket with TCP keep-alive and
    // SO_REUSEADDR (a restart can bind its port again while old connections
    // linger; a second live listener on the port still fails), and for a
    // secure binding its TLS context. Throws the Ref<Net::NetError> of the
    // first failure ("Net::Socket::Listen" for a port in use,
    // "Net::SecureSocket" for a certificate or password), after closing the
    // sockets opened so far.
    explicit SocketServer(const SocketBindings& bindings, const SocketServerLimits& limits = SocketServerLimits());
    ~SocketServer() override;

    // Begins accepting on every binding (once). Call it when the object is
    // complete, after the most derived constructor.
    virtual void Start();
    // See the header note. Safe to call more than once.
    virtual void Stop();
    // Events of a listening socket; these do nothing here.
    virtual void OnConnect(Ref<Socket> connection);
    virtual void OnDisconnect(Ref<Socket> connection);
    // A new Net::ASyncSocketT (TLS when the listening socket is) on the handle
    // with this server as its events handler.
    virtual Ref<Socket> CreateConnection(Ref<Socket> listening, int type, SOCKET handle);
    virtual void OnConnectFailed(Ref<Socket> socket, int code);

    // Events of a connection; these do nothing here.
    void OnRecieve(Ref<Socket> socket, Ref<Buffer<unsigned char>> data) override;
    void OnRecieveFrom(Ref<Socket> socket, Ref<Address> from, Ref<Buffer<unsigned char>> data) override;
    void OnError(Ref<Socket> socket, int code) override;

    const SocketServerLimits& GetLimits() const { return m_limits; }
    // The number of listening sockets, and the port the index-th is bound to
    // (0 when there is none, or after Stop).
    uint32_t GetListenerCount();
    uint16_t GetPort(uint32_t index);

private:
    const SocketServerLimits m_limits;
    PlainMutex m_lock;
    ObjArray<Ref<Socket>> m_listening GUARDED_BY(m_lock);
    bool m_started GUARDED_BY(m_lock) = false;
};

// The connection events handler of the socket server's listening sockets:
// forwards every event to its owner, with the owner's limits.
template <class T>
class SocketConnectionEventsHandlerT : public SocketConnectionEventsHandler {
public:
    explicit SocketConnectionEventsHandlerT(T* owner) : m_owner(owner) {}
    static const char* StaticClassName() { return "SocketConnectionEventsHandlerT"; }
    const char* GetClassName() const override { return "SocketConnectionEventsHandlerT"; }

    int GetThreadCount() override {
        const SocketServerLimits& limits = m_owner->GetLimits();
        return static_cast<int>(limits.maxThreads < limits.maxConnections ? limits.maxThreads : limits.maxConnections);
    }
    void OnConnect(Ref<Socket> connection) override { m_owner->OnConnect(connection); }
    void OnDisconnect(Ref<Socket> connection) override { m_owner->OnDisconnect(connection); }
    Ref<Socket> CreateConnection(Ref<Socket> listening, int type, SOCKET handle) override {
        return m_owner->CreateConnection(listening, type, handle);
    }
    void OnConnectFailed(Ref<Socket> socket, int code) override { m_owner->OnConnectFailed(socket, code); }
    const SocketServerLimits& GetLimits() override { return m_owner->GetLimits(); }

private:
    T* m_owner;  // the server outlives its listening sockets' threads
};

}  // namespace Net
