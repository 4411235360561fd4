// Addresses, errors and plain sockets against raw loopback peers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "NetTestSupport.h"
#include "net/Socket.h"
#include "tests/support/Wait.h"

using namespace Net;

// Checks the lookups by error number and a NetError built from them. Find gives -1 when the text
// is absent, and IsKindOf ignores letter case.
TEST(NetError, TextsNamesAndKind) {
    EXPECT_STREQ(GetErrorText(0).GetString(), L"N/A");
    EXPECT_NE(GetErrorText(10061).Find(L"refused"), -1);
    Ref<NetError> e = NetError::Create(L"Net::Socket::Connect", 10061, GetErrorText(10061).GetString(), L"");
    EXPECT_TRUE(e->IsKindOf("nEtErRoR"));
    EXPECT_STREQ(e->GetCodeName().GetString(), L"WSAECONNREFUSED");
    EXPECT_STREQ(GetSocketErrorName(10060), "WSAETIMEDOUT");
    EXPECT_STREQ(GetSocketErrorName(10071), "WSAEREMOTE");
    EXPECT_STREQ(GetSocketErrorName(11004), "WSANO_DATA");
    // A code without a name gives an empty string, not null; the counting loop below relies on
    // that when it dereferences each result.
    EXPECT_STREQ(GetSocketErrorName(10101), "");
    EXPECT_STREQ(GetSocketErrorName(10025), "");
    int named = 0;
    for (int code = 10000; code < 11100; ++code)
        if (*GetSocketErrorName(code)) ++named;
    // Pins the number of named codes from 10000 to 11099, so adding or dropping a name in that
    // range means changing this count.
    EXPECT_EQ(named, 50);
}

TEST(Address, HostsAndParse) {
    struct Row {
        const char* text;
        const char* ip;
        // Empty for a full dotted address; any other text is kept as the host, even if it does not
        // resolve.
        const char* host;
    } rows[] = {
        {"10.1.2.3", "10.1.2.3", ""},
        {"localhost", "127.0.0.1", "localhost"},
        {"127.1", "127.0.0.1", "127.1"},                // two dots: a name, resolved
        {"no-such-host.invalid", "0.0.0.0", "no-such-host.invalid"},  // the wildcard record
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        Ref<Address> a(new Address(r.text, 80));
        EXPECT_STREQ(a->GetIP().GetString(), r.ip);
        EXPECT_STREQ(a->GetHost().GetString(), r.host);
    }
    Ref<Address> unresolved(new Address("no-such-host.invalid", 80));
    EXPECT_EQ(unresolved->GetSockAddr()->sin_addr.s_addr, 0u);

    // The second argument is the default port. It applies when the text has no port or one that is
    // not a number, as in "localhost:abc"; an empty text gives a null reference.
    EXPECT_EQ(Address::Parse("localhost:8080", 1020)->GetPort(), 8080);
    EXPECT_EQ(Address::Parse("localhost", 1020)->GetPort(), 1020);
    EXPECT_EQ(Address::Parse("localhost:abc", 1020)->GetPort(), 1020);
    EXPECT_FALSE(Address::Parse("", 1020));
    EXPECT_STREQ(Address::Parse("127.0.0.1:5", 1)->ToString().GetString(), L"127.0.0.1");
    EXPECT_FALSE(Address::GetLocalHostName().IsEmpty());
}

// Gives each test a connected Socket and, as its peer, a raw descriptor, so that the other end
// does not depend on the class under test.
class SocketPair : public ::testing::Test {
protected:
    void SetUp() override {
        // Accept waits for a connection, so it runs beside ConnectTo. The join comes before peer
        // is read, which makes the thread's write to it visible here.
        std::thread t([&] { peer = listener.Accept(); });
        socket = new Socket(SOCK_STREAM, INVALID_SOCKET);
        ASSERT_TRUE(socket->ConnectTo("127.0.0.1", listener.port));
        t.join();
        ASSERT_GE(peer, 0);
    }
    void TearDown() override {
        // A test that closes the peer itself sets it to -1; otherwise this would close the number
        // a second time, when it may belong to another descriptor.
        if (peer >= 0) close(peer);
    }
    // Sends the text without its final zero. A failed ASSERT leaves only this function, not the
    // calling test.
    void Send(const char* text) { ASSERT_EQ(write(peer, text, strlen(text)), static_cast<ssize_t>(strlen(text))); }

    nettest::Listener listener;
    Ref<Socket> socket;
    int peer = -1;
};

TEST_F(SocketPair, ReadLineAndWriteString) {
    EXPECT_EQ(socket->GetState(), Socket::Connected);
    Send("first\nsecond\n");
    // The line keeps its delimiter, and the second line, sent in the same write, must still be
    // there for the next call.
    EXPECT_STREQ(socket->ReadLine('\n').GetString(), "first\n");
    EXPECT_STREQ(socket->ReadLine('\n').GetString(), "second\n");

    // With true the final zero goes out as well: three letters and the zero make 4. An empty
    // string sends nothing, not even its zero, so the peer's read below gets exactly 4 bytes.
    EXPECT_EQ(socket->WriteString("abc", true), 4);
    EXPECT_EQ(socket->WriteString("", true), 0);
    char got[8] = {};
    EXPECT_EQ(read(peer, got, sizeof(got)), 4);
    EXPECT_EQ(memcmp(got, "abc\0", 4), 0);
    EXPECT_STREQ(socket->GetPeerName()->GetIP().GetString(), "127.0.0.1");
}

TEST_F(SocketPair, ReadFullyCountsIdleTime) {
    EXPECT_TRUE(socket->ReadFully(0, 100));
    // Asking for nothing gives an empty buffer, which differs from the null reference returned
    // when the bytes do not all arrive.
    EXPECT_EQ(socket->ReadFully(0, 100)->GetCount(), 0u);

    // 6 bytes, a pause shorter than the idle time-out, then 4 more.
    std::thread writer([&] {
        Send("123456");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Send("7890");
    });
    Ref<Buffer<unsigned char>> all = socket->ReadFully(10, 2000);
    // The join stands before the ASSERT: returning with the thread still joinable would end the
    // whole program.
    writer.join();
    ASSERT_TRUE(all);
    EXPECT_EQ(memcmp(all->GetData(), "1234567890", 10), 0);

    // Only 6 of 10 arrive: nothing is returned.
    Send("abcdef");
    EXPECT_FALSE(socket->ReadFully(10, 300));
}

TEST_F(SocketPair, ReadBufferReturnsOneReadOrNothing) {
    EXPECT_EQ(socket->ReadBuffer(10, 5)->GetCount(), 0u);  // below one step: no read
    // A time-out here gives an empty buffer, where ReadFully gives null.
    EXPECT_EQ(socket->ReadBuffer(10, 100)->GetCount(), 0u);
    std::string big(3000, 'x');
    Send(big.c_str());
    // All 3000 bytes must be waiting first. The 1024 below then shows the limit of one read and
    // not data that came late.
    ASSERT_TRUE(WaitFor([&] { return socket->GetAvailable() == big.size(); })) << socket->GetAvailable();
    EXPECT_EQ(socket->ReadBuffer(5000, 1000)->GetCount(), 1024u);
    // The other 1976 bytes are still there for the next read.
    EXPECT_TRUE(socket->ReadFully(3000 - 1024, 1000));
}

TEST_F(SocketPair, IsOpenSeesThePeersClose) {
    EXPECT_TRUE(socket->IsOpen());
    Send("pending");
    EXPECT_TRUE(socket->IsOpen());  // data waiting is not a close
    EXPECT_EQ(socket->GetAvailable(), 7u);
    char scratch[16];
    // Takes the 7 pending bytes out: while data waits, IsOpen stays true and would hide the close
    // that follows.
    socket->Read(0, scratch, sizeof(scratch));
    close(peer);
    peer = -1;
    EXPECT_TRUE(WaitFor([&] { return !socket->IsOpen(); })) << "the peer's close was never seen";
    socket->Close();
    EXPECT_EQ(socket->GetState(), Socket::Closed);
    socket->Close();  // closing twice is harmless
    EXPECT_EQ(socket->GetHandle(), INVALID_SOCKET);
}

// On Linux a write to a connection the peer has closed can raise SIGPIPE, which by default kills
// the process. Here it must become a NetError.
TEST_F(SocketPair, WritingToAClosedPeerIsAnErrorNotASignal) {
    close(peer);
    peer = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string block(65536, 'y');
    bool failed = false;
    try {
        // The first writes may succeed, since they only fill the system's buffer before the peer's
        // reset comes back. Hence up to 50 blocks, about 3.2 MB.
        for (int i = 0; i < 50; ++i) socket->Write(block.data(), static_cast<uint32_t>(block.size()));
    } catch (Ref<NetError>& e) {
        failed = true;
        EXPECT_STREQ(e->GetWhere().GetString(), L"Net::Socket::_Write");
        // Linux can report this as a reset or as a broken pipe; callers must see one code for it.
        EXPECT_EQ(e->GetCode(), WSAECONNRESET);
    }
    EXPECT_TRUE(failed);
}

TEST(Socket, ConnectFailuresAndDatagrams) {
    nettest::Listener unused;
    uint16_t port = unused.port;
    close(unused.fd);
    // Puts a fresh, unbound descriptor in place of the closed one, so the listener object does not
    // hold a stale number.
    unused.fd = socket(AF_INET, SOCK_STREAM, 0);  // the port is now closed
    Ref<Socket> s(new Socket(SOCK_STREAM, INVALID_SOCKET));
    try {
        s->ConnectTo("127.0.0.1", port);
        ADD_FAILURE() << "connected to a closed port";
    } catch (Ref<NetError>& e) {
        EXPECT_EQ(e->GetCode(), WSAECONNREFUSED);
        EXPECT_STREQ(e->GetWhere().GetString(), L"Net::Socket::Connect");
        EXPECT_NE(e->GetName().Find(L"refused"), -1);
    }
    EXPECT_EQ(s->GetState(), Socket::Closed);

    // A host that does not resolve leaves the wildcard record, which is no
    // destination: the connect fails instead of reaching this machine.
    nettest::Listener local;
    Ref<Socket> lost(new Socket(SOCK_STREAM, INVALID_SOCKET));
    try {
        lost->ConnectTo("no-such-host.invalid", local.port);
        ADD_FAILURE() << "connected through the wildcard address";
    } catch (Ref<NetError>& e) {
        EXPECT_EQ(e->GetCode(), WSAEADDRNOTAVAIL);
        EXPECT_STREQ(e->GetWhere().GetString(), L"Net::Socket::Connect");
    }
    EXPECT_EQ(lost->GetState(), Socket::Closed);

    // Datagrams: one socket listens (bind without accept), another sends.
    Ref<Socket> receiver(new Socket(SOCK_DGRAM, INVALID_SOCKET));
    // Port 0 lets the system choose a free one. For datagrams there is no client to accept, so the
    // result is a socket object without a handle, not null.
    Ref<Socket> none = receiver->Listen("127.0.0.1", 0, true);
    EXPECT_EQ(none->GetHandle(), INVALID_SOCKET);
    sockaddr_in bound{};
    socklen_t n = sizeof(bound);
    // Asks the system which port it chose; it comes in network byte order, hence the ntohs below.
    getsockname(static_cast<int>(receiver->GetHandle()), reinterpret_cast<sockaddr*>(&bound), &n);
    Ref<Socket> sender(new Socket(SOCK_DGRAM, INVALID_SOCKET));
    Ref<Buffer<unsigned char>> payload(new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>("ping"), 4));
    sender->WriteTo(Ref<Address>(new Address("127.0.0.1", ntohs(bound.sin_port))), payload);
    ASSERT_TRUE(WaitFor([&] { return receiver->GetAvailable() == 4u; })) << receiver->GetAvailable();
    Ref<Address> from(new Address(nullptr, 0));
    Ref<Buffer<unsigned char>> into(new Buffer<unsigned char>(nullptr, 16));
    // Returns the datagram's own size, 4, not the buffer's 16, and fills in the sender's address.
    EXPECT_EQ(receiver->ReadFrom(from, into), 4);
    EXPECT_STREQ(from->GetIP().GetString(), "127.0.0.1");
    EXPECT_EQ(receiver->ReadFrom(from, into), 0);  // nothing waiting
}

TEST(Socket, ListenAcceptsTheFirstClient) {
    nettest::Listener probe;
    uint16_t port = probe.port;
    close(probe.fd);
    probe.fd = socket(AF_INET, SOCK_STREAM, 0);
    Ref<Socket> server(new Socket(SOCK_STREAM, INVALID_SOCKET));
    Ref<Socket> accepted;
    // Listen returns only once a client has connected, so it needs its own thread.
    std::thread t([&] { accepted = server->Listen("*", port, true); });
    Ref<Socket> client(new Socket(SOCK_STREAM, INVALID_SOCKET));
    bool connected = false;
    // The server thread may not be listening yet, so refused attempts are repeated, with pauses of
    // up to 2 s in all.
    for (int i = 0; i < 100 && !connected; ++i) {
        try {
            connected = client->ConnectTo("127.0.0.1", port);
        } catch (Ref<NetError>&) {
            // A failed connect leaves the socket closed, so each new attempt starts with a new
            // one.
            client = new Socket(SOCK_STREAM, INVALID_SOCKET);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    t.join();
    ASSERT_TRUE(connected);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->GetState(), Socket::Connected);
    client->WriteString("hi\n", false);
    EXPECT_STREQ(accepted->ReadLine('\n').GetString(), "hi\n");
}

// An answer's header and body written as one (sendmsg of both parts, no copy
// of the body behind the header) from a non-blocking server socket: a body
// larger than the socket's buffers arrives whole and in order while the
// peer reads late, the header first, and a small answer right behind it.
TEST(Socket, WritePartsSendsHeadThenBodyWholeAndInOrder) {
    nettest::Listener listener;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3145728\r\n\r\n";
    std::string body(3u << 20, '\0');
    // The letters step by 7 and shift by one more every 4093 bytes, so a lost or swapped block
    // shows. Byte 4093 is 'a' (28651 + 1 is a multiple of 26); without the shift it would be 'z'.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    // Holds -2 until the server is done, then 1 for correct counts, 0 for wrong ones, or the
    // negated error code.
    std::atomic<int> written{-2};
    std::thread server([&] {
        int fd = listener.Accept();
        Ref<Socket> accepted(new Socket(SOCK_STREAM, static_cast<SOCKET>(fd)));
        // The system then takes only what fits, so _WriteParts has to wait for room and go on from
        // where it stopped, possibly inside either part.
        accepted->SetNonBlocking();
        accepted->SetIoTimeout(20000);
        try {
            int32_t first = accepted->_WriteParts(head.data(), static_cast<uint32_t>(head.size()), body.data(),
                                                  static_cast<uint32_t>(body.size()));
            // The count covers both parts: 5 + 4 = 9, the same 9 added to the total below.
            int32_t second = accepted->_WriteParts("tail:", 5, "end\n", 4);
            written = first == static_cast<int32_t>(head.size() + body.size()) && second == 9 ? 1 : 0;
        } catch (Ref<NetError>& e) {
            written = -e->GetCode();
        }
        accepted->Close();
    });
    Ref<Socket> client = new Socket(SOCK_STREAM, INVALID_SOCKET);
    ASSERT_TRUE(client->ConnectTo("127.0.0.1", listener.port));
    // Late: the buffers fill and the writer waits for room between sends.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    size_t total = head.size() + body.size() + 9;
    Ref<Buffer<unsigned char>> all = client->ReadFully(static_cast<uint32_t>(total), 20000);
    server.join();
    EXPECT_EQ(written.load(), 1);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->GetCount(), total);
    std::string got(reinterpret_cast<const char*>(all->GetData()), all->GetCount());
    // Comparing inside EXPECT_TRUE keeps a failure from printing 3 MB of text.
    EXPECT_TRUE(got == head + body + "tail:end\n");
}
