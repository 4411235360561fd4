// TLS: contexts from certificate files, the client's server check (trust
// store plus the configured trust file, host name), openssl s_server and
// Python's TLS server, reconnects after server-side closes.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "ConnectorSupport.h"
#include "Framework/Debug.h"
#include "NetTestSupport.h"
#include "net/PeerCertificate.h"
#include "net/SecureSocket.h"
#include "net/http/Connector.h"
#include "tests/support/ChildMode.h"
#include "tests/support/Wait.h"

using namespace Net;
using namespace Net::HTTP;

namespace {

std::string Message(Ref<NetError>& e) { return e->GetName().ToUtf8().GetString(); }

}  // namespace

class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new nettest::Pki();
        server = new nettest::HttpServer(*pki / "server.crt", *pki / "server.key");
    }
    static void TearDownTestSuite() {
        delete server;
        delete pki;
        SecureSocket::SetTrustFile(nullptr);
    }
    void SetUp() override {
        ASSERT_TRUE(pki->ok) << "the test certificates could not be made";
        ASSERT_NE(server->port, 0);
        SecureSocket::SetTrustFile((*pki / "ca.pem").c_str());
    }
    static nettest::Pki* pki;
    static nettest::HttpServer* server;
};
nettest::Pki* Tls::pki = nullptr;
nettest::HttpServer* Tls::server = nullptr;

TEST_F(Tls, ContextsFromCertificateFiles) {
    EXPECT_NO_THROW(SecureSocket::Context(nullptr, nullptr));
    EXPECT_NO_THROW(SecureSocket::Context((*pki / "server.pem").c_str(), ""));
    EXPECT_NO_THROW(SecureSocket::Context((*pki / "locked.pem").c_str(), "pw"));
    struct Row {
        std::string file;
        const char* password;
        const char* message;
    } rows[] = {
        {*pki / "locked.pem", "wrong", "Cannot read x509 Certificate file or Password is incorrect"},
        {*pki / "locked.pem", nullptr, "Cannot read x509 Certificate file or Password is incorrect"},
        {*pki / "server.key", "pw", "Unable to bind SSL context to x509 Certificate"},
        {*pki / "missing.pem", "pw", "Unable to bind SSL context to x509 Certificate"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        try {
            SecureSocket::Context c(r.file.c_str(), r.password);
            ADD_FAILURE() << "no error";
        } catch (Ref<NetError>& e) {
            EXPECT_EQ(Message(e), r.message);
            EXPECT_STREQ(e->GetWhere().GetString(), L"Net::SecureSocket");
            EXPECT_EQ(e->GetCode(), 0);
        }
    }
    char small[4];
    EXPECT_EQ(SecureSocket::Context::PasswordCallback(small, sizeof(small), 0, const_cast<char*>("toolong")), 0);
    EXPECT_EQ(SecureSocket::Context::PasswordCallback(small, sizeof(small), 0, const_cast<char*>("abc")), 3);
}

namespace {

// The blocks OpenSSL holds, counted through its own allocation hooks.
std::atomic<long> g_sslBlocks{0};

void* CountedMalloc(size_t n, const char*, int) {
    void* p = malloc(n);
    if (p) ++g_sslBlocks;
    return p;
}

void* CountedRealloc(void* p, size_t n, const char*, int) {
    if (!p) return CountedMalloc(n, nullptr, 0);
    if (n == 0) {
        free(p);
        --g_sslBlocks;
        return nullptr;
    }
    return realloc(p, n);
}

void CountedFree(void* p, const char*, int) {
    if (!p) return;
    free(p);
    --g_sslBlocks;
}

}  // namespace

// Run in a fresh copy of this program, so the hooks are set before OpenSSL
// allocates anything: contexts that fail to load, over and over.
KV_TEST_CHILD(FailingContextLoads) {
    if (!CRYPTO_set_mem_functions(&CountedMalloc, &CountedRealloc, &CountedFree)) return 2;
    const char* files[] = {getenv("KV_TLS_LOCKED"), getenv("KV_TLS_MISSING")};
    auto load = [&](const char* file) {
        try {
            SecureSocket::Context context(file, "wrong");
        } catch (Ref<NetError>&) {
        }
    };
    for (const char* file : files) load(file);  // the library fills its own caches once
    long before = g_sslBlocks;
    for (int i = 0; i < 20; ++i)
        for (const char* file : files) load(file);
    long after = g_sslBlocks;
    printf("%ld blocks held before, %ld after\n", before, after);
    return after - before < 20 ? 0 : 1;
}

// A context that failed to load (a wrong password, a missing file) kept its
// OpenSSL context for good.
TEST_F(Tls, AContextThatFailsToLoadFreesWhatItHeld) {
    kvtest::ChildRun run = kvtest::RunChild(
        "FailingContextLoads", 1, {{"KV_TLS_LOCKED", *pki / "locked.pem"}, {"KV_TLS_MISSING", *pki / "missing.pem"}});
    EXPECT_EQ(run.code, 0) << run.output;
}

TEST_F(Tls, ConnectorSpeaksTlsAndReconnectsAfterEveryClose) {
    Connector c(server->Url("/", "https", "localhost").c_str(), Ref<Address>());
    EXPECT_EQ(c.m_mode, 2);
    EXPECT_EQ(Body(Get(c, server->Url("/split", "https", "localhost"))), "0123456789");
    EXPECT_EQ(Body(Get(c, server->Url("/chunked", "https", "localhost"))), "Hello, chunked");
    EXPECT_TRUE(Ref<SecureSocket>::CastFrom(c.GetConnection()));
    // The server drops the connection after a reply, without a close alert
    // and without saying so: no following call may fail.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Body(Get(c, server->Url("/closeafter", "https", "localhost"))), "dropped");
        EXPECT_EQ(Body(Get(c, server->Url("/close", "https", "localhost"))), "closing");
        EXPECT_EQ(Body(Get(c, server->Url("/echo", "https", "localhost"))).find("GET /echo"), 0u);
    }
    // A dotted address is checked against the certificate's addresses.
    Connector byAddress(server->Url("/", "https").c_str(), Ref<Address>());
    EXPECT_EQ(Body(Get(byAddress, server->Url("/echo", "https"))).find("GET /echo"), 0u);
}

// The runner's way: a connection opened with TryConnect and kept, a request
// written without waiting and its answer collected later. The answer may be
// there whole, still to come, in several records or followed by a close; a
// large request leaves in several records.
TEST_F(Tls, AnswersCollectedOnAKeptConnectionWhateverWayTheyArrive) {
    std::string url = server->Url("/", "https", "localhost");
    Connector c(url.c_str(), Ref<Address>());
    Ref<NetError> error;
    ASSERT_TRUE(c.TryConnect(&error)) << (error ? Message(error) : "");
    Ref<RemoteIO> first = c.GetConnection();
    auto get = [&](const char* path) {
        return Ref<Request>(new Request("GET", server->Url(path, "https", "localhost").c_str()));
    };
    struct Row {
        const char* name;
        const char* path;
        const char* body;  // the start of the body
    } rows[] = {
        {"there at once", "/echo/now", "GET /echo/now "},
        {"still to come", "/slow?delay=0.3", "late"},
        {"the body in two records", "/split", "0123456789"},
        {"in chunks", "/chunked", "Hello, chunked"},
        {"a header in small records", "/trickle?cookies=20", "trickle"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(c.TryConnect(&error));
        ASSERT_TRUE(c.SendWithoutWaiting(get(row.path)));
        EXPECT_EQ(Body(c.CollectResponse()).find(row.body), 0u);
        EXPECT_EQ(c.GetConnection(), first) << "the same connection again";
    }
    // A request of many records, collected once its answer had time to come.
    std::string large(40000, 'x');
    ASSERT_TRUE(c.SendWithoutWaiting(Ref<Request>(
        new POST(server->Url("/echo/large", "https", "localhost").c_str(), "text/xml", large.c_str()))));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string echoed = Body(c.CollectResponse());
    EXPECT_EQ(echoed.find("POST /echo/large "), 0u);
    EXPECT_EQ(echoed.size() >= large.size() ? echoed.substr(echoed.size() - large.size()) : "", large);
    EXPECT_EQ(c.GetConnection(), first);

    // An answer the server closes after: the next report opens a new connection.
    ASSERT_TRUE(c.SendWithoutWaiting(get("/closeafter")));
    EXPECT_EQ(Body(c.CollectResponse()), "dropped");
    // The close follows the answer; a busy machine may deliver it late.
    for (int i = 0; i < 200 && first->IsOpen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(c.TryConnect(&error));
    EXPECT_NE(c.GetConnection(), first);
    // A server that hangs up without an answer: the connection is dropped.
    ASSERT_TRUE(c.SendWithoutWaiting(get("/hangup")));
    try {
        c.CollectResponse();
        ADD_FAILURE() << "no error";
    } catch (Ref<NetError>& e) {
        EXPECT_EQ(e->GetCode(), WSAECONNRESET);
    }
    EXPECT_FALSE(c.GetConnection());
    ASSERT_TRUE(c.TryConnect(&error));
    ASSERT_TRUE(c.SendWithoutWaiting(get("/echo/after")));
    EXPECT_EQ(Body(c.CollectResponse()).find("GET /echo/after "), 0u);
}

TEST_F(Tls, ServerThatFailsTheCheckGetsNoRequest) {
    struct Row {
        const char* cert;
        const char* key;
        const char* why;
    } rows[] = {{"wrongname.crt", "wrongname.key", "certificate for another host"},
                {"rogue.crt", "rogue.key", "certificate from an unknown issuer"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        nettest::HttpServer bad(*pki / r.cert, *pki / r.key);
        ASSERT_NE(bad.port, 0);
        Connector c(bad.Url("/", "https", "localhost").c_str(), Ref<Address>());
        Ref<Request> withPassword(new Request("GET", bad.Url("/auth", "https", "localhost").c_str()));
        withPassword->GetHeader()->AddField("Authorization", "Basic dXNlcjpzM2NyZXQ=");
        try {
            c.Send(withPassword);
            ADD_FAILURE() << "an unchecked server got the request";
        } catch (Ref<NetError>& e) {
            EXPECT_STREQ(e->GetWhere().GetString(), L"Net::SecureSocket::Open");
            EXPECT_EQ(Message(e).find("Cannot verify the server's certificate"), 0u) << Message(e);
        }
        EXPECT_FALSE(c.GetConnection());
    }
    // Without the trust file the test CA is unknown.
    SecureSocket::SetTrustFile(nullptr);
    Connector untrusted(server->Url("/", "https", "localhost").c_str(), Ref<Address>());
    EXPECT_THROW(Get(untrusted, server->Url("/echo", "https", "localhost")), Ref<NetError>);
}

// A server that takes the connection and never answers (one that hangs):
// the handshake ends at the connector's time-out with a time-out error and
// leaves no connection, instead of holding its caller for good. (Should it
// still wait after 30 s, the connection is taken and closed, which ends
// it, and the test fails instead of hanging.)
TEST_F(Tls, AHandshakeThatGetsNoAnswerEndsAtTheTimeOut) {
    nettest::Listener silent;  // never accepts: the system takes the connection
    ASSERT_NE(silent.port, 0);
    std::string url = "https://127.0.0.1:" + std::to_string(silent.port) + "/";
    Connector c(url.c_str(), Ref<Address>());
    c.SetTimeout(1);
    auto attempt = std::async(std::launch::async, [&c] {
        Ref<NetError> error;
        bool open = c.TryConnect(&error);
        return std::make_pair(open, error);
    });
    if (attempt.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the handshake still waits for the server";
        close(silent.Accept());
    }
    auto [open, error] = attempt.get();
    EXPECT_FALSE(open);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->GetCode(), WSAETIMEDOUT) << Message(error);
    EXPECT_FALSE(c.GetConnection());
}

// The fingerprint openssl gives a certificate file ("AB:CD:...").
std::string OpenSslFingerprint(const std::string& file) {
    nettest::Child print({"/usr/bin/openssl", "x509", "-in", file, "-noout", "-fingerprint", "-sha256"});
    std::string line = print.ReadLine();
    size_t at = line.find('=');
    return at == std::string::npos ? "" : line.substr(at + 1);
}

TEST_F(Tls, ARefusedServerShowsItsCertificateAndOnlyItsPinPassesIt) {
    nettest::HttpServer rogue(*pki / "rogue.crt", *pki / "rogue.key");
    ASSERT_NE(rogue.port, 0);
    std::string fingerprint = OpenSslFingerprint(*pki / "rogue.crt");
    ASSERT_EQ(fingerprint.size(), 95u);
    std::string url = rogue.Url("/echo", "https", "localhost");
    // Refused: the error carries the certificate the server presented.
    {
        Connector c(url.c_str(), Ref<Address>());
        try {
            Get(c, url);
            ADD_FAILURE() << "an untrusted server was accepted";
        } catch (Ref<NetError>& e) {
            Ref<CertificateError> refused = Ref<CertificateError>::CastFrom(Ref<Object>(e.Get()));
            ASSERT_TRUE(refused) << Message(e);
            CertificateFacts facts;
            ASSERT_TRUE(DescribeCertificate(refused->GetCertificate(), &facts));
            EXPECT_EQ(std::string(facts.sha256.GetString()), fingerprint);
            EXPECT_EQ(std::string(facts.subject.GetString()), "CN=localhost");
            EXPECT_NE(std::string(facts.notAfter.GetString()).find(" UTC"), std::string::npos);
        }
    }
    // A pin passes the server it names with exactly that certificate, and
    // nothing else: not another port, host or fingerprint, nor a certificate
    // for another name from the pinned server's issuer.
    struct Row {
        std::string host;
        int port;
        std::string sha256;
        bool passes;
    } rows[] = {
        {"localhost", rogue.port, fingerprint, true},
        {"LOCALHOST", rogue.port, fingerprint, true},
        {"localhost", rogue.port + 1, fingerprint, false},
        {"127.0.0.1", rogue.port, fingerprint, false},
        // Another fingerprint: its first byte changed (1 in 256 is already 00).
        {"localhost", rogue.port, (fingerprint.compare(0, 2, "00") ? "00" : "FF") + fingerprint.substr(2), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.host + ":" + std::to_string(r.port) + " " + r.sha256);
        std::vector<std::string> asked;
        SetPinnedCheck([&](const TString<char>& host, uint16_t port, const TString<char>& sha256) {
            asked.push_back(std::string(host.GetString()) + ":" + std::to_string(port));
            return TString<char>(r.host.c_str()).CompareNoCase(host.GetString()) == 0 && port == r.port &&
                   r.sha256 == sha256.GetString();
        });
        Connector c(url.c_str(), Ref<Address>());
        if (r.passes) {
            EXPECT_EQ(Body(Get(c, url)).find("GET /echo"), 0u);
        } else {
            EXPECT_THROW(Get(c, url), Ref<NetError>);
        }
        EXPECT_FALSE(asked.empty());
        if (!asked.empty()) {
            EXPECT_EQ(asked.front(), "localhost:" + std::to_string(rogue.port));
        }
    }
    // A server the ordinary check passes never asks for a pin.
    bool askedForTrusted = false;
    SetPinnedCheck([&](const TString<char>&, uint16_t, const TString<char>&) { return askedForTrusted = true; });
    Connector trusted(server->Url("/", "https", "localhost").c_str(), Ref<Address>());
    EXPECT_EQ(Body(Get(trusted, server->Url("/echo", "https", "localhost"))).find("GET /echo"), 0u);
    EXPECT_FALSE(askedForTrusted);
    SetPinnedCheck(PinnedCheck());
}

TEST_F(Tls, OpenSslServerAndANonTlsPeer) {
    // openssl s_server answers any request with a status page and no length.
    // The free port is found before s_server binds it: another program may
    // take it meanwhile (s_server then ends), so a few ports are tried.
    Ref<Response> r;
    for (int attempt = 0; attempt < 5 && !r; ++attempt) {
        nettest::Listener probe;
        uint16_t port = probe.port;
        close(probe.fd);
        probe.fd = socket(AF_INET, SOCK_STREAM, 0);
        nettest::Child s({"/usr/bin/openssl", "s_server", "-accept", std::to_string(port), "-www", "-quiet", "-cert",
                          *pki / "server.crt", "-key", *pki / "server.key"});
        std::string url = "https://localhost:" + std::to_string(port) + "/";
        for (int i = 0; i < 100 && !r; ++i) {
            try {
                Connector c(url.c_str(), Ref<Address>());
                r = Get(c, url);
            } catch (Ref<NetError>& e) {
                if (e->GetCode() != WSAECONNREFUSED) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetStatus(), 200u);
    EXPECT_NE(Body(r).find("s_server"), std::string::npos);

    // A plain HTTP server is no TLS peer: the handshake fails and the socket
    // is closed.
    nettest::HttpServer plain;
    Ref<SecureSocket> socket(new SecureSocket(Ref<SecureSocket::Context>(new SecureSocket::Context(nullptr, nullptr)),
                                              SOCK_STREAM, INVALID_SOCKET));
    try {
        socket->Open(Ref<Object>(new Address("127.0.0.1", static_cast<uint16_t>(plain.port))));
        ADD_FAILURE();
    } catch (Ref<NetError>& e) {
        EXPECT_EQ(Message(e), "Cannot open SSL connection");
    }
    EXPECT_EQ(socket->GetState(), Socket::Closed);
    // Without a connection reads and writes do nothing.
    char b[4];
    EXPECT_EQ(socket->_Read(0, b, 4), -1);
    EXPECT_EQ(socket->_Write("abc", 3), -1);
    EXPECT_EQ(socket->GetAvailable(), 0xFFFFFFFFu);
    // A closed TLS socket has lost its context and cannot be opened again.
    try {
        socket->Open(Ref<Object>(new Address("127.0.0.1", static_cast<uint16_t>(server->port))));
        ADD_FAILURE();
    } catch (Ref<NetError>& e) {
        EXPECT_EQ(Message(e), "Invalid SSL connection context");
    }
}

TEST_F(Tls, ServerSideAcceptAndLargeWrites) {
    nettest::Listener listener;
    Ref<SecureSocket::Context> serverContext(new SecureSocket::Context((*pki / "server.pem").c_str(), ""));
    std::string received;
    std::thread serverThread([&] {
        int fd = listener.Accept();
        Ref<SecureSocket> accepted(new SecureSocket(Ref<SecureSocket::Context>(), SOCK_STREAM, static_cast<SOCKET>(fd)));
        accepted->Accept(serverContext);
        Ref<Buffer<unsigned char>> all = accepted->ReadFully(20000, 5000);
        if (all) received.assign(reinterpret_cast<const char*>(all->GetData()), all->GetCount());
        accepted->WriteString("done\n", false);
    });
    Ref<SecureSocket> client(new SecureSocket(Ref<SecureSocket::Context>(new SecureSocket::Context(nullptr, nullptr)),
                                              SOCK_STREAM, INVALID_SOCKET));
    ASSERT_TRUE(client->Open(Ref<Object>(new Address("localhost", listener.port))));
    std::string big(20000, 'z');
    EXPECT_EQ(client->Write(big.data(), 20000), 20000u);
    EXPECT_STREQ(client->ReadLine('\n').GetString(), "done\n");
    serverThread.join();
    EXPECT_EQ(received, big);
    // The server closed without a close alert or with one: either way closed.
    EXPECT_TRUE(WaitFor([&] { return !client->IsOpen(); })) << "the server's close was never seen";
}

// A server's connection takes what has arrived in one read (ahead of the
// record asked for): a record taken that way and not yet decrypted is input
// waiting, for the wait, the look at what is buffered and the count alike,
// though the socket itself has nothing more. Two records arrive together;
// once the first is read, the second must still be seen (a wait on the
// socket alone would sit out its whole time and say nothing came).
TEST_F(Tls, AServersConnectionSeesARecordItReadAheadAsInputWaiting) {
    nettest::Listener listener;
    Ref<SecureSocket::Context> serverContext(new SecureSocket::Context((*pki / "server.pem").c_str(), ""));
    std::promise<void> written;
    std::future<void> bothWritten = written.get_future();
    std::string first, second;
    bool arrived = false, bufferedBefore = false, readable = false;
    uint32_t available = 0;
    std::thread serverThread([&] {
        int fd = listener.Accept();
        Ref<SecureSocket> accepted(new SecureSocket(Ref<SecureSocket::Context>(), SOCK_STREAM, static_cast<SOCKET>(fd)));
        accepted->Accept(serverContext);
        bothWritten.wait();
        // Both records are on the socket before the first read: each is its
        // text and 22 bytes (header, type and tag of a TLS 1.3 record).
        arrived = WaitFor([&] {
            int waiting = 0;
            return ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= (12 + 22) + (13 + 22);
        });
        char bytes[64];
        int32_t n = accepted->_Read(0, bytes, sizeof bytes);
        if (n > 0) first.assign(bytes, static_cast<size_t>(n));
        bufferedBefore = accepted->HasBufferedInput();
        readable = accepted->WaitReadable(3000);
        available = accepted->GetAvailable();
        n = accepted->_Read(0, bytes, sizeof bytes);
        if (n > 0) second.assign(bytes, static_cast<size_t>(n));
        accepted->WriteString("done\n", false);
    });
    Ref<SecureSocket> client(new SecureSocket(Ref<SecureSocket::Context>(new SecureSocket::Context(nullptr, nullptr)),
                                              SOCK_STREAM, INVALID_SOCKET));
    ASSERT_TRUE(client->Open(Ref<Object>(new Address("localhost", listener.port))));
    EXPECT_EQ(client->Write("first record", 12), 12u);
    EXPECT_EQ(client->Write("second record", 13), 13u);
    written.set_value();
    EXPECT_STREQ(client->ReadLine('\n').GetString(), "done\n");
    serverThread.join();
    ASSERT_TRUE(arrived) << "the two records never reached the server's socket";
    EXPECT_EQ(first, "first record");
    EXPECT_TRUE(bufferedBefore) << "the second record, read ahead, was not counted as buffered input";
    EXPECT_TRUE(readable) << "the wait looked at the socket alone and missed the record read ahead";
    EXPECT_EQ(available, 13u);
    EXPECT_EQ(second, "second record");
}

// A connection closes at once while the peer's last bytes wait unread: the
// close alert a TLS peer sends back (what a runner's report connection finds
// at its stop), or plain bytes nobody asked for. They are read and dropped,
// so the peer sees an orderly end and the close never waits for them to go
// (it waited 2 s, and a runner's stop with it).
TEST_F(Tls, CloseDoesNotWaitForUnreadBytesOfThePeer) {
    // The peer: OpenSSL on the accepted descriptor, which it keeps open
    // after its close alert until the client has closed.
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> serverCtx(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
    ASSERT_TRUE(serverCtx);
    ASSERT_EQ(SSL_CTX_use_certificate_chain_file(serverCtx.get(), (*pki / "server.crt").c_str()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(serverCtx.get(), (*pki / "server.key").c_str(), SSL_FILETYPE_PEM), 1);
    for (bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS, the peer's close alert waiting" : "plain, the peer's bytes waiting");
        nettest::Listener listener;
        std::atomic<bool> sent{false}, closed{false};
        std::string peerSaw;
        std::thread serverThread([&] {
            int fd = listener.Accept();
            SSL* ssl = nullptr;
            if (tls) {
                ssl = SSL_new(serverCtx.get());
                SSL_set_fd(ssl, fd);
                if (SSL_accept(ssl) == 1) {
                    SSL_write(ssl, "hello\n", 6);
                    SSL_shutdown(ssl);  // its close alert, before the client's
                }
            } else {
                (void)!write(fd, "hello\nunread", 12);
            }
            sent = true;
            while (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            char buffer[512];
            ssize_t n;
            // What the client sent last (its close alert), then its end.
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
            }
            peerSaw = n == 0 ? "end" : "reset";
            if (ssl) SSL_free(ssl);
            close(fd);
        });
        Ref<Socket> client;
        if (tls)
            client = new SecureSocket(Ref<SecureSocket::Context>(new SecureSocket::Context(nullptr, nullptr)),
                                      SOCK_STREAM, INVALID_SOCKET);
        else
            client = new Socket(SOCK_STREAM, INVALID_SOCKET);
        ASSERT_TRUE(client->Open(Ref<Object>(new Address("localhost", listener.port))));
        EXPECT_STREQ(client->ReadLine('\n').GetString(), "hello\n");
        while (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The peer's last bytes have arrived and nobody reads them (asked of
        // the system, not of TLS, whose look would take the alert in).
        for (int i = 0; i < 500 && client->Socket::GetAvailable() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GT(client->Socket::GetAvailable(), 0u);
        auto before = std::chrono::steady_clock::now();
        client->Close();
        auto took = std::chrono::steady_clock::now() - before;
        closed = true;
        serverThread.join();
        // Far below the 2 s it took, far above what a close takes.
        EXPECT_LT(took, std::chrono::seconds(1));
        EXPECT_EQ(client->GetState(), Socket::Closed);
        EXPECT_EQ(peerSaw, "end") << "the peer saw a reset instead of the connection's end";
    }
}

// The server offers all three TLS 1.3 suites and picks AES-128-GCM first:
// a client's own order (OpenSSL's default lists AES-256-GCM first) gives way
// to it, a client that allows only one suite still gets that one, and a
// client that lists ChaCha20 first keeps ChaCha20.
TEST_F(Tls, TheServerPicksAes128FirstAndKeepsEveryTls13Suite) {
    Ref<SecureSocket::Context> serverContext(new SecureSocket::Context((*pki / "server.pem").c_str(), ""));
    struct Row {
        const char* offered;  // the client's list, best first; null: OpenSSL's default
        const char* picked;
    } rows[] = {
        {nullptr, "TLS_AES_128_GCM_SHA256"},
        {"TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256"},
        {"TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384"},
        {"TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256", "TLS_AES_256_GCM_SHA384"},
        {"TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256"},
        {"TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256", "TLS_CHACHA20_POLY1305_SHA256"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offered ? row.offered : "default");
        nettest::Listener listener;
        std::thread serverThread([&] {
            int fd = listener.Accept();
            Ref<SecureSocket> accepted(new SecureSocket(Ref<SecureSocket::Context>(), SOCK_STREAM, static_cast<SOCKET>(fd)));
            try {
                accepted->Accept(serverContext);
                accepted->WriteString("hello\n", false);
            } catch (Ref<NetError>&) {
            }
            accepted->Close();
        });
        std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
        ASSERT_TRUE(ctx);
        SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
        if (row.offered) {
            ASSERT_EQ(SSL_CTX_set_ciphersuites(ctx.get(), row.offered), 1);
        }
        ASSERT_EQ(SSL_CTX_load_verify_locations(ctx.get(), (*pki / "ca.pem").c_str(), nullptr), 1);
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(listener.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        SSL* ssl = SSL_new(ctx.get());
        SSL_set_fd(ssl, fd);
        SSL_set_tlsext_host_name(ssl, "localhost");
        EXPECT_EQ(SSL_connect(ssl), 1);
        EXPECT_STREQ(SSL_get_version(ssl), "TLSv1.3");
        EXPECT_STREQ(SSL_get_cipher_name(ssl), row.picked);
        char line[16] = {};
        EXPECT_EQ(SSL_read(ssl, line, 6), 6);
        EXPECT_STREQ(line, "hello\n");
        SSL_free(ssl);
        close(fd);
        serverThread.join();
    }
}

// A large answer (sealed whole, then sent as the socket takes it) from a
// non-blocking server socket: it arrives whole and in order while the peer
// reads late, the connection goes on in both directions afterwards, and a
// peer that never reads ends the write with a time-out instead of holding
// the writer.
TEST_F(Tls, LargeWritesArriveWholeAndAPeerThatNeverReadsTimesOut) {
    Ref<SecureSocket::Context> serverContext(new SecureSocket::Context((*pki / "server.pem").c_str(), ""));
    struct Row {
        const char* name;
        uint32_t size;
        bool peerReads;
    } rows[] = {{"late reader", 3u << 20, true}, {"never reads", 48u << 20, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        nettest::Listener listener;
        std::string big(row.size, '\0');
        for (uint32_t i = 0; i < row.size; ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 16381) % 26);
        std::atomic<int> writeError{-1};
        std::string answer;
        std::chrono::steady_clock::duration took{};
        std::thread serverThread([&] {
            int fd = listener.Accept();
            Ref<SecureSocket> accepted(
                new SecureSocket(Ref<SecureSocket::Context>(), SOCK_STREAM, static_cast<SOCKET>(fd)));
            accepted->Accept(serverContext);
            accepted->SetNonBlocking();
            accepted->SetIoTimeout(400);
            auto start = std::chrono::steady_clock::now();
            try {
                accepted->Write(big.data(), row.size);
                accepted->WriteString("after\n", false);
                writeError = 0;
            } catch (Ref<NetError>& e) {
                writeError = e->GetCode();
            }
            took = std::chrono::steady_clock::now() - start;
            if (writeError == 0) {
                Ref<Buffer<unsigned char>> line = accepted->ReadFully(7, 5000);
                if (line) answer.assign(reinterpret_cast<const char*>(line->GetData()), line->GetCount());
            }
            accepted->Close();
        });
        Ref<SecureSocket> client(new SecureSocket(
            Ref<SecureSocket::Context>(new SecureSocket::Context(nullptr, nullptr)), SOCK_STREAM, INVALID_SOCKET));
        ASSERT_TRUE(client->Open(Ref<Object>(new Address("localhost", listener.port))));
        if (row.peerReads) {
            // Late: the socket's buffers fill and the writer waits for room.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Ref<Buffer<unsigned char>> all = client->ReadFully(row.size, 20000);
            ASSERT_TRUE(all);
            ASSERT_EQ(all->GetCount(), row.size);
            EXPECT_TRUE(std::string(reinterpret_cast<const char*>(all->GetData()), all->GetCount()) == big);
            EXPECT_STREQ(client->ReadLine('\n').GetString(), "after\n");
            EXPECT_EQ(client->Write("thanks\n", 7), 7u);
            serverThread.join();
            EXPECT_EQ(writeError.load(), 0);
            EXPECT_EQ(answer, "thanks\n");
        } else {
            serverThread.join();
            EXPECT_EQ(writeError.load(), WSAETIMEDOUT);
            // The deadline is the time-out without progress, not the whole write.
            EXPECT_LT(took, std::chrono::seconds(20));
        }
        client->Close();
    }
}

// Every client connection of a process shares one TLS context: a client
// that cannot reach its server makes it (and writes its two lines) once, not
// at every attempt, and keeps it through a reply and new failures. A change
// of the trust file (written anew, removed, back) makes it again; a trust
// file that cannot be loaded is logged once per change of its state, also
// while every attempt fails. The refused TLS socket makes the next attempt.
TEST_F(Tls, ClientContextMadeOncePerChangeOfTheTrust) {
    char folder[] = "/tmp/kv-tlslog-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string log = std::string(folder) + "/log.txt";
    // A trust file of this test's own, so no context made before counts.
    std::string trust = std::string(folder) + "/trust.pem";
    std::filesystem::copy_file(*pki / "ca.pem", trust);
    SecureSocket::SetTrustFile(trust.c_str());
    int port;
    {
        nettest::Listener free;
        port = free.port;
    }
    Debug::Open(log.c_str(), false);
    auto text = [&] {
        std::ifstream in(log);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    };
    auto count = [&](const std::string& what) {
        int n = 0;
        std::string all = text();
        for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
        return n;
    };
    const std::string made = "Loading Context, using no SSL Certificate (Client)";
    const std::string unloadable = "Cannot load the trust file " + trust + ", ignoring";
    {
        Connector c(("https://127.0.0.1:" + std::to_string(port) + "/").c_str(), Ref<Address>());
        std::string url = "https://127.0.0.1:" + std::to_string(port) + "/echo/x";
        auto failures = [&](int n) {
            for (int i = 0; i < n; ++i) EXPECT_THROW(Get(c, url), Ref<NetError>);
        };
        auto refusals = [&](int n) {
            for (int i = 0; i < n; ++i) {
                Ref<NetError> error;
                EXPECT_FALSE(c.TryConnect(&error));
                ASSERT_TRUE(error);
                EXPECT_EQ(error->GetCode(), WSAECONNREFUSED);
            }
        };
        failures(4);
        refusals(4);
        EXPECT_EQ(count(made), 1) << text();
        auto up = std::make_unique<nettest::HttpServer>(*pki / "server.crt", *pki / "server.key", port);
        ASSERT_EQ(up->port, port);
        Ref<NetError> error;
        ASSERT_TRUE(c.TryConnect(&error)) << (error ? Message(error) : "");
        Ref<Response> r = Get(c, url);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->GetStatus(), 200u);
        up.reset();
        c.Disconnect();
        failures(3);
        refusals(3);
        EXPECT_EQ(count(made), 1) << text();
        EXPECT_EQ(count("Loading Context Complete"), 1) << text();

        // The trust file removed: one new context, one line about the file,
        // however many attempts fail meanwhile.
        std::filesystem::remove(trust);
        refusals(5);
        failures(2);
        EXPECT_EQ(count(made), 2) << text();
        EXPECT_EQ(count(unloadable), 1) << text();
        // Back again, then written anew: a context each time, no line about
        // the file.
        std::filesystem::copy_file(*pki / "ca.pem", trust);
        refusals(3);
        EXPECT_EQ(count(made), 3) << text();
        {
            std::ofstream again(trust, std::ios::app);
            again << "\n";
        }
        refusals(3);
        EXPECT_EQ(count(made), 4) << text();
        // Gone again: its line once more.
        std::filesystem::remove(trust);
        refusals(3);
        EXPECT_EQ(count(made), 5) << text();
        EXPECT_EQ(count(unloadable), 2) << text();

        // With the file back the server's certificate checks again.
        std::filesystem::copy_file(*pki / "ca.pem", trust);
        up = std::make_unique<nettest::HttpServer>(*pki / "server.crt", *pki / "server.key", port);
        ASSERT_EQ(up->port, port);
        r = Get(c, url);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->GetStatus(), 200u);
    }
    Debug::Close();
    SecureSocket::SetTrustFile((*pki / "ca.pem").c_str());
    std::filesystem::remove_all(folder);
}

// The system's trusted roots are read when a check first needs a
// certificate the client's store does not hold, not when the context is
// made: a server whose certificate the trust file vouches for never makes
// the client read the bundle (about 0.9 MB of memory, parsed). A server
// that only the bundle vouches for is trusted as before, and one that
// neither vouches for is refused. Run in a child: the bundle and folder the
// library reads are named by the environment of the process.
KV_TEST_CHILD(SystemRootsReadOnFirstNeed) {
    if (!CRYPTO_set_mem_functions(&CountedMalloc, &CountedRealloc, &CountedFree)) return 2;
    const std::string folder = getenv("KV_TEST_FOLDER");
    const std::string bundle = folder + "/bundle.pem";
    const std::string ca = getenv("KV_TEST_CA");
    setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    setenv("SSL_CERT_DIR", (folder + "/no-certs").c_str(), 1);
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, bundle.c_str(), IN_OPEN) < 0) return 10;
    auto opened = [&] {
        char events[4096];
        return read(watch, events, sizeof events) > 0;
    };
    nettest::HttpServer good(getenv("KV_TEST_CERT"), getenv("KV_TEST_KEY"));
    nettest::HttpServer rogue(getenv("KV_TEST_ROGUE_CERT"), getenv("KV_TEST_ROGUE_KEY"));
    if (!good.port || !rogue.port) return 11;
    auto answers = [](nettest::HttpServer& server) {
        try {
            Connector c(server.Url("/", "https").c_str(), Ref<Address>());
            Ref<Response> r = Get(c, server.Url("/echo/x", "https"));
            return r && r->GetStatus() == 200u;
        } catch (Ref<NetError>&) {
            return false;
        }
    };
    // The trust file vouches for the server: the bundle stays unread.
    SecureSocket::SetTrustFile(ca.c_str());
    if (!answers(good)) return 20;
    if (opened()) return 21;
    // Without the trust file only the bundle (which holds the test CA) can.
    SecureSocket::SetTrustFile(nullptr);
    if (!answers(good)) return 30;
    if (!opened()) return 31;
    if (answers(rogue)) return 32;
    // A new context (the bundle changed) reads it again when needed; one
    // that no longer holds the CA refuses the server.
    {
        std::ofstream out(bundle, std::ios::trunc);
        out << "\n";
    }
    opened();
    if (answers(good)) return 40;
    if (!opened()) return 41;
    // Contexts made again and again, each trusting the server through the
    // bundle read on its first check, hold nothing once they are gone.
    auto round = [&] {
        std::filesystem::copy_file(ca, bundle, std::filesystem::copy_options::overwrite_existing);
        return answers(good);
    };
    for (int i = 0; i < 3; ++i)
        if (!round()) return 50;
    long before = g_sslBlocks;
    for (int i = 0; i < 10; ++i)
        if (!round()) return 51;
    long after = g_sslBlocks;
    printf("%ld blocks held before, %ld after\n", before, after);
    if (after - before >= 50) return 52;
    return 0;
}

TEST_F(Tls, SystemRootsAreReadWhenACheckFirstNeedsThem) {
    char folder[] = "/tmp/kv-tlsroots-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::filesystem::copy_file(*pki / "ca.pem", std::string(folder) + "/bundle.pem");
    std::filesystem::create_directory(std::string(folder) + "/no-certs");
    kvtest::ChildRun run = kvtest::RunChild("SystemRootsReadOnFirstNeed", 1,
                                            {{"KV_TEST_FOLDER", folder},
                                             {"KV_TEST_CA", *pki / "ca.pem"},
                                             {"KV_TEST_CERT", *pki / "server.crt"},
                                             {"KV_TEST_KEY", *pki / "server.key"},
                                             {"KV_TEST_ROGUE_CERT", *pki / "rogue.crt"},
                                             {"KV_TEST_ROGUE_KEY", *pki / "rogue.key"}});
    // The exit code names the step of the child that failed.
    EXPECT_EQ(run.code, 0) << run.output;
    std::filesystem::remove_all(folder);
}
