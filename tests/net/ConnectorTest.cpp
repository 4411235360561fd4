// The HTTP connector against Python's http.server on loopback: plain and TLS
// (with a CA made by the test), keep-alive and reconnects, chunked and
// length-delimited replies, cookies, Basic credentials, time-outs, servers
// that close early, and the server check of TLS.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ConnectorSupport.h"
#include "NetTestSupport.h"
#include "net/SecureSocket.h"
#include "net/http/Connector.h"

using namespace Net;
using namespace Net::HTTP;

namespace {

// Counts the hooks' calls.
class CountingConnector : public Connector {
public:
    using Connector::Connector;
    void OnHttpError(Ref<HttpError> e) override { lastError = e; }
    void OnStatus(uint32_t status, const char* reason, const char*) override {
        lastStatus = status;
        lastReason = reason;
    }
    Ref<HttpError> lastError;
    uint32_t lastStatus = 0;
    std::string lastReason;
};

}  // namespace

class PlainHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new nettest::HttpServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_NE(server->port, 0) << "the test server did not start"; }
    static nettest::HttpServer* server;
};
nettest::HttpServer* PlainHttp::server = nullptr;

TEST_F(PlainHttp, RequestLineHostAndKeepAlive) {
    Connector c(server->Url("/").c_str(), Ref<Address>());
    Ref<Response> r = Get(c, server->Url("/echo/a%20b?x=1&y=two words"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetStatus(), 200u);
    std::string body = Body(r);
    EXPECT_EQ(body.find("GET /echo/a%20b?x=1&y=two%20words HTTP/1.1\n"), 0u) << body;
    EXPECT_NE(body.find("Host: 127.0.0.1:" + std::to_string(server->port)), std::string::npos);
    EXPECT_NE(body.find("Connection: Keep-Alive"), std::string::npos);

    Ref<RemoteIO> first = c.GetConnection();
    ASSERT_TRUE(Get(c, server->Url("/echo")));
    EXPECT_EQ(c.GetConnection(), first);  // the same connection again

    Ref<Request> post(new POST(server->Url("/echo").c_str(), "text/xml", "<x/>"));
    Ref<Response> echoed = c.Send(post);
    EXPECT_NE(Body(echoed).find("Content-Type: text/xml\n"), std::string::npos);
    EXPECT_EQ(Body(echoed).substr(Body(echoed).size() - 4), "<x/>");
}

TEST_F(PlainHttp, BodiesByLengthAndChunks) {
    Connector c(server->Url("/").c_str(), Ref<Address>());
    EXPECT_EQ(Body(Get(c, server->Url("/split"))), "0123456789");
    Ref<Response> chunked = Get(c, server->Url("/chunked"));
    EXPECT_EQ(Body(chunked), "Hello, chunked");
    // The trailer was consumed: the kept-alive connection serves the next one.
    EXPECT_EQ(Body(Get(c, server->Url("/split"))), "0123456789");
    // An interim 100 reply is passed over.
    EXPECT_EQ(Body(Get(c, server->Url("/continue"))), "final");
    // Also when both replies arrive in one read: the final one is not lost
    // inside the interim one.
    Connector quick(server->Url("/").c_str(), Ref<Address>());
    quick.SetTimeout(3);
    Ref<Response> together = Get(quick, server->Url("/continuetogether"));
    ASSERT_TRUE(together);
    EXPECT_EQ(together->GetStatus(), 200u);
    EXPECT_EQ(Body(together), "final");
    EXPECT_EQ(Body(Get(quick, server->Url("/split"))), "0123456789");
}

TEST_F(PlainHttp, AHeaderThatTricklesInIsReadWhole) {
    // 300 cookie lines in 7-byte pieces, the status line's first piece alone:
    // nothing read is lost, every line is kept, the body follows, and the
    // kept-alive connection serves the next request.
    Connector c(server->Url("/").c_str(), Ref<Address>());
    Ref<Response> r = Get(c, server->Url("/trickle?cookies=300"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetStatus(), 200u);
    EXPECT_EQ(Body(r), "trickle");
    TStrings<char> lines = r->GetHeader()->GetSetCookies();
    ASSERT_EQ(lines.GetCount(), 300u);
    EXPECT_EQ(std::string(lines[0].GetString()), "c0=v0; Path=/");
    EXPECT_EQ(std::string(lines[299].GetString()), "c299=v299; Path=/");
    EXPECT_EQ(Body(Get(c, server->Url("/split"))), "0123456789");
}

TEST_F(PlainHttp, ConnectionCloseAndServerSideCloses) {
    Connector c(server->Url("/").c_str(), Ref<Address>());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Body(Get(c, server->Url("/close"))), "closing");
        EXPECT_FALSE(c.GetConnection()->IsOpen());
        EXPECT_EQ(Body(Get(c, server->Url("/closeafter"))), "dropped");
        EXPECT_EQ(Body(Get(c, server->Url("/echo"))).find("GET /echo"), 0u);
    }
}

TEST_F(PlainHttp, CookiesArePerServerAndOnlyFrom200) {
    Connector setter(server->Url("/").c_str(), Ref<Address>());
    ASSERT_TRUE(Get(setter, server->Url("/setcookie?name=SP_AUTH&value=one")));
    ASSERT_TRUE(Get(setter, server->Url("/setcookie?name=denied&value=x&status=401")));
    EXPECT_EQ(std::string(setter.GetCookieKey().GetString()), "127.0.0.1:" + std::to_string(server->port));

    // Another connector to the same server sends the cookie.
    Connector other(server->Url("/").c_str(), Ref<Address>());
    std::string echoed = Body(Get(other, server->Url("/echo")));
    EXPECT_NE(echoed.find("Cookie: SP_AUTH=one"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.find("denied"), std::string::npos);

    // The same port under another host name is another server.
    Connector byName(server->Url("/", "http", "localhost").c_str(), Ref<Address>());
    std::string viaName = Body(Get(byName, server->Url("/echo", "http", "localhost")));
    EXPECT_EQ(viaName.find("SP_AUTH"), std::string::npos) << viaName;
}

TEST_F(PlainHttp, BasicCredentialsAndErrorStatuses) {
    CountingConnector c(server->Url("/").c_str(), Ref<Address>());
    Ref<Response> refused = Get(c, server->Url("/auth"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetStatus(), 401u);
    ASSERT_TRUE(c.lastError);
    EXPECT_EQ(c.lastError->GetCode(), 401);

    Ref<Request> withCredentials(new Request("GET", server->Url("/auth").c_str()));
    withCredentials->GetHeader()->AddField("Authorization", "Basic dXNlcjpzM2NyZXQ=");
    EXPECT_EQ(Body(c.Send(withCredentials)), "welcome");

    Ref<Response> teapot = Get(c, server->Url("/status?code=418&reason=Teapot"));
    ASSERT_TRUE(teapot);
    EXPECT_EQ(c.lastStatus, 418u);
    EXPECT_EQ(c.lastReason, "Teapot");
    ASSERT_EQ(c.GetErrors()->GetCount(), 2u);
    EXPECT_EQ((*c.GetErrors())[1]->GetCode(), 418);
    EXPECT_EQ((*c.GetErrors())[1]->GetResponse(), teapot);
}

TEST_F(PlainHttp, TimeOutsAndEarlyCloses) {
    Connector c(server->Url("/").c_str(), Ref<Address>());
    c.SetTimeout(1);
    try {
        Get(c, server->Url("/slow?delay=3"));
        ADD_FAILURE() << "no time-out";
    } catch (Ref<HttpError>& e) {
        EXPECT_EQ(e->GetCode(), 408);
    }
    EXPECT_FALSE(c.GetConnection());  // dropped; the next request connects anew
    EXPECT_EQ(Body(Get(c, server->Url("/echo"))).find("GET /echo"), 0u);
    // An interim reply followed by silence times out as well.
    try {
        Get(c, server->Url("/continueonly?delay=4"));
        ADD_FAILURE() << "no time-out after an interim reply";
    } catch (Ref<HttpError>& e) {
        EXPECT_EQ(e->GetCode(), 408);
    }
    EXPECT_FALSE(c.GetConnection());

    // A server that closes without a reply is an error at once, not a wait.
    c.SetTimeout(30);
    auto start = std::chrono::steady_clock::now();
    try {
        Get(c, server->Url("/hangup"));
        ADD_FAILURE() << "no error for a server that hung up";
    } catch (Ref<NetError>& e) {
        EXPECT_EQ(e->GetCode(), WSAECONNRESET);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // A body shorter than announced stays incomplete.
    try {
        EXPECT_FALSE(Get(c, server->Url("/partial")));
    } catch (Ref<NetError>& e) {
        EXPECT_EQ(e->GetCode(), WSAECONNRESET);
    }
}

// A request sent without waiting: its reply is read when collected, on the
// kept-alive connection; a request sent meanwhile gets its own reply, not
// the awaited one; a reply that fails (a server that hangs up, one that
// never answers in time) fails when collected and leaves no connection
// behind, and the next request connects anew.
TEST_F(PlainHttp, AReplyCollectedAfterASendWithoutWaiting) {
    Connector c(server->Url("/").c_str(), Ref<Address>());
    auto get = [&](const std::string& path) {
        return Ref<Request>(new Request("GET", server->Url(path).c_str()));
    };
    EXPECT_FALSE(c.CollectResponse()) << "nothing awaited";
    ASSERT_TRUE(c.SendWithoutWaiting(Ref<Request>(new POST(server->Url("/echo").c_str(), "text/xml", "<a/>"))));
    EXPECT_TRUE(c.IsAwaitingReply());
    Ref<RemoteIO> first = c.GetConnection();
    Ref<Response> r = c.CollectResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetStatus(), 200u);
    EXPECT_EQ(Body(r).find("POST /echo HTTP/1.1\n"), 0u) << Body(r);
    EXPECT_EQ(Body(r).substr(Body(r).size() - 4), "<a/>");
    EXPECT_FALSE(c.IsAwaitingReply());
    EXPECT_FALSE(c.CollectResponse()) << "collected once";

    // A reply that is not there yet is waited for.
    ASSERT_TRUE(c.SendWithoutWaiting(get("/slow?delay=0.5")));
    EXPECT_EQ(c.GetConnection(), first) << "the same connection again";
    EXPECT_EQ(Body(c.CollectResponse()), "late");

    // Sent again while a reply is awaited: that one is read and dropped first.
    ASSERT_TRUE(c.SendWithoutWaiting(get("/echo/first")));
    ASSERT_TRUE(c.SendWithoutWaiting(get("/echo/second")));
    EXPECT_EQ(Body(c.CollectResponse()).find("GET /echo/second "), 0u);
    ASSERT_TRUE(c.SendWithoutWaiting(get("/echo/third")));
    EXPECT_EQ(Body(Get(c, server->Url("/echo/fourth"))).find("GET /echo/fourth "), 0u);
    EXPECT_FALSE(c.IsAwaitingReply());

    struct Row {
        const char* name;
        const char* path;
        uint32_t timeout;
        int32_t netCode;  // 0: an HTTP error is thrown
        uint32_t httpCode;
    } rows[] = {
        {"a server that hangs up", "/hangup", 30, WSAECONNRESET, 0},
        {"no reply within the time-out", "/slow?delay=3", 1, 0, 408},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        c.SetTimeout(row.timeout);
        ASSERT_TRUE(c.SendWithoutWaiting(get(row.path)));
        try {
            c.CollectResponse();
            ADD_FAILURE() << "no error";
        } catch (Ref<NetError>& e) {
            EXPECT_EQ(e->GetCode(), row.netCode);
        } catch (Ref<HttpError>& e) {
            EXPECT_EQ(row.netCode, 0);
            EXPECT_EQ(e->GetCode(), static_cast<int32_t>(row.httpCode));
        }
        EXPECT_FALSE(c.GetConnection());
        EXPECT_FALSE(c.IsAwaitingReply());
        c.SetTimeout(30);
        EXPECT_EQ(Body(Get(c, server->Url("/echo"))).find("GET /echo"), 0u);
    }
    // A reply after which the server closes: read whole, the next request
    // goes out on a new connection.
    ASSERT_TRUE(c.SendWithoutWaiting(get("/closeafter")));
    EXPECT_EQ(Body(c.CollectResponse()), "dropped");
    ASSERT_TRUE(c.SendWithoutWaiting(get("/echo/after")));
    EXPECT_EQ(Body(c.CollectResponse()).find("GET /echo/after "), 0u);
}

TEST_F(PlainHttp, ReplyLargerThanTheLimitIsRefused) {
    Connector c(server->Url("/").c_str(), Ref<Address>());
    uint32_t old = GetMaxContentLength();
    SetMaxContentLength(4096);
    try {
        Get(c, server->Url("/big?length=2000000000"));
        ADD_FAILURE() << "a 2 GB body was accepted";
    } catch (Ref<NetError>& e) {
        EXPECT_EQ(e->GetCode(), WSAEMSGSIZE);
    }
    SetMaxContentLength(old);
    EXPECT_EQ(Body(Get(c, server->Url("/echo"))).find("GET /echo"), 0u);
}

TEST_F(PlainHttp, ProxyGetsTheWholeUrl) {
    // The test server stands in for a proxy: the request line carries the URL.
    Connector c("http://far.example:81/", Ref<Address>(new Address("127.0.0.1", static_cast<uint16_t>(server->port))));
    Ref<Request> r(new Request("GET", "http://far.example:81/echo?q=1"));
    std::string body = Body(c.Send(r));
    EXPECT_EQ(body.find("GET http://far.example:81/echo?q=1 HTTP/1.1"), 0u) << body;
    EXPECT_NE(body.find("Host: far.example:81"), std::string::npos);
}

TEST(Connector, RefusedAndInvalidTargets) {
    nettest::Listener probe;
    std::string url = "http://127.0.0.1:" + std::to_string(probe.port) + "/";
    close(probe.fd);
    probe.fd = socket(AF_INET, SOCK_STREAM, 0);
    Connector c(url.c_str(), Ref<Address>());
    try {
        Get(c, url + "x");
        ADD_FAILURE();
    } catch (Ref<NetError>& e) {
        EXPECT_EQ(e->GetCode(), WSAECONNREFUSED);
    }
    EXPECT_FALSE(c.GetConnection());
    Connector bad("not a url", Ref<Address>());
    EXPECT_THROW(bad.Connect(), Ref<NetError>);
}

// A refused connection keeps its socket for the next attempt (a runner
// tries every second while its server is down): the attempts hold one
// descriptor between them, and the same connector connects once the server
// listens; Disconnect lets the kept socket go.
TEST(Connector, RefusedAttemptsKeepOneSocketAndConnectOnceTheServerListens) {
    auto descriptors = [] {
        std::filesystem::directory_iterator listing("/proc/self/fd");
        return static_cast<int>(std::distance(begin(listing), end(listing)));
    };
    uint16_t port;
    {
        nettest::Listener probe;
        port = probe.port;
    }
    ASSERT_NE(port, 0);
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    int before = descriptors();
    {
        Connector c(url.c_str(), Ref<Address>());
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            Ref<NetError> error;
            EXPECT_FALSE(c.TryConnect(&error));
            ASSERT_TRUE(error);
            EXPECT_EQ(error->GetCode(), WSAECONNREFUSED);
            EXPECT_FALSE(c.GetConnection());
            EXPECT_LE(descriptors(), before + 1);
        }

        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        Ref<NetError> error;
        EXPECT_TRUE(c.TryConnect(&error));
        EXPECT_FALSE(error);
        ASSERT_TRUE(c.GetConnection());
        int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);
        const char hello[] = "hello";
        EXPECT_EQ(c.GetConnection()->Write(reinterpret_cast<const unsigned char*>(hello), 5), 5u);
        char got[8] = {};
        EXPECT_EQ(recv(accepted, got, sizeof got, 0), 5);
        EXPECT_STREQ(got, "hello");
        c.Disconnect();
        close(accepted);
        close(listener);
        EXPECT_EQ(descriptors(), before);
    }
    EXPECT_EQ(descriptors(), before);
}
