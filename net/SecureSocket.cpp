#include "net/SecureSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Framework/Debug.h"
#include "net/PeerCertificate.h"
#include "platform/threadsafety.h"

void OpenSSL::Initialize() {
    // The library guards its own shared state since 1.1; one initialisation
    // before the first context is all it needs.
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    });
}

namespace Net {

namespace {

PlainMutex g_trustLock;
std::string g_trustFile GUARDED_BY(g_trustLock);

// What a file is at one moment, as far as a change of its contents goes:
// where it lives, its size and times, or why it cannot be read.
struct FileState {
    int error = -1;  // -1: no file named; 0: present; else the errno of stat
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};

    static FileState Of(const std::string& path) {
        FileState s;
        if (path.empty()) return s;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            s.error = errno;
            return s;
        }
        s.error = 0;
        s.device = st.st_dev;
        s.inode = st.st_ino;
        s.size = st.st_size;
        s.modified = st.st_mtim;
        s.changed = st.st_ctim;
        return s;
    }
    bool operator==(const FileState& o) const {
        return error == o.error && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
    bool operator!=(const FileState& o) const { return !(*this == o); }
};

// The system's bundle of trusted roots, as the library finds it.
std::string SystemBundle() {
    const char* variable = X509_get_default_cert_file_env();
    const char* fromEnvironment = variable ? getenv(variable) : nullptr;
    if (fromEnvironment && *fromEnvironment) return fromEnvironment;
    const char* file = X509_get_default_cert_file();
    return file ? file : "";
}

// The system's trusted roots as a lookup of the client context's store that
// reads the bundle when a check first needs a certificate the store does
// not hold. Parsed, the bundle (some 140 roots) takes about 0.9 MB of every
// client's memory, and a runner that reports to the local server, whose
// certificate is in the trust file, never needs it. Once read, its
// certificates are in the store like the trust file's; what the check
// trusts is the same as with the library's default paths, which read the
// bundle at once.
struct LazyBundle {
    PlainMutex lock;
    bool read GUARDED_BY(lock) = false;
    std::string path;  // set before the lookup is added to a store
};

int LazyBundleBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
    auto* bundle = static_cast<LazyBundle*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (!bundle || !store) return 0;
    {
        PlainLock guard(bundle->lock);
        if (!bundle->read) {
            bundle->read = true;
            if (!bundle->path.empty() &&
                X509_load_cert_crl_file(lookup, bundle->path.c_str(), X509_FILETYPE_PEM) <= 0)
                ERR_clear_error();
        }
    }
    // The store's own search found nothing before this call; the bundle may
    // have brought the name (here or in another thread's call meanwhile).
    // What a lookup answers is the store's own object, not a reference of
    // the caller's (the caller takes one), as the library's lookups do: the
    // reference the setter took is given back, the store keeps its own.
    if (!X509_STORE_lock(store)) return 0;
    int found = 0;
    X509_OBJECT* object = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, name);
    if (object && type == X509_LU_X509) {
        X509* certificate = X509_OBJECT_get0_X509(object);
        found = X509_OBJECT_set1_X509(ret, certificate);
        if (found) X509_free(certificate);
    } else if (object && type == X509_LU_CRL) {
        X509_CRL* list = X509_OBJECT_get0_X509_CRL(object);
        found = X509_OBJECT_set1_X509_CRL(ret, list);
        if (found) X509_CRL_free(list);
    }
    X509_STORE_unlock(store);
    return found;
}

X509_LOOKUP_METHOD* LazyBundleMethod() {
    static X509_LOOKUP_METHOD* method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("system bundle, read on first need");
        if (!m) return m;
        X509_LOOKUP_meth_set_get_by_subject(m, &LazyBundleBySubject);
        X509_LOOKUP_meth_set_free(m, [](X509_LOOKUP* lookup) {
            delete static_cast<LazyBundle*>(X509_LOOKUP_get_method_data(lookup));
        });
        return m;
    }();
    return method;
}

// The library's default paths (the system bundle, then its folder of
// certificates by hashed name, then its default store), with the bundle
// read only when needed. False when the lookups cannot be made.
bool SetSystemTrust(SSL_CTX* ctx) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    X509_LOOKUP_METHOD* method = LazyBundleMethod();
    X509_LOOKUP* bundle = store && method ? X509_STORE_add_lookup(store, method) : nullptr;
    if (!bundle) return false;
    auto* data = new LazyBundle();
    data->path = SystemBundle();
    if (!X509_LOOKUP_set_method_data(bundle, data)) {
        delete data;
        return false;
    }
    // The folder and the default store, as the library's own default paths
    // add them (their certificates are read by name, when asked for).
    if (X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()))
        X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
    if (X509_LOOKUP* defaults = X509_STORE_add_lookup(store, X509_LOOKUP_store()))
        X509_LOOKUP_add_store_ex(defaults, nullptr, nullptr, nullptr);
    ERR_clear_error();
    return true;
}

// The trust file that could not be loaded, in the state it was in when that
// was logged: the line is written once per change of the file's state, not
// at every context made while it stays missing or broken.
PlainMutex g_warnedLock;
std::string g_warnedPath GUARDED_BY(g_warnedLock);
FileState g_warnedState GUARDED_BY(g_warnedLock);

// The shared client context and what it was made from. Never destroyed: a
// connection may still use it while the process exits.
struct ClientTrust {
    Ref<SecureSocket::Context> context;
    std::string trustFile;
    FileState system, trust;
};
PlainMutex g_clientLock;
ClientTrust& Client() REQUIRES(g_clientLock) {
    static ClientTrust* client = new ClientTrust();
    return *client;
}

TString<wchar_t> Wide(const char* utf8) { return TString<char>(utf8).ToWide(); }

// Applies O_NONBLOCK for the life of the guard. A socket that is non-blocking
// for good (every connection the server accepts) is left alone: three fcntl
// calls for each look at the line otherwise.
class NonBlocking {
public:
    NonBlocking(int fd, bool alreadyNonBlocking)
        : m_fd(fd), m_flags(alreadyNonBlocking ? -1 : fcntl(fd, F_GETFL)) {
        if (m_flags >= 0) fcntl(fd, F_SETFL, m_flags | O_NONBLOCK);
    }
    ~NonBlocking() {
        if (m_flags >= 0) fcntl(m_fd, F_SETFL, m_flags);
    }

private:
    int m_fd;
    int m_flags;
};

// Holds back partly filled segments of the socket while a large answer is
// written record by record, so it leaves in full segments: a few sends and
// wake-ups of the peer instead of one per record. Released when the guard
// goes (before the socket's lock is let go).
class Cork {
public:
    explicit Cork(int fd) : m_fd(fd) {
        if (m_fd >= 0 && !Set(1)) m_fd = -1;
    }
    ~Cork() {
        if (m_fd >= 0) Set(0);
    }

private:
    bool Set(int on) { return setsockopt(m_fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0; }
    int m_fd;
};

// Answers larger than this are written corked.
constexpr uint32_t kCorkedWriteBytes = 32 * 1024;

// Writes of more than one record are sealed whole into memory first and sent
// from there: one send (and one wake-up of the peer) for the whole answer
// instead of one per 16 KB record, and one record buffer for all of them. A
// second record sent on its own waits for the peer's acknowledgement of the
// first (which the peer may hold back for 40 ms): a runner's report of 20
// programs (18 KB) took that long to arrive whole.
constexpr uint32_t kSealedWriteBytes = 16 * 1024;

// A write-only BIO that appends what the TLS library writes to a string
// (made with room for it: no growing, clearing or wiping on the way).
BIO_METHOD* SealedRecordsMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "sealed records");
        if (!m) return m;
        BIO_meth_set_write_ex(m, [](BIO* bio, const char* data, size_t n, size_t* written) -> int {
            static_cast<std::string*>(BIO_get_data(bio))->append(data, n);
            *written = n;
            return 1;
        });
        BIO_meth_set_ctrl(m, [](BIO*, int cmd, long, void*) -> long { return cmd == BIO_CTRL_FLUSH ? 1 : 0; });
        BIO_meth_set_create(m, [](BIO* bio) -> int {
            BIO_set_init(bio, 1);
            return 1;
        });
        return m;
    }();
    return method;
}

// The strings sealed records are written into, kept for the next large
// write: a new one for each answer of hundreds of kilobytes is a large block
// made and freed on every answer (with the allocator's default settings a
// fresh mapping, faulted in page by page and given back each time). A few
// are kept, each up to a bound, so what stays held is small.
class RecordBuffers {
public:
    std::string Take() {
        PlainLock lock(m_lock);
        if (m_free.empty()) return std::string();
        std::string buffer = std::move(m_free.back());
        m_free.pop_back();
        return buffer;
    }
    void Give(std::string&& buffer) {
        if (buffer.capacity() > kKeptBytes) return;
        buffer.clear();
        PlainLock lock(m_lock);
        if (m_free.size() < kKept) m_free.push_back(std::move(buffer));
    }

private:
    static constexpr size_t kKept = 8;
    static constexpr size_t kKeptBytes = 1024 * 1024;
    PlainMutex m_lock;
    std::vector<std::string> m_free GUARDED_BY(m_lock);
};

RecordBuffers& SealedRecordBuffers() {
    static RecordBuffers* buffers = new RecordBuffers();
    return *buffers;
}

// A record buffer for one write, given back when the write is done.
class RecordBuffer {
public:
    RecordBuffer() : m_records(SealedRecordBuffers().Take()) {}
    ~RecordBuffer() { SealedRecordBuffers().Give(std::move(m_records)); }
    std::string& Get() { return m_records; }

private:
    std::string m_records;
};

// The records of a TLS connection written into a string for as long as it
// lives, then to the connection's own BIO again.
class SealInto {
public:
    SealInto(SSL* ssl, std::string* records) : m_ssl(ssl), m_wire(SSL_get_wbio(ssl)) {
        BIO_METHOD* method = SealedRecordsMethod();
        BIO* memory = m_wire && method ? BIO_new(method) : nullptr;
        if (!memory) {
            m_wire = nullptr;
            return;
        }
        BIO_set_data(memory, records);
        // The connection's BIO stays alive (one reference is ours) while the
        // other one stands in for it.
        BIO_up_ref(m_wire);
        SSL_set0_wbio(m_ssl, memory);
    }
    ~SealInto() {
        // Frees the stand-in BIO.
        if (m_wire) SSL_set0_wbio(m_ssl, m_wire);
    }
    bool Ready() const { return m_wire != nullptr; }

private:
    SSL* m_ssl;
    BIO* m_wire;
};

// What a client handshake checks the server against besides the trusted
// roots: the server that was dialled (for a certificate pinned for it), and
// the certificate it presented, kept for the error when the check fails.
struct PeerCheck {
    TString<char> host;
    uint16_t port = 0;
    std::string presented;  // DER
    int pinned = -1;        // not asked yet
};

int PeerCheckIndex() {
    static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int VerifyPeer(int ok, X509_STORE_CTX* store) {
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    PeerCheck* check = ssl ? static_cast<PeerCheck*>(SSL_get_ex_data(ssl, PeerCheckIndex())) : nullptr;
    if (!check) return ok;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (check->presented.empty() && leaf) {
        int size = i2d_X509(leaf, nullptr);
        if (size > 0) {
            check->presented.resize(static_cast<size_t>(size));
            unsigned char* out = reinterpret_cast<unsigned char*>(check->presented.data());
            i2d_X509(leaf, &out);
        }
    }
    if (ok) return 1;
    // The certificate the user trusted for this server passes whatever the
    // ordinary check found (its own issuer, another name).
    if (check->pinned < 0) {
        CertificateFacts facts;
        check->pinned = DescribeCertificate(check->presented, &facts) && IsPinned(check->host, check->port, facts.sha256);
    }
    return check->pinned;
}

}  // namespace

void SecureSocket::SetTrustFile(const char* path) {
    PlainLock lock(g_trustLock);
    g_trustFile = path ? path : "";
}

TString<char> SecureSocket::GetTrustFile() {
    PlainLock lock(g_trustLock);
    return TString<char>(g_trustFile.c_str());
}

SecureSocket::Context::Context(const char* file, const char* password, bool logged)
    : m_ctx(nullptr), m_client(file == nullptr) {
    if (logged && file)
        Debug::PrintA("Loading Context, using SSL certificate %s", file);
    else if (logged)
        Debug::PrintA("Loading Context, using no SSL Certificate (Client)");
    OpenSSL::Initialize();
    // Held here until the context is complete: a constructor that throws
    // runs no destructor, so a context that fails to load must be freed here.
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(file ? TLS_server_method() : TLS_method()),
                                                     &SSL_CTX_free);
    m_ctx = ctx.get();
    if (!m_ctx) throw NetError::Create(L"Net::SecureSocket", 0, L"Cannot create SSL context", L"");
    if (file) {
        if (SSL_CTX_use_certificate_chain_file(m_ctx, file) != 1) {
            ERR_clear_error();
            throw NetError::Create(L"Net::SecureSocket", 0, L"Unable to bind SSL context to x509 Certificate", L"");
        }
        SSL_CTX_set_default_passwd_cb_userdata(m_ctx, const_cast<char*>(password ? password : ""));
        SSL_CTX_set_default_passwd_cb(m_ctx, &Context::PasswordCallback);
        int ok = SSL_CTX_use_PrivateKey_file(m_ctx, file, SSL_FILETYPE_PEM);
        // A key of another certificate would fail every handshake later.
        if (ok == 1) ok = SSL_CTX_check_private_key(m_ctx);
        // The password is not kept beyond this constructor.
        SSL_CTX_set_default_passwd_cb_userdata(m_ctx, nullptr);
        if (ok != 1) {
            ERR_clear_error();
            throw NetError::Create(L"Net::SecureSocket", 0,
                                   L"Cannot read x509 Certificate file or Password is incorrect", L"");
        }
        // TLS 1.3: all three suites stay offered, and the server picks
        // AES-128-GCM first where the client allows it. Clients list
        // AES-256-GCM first by default, which on processors with AES
        // instructions costs about a third more per byte on both sides and
        // gives no strength that matters here (128-bit keys are the
        // protocol's mandatory suite). A client that lists ChaCha20 first (one
        // without AES instructions, for which it is the fast one) gets it.
        // Every large answer is sealed, so this is most of a listing's cost.
        if (SSL_CTX_set_ciphersuites(m_ctx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256") != 1)
            ERR_clear_error();
        SSL_CTX_set_options(m_ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA);
    } else {
        // A client trusts the system's roots and the configured trust file,
        // and refuses a server that fails the check.
        if (!SetSystemTrust(m_ctx)) SSL_CTX_set_default_verify_paths(m_ctx);
        TString<char> trust = GetTrustFile();
        if (!trust.IsEmpty()) {
            bool loaded = SSL_CTX_load_verify_locations(m_ctx, trust.GetString(), nullptr) == 1;
            if (!loaded) ERR_clear_error();
            FileState state = loaded ? FileState() : FileState::Of(trust.GetString());
            PlainLock lock(g_warnedLock);
            if (loaded) {
                g_warnedPath.clear();
                g_warnedState = FileState();
            } else if (g_warnedPath != trust.GetString() || g_warnedState != state) {
                g_warnedPath = trust.GetString();
                g_warnedState = state;
                Debug::PrintA("Cannot load the trust file %s, ignoring", trust.GetString());
            }
        }
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    }
    // An idle connection (a runner's kept-alive report connection, a client
    // between calls) gives its record buffers back instead of holding some
    // 50 KB each for its whole life.
    SSL_CTX_set_mode(m_ctx, SSL_MODE_AUTO_RETRY | SSL_MODE_RELEASE_BUFFERS);
    // A server's connections take what has arrived in one system call
    // (read ahead) instead of a record's header and then its body in two;
    // a whole record taken that way and not yet decrypted counts as input
    // waiting wherever the socket would be waited on (TakenInput).
    if (file) SSL_CTX_set_read_ahead(m_ctx, 1);
    ctx.release();
    if (logged) Debug::PrintA("Loading Context Complete");
}

Ref<SecureSocket::Context> SecureSocket::ClientContext() {
    std::string trustFile = GetTrustFile().GetString();
    FileState system = FileState::Of(SystemBundle());
    FileState trust = FileState::Of(trustFile);
    PlainLock lock(g_clientLock);
    ClientTrust& client = Client();
    if (client.context && client.trustFile == trustFile && client.system == system && client.trust == trust)
        return client.context;
    client.context = new Context(nullptr, nullptr);
    client.trustFile = trustFile;
    client.system = system;
    client.trust = trust;
    return client.context;
}

SecureSocket::Context::~Context() {
    if (m_ctx) SSL_CTX_free(m_ctx);
}

int SecureSocket::Context::PasswordCallback(char* buffer, int size, int, void* userData) {
    const char* password = static_cast<const char*>(userData);
    if (!password) return 0;
    size_t length = strlen(password);
    if (static_cast<int64_t>(length) + 1 > size) return 0;
    memcpy(buffer, password, length + 1);
    return static_cast<int>(length);
}

SecureSocket::Ssl::~Ssl() {
    if (m_ssl) SSL_free(m_ssl);
}

Ref<SecureSocket::Ssl> SecureSocket::Ssl::Create(Ref<Context> context, SOCKET handle) {
    SSL* ssl = SSL_new(context->Get());
    if (!ssl) return Ref<Ssl>();
    // The socket closes its handle itself, so the connection must not.
    BIO* bio = BIO_new_socket(static_cast<int>(handle), BIO_NOCLOSE);
    SSL_set_bio(ssl, bio, bio);
    return Ref<Ssl>(new Ssl(ssl));
}

SecureSocket::SecureSocket(Ref<Context> context, uint32_t type, SOCKET handle)
    : Socket(type, handle), m_context(context), m_lastError(0) {
    Socket::Init();
}

SecureSocket::SecureSocket(uint32_t type, SOCKET handle) : SecureSocket(Ref<Context>(), type, handle) {}

SecureSocket::~SecureSocket() { SecureSocket::Close(); }

void SecureSocket::CreateContext(const char* certificate, const char* password) {
    Ref<Context> context = new Context(certificate ? certificate : "", password);
    m_context = context;
}

bool SecureSocket::Open(Ref<Object> target) {
    if (!Socket::Open(target)) return false;
    Handshake(target, GetIoTimeout());
    return true;
}

void SecureSocket::Handshake(Ref<Object> target, int32_t timeoutMs) {
    MutexLock socketLock(m_handle);
    MutexLock tlsLock(m_ssl);
    if (m_ssl.Value() || m_handle.Value() == INVALID_SOCKET) return;
    if (!m_context) throw NetError::Create(L"Net::SecureSocket::Open", 0, L"Invalid SSL connection context", L"");
    Ref<Ssl> ssl = Ssl::Create(m_context, m_handle.Value());
    if (!ssl) throw NetError::Create(L"Net::SecureSocket::Open", 0, L"Cannot open SSL connection", L"");
    m_ssl.Value() = ssl;
    // The name the certificate must carry: the host name that was dialled, or
    // the address when an address was dialled.
    Ref<Address> address = Ref<Address>::CastFrom(target);
    PeerCheck check;
    if (address && m_context->IsClient()) {
        TString<char> host = address->GetHost();
        if (!host.IsEmpty()) {
            SSL_set_tlsext_host_name(ssl->Get(), host.GetString());
            SSL_set1_host(ssl->Get(), host.GetString());
        } else {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl->Get()), address->GetIP().GetString());
        }
        check.host = host.IsEmpty() ? address->GetIP() : host;
        check.port = address->GetPort();
        SSL_set_ex_data(ssl->Get(), PeerCheckIndex(), &check);
        SSL_set_verify(ssl->Get(), SSL_VERIFY_PEER, &VerifyPeer);
    }
    // The wait for each of the server's steps is ours, bounded by the
    // deadline: a server that takes the connection and never answers (one
    // that hangs) would hold a blocking handshake for good.
    int r = 0, e = SSL_ERROR_NONE;
    {
        NonBlocking guard(static_cast<int>(m_handle.Value()), IsNonBlocking());
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            r = SSL_connect(ssl->Get());
            if (r > 0) break;
            e = SSL_get_error(ssl->Get(), r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
            auto left = deadline - std::chrono::steady_clock::now();
            int leftMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
            if (leftMs <= 0) break;
            WaitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, leftMs);
        }
    }
    if (r > 0) {
        SSL_set_ex_data(ssl->Get(), PeerCheckIndex(), nullptr);
        return;
    }
    long verify = SSL_get_verify_result(ssl->Get());
    ERR_clear_error();
    Close();
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
        throw NetError::Create(L"Net::SecureSocket::Open", WSAETIMEDOUT,
                               L"Cannot open SSL connection: the server did not answer in time", L"");
    if (verify != X509_V_OK) {
        TString<wchar_t> name = L"Cannot verify the server's certificate: ";
        name += Wide(X509_verify_cert_error_string(verify));
        throw Ref<NetError>(new CertificateError(L"Net::SecureSocket::Open", static_cast<int32_t>(verify),
                                                 name.GetString(), check.presented));
    }
    throw NetError::Create(L"Net::SecureSocket::Open", r, L"Cannot open SSL connection", L"");
}

void SecureSocket::Accept(Ref<Context> context) { Accept(context, 10000); }

void SecureSocket::Accept(Ref<Context> context, int32_t timeoutMs) {
    Ref<Ssl> ssl;
    {
        MutexLock socketLock(m_handle);
        MutexLock tlsLock(m_ssl);
        m_context = context;
        if (m_ssl.Value() || m_handle.Value() == INVALID_SOCKET || !m_context) return;
        ssl = Ssl::Create(m_context, m_handle.Value());
        if (!ssl) throw NetError::Create(L"Net::SecureSocket::Accept", 0, L"Cannot accept SSL connection", L"");
        m_ssl.Value() = ssl;
        // Kept while the connection is busy: see ReleaseBuffers.
        SSL_clear_mode(ssl->Get(), SSL_MODE_RELEASE_BUFFERS);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int r, e;
        {
            MutexLock socketLock(m_handle);
            MutexLock tlsLock(m_ssl);
            if (m_handle.Value() == INVALID_SOCKET || m_ssl.Value() != ssl) {
                e = SSL_ERROR_SYSCALL;  // closed meanwhile
                r = 0;
            } else {
                r = SSL_accept(ssl->Get());
                if (r > 0) return;
                e = SSL_get_error(ssl->Get(), r);
                ERR_clear_error();
            }
        }
        int code = r;
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            // A blocking socket would have waited inside SSL_accept; here the
            // wait is ours, bounded by the deadline.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() > 0) {
                WaitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, static_cast<int>(left.count()));
                continue;
            }
            code = WSAETIMEDOUT;
        }
        Close();
        throw NetError::Create(L"Net::SecureSocket::Accept", code, L"Cannot accept SSL connection", L"");
    }
}

void SecureSocket::Close() {
    MutexLock socketLock(m_handle);
    MutexLock tlsLock(m_ssl);
    Ref<Ssl> ssl = m_ssl.Value();
    if (ssl && m_handle.Value() != INVALID_SOCKET && SSL_is_init_finished(ssl->Get())) {
        // Sends the close alert; the peer's answer is not awaited.
        NonBlocking guard(static_cast<int>(m_handle.Value()), IsNonBlocking());
        SSL_shutdown(ssl->Get());
        ERR_clear_error();
    }
    Socket::Close();
    if (ssl) {
        m_ssl.Value() = Ref<Ssl>();
        m_context = Ref<Context>();
    }
}

int SecureSocket::PeekNow() {
    Ref<Ssl> ssl = m_ssl.Value();
    if (SSL_pending(ssl->Get()) > 0) return 1;
    NonBlocking guard(static_cast<int>(m_handle.Value()), IsNonBlocking());
    char byte;
    int r = SSL_peek(ssl->Get(), &byte, 1);
    if (r > 0) return 1;
    int e = SSL_get_error(ssl->Get(), r);
    m_lastError = static_cast<uint32_t>(e);
    ERR_clear_error();
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -1;
    return 0;
}

int SecureSocket::TakenInput() {
    SSL* ssl = m_ssl.Value()->Get();
    if (SSL_pending(ssl) > 0) return 1;
    if (!SSL_has_pending(ssl)) return -1;
    return PeekNow();
}

uint32_t SecureSocket::GetAvailable() {
    MutexLock socketLock(m_handle);
    MutexLock tlsLock(m_ssl);
    Ref<Ssl> ssl = m_ssl.Value();
    if (!ssl) return 0xFFFFFFFFu;
    // Bytes already taken from the system count even when the line is quiet.
    if (TakenInput() > 0) return static_cast<uint32_t>(SSL_pending(ssl->Get()));
    uint32_t raw = Socket::GetAvailable();
    if (raw == 0 || raw == 0xFFFFFFFFu) return 0xFFFFFFFFu;
    if (PeekNow() > 0) return static_cast<uint32_t>(SSL_pending(ssl->Get()));
    return 0;
}

bool SecureSocket::WaitReadable(int ms) {
    {
        MutexLock socketLock(m_handle);
        MutexLock tlsLock(m_ssl);
        if (!m_ssl.Value()) return Socket::WaitReadable(ms);
        // Data (or the peer's end) already taken from the system; only part
        // of a record there needs the socket's next bytes.
        if (TakenInput() >= 0) return true;
    }
    if (!Socket::WaitReadable(ms)) return false;
    MutexLock socketLock(m_handle);
    MutexLock tlsLock(m_ssl);
    if (!m_ssl.Value()) return true;
    // Raw bytes may be only part of a record or a record without data.
    return PeekNow() >= 0;
}

bool SecureSocket::HoldsTakenBytes() {
    MutexLock socketLock(m_handle);
    MutexLock tlsLock(m_ssl);
    return m_ssl.Value() && SSL_has_pending(m_ssl.Value()->Get());
}

bool SecureSocket::HasBufferedInput() {
    MutexLock socketLock(m_handle);
    MutexLock tlsLock(m_ssl);
    return m_ssl.Value() && TakenInput() > 0;
}

void SecureSocket::ReleaseBuffers() {
    MutexLock socketLock(m_handle);
    MutexLock tlsLock(m_ssl);
    // Refused (and nothing freed) while a record or decrypted bytes wait.
    if (m_ssl.Value() && SSL_free_buffers(m_ssl.Value()->Get()) != 1) ERR_clear_error();
}

bool SecureSocket::HasPeerClosed() {
    MutexLock socketLock(m_handle);
    MutexLock tlsLock(m_ssl);
    if (!m_ssl.Value()) return Socket::HasPeerClosed();
    // A close alert, or a plain end of the stream without one.
    return PeekNow() == 0;
}

void SecureSocket::Init() {
    m_lastError = 0;
    Socket::Init();
}

int32_t SecureSocket::GetLastError() {
    if (m_lastError != 0) return static_cast<int32_t>(m_lastError);
    m_lastError = static_cast<uint32_t>(WSAGetLastError());
    return static_cast<int32_t>(m_lastError);
}

int32_t SecureSocket::_Read(int, void* buffer, uint32_t length) {
    MutexLock socketLock(m_handle);
    MutexLock tlsLock(m_ssl);
    Ref<Ssl> ssl = m_ssl.Value();
    if (!ssl) return -1;
    int r = SSL_read(ssl->Get(), buffer, static_cast<int>(length));
    if (r > 0) return r;
    int e = SSL_get_error(ssl->Get(), r);
    ERR_clear_error();
    // Part of a record, or a record without data: nothing to read yet.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -1;
    return 0;
}

int32_t SecureSocket::WriteSealed(const char* head, uint32_t headLength, const char* body, uint32_t bodyLength) {
    uint32_t length = headLength + bodyLength;
    // Room for every record's header, type and tag: no growing on the way.
    RecordBuffer kept;
    std::string& records = kept.Get();
    records.reserve(static_cast<size_t>(length) + (length / 16384 + 2) * 64);
    // A short head goes into the first record with the start of the body
    // (put together in a kept buffer too).
    RecordBuffer keptFirst;
    std::string& first = keptFirst.Get();
    if (headLength > 0 && headLength < 16384) {
        uint32_t taken = std::min(bodyLength, 16384 - headLength);
        first.reserve(headLength + taken);
        first.append(head, headLength);
        first.append(body, taken);
        head = first.data();
        headLength += taken;
        body += taken;
        bodyLength -= taken;
    }
    Ref<Ssl> ssl;
    {
        MutexLock socketLock(m_handle);
        MutexLock tlsLock(m_ssl);
        ssl = m_ssl.Value();
        if (!ssl || m_handle.Value() == INVALID_SOCKET) return -1;
        SealInto seal(ssl->Get(), &records);
        if (!seal.Ready()) return -1;
        for (auto [bytes, size] : {std::pair{head, headLength}, std::pair{body, bodyLength}}) {
            if (size == 0) continue;
            int r = SSL_write(ssl->Get(), bytes, static_cast<int>(size));
            if (r != static_cast<int>(size)) {
                int e = SSL_get_error(ssl->Get(), r);
                ERR_clear_error();
                throw NetError::Create(L"Net::SecureSocket::_Write", e,
                                       Wide(ERR_error_string(static_cast<unsigned long>(e), nullptr)).GetString(), L"");
            }
        }
    }
    // The sealed records go out as the socket takes them; no other write
    // can come between (one thread writes a connection's answers).
    const char* out = records.data();
    size_t left = records.size();
    while (left > 0) {
        int code = 0;
        {
            MutexLock socketLock(m_handle);
            MutexLock tlsLock(m_ssl);
            if (m_ssl.Value() != ssl || m_handle.Value() == INVALID_SOCKET)
                throw NetError::Create(L"Net::SecureSocket::_Write", WSAENOTSOCK, GetErrorText(WSAENOTSOCK).GetString(), L"");
            ssize_t n = send(static_cast<int>(m_handle.Value()), out, left, MSG_NOSIGNAL);
            if (n > 0) {
                out += n;
                left -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            code = n < 0 ? WSAGetLastError() : WSAECONNRESET;
        }
        if (code != WSAEWOULDBLOCK) throw NetError::Create(L"Net::SecureSocket::_Write", code, GetErrorText(code).GetString(), L"");
        // No room: wait outside the sections, at most the I/O time-out.
        if (!WaitFor(POLLOUT, m_ioTimeoutMs))
            throw NetError::Create(L"Net::SecureSocket::_Write", WSAETIMEDOUT, GetErrorText(WSAETIMEDOUT).GetString(), L"");
    }
    return static_cast<int32_t>(length);
}

int32_t SecureSocket::_WriteParts(const void* head, uint32_t headLength, const void* body, uint32_t bodyLength) {
    if (static_cast<uint64_t>(headLength) + bodyLength > kSealedWriteBytes && headLength <= UINT32_MAX - bodyLength) {
        int32_t sealed = WriteSealed(static_cast<const char*>(head), headLength, static_cast<const char*>(body), bodyLength);
        if (sealed >= 0) return sealed;
    }
    // Not the plain socket's send of both parts: every byte is sealed.
    if (bodyLength == 0) return _Write(head, headLength);
    if (headLength == 0) return _Write(body, bodyLength);
    // Put together in a kept buffer: a fresh block of the answer's size on
    // every answer costs the allocator more than the copy.
    RecordBuffer kept;
    std::string& whole = kept.Get();
    whole.reserve(static_cast<size_t>(headLength) + bodyLength);
    whole.append(static_cast<const char*>(head), headLength);
    whole.append(static_cast<const char*>(body), bodyLength);
    return _Write(whole.data(), static_cast<uint32_t>(whole.size()));
}

void SecureSocket::_WriteFile(const void* head, uint32_t headLength, int fd, uint64_t length) {
    constexpr size_t kPiece = 256 * 1024;
    std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(length, kPiece)));
    uint64_t offset = 0;
    bool first = true;
    while (first || offset < length) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(length - offset, piece.size()));
        size_t got = 0;
        while (got < want) {
            ssize_t n = pread(fd, piece.data() + got, want - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            // A file that ends early cannot keep the announced length.
            if (n <= 0) NetError::ThrowCode(L"Net::SecureSocket::_WriteFile", WSAECONNABORTED);
            got += static_cast<size_t>(n);
        }
        if (first)
            _WriteParts(head, headLength, piece.data(), static_cast<uint32_t>(got));
        else
            _Write(piece.data(), static_cast<uint32_t>(got));
        offset += got;
        first = false;
    }
}

int32_t SecureSocket::_Write(const void* buffer, uint32_t length) {
    const char* bytes = static_cast<const char*>(buffer);
    if (length > kSealedWriteBytes) {
        int32_t sealed = WriteSealed(bytes, length, nullptr, 0);
        if (sealed >= 0) return sealed;
    }
    uint32_t written = 0;
    Ref<Ssl> ssl;
    while (written < length || !ssl) {
        int wait = 0;
        {
            MutexLock socketLock(m_handle);
            MutexLock tlsLock(m_ssl);
            if (!ssl) {
                ssl = m_ssl.Value();
                if (!ssl) return -1;
                if (length == 0) return 0;
            } else if (m_ssl.Value() != ssl || m_handle.Value() == INVALID_SOCKET) {
                // Closed while this write waited for room.
                throw NetError::Create(L"Net::SecureSocket::_Write", WSAENOTSOCK, GetErrorText(WSAENOTSOCK).GetString(), L"");
            }
            Cork cork(length - written > kCorkedWriteBytes ? static_cast<int>(m_handle.Value()) : -1);
            while (written < length) {
                // A retried write must offer the same bytes again: the chunk stays.
                uint32_t chunk = length - written < 16384 ? length - written : 16384;
                int r = SSL_write(ssl->Get(), bytes + written, static_cast<int>(chunk));
                if (r > 0) {
                    written += static_cast<uint32_t>(r);
                    continue;
                }
                int e = SSL_get_error(ssl->Get(), r);
                if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
                    wait = e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
                    break;
                }
                ERR_clear_error();
                throw NetError::Create(L"Net::SecureSocket::_Write", e,
                                       Wide(ERR_error_string(static_cast<unsigned long>(e), nullptr)).GetString(), L"");
            }
        }
        // No room: wait outside the sections, so Close from another thread is
        // never held up, and at most the I/O time-out without progress.
        if (wait && !WaitFor(static_cast<short>(wait), m_ioTimeoutMs))
            throw NetError::Create(L"Net::SecureSocket::_Write", WSAETIMEDOUT, GetErrorText(WSAETIMEDOUT).GetString(), L"");
    }
    return static_cast<int32_t>(written);
}

}  // namespace Net
