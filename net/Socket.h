// Net::Socket: an IPv4 stream or datagram socket as one of the framework's
// byte streams (RemoteIO). Every system call on the handle runs inside the
// socket's own re-entrant critical section; every failure is thrown as a
// Ref<Net::NetError> whose where text names the operation and whose code is
// the Windows Sockets code.
//
// A socket is used by one thread at a time, except that Close may come from
// another thread (it waits for the section). Returned buffers and addresses
// are new objects owned by the caller's references.
#pragma once

#include <atomic>

#include "Framework/IO.h"
#include "Framework/Mutex.h"
#include "net/Address.h"
#include "net/NetError.h"

namespace Net {

class Socket;

// What a server that serves a connection on one of its threads lets a
// request the connection does not vouch for hold that thread in a long wait
// (for the rest of the request, for a password check): see
// Net::Socket::MayHoldThread.
class ThreadKeeper {
public:
    virtual ~ThreadKeeper() = default;
    // Whether the server has threads to spare for such a wait now.
    virtual bool MaySpareThread() = 0;
    // Whether the connection may carry reports (the runners' calls) from now
    // on: the server keeps a share of its connections for calls that are not
    // reports, and a connection that would take a report past what reports
    // may hold is refused (Net::Socket::ClaimReportPlace). A keeper without
    // such a share lets every connection.
    virtual bool TakeReportPlace(Socket* /*connection*/) { return true; }
};

class Socket : public RemoteIO {
    KV_DECLARE_CLASS(Socket, RemoteIO)
public:
    enum State : uint32_t { Closed = 1, Connecting = 2, Connected = 4, Listening = 5 };
    static constexpr uint32_t NoType = 0xFFFFFFFFu;

    // type: 1 stream, 2 datagram, NoType for an object without a system
    // socket. With INVALID_SOCKET a new system socket is made (throws
    // "Net::Socket::Init"); with a handle whose peer is known the state is
    // connected.
    Socket(uint32_t type, SOCKET handle);
    ~Socket() override;

    // BaseIO
    bool Open(Ref<Object> target) override;  // target holds a Net::Address
    // Reads and drops what the peer sent and nobody read (so the peer sees an
    // orderly end, not a reset), shuts the connection down and closes it;
    // never waits for the peer.
    void Close() override;
    // Bytes waiting; 0xFFFFFFFF when the query fails.
    uint32_t GetAvailable() override;
    bool IsOpen() override;
    uint32_t Read(int reserved, void* buffer, uint32_t count) override;
    uint32_t Write(const void* buffer, uint32_t count) override;
    // One read of at most min(n, 1024) bytes, waiting up to timeoutMs for it;
    // an empty buffer when nothing came.
    Ref<Buffer<unsigned char>> ReadBuffer(uint32_t n, int32_t timeoutMs) override;
    // Exactly n bytes, or an empty reference when the line stays idle for
    // timeoutMs; a count of 0 gives an empty buffer.
    Ref<Buffer<unsigned char>> ReadFully(uint32_t n, int32_t timeoutMs) override;
    Ref<Object> GetRemoteAddress() override;

    virtual void Init();
    virtual bool Connect(Ref<Address> address);
    // As Socket::Connect, with the failure's Windows Sockets code returned
    // instead of thrown (0 when connected or, non-blocking, under way).
    int32_t TryConnect(Ref<Address> address);
    virtual bool ConnectTo(const char* host, uint16_t port);
    // Binds and listens, then accepts once: the accepted connection, or a
    // socket object without a system socket when none was waiting.
    virtual Ref<Socket> Listen(const char* host, uint16_t port, bool reuse);
    virtual uint32_t ReadInto(int reserved, Ref<Buffer<unsigned char>> buffer);
    // Bytes up to and including the terminator (or up to the peer's close),
    // each byte as the character of its value, returned as UTF-8.
    virtual TString<char> ReadLine(char terminator);
    // When bytes are waiting: one recvfrom into the buffer (for its size) with
    // the sender written into from's record; the count, 0 when none waited.
    virtual int32_t ReadFrom(Ref<Address> from, int reserved, Ref<Buffer<unsigned char>> buffer);
    int32_t ReadFrom(Ref<Address> from, Ref<Buffer<unsigned char>> buffer) { return ReadFrom(from, 0, buffer); }
    virtual int32_t WriteString(const char* text, bool withTerminator);
    virtual void WriteTo(Ref<Address> to, Ref<Buffer<unsigned char>> buffer);
    virtual int32_t GetLastError();
    // The pending socket error: 0 when none; a pending error is thrown.
    virtual int32_t GetLastSocketError();
    // The symbolic name of a code; 0 asks for the pending error.
    virtual const char* GetErrorName(int32_t code);
    virtual SOCKET _Accept();
    virtual int32_t _Read(int reserved, void* buffer, uint32_t length);
    virtual int32_t _Write(const void* buffer, uint32_t length);
    // _Write of the two pieces one after the other, as one write (an
    // answer's header and its body, without copying the body behind the
    // header first: one sendmsg of both here; TLS seals them as one).
    virtual int32_t _WriteParts(const void* head, uint32_t headLength, const void* body, uint32_t bodyLength);
    // The head, then length bytes of the open file fd from its start (a
    // static file's answer): on a plain socket the kernel copies the file
    // (sendfile), without passing it through memory here. Throws like _Write,
    // and WSAECONNABORTED when the file ends early (the announced length
    // cannot be kept: the connection must close).
    virtual void _WriteFile(const void* head, uint32_t headLength, int fd, uint64_t length);

    // setsockopt at SOL_SOCKET (Linux option numbers); true on success,
    // throws "Net::Socket::SetSockOpt" otherwise.
    bool SetSockOpt(int option, const void* value, socklen_t length);
    Ref<Address> GetPeerName();

    SOCKET GetHandle() { return m_handle.Get(); }
    uint32_t GetType() const { return m_type; }
    uint32_t GetState() const { return m_state; }

    // True when a read would not block within ms (data, the peer's close or an
    // error is waiting).
    virtual bool WaitReadable(int ms);
    // Whether the peer has ended its side of the connection (closed it or
    // shut its sending down, whatever it sent before that is still unread),
    // or the connection has failed; never waits. False for a closed socket
    // object of our own.
    bool HasPeerEnded();
    // Whether bytes already taken from the system wait to be read (decrypted
    // TLS data); a plain socket keeps none.
    virtual bool HasBufferedInput() { return false; }
    // Gives back the memory a connection keeps for its traffic while it is
    // busy (a TLS connection's record buffers), before it waits a long while;
    // it is taken again at the next use. A plain socket keeps none.
    virtual void ReleaseBuffers() {}

    // Server additions. SetNonBlocking switches the handle to non-blocking
    // mode for good (throws "Net::Socket::SetNonBlocking"); sockets accepted
    // from a non-blocking listener are non-blocking too. On a non-blocking
    // socket a write waits for room and is complete: it fails with
    // WSAETIMEDOUT only when no byte could be sent for the I/O time-out.
    void SetNonBlocking();
    bool IsNonBlocking() const { return m_nonBlocking; }
    // TCP keep-alive on a stream socket (an int option); nothing for other
    // types. Throws "Net::Socket::SetSockOpt".
    void SetKeepAlive(bool on);
    // The longest a write on a non-blocking socket waits without progress.
    void SetIoTimeout(int32_t ms) { m_ioTimeoutMs = ms; }
    int32_t GetIoTimeout() const { return m_ioTimeoutMs; }
    // The local port the socket is bound to; 0 when unbound.
    uint16_t GetLocalPort();
    // Shuts both directions down without closing the handle, so that a thread
    // waiting on the socket wakes and finds it ended.
    void Shutdown();
    // What a server found out about the peer of this connection, kept for
    // the connection's lifetime (the same socket has the same peer end until
    // it is closed). It lives on the connection's own object, so no other
    // connection can ever be taken for it; Close drops it.
    Ref<Object> GetPeerVerdict();
    void SetPeerVerdict(Ref<Object> verdict);
    // Reads and drops up to bytes of what the peer sends, as it comes on
    // the wire (on a TLS connection its records stay unopened, so nothing
    // more can be read from it), waiting up to waitMs for each piece; the
    // bytes dropped. For a server that refuses a request before its body
    // and must let the client send the body to hear the refusal.
    uint64_t DropInput(uint64_t bytes, int waitMs);
    // Whether a server spares this connection when it closes others to make
    // room (one that carries the reports of a runner it has verified).
    void SetSpared(bool spared) { m_spared.store(spared); }
    bool IsSpared() const { return m_spared.load(); }
    // When the request now being read on this connection began
    // (GetTickCount64); 0 while none is. A server sets it while it reads a
    // request's header and body, so that its listener can tell a request
    // that trickles in from a connection that waits between requests.
    void SetRequestStart(uint64_t at) { m_requestStart.store(at); }
    uint64_t GetRequestStart() const { return m_requestStart.load(); }
    // Whether the server has a whole request of this connection and is
    // working on its answer (set by a server from the request's end to its
    // answer's), so that its listener never takes the server's own time
    // for a client that is slow to send.
    void SetAnswering(bool answering) { m_answering.store(answering); }
    bool IsAnswering() const { return m_answering.load(); }
    // Whether the server vouches for this connection: a request on it
    // carried a session the server knows or credentials it checked.
    void SetVouched(bool vouched) { m_vouched.store(vouched); }
    bool IsVouched() const { return m_vouched.load(); }
    // The keeper of the threads of the server that serves this connection
    // (set once by the server before the connection is served; it outlives
    // the connection's requests); none by default.
    void SetThreadKeeper(ThreadKeeper* keeper) { m_keeper = keeper; }
    // Whether a request on this connection may hold its thread in a long
    // wait now: always on a connection the server spares or vouches for,
    // otherwise only while the keeper has threads to spare.
    bool MayHoldThread() { return m_spared.load() || m_vouched.load() || !m_keeper || m_keeper->MaySpareThread(); }
    // Called by a server as a report is read on this connection, after
    // SetSpared has been decided for it: whether the connection may carry
    // it. The first report makes the connection one that carries reports,
    // counted against what reports may hold until it closes; past that it
    // is refused, unless the server spares it. Always true without a keeper
    // (a connection no listener counts).
    bool ClaimReportPlace() {
        if (m_reportPlace.load()) return true;
        if (m_keeper && !m_keeper->TakeReportPlace(this)) return false;
        m_reportPlace.store(true);
        return true;
    }
    bool HoldsReportPlace() const { return m_reportPlace.load(); }

protected:
    // Waits up to ms for the events (POLLIN, POLLOUT) without holding the
    // socket's section; true when one is ready, or the handle is gone.
    bool WaitFor(short events, int ms);

    // True when the peer has closed its side or the connection has failed.
    virtual bool HasPeerClosed();

    WinSockStartup m_startup;
    Mutex<SOCKET, 1> m_handle;
    uint32_t m_type;
    volatile uint32_t m_state;
    bool m_nonBlocking = false;
    bool m_noDelay GUARDED_BY(m_handle) = false;  // TCP_NODELAY asked for (by the first file sent)
    int32_t m_ioTimeoutMs = 30000;
    Ref<Object> m_peerVerdict GUARDED_BY(m_handle);
    std::atomic<bool> m_spared{false};
    std::atomic<bool> m_vouched{false};
    std::atomic<bool> m_reportPlace{false};
    std::atomic<bool> m_answering{false};
    std::atomic<uint64_t> m_requestStart{0};
    ThreadKeeper* m_keeper = nullptr;  // set before the connection is served
    // The peer's address once asked of a connected stream; Close drops it.
    sockaddr_in m_peer GUARDED_BY(m_handle){};
    bool m_peerKept GUARDED_BY(m_handle) = false;
};

}  // namespace Net
