// The server's HTTP and XML-RPC messages, request parsing from bytes, handler
// paths and routing, without sockets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "Framework/Serializable.h"
#include "net/xmlrpc/Encoding.h"
#include "remote/ConfigTypes.h"
#include "server/net/ConfigObjects.h"
#include "server/net/ServiceWebServer.h"
#include "server/net/WebServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace {

using namespace Net::HTTP;

Ref<Data> Bytes(const std::string& s) { return new Data(s.data(), static_cast<uint32_t>(s.size())); }

// The size is passed along with the pointer, so zero bytes in the data survive and no terminator
// is needed.
std::string Text(Ref<Data> d) { return std::string(reinterpret_cast<const char*>(d->GetBytes()), d->GetSize()); }

TEST(ServerMessages, WritesResponsesWithStatusLinesAndCookies) {
    EXPECT_STREQ("Request Time-out", GetStatusText(408));
    EXPECT_STREQ("HTTP Version not supported", GetStatusText(505));
    // A code without a known text gives an empty string, not null. The status line below keeps the
    // space after the code even then: "HTTP/1.1 299 ", then the line end.
    EXPECT_STREQ("", GetStatusText(299));
    EXPECT_EQ(0u, Text(Response(299).ToData()).find("HTTP/1.1 299 \r\n"));

    // The length 5 leaves out the literal's terminating zero, which would otherwise be sent and
    // counted in Content-Length.
    Ref<Buffer<unsigned char>> body = new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>("hello"), 5);
    Response response("text/plain", body);
    Ref<Cookie> cookie = new Cookie("__SESSION_ID__", "ID", "/", 0, "", "Session Cookie", true, 0);
    cookie->m_httpOnly = true;
    response.AddCookie(cookie);
    std::string wire = Text(response.ToData());
    // Position 0 with the whole line spelled out pins two things: Set-Cookie follows the status
    // line directly, and the cookie's "Session Cookie" text, zero values and empty string leave no
    // attribute on the wire.
    EXPECT_EQ(0u, wire.find("HTTP/1.1 200 OK\r\nSet-Cookie: __SESSION_ID__=ID; Path=/; Secure; HttpOnly\r\n")) << wire;
    EXPECT_NE(std::string::npos, wire.find("\r\nContent-Length: 5\r\n"));
    EXPECT_NE(std::string::npos, wire.find("\r\nContent-Type: text/plain\r\n"));
    // Nine characters from the end: four for the two line ends that close the headers, five for
    // "hello". So nothing follows the body, and no earlier blank line cuts the headers short.
    EXPECT_EQ(wire.size() - 9, wire.find("\r\n\r\nhello"));

    // The lookup takes the extension without a dot and ignores its case; an unknown one falls back
    // to text/plain.
    EXPECT_EQ(std::string("text/html"), GetMimeType(L"HTML").GetString());
    EXPECT_EQ(std::string("text/plain"), GetMimeType(L"no-such-type").GetString());

    // The inputs leave one, two or no bytes over after groups of three, which gives "==", "=" or
    // no padding; "foobar" is two whole groups.
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const Row& row : rows) {
        Ref<Buffer<char>> encoded = Base64Encode(new Buffer<char>(row.in, static_cast<uint32_t>(strlen(row.in))));
        // The encoded buffer may hold a null pointer when it is empty, and a std::string must not
        // be built from null even with length 0.
        EXPECT_EQ(row.out, std::string(encoded->GetData() ? encoded->GetData() : "", encoded->GetCount())) << row.in;
    }
    // No buffer in gives no buffer out, unlike an empty buffer, which gives an object with count
    // 0.
    EXPECT_FALSE(Base64Encode(Ref<Buffer<char>>()));
}

TEST(ServerMessages, ParsesRequestsFromTheFrontOfTheData) {
    // Two requests lie back to back, as on a kept connection, with one stray byte behind them. The
    // second body's length of 18 ends after the last "a=2", so "!" belongs to neither.
    Ref<Data> data = Bytes(
        "get /a/b.html?x=1 HTTP/1.1\r\nHost: h\r\nCookie: __SESSION_ID__=abc; other=1\r\nContent-Length: 3\r\n\r\nxyz"
        "POST /form HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 18\r\n\r\n"
        "a=1&b=x%20y&c&&a=2!");
    // Parsing takes the request's bytes off the front of the shared data, so the order of these
    // constructions matters. With no RemoteIO there is nowhere to fetch more bytes from.
    Ref<Request> first = new Request(nullptr, Ref<RemoteIO>(), data);
    // The request line says "get"; the method is stored in capitals.
    EXPECT_EQ(std::string("GET"), first->GetMethod().GetString());
    EXPECT_EQ(std::string("HTTP/1.1"), first->m_version.GetString());
    // The path ends at the last slash and the rest is the resource, without the query. The request
    // line names no host, so the one in the URL comes from the Host header.
    EXPECT_EQ(std::string("/a/"), first->GetURL()->m_path.GetString());
    EXPECT_EQ(std::string("b.html"), first->GetURL()->m_resource.GetString());
    EXPECT_EQ(std::string("h"), first->GetURL()->m_host.GetString());
    EXPECT_EQ(std::string("HTTP://h/a/b.html?x=1"), first->GetURL()->m_text.GetString());
    EXPECT_EQ("xyz", Text(first->GetData()));
    ASSERT_TRUE(first->GetCookie("__SESSION_ID__"));
    EXPECT_EQ(std::string("abc"), first->GetCookie("__SESSION_ID__")->GetValue().GetString());
    // Cookie names are matched with regard to case, unlike the method above.
    EXPECT_FALSE(first->GetCookie("__session_id__"));

    Ref<Request> second = new Request(nullptr, Ref<RemoteIO>(), data);
    EXPECT_EQ(std::string("POST"), second->GetMethod().GetString());
    // "a" is sent twice, as 1 and then 2; the later value wins.
    EXPECT_EQ(std::string("2"), second->m_parameters.Find("a").GetString());
    EXPECT_EQ(std::string("x y"), second->m_parameters.Find("b").GetString());
    EXPECT_TRUE(second->m_parameters.Contains("c"));
    // The three are a, b and c: the repeated "a" adds no entry, nor does the empty piece between
    // the two ampersands, while "c" counts without an equals sign.
    EXPECT_EQ(3u, second->m_parameters.GetCount());
    // What follows the body stays for the next request.
    EXPECT_EQ("!", Text(data));
    // An incomplete request with nothing more to read is refused.
    EXPECT_THROW(Request(nullptr, Ref<RemoteIO>(), data), Ref<HttpError>);
}

TEST(ServerMessages, WritesAndReadsXmlRpcServerMessages) {
    using namespace Net::XMLRPC;
    std::string callText =
        "<?xml version=\"1.0\"?><methodCall><methodName>Add</methodName><params>"
        "<param><value><int>1</int></value></param><param><value><string>two</string></value></param>"
        "</params></methodCall>";
    Ref<Buffer<unsigned char>> body =
        new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(callText.data()), static_cast<uint32_t>(callText.size()));
    Ref<Net::HTTP::Request> carrier = new Net::HTTP::Request("POST", "http://h/xmlrpc/");
    Ref<Net::XMLRPC::Request> call = Net::XMLRPC::Request::Parse(carrier, body);
    EXPECT_EQ(std::string("Add"), call->GetMethodName().GetString());
    ASSERT_EQ(2u, call->GetParams()->GetCount());
    EXPECT_EQ(1, Strict::ValueToInt(call->GetParams()->GetParam(0)->GetValue())->Get());
    EXPECT_EQ(std::wstring(L"two"), Strict::ValueToString(call->GetParams()->GetParam(1)->GetValue())->GetString());
    EXPECT_EQ(carrier, call->GetHttpRequest());
    // The carrier was made from a method and a URL, not read from a connection, so there is no
    // RemoteIO to hand on. A call without any carrier also answers null.
    EXPECT_FALSE(call->GetRemoteIO());
    EXPECT_FALSE(Net::XMLRPC::Request().GetRemoteIO());

    std::string replyText = "<methodResponse><params/></methodResponse>";
    Ref<Buffer<unsigned char>> notACall =
        new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(replyText.data()), static_cast<uint32_t>(replyText.size()));
    // Well-formed XML with another root element still yields a request object, so a caller has to
    // look at the method name to tell that it was no call.
    EXPECT_TRUE(Net::XMLRPC::Request::Parse(carrier, notACall)->GetMethodName().IsEmpty());

    Ref<Net::XMLRPC::Response> fault = new Net::XMLRPC::Response(Net::XMLRPC::Exception::Create(5, L"no such service"));
    // Parameters are set beside the fault on purpose: an XML-RPC response carries one or the
    // other, and the fault must win.
    fault->SetParams(new Params());
    // Cookies travel in the HTTP headers; neither the name nor the value may leak into the XML
    // text.
    fault->GetCookies()->Add(new Cookie("SP_AUTH", "secret-token", "/", 0, "", "", false, 0));
    std::string xml = fault->ToXmlText().GetString();
    EXPECT_NE(std::string::npos, xml.find("<name>faultCode</name><value><int>5</int></value>")) << xml;
    EXPECT_NE(std::string::npos, xml.find("<string>no such service</string>"));
    EXPECT_EQ(std::string::npos, xml.find("<params"));
    EXPECT_EQ(std::string::npos, xml.find("SP_AUTH"));
    EXPECT_EQ(std::string::npos, xml.find("secret-token"));
    EXPECT_EQ(std::string("<?xml version=\"1.0\" ?><methodResponse />"),
              std::string(Net::XMLRPC::Response().ToXmlText().GetString()));

    // The array's element type is the base class, yet each object must be written under the name
    // of its own class.
    ObjArray<Ref<Kestrevane::Socket>> sockets;
    sockets.Add(new Kestrevane::Socket());
    sockets.Add(new Kestrevane::SecureSocket());
    std::string array = ObjectsToValue(&sockets)->GetText().GetString();
    // Each object becomes a string value holding its XML in escaped form, without an XML
    // declaration of its own.
    EXPECT_EQ(0u, array.find("<array><data><value><string>&lt;Socket&gt;")) << array;
    EXPECT_NE(std::string::npos, array.find("</value><value><string>&lt;SecureSocket&gt;"));
    EXPECT_EQ(std::string::npos, array.find("&lt;?xml"));
}

TEST(ServerRouting, NormalisesPathsAndFindsTheLongestWholeSegmentPrefix) {
    // A missing slash is added at either end, a lone slash is not doubled, and an empty path stays
    // empty.
    struct Norm {
        const wchar_t* in;
        const wchar_t* out;
    } paths[] = {{L"app", L"/app/"}, {L"/", L"/"}, {L"/a/b", L"/a/b/"}, {L"", L""}};
    for (const Norm& n : paths) EXPECT_EQ(std::wstring(n.out), Handler::Path(n.in, L"").GetPath().GetString());

    // The server has no bindings and is never started; only its table of handlers is used.
    Ref<Net::SocketBindings> none = new Net::SocketBindings();
    Ref<Net::HTTP::WebServer> server = new Net::HTTP::WebServer(*none, Ref<FileSystem::Path>());
    server->AddHandler(new Handler::Path(L"/", L"/srv/root"));
    server->AddHandler(new Handler::Path(L"/xmlrpc/kestrevane/", L"/srv/rpc"));
    server->AddHandler(new Handler::Path(L"/app/", L"/srv/app1"));
    server->AddHandler(new Handler::Path(L"/App/", L"/srv/app2"));  // replaces /app/
    server->AddHandler(new Handler::Path(L"", L"/srv/ignored"));
    // "/xmlrpc/" is shorter than the handler's path and "/apple/" only shares letters with
    // "/app/", so both fall to the root. Case is ignored, and the empty segments in "//app//x/"
    // are skipped.
    struct Row {
        const char* folder;
        const wchar_t* handler;
    } rows[] = {
        {"/XMLRPC/Kestrevane/", L"/srv/rpc/"}, {"/xmlrpc/", L"/srv/root/"},        {"/app/x/y/", L"/srv/app2/"},
        {"/apple/", L"/srv/root/"},            {"//app//x/", L"/srv/app2/"},        {"/", L"/srv/root/"},
    };
    for (const Row& row : rows) {
        Ref<VirtualHandler> h = server->FindHandler(row.folder);
        ASSERT_TRUE(h) << row.folder;
        Ref<Handler::Path> path = Ref<Handler::Path>::CastFrom(h);
        // The resource folders were given without a closing slash and come back with one, as
        // "/srv/rpc" does.
        EXPECT_EQ(std::wstring(row.handler), path->GetResourcePath()->GetFullPath().GetString()) << row.folder;
    }
    Ref<Net::HTTP::WebServer> bare = new Net::HTTP::WebServer(*none, Ref<FileSystem::Path>());
    bare->AddHandler(new Handler::Path(L"/app/", L"/srv/app"));
    // Without a handler for "/" nothing catches the rest, so the result is null and callers must
    // be ready for it.
    EXPECT_FALSE(bare->FindHandler("/other/"));
    EXPECT_FALSE(bare->FindHandler(""));
}

TEST(ServerRouting, MakesBindingsAndHandlersOfTheConfiguration) {
    Kestrevane::SecureSocket secure;
    secure.Address = "*";
    secure.Port = 1020;
    secure.Certificate = "/etc/kv/ssl.pem";
    secure.Password = "pw";
    Ref<Net::SocketBinding> binding = Kestrevane::CreateBinding(secure);
    ASSERT_TRUE(binding);
    EXPECT_TRUE(binding->IsSecure());
    // The configured "*" becomes an empty address in the binding.
    EXPECT_TRUE(binding->GetAddress().IsEmpty());
    EXPECT_EQ(1020, binding->GetPort());
    EXPECT_EQ(std::string("/etc/kv/ssl.pem"), binding->GetCertificate().GetString());
    Kestrevane::Socket plain;
    plain.Address = "127.0.0.1";
    // The highest TCP port is 65535; a number beyond it gives no binding at all instead of being
    // cut to 16 bits (70000 would become 4464).
    plain.Port = 70000;
    EXPECT_FALSE(Kestrevane::CreateBinding(plain));

    Kestrevane::VirtualPath path;
    path.Path = L"www";
    path.ResourcePath = L"/srv/www";
    Ref<VirtualHandler> handler = Kestrevane::CreateHandler(path);
    ASSERT_TRUE(handler);
    EXPECT_STREQ("Path", handler->GetClassName());
    EXPECT_EQ(std::wstring(L"/www/"), handler->GetPath().GetString());
    Kestrevane::VirtualApp app;
    app.Path = L"/services/";
    // No module lies at this path, yet a handler is still made; it merely reports that it is not
    // loaded.
    app.ModulePath = L"/nowhere/services.app";
    Ref<VirtualHandler> appHandler = Kestrevane::CreateHandler(app);
    ASSERT_TRUE(appHandler);
    EXPECT_TRUE(appHandler->IsKindOf("App"));
    EXPECT_FALSE(Ref<Handler::App>::CastFrom(appHandler)->IsLoaded());
}

}  // namespace

namespace {

// Told on the connections' threads, read by the test's.
class Counts : public WebServerEventHandler {
public:
    void OnConnectionCount(unsigned count) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_reported.push_back(count);
    }
    // Returns a copy made under the lock, so the test can compare it while connection threads go
    // on adding.
    std::vector<unsigned> Reported() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_reported;
    }

private:
    std::mutex m_lock;
    std::vector<unsigned> m_reported;
};

TEST(ServiceWebServer, ReportsTheClientCountAndMakesItsLogFolder) {
    kvtest::TempDir folder("web");
    std::string dir = folder.Path();
    // Declared outside the inner block because the server holds a plain pointer to it: it has to
    // outlive the server, and it is read once more after the block.
    Counts counts;
    Ref<Net::SocketBindings> bindings = new Net::SocketBindings();
    // Port 0 lets the system pick a free port, so the real one has to be asked of the server after
    // Start.
    bindings->Add(new Net::SocketBinding("127.0.0.1", 0, SOCK_STREAM, false, "", ""));
    {
        // The leading colons pick the global WebServer; the plain name would clash with the one
        // from Net::HTTP.
        Ref<::WebServer> server = new ::WebServer(&counts, *bindings,
                                              new FileSystem::Path(TString<char>((dir + "/Logs/Web").c_str()).ToWide().GetString()));
        server->Start();
        struct stat st;
        EXPECT_EQ(0, stat((dir + "/Logs/Web").c_str(), &st));
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(server->GetPort(0));
        ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
        // connect can succeed before the server has accepted the connection, so the test waits
        // until the client is counted before it closes its end.
        WaitFor([&] { return server->GetClientCount() == 1; }, 5000, 10);
        close(fd);
        // The disconnect is noticed on another thread; leaving the block at once could stop the
        // server before its second report.
        WaitFor([&] { return counts.Reported().size() >= 2; }, 5000, 10);
    }
    // Not yet counted at CreateConnection; none left after the disconnect.
    EXPECT_EQ((std::vector<unsigned>{0, 0}), counts.Reported());
}

}  // namespace
