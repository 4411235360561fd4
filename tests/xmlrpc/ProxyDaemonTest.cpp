// The remote methods that carry service definitions, and the pair of a
// definition with its status.
#include "RpcTestSupport.h"
#include "remote/DaemonTypes.h"
#include "remote/Proxy.h"

using namespace Net::XMLRPC;
using Proxy::_Kestrevane;
using rpctest::Doc;
using rpctest::Text;
using rpctest::Xml;

namespace {

TString<wchar_t> W(const char* utf8) { return FromUtf8(utf8); }

// Stops a call before it is sent, so the integer methods can be tested without a result while the
// server is up and answering.
class Skipper : public _Kestrevane {
public:
    using _Kestrevane::_Kestrevane;
    void OnBeforeCall(const char*, Ref<Params>, bool* skip) override { *skip = true; }
};

}  // namespace

TEST(DaemonWithStatusForm, PartsAreWrittenOnlyWhenSetAndKeptWhenMissing) {
    Kestrevane::DaemonWithStatus empty;
    // With neither part set the element closes itself, so a missing daemon or status leaves no
    // empty tag behind.
    EXPECT_EQ(Xml(&empty), "<DaemonWithStatus />");
    EXPECT_TRUE(empty.IsKindOf("Pair"));
    // The kind test accepts the base name "Pair" and ignores case, as the lower-case name shows.
    EXPECT_TRUE(empty.IsKindOf("daemonwithstatus"));

    Kestrevane::DaemonWithStatus pair;
    pair.SetDaemon(new Sprocklet::Daemon());
    Ref<Kestrevane::DaemonStatus> status = new Kestrevane::DaemonStatus();
    status->State = 4;
    pair.SetStatus(status);
    std::string xml = Xml(&pair);
    // Position 0 fixes the daemon as the first child. The text between it and the status is left
    // open, because the daemon writes its own content there.
    EXPECT_EQ(xml.find("<DaemonWithStatus><Daemon"), 0u) << xml;
    // The closing tag in the searched text fixes the status as the last child. Its Children
    // element is written even when empty.
    EXPECT_NE(xml.find("<DaemonStatus State=\"4\"><Children /></DaemonStatus></DaemonWithStatus>"), std::string::npos);

    Doc doc("<DaemonWithStatus><Daemon/></DaemonWithStatus>");
    Kestrevane::DaemonWithStatus read;
    ASSERT_TRUE(read.Load(doc.Root()));
    EXPECT_TRUE(read.GetDaemon());
    EXPECT_FALSE(read.GetStatus());
    // Loading also links the child back to its holder: the owner is the pair on the stack,
    // compared by address.
    EXPECT_EQ(read.GetDaemon()->GetOwner(), &read);
}

class ProxyDaemons : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(server.port, 0) << "the scripted server did not start"; }
    rpctest::RpcServer server;
};

TEST_F(ProxyDaemons, MethodsCarryTheDefinitionAsItsDocument) {
    Ref<_Kestrevane> proxy = new _Kestrevane(server.Url().c_str());
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    daemon->SetDefinition(new Sprocklet::Definition());
    try {
        proxy->RegisterDaemon(daemon);
        proxy->UnRegisterDaemon(daemon);
        EXPECT_EQ(proxy->InstallDaemon(W("host"), daemon), 0);
        EXPECT_EQ(proxy->UpdateDaemon(W("host"), daemon), 0);
        // The 7 differs from both the 0 of the calls above and the -1 used for no result, so it
        // can only come from the decoded reply.
        EXPECT_EQ(proxy->RemoveDaemon(W("host"), daemon), 7);

        Ref<ObjArray<Ref<Sprocklet::Daemon>>> daemons = proxy->GetDaemons(W("host"), TStrings<wchar_t>());
        ASSERT_EQ(daemons->GetCount(), 2u);  // the "Service" item is not a Daemon
        EXPECT_TRUE((*daemons)[0]->GetDefinition());
        EXPECT_FALSE((*daemons)[1]->GetDefinition());

        Ref<ObjArray<Ref<Kestrevane::DaemonWithStatus>>> listed =
            proxy->GetDaemonsWithStatus(W("host"), TStrings<wchar_t>(L"one"));
        ASSERT_EQ(listed->GetCount(), 1u);
        ASSERT_TRUE((*listed)[0]->GetDaemon());
        EXPECT_TRUE((*listed)[0]->GetDaemon()->GetDefinition());
        ASSERT_TRUE((*listed)[0]->GetStatus());
        EXPECT_EQ((*listed)[0]->GetStatus()->State, 4u);
    } catch (Ref<Exception>& fault) {
        // A fault is thrown as a Ref, not as a standard exception, so it is caught here to put its
        // code and text in the failure message.
        ADD_FAILURE() << "fault " << fault->GetFaultCode() << ": " << Text(fault->GetFaultString());
    }
}

TEST_F(ProxyDaemons, IntegerMethodsGiveMinusOneWithoutAResult) {
    Ref<Skipper> skipped = new Skipper(server.Url().c_str());
    // The skipped call gives -1 and not 0, because 0 is an ordinary result of InstallDaemon.
    EXPECT_EQ(skipped->InstallDaemon(W("host"), new Sprocklet::Daemon()), -1);

    Ref<_Kestrevane> failing = new _Kestrevane(server.Url("/status500/").c_str());
    // The base hooks neither throw nor ask for a retry on an HTTP error, so the caller sees only
    // the -1.
    EXPECT_EQ(failing->UpdateDaemon(W("host"), new Sprocklet::Daemon()), -1);
    // Array methods return an empty array on failure rather than null, which is why GetCount can
    // be called on the result directly.
    EXPECT_EQ(failing->GetDaemons(W("host"), TStrings<wchar_t>())->GetCount(), 0u);

    // A reply of another kind than "int" gives -1 as well.
    Ref<_Kestrevane> other = new _Kestrevane(server.Url("/echo/").c_str());
    EXPECT_EQ(other->RemoveDaemon(W("host"), new Sprocklet::Daemon()), -1);
}
