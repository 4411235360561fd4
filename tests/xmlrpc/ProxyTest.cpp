// The client proxy against the scripted Python server: every remote method
// that carries no service definition with its name, parameters and decoded
// result; faults, HTTP and network errors with the hooks and up to three
// attempts; skipped calls; replies of the wrong shape; per-thread connectors.
#include <atomic>
#include <thread>

#include "RpcTestSupport.h"
#include "remote/Proxy.h"

using namespace Net::XMLRPC;
using Proxy::_Kestrevane;
using rpctest::Text;

namespace {

const char* const kJapanese = "\xe6\x97\xa5\xe6\x9c\xac";

TString<wchar_t> W(const char* utf8) { return FromUtf8(utf8); }

TStrings<wchar_t> List(std::initializer_list<const char*> items) {
    TStrings<wchar_t> list;
    for (const char* item : items) list.Add(FromUtf8(item));
    return list;
}

// A proxy whose hooks record what they see and ask for retries as told.
class Recorder : public _Kestrevane {
public:
    using _Kestrevane::_Kestrevane;
    // Runs before each attempt, not once per method, so a call retried twice raises the count by
    // three. It keeps the arguments of the latest attempt, and writes skip each time from the
    // flag.
    void OnBeforeCall(const char* method, Ref<Params> params, bool* skip) override {
        ++before;
        lastMethod = method;
        lastParams = params;
        *skip = skipCalls;
    }
    // Counts only calls that ended with a usable response: it stays 0 after a fault and after a
    // skipped call.
    void OnAfterCall(const char*, Ref<Response>) override { ++after; }
    // The counter goes up before the decision, so the first error sees 1. With retryNetUpTo at 5,
    // errors 1 to 4 ask for another round and the fifth does not, which makes five errors in all.
    // A null error is recorded as -1.
    void OnNetError(Ref<Net::NetError> error, bool* retry) override {
        ++netErrors;
        lastNetCode = error ? error->GetCode() : -1;
        *retry = retryAlways || (retryOnce && netErrors + httpErrors == 1) || netErrors < retryNetUpTo;
    }
    // Shares the retryOnce rule with the network hook: the sum of both counters must be 1, so only
    // the first failure of either kind is retried.
    void OnHttpError(Ref<Net::HTTP::HttpError> error, bool* retry) override {
        ++httpErrors;
        lastStatus = error->GetCode();
        *retry = retryAlways || (retryOnce && netErrors + httpErrors == 1);
    }

    bool skipCalls = false, retryAlways = false, retryOnce = false;
    // At 0 this asks for no retry, since the error count is already at least 1 when it is
    // compared.
    int retryNetUpTo = 0;
    int before = 0, after = 0, netErrors = 0, httpErrors = 0, lastStatus = 0, lastNetCode = 0;
    std::string lastMethod;
    // Null when the method takes no arguments, which is different from a list with no entries.
    Ref<Params> lastParams;
};

// A port on loopback where nothing listens.
int ClosedPort() {
    // The listener gets a port and gives it up when it goes out of scope on return. The number is
    // copied first, and connecting to it is then refused.
    nettest::Listener listener;
    int port = listener.port;
    return port;
}

}  // namespace

class ProxyCalls : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
    // against a server that is not there.
    void SetUp() override { ASSERT_NE(server.port, 0) << "the scripted server did not start"; }
    // Calls the server received so far.
    int Count() {
        // Uses a connector of its own, so asking for the count does not pass through the hooks of
        // the proxy under test. The tests rely on differences between two counts, and these
        // requests do not add to them: a skipped call gives a difference of 0.
        Net::HTTP::Connector http(server.Url("/").c_str(), Ref<Net::Address>());
        Ref<Net::HTTP::Response> r = http.Send(new Net::HTTP::Request("GET", server.Url("/count").c_str()));
        if (!r || !r->GetData()) return -1;
        // The body is a byte block with a size, so it is copied into a string to give atoi a
        // terminated text.
        return atoi(std::string(reinterpret_cast<const char*>(r->GetData()->GetBytes()), r->GetData()->GetSize()).c_str());
    }
    // Sets the body that the "/canned/" path answers with. It stays in force for later calls until
    // the next one is set, so one body can serve several methods.
    void SetCanned(const std::string& body) {
        Net::HTTP::Connector http(server.Url("/").c_str(), Ref<Net::Address>());
        http.Send(new Net::HTTP::POST(server.Url("/set-canned/").c_str(), "text/plain", body.c_str()));
    }
    // Runs f, reporting a fault's text as a failure.
    template <class F>
    void NoFault(const char* what, F f) {
        // A failed ASSERT inside f returns only from f, so the blocks after it in the same test
        // still run. The trace names the method the failure belongs to.
        SCOPED_TRACE(what);
        try {
            f();
        } catch (Ref<Exception>& fault) {
            ADD_FAILURE() << "fault " << fault->GetFaultCode() << ": " << Text(fault->GetFaultString());
        }
    }

    // googletest builds a new fixture for each test, so each one has its own server object and
    // canned replies do not carry over.
    rpctest::RpcServer server;
};

TEST_F(ProxyCalls, MethodsSendTheirNameAndParametersAndDecodeTheReply) {
    // One proxy serves all the calls below, so they also show that a call leaves it fit for the
    // next one.
    Ref<_Kestrevane> proxy = new _Kestrevane(server.Url().c_str());

    NoFault("UpdateStatus", [&] {
        Ref<Kestrevane::DaemonStatus> status = new Kestrevane::DaemonStatus();
        status->State = 4;
        status->SetMain(new Kestrevane::ProcessStatus());
        status->Main->Name = W("svc");
        proxy->UpdateStatus(W("svc"), status);
    });
    NoFault("Logon", [&] {
        // The password has letters outside ASCII, so the parameters as well as the reply must
        // survive the conversion between wide text and UTF-8.
        Ref<Kestrevane::UserAccount> account = proxy->Logon(Kestrevane::LogonUserPassword, W("alice"),
                                                             W("p\xc3\xa4ss w\xc3\xb6rd"));
        ASSERT_TRUE(account);
        EXPECT_EQ(Text(account->Id), "S-1-5-21-7");
        EXPECT_EQ(Text(account->FullName), "Alice \xc3\x85");
        EXPECT_EQ(account->Flags, 512u);
    });
    NoFault("Logoff", [&] { proxy->Logoff(); });
    NoFault("GetPreferences", [&] {
        Ref<Kestrevane::UserPreferences> preferences = proxy->GetPreferences();
        ASSERT_TRUE(preferences);
        EXPECT_TRUE(preferences->GetDaemonsView()->GetList()->ShowKernelDrivers);
        EXPECT_TRUE(preferences->GetDaemonsView()->GetList()->ShowSprocklet);
    });
    NoFault("UpdatePreferences", [&] {
        Ref<Kestrevane::UserPreferences> preferences = new Kestrevane::UserPreferences();
        preferences->GetDaemonsView()->GetList()->ShowSprocklet = false;
        EXPECT_TRUE(proxy->UpdatePreferences(preferences));
    });
    NoFault("GetConfig", [&] {
        Ref<Kestrevane::Config> config = proxy->GetConfig();
        ASSERT_TRUE(config);
        EXPECT_EQ(config->AccountTimeout, 600u);
        ASSERT_EQ(config->GetBindings()->GetCount(), 2u);
        // The bindings are a mixed list: the element decides the class of each item, and the
        // reader casts to the type it needs before reading fields such as Port.
        EXPECT_TRUE(config->GetBinding(0)->IsKindOf("SecureSocket"));
        EXPECT_EQ(Ref<Kestrevane::Socket>::CastFrom(config->GetBinding(1))->Port, 8080u);
        ASSERT_EQ(config->GetVirtualObjects()->GetCount(), 2u);
        EXPECT_EQ(Text(Ref<Kestrevane::VirtualApp>::CastFrom(config->GetVirtualObject(1))->ModulePath),
                  "services.app");
    });
    NoFault("UpdateConfig", [&] {
        Ref<Kestrevane::Config> config = new Kestrevane::Config();
        config->AccountTimeout = 900;
        Ref<Kestrevane::SecureSocket> tls = new Kestrevane::SecureSocket();
        tls->Certificate = "ssl.pem";
        tls->Password = "secret";
        config->AddBinding(tls);
        EXPECT_TRUE(proxy->UpdateConfig(config));
    });
    NoFault("GetRegisteredServers", [&] {
        TStrings<wchar_t> servers = proxy->GetRegisteredServers();
        ASSERT_EQ(servers.GetCount(), 3u);
        EXPECT_EQ(Text(servers[0]), "127.0.0.1");
        EXPECT_EQ(Text(servers[2]), kJapanese);
    });
    NoFault("GetDaemonStatus", [&] {
        Ref<ObjArray<Ref<Kestrevane::DaemonStatus>>> statuses =
            proxy->GetDaemonStatus(W("host"), List({"a", kJapanese}));
        ASSERT_EQ(statuses->GetCount(), 2u);  // the UserAccount item is left out
        EXPECT_EQ((*statuses)[0]->State, 4u);
        // 0.125 is a power of two and has an exact float form, so decoding loses nothing here.
        EXPECT_FLOAT_EQ((*statuses)[0]->GetMain()->Cpu, 0.125f);
        EXPECT_EQ((*statuses)[1]->State, 1u);
    });
    // The five control methods share one result type, so a table drives them. The lambdas capture
    // nothing and therefore convert to the plain function pointer in call. The expected state
    // tells most of the replies apart, but StartDaemon and ResumeDaemon both give 4.
    struct Control {
        const char* name;
        Ref<Kestrevane::DaemonStatus> (*call)(_Kestrevane&);
        uint32_t state;
    } controls[] = {
        {"StartDaemon", [](_Kestrevane& p) { return p.StartDaemon(W("host"), W("svc"), TStrings<wchar_t>()); }, 4},
        {"PauseDaemon", [](_Kestrevane& p) { return p.PauseDaemon(W("host"), W("svc")); }, 7},
        {"ResumeDaemon", [](_Kestrevane& p) { return p.ResumeDaemon(W("host"), W("svc")); }, 4},
        {"StopDaemon", [](_Kestrevane& p) { return p.StopDaemon(W("host"), W("svc")); }, 1},
        {"RestartDaemon", [](_Kestrevane& p) { return p.RestartDaemon(W("host"), W("svc")); }, 2},
    };
    for (const Control& control : controls) {
        NoFault(control.name, [&] {
            Ref<Kestrevane::DaemonStatus> status = control.call(*proxy);
            ASSERT_TRUE(status);
            EXPECT_EQ(status->State, control.state);
            EXPECT_EQ(status->GetMain()->ProcessId, 42u);
        });
    }
    NoFault("GetSystemInfo", [&] {
        Ref<Kestrevane::SystemInfo> info = proxy->GetSystemInfo(W("host"));
        ASSERT_TRUE(info);
        EXPECT_EQ(Text(info->Version), "6.1.0");
        EXPECT_EQ(info->Processor->ActiveMask, 255u);
        // Parts of the object can be null: Memory is here while Processor is set, so a caller has
        // to test a part before using it.
        EXPECT_FALSE(info->Memory);
        EXPECT_EQ(Text((*info->Environment->GetVariables())[0]->Value), "/usr/bin");
    });
    NoFault("GetHardwareProfiles", [&] {
        Ref<ObjArray<Ref<Kestrevane::HardwareProfile>>> profiles = proxy->GetHardwareProfiles(W("host"));
        ASSERT_EQ(profiles->GetCount(), 2u);
        EXPECT_TRUE((*profiles)[0]->Active);
        EXPECT_EQ(Text((*profiles)[1]->Name), "Docked");
    });
    NoFault("GetLoadOrderGroups", [&] {
        TStrings<wchar_t> groups = proxy->GetLoadOrderGroups(W("host"));
        ASSERT_EQ(groups.GetCount(), 2u);
        EXPECT_EQ(Text(groups[1]), "Network");
    });
    NoFault("GetUserAccounts", [&] {
        Ref<ObjArray<Ref<Kestrevane::UserAccount>>> accounts = proxy->GetUserAccounts(W("host"), W("OS_BUILTIN"), 0);
        ASSERT_EQ(accounts->GetCount(), 1u);
        EXPECT_EQ(Text((*accounts)[0]->FullName), "Local System");
    });
    NoFault("GetDrives", [&] {
        Ref<ObjArray<Ref<Kestrevane::DriveInfo>>> drives = proxy->GetDrives(W("host"));
        ASSERT_EQ(drives->GetCount(), 2u);
        // This is above 4294967295, the largest 32-bit value, so a size cut to 32 bits would fail
        // here.
        EXPECT_EQ((*drives)[0]->Size, 5000000000ull);
        EXPECT_EQ(Text((*drives)[1]->Name), "/home");
    });
    NoFault("GetDirectories", [&] {
        Ref<ObjArray<Ref<Kestrevane::DirectoryInfo>>> dirs = proxy->GetDirectories(W("host"), W("/var"));
        ASSERT_EQ(dirs->GetCount(), 2u);
        EXPECT_FALSE((*dirs)[0]->IsLeaf);
        EXPECT_TRUE((*dirs)[1]->IsLeaf);
        EXPECT_EQ((*dirs)[1]->Created.GetValue(), CDateTime(1, 5, 2009, 13, 45, 0, true).GetValue());
    });
    NoFault("GetFiles", [&] {
        Ref<ObjArray<Ref<Kestrevane::FileInfo>>> files = proxy->GetFiles(W("host"), W("/var/log"));
        ASSERT_EQ(files->GetCount(), 1u);
        // Exactly 2 to the power of 32: kept in 32 bits it would become 0.
        EXPECT_EQ((*files)[0]->Size, 4294967296ull);
        EXPECT_EQ((*files)[0]->Attributes, 32u);
    });
    // These four return nothing, so the only thing checked on this side is that no fault comes
    // back.
    NoFault("Shutdown", [&] { proxy->Shutdown(W("host"), W("bye"), 30, true); });
    NoFault("Sleep", [&] { proxy->Sleep(W("host"), true); });
    NoFault("Wake", [&] { proxy->Wake(W("host")); });
    NoFault("Restart", [&] { proxy->Restart(W("host"), W("again"), 0, false); });
}

TEST_F(ProxyCalls, MethodsWithoutArgumentsSendNoParameterList) {
    Ref<Recorder> proxy = new Recorder(server.Url().c_str());
    NoFault("Logoff", [&] { proxy->Logoff(); });
    EXPECT_EQ(proxy->lastMethod, "Logoff");
    // The hook receives a null Ref, not an empty list, for a method without arguments.
    EXPECT_FALSE(proxy->lastParams);
    NoFault("GetRegisteredServers", [&] { proxy->GetRegisteredServers(); });
    EXPECT_FALSE(proxy->lastParams);
    NoFault("Wake", [&] { proxy->Wake(W("host")); });
    ASSERT_TRUE(proxy->lastParams);
    EXPECT_EQ(proxy->lastParams->GetCount(), 1u);
    // Three calls were made and each reached the after hook once, the void ones included.
    EXPECT_EQ(proxy->after, 3);
}

TEST_F(ProxyCalls, FaultLeavesTheMethodAfterOneAttempt) {
    Ref<Recorder> proxy = new Recorder(server.Url("/fault/").c_str());
    // Asking for retries makes the test stricter: if a fault went through the retry hooks, the
    // server would count three calls instead of one.
    proxy->retryAlways = true;
    int before = Count();
    try {
        proxy->GetConfig();
        ADD_FAILURE() << "no fault thrown";
    } catch (Ref<Exception>& fault) {
        EXPECT_EQ(fault->GetFaultCode(), 4);
        EXPECT_EQ(Text(fault->GetFaultString()), "Nope \xe2\x80\x93 denied");
    }
    EXPECT_EQ(Count() - before, 1);
    // The fault is thrown before the after hook is reached, and it counts as neither an HTTP nor a
    // network error.
    EXPECT_EQ(proxy->after, 0);
    EXPECT_EQ(proxy->httpErrors + proxy->netErrors, 0);
}

TEST_F(ProxyCalls, HttpErrorsGoToTheHookWithUpToThreeAttempts) {
    // Base hooks: the empty result, nothing thrown.
    Ref<_Kestrevane> plain = new _Kestrevane(server.Url("/status500/").c_str());
    int start = Count();
    EXPECT_FALSE(plain->GetConfig());
    EXPECT_FALSE(plain->UpdateConfig(new Kestrevane::Config()));
    EXPECT_EQ(plain->GetDrives(W("h"))->GetCount(), 0u);
    EXPECT_EQ(plain->GetLoadOrderGroups(W("h")).GetCount(), 0u);
    // Four methods and four requests: without a hook that asks for it, no call is repeated.
    EXPECT_EQ(Count() - start, 4);

    Ref<Recorder> retrying = new Recorder(server.Url("/status500/").c_str());
    retrying->retryAlways = true;
    start = Count();
    EXPECT_FALSE(retrying->GetSystemInfo(W("h")));
    // The hook asks for a retry each time, so it is the proxy that stops after the third attempt.
    // The third failure is still reported to the hook.
    EXPECT_EQ(Count() - start, 3);
    EXPECT_EQ(retrying->httpErrors, 3);
    EXPECT_EQ(retrying->lastStatus, 500);

    // A retry after the first failure reaches the answer of the second call.
    Ref<Recorder> flaky = new Recorder(server.Url("/flaky/").c_str());
    // The first failure brings the sum of the counters to 1 and is retried. The second request
    // succeeds, so the method returns its result as if nothing had happened.
    flaky->retryOnce = true;
    TStrings<wchar_t> groups = flaky->GetLoadOrderGroups(W("host"));
    EXPECT_EQ(flaky->httpErrors, 1);
    ASSERT_EQ(groups.GetCount(), 2u);
    EXPECT_EQ(Text(groups[0]), "Base");
}

TEST(ProxyNetwork, NetworkErrorsGoToTheHookWithUpToThreeAttempts) {
    // No fixture is needed, since the test depends on nothing answering at this address.
    std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/xmlrpc/kestrevane/";
    Ref<_Kestrevane> plain = new _Kestrevane(url.c_str());
    EXPECT_FALSE(plain->GetPreferences());
    EXPECT_EQ(plain->GetRegisteredServers().GetCount(), 0u);
    // Connect reports failure through its result and does not throw.
    EXPECT_FALSE(plain->Connect());

    Ref<Recorder> retrying = new Recorder(url.c_str());
    retrying->retryAlways = true;
    EXPECT_EQ(retrying->GetFiles(W("h"), W("/"))->GetCount(), 0u);
    EXPECT_EQ(retrying->netErrors, 3);
    // The before hook ran three times for one method, so it has to tolerate being called again
    // with the same arguments.
    EXPECT_EQ(retrying->before, 3);

    // Connect asks the hook again for as long as it wants another round.
    Ref<Recorder> connecting = new Recorder(url.c_str());
    // Five is chosen to be above the three attempts of a method call, which shows that this limit
    // does not apply to Connect. A hook that wants a retry each time would keep Connect going for
    // as long as the port refuses.
    connecting->retryNetUpTo = 5;
    EXPECT_FALSE(connecting->Connect());
    EXPECT_EQ(connecting->netErrors, 5);
    EXPECT_EQ(connecting->lastNetCode, WSAECONNREFUSED);  // the refusal itself reaches the hook
    EXPECT_EQ(retrying->lastNetCode, WSAECONNREFUSED);
}

TEST_F(ProxyCalls, SkippedCallsSendNothing) {
    Ref<Recorder> proxy = new Recorder(server.Url().c_str());
    proxy->skipCalls = true;
    int start = Count();
    EXPECT_FALSE(proxy->UpdateConfig(new Kestrevane::Config()));
    EXPECT_FALSE(proxy->GetConfig());
    EXPECT_EQ(proxy->GetHardwareProfiles(W("host"))->GetCount(), 0u);
    EXPECT_EQ(Count() - start, 0);
    // One before hook per method: a skipped call ends at once and is not taken for a failure to
    // retry.
    EXPECT_EQ(proxy->before, 3);
    EXPECT_EQ(proxy->after, 0);
}

TEST_F(ProxyCalls, RepliesOfTheWrongShape) {
    Ref<_Kestrevane> proxy = new _Kestrevane(server.Url("/canned/").c_str());

    // A first param without a value: the empty result of every kind.
    SetCanned("<methodResponse><params><param/></params></methodResponse>");
    EXPECT_FALSE(proxy->GetConfig());
    EXPECT_FALSE(proxy->UpdatePreferences(new Kestrevane::UserPreferences()));
    EXPECT_EQ(proxy->GetDrives(W("h"))->GetCount(), 0u);
    EXPECT_EQ(proxy->GetRegisteredServers().GetCount(), 0u);

    // An int where an object is expected: a new object with its defaults.
    SetCanned("<methodResponse><params><param><value><int>3</int></value></param></params></methodResponse>");
    Ref<Kestrevane::Config> config = proxy->GetConfig();
    ASSERT_TRUE(config);
    // This is the default of a new Config, not the 600 that the server's ordinary reply carries,
    // so the object was made without reading anything from the int.
    EXPECT_EQ(config->AccountTimeout, 21600u);
    EXPECT_FALSE(proxy->UpdateConfig(new Kestrevane::Config()));  // not a boolean

    // A string-list item without "string" is an empty string in its place.
    SetCanned("<methodResponse><params><param><value><array><data><value><string>a</string></value><value/>"
              "<value><string>c</string></value></data></array></value></param></params></methodResponse>");
    TStrings<wchar_t> servers = proxy->GetRegisteredServers();
    // The item without a value still takes its place. Dropping it would move "c" to index 1 and
    // shift what callers find by position.
    ASSERT_EQ(servers.GetCount(), 3u);
    EXPECT_EQ(Text(servers[1]), "");
    EXPECT_EQ(Text(servers[2]), "c");

    // A body that is not XML: the empty result.
    Ref<_Kestrevane> notXml = new _Kestrevane(server.Url("/notxml/").c_str());
    EXPECT_FALSE(notXml->GetSystemInfo(W("h")));
    EXPECT_EQ(notXml->GetLoadOrderGroups(W("h")).GetCount(), 0u);
}

// Replies nested some 40,000 deep (in the reply or in the document a string
// carries), with 100,000 attributes, or cut inside a UTF-8 sequence, once
// overflowed the stack or read past the buffer: a reply that is refused is
// the empty result; a carried document that is refused leaves the object
// with its defaults, as any document that does not load.
TEST_F(ProxyCalls, HostileRepliesGiveTheEmptyResult) {
    Ref<_Kestrevane> proxy = new _Kestrevane(server.Url("/canned/").c_str());
    std::string deep, inner, wide;
    // The tags are opened and not closed, so a parser goes down 40,000 rounds of three elements
    // before it meets the end of the text.
    for (int i = 0; i < 40000; ++i) deep += "<value><array><data>";
    // The brackets are escaped, so the reply itself stays shallow. The depth appears only when the
    // decoded string is parsed as a document of its own.
    for (int i = 0; i < 40000; ++i) inner += "&lt;a&gt;";
    // Each attribute gets its own number because XML forbids repeated names: with duplicates the
    // reply could be refused for that instead of for its size.
    for (int i = 0; i < 100000; ++i) wide += " a" + std::to_string(i) + "='1'";
    // The last body ends on F0, the first byte of a four-byte UTF-8 sequence, so a decoder that
    // trusts the lead byte would reach for three bytes that are not there.
    const std::string replies[] = {
        "<methodResponse><params><param>" + deep,
        "<methodResponse" + wide + "><params/></methodResponse>",
        "<methodResponse><params><param><value><string>\xF0",
    };
    for (const std::string& reply : replies) {
        // The trace is cut to 80 characters, as the first body alone is about 800,000 long.
        SCOPED_TRACE(reply.substr(0, 80));
        SetCanned(reply);
        EXPECT_FALSE(proxy->GetSystemInfo(W("h")));
        EXPECT_EQ(proxy->GetLoadOrderGroups(W("h")).GetCount(), 0u);
    }
    SetCanned("<methodResponse><params><param><value><string>&lt;SystemInfo Name='x'&gt;" + inner +
              "</string></value></param></params></methodResponse>");
    Ref<Kestrevane::SystemInfo> info = proxy->GetSystemInfo(W("h"));
    // Unlike the replies above, this one is well formed and holds a value, so an object is
    // returned although its document is refused.
    ASSERT_TRUE(info);
    // The name 'x' stands before the deep part, so an empty name shows that nothing is kept from
    // the start of a refused document.
    EXPECT_EQ(Text(info->Name), "");
}

TEST_F(ProxyCalls, EachThreadHasItsOwnConnectorPerProxy) {
    Ref<_Kestrevane> proxy = new _Kestrevane(server.Url().c_str());
    // Holding this Ref keeps the connector alive for the whole test, so its address cannot be
    // given to another one and the comparisons below stay meaningful.
    Ref<Connector> mine = proxy->GetConnector();
    EXPECT_EQ(proxy->GetConnector(), mine);
    NoFault("Wake", [&] { proxy->Wake(W("host")); });
    NoFault("Wake", [&] { proxy->Wake(W("host")); });
    EXPECT_EQ(proxy->GetConnector(), mine);

    Connector* theirs = nullptr;
    std::thread other([&] {
        // Only the address is kept, without a reference. It is compared later and not followed,
        // since the connector may be gone once its thread has ended.
        theirs = proxy->GetConnector().Get();
        NoFault("GetLoadOrderGroups", [&] { EXPECT_EQ(proxy->GetLoadOrderGroups(W("host")).GetCount(), 2u); });
    });
    // The join comes before theirs is read, so the main thread sees the value the other thread
    // wrote.
    other.join();
    EXPECT_NE(theirs, mine.Get());

    // Disconnect closes the connection; the next call opens a new one through
    // the same connector.
    proxy->Disconnect();
    // Only the connection is dropped. The connector stays with the thread, which is why the next
    // GetConnector gives the same one.
    EXPECT_FALSE(mine->GetConnection());
    NoFault("Wake after Disconnect", [&] { proxy->Wake(W("host")); });
    EXPECT_EQ(proxy->GetConnector(), mine);
    EXPECT_TRUE(proxy->Connect());
}

TEST_F(ProxyCalls, ANewProxyNeverInheritsTheConnectorOfOneThatIsGone) {
    // A thread keeps using proxies while the main thread destroys one and
    // makes the next, which may well take the same address.
    std::string firstUrl = server.Url("/status500/"), secondUrl = server.Url();
    // A raw pointer with its own AddRef and Release, so the moment the proxy is destroyed is set
    // by a line of the test and not by the end of a scope.
    _Kestrevane* first = new _Kestrevane(firstUrl.c_str());
    first->AddRef();
    // Orders the two threads: 1 means the worker has its connector for the first proxy, 2 means
    // the second proxy is ready. Writing 2 after setting the plain pointer second also makes that
    // pointer visible to the worker.
    std::atomic<int> step{0};
    _Kestrevane* second = nullptr;
    std::string seen;
    std::thread worker([&] {
        // Makes the worker's own entry for the first proxy. Without it there would be nothing left
        // over for the second proxy to pick up.
        first->GetConnector();
        step = 1;
        while (step != 2) std::this_thread::yield();
        // The URL shows which proxy the connector was made for: an entry found by address alone
        // would still hold the "/status500/" path.
        seen = Text(second->GetConnector()->GetUrl());
    });
    while (step != 1) std::this_thread::yield();
    // Must come after step 1 and before the second proxy is made: only then can the freed address
    // be used again while the worker still runs.
    first->Release();
    second = new _Kestrevane(secondUrl.c_str());
    second->AddRef();
    step = 2;
    // Both the reading of seen and the last Release have to wait for this, because the worker
    // writes one and uses the second proxy until it ends.
    worker.join();
    EXPECT_EQ(seen, secondUrl);
    second->Release();
}
