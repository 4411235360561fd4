// The socket server on loopback, driven by outside clients: Python's socket
// and ssl modules (peer.py, from 127.0.0.1 and from 127.0.0.2 as a second
// address), openssl s_client and ss.
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "Framework/Debug.h"
#include "tests/servernet/ServerNetSupport.h"
#include "tests/servernet/WebTestSupport.h"
#include "tests/support/Text.h"

using namespace servertest;

namespace {

class SocketServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certificates = new Certificates(); }
    static void TearDownTestSuite() {
        delete certificates;
        certificates = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(certificates->ok); }
    // Every server a test made is stopped before the test ends: its
    // connections' threads end with it, and with them the TLS state each
    // thread holds (a live thread's state at exit reads as a leak).
    void TearDown() override {
        for (Ref<EchoServer>& server : m_made) server->Stop();
        m_made.clear();
    }

    // A server with one plain and one TLS binding on free ports, started.
    Ref<EchoServer> Make(const Net::SocketServerLimits& limits = Net::SocketServerLimits()) {
        Ref<EchoServer> server = new EchoServer(*Bindings({Plain(), Tls(certificates->Pem())}), limits);
        server->Start();
        m_made.push_back(server);
        return server;
    }
    std::string Open(Peer& peer, const char* name, uint16_t port, bool tls) {
        std::string command = std::string("open ") + name + " " + std::to_string(port);
        if (tls) command += " tls " + certificates->Ca();
        return peer.Do(command);
    }

    static Certificates* certificates;
    std::vector<Ref<EchoServer>> m_made;
};
Certificates* SocketServerTest::certificates = nullptr;

// What "alive PREFIX COUNT" answers once at most `most` of the group are
// left: the server's closes are waited for, up to a deadline (each answer
// waits 100 ms for closes to arrive), never for one fixed time that a loaded
// machine or a sanitizer's build may outlast.
std::string AliveOnceAtMost(Peer& peer, const std::string& prefix, int count, int most) {
    std::string alive;
    WaitFor(
        [&] {
            alive = peer.Do("alive " + prefix + " " + std::to_string(count) + " 100");
            return alive.rfind("alive ", 0) == 0 && atoi(alive.c_str() + 6) <= most;
        },
        15000, 0);
    return alive;
}

TEST_F(SocketServerTest, EchoesPlainAndTlsThroughThePool) {
    Ref<EchoServer> server = Make();
    Peer peer;
    for (int tls = 0; tls < 2; ++tls) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        const char* name = tls ? "t" : "p";
        ASSERT_EQ("ok", Open(peer, name, server->GetPort(tls), tls));
        for (const char* text : {"hello", "second-message", "x"}) {
            ASSERT_EQ("ok", peer.Do(std::string("send ") + name + " " + text));
            EXPECT_EQ(std::string("data ") + text,
                      peer.Do(std::string("recv ") + name + " " + std::to_string(strlen(text))));
        }
    }
    EXPECT_TRUE(WaitFor([&] { return server->Connects() == 2; }));
    EXPECT_EQ(0, server->Disconnects());
}

TEST_F(SocketServerTest, EchoesToOpenSslClient) {
    Ref<EchoServer> server = Make();
    PipedChild client({"/usr/bin/openssl", "s_client", "-quiet", "-verify_return_error", "-connect",
                       "127.0.0.1:" + std::to_string(server->GetPort(1)), "-CAfile", certificates->Ca()});
    ASSERT_TRUE(client.WriteLine("hello from s_client"));
    std::string line;
    for (int i = 0; i < 20 && line != "hello from s_client"; ++i) line = client.ReadLine(5000);
    EXPECT_EQ("hello from s_client", line);
    EXPECT_TRUE(WaitFor([&] { return server->Connects() == 1; }));
}

TEST_F(SocketServerTest, MergesBurstsThatArriveDuringOneAnswer) {
    Ref<EchoServer> server = Make();
    Peer peer;
    for (int tls = 0; tls < 2; ++tls) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        const char* name = tls ? "t" : "p";
        ASSERT_EQ("ok", Open(peer, name, server->GetPort(tls), tls));
        size_t before = server->Blocks().size();
        // While the server sleeps over "slow", two more blocks arrive.
        ASSERT_EQ("ok", peer.Do(std::string("send ") + name + " slow"));
        ASSERT_TRUE(WaitFor([&] { return server->Blocks().size() == before + 1; }));
        ASSERT_EQ("ok", peer.Do(std::string("send ") + name + " AAA"));
        ASSERT_EQ("ok", peer.Do(std::string("send ") + name + " BBB"));
        EXPECT_EQ("data slowAAABBB", peer.Do(std::string("recv ") + name + " 10"));
        std::vector<std::string> blocks = server->Blocks();
        ASSERT_EQ(before + 2, blocks.size());
        EXPECT_EQ("slow", blocks[before]);
        EXPECT_EQ("AAABBB", blocks[before + 1]);
    }
}

TEST_F(SocketServerTest, SeesAPeerCloseOnce) {
    Ref<EchoServer> server = Make();
    Peer peer;
    for (int tls = 0; tls < 2; ++tls) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        ASSERT_EQ("ok", Open(peer, "c", server->GetPort(tls), tls));
        ASSERT_EQ("ok", peer.Do("send c ping"));
        ASSERT_EQ("data ping", peer.Do("recv c 4"));
        ASSERT_EQ("ok", peer.Do("close c"));
        EXPECT_TRUE(WaitFor([&] { return server->Disconnects() == tls + 1; }));
        // The point: no second report of the same end comes after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(tls + 1, server->Disconnects());
        EXPECT_EQ(tls + 1, server->Connects());
    }
}

// Past the binding's limit a newcomer takes the place of the connection
// idle longest, of its own address too; it is refused only when every
// connection is busy on its thread, and served again once one closes.
TEST_F(SocketServerTest, PastTheLimitANewcomerTakesAnIdlePlaceOrIsRefused) {
    Net::SocketServerLimits limits;
    limits.maxConnections = 2;
    Ref<EchoServer> server = Make(limits);
    Peer peer;
    for (int tls = 0; tls < 2; ++tls) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        uint16_t port = server->GetPort(tls);
        int connects = server->Connects(), disconnects = server->Disconnects();
        for (const char* name : {"a", "b"}) {
            ASSERT_EQ("ok", Open(peer, name, port, tls));
            ASSERT_EQ("ok", peer.Do(std::string("send ") + name + " hi"));
            ASSERT_EQ("data hi", peer.Do(std::string("recv ") + name + " 2"));
        }
        // Both idle (waiting without a thread once 20 ms have passed): the
        // third takes the place of the one idle longest.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ("ok", Open(peer, "c", port, tls));
        ASSERT_EQ("ok", peer.Do("send c hi"));
        EXPECT_EQ("data hi", peer.Do("recv c 2"));
        EXPECT_EQ("closed", peer.Do("closed a 3000"));
        EXPECT_TRUE(WaitFor([&] { return server->Disconnects() == disconnects + 1; }));
        EXPECT_EQ(connects + 3, server->Connects());
        peer.Do("close a");

        // Both busy on their threads (an answer each held there): the
        // fourth is closed at once (for TLS before its handshake), with
        // OnDisconnect and no OnConnect.
        ASSERT_EQ("ok", peer.Do("send b hold-b"));
        ASSERT_EQ("ok", peer.Do("send c hold-c"));
        ASSERT_TRUE(WaitFor([&] { return server->Holding() == 2; }));
        std::string fourth = Open(peer, "d", port, tls);
        if (fourth == "ok") {
            EXPECT_EQ("closed", peer.Do("closed d 3000"));
        }
        server->LetGo();
        EXPECT_EQ("data hold-b", peer.Do("recv b 6"));
        EXPECT_EQ("data hold-c", peer.Do("recv c 6"));
        EXPECT_TRUE(WaitFor([&] { return server->Disconnects() == disconnects + 2; }));
        EXPECT_EQ(connects + 3, server->Connects());
        peer.Do("close d");

        ASSERT_EQ("ok", peer.Do("close b"));
        ASSERT_TRUE(WaitFor([&] { return server->Disconnects() == disconnects + 3; }));
        ASSERT_EQ("ok", Open(peer, "e", port, tls));
        ASSERT_EQ("ok", peer.Do("send e again"));
        EXPECT_EQ("data again", peer.Do("recv e 5"));
        EXPECT_EQ(connects + 4, server->Connects());
        peer.Do("close c");
        peer.Do("close e");
        ASSERT_TRUE(WaitFor([&] { return server->Disconnects() == disconnects + 5; }));
    }
}

TEST_F(SocketServerTest, ASilentTlsClientDelaysNobodyAndIsDroppedAfterTheHandshakeTimeOut) {
    Net::SocketServerLimits limits;
    limits.handshakeTimeoutMs = 5000;
    Ref<EchoServer> server = Make(limits);
    Peer peer;
    ASSERT_EQ("ok", peer.Do("open silent " + std::to_string(server->GetPort(1)) + " raw"));
    ASSERT_EQ("ok", Open(peer, "t", server->GetPort(1), true));
    ASSERT_EQ("ok", peer.Do("send t quick"));
    EXPECT_EQ("data quick", peer.Do("recv t 5"));
    // Not held up until the silent client's handshake gives up: that one is
    // still open when the other has its answer.
    EXPECT_EQ("open", peer.Do("closed silent 50"));
    EXPECT_EQ("closed", peer.Do("closed silent 15000"));
    // A connection whose handshake failed raises no event.
    EXPECT_EQ(1, server->Connects());
    EXPECT_EQ(0, server->Disconnects());
}

TEST_F(SocketServerTest, ServesARecordThatArrivesIn100ByteSlices) {
    Ref<EchoServer> server = Make();
    Peer peer;
    std::string text(300, 'q');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 26);
    ASSERT_EQ("ok", Open(peer, "t", server->GetPort(1), true));
    ASSERT_EQ("ok", peer.Do("send t " + text + " 100 120"));
    EXPECT_EQ("data " + text, peer.Do("recv t 300"));
    // Part of a record is no data yet, never the peer's close.
    EXPECT_EQ(0, server->Disconnects());
    std::vector<std::string> blocks = server->Blocks();
    ASSERT_EQ(1u, blocks.size());
    EXPECT_EQ(text, blocks[0]);
    // The connection's thread ends before the test does (its TLS state would
    // otherwise still be held by a live thread when the program exits).
    server->Stop();
}

TEST_F(SocketServerTest, SendsA5MegabyteAnswerWhole) {
    Ref<EchoServer> server = Make();
    Peer peer;
    for (int tls = 0; tls < 2; ++tls) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        ASSERT_EQ("ok", Open(peer, "b", server->GetPort(tls), tls));
        ASSERT_EQ("ok", peer.Do("send b big:5242880"));
        // The reader starts late, so the server's writes must wait for room.
        EXPECT_EQ("ok", peer.Do("pattern b 5242880 500"));
        ASSERT_EQ("ok", peer.Do("close b"));
    }
}

TEST_F(SocketServerTest, ClosesAnIdleConnectionAfterTheKeepAliveTimeOut) {
    Net::SocketServerLimits limits;
    limits.keepAliveTimeoutMs = 400;
    Ref<EchoServer> server = Make(limits);
    Peer peer;
    ASSERT_EQ("ok", Open(peer, "k", server->GetPort(0), false));
    ASSERT_EQ("ok", peer.Do("send k alive"));
    ASSERT_EQ("data alive", peer.Do("recv k 5"));
    EXPECT_EQ("closed", peer.Do("closed k 5000"));
    EXPECT_TRUE(WaitFor([&] { return server->Disconnects() == 1; }));
}

TEST_F(SocketServerTest, StopClosesConnectionsAndLeavesNoDescriptorsOrThreads) {
    Peer peer;
    // The peer's pipes and the library's first-use state exist before the count.
    { Make()->Stop(); }
    int descriptors = OpenDescriptors();
    int threads = Threads();
    {
        Net::SocketServerLimits limits;
        limits.handshakeTimeoutMs = 20000;
        Ref<EchoServer> server = Make(limits);
        ASSERT_EQ("ok", Open(peer, "p", server->GetPort(0), false));
        ASSERT_EQ("ok", Open(peer, "t", server->GetPort(1), true));
        ASSERT_EQ("ok", peer.Do("open silent " + std::to_string(server->GetPort(1)) + " raw"));
        ASSERT_EQ("ok", peer.Do("send p one"));
        ASSERT_EQ("data one", peer.Do("recv p 3"));
        ASSERT_EQ("ok", peer.Do("send t two"));
        ASSERT_EQ("data two", peer.Do("recv t 3"));
        // The first byte of a TLS record: the client is stuck in its
        // handshake on a pool thread (one that sends nothing holds none;
        // the pool's threads are used again, so two serve the three).
        ASSERT_EQ("ok", peer.Do("send silent \\x16"));
        ASSERT_TRUE(WaitFor([&] { return Threads() >= threads + 4; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto start = std::chrono::steady_clock::now();
        server->Stop();
        // Even the connection stuck in its handshake ends at once, long
        // before its handshake would give up.
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(Net::SocketServerLimits().handshakeTimeoutMs / 2));
        EXPECT_EQ(2, server->Disconnects());
        EXPECT_EQ(0, server->GetListenerCount());
        for (const char* name : {"p", "t", "silent"}) {
            EXPECT_EQ("closed", peer.Do(std::string("closed ") + name + " 3000")) << name;
        }
    }
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() == descriptors; })) << OpenDescriptors() << " vs " << descriptors;
    EXPECT_TRUE(WaitFor([&] { return Threads() == threads; })) << Threads() << " vs " << threads;
}

TEST_F(SocketServerTest, IdlePoolThreadsEnd) {
    Net::SocketServerLimits limits;
    limits.idleThreadTimeoutMs = 200;
    Ref<EchoServer> server = Make(limits);
    int threads = Threads();
    Peer peer;
    for (const char* name : {"a", "b", "c"}) ASSERT_EQ("ok", Open(peer, name, server->GetPort(0), false));
    ASSERT_TRUE(WaitFor([&] { return server->Connects() == 3; }));
    // The listener counts a connection before the pool's thread for it
    // starts: the count of threads is waited for.
    EXPECT_TRUE(WaitFor([&] { return Threads() == threads + 3; })) << Threads() << " vs " << threads + 3;
    for (const char* name : {"a", "b", "c"}) peer.Do(std::string("close ") + name);
    EXPECT_TRUE(WaitFor([&] { return Threads() == threads; })) << Threads() << " vs " << threads;
    // Served again by a new thread.
    ASSERT_EQ("ok", Open(peer, "d", server->GetPort(0), false));
    ASSERT_EQ("ok", peer.Do("send d back"));
    EXPECT_EQ("data back", peer.Do("recv d 4"));
}

TEST_F(SocketServerTest, KeptAliveConnectionsWaitWithoutAThreadYetAreServedCountedAndEnded) {
    Net::SocketServerLimits limits;
    limits.maxConnections = 3;  // per binding
    limits.idleThreadTimeoutMs = 200;
    Ref<EchoServer> server = Make(limits);
    int threads = Threads();
    Peer peer;
    const char* names[] = {"p1", "p2", "p3", "t1", "t2", "t3"};
    for (int i = 0; i < 6; ++i) {
        bool tls = i >= 3;
        ASSERT_EQ("ok", Open(peer, names[i], server->GetPort(tls), tls));
        ASSERT_EQ("ok", peer.Do(std::string("send ") + names[i] + " first"));
        ASSERT_EQ("data first", peer.Do(std::string("recv ") + names[i] + " 5"));
    }
    // Six open connections with nothing to do hold no thread: the pool's
    // threads end as idle ones do.
    EXPECT_TRUE(WaitFor([&] { return Threads() == threads; })) << Threads() << " vs " << threads;
    // They still count against the limit: a fourth on a binding takes the
    // place of the one idle longest there.
    ASSERT_EQ("ok", Open(peer, "x", server->GetPort(0), false));
    ASSERT_EQ("ok", peer.Do("send x first"));
    EXPECT_EQ("data first", peer.Do("recv x 5"));
    EXPECT_EQ("closed", peer.Do("closed p1 3000"));
    EXPECT_TRUE(WaitFor([&] { return server->Disconnects() == 1; }));
    // Each is served again as soon as it sends, the TLS ones with their state.
    for (const char* name : {"p2", "p3", "t1", "t2", "t3", "x"}) {
        ASSERT_EQ("ok", peer.Do(std::string("send ") + name + " again"));
        EXPECT_EQ("data again", peer.Do(std::string("recv ") + name + " 5")) << name;
    }
    EXPECT_EQ(7, server->Connects());
    // A peer's close is seen while the connection waits without a thread.
    ASSERT_TRUE(WaitFor([&] { return Threads() == threads; }));
    ASSERT_EQ("ok", peer.Do("close x"));
    ASSERT_EQ("ok", peer.Do("close t1"));
    EXPECT_TRUE(WaitFor([&] { return server->Disconnects() == 3; }));
    // Stop ends the waiting ones, each with its OnDisconnect.
    ASSERT_TRUE(WaitFor([&] { return Threads() == threads; }));
    auto start = std::chrono::steady_clock::now();
    server->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(7, server->Disconnects());
    for (const char* name : {"p2", "p3", "t2", "t3"})
        EXPECT_EQ("closed", peer.Do(std::string("closed ") + name + " 3000")) << name;
}

TEST_F(SocketServerTest, ConnectionsWaitWithoutAThreadAfterEveryRequestAndHandlesClosedWhileServedAreUsedAgain) {
    Net::SocketServerLimits limits;
    limits.idleThreadTimeoutMs = 200;
    Ref<EchoServer> server = Make(limits);
    int threads = Threads();
    Peer peer;
    int disconnects = 0;
    for (bool tls : {false, true}) {
        // One connection goes through several requests, waiting without a
        // thread after each, and is served every time.
        ASSERT_EQ("ok", Open(peer, "k", server->GetPort(tls), tls));
        for (int i = 0; i < 4; ++i) {
            std::string word = "r" + std::to_string(i);
            ASSERT_EQ("ok", peer.Do("send k " + word)) << tls << " " << i;
            ASSERT_EQ("data " + word, peer.Do("recv k 2")) << tls << " " << i;
            ASSERT_TRUE(WaitFor([&] { return Threads() == threads; })) << tls << " " << i << ": " << Threads();
        }
        // A connection that waited once is closed by the server while it is
        // served; the next connections (whose handles may take its number)
        // wait and are served the same way.
        for (int i = 0; i < 3; ++i) {
            std::string name = "c" + std::to_string(i);
            ASSERT_EQ("ok", Open(peer, name.c_str(), server->GetPort(tls), tls));
            ASSERT_EQ("ok", peer.Do("send " + name + " hi"));
            ASSERT_EQ("data hi", peer.Do("recv " + name + " 2"));
            ASSERT_TRUE(WaitFor([&] { return Threads() == threads; })) << tls << " " << name;
            ASSERT_EQ("ok", peer.Do("send " + name + " bye"));
            EXPECT_EQ("closed", peer.Do("closed " + name + " 5000")) << tls << " " << name;
            ++disconnects;
            ASSERT_TRUE(WaitFor([&] { return server->Disconnects() == disconnects; })) << tls << " " << name;
        }
        ASSERT_EQ("ok", peer.Do("send k last"));
        EXPECT_EQ("data last", peer.Do("recv k 4")) << tls;
        ASSERT_EQ("ok", peer.Do("close k"));
        ++disconnects;
        EXPECT_TRUE(WaitFor([&] { return server->Disconnects() == disconnects; })) << tls;
    }
    EXPECT_EQ(disconnects, server->Connects());
}

TEST_F(SocketServerTest, OneThreadServesInTurnConnectionsThatSendWhileItIsBusy) {
    Net::SocketServerLimits limits;
    limits.maxThreads = 1;  // per binding
    limits.idleThreadTimeoutMs = 200;
    Ref<EchoServer> server = Make(limits);
    int threads = Threads();
    Peer peer;
    for (bool tls : {false, true}) {
        const std::string n = tls ? "t" : "p";
        for (const char* name : {"a", "b", "c"}) ASSERT_EQ("ok", Open(peer, (n + name).c_str(), server->GetPort(tls), tls));
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE((tls ? "tls round " : "plain round ") + std::to_string(round));
            // While the binding's one thread sleeps over a's request, b and c
            // send theirs (after their connections waited without a thread),
            // and a newcomer connects: each is served once the thread is free.
            std::string word = "r" + std::to_string(round);
            ASSERT_EQ("ok", peer.Do("send " + n + "a slow"));
            ASSERT_TRUE(WaitFor([&] {
                std::vector<std::string> blocks = server->Blocks();
                return !blocks.empty() && blocks.back() == "slow";
            }));
            ASSERT_EQ("ok", peer.Do("send " + n + "b " + word));
            ASSERT_EQ("ok", peer.Do("send " + n + "c " + word));
            std::string newcomer = n + "n" + std::to_string(round);
            ASSERT_EQ("ok", Open(peer, newcomer.c_str(), server->GetPort(tls), tls));
            ASSERT_EQ("ok", peer.Do("send " + newcomer + " hi"));
            EXPECT_EQ("data slow", peer.Do("recv " + n + "a 4"));
            EXPECT_EQ("data " + word, peer.Do("recv " + n + "b 2"));
            EXPECT_EQ("data " + word, peer.Do("recv " + n + "c 2"));
            EXPECT_EQ("data hi", peer.Do("recv " + newcomer + " 2"));
            EXPECT_LE(Threads(), threads + 2);
            ASSERT_EQ("ok", peer.Do("close " + newcomer));
            if (round == 1) {
                // Every thread ends while the connections wait; the next
                // requests are served all the same.
                ASSERT_TRUE(WaitFor([&] { return Threads() == threads; })) << Threads() << " vs " << threads;
            }
        }
    }
    // The six newcomers' ends, each seen once.
    EXPECT_TRUE(WaitFor([&] { return server->Disconnects() == 6; })) << server->Disconnects();
}

TEST_F(SocketServerTest, ListenErrorsLeaveNothingOpen) {
    Ref<EchoServer> first = Make();
    uint16_t taken = first->GetPort(0);
    struct Case {
        const char* what;
        Ref<Net::SocketBindings> bindings;
        const wchar_t* where;
        const wchar_t* name;
    };
    std::string missing = certificates->pki / "missing.pem";
    std::vector<Case> cases;
    cases.push_back({"port in use", Bindings({Plain(), Plain(taken)}), L"Net::Socket::Listen", nullptr});
    cases.push_back({"missing certificate", Bindings({Plain(), Tls(missing)}), L"Net::SecureSocket",
                     L"Unable to bind SSL context to x509 Certificate"});
    cases.push_back({"wrong password", Bindings({Plain(), Tls(certificates->pki / "secret.pem", "wrong")}),
                     L"Net::SecureSocket", L"Cannot read x509 Certificate file or Password is incorrect"});
    cases.push_back({"key of another certificate", Bindings({Plain(), Tls(certificates->pki / "mismatch.pem")}),
                     L"Net::SecureSocket", L"Cannot read x509 Certificate file or Password is incorrect"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        int descriptors = OpenDescriptors();
        try {
            Ref<EchoServer> server = new EchoServer(*c.bindings, Net::SocketServerLimits());
            ADD_FAILURE() << "no error";
        } catch (Ref<Net::NetError>& e) {
            EXPECT_EQ(std::wstring(c.where), e->GetWhere().GetString());
            if (c.name) {
                EXPECT_EQ(std::wstring(c.name), e->GetName().GetString());
            }
        }
        EXPECT_EQ(descriptors, OpenDescriptors());
    }
}

TEST_F(SocketServerTest, AcceptsTheLockedKeyWithItsPasswordAndNeverLogsIt) {
    nettest::TempDir dir;
    std::string log = dir / "server.log";
    Debug::Open(log.c_str(), false);
    {
        Ref<EchoServer> server =
            new EchoServer(*Bindings({Tls(certificates->pki / "secret.pem", Certificates::kPassword)}), {});
        server->Start();
        Peer peer;
        ASSERT_EQ("ok", Open(peer, "t", server->GetPort(0), true));
        ASSERT_EQ("ok", peer.Do("send t locked"));
        EXPECT_EQ("data locked", peer.Do("recv t 6"));
        server->Stop();
        try {
            Ref<EchoServer> wrong = new EchoServer(*Bindings({Tls(certificates->pki / "secret.pem", "Other-Secret-99")}), {});
        } catch (Ref<Net::NetError>&) {
        }
    }
    Debug::Close();
    FILE* f = fopen(log.c_str(), "r");
    ASSERT_NE(nullptr, f);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    EXPECT_NE(std::string::npos, text.find("Loading Context, using SSL certificate"));
    EXPECT_EQ(std::string::npos, text.find(Certificates::kPassword));
    EXPECT_EQ(std::string::npos, text.find("Other-Secret-99"));
}

namespace {
// An echo server whose connection objects cannot be made while it is told
// so: a network error loses that connection alone, another failure the
// listener's turn. The handle of a refused connection is closed.
class RefusingServer : public EchoServer {
public:
    enum Failure { None, NetworkError, OtherError };
    using EchoServer::EchoServer;
    Ref<Net::Socket> CreateConnection(Ref<Net::Socket> listening, int type, SOCKET handle) override {
        Failure failure = m_failure;
        if (failure == None) return EchoServer::CreateConnection(listening, type, handle);
        close(static_cast<int>(handle));
        ++m_refused;
        if (failure == NetworkError)
            throw Net::NetError::Create(L"Test::CreateConnection", WSAEMFILE, L"WSAEMFILE", L"");
        throw std::runtime_error("no room for the connection");
    }
    std::atomic<Failure> m_failure{None};
    std::atomic<int> m_refused{0};
};
}  // namespace

// A connection whose object cannot be made is lost alone, a failure of the
// listener's turn costs that turn only, and a handler that fails ends its
// connection only: each is logged with its reason, a failure that comes back
// at every connection once while it lasts, and the next connection is served.
TEST_F(SocketServerTest, FailuresOfNewConnectionsAreLoggedOnceWhileTheyLastAndTheNextIsServed) {
    nettest::TempDir dir;
    std::string log = dir / "server.log";
    Debug::Open(log.c_str(), false);
    Ref<RefusingServer> server = new RefusingServer(*Bindings({Plain()}), {});
    server->Start();
    m_made.push_back(Ref<EchoServer>(server.Get()));
    std::string port = std::to_string(server->GetPort(0));
    Peer peer;
    struct Row {
        const char* name;
        RefusingServer::Failure failure;
        const char* line;
    } rows[] = {
        {"a network error", RefusingServer::NetworkError,
         "A new connection could not be set up: Test::CreateConnection: WSAEMFILE (10024), ignoring\n"},
        {"another failure", RefusingServer::OtherError,
         "Taking a new connection failed: no room for the connection, ignoring\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server->m_failure = row.failure;
        int before = server->m_refused;
        std::string prefix = std::string("r") + std::to_string(row.failure) + "-";
        ASSERT_EQ("ok", peer.Do("many " + prefix + " 3 " + port));
        ASSERT_TRUE(WaitFor([&] { return server->m_refused == before + 3; })) << server->m_refused;
        server->m_failure = RefusingServer::None;
        std::string name = prefix + "served";
        ASSERT_EQ("ok", peer.Do("open " + name + " " + port));
        ASSERT_EQ("ok", peer.Do("send " + name + " hello"));
        EXPECT_EQ("data hello", peer.Do("recv " + name + " 5"));
        EXPECT_EQ(1u, Count(ReadFile(log), row.line)) << ReadFile(log);
    }
    // A handler that fails ends that connection; the next is served.
    ASSERT_EQ("ok", peer.Do("open broken " + port));
    ASSERT_EQ("ok", peer.Do("send broken break"));
    EXPECT_EQ("closed", peer.Do("closed broken"));
    ASSERT_EQ("ok", peer.Do("open after " + port));
    ASSERT_EQ("ok", peer.Do("send after hello"));
    EXPECT_EQ("data hello", peer.Do("recv after 5"));
    EXPECT_EQ(1u, Count(ReadFile(log), "A connection's events handler failed: the handler broke, ignoring: the "
                                       "connection is closed\n"))
        << ReadFile(log);
    server->Stop();
    Debug::Close();
}

TEST_F(SocketServerTest, ARestartBindsThePortAgainWhileOldConnectionsLinger) {
    uint16_t port;
    {
        Ref<EchoServer> server = Make();
        port = server->GetPort(0);
        Peer peer;
        ASSERT_EQ("ok", Open(peer, "p", port, false));
        // The server ends the connection first, so its side waits in TIME_WAIT.
        ASSERT_EQ("ok", peer.Do("send p bye"));
        ASSERT_EQ("closed", peer.Do("closed p 3000"));
        server->Stop();
    }
    Ref<EchoServer> again = new EchoServer(*Bindings({Plain(port)}), {});
    again->Start();
    Peer peer;
    ASSERT_EQ("ok", Open(peer, "p", port, false));
    ASSERT_EQ("ok", peer.Do("send p back"));
    EXPECT_EQ("data back", peer.Do("recv p 4"));
}

TEST_F(SocketServerTest, AfterStopNothingIsAccepted) {
    Ref<EchoServer> server = Make();
    uint16_t port = server->GetPort(0);
    server->Stop();
    Peer peer;
    EXPECT_NE("ok", Open(peer, "p", port, false));
    EXPECT_EQ(0, server->Connects());
}

TEST(ASyncSocket, NamesAndKinds) {
    Ref<Net::SocketServer> server = new Net::SocketServer(*Bindings({Plain()}), {});
    Ref<Net::Socket> plain = new Net::ASyncSocketT<Net::Socket>(Ref<Net::SocketEventsHandler>(server), SOCK_STREAM, INVALID_SOCKET);
    Ref<Net::Socket> tls =
        new Net::ASyncSocketT<Net::SecureSocket>(Ref<Net::SocketEventsHandler>(server), SOCK_STREAM, INVALID_SOCKET);
    EXPECT_STREQ("ASyncSocketT", plain->GetClassName());
    EXPECT_STREQ("ASyncSocketT", tls->GetClassName());
    EXPECT_TRUE(plain->IsKindOf("asyncsockett"));
    EXPECT_TRUE(plain->IsKindOf("socket"));
    EXPECT_TRUE(tls->IsKindOf("socket"));
    EXPECT_FALSE(plain->IsKindOf("SecureSocket"));
    EXPECT_TRUE(tls->IsKindOf("SecureSocket"));
    EXPECT_TRUE(server->IsKindOf("SocketEventsHandler"));
    EXPECT_STREQ("SocketServer", server->GetClassName());
}

TEST_F(SocketServerTest, KeepAliveNonBlockingAndContexts) {
    Net::Socket datagram(SOCK_DGRAM, INVALID_SOCKET);
    EXPECT_NO_THROW(datagram.SetKeepAlive(true));
    Net::Socket stream(SOCK_STREAM, INVALID_SOCKET);
    stream.SetKeepAlive(true);
    int value = 0;
    socklen_t length = sizeof value;
    getsockopt(static_cast<int>(stream.GetHandle()), SOL_SOCKET, SO_KEEPALIVE, &value, &length);
    EXPECT_EQ(1, value);
    stream.SetNonBlocking();
    EXPECT_TRUE(fcntl(static_cast<int>(stream.GetHandle()), F_GETFL) & O_NONBLOCK);

    Certificates& certificates = *SocketServerTest::certificates;
    Net::SecureSocket secure(SOCK_STREAM, INVALID_SOCKET);
    EXPECT_FALSE(secure.GetContext());
    secure.CreateContext(certificates.Pem().c_str(), "");
    Ref<Net::SecureSocket::Context> first = secure.GetContext();
    ASSERT_TRUE(first);
    secure.CreateContext((certificates.pki / "secret.pem").c_str(), Certificates::kPassword);
    EXPECT_TRUE(secure.GetContext());
    EXPECT_NE(first, secure.GetContext());
    Ref<Net::SecureSocket::Context> second = secure.GetContext();
    EXPECT_THROW(secure.CreateContext((certificates.pki / "missing.pem").c_str(), ""), Ref<Net::NetError>);
    EXPECT_EQ(second, secure.GetContext());
}

}  // namespace

// Connections of one address that have not been served are held to the
// per-address limit: each newcomer past it takes the place of the one that
// waited longest. Silent ones hold no thread while they wait (TLS ones
// before their handshake), and callers of this address and of another are
// served meanwhile.
TEST_F(SocketServerTest, SilentConnectionsOfOneAddressAreHeldToItsLimitAndHoldNoThread) {
    Net::SocketServerLimits limits;
    limits.maxConnectionsPerAddress = 8;
    limits.idleThreadTimeoutMs = 200;
    Ref<EchoServer> server = Make(limits);
    int threads = Threads();
    for (int tls = 0; tls < 2; ++tls) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        Peer peer;
        std::string port = std::to_string(server->GetPort(tls));
        ASSERT_EQ("ok", peer.Do("many s 30 " + port + " from 127.0.0.2"));
        EXPECT_EQ("alive 8", AliveOnceAtMost(peer, "s", 30, 8));
        EXPECT_TRUE(WaitFor([&] { return Threads() == threads; })) << Threads() << " vs " << threads;
        for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
            ASSERT_EQ("ok", peer.Do(std::string("open c ") + port + (tls ? " tls " + certificates->Ca() : "") +
                                    " from " + from));
            ASSERT_EQ("ok", peer.Do("send c hello"));
            EXPECT_EQ("data hello", peer.Do("recv c 5")) << from;
            peer.Do("close c");
        }
        // The newcomer of 127.0.0.2 took the place of one that waited.
        EXPECT_EQ("alive 7", AliveOnceAtMost(peer, "s", 30, 7));
    }
}

// A full binding makes room for a newcomer by closing the connection idle
// longest of the address that holds the most, a newcomer of that address
// itself too: idle connections never shut out the address's newcomers.
TEST_F(SocketServerTest, AFullBindingMakesRoomAtTheBusiestAddressesCost) {
    Net::SocketServerLimits limits;
    limits.maxConnections = 4;
    limits.idleThreadTimeoutMs = 200;
    Ref<EchoServer> server = Make(limits);
    int threads = Threads();
    for (int tls = 0; tls < 2; ++tls) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        Peer peer;
        std::string port = std::to_string(server->GetPort(tls));
        std::string mode = tls ? " tls " + certificates->Ca() : "";
        const char* names[] = {"a0", "a1", "a2", "a3"};
        for (const char* name : names) {
            ASSERT_EQ("ok", peer.Do(std::string("open ") + name + " " + port + mode + " from 127.0.0.2"));
            ASSERT_EQ("ok", peer.Do(std::string("send ") + name + " hi"));
            ASSERT_EQ("data hi", peer.Do(std::string("recv ") + name + " 2"));
        }
        // Idle for a moment, the four wait without a thread (their threads
        // end once nothing is left for them).
        EXPECT_TRUE(WaitFor([&] { return Threads() == threads; })) << Threads() << " vs " << threads;
        ASSERT_EQ("ok", peer.Do("open n " + port + mode + " from 127.0.0.1"));
        ASSERT_EQ("ok", peer.Do("send n new"));
        EXPECT_EQ("data new", peer.Do("recv n 3"));
        EXPECT_EQ("closed", peer.Do("closed a0 3000"));
        for (const char* name : {"a1", "a2", "a3"}) EXPECT_EQ("open", peer.Do(std::string("closed ") + name + " 300"));
        // 127.0.0.2 still holds the most: its own newcomer is served in
        // place of its connection idle longest.
        ASSERT_EQ("ok", peer.Do("open m " + port + mode + " from 127.0.0.2"));
        ASSERT_EQ("ok", peer.Do("send m mine"));
        EXPECT_EQ("data mine", peer.Do("recv m 4"));
        EXPECT_EQ("closed", peer.Do("closed a1 3000"));
        for (const char* name : {"a2", "a3", "n"}) EXPECT_EQ("open", peer.Do(std::string("closed ") + name + " 300"));
        for (const char* name : {"a1", "a2", "a3", "n", "m"}) peer.Do(std::string("close ") + name);
    }
}

// While half the binding's connections are in use, a connection that has not
// been served is closed after the pressure time-out, whenever it came; served
// ones stay. Five served connections keep the binding at half its twelve
// however many of the others are gone, and the others come in two groups
// apart: closing the first group must not spare the second (without the
// served ones, the first group's end would end the pressure).
TEST_F(SocketServerTest, UnderPressureUnservedConnectionsGetAShortDeadline) {
    Net::SocketServerLimits limits;
    limits.maxConnections = 12;
    limits.pressureTimeoutMs = 300;
    Ref<EchoServer> server = Make(limits);
    for (int tls = 0; tls < 2; ++tls) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        Peer peer;
        std::string port = std::to_string(server->GetPort(tls));
        const std::vector<std::string> kept = {"k0", "k1", "k2", "k3", "k4"};
        for (const std::string& k : kept) {
            ASSERT_EQ("ok", peer.Do("open " + k + " " + port + (tls ? " tls " + certificates->Ca() : "")));
            ASSERT_EQ("ok", peer.Do("send " + k + " kept"));
            ASSERT_EQ("data kept", peer.Do("recv " + k + " 4"));
        }
        ASSERT_EQ("ok", peer.Do("many s 4 " + port + " from 127.0.0.2"));
        // The point: the second group comes well after the first.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_EQ("ok", peer.Do("many t 3 " + port + " from 127.0.0.2"));
        // Closed after the pressure time-out; a loaded machine may take a
        // few of the listener's rounds longer.
        for (const auto& [group, count] : {std::pair<std::string, int>{"s", 4}, {"t", 3}}) {
            std::string alive;
            for (int round = 0; round < 20 && alive != "alive 0"; ++round)
                alive = peer.Do("alive " + group + " " + std::to_string(count) + " 500");
            EXPECT_EQ("alive 0", alive) << group;
        }
        for (const std::string& k : kept) {
            EXPECT_EQ("open", peer.Do("closed " + k + " 200")) << k;
            ASSERT_EQ("ok", peer.Do("send " + k + " again"));
            EXPECT_EQ("data again", peer.Do("recv " + k + " 5")) << k;
        }
    }
}

// The listening sockets queue as many waiting connections as the system
// allows (a queue of five refuses a burst).
TEST_F(SocketServerTest, ListensWithTheSystemsLongestQueue) {
    Ref<EchoServer> server = Make();
    std::string somaxconn;
    std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
    int expected = std::min(SOMAXCONN, atoi(somaxconn.c_str()));
    for (int tls = 0; tls < 2; ++tls) {
        std::string out = webtest::Capture({"/usr/bin/ss", "-Hltn", "sport = :" + std::to_string(server->GetPort(tls))});
        std::istringstream fields(out);
        std::string state, recvQ, sendQ;
        fields >> state >> recvQ >> sendQ;
        EXPECT_EQ(std::to_string(expected), sendQ) << out;
    }
}
