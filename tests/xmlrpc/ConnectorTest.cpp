// The XML-RPC connector against the scripted Python server: a fault is
// thrown as the fault, any status but 200 as an HTTP error holding the reply,
// a body that is not XML gives an empty response, and a connection that
// cannot be opened throws the network error on every call.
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
