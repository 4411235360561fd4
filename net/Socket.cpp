#include "net/Socket.h"

#include <fcntl.h>
#include <sys/sendfile.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/handles.h"

namespace Net {

namespace {
int Fd(SOCKET s) { return static_cast<int>(s); }

// Whether the system knows the socket's peer: false for a connection whose
// peer went before it was taken (it is then closed).
bool PeerKnown(Socket& socket) {
    try {
        socket.GetPeerName();
        return true;
    } catch (Ref<NetError>&) {
        return false;
    }
}
}  // namespace

Socket::Socket(uint32_t type, SOCKET handle)
    : m_startup(2, 2), m_handle(handle), m_type(type), m_state(Closed) {
    if (m_type == NoType) return;
    if (handle != INVALID_SOCKET) {
        // A handle accepted from a non-blocking listener is non-blocking.
        int flags = fcntl(Fd(handle), F_GETFL);
        m_nonBlocking = flags >= 0 && (flags & O_NONBLOCK);
        m_state = PeerKnown(*this) ? Connected : Closed;
    } else {
        Init();
    }
    if (m_type == SOCK_STREAM) {
        linger value{1, 1};
        SetSockOpt(SO_LINGER, &value, sizeof(value));
    }
}

Socket::~Socket() {
    // Close is virtual, but a derived class has closed its own part already.
    Socket::Close();
}

void Socket::Init() {
    MutexLock lock(m_handle);
    if (m_handle.Value() != INVALID_SOCKET) return;
    int fd = socket(AF_INET, static_cast<int>(m_type) | SOCK_CLOEXEC, 0);
    if (fd < 0) NetError::ThrowCode(L"Net::Socket::Init", GetLastError());
    m_handle.Value() = static_cast<SOCKET>(fd);
}

bool Socket::Connect(Ref<Address> address) {
    int32_t code = TryConnect(address);
    if (code != 0) NetError::ThrowCode(L"Net::Socket::Connect", code);
    return m_state == Connected || m_state == Connecting;
}

int32_t Socket::TryConnect(Ref<Address> address) {
    Init();
    if (m_state == Connecting) return WSAEALREADY;
    if (!address) return WSAEDESTADDRREQ;
    int code = 0;
    {
        MutexLock lock(m_handle);
        m_state = Connecting;
        sockaddr_in* record = address->GetSockAddr();
        // The wildcard address (what a host that did not resolve leaves) is no
        // destination; this system would take it for the local machine.
        if (record->sin_addr.s_addr == htonl(INADDR_ANY))
            code = WSAEADDRNOTAVAIL;
        else if (connect(Fd(m_handle.Value()), reinterpret_cast<sockaddr*>(record), sizeof(sockaddr_in)) != 0)
            code = WSAGetLastError();
    }
    if (code != 0) {
        if (code != WSAEWOULDBLOCK) {
            if (m_state == Connecting) m_state = Closed;
            return code;
        }
    } else {
        m_state = Connected;
    }
    return 0;
}

bool Socket::ConnectTo(const char* host, uint16_t port) { return Connect(Ref<Address>(new Address(host, port))); }

bool Socket::Open(Ref<Object> target) {
    Ref<Address> address = Ref<Address>::CastFrom(target);
    return Connect(address);
}

Ref<Socket> Socket::Listen(const char* host, uint16_t port, bool reuse) {
    if (!host || !*host || *host == '*') host = nullptr;
    if (reuse) {
        int one = 1;
        SetSockOpt(SO_REUSEADDR, &one, sizeof(one));
    }
    // Without reuse the port stays exclusive, which is the default here.
    Ref<Address> address(new Address(host, port));
    {
        MutexLock lock(m_handle);
        if (bind(Fd(m_handle.Value()), reinterpret_cast<sockaddr*>(address->GetSockAddr()), sizeof(sockaddr_in)) != 0)
            NetError::ThrowCode(L"Net::Socket::Listen", GetLastError());
        // The longest queue of waiting connections the system allows (the
        // kernel caps it at net.core.somaxconn): a burst of connections
        // waits there instead of being refused.
        if (m_type == SOCK_STREAM && listen(Fd(m_handle.Value()), SOMAXCONN) != 0)
            NetError::ThrowCode(L"Net::Socket::Listen", GetLastError());
    }
    m_state = Listening;
    if (m_type != SOCK_STREAM) return Ref<Socket>(new Socket(NoType, INVALID_SOCKET));
    SOCKET accepted = _Accept();
    if (accepted == INVALID_SOCKET) {
        int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK && code != 0) {
            m_state = Closed;
            NetError::ThrowCode(L"Net::Socket::Listen", code);
        }
        return Ref<Socket>(new Socket(NoType, INVALID_SOCKET));
    }
    m_state = Connected;
    return Ref<Socket>(new Socket(m_type, accepted));
}

SOCKET Socket::_Accept() {
    if (m_type != SOCK_STREAM) return INVALID_SOCKET;
    int fd;
    int code = 0;
    {
        MutexLock lock(m_handle);
        // An accepted socket takes the listener's mode, as on Windows.
        fd = accept4(Fd(m_handle.Value()), nullptr, nullptr, SOCK_CLOEXEC | (m_nonBlocking ? SOCK_NONBLOCK : 0));
        if (fd < 0) code = WSAGetLastError();
    }
    if (fd >= 0) return static_cast<SOCKET>(fd);
    if (code == WSAEWOULDBLOCK || code == 0) return INVALID_SOCKET;
    NetError::ThrowCode(L"Net::Socket::_Accept", code);
}

void Socket::Close() {
    {
        MutexLock lock(m_handle);
        SOCKET s = m_handle.Value();
        // A socket that never got connected (a refused connection: the state
        // only goes back to Closed here or when a connection fails) has
        // nothing to shut down or drain.
        bool connected = m_state != Closed;
        if (s != INVALID_SOCKET && connected) {
            // Unread bytes at close make the system reset the connection,
            // which can cost the peer the last reply; they are read and
            // dropped (up to 1 MB, never waiting) before the handle goes.
            // Nothing is waited for: a TLS peer answers the close alert with
            // its own, which nobody would ever read, and a closing
            // connection never holds up its owner (a runner's stop).
            char scratch[16384];
            for (int i = 0; i < 64; ++i)
                if (recv(Fd(s), scratch, sizeof scratch, MSG_DONTWAIT) <= 0) break;
            shutdown(Fd(s), SHUT_RDWR);
        }
        if (s != INVALID_SOCKET) {
            closesocket(s);
            m_handle.Value() = INVALID_SOCKET;
        }
        m_peerVerdict = Ref<Object>();
        m_peerKept = false;
        m_state = Closed;
    }
}

Ref<Object> Socket::GetPeerVerdict() {
    MutexLock lock(m_handle);
    return m_peerVerdict;
}

void Socket::SetPeerVerdict(Ref<Object> verdict) {
    MutexLock lock(m_handle);
    // A closed socket keeps nothing: its handle may already name another
    // connection.
    m_peerVerdict = m_handle.Value() != INVALID_SOCKET ? verdict : Ref<Object>();
}

uint32_t Socket::GetAvailable() {
    MutexLock lock(m_handle);
    uint32_t waiting = 0;
    if (m_handle.Value() == INVALID_SOCKET || ioctlsocket(m_handle.Value(), FIONREAD, &waiting) != 0)
        return 0xFFFFFFFFu;
    return waiting;
}

bool Socket::HasPeerClosed() {
    MutexLock lock(m_handle);
    char byte;
    ssize_t n = recv(Fd(m_handle.Value()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return false;
    if (n == 0) return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

bool Socket::IsOpen() {
    if (m_state == Connecting) return true;
    if (m_state != Connected) return false;
    pollfd p{};
    {
        MutexLock lock(m_handle);
        if (m_handle.Value() == INVALID_SOCKET) return false;
        p.fd = Fd(m_handle.Value());
        p.events = POLLIN | POLLOUT;
        if (poll(&p, 1, 0) < 0) return false;
    }
    if (p.revents & (POLLERR | POLLNVAL)) return false;
    // A readable socket with nothing to read: the peer has closed.
    if (p.revents & (POLLIN | POLLHUP)) return !HasPeerClosed();
    return true;
}

bool Socket::HasPeerEnded() {
    pollfd p{};
    MutexLock lock(m_handle);
    if (m_handle.Value() == INVALID_SOCKET) return false;
    p.fd = Fd(m_handle.Value());
    p.events = POLLRDHUP;
    if (poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool Socket::WaitReadable(int ms) {
    pollfd p{};
    {
        MutexLock lock(m_handle);
        if (m_handle.Value() == INVALID_SOCKET) return true;  // the read reports it
        p.fd = Fd(m_handle.Value());
    }
    p.events = POLLIN;
    int n = poll(&p, 1, ms);
    return n != 0;
}

uint32_t Socket::Read(int reserved, void* buffer, uint32_t count) {
    // Nothing to read is no call: a read of 0 bytes could wait on a TLS record.
    if (count == 0) return 0;
    return static_cast<uint32_t>(_Read(reserved, buffer, count));
}

uint32_t Socket::Write(const void* buffer, uint32_t count) { return static_cast<uint32_t>(_Write(buffer, count)); }

int32_t Socket::_Read(int, void* buffer, uint32_t length) {
    MutexLock lock(m_handle);
    ssize_t n = recv(Fd(m_handle.Value()), buffer, length, 0);
    if (n < 0) NetError::ThrowCode(L"Net::Socket::_Read", GetLastError());
    return static_cast<int32_t>(n);
}

int32_t Socket::_Write(const void* buffer, uint32_t length) {
    const char* bytes = static_cast<const char*>(buffer);
    uint32_t written = 0;
    for (;;) {
        int code = 0;
        {
            MutexLock lock(m_handle);
            if (m_handle.Value() == INVALID_SOCKET) NetError::ThrowCode(L"Net::Socket::_Write", WSAENOTSOCK);
            // A closed peer is an error code, never a signal.
            ssize_t n = send(Fd(m_handle.Value()), bytes + written, length - written, MSG_NOSIGNAL);
            if (n >= 0) {
                written += static_cast<uint32_t>(n);
                // A blocking socket returns what one send took, as before.
                if (!m_nonBlocking || written >= length) return static_cast<int32_t>(written);
                continue;
            }
            code = GetLastError();
        }
        if (code != WSAEWOULDBLOCK || !m_nonBlocking) NetError::ThrowCode(L"Net::Socket::_Write", code);
        // No room: wait for it outside the section, so Close stays possible.
        if (!WaitFor(POLLOUT, m_ioTimeoutMs)) NetError::ThrowCode(L"Net::Socket::_Write", WSAETIMEDOUT);
    }
}

int32_t Socket::_WriteParts(const void* head, uint32_t headLength, const void* body, uint32_t bodyLength) {
    if (bodyLength == 0) return _Write(head, headLength);
    if (headLength == 0) return _Write(body, bodyLength);
    // Both parts in one send from where they are (no copy of the body into
    // a buffer of the whole answer): one segment for a small answer.
    const uint64_t total = static_cast<uint64_t>(headLength) + bodyLength;
    if (total > INT32_MAX) NetError::ThrowCode(L"Net::Socket::_Write", WSAEMSGSIZE);
    uint64_t written = 0;
    for (;;) {
        int code = 0;
        {
            MutexLock lock(m_handle);
            if (m_handle.Value() == INVALID_SOCKET) NetError::ThrowCode(L"Net::Socket::_Write", WSAENOTSOCK);
            iovec parts[2];
            int count = 0;
            if (written < headLength) {
                parts[count++] = {const_cast<char*>(static_cast<const char*>(head)) + written,
                                  static_cast<size_t>(headLength - written)};
                parts[count++] = {const_cast<void*>(body), bodyLength};
            } else {
                uint64_t at = written - headLength;
                parts[count++] = {const_cast<char*>(static_cast<const char*>(body)) + at,
                                  static_cast<size_t>(bodyLength - at)};
            }
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = static_cast<size_t>(count);
            // A closed peer is an error code, never a signal.
            ssize_t n = sendmsg(Fd(m_handle.Value()), &message, MSG_NOSIGNAL);
            if (n >= 0) {
                written += static_cast<uint64_t>(n);
                // A blocking socket returns what one send took, as _Write does.
                if (!m_nonBlocking || written >= total) return static_cast<int32_t>(written);
                continue;
            }
            code = GetLastError();
        }
        if (code != WSAEWOULDBLOCK || !m_nonBlocking) NetError::ThrowCode(L"Net::Socket::_Write", code);
        // No room: wait for it outside the section, so Close stays possible.
        if (!WaitFor(POLLOUT, m_ioTimeoutMs)) NetError::ThrowCode(L"Net::Socket::_Write", WSAETIMEDOUT);
    }
}

void Socket::_WriteFile(const void* head, uint32_t headLength, int fd, uint64_t length) {
    const char* bytes = static_cast<const char*>(head);
    uint32_t sent = 0;
    off_t offset = 0;
    for (;;) {
        int code = 0;
        {
            MutexLock lock(m_handle);
            if (m_handle.Value() == INVALID_SOCKET) NetError::ThrowCode(L"Net::Socket::_WriteFile", WSAENOTSOCK);
            int handle = Fd(m_handle.Value());
            // Nagle's algorithm is off for a connection that sends files:
            // the answer's last, partly filled segment never waits for the
            // reader to acknowledge an earlier one. The head still waits
            // for the file's first bytes (MSG_MORE below). Measured with
            // the web load benchmark: less processor time per 1 MB answer
            // and a shorter tail of answer times.
            if (!m_noDelay && m_type == SOCK_STREAM) {
                m_noDelay = true;  // asked once: a socket that refuses it keeps refusing
                int on = 1;
                setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            }
            ssize_t n;
            if (sent < headLength) {
                // The head waits for the file's first bytes (one segment for
                // a small answer).
                n = send(handle, bytes + sent, headLength - sent, MSG_NOSIGNAL | (length ? MSG_MORE : 0));
                if (n >= 0) sent += static_cast<uint32_t>(n);
            } else if (static_cast<uint64_t>(offset) < length) {
                uint64_t left = length - static_cast<uint64_t>(offset);
                n = sendfile(handle, fd, &offset, left < (1u << 30) ? static_cast<size_t>(left) : (1u << 30));
                if (n == 0) NetError::ThrowCode(L"Net::Socket::_WriteFile", WSAECONNABORTED);
            } else {
                return;
            }
            if (n >= 0) continue;
            code = GetLastError();
        }
        if (code != WSAEWOULDBLOCK || !m_nonBlocking) NetError::ThrowCode(L"Net::Socket::_WriteFile", code);
        if (!WaitFor(POLLOUT, m_ioTimeoutMs)) NetError::ThrowCode(L"Net::Socket::_WriteFile", WSAETIMEDOUT);
    }
}

uint64_t Socket::DropInput(uint64_t bytes, int waitMs) {
    uint64_t dropped = 0;
    char scratch[65536];
    while (dropped < bytes) {
        if (!WaitFor(POLLIN, waitMs)) break;
        ssize_t got;
        {
            MutexLock lock(m_handle);
            if (m_handle.Value() == INVALID_SOCKET) break;
            size_t want = bytes - dropped < sizeof scratch ? static_cast<size_t>(bytes - dropped) : sizeof scratch;
            got = recv(Fd(m_handle.Value()), scratch, want, MSG_DONTWAIT);
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (got <= 0) break;
        dropped += static_cast<uint64_t>(got);
    }
    return dropped;
}

bool Socket::WaitFor(short events, int ms) {
    pollfd p{};
    {
        MutexLock lock(m_handle);
        if (m_handle.Value() == INVALID_SOCKET) return true;  // the next call reports it
        p.fd = Fd(m_handle.Value());
    }
    p.events = events;
    int n;
    do {
        n = poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    return n != 0;
}

void Socket::SetNonBlocking() {
    MutexLock lock(m_handle);
    uint32_t on = 1;
    if (ioctlsocket(m_handle.Value(), FIONBIO, &on) != 0)
        NetError::ThrowCode(L"Net::Socket::SetNonBlocking", GetLastError());
    m_nonBlocking = true;
}

void Socket::SetKeepAlive(bool on) {
    if (m_type != SOCK_STREAM) return;
    int value = on ? 1 : 0;  // the option takes an int; one byte is refused
    SetSockOpt(SO_KEEPALIVE, &value, sizeof(value));
}

uint16_t Socket::GetLocalPort() {
    MutexLock lock(m_handle);
    sockaddr_in a{};
    socklen_t n = sizeof(a);
    if (m_handle.Value() == INVALID_SOCKET || getsockname(Fd(m_handle.Value()), reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return 0;
    return ntohs(a.sin_port);
}

void Socket::Shutdown() {
    MutexLock lock(m_handle);
    if (m_handle.Value() != INVALID_SOCKET) shutdown(Fd(m_handle.Value()), SHUT_RDWR);
}

Ref<Buffer<unsigned char>> Socket::ReadBuffer(uint32_t n, int32_t timeoutMs) {
    Ref<Buffer<unsigned char>> result(new Buffer<unsigned char>());
    int32_t steps = timeoutMs / 10;
    while (steps != 0 && result->GetCount() < n) {
        uint32_t scratchSize = n < 1024 ? n : 1024;
        // A blocking socket waits in steps of 10 ms, as a non-blocking one
        // would after each would-block answer.
        if (!WaitReadable(10)) {
            --steps;
            continue;
        }
        Buffer<unsigned char> scratch(nullptr, scratchSize);
        uint32_t remaining = n - result->GetCount();
        int32_t got;
        try {
            got = _Read(0, scratch.GetData(), remaining < scratchSize ? remaining : scratchSize);
        } catch (Ref<NetError>& e) {
            if (e->GetCode() != WSAEWOULDBLOCK) throw;
            Sleep(10);
            --steps;
            continue;
        }
        if (got > 0) result->Append(scratch.GetData(), static_cast<uint32_t>(got));
        break;
    }
    return result;
}

Ref<Buffer<unsigned char>> Socket::ReadFully(uint32_t n, int32_t timeoutMs) {
    // Gathered where the room doubles as it fills, then handed over in one
    // block: growing one exact block by each piece copied everything read so
    // far with every piece (megabytes of a body took seconds where the
    // allocator cannot grow in place). The room is not taken for n up front:
    // n may come from the peer.
    std::vector<unsigned char> data;
    data.reserve(n < 65536 ? n : 65536);
    int32_t steps = timeoutMs / 10;
    while (steps != 0 && data.size() < n) {
        int32_t got = 0;
        if (WaitReadable(10)) {
            size_t have = data.size();
            uint32_t remaining = n - static_cast<uint32_t>(have);
            uint32_t piece = remaining < 8192 ? remaining : 8192;
            data.resize(have + piece);
            try {
                got = _Read(0, data.data() + have, piece);
            } catch (Ref<NetError>& e) {
                if (e->GetCode() != WSAEWOULDBLOCK) throw;
                got = 0;
            }
            data.resize(have + (got > 0 ? static_cast<size_t>(got) : 0));
            if (got > 0) {
                steps = timeoutMs / 10;
                continue;
            }
            // The peer closed: nothing more can come.
            if (got == 0) break;
            Sleep(10);
        }
        --steps;
    }
    if (data.size() != n) return Ref<Buffer<unsigned char>>();
    return Ref<Buffer<unsigned char>>(new Buffer<unsigned char>(data.data(), n));
}

Ref<Object> Socket::GetRemoteAddress() { return GetPeerName(); }

uint32_t Socket::ReadInto(int reserved, Ref<Buffer<unsigned char>> buffer) {
    if (!buffer || buffer->GetCount() == 0) return 0;
    int32_t n = _Read(reserved, buffer->GetData(), buffer->GetCount());
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

TString<char> Socket::ReadLine(char terminator) {
    TString<wchar_t> line;
    for (;;) {
        unsigned char byte = 0;
        int32_t n = _Read(0, &byte, 1);
        if (n <= 0) break;
        // Each byte stands for the character of its value (0 is kept out of
        // the text, which ends at its first NUL).
        if (byte != 0) line.Append(static_cast<wchar_t>(byte));
        if (byte == static_cast<unsigned char>(terminator)) break;
    }
    return line.ToUtf8();
}

int32_t Socket::ReadFrom(Ref<Address> from, int, Ref<Buffer<unsigned char>> buffer) {
    uint32_t waiting = GetAvailable();
    if (waiting == 0 || !buffer || !from) return 0;
    MutexLock lock(m_handle);
    socklen_t length = sizeof(sockaddr_in);
    ssize_t n = recvfrom(Fd(m_handle.Value()), buffer->GetData(), buffer->GetCount(), 0,
                         reinterpret_cast<sockaddr*>(from->GetRecord()), &length);
    if (n < 0) NetError::ThrowCode(L"Net::Socket::ReadFrom", GetLastError());
    return static_cast<int32_t>(n);
}

int32_t Socket::WriteString(const char* text, bool withTerminator) {
    if (!text) return 0;
    uint32_t length = static_cast<uint32_t>(strlen(text));
    if (withTerminator && length > 0) ++length;
    if (length == 0) return 0;
    return static_cast<int32_t>(Write(text, length));
}

void Socket::WriteTo(Ref<Address> to, Ref<Buffer<unsigned char>> buffer) {
    if (!to || !buffer) return;
    MutexLock lock(m_handle);
    sockaddr_in* record = to->GetSockAddr();
    // As for Connect: the wildcard address is no destination.
    if (record->sin_addr.s_addr == htonl(INADDR_ANY)) NetError::ThrowCode(L"Net::Socket::WriteTo", WSAEADDRNOTAVAIL);
    if (sendto(Fd(m_handle.Value()), buffer->GetData(), buffer->GetCount(), MSG_NOSIGNAL,
               reinterpret_cast<sockaddr*>(record), sizeof(sockaddr_in)) < 0)
        NetError::ThrowCode(L"Net::Socket::WriteTo", GetLastError());
}

int32_t Socket::GetLastError() { return WSAGetLastError(); }

int32_t Socket::GetLastSocketError() {
    int pending = 0;
    socklen_t length = sizeof(pending);
    {
        MutexLock lock(m_handle);
        if (getsockopt(Fd(m_handle.Value()), SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
            NetError::ThrowCode(L"Net::Socket::GetSockOpt", GetLastError());
    }
    if (pending == 0) return 0;
    NetError::ThrowCode(L"Net::Socket::GetLastSocketError", static_cast<int32_t>(platform::ErrnoToWsa(pending)));
}

const char* Socket::GetErrorName(int32_t code) {
    if (code == 0) code = GetLastSocketError();
    return GetSocketErrorName(code);
}

bool Socket::SetSockOpt(int option, const void* value, socklen_t length) {
    MutexLock lock(m_handle);
    if (setsockopt(Fd(m_handle.Value()), SOL_SOCKET, option, value, length) != 0)
        NetError::ThrowCode(L"Net::Socket::SetSockOpt", GetLastError());
    return true;
}

Ref<Address> Socket::GetPeerName() {
    Ref<Address> address(new Address(nullptr, 0));
    MutexLock lock(m_handle);
    if (m_peerKept) {
        *address->GetRecord() = m_peer;
        return address;
    }
    socklen_t length = sizeof(sockaddr_in);
    if (getpeername(Fd(m_handle.Value()), reinterpret_cast<sockaddr*>(address->GetRecord()), &length) != 0)
        NetError::ThrowCode(L"Net::Socket::GetPeerName", GetLastError());
    // A connected stream's peer stays the same until the handle closes: a
    // server asks for it at every request (the access log, the caller's
    // computer), so it is asked of the system once.
    if (m_type == SOCK_STREAM) {
        m_peer = *address->GetRecord();
        m_peerKept = true;
    }
    return address;
}

}  // namespace Net
