// Net::SecureSocket: a Net::Socket whose reads and writes pass through a TLS
// connection (OpenSSL). Clients open it with a context made without a
// certificate; such a context checks the server: its certificate chain must
// lead to a trusted root (the system's trust store plus the trust file set
// with SetTrustFile) and must name the host that was dialled. Servers accept
// with a context made from a PEM file holding the chain and the private key.
//
// One thread uses a connection at a time. The socket's section is taken
// before the TLS lock everywhere, so Close on another thread cannot deadlock.
// Failures are thrown as Ref<Net::NetError>.
#pragma once

#include "net/Socket.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

// The process-wide set-up of the TLS library, done once.
class OpenSSL : public Object {
    KV_DECLARE_CLASS(OpenSSL, Object)
public:
    // Safe to call from any number of threads; the first call initialises.
    static void Initialize();
};

namespace Net {

class SecureSocket : public Socket {
    KV_DECLARE_CLASS(SecureSocket, Socket)
public:
    class Context : public Object {
        KV_DECLARE_CLASS(Context, Object)
    public:
        // file: PEM with certificate chain and private key (server side), or
        // null for a client context that verifies servers. The password only
        // unlocks the key during construction; no copy is kept and it is never
        // logged. Throws "Unable to bind SSL context to x509 Certificate" or
        // "Cannot read x509 Certificate file or Password is incorrect" (also
        // when the key does not belong to the certificate).
        // logged: false leaves out the two lines "Loading Context, ..." and
        // "Loading Context Complete".
        Context(const char* file, const char* password, bool logged = true);
        ~Context() override;
        Context(const Context&) = delete;
        Context& operator=(const Context&) = delete;
        // Copies the password (user data) when it fits with its NUL.
        static int PasswordCallback(char* buffer, int size, int rwflag, void* userData);
        SSL_CTX* Get() const { return m_ctx; }
        bool IsClient() const { return m_client; }

    private:
        SSL_CTX* m_ctx;
        bool m_client;
    };

    class Ssl : public Object {
        KV_DECLARE_CLASS(Ssl, Object)
    public:
        explicit Ssl(SSL* ssl) : m_ssl(ssl) {}
        ~Ssl() override;
        Ssl(const Ssl&) = delete;
        Ssl& operator=(const Ssl&) = delete;
        // A connection on the handle; the handle stays owned by the socket.
        static Ref<Ssl> Create(Ref<Context> context, SOCKET handle);
        SSL* Get() const { return m_ssl; }

    private:
        SSL* m_ssl;
    };

    SecureSocket(Ref<Context> context, uint32_t type, SOCKET handle);
    // Without a context, as the server makes its sockets: a listener gets one
    // from CreateContext, an accepted connection through Accept.
    SecureSocket(uint32_t type, SOCKET handle);
    ~SecureSocket() override;

    // A new server context from the PEM file and its key's password (UTF-8)
    // in place of the current one; throws the Context's errors and then
    // keeps the previous context.
    void CreateContext(const char* certificate, const char* password);
    Ref<Context> GetContext() const { return m_context; }

    // Connects, then runs the client handshake with the server check, given
    // the I/O time-out. Throws "Invalid SSL connection context", "Cannot open
    // SSL connection" or, when the server fails the check, "Cannot verify the
    // server ...".
    bool Open(Ref<Object> target) override;
    // The client handshake alone, on a socket already connected to target
    // (a socket that was refused before connects again without a new
    // socket); throws as Open. A server that has not finished its part
    // within timeoutMs (one that takes connections and answers nothing) ends
    // it: the socket is closed and "Cannot open SSL connection" thrown with
    // WSAETIMEDOUT as code.
    void Handshake(Ref<Object> target, int32_t timeoutMs);
    void Close() override;
    // Decrypted bytes ready to read; 0 when the peer closed (or a record is
    // incomplete); 0xFFFFFFFF when nothing is waiting or there is no connection.
    uint32_t GetAvailable() override;
    void Init() override;
    int32_t GetLastError() override;
    // Bytes read; 0 when the peer closed or the connection failed; -1 when no
    // whole record is there yet (or there is no TLS connection).
    int32_t _Read(int reserved, void* buffer, uint32_t length) override;
    // Writes everything; on a non-blocking socket waits for room (at most the
    // I/O time-out without progress, then WSAETIMEDOUT).
    int32_t _Write(const void* buffer, uint32_t length) override;
    int32_t _WriteParts(const void* head, uint32_t headLength, const void* body, uint32_t bodyLength) override;
    // The file is read and sealed a piece at a time (its first piece with
    // the head), so a large file never sits whole in memory.
    void _WriteFile(const void* head, uint32_t headLength, int fd, uint64_t length) override;
    // Server handshake on an accepted handle with the given context, as
    // Accept(context, 10000). Throws "Cannot accept SSL connection".
    virtual void Accept(Ref<Context> context);
    // The handshake waits for the socket to become ready between steps (never
    // spinning, without holding the socket's section) and gives up after
    // timeoutMs in all: the socket is then closed and "Cannot accept SSL
    // connection" thrown with WSAETIMEDOUT as code.
    void Accept(Ref<Context> context, int32_t timeoutMs);

    // The trust file (PEM certificates) that client contexts trust besides
    // the system's store; empty for none. Applies to contexts made afterwards.
    static void SetTrustFile(const char* path);
    static TString<char> GetTrustFile();

    // The process's client context, shared by every client connection.
    // Parsing the system's bundle of roots costs far more than a connection
    // attempt, so the context is made once and made again only when the
    // trust file setting changed or a file it trusts (the system's bundle,
    // the trust file) was written, replaced, removed or came back since
    // (compared by their status: two stat calls per use). Connections
    // already made keep the context they were made with.
    static Ref<Context> ClientContext();

    bool WaitReadable(int ms) override;
    bool HasBufferedInput() override;
    // Whether bytes taken from the system wait in the library, decrypted or
    // not (a record, or only part of one): when not, all that had arrived
    // when it last read has been read.
    bool HoldsTakenBytes();
    // An accepted connection keeps its record buffers from request to
    // request (made and freed for every record they cost more than the
    // answer's own sealing); the server gives them back here when the
    // connection waits without a thread. Nothing when input waits in them.
    void ReleaseBuffers() override;

protected:
    bool HasPeerClosed() override;

private:
    // A read of one byte that never blocks: >0 data, 0 the peer closed or the
    // connection failed, -1 nothing complete yet.
    int PeekNow() REQUIRES(m_handle, m_ssl);
    // Input already taken from the system (decrypted bytes, or a whole
    // record read ahead, decrypted here to tell): as PeekNow, -1 when there
    // is none or only part of a record.
    int TakenInput() REQUIRES(m_handle, m_ssl);
    // A large write: every record sealed into one block of memory, which is
    // then sent as the socket takes it. -1 when there is no TLS connection.
    int32_t WriteSealed(const char* head, uint32_t headLength, const char* body, uint32_t bodyLength);

    Ref<Context> m_context;
    Mutex<Ref<Ssl>, 1> m_ssl;
    uint32_t m_lastError;
};

}  // namespace Net
