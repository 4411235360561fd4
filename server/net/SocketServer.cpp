/*
 * Opens one listening socket per binding, starts and stops their listeners, and makes the object
 * for each accepted handle. The constructor fills m_listening, Start sets its entries accepting,
 * and Stop empties it for good. m_lock guards that list and m_started, which lets Start act once
 * at most.
 */
#include "server/net/SocketServer.h"

#include "platform/spawn.h"

namespace Net {

// A null address is stored as empty too: the pointer is tested before its first character is read.
SocketBinding::SocketBinding(const char* address, uint16_t port, int type, bool secure, const char* certificate,
                             const char* password)
    : m_address(address && *address != '*' ? address : ""),
      m_port(port),
      m_secure(secure),
      m_certificate(certificate),
      m_password(password),
      m_type(type) {}

SocketServer::SocketServer(const SocketBindings& bindings, const SocketServerLimits& limits) : m_limits(limits) {
    // Thousands of connections need as many descriptors: the process may use
    // as many as its hard limit allows (the soft one is often 1024).
    platform::RaiseOpenFileLimit();
    try {
        for (uint32_t i = 0; i < bindings.GetCount(); ++i) {
            Ref<SocketBinding> binding = bindings[i];
            if (!binding) continue;
            // The handler holds a plain pointer to the server, so a listening socket does not keep
            // its server alive through it.
            Ref<SocketConnectionEventsHandler> handler = new SocketConnectionEventsHandlerT<SocketServer>(this);
            Ref<Socket> listening;
            if (binding->IsSecure())
                listening = new ASyncSocketT<SecureSocket>(handler, binding->GetType(), INVALID_SOCKET);
            else
                listening = new ASyncSocketT<Socket>(handler, binding->GetType(), INVALID_SOCKET);
            // Kept at once, so a failure below closes it with the others.
            m_listening.Add(listening);
            listening->SetKeepAlive(true);
            listening->Listen(binding->GetAddress().GetString(), binding->GetPort(), true);
            // The context exists before the first connection is accepted.
            if (binding->IsSecure())
                static_cast<SecureSocket*>(listening.Get())
                    ->CreateContext(binding->GetCertificate().GetString(), binding->GetPassword().GetString());
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so Stop is not reached on this
        // path.
        m_listening.RemoveAll();
        throw;
    }
}

// A subclass's part is already destroyed here, so events raised by this call reach this class's
// empty methods. After an earlier Stop the list is empty and nothing is left to do.
SocketServer::~SocketServer() { Stop(); }

void SocketServer::Start() {
    // Held through the loop, so a Stop on another thread takes the list either before the first
    // listener starts or after the last.
    PlainLock lock(m_lock);
    if (m_started) return;
    m_started = true;
    for (uint32_t i = 0; i < m_listening.GetCount(); ++i) {
        if (Ref<ASyncSocketT<SecureSocket>> s = Ref<ASyncSocketT<SecureSocket>>::CastFrom(m_listening[i]))
            s->StartListener();
        else if (Ref<ASyncSocketT<Socket>> p = Ref<ASyncSocketT<Socket>>::CastFrom(m_listening[i]))
            p->StartListener();
    }
}

void SocketServer::Stop() {
    ObjArray<Ref<Socket>> listening;
    {
        // Only the copying is done under the lock. The waiting below runs without it, so a server
        // thread that calls GetPort meanwhile can finish.
        PlainLock lock(m_lock);
        listening.AppendRange(m_listening, 0, m_listening.GetCount());
        m_listening.RemoveAll();
        m_started = true;  // never again
    }
    // First no binding accepts any more (a listener thread sees its socket
    // closed within one wait), then every accepted connection ends.
    for (uint32_t i = 0; i < listening.GetCount(); ++i) listening[i]->Close();
    for (uint32_t i = 0; i < listening.GetCount(); ++i) {
        if (Ref<ASyncSocketT<SecureSocket>> s = Ref<ASyncSocketT<SecureSocket>>::CastFrom(listening[i]))
            s->StopListener();
        else if (Ref<ASyncSocketT<Socket>> p = Ref<ASyncSocketT<Socket>>::CastFrom(listening[i]))
            p->StopListener();
    }
}

void SocketServer::OnConnect(Ref<Socket>) {}
void SocketServer::OnDisconnect(Ref<Socket>) {}
void SocketServer::OnConnectFailed(Ref<Socket>, int) {}
void SocketServer::OnRecieve(Ref<Socket>, Ref<Buffer<unsigned char>>) {}
void SocketServer::OnRecieveFrom(Ref<Socket>, Ref<Address>, Ref<Buffer<unsigned char>>) {}
void SocketServer::OnError(Ref<Socket>, int) {}

Ref<Socket> SocketServer::CreateConnection(Ref<Socket> listening, int type, SOCKET handle) {
    if (listening && listening->IsKindOf("SecureSocket"))
        return Ref<Socket>(new ASyncSocketT<SecureSocket>(Ref<SocketEventsHandler>(this), type, handle));
    // A null listening socket also ends up here, with a plain connection.
    return Ref<Socket>(new ASyncSocketT<Socket>(Ref<SocketEventsHandler>(this), type, handle));
}

uint32_t SocketServer::GetListenerCount() {
    PlainLock lock(m_lock);
    return m_listening.GetCount();
}

// The index counts listening sockets, not bindings: for bindings A, null, B the constructor skips
// the null, so B is index 1.
uint16_t SocketServer::GetPort(uint32_t index) {
    PlainLock lock(m_lock);
    if (index >= m_listening.GetCount()) return 0;
    return m_listening[index]->GetLocalPort();
}

}  // namespace Net
