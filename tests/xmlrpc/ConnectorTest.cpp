// The XML-RPC connector against the scripted Python server: a fault is
// thrown as the fault, any status but 200 as an HTTP error holding the reply,
// a body that is not XML gives an empty response, and a connection that
// cannot be opened throws the network error on every call; and every call
// writes the same bytes.
#include <poll.h>
#include <sys/socket.h>

#include <zlib.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "RpcTestSupport.h"
#include "net/xmlrpc/Connector.h"
#include "net/xmlrpc/Encoding.h"

using namespace Net::XMLRPC;
using rpctest::Text;

namespace {
Ref<Request> WakeCall() {
    Ref<Params> params = new Params();
    params->AddValue(StringToValue(FromUtf8("host")));
    return new Request(TString<char>("Wake"), params);
}

// Reads one request from a raw connection: its head, then as many bytes as it
// announces; what came after stays in pending. False when the connection
// ends or nothing comes for 20 s.
bool ReadRequest(int fd, std::string& pending, std::string& request) {
    for (;;) {
        size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t at = pending.find("Content-Length: ");
            size_t length = at < end ? std::stoul(pending.substr(at + 16)) : 0;
            if (pending.size() >= end + 4 + length) {
                request = pending.substr(0, end + 4 + length);
                pending.erase(0, end + 4 + length);
                return true;
            }
        }
        pollfd readable{fd, POLLIN, 0};
        char buffer[4096];
        ssize_t n = poll(&readable, 1, 20000) > 0 ? recv(fd, buffer, sizeof buffer, 0) : -1;
        if (n <= 0) return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
}
}  // namespace

TEST(XmlRpcConnector, RepliesFaultsAndStatuses) {
    rpctest::RpcServer server;
    ASSERT_NE(server.port, 0);

    Connector ok(server.Url().c_str());
    Ref<Response> reply = ok.Call(WakeCall());
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->GetFault());
    ASSERT_TRUE(reply->GetParams());
    EXPECT_TRUE(ValueToBool(reply->GetParams()->GetParam(0)->GetValue())->Get());

    Connector fault(server.Url("/fault/").c_str());
    try {
        fault.Call(WakeCall());
        ADD_FAILURE() << "no fault thrown";
    } catch (Ref<Exception>& e) {
        EXPECT_EQ(e->GetFaultCode(), 4);
    }

    Connector status(server.Url("/status500/").c_str());
    try {
        status.Call(WakeCall());
        ADD_FAILURE() << "no HTTP error thrown";
    } catch (Ref<Net::HTTP::HttpError>& e) {
        EXPECT_EQ(e->GetCode(), 500);
        ASSERT_TRUE(e->GetResponse());
        Ref<Net::HTTP::Data> body = e->GetResponse()->GetData();
        ASSERT_TRUE(body);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(body->GetBytes()), body->GetSize()), "server trouble");
    }

    Connector notXml(server.Url("/notxml/").c_str());
    Ref<Response> empty = notXml.Call(WakeCall());
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->GetParams());
    EXPECT_FALSE(empty->GetFault());
}

TEST(XmlRpcConnector, UnreachableServerThrowsOnEveryCall) {
    int port;
    {
        nettest::Listener listener;
        port = listener.port;
    }
    Connector connector(("http://127.0.0.1:" + std::to_string(port) + "/xmlrpc/kestrevane/").c_str());
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            connector.Call(WakeCall());
            ADD_FAILURE() << "no network error thrown";
        } catch (Ref<Net::HTTP::HttpError>&) {
            ADD_FAILURE() << "an HTTP error instead of a network error";
        } catch (Ref<Net::NetError>& e) {
            EXPECT_EQ(e->GetCode(), 10061);  // WSAECONNREFUSED
        }
    }
}

// What a connector writes for a call, byte for byte, on a kept-alive
// connection to a raw listener: the request line, every field in its
// order, the cookie the server set on the first reply, the date's form and
// the document. Calls that wait for their reply and posts collected later
// write the same bytes.
TEST(XmlRpcConnector, EveryCallWritesTheSameBytes) {
    nettest::Listener listener;
    ASSERT_NE(listener.port, 0);
    const std::string reply = "<?xml version=\"1.0\"?><methodResponse><params><param><value><boolean>1</boolean>"
                              "</value></param></params></methodResponse>";
    const int kCalls = 4;
    std::vector<std::string> received;
    std::thread server([&] {
        int fd = listener.Accept();
        if (fd < 0) return;
        std::string pending;
        for (int call = 0; call < kCalls; ++call) {
            std::string request;
            if (!ReadRequest(fd, pending, request)) {
                close(fd);
                return;
            }
            received.push_back(request);
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                               std::to_string(reply.size()) + "\r\n";
            if (call == 0) head += "Set-Cookie: session=abc; Path=/\r\n";
            std::string answer = head + "\r\n" + reply;
            if (send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) break;
        }
        close(fd);
    });

    std::string url = "http://127.0.0.1:" + std::to_string(listener.port) + "/xmlrpc/kestrevane/";
    Connector connector(url.c_str());
    for (int call = 0; call < kCalls; ++call) {
        SCOPED_TRACE(call);
        Ref<Response> answer;
        if (call % 2 == 0) {
            answer = connector.Call(WakeCall());
        } else {
            ASSERT_TRUE(connector.Post(WakeCall()));
            answer = connector.CollectReply();
        }
        ASSERT_TRUE(answer);
        ASSERT_TRUE(answer->GetParams());
        EXPECT_TRUE(ValueToBool(answer->GetParams()->GetParam(0)->GetValue())->Get());
    }
    server.join();
    ASSERT_EQ(received.size(), static_cast<size_t>(kCalls));

    std::string document = Text(WakeCall()->ToXmlText());
    std::regex date("\r\nDate: [A-Z][a-z]{2}, [1-9][0-9]? [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n");
    for (int call = 0; call < kCalls; ++call) {
        SCOPED_TRACE(call);
        std::string bytes = received[call];
        std::smatch found;
        ASSERT_TRUE(std::regex_search(bytes, found, date)) << bytes;
        bytes.replace(static_cast<size_t>(found.position(0)), static_cast<size_t>(found.length(0)), "\r\nDate: -\r\n");
        std::string expected = "POST /xmlrpc/kestrevane/ HTTP/1.1\r\n" +
                               std::string(call > 0 ? "Cookie: session=abc\r\n" : "") +
                               "Connection: Keep-Alive\r\n"
                               "Date: -\r\n"
                               "Content-Length: " + std::to_string(document.size()) + "\r\n"
                               "Content-Type: text/xml\r\n"
                               "Accept: */*\r\n"
                               "Accept-Encoding: gzip\r\n"
                               "Accept-Language: ISO-8859-1\r\n"
                               "Host: 127.0.0.1:" + std::to_string(listener.port) + "\r\n"
                               "User-Agent: " + Text(Net::HTTP::GetUserAgent()) + "\r\n"
                               "\r\n" + document;
        EXPECT_EQ(bytes, expected);
    }
}

// Posts collected later whose answers repeat or change: an answer the same as
// the last one gives the same result, a changed one its own, and a fault is
// thrown every time it comes, also twice in a row and between equal answers.
TEST(XmlRpcConnector, CollectedAnswersThatRepeatOrChange) {
    nettest::Listener listener;
    ASSERT_NE(listener.port, 0);
    auto boolean = [](int value) {
        return "<?xml version=\"1.0\"?><methodResponse><params><param><value><boolean>" + std::to_string(value) +
               "</boolean></value></param></params></methodResponse>";
    };
    const std::string fault =
        "<?xml version=\"1.0\"?><methodResponse><fault><value><struct><member><name>faultCode</name><value><int>4"
        "</int></value></member><member><name>faultString</name><value><string>no</string></value></member>"
        "</struct></value></fault></methodResponse>";
    // Each answer, and whether it is a fault (else the boolean it carries).
    const std::vector<std::pair<std::string, int>> answers = {
        {boolean(1), 1}, {boolean(1), 1}, {fault, -1}, {fault, -1}, {boolean(1), 1}, {boolean(0), 0}, {boolean(0), 0}};
    std::thread server([&] {
        int fd = listener.Accept();
        if (fd < 0) return;
        std::string pending;
        for (const auto& answer : answers) {
            std::string request;
            if (!ReadRequest(fd, pending, request)) {
                close(fd);
                return;
            }
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                std::to_string(answer.first.size()) + "\r\n\r\n" + answer.first;
            if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) break;
        }
        close(fd);
    });

    std::string url = "http://127.0.0.1:" + std::to_string(listener.port) + "/xmlrpc/kestrevane/";
    Connector connector(url.c_str());
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(connector.Post(WakeCall()));
        try {
            Ref<Response> answer = connector.CollectReply();
            ASSERT_NE(answers[i].second, -1) << "no fault thrown";
            ASSERT_TRUE(answer);
            ASSERT_TRUE(answer->GetParams());
            EXPECT_EQ(ValueToBool(answer->GetParams()->GetParam(0)->GetValue())->Get(), answers[i].second == 1);
        } catch (Ref<Exception>& e) {
            EXPECT_EQ(answers[i].second, -1) << "a fault thrown for an answer";
            EXPECT_EQ(e->GetFaultCode(), 4);
        }
    }
    server.join();
}

namespace {

std::string Packed(const std::string& text) {
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

// A call asks for its reply packed (as a browser does), and a reply that
// comes packed is unpacked before it is read: whole, in any case of the
// coding's name; a body that is not a whole gzip stream gives an empty
// response, like a body that is not XML; and one that unpacks to more than
// the client's largest body is refused, however small it came.
TEST(XmlRpcConnector, PackedRepliesAreUnpackedWithinTheLimit) {
    const std::string reply = "<?xml version=\"1.0\"?><methodResponse><params><param><value><boolean>1</boolean>"
                              "</value></param></params></methodResponse>";
    std::string whole = Packed(reply);
    std::string understated = whole;  // its trailer tells of one byte
    understated.replace(understated.size() - 4, 4, std::string("\x01\0\0\0", 4));
    struct Row {
        const char* name;
        const char* coding;
        std::string body;
        const char* result;  // "true", "empty" or "refused"
    } rows[] = {
        {"packed", "gzip", whole, "true"},
        {"packed, coding in capitals", "GZIP", whole, "true"},
        {"cut short", "gzip", whole.substr(0, whole.size() / 2), "empty"},
        {"not gzip", "gzip", reply, "empty"},
        {"its length told wrong at its end", "gzip", understated, "empty"},
        {"unpacks past the limit", "gzip", Packed(std::string(300000, ' ')), "refused"},
        {"as it is", nullptr, reply, "true"},
    };
    uint32_t most = Net::HTTP::GetMaxContentLength();
    Net::HTTP::SetMaxContentLength(200000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        nettest::Listener listener;
        ASSERT_NE(listener.port, 0);
        std::string request;
        std::thread server([&] {
            int fd = listener.Accept();
            if (fd < 0) return;
            std::string pending;
            if (ReadRequest(fd, pending, request)) {
                std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                     std::to_string(row.body.size()) + "\r\n" +
                                     (row.coding ? std::string("Content-Encoding: ") + row.coding + "\r\n" : "") +
                                     "\r\n" + row.body;
                (void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            // Until the client has its answer and closes.
            char byte;
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 20000) > 0) (void)!recv(fd, &byte, 1, 0);
            close(fd);
        });
        std::string url = "http://127.0.0.1:" + std::to_string(listener.port) + "/xmlrpc/kestrevane/";
        std::string got;
        {
            Connector connector(url.c_str());
            try {
                Ref<Response> answer = connector.Call(WakeCall());
                if (answer && answer->GetParams())
                    got = ValueToBool(answer->GetParams()->GetParam(0)->GetValue())->Get() ? "true" : "false";
                else if (answer && !answer->GetFault())
                    got = "empty";
            } catch (Ref<Net::NetError>& e) {
                got = e->GetCode() == WSAEMSGSIZE ? "refused" : "network error";
            }
        }
        server.join();
        EXPECT_EQ(got, row.result);
        EXPECT_NE(request.find("\r\nAccept-Encoding: gzip\r\n"), std::string::npos) << request;
    }
    Net::HTTP::SetMaxContentLength(most);
}
