// Many connections of one web server at once, some of them carrying the same
// session: a connection that ends reads every other connection's session id
// while new ones take theirs, and the objects a session keeps are looked up,
// replaced and dropped by several connections at the same time.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/servernet/ServerNetSupport.h"
#include "tests/support/Wait.h"
#include "server/net/WebServer.h"

namespace {

using namespace servertest;
using Clock = std::chrono::steady_clock;

// ---- a raw HTTP client on loopback ----

int Connect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

bool SendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// What arrives until the text holds `until` (empty: until the peer closes),
// waiting at most ms.
std::string Receive(int fd, const std::string& until, int ms = 120000) {
    std::string got;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (until.empty() || got.find(until) == std::string::npos) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        got.append(chunk, static_cast<size_t>(n));
    }
    return got;
}

std::string Request(const std::string& target, const std::string& session, bool keep) {
    std::string r = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n";
    if (!session.empty()) r += "Cookie: __SESSION_ID__=" + session + "\r\n";
    if (!keep) r += "Connection: close\r\n";
    return r + "\r\n";
}

// The id of the session cookie an answer sets; empty when it sets none.
std::string SetCookieId(const std::string& answer) {
    const std::string key = "Set-Cookie: __SESSION_ID__=";
    size_t at = answer.find(key);
    return at == std::string::npos ? std::string() : answer.substr(at + key.size(), 36);
}

// ---- session objects looked up while others replace them ----

// The object a session keeps; the last one destroyed on each thread is
// remembered, so a lookup can tell whether it was handed an object that its
// own thread has just let go of.
thread_local const Object* t_lastDestroyed = nullptr;

class Probe : public Object {
    KV_DECLARE_CLASS(Probe, Object)
public:
    ~Probe() override { t_lastDestroyed = this; }
};

// The object a lookup handed out, whether as a plain pointer or a reference.
[[maybe_unused]] const Object* Raw(const Object* p) { return p; }
[[maybe_unused]] const Object* Raw(const Ref<Object>& p) { return p.Get(); }

const char kProbe[] = "probe";

// "/look": looks the session's object up until it has seen it often enough
// (or a minute has passed); "/swap": replaces and drops it until every look
// is done. "/": answers "ok".
class SessionHandler : public Net::HTTP::VirtualHandler {
public:
    SessionHandler() : VirtualHandler(L"/") {}
    Ref<Net::HTTP::Response> Process(Ref<Net::HTTP::Request> request) override {
        TString<char> path = request->GetURL()->m_path + request->GetURL()->m_resource;
        auto deadline = Clock::now() + std::chrono::seconds(60);
        std::string body = "ok";
        if (path == "/look") {
            int seen = 0;
            for (int i = 0; (i < 100000 || seen < 20000) && Clock::now() < deadline; ++i) {
                t_lastDestroyed = nullptr;
                auto got = request->GetSessionObject(kProbe);
                const Object* raw = Raw(got);
                if (!raw) continue;
                ++seen;
                // Handed an object this very lookup destroyed: the caller
                // holds a dangling pointer.
                if (raw == t_lastDestroyed) ++dangling;
            }
            body = std::to_string(seen);
            ++looksDone;
        } else if (path == "/swap") {
            while (looksDone < looks && Clock::now() < deadline) {
                request->SetSessionObject(kProbe, new Probe());
                request->SetSessionObject(kProbe, nullptr);
            }
        }
        Ref<Buffer<unsigned char>> bytes =
            new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(body.data()), static_cast<uint32_t>(body.size()));
        return Ref<Net::HTTP::Response>(new Net::HTTP::Response("text/plain", bytes));
    }

    std::atomic<int> dangling{0};
    std::atomic<int> looksDone{0};
    int looks = 0;
};

class SharedSessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        handler = new SessionHandler();
        server = new Net::HTTP::WebServer(*Bindings({Plain()}), Ref<FileSystem::Path>());
        server->AddHandler(handler);
        server->Start();
        port = server->GetPort(0);
    }
    void TearDown() override {
        if (held >= 0) close(held);
        server->Stop();
    }

    // Opens the connection that keeps a session alive for the test; its id.
    std::string HoldASession() {
        held = Connect(port);
        if (held < 0 || !SendAll(held, Request("/", "", true))) return "";
        return SetCookieId(Receive(held, "\r\n\r\nok"));
    }

    Ref<SessionHandler> handler;
    Ref<Net::HTTP::WebServer> server;
    uint16_t port = 0;
    int held = -1;
};

TEST_F(SharedSessionsTest, ConnectionsComingAndGoingKeepAndEndTheirSessions) {
    std::string shared = HoldASession();
    ASSERT_EQ(36u, shared.size());
    // Every connection asks once and closes: those that carry the held
    // session's id keep it, the others get a session of their own that ends
    // with them.
    const int threads = 6, rounds = 40;
    std::atomic<int> answered{0}, keptShared{0}, ownSessions{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t)
        clients.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                bool carry = (t + r) % 2 == 0;
                int fd = Connect(port);
                if (fd < 0) continue;
                if (SendAll(fd, Request("/", carry ? shared : "", false))) {
                    std::string answer = Receive(fd, "");
                    if (answer.rfind("HTTP/1.1 200", 0) == 0 && answer.size() > 2 &&
                        answer.compare(answer.size() - 2, 2, "ok") == 0)
                        ++answered;
                    std::string id = SetCookieId(answer);
                    if (carry && id.empty()) ++keptShared;
                    if (!carry && id.size() == 36 && id != shared) ++ownSessions;
                }
                close(fd);
            }
        });
    for (auto& c : clients) c.join();
    EXPECT_EQ(threads * rounds, answered.load());
    EXPECT_EQ(threads * rounds / 2, keptShared.load());
    EXPECT_EQ(threads * rounds / 2, ownSessions.load());
    // Only the held connection and its session are left.
    EXPECT_TRUE(WaitFor([&] { return server->GetClientCount() == 1; }, 60000));
    EXPECT_TRUE(WaitFor([&] { return server->GetSessionCount() == 1; }, 60000));
    EXPECT_TRUE(server->HasSession(shared.c_str()));
    close(held);
    held = -1;
    EXPECT_TRUE(WaitFor([&] { return server->GetSessionCount() == 0; }, 60000));
}

TEST_F(SharedSessionsTest, ALookedUpSessionObjectOutlivesItsReplacement) {
    std::string shared = HoldASession();
    ASSERT_EQ(36u, shared.size());
    // Three connections of the session look its object up while a fourth
    // replaces and drops it, all at once.
    handler->looks = 3;
    std::vector<std::string> answers(4);
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&, i] {
            int fd = Connect(port);
            if (fd < 0) return;
            if (SendAll(fd, Request(i == 0 ? "/swap" : "/look", shared, false))) answers[i] = Receive(fd, "");
            close(fd);
        });
    for (auto& c : clients) c.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0u, answers[i].rfind("HTTP/1.1 200", 0)) << i << ": " << answers[i];
    // Each look saw the object many times.
    for (int i = 1; i < 4; ++i) {
        size_t body = answers[i].find("\r\n\r\n");
        ASSERT_NE(std::string::npos, body) << answers[i];
        EXPECT_GE(std::atoi(answers[i].c_str() + body + 4), 20000) << answers[i];
    }
    EXPECT_EQ(0, handler->dangling.load());
}

}  // namespace
