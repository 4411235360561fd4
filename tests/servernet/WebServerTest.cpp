// The web server on loopback with outside clients: Python's http.client,
// xmlrpc.client and raw sockets (http_peer.py), curl and openssl s_client.
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "Framework/Debug.h"
#include "tests/servernet/WebTestSupport.h"
#include "tests/support/Text.h"

using namespace webtest;

namespace {

// The bytes a gzip body packs; "" when it is not one whole gzip stream.
std::string Gunzip(const std::string& packed) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return "";
    std::string out(packed.size() * 64 + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? out : "";
}

class WebServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certificates = new Certificates(); }
    static void TearDownTestSuite() {
        delete certificates;
        certificates = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(certificates->ok);
        site.reset(new Site(*certificates, Limits()));
    }
    virtual Net::SocketServerLimits Limits() { return {}; }

    // A request that keeps the connection open, and one that asks to close it
    // (so the exchange ends at once).
    static std::string GetKeep(const std::string& target, const std::string& extra = "") {
        return "GET " + target + " HTTP/1.1\\r\\nHost: localhost\\r\\n" + extra + "\\r\\n";
    }
    static std::string Get(const std::string& target, const std::string& extra = "") {
        return GetKeep(target, extra + "Connection: close\\r\\n");
    }

    static Certificates* certificates;
    std::unique_ptr<Site> site;
};
Certificates* WebServerTest::certificates = nullptr;

TEST_F(WebServerTest, ServesStaticFilesWithTheirTypes) {
    struct Row {
        const char* target;
        int status;
        const char* type;
        const char* body;
    } rows[] = {
        {"/index.html", 200, "text/html", "<html>index</html>"},
        {"/css/site.css", 200, "text/css", "body{}"},
        {"/img/LOGO.PNG", 200, "image/png", "PNGDATA"},
        {"/", 200, "text/html", "<html>default</html>"},
        {"/sub/", 200, "text/html", "<html>sub default</html>"},
        {"/img/missing.png", 200, "text/html", "<html>index</html>"},
        {"/BARE/page.txt", 200, "text/plain", "bare page"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        Exchange e = Raw(site->Port(), Get(row.target));
        ASSERT_EQ(1u, e.answers.size());
        EXPECT_EQ(row.status, e.answers[0].status);
        EXPECT_EQ(row.type, e.answers[0].Field("content-type"));
        EXPECT_EQ(row.body, e.answers[0].body);
        EXPECT_EQ(std::to_string(strlen(row.body)), e.answers[0].Field("content-length"));
    }
    // Over TLS with curl, the same.
    std::string body = Capture({"/usr/bin/curl", "-s", "--cacert", certificates->Ca(), site->Url("/css/site.css", true)});
    EXPECT_EQ("body{}", body);
}

TEST_F(WebServerTest, AnswersAFolderWithoutIndexWith404AndCloses) {
    Exchange e = Raw(site->Port(), Get("/bare/missing.txt"));
    ASSERT_EQ(1u, e.answers.size());
    EXPECT_EQ("HTTP/1.1 404 Not Found", e.answers[0].statusLine);
    EXPECT_EQ("0", e.answers[0].Field("content-length"));
    EXPECT_TRUE(e.closed);
}

TEST_F(WebServerTest, AnswersHeadWithoutABody) {
    Exchange e = Raw(site->Port(), "HEAD /css/site.css HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n" + Get("/index.html"), 1.0, "", true);
    EXPECT_TRUE(e.closed);
    ASSERT_EQ(2u, e.answers.size());
    EXPECT_EQ(200, e.answers[0].status);
    EXPECT_EQ("6", e.answers[0].Field("content-length"));
    // The next answer starts right after the HEAD answer's header.
    EXPECT_EQ("HTTP/1.1 200 OK", e.answers[1].statusLine);
}

TEST_F(WebServerTest, SetsAServerMadeSessionCookie) {
    for (int tls = 0; tls < 2; ++tls) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        std::vector<std::string> args = {"sessions", std::to_string(site->Port(tls))};
        if (tls) args.push_back(certificates->Ca());
        std::map<std::string, std::string> r = Scenario(args);
        std::string first = r["first"];
        // "__SESSION_ID__=" + 36 characters, then the attributes.
        ASSERT_GE(first.size(), 51u) << first;
        std::string id = first.substr(15, 36);
        for (size_t i = 0; i < id.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23)
                EXPECT_EQ('-', id[i]);
            else
                EXPECT_TRUE(isxdigit(id[i]) && !islower(id[i])) << id;
        }
        EXPECT_EQ(tls ? "; Path=/; Secure; HttpOnly" : "; Path=/; HttpOnly", first.substr(51));
        EXPECT_EQ("", r["again"]);     // the same connection keeps its id
        EXPECT_EQ("", r["shared"]);    // a known id is kept by another connection
        std::string fresh = r["unknown"];  // an id the server never made is not adopted
        EXPECT_NE(std::string::npos, fresh.find("__SESSION_ID__=")) << fresh;
        EXPECT_EQ(std::string::npos, fresh.find("NOT-A-SESSION")) << fresh;
    }
    EXPECT_TRUE(WaitFor([&] { return site->server->GetSessionCount() == 0; }));
}

TEST_F(WebServerTest, AnswersPipelinedRequestsInOrderAndHonoursClose) {
    // The connection stays open: the reader ends after 3 s of silence, time
    // enough for a loaded machine's answers.
    Exchange e = Raw(site->Port(), GetKeep("/css/site.css") + GetKeep("/img/logo.png") + GetKeep("/index.html"), 3.0);
    ASSERT_EQ(3u, e.answers.size());
    EXPECT_EQ("body{}", e.answers[0].body);
    EXPECT_EQ("PNGDATA", e.answers[1].body);
    EXPECT_EQ("<html>index</html>", e.answers[2].body);
    EXPECT_FALSE(e.answers[2].Has("connection"));
    EXPECT_FALSE(e.closed);
    // Only the first answer of the connection carries the session cookie.
    EXPECT_TRUE(e.answers[0].Has("set-cookie"));
    EXPECT_FALSE(e.answers[1].Has("set-cookie"));

    for (const char* close : {"Connection: close\\r\\n", "Connection: CLOSE\\r\\n"}) {
        Exchange c = Raw(site->Port(), GetKeep("/css/site.css", close) + GetKeep("/index.html"));
        ASSERT_EQ(1u, c.answers.size()) << close;
        EXPECT_TRUE(c.closed);
    }
    // HTTP/1.0 is answered in its own version, and its connection ends
    // after the answer unless it asked to be kept alive.
    Exchange old = Raw(site->Port(), "GET /css/site.css HTTP/1.0\\r\\n\\r\\n", 0.5);
    ASSERT_EQ(1u, old.answers.size());
    EXPECT_EQ("HTTP/1.0 200 OK", old.answers[0].statusLine);
    EXPECT_EQ("close", old.answers[0].Field("connection"));
    EXPECT_TRUE(old.closed);
    Exchange kept = Raw(site->Port(), "GET /css/site.css HTTP/1.0\\r\\nConnection: Keep-Alive\\r\\n\\r\\n", 0.5);
    ASSERT_EQ(1u, kept.answers.size());
    EXPECT_EQ("HTTP/1.0 200 OK", kept.answers[0].statusLine);
    EXPECT_EQ("keep-alive", kept.answers[0].Field("connection"));
    EXPECT_FALSE(kept.closed);
}

// Every answer to an HTTP/1.0 request says HTTP/1.0, a refusal (a
// handler's 400 or 415, a call's or a module's 401 with its challenge) as
// well as a file (refusals said HTTP/1.1), and the connection ends after it.
TEST_F(WebServerTest, AnHttp10RequestIsAnsweredAsHttp10AlsoWhenItIsRefused) {
    std::string refuse = "<?xml version=\"1.0\"?><methodCall><methodName>refuse</methodName></methodCall>";
    auto post = [](const std::string& type, const std::string& body) {
        return "POST /xmlrpc/kestrevane/ HTTP/1.0\\r\\nContent-Type: " + type +
               "\\r\\nContent-Length: " + std::to_string(body.size()) + "\\r\\n\\r\\n" + body;
    };
    struct Row {
        const char* what;
        std::string request;
        int status;
    } rows[] = {
        {"a file", "GET /css/site.css HTTP/1.0\\r\\n\\r\\n", 200},
        {"a missing file", "GET /bare/missing.txt HTTP/1.0\\r\\n\\r\\n", 404},
        {"a call that is no POST", "GET /xmlrpc/kestrevane/ HTTP/1.0\\r\\n\\r\\n", 400},
        {"a call that is no XML", post("text/plain", "x"), 415},
        {"a call that needs a logon", post("text/xml", refuse), 401},
        {"a module's page that needs a logon", "GET /app/deny HTTP/1.0\\r\\n\\r\\n", 401},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Exchange e = Raw(site->Port(), row.request, 3.0);
        ASSERT_EQ(1u, e.answers.size());
        EXPECT_EQ(row.status, e.answers[0].status);
        EXPECT_EQ(0u, e.answers[0].statusLine.rfind("HTTP/1.0 " + std::to_string(row.status) + " ", 0))
            << e.answers[0].statusLine;
        if (row.status == 401) {
            EXPECT_TRUE(e.answers[0].Has("www-authenticate"));
        }
        EXPECT_TRUE(e.closed);
    }
}

TEST_F(WebServerTest, ReadsRequestsWhoseHeaderTricklesIn) {
    // Two pipelined requests, the first with a header of 600 lines, sent in
    // 16-byte pieces: both are answered in order, and the second's last
    // field ("Connection: close") counts.
    std::string filler;
    for (int i = 0; i < 600; ++i) filler += "X-Filler-" + std::to_string(i) + ": some value\\r\\n";
    // Both exchanges end with the server's close; the reader's 5 s of
    // silence only bound a failure (1 s was too short on a loaded machine).
    Exchange e = Trickle(site->Port(), GetKeep("/css/site.css", filler) + Get("/index.html"), 16, 5.0);
    ASSERT_EQ(2u, e.answers.size());
    EXPECT_EQ("body{}", e.answers[0].body);
    EXPECT_EQ("<html>index</html>", e.answers[1].body);
    EXPECT_TRUE(e.closed);

    // A zero byte at the end of a long header that trickles in is refused
    // as soon as it arrives (nothing is sent after it, so the answer is
    // never lost to a reset).
    Exchange refused =
        Trickle(site->Port(), "GET /index.html HTTP/1.1\\r\\nHost: localhost\\r\\n" + filler + "X-Zero: a\\x00", 16, 5.0);
    ASSERT_EQ(1u, refused.answers.size());
    EXPECT_EQ("HTTP/1.1 400 Bad Request", refused.answers[0].statusLine);
    EXPECT_TRUE(refused.closed);
}

TEST_F(WebServerTest, NeverServesAFileOutsideItsFolder) {
    // 404: refused; index: the name stayed a plain (missing) name inside the
    // folder, so the index page stands in for it.
    struct Row {
        const char* what;
        std::string payload;
        bool refused;
    } rows[] = {
        {"dot segments", Get("/../outside/secret.txt"), true},
        {"dot segments below a folder", Get("/sub/../../outside/secret.txt"), true},
        {"encoded dots", Get("/%2e%2e/outside/secret.txt"), false},
        {"encoded slash", Get("/..%2foutside%2fsecret.txt"), false},
        {"encoded dots and slash", Get("/%2E%2E%2Foutside%2Fsecret.txt"), false},
        {"double encoded", Get("/%252e%252e/outside/secret.txt"), false},
        {"backslash", Get("/..\\\\outside\\\\secret.txt"), true},
        {"encoded backslash (kept as written)", Get("/%5c..%5coutside%5csecret.txt"), false},
        {"encoded control byte", Get("/a%01b.txt"), true},
        {"dots around a NUL", Get("/.%00./outside/secret.txt"), false},
        {"a link to a file outside", Get("/link.txt"), true},
        {"a link to a folder outside", Get("/linkdir/secret.txt"), true},
        {"absolute form", Get("http://localhost/../outside/secret.txt"), true},
        {"host with a path", "GET /secret.txt HTTP/1.1\\r\\nHost: localhost/../outside\\r\\nConnection: close\\r\\n\\r\\n", false},
        {"host of dots", "GET /secret.txt HTTP/1.1\\r\\nHost: ../../outside\\r\\nConnection: close\\r\\n\\r\\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Exchange e = Raw(site->Port(), row.payload);
        ASSERT_EQ(1u, e.answers.size());
        EXPECT_EQ(std::string::npos, e.answers[0].body.find("TOP-SECRET"));
        if (row.refused) {
            EXPECT_EQ(404, e.answers[0].status);
        } else {
            EXPECT_EQ("<html>index</html>", e.answers[0].body);
        }
    }
    // curl, asked to keep the dots as they are.
    std::string body = Capture({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--path-as-is",
                                site->Url("/../outside/secret.txt")});
    EXPECT_EQ("404", body);
}

// A file larger than what is read into memory goes out whole from the open
// file, plain (sendfile) and TLS (in pieces), with the next pipelined answer
// right behind it; HEAD gives its length alone. A link inside the folder to
// an absolute path inside it is served, a named pipe is refused without
// waiting for a writer, and a folder put in place of the old one is served
// from then on.
TEST_F(WebServerTest, ServesLargeFilesAndFollowsItsFolder) {
    namespace fs = std::filesystem;
    std::string big(1024 * 1024 + 17, 0);
    // Short lines: the test's readers take the peer's output a line at a time.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = i % 64 == 63 ? '\n' : static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    WriteFile(site->dir / "www/img/Big.bin", big);
    fs::create_symlink(site->dir / "www/css/site.css", site->dir / "www/abs.css");
    ASSERT_EQ(0, mkfifo((site->dir / "www/pipe.txt").c_str(), 0644));

    // curl writes the body to a file; the name differs only in case the
    // second time.
    std::string saved = site->dir / "fetched.bin";
    for (bool tls : {false, true}) {
        for (const char* target : {"/img/Big.bin", "/img/big.BIN"}) {
            SCOPED_TRACE(std::string(tls ? "tls " : "plain ") + target);
            std::string status = Capture({"/usr/bin/curl", "-s", "-o", saved, "-w", "%{http_code}", "--cacert",
                                          certificates->Ca(), site->Url(target, tls)},
                                         120000);
            EXPECT_EQ("200", status);
            std::string body = ReadFile(saved);
            EXPECT_EQ(big.size(), body.size());
            EXPECT_TRUE(body == big);
        }
    }
    // Read until both answers are there: a pause of the loaded machine must
    // not end the exchange early.
    Exchange e = RawAnswers(site->Port(), GetKeep("/img/Big.bin") + Get("/css/site.css"), 2);
    ASSERT_EQ(2u, e.answers.size());
    EXPECT_EQ(std::to_string(big.size()), e.answers[0].Field("content-length"));
    EXPECT_TRUE(e.answers[0].body == big);
    EXPECT_EQ("body{}", e.answers[1].body);
    Exchange head = Raw(site->Port(), "HEAD /img/Big.bin HTTP/1.1\r\nHost: x\r\n\r\n" + Get("/index.html"), 1.0, "", true);
    ASSERT_EQ(2u, head.answers.size());
    EXPECT_EQ(std::to_string(big.size()), head.answers[0].Field("content-length"));
    EXPECT_EQ("HTTP/1.1 200 OK", head.answers[1].statusLine);

    struct Row {
        const char* target;
        int status;
        const char* body;
    } rows[] = {
        {"/abs.css", 200, "body{}"},
        {"/pipe.txt", 404, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        Exchange r = Raw(site->Port(), Get(row.target));
        ASSERT_EQ(1u, r.answers.size());
        EXPECT_EQ(row.status, r.answers[0].status);
        EXPECT_EQ(row.body, r.answers[0].body);
    }

    fs::rename(site->dir / "www", site->dir / "www-old");
    WriteFile(site->dir / "www/index.html", "<html>new index</html>");
    Exchange moved = Raw(site->Port(), Get("/index.html"));
    ASSERT_EQ(1u, moved.answers.size());
    EXPECT_EQ("<html>new index</html>", moved.answers[0].body);
}

// A small file served before is kept open for the next request of its name
// (with its bytes once it has not changed for a while, as here).
// Whatever happened to the file or to a folder on its way since, the next
// answer is the one a first request would get: the new bytes, the index page
// for a file that is gone, and 404 for a file reached through a link out of
// the folder or one that is no longer a regular file.
TEST_F(WebServerTest, AnswersAServedFileAsItIsNow) {
    namespace fs = std::filesystem;
    const fs::path www = site->dir / "www";
    const fs::path outside = site->dir / "outside";
    const std::string index = "<html>index</html>";
    std::string grown(70 * 1024, 0);
    for (size_t i = 0; i < grown.size(); ++i) grown[i] = i % 64 == 63 ? '\n' : static_cast<char>('a' + i % 26);
    struct Row {
        const char* what;
        std::string file;  // below www/
        std::function<void()> change;
        int status;
        std::string body;
    } rows[] = {
        {"rewritten in place", "kept/a.txt", [&] { WriteFile(www / "kept/a.txt", "new a"); }, 200, "new a"},
        {"rewritten in place with as many bytes", "s.txt", [&] { WriteFile(www / "s.txt", "OLD s.txt"); }, 200,
         "OLD s.txt"},
        {"replaced by another file", "b.txt",
         [&] {
             WriteFile(www / "b.new", "new b");
             fs::rename(www / "b.new", www / "b.txt");
         },
         200, "new b"},
        {"removed", "c.txt", [&] { fs::remove(www / "c.txt"); }, 200, index},
        {"moved out, a link to it left in its place", "d.txt",
         [&] {
             fs::rename(www / "d.txt", outside / "d.txt");
             fs::create_symlink(outside / "d.txt", www / "d.txt");
         },
         404, ""},
        {"its folder moved out, a link to it left in its place", "e/e.txt",
         [&] {
             fs::rename(www / "e", outside / "e");
             fs::create_directory_symlink(outside / "e", www / "e");
         },
         404, ""},
        {"its folder replaced by another", "f/f.txt",
         [&] {
             fs::rename(www / "f", site->dir / "f-old");
             WriteFile(www / "f/f.txt", "new f");
         },
         200, "new f"},
        {"replaced by a named pipe", "g.txt",
         [&] {
             fs::remove(www / "g.txt");
             ASSERT_EQ(0, mkfifo((www / "g.txt").c_str(), 0644));
         },
         404, ""},
        {"grown past what is read whole", "h.txt", [&] { WriteFile(www / "h.txt", grown); }, 200, grown},
    };
    for (const Row& row : rows) WriteFile(www / row.file, "old " + row.file);
    // Every other file is served while it is new (kept, its bytes not yet),
    // the others only once they have not changed for a while (kept with
    // their bytes at once); then each is served again.
    for (size_t i = 0; i < std::size(rows); i += 2) {
        Exchange fresh = Raw(site->Port(), Get("/" + rows[i].file));
        ASSERT_EQ(1u, fresh.answers.size());
        EXPECT_EQ("old " + rows[i].file, fresh.answers[0].body);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Served twice: the second answer comes from the kept file.
        for (int i = 0; i < 2; ++i) {
            Exchange before = Raw(site->Port(), Get("/" + row.file));
            ASSERT_EQ(1u, before.answers.size());
            EXPECT_EQ("old " + row.file, before.answers[0].body);
        }
        row.change();
        for (int i = 0; i < 2; ++i) {
            Exchange after = Raw(site->Port(), Get("/" + row.file));
            ASSERT_EQ(1u, after.answers.size());
            EXPECT_EQ(row.status, after.answers[0].status);
            EXPECT_TRUE(after.answers[0].body == row.body) << after.answers[0].body.substr(0, 80);
        }
    }

    // More files than are kept, each asked for twice in turn on one
    // connection: every answer holds its own file's bytes.
    const int files = 100;
    std::string requests;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < files; ++i) {
            if (round == 0) WriteFile(www / "many" / (std::to_string(i) + ".txt"), "file " + std::to_string(i));
            requests += round == 1 && i == files - 1 ? Get("/many/" + std::to_string(i) + ".txt")
                                                     : GetKeep("/many/" + std::to_string(i) + ".txt");
        }
    Exchange many = Raw(site->Port(), requests, 5.0);
    ASSERT_EQ(2u * files, many.answers.size());
    for (size_t i = 0; i < many.answers.size(); ++i) EXPECT_EQ("file " + std::to_string(i % files), many.answers[i].body);
}

TEST_F(WebServerTest, RefusesBadRequestLines) {
    struct Row {
        const char* what;
        std::string payload;
    } rows[] = {
        {"four words", "GET / HTTP/1.1 extra\\r\\n\\r\\n"},
        {"two blanks", "GET  / HTTP/1.1\\r\\n\\r\\n"},
        {"two words", "GET /\\r\\n\\r\\n"},
        {"empty line", "\\r\\n\\r\\n"},
        {"no version", "GET / FOO\\r\\n\\r\\n"},
        {"bad version", "GET / HTTP/1.1x\\r\\n\\r\\n"},
        {"bad method", "G(T / HTTP/1.1\\r\\n\\r\\n"},
        {"no path", "GET index.html HTTP/1.1\\r\\n\\r\\n"},
        {"control byte", "GET /a\\x01b HTTP/1.1\\r\\n\\r\\n"},
        {"NUL in a field", "GET / HTTP/1.1\\r\\nHost: a\\x00b\\r\\n\\r\\n"},
        {"bad length", "POST / HTTP/1.1\\r\\nContent-Length: 1x\\r\\n\\r\\n"},
        {"two lengths", "POST / HTTP/1.1\\r\\nContent-Length: 1\\r\\nContent-Length: 2\\r\\n\\r\\nab"},
        // Answered at once, not after the header's deadline.
        {"bare line feeds", "GET / HTTP/1.1\\nHost: x\\n\\n"},
        {"bare line feeds, no header line", "GET / HTTP/1.1\\n\\n"},
        {"bare LF ending the header", "GET / HTTP/1.1\\r\\nHost: x\\n\\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Exchange e = Raw(site->Port(), row.payload);
        ASSERT_EQ(1u, e.answers.size());
        EXPECT_EQ("HTTP/1.1 400 Bad Request", e.answers[0].statusLine);
        EXPECT_EQ("0", e.answers[0].Field("content-length"));
        EXPECT_FALSE(e.answers[0].Has("set-cookie"));
        EXPECT_TRUE(e.closed);
    }
    // A request line that arrives in pieces is waited for.
    Exchange slow = Raw(site->Port(), "GE", 0.5);
    EXPECT_TRUE(slow.answers.empty());
    EXPECT_FALSE(slow.closed);
    // None of them is logged.
    EXPECT_TRUE(site->LogLines(CDateTime::NowGmt().FormatUtf8("%Y%m").GetString()).empty());
}

// A field line that could be read two ways (white space before its colon,
// a line folded onto the last one, a line without a colon) is refused: a
// proxy in front might frame the body by another field than the server.
TEST_F(WebServerTest, RefusesFieldLinesThatCouldFrameTheBodyTwoWays) {
    const std::string chunked = "\\r\\n\\r\\n5\\r\\nhello\\r\\n0\\r\\n\\r\\n";
    struct Row {
        const char* what;
        std::string payload;
    } rows[] = {
        {"blank before the colon", "POST /x HTTP/1.1\\r\\nTransfer-Encoding : chunked\\r\\nContent-Length: 5" + chunked},
        {"tab before the colon", "POST /x HTTP/1.1\\r\\nTransfer-Encoding\\t: chunked\\r\\nContent-Length: 5" + chunked},
        {"length with a blank before its colon", "POST /x HTTP/1.1\\r\\nContent-Length : 5\\r\\n\\r\\nhello"},
        {"folded line", "POST /x HTTP/1.1\\r\\nX-A: one\\r\\n Transfer-Encoding: chunked\\r\\nContent-Length: 5" + chunked},
        {"folded with a tab", "GET / HTTP/1.1\\r\\nHost: x\\r\\n\\tmore\\r\\n\\r\\n"},
        {"first field line folded", "GET / HTTP/1.1\\r\\n Host: x\\r\\n\\r\\n"},
        {"no colon", "GET / HTTP/1.1\\r\\nHost x\\r\\n\\r\\n"},
        {"empty name", "GET / HTTP/1.1\\r\\n: x\\r\\n\\r\\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Exchange e = Raw(site->Port(), row.payload);
        ASSERT_EQ(1u, e.answers.size());
        EXPECT_EQ("HTTP/1.1 400 Bad Request", e.answers[0].statusLine);
        EXPECT_TRUE(e.closed);
    }
    // Blanks after the colon and around the value are the value's own.
    Exchange fine =
        Raw(site->Port(), "GET /css/site.css HTTP/1.1\\r\\nHost:x\\r\\nX-A:   spaced   \\r\\nConnection: close\\r\\n\\r\\n");
    ASSERT_EQ(1u, fine.answers.size());
    EXPECT_EQ(200, fine.answers[0].status);
}

// A body that arrives after its header (the header's read held none of it)
// is waited for and read, as a whole one is.
TEST_F(WebServerTest, ReadsABodyThatArrivesAfterItsHeader) {
    std::string call = "<?xml version=\"1.0\"?><methodCall><methodName>echo</methodName><params><param><value>"
                       "<string>later</string></value></param></params></methodCall>";
    Exchange split = TwoParts(site->Port(),
                              "POST /xmlrpc/kestrevane/ HTTP/1.1\\r\\nContent-Type: text/xml\\r\\nConnection: close\\r\\n"
                              "Content-Length: " + std::to_string(call.size()) + "\\r\\n\\r\\n",
                              call, 0.3);
    ASSERT_EQ(1u, split.answers.size());
    EXPECT_EQ(200, split.answers[0].status);
    EXPECT_NE(std::string::npos, split.answers[0].body.find("<string>later</string>"));
}

// What the server answers with data (a call's reply, an app's page) is
// never kept by a browser or a proxy; its static files may be.
TEST_F(WebServerTest, AnswersThatCarryDataAreNeverStored) {
    std::string call = "<?xml version=\"1.0\"?><methodCall><methodName>add</methodName><params><param><value>"
                       "<int>1</int></value></param><param><value><int>2</int></value></param></params></methodCall>";
    Exchange rpc = Raw(site->Port(), "POST /xmlrpc/kestrevane/ HTTP/1.1\\r\\nConnection: close\\r\\nContent-Type: text/xml"
                                     "\\r\\nContent-Length: " + std::to_string(call.size()) + "\\r\\n\\r\\n" + call);
    ASSERT_EQ(1u, rpc.answers.size());
    EXPECT_EQ(200, rpc.answers[0].status);
    EXPECT_EQ("no-store", rpc.answers[0].Field("cache-control"));
    Exchange page = Raw(site->Port(), Get("/app/hello.txt"));
    ASSERT_EQ(1u, page.answers.size());
    EXPECT_EQ(200, page.answers[0].status);
    EXPECT_EQ("no-store", page.answers[0].Field("cache-control"));
    Exchange file = Raw(site->Port(), Get("/css/site.css"));
    ASSERT_EQ(1u, file.answers.size());
    EXPECT_EQ(200, file.answers[0].status);
    EXPECT_FALSE(file.answers[0].Has("cache-control"));
}

class WebServerSlowRequestTest : public WebServerTest {
protected:
    Net::SocketServerLimits Limits() override {
        Net::SocketServerLimits limits;
        limits.maxThreads = 8;
        limits.maxConnectionsPerAddress = 4;
        limits.pressureTimeoutMs = 1000;
        return limits;
    }
};

// A connection whose next request trickles in after an answer counts
// against its address like one not yet served: twelve of them from
// 127.0.0.2 keep at most the per-address limit, hold no more threads than
// that, and every caller of 127.0.0.1 is answered meanwhile.
TEST_F(WebServerSlowRequestTest, SlowRequestsAfterAnAnswerCountAgainstTheirAddress) {
    std::map<std::string, std::string> r =
        Scenario({"slow-after-answer", std::to_string(site->Port()), "127.0.0.2", "12", "10"});
    EXPECT_EQ("10", r["answered"]);
    EXPECT_LT(atof(r["slowest"].c_str()), 3.0) << r["slowest"];
    EXPECT_GE(atoi(r["closed"].c_str()), 8) << r["closed"];
}

// The slow requests' limits, but room for every call of one address: the
// calls below come from 127.0.0.1 at once, and until the server has read
// each one's request they count against that address's limit of requests
// in the middle (on a slow machine the listener sees them so).
class WebServerLongAnswerTest : public WebServerSlowRequestTest {
protected:
    Net::SocketServerLimits Limits() override {
        Net::SocketServerLimits limits = WebServerSlowRequestTest::Limits();
        limits.maxConnectionsPerAddress = 8;
        return limits;
    }
};

// While the binding is under pressure (here most of its threads busy), a
// connection whose whole first request the server is answering is not
// taken for a slow client: calls whose answers take longer than the
// pressure time-out of the server's own time are all answered.
TEST_F(WebServerLongAnswerTest, AnswersThatTakeTheServerLongAreNotCutShortUnderPressure) {
    std::map<std::string, std::string> r =
        Scenario({"long-answers", "http://127.0.0.1:" + std::to_string(site->Port()) + "/xmlrpc/kestrevane/", "7",
                  "2500"});
    EXPECT_EQ("7", r["answered"]) << r["failures"];
}

TEST_F(WebServerTest, RefusesBodiesItWillNotTake) {
    struct Row {
        const char* what;
        std::string payload;
        const char* status;
    } rows[] = {
        {"chunked", "POST /x HTTP/1.1\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n5\\r\\nhello\\r\\n0\\r\\n\\r\\n",
         "HTTP/1.1 501 Not Implemented"},
        {"too large", "POST /x HTTP/1.1\\r\\nContent-Length: 16777217\\r\\n\\r\\n", "HTTP/1.1 413 Request Entity Too Large"},
        {"header too large", "GET / HTTP/1.1\\r\\nX-Big: " + std::string(70000, 'a') + "\\r\\n\\r\\n",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Exchange e = Raw(site->Port(), row.payload);
        ASSERT_EQ(1u, e.answers.size());
        EXPECT_EQ(row.status, e.answers[0].statusLine);
        EXPECT_TRUE(e.closed);
    }
}

class WebServerShortBodyTest : public WebServerTest {
protected:
    Net::SocketServerLimits Limits() override {
        Net::SocketServerLimits limits;
        limits.bodyIdleMs = 400;
        limits.maxBodyBytes = 1024 * 1024;
        return limits;
    }
};

TEST_F(WebServerShortBodyTest, AnswersAShortBodyWith400AndCloses) {
    Exchange e = Raw(site->Port(),
                     "POST /xmlrpc/kestrevane/ HTTP/1.1\\r\\nContent-Type: text/xml\\r\\nContent-Length: 100\\r\\n\\r\\n"
                     "<methodCall>",
                     3.0);
    ASSERT_EQ(1u, e.answers.size());
    EXPECT_EQ("HTTP/1.1 400 Bad Request", e.answers[0].statusLine);
    EXPECT_TRUE(e.closed);
}

TEST_F(WebServerTest, RoutesAppModulesByPath) {
    struct Row {
        const char* target;
        int status;
        const char* body;
    } rows[] = {
        {"/app/hello.txt", 200, "app hello.txt  /srv/app-resources"},
        {"/APP/deeper/page.html?x=1", 200, "app page.html deeper/ /srv/app-resources"},
        {"/nullapp/x", 404, ""},
        {"/noloader/x", 503, ""},
        {"/missing/x", 503, ""},
        {"/app/broken", 503, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        Exchange e = Raw(site->Port(), Get(row.target));
        ASSERT_EQ(1u, e.answers.size());
        EXPECT_EQ(row.status, e.answers[0].status);
        EXPECT_EQ(row.body, e.answers[0].body);
        // The first answer of a connection has its session cookie, error or not.
        EXPECT_TRUE(e.answers[0].Has("set-cookie"));
    }
    // The module's Basic challenge, thrown in the module, reaches the client.
    Exchange deny = Raw(site->Port(), GetKeep("/app/deny") + GetKeep("/app/hello.txt"));
    ASSERT_EQ(1u, deny.answers.size());
    EXPECT_EQ(401, deny.answers[0].status);
    EXPECT_EQ("Basic realm=\"Test Realm\"", deny.answers[0].Field("www-authenticate"));
    EXPECT_TRUE(deny.closed);
}

TEST_F(WebServerTest, AppModulesExportOnlyAppLoader) {
    for (const char* module : {"test_app.app", "test_null_app.app"}) {
        SCOPED_TRACE(module);
        std::string symbols = Capture({"/usr/bin/nm", "-D", "--defined-only", ModulePath(module)});
        std::set<std::string> names;
        std::istringstream in(symbols);
        std::string address, type, name;
        while (in >> address >> type >> name) names.insert(name);
        // The linker's own markers aside, AppLoader is all there is.
        names.erase("__bss_start");
        names.erase("_edata");
        names.erase("_end");
        EXPECT_EQ(std::set<std::string>{"AppLoader"}, names) << symbols;
    }
    std::string none = Capture({"/usr/bin/nm", "-D", "--defined-only", ModulePath("test_no_loader.app")});
    EXPECT_EQ(std::string::npos, none.find("AppLoader"));
}

TEST_F(WebServerTest, AnswersXmlRpcCallsAndFaults) {
    for (int tls = 0; tls < 2; ++tls) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        std::vector<std::string> args = {"xmlrpc", site->Url("/xmlrpc/kestrevane/", tls)};
        if (tls) args.push_back(certificates->Ca());
        std::map<std::string, std::string> r = Scenario(args);
        EXPECT_EQ("grüße <&>", r["echo"]);
        EXPECT_EQ("42", r["add"]);
        EXPECT_EQ("5 it failed", r["fault"]);
        EXPECT_EQ("401", r["refuse"]);
        EXPECT_EQ("2 <Socket><Address>*</Address><Port>1020</Port><Enabled>true</Enabled></Socket>", r["objects"]);
    }
    // The same endpoint in upper case reaches the handler; the cookies the
    // call handler sets arrive as Set-Cookie lines, never in the document.
    std::string call = "<?xml version=\"1.0\"?><methodCall><methodName>logon</methodName></methodCall>";
    Exchange e = Raw(site->Port(), "POST /XMLRPC/KESTREVANE/ HTTP/1.1\\r\\nConnection: close\\r\\nContent-Type: text/xml\\r\\nContent-Length: " +
                                       std::to_string(call.size()) + "\\r\\n\\r\\n" + call);
    ASSERT_EQ(1u, e.answers.size());
    EXPECT_EQ(200, e.answers[0].status);
    EXPECT_EQ("text/xml", e.answers[0].Field("content-type"));
    bool logon = false;
    for (const std::string& c : e.answers[0].fields["set-cookie"]) logon = logon || c == "SP_AUTH=token-1; Path=/";
    EXPECT_TRUE(logon);
    EXPECT_EQ(std::string::npos, e.answers[0].body.find("SP_AUTH"));
    EXPECT_NE(std::string::npos, e.answers[0].body.find("<boolean>1</boolean>"));
}

// A large reply given again and again goes packed (gzip) to a client that
// takes it, and exactly as before to one that does not ask; a short reply is
// never packed. xmlrpc.client, which asks for gzip, reads the same listing.
TEST_F(WebServerTest, PacksARepeatedLargeReplyOnlyForAClientThatTakesGzip) {
    auto post = [&](const std::string& method, const std::string& accept) {
        std::string call = "<?xml version=\"1.0\"?><methodCall><methodName>" + method + "</methodName></methodCall>";
        return "POST /xmlrpc/kestrevane/ HTTP/1.1\\r\\nConnection: close\\r\\nContent-Type: text/xml\\r\\n" +
               (accept.empty() ? "" : "Accept-Encoding: " + accept + "\\r\\n") +
               "Content-Length: " + std::to_string(call.size()) + "\\r\\n\\r\\n" + call;
    };
    // Each call closes its connection: the peer reads to the close, and a
    // slow machine (a sanitizer's build, under load) may be silent for more
    // than a second before a large reply.
    Exchange plain = Raw(site->Port(), post("listing", ""), 20.0);
    ASSERT_EQ(1u, plain.answers.size());
    const Answer& asItIs = plain.answers[0];
    ASSERT_EQ(200, asItIs.status);
    EXPECT_FALSE(asItIs.Has("content-encoding"));
    EXPECT_FALSE(asItIs.Has("vary"));
    ASSERT_NE(std::string::npos, asItIs.body.find("<string>entry 3999</string>"));
    struct Row {
        const char* accept;
        bool packed;
    } rows[] = {
        {"gzip", true},          {"gzip, deflate, br", true}, {"deflate, GZIP;q=0.5", true}, {"x-gzip", true},
        {"*", true},             {"gzip;q=0", false},         {"gzip; q=0.000", false},      {"*, gzip;q=0", false},
        {"deflate, br", false},  {"identity", false},         {"", false},
    };
    for (int tls = 0; tls < 2; ++tls) {
        for (const Row& row : rows) {
            // Over TLS one of each.
            if (tls && std::string(row.accept) != "gzip" && std::string(row.accept) != "gzip;q=0") continue;
            SCOPED_TRACE(std::string(row.accept) + (tls ? " (tls)" : ""));
            Exchange e = Raw(site->Port(tls), post("listing", row.accept), 20.0, tls ? certificates->Ca() : "");
            ASSERT_EQ(1u, e.answers.size());
            const Answer& a = e.answers[0];
            EXPECT_EQ(200, a.status);
            EXPECT_EQ("text/xml", a.Field("content-type"));
            if (!row.packed) {
                EXPECT_FALSE(a.Has("content-encoding"));
                EXPECT_FALSE(a.Has("vary"));
                EXPECT_EQ(asItIs.body, a.body);
                continue;
            }
            EXPECT_EQ("gzip", a.Field("content-encoding"));
            EXPECT_EQ("Accept-Encoding", a.Field("vary"));
            EXPECT_EQ(std::to_string(a.body.size()), a.Field("content-length"));
            EXPECT_LT(a.body.size() * 10, asItIs.body.size());
            EXPECT_EQ(asItIs.body, Gunzip(a.body));
        }
        if (tls) break;
        // Short replies go as they are.
        Exchange echo = Raw(site->Port(), post("echo", "gzip"), 20.0);
        ASSERT_EQ(1u, echo.answers.size());
        EXPECT_FALSE(echo.answers[0].Has("content-encoding"));
        EXPECT_NE(std::string::npos, echo.answers[0].body.find("<methodResponse>"));
    }
    for (int tls = 0; tls < 2; ++tls) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        std::vector<std::string> args = {"listing", site->Url("/xmlrpc/kestrevane/", tls)};
        if (tls) args.push_back(certificates->Ca());
        std::map<std::string, std::string> r = Scenario(args);
        for (const char* call : {"0", "1"}) {
            EXPECT_EQ("4000", r[std::string("count") + call]);
            EXPECT_EQ("entry 3999", r[std::string("last") + call]);
        }
    }
}

TEST_F(WebServerTest, TakesOnlyXmlPostsAsCalls) {
    std::string call = "<?xml version=\"1.0\"?><methodCall><methodName>echo</methodName></methodCall>";
    auto post = [&](const std::string& type, const std::string& body) {
        return "POST /xmlrpc/kestrevane/ HTTP/1.1\\r\\nConnection: close\\r\\nContent-Type: " + type +
               "\\r\\nContent-Length: " + std::to_string(body.size()) + "\\r\\n\\r\\n" + body;
    };
    std::string deep;
    for (int i = 0; i < 30000; ++i) deep += "<v>";
    struct Row {
        const char* what;
        std::string payload;
        int status;
        const char* body;
    } rows[] = {
        {"a GET", Get("/xmlrpc/kestrevane/"), 400, ""},
        {"a form", post("application/x-www-form-urlencoded", "a=1"), 415, ""},
        {"plain text", post("text/plain", call), 415, ""},
        {"no body", post("text/xml", ""), 400, ""},
        {"deeply nested", post("text/xml", "<methodCall>" + deep), 400, ""},
        {"a charset", post("text/xml; charset=utf-8", call), 200, nullptr},
        // A method the handler does not have, or none: fault 1.
        {"an unknown method", post("text/xml", "<methodCall><methodName>nothing</methodName></methodCall>"), 200,
         "<?xml version=\"1.0\" ?><methodResponse><fault><value><struct><member><name>faultCode</name><value><int>1"
         "</int></value></member><member><name>faultString</name><value><string>Incorrect function. call: error: there is no method of that name</string></value></member>"
         "</struct></value></fault></methodResponse>"},
        {"not a call", post("text/xml", "<methodResponse/>"), 200,
         "<?xml version=\"1.0\" ?><methodResponse><fault><value><struct><member><name>faultCode</name><value><int>1"
         "</int></value></member><member><name>faultString</name><value><string>Incorrect function. call: error: the call names no method</string></value></member>"
         "</struct></value></fault></methodResponse>"},
        // Not well-formed: a fault that says where, and the call handler
        // never sees it.
        {"not well-formed", post("text/xml", "<methodCall><methodName>echo</methodName>a & b</methodCall>"), 200,
         "<?xml version=\"1.0\" ?><methodResponse><fault><value><struct><member><name>faultCode</name><value><int>87"
         "</int></value></member><member><name>faultString</name><value><string>The parameter is incorrect. call:1:44: "
         "error: not well-formed XML: a bare &amp; in text; write &amp;amp; for &amp;</string></value></member>"
         "</struct></value></fault></methodResponse>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Exchange e = Raw(site->Port(), row.payload);
        ASSERT_EQ(1u, e.answers.size());
        EXPECT_EQ(row.status, e.answers[0].status);
        if (row.body) {
            EXPECT_EQ(row.body, e.answers[0].body);
        }
    }

    // A string holding control characters, as our own clients' printer
    // writes them (&#x1B;), is a call; the raw character is not XML. The
    // answer never holds them: each is shown as the logs write it ("\x1B").
    auto echo = [&](const std::string& text) {
        return post("text/xml", "<methodCall><methodName>echo</methodName><params><param><value><string>" + text +
                                    "</string></value></param></params></methodCall>");
    };
    Exchange printed = Raw(site->Port(), echo("a&#x1B;[1mb&#x01;"));
    ASSERT_EQ(1u, printed.answers.size());
    EXPECT_NE(std::string::npos, printed.answers[0].body.find("<string>a\\x1B[1mb\\x01</string>"))
        << printed.answers[0].body;
    // (the escape \\x01 is one byte on the wire: the length counts it so)
    std::string withByte = echo("a\\x01b");
    std::string length = "Content-Length: ";
    size_t at = withByte.find(length) + length.size();
    size_t end = withByte.find("\\r", at);
    withByte.replace(at, end - at, std::to_string(std::stoul(withByte.substr(at, end - at)) - 3));
    Exchange raw = Raw(site->Port(), withByte);
    ASSERT_EQ(1u, raw.answers.size());
    EXPECT_NE(std::string::npos, raw.answers[0].body.find("<int>87</int>")) << raw.answers[0].body;
}

// Every string of a call is read as XML reads it, by the server's reading
// of a call: blanks beside a comment, an instruction or a CDATA section and
// blanks alone are text, a value without a type is a string, and a list of
// strings holding a value that is no string is no list of strings. Each
// form is sent twice on one connection (the second read from the kept
// call).
TEST_F(WebServerTest, ReadsEveryStringOfACallAsXmlReadsIt) {
    auto call = [](const std::string& method, const std::string& value) {
        return "<?xml version=\"1.0\"?><methodCall><methodName>" + method +
               "</methodName><params><param><value>" + value + "</value></param></params></methodCall>";
    };
    auto list = [](const std::string& items) { return "<array><data>" + items + "</data></array>"; };
    struct Row {
        const char* what;
        std::string method, value;
        // The answer's value as the server writes it (a text of blanks in a
        // CDATA section), or its fault code.
        std::string answer;
    } rows[] = {
        {"blanks after a comment", "echo", "<string>web<!-- x --> </string>", "<string>web </string>"},
        {"blanks before a comment", "echo", "<string> <!-- x -->web</string>", "<string> web</string>"},
        {"blanks after an instruction", "echo", "<string>web<?note x?>\t</string>", "<string>web&#x09;</string>"},
        {"blanks before an instruction", "echo", "<string>\n<?note x?>web</string>", "<string>&#x0A;web</string>"},
        {"blanks after a CDATA section", "echo", "<string>we<![CDATA[b]]> </string>", "<string>web </string>"},
        {"blanks around a CDATA section", "echo", "<string> <![CDATA[ ]]> </string>", "<string><![CDATA[   ]]></string>"},
        {"a reference to a blank after a comment", "echo", "<string>web<!-- x -->&#32;</string>",
         "<string>web </string>"},
        {"one blank", "echo", "<string> </string>", "<string><![CDATA[ ]]></string>"},
        {"blanks as references", "echo", "<string>&#32;&#x20;</string>", "<string><![CDATA[  ]]></string>"},
        {"blanks around comments and instructions", "echo", "<string> <!-- a --> <?b c?> </string>",
         "<string><![CDATA[   ]]></string>"},
        {"an empty string", "echo", "<string></string>", "<string />"},
        {"a value without a type", "echo", "web", "<string>web</string>"},
        {"a value without a type, in pieces", "echo", "w<!-- x -->e<![CDATA[b]]> ", "<string>web </string>"},
        {"a value without a type, one blank", "echo", " ", "<string><![CDATA[ ]]></string>"},
        {"an empty value without a type", "echo", "", "<string />"},
        {"a list of forms", "names",
         list("<value><string>a<!-- x --> </string></value><value> </value><value>b</value><value/>"
              "<value><string> </string></value>"),
         "<array><data><value><string>a </string></value><value><string><![CDATA[ ]]></string></value><value>"
         "<string>b</string></value><value><string /></value><value><string><![CDATA[ ]]></string></value></data>"
         "</array>"},
        {"an array in a list of strings", "names",
         list("<value><string>a</string></value><value><array><data><value><string>b</string></value></data>"
              "</array></value>"),
         "<int>87</int>"},
        {"a struct in a list of strings", "names",
         list("<value><struct><member><name>a</name><value><string>b</string></value></member></struct></value>"),
         "<int>87</int>"},
        {"an int in a list of strings", "names", list("<value><int>1</int></value>"), "<int>87</int>"},
    };
    std::string payload;
    std::vector<const Row*> sent;
    for (const Row& row : rows)
        for (int twice = 0; twice < 2; ++twice) {
            std::string body = call(row.method, row.value);
            payload += "POST /xmlrpc/kestrevane/ HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body;
            sent.push_back(&row);
        }
    Exchange e = Raw(site->Port(), payload);
    ASSERT_EQ(sent.size(), e.answers.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(std::string(sent[i]->what) + (i % 2 ? " (again)" : ""));
        EXPECT_EQ(200, e.answers[i].status);
        const std::string& answer = sent[i]->answer;
        std::string expected = answer == "<int>87</int>" ? "<fault><value><struct><member><name>faultCode</name><value>" + answer
                                                         : "<params><param><value>" + answer + "</value></param></params>";
        EXPECT_NE(std::string::npos, e.answers[i].body.find(expected)) << e.answers[i].body;
    }
}

// A client that polls sends the same call over and over on one connection:
// each call is answered as if it were read anew, whatever came before it
// on the connection and whatever the handler did with the call it was given.
TEST_F(WebServerTest, AnswersEachRepeatOfACallOnOneConnectionAsReadAnew) {
    auto call = [](const std::string& method, const std::string& params) {
        return "<?xml version=\"1.0\"?><methodCall><methodName>" + method + "</methodName><params>" + params +
               "</params></methodCall>";
    };
    auto text = [](const std::string& s) { return "<param><value><string>" + s + "</string></value></param>"; };
    auto number = [](int n) { return "<param><value><int>" + std::to_string(n) + "</int></value></param>"; };
    const std::string first = call("take", text("first"));
    const std::string second = call("take", text("second"));
    const std::string element = call("echo", "<param><value><string><b/></string></value></param>");
    const std::string malformed = "<methodCall><methodName>echo</methodName>a & b</methodCall>";
    const std::string unknown = call("nothing", "");
    struct Row {
        std::string body;
        const char* answer;
    } rows[] = {
        {first, "<string>first</string>"},
        {first, "<string>first</string>"},  // the handler changed the value it was given each time
        {first, "<string>first</string>"},
        {call("add", number(2) + number(3)), "<int>5</int>"},
        {first, "<string>first</string>"},
        {second, "<string>second</string>"},
        {element, "a string value holds an element"},
        {element, "a string value holds an element"},
        {malformed, "<int>87</int>"},
        {malformed, "<int>87</int>"},
        {unknown, "there is no method of that name"},
        {unknown, "there is no method of that name"},
        {second, "<string>second</string>"},
    };
    const size_t count = sizeof rows / sizeof rows[0];
    std::string payload;
    for (size_t i = 0; i < count; ++i)
        payload += std::string("POST /xmlrpc/kestrevane/ HTTP/1.1\\r\\nContent-Type: text/xml\\r\\n") +
                   (i + 1 == count ? "Connection: close\\r\\n" : "") +
                   "Content-Length: " + std::to_string(rows[i].body.size()) + "\\r\\n\\r\\n" + rows[i].body;
    for (int tls = 0; tls < 2; ++tls) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        Exchange e = Raw(site->Port(tls), payload, 20.0, tls ? certificates->Ca() : "");
        ASSERT_EQ(count, e.answers.size());
        for (size_t i = 0; i < count; ++i) {
            SCOPED_TRACE("call " + std::to_string(i + 1));
            EXPECT_EQ(200, e.answers[i].status);
            EXPECT_NE(std::string::npos, e.answers[i].body.find(rows[i].answer)) << e.answers[i].body;
        }
    }
}

TEST_F(WebServerTest, AnswersOpenSslClient) {
    PipedChild client({"/usr/bin/openssl", "s_client", "-quiet", "-verify_return_error", "-connect",
                       "127.0.0.1:" + std::to_string(site->Port(true)), "-CAfile", certificates->Ca()});
    ASSERT_TRUE(client.WriteLine("GET /css/site.css HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"));
    std::string status = client.ReadLine(10000);
    EXPECT_EQ("HTTP/1.1 200 OK\r", status);
    std::string line;
    bool secure = false;
    for (int i = 0; i < 20 && line != "body{}"; ++i) {
        line = client.ReadLine(5000);
        if (line.find("Set-Cookie: __SESSION_ID__=") == 0) secure = line.find("; Secure; HttpOnly") != std::string::npos;
    }
    EXPECT_TRUE(secure);
}

TEST_F(WebServerTest, KeepsASessionWhileAConnectionCarriesIt) {
    Peer peer;
    auto open = [&](const char* name) { return peer.Do(std::string("open ") + name + " " + std::to_string(site->Port())); };
    ASSERT_EQ("ok", open("a"));
    ASSERT_EQ("ok", peer.Do("send a GET\\x20/css/site.css\\x20HTTP/1.1\\r\\n\\r\\n"));
    ASSERT_TRUE(WaitFor([&] { return site->server->GetSessionCount() == 1; }));
    ASSERT_EQ("ok", open("b"));
    ASSERT_TRUE(WaitFor([&] { return site->server->GetClientCount() == 2; }));
    EXPECT_EQ(1u, site->server->GetSessionCount());
    ASSERT_EQ("ok", peer.Do("close a"));
    // The last connection ends every session.
    ASSERT_TRUE(WaitFor([&] { return site->server->GetClientCount() == 1; }));
    EXPECT_EQ(0u, site->server->GetSessionCount());
    peer.Do("close b");
}

TEST_F(WebServerTest, LogsEveryParsedRequestInEightEscapedFields) {
    time_t now = time(nullptr);
    site->server->SetAccessLogClock([&] { return now; });
    std::string stamp = CDateTime(static_cast<uint64_t>(now)).FormatUtf8("%Y%m").GetString();
    Raw(site->Port(), GetKeep("/css/site.css?x=1", "Authorization: Basic dXNlcjpwYXNz\\r\\n") + Get("/bare/none"));
    Raw(site->Port(), Get("/evil%0d%0a127.0.0.1%09-%09forged"));
    std::vector<std::string> lines = site->LogLines(stamp);
    ASSERT_EQ(3u, lines.size());
    std::vector<std::string> fields;
    std::istringstream in(lines[0]);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    ASSERT_EQ(8u, fields.size()) << lines[0];
    EXPECT_EQ("127.0.0.1", fields[0]);
    EXPECT_EQ("-", fields[1]);
    EXPECT_EQ("user", fields[2]);
    EXPECT_EQ(CDateTime(static_cast<uint64_t>(now)).FormatUtf8("[%d/%b/%Y:%H:%M:%S 0000]").GetString(), fields[3]);
    EXPECT_EQ("GET /css/site.css HTTP/1.1", fields[4]);
    EXPECT_EQ("200", fields[5]);
    EXPECT_EQ("6", fields[6]);
    EXPECT_FALSE(fields[7].empty());
    EXPECT_NE(std::string::npos, lines[1].find("\t-\t-\t"));
    EXPECT_NE(std::string::npos, lines[1].find("\t404\t0\t"));
    // Control bytes cannot make a line of their own.
    EXPECT_NE(std::string::npos, lines[2].find("GET /evil\\x0D\\x0A127.0.0.1\\x09-\\x09forged HTTP/1.1")) << lines[2];

    struct stat st;
    ASSERT_EQ(0, stat((site->dir / "logs").c_str(), &st));
    EXPECT_EQ(0750u, st.st_mode & 0777);
    ASSERT_EQ(0, stat((site->dir / ("logs/" + stamp + "00000000.log")).c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
}

// The access log is written in batches and loses no line: a lone
// request's line reaches the file by itself within moments (nothing else
// asked of the server), and the lines of a stream of requests more than a
// batch long all reach it in their order, the last ones when the server
// stops.
TEST_F(WebServerTest, WritesTheAccessLogInBatchesThatLoseNoLine) {
    time_t now = time(nullptr);
    site->server->SetAccessLogClock([&] { return now; });
    std::string stamp = CDateTime(static_cast<uint64_t>(now)).FormatUtf8("%Y%m").GetString();
    std::string file = site->dir / ("logs/" + stamp + "00000000.log");
    Raw(site->Port(), Get("/css/site.css"));
    // Read from the file itself (LogLines writes the waiting lines first).
    EXPECT_TRUE(WaitFor([&] { return ReadFile(file).find("GET /css/site.css HTTP/1.1\t200") != std::string::npos; },
                        10000));

    const int kRequests = 600;  // some 45 KB of lines
    std::string requests;
    for (int i = 0; i < kRequests; ++i) requests += GetKeep("/none/" + std::to_string(i));
    Exchange e = RawAnswers(site->Port(), requests, kRequests);
    ASSERT_EQ(e.answers.size(), static_cast<size_t>(kRequests));
    site->server->Stop();
    std::string text = ReadFile(file);
    size_t at = 0;
    for (int i = 0; i < kRequests; ++i) {
        at = text.find("GET /none/" + std::to_string(i) + " HTTP/1.1\t", at);
        ASSERT_NE(at, std::string::npos) << "line " << i << " of the stream";
    }
    EXPECT_EQ(Count(text, "\r\n"), static_cast<size_t>(kRequests + 1));
}

TEST_F(WebServerTest, ZipsTheLastMonthAtTheFirstRequestOfANewOne) {
    // Read on the connection's thread.
    std::atomic<time_t> now{static_cast<time_t>(CDateTime(31, 1, 2024, 23, 59, 59, true).GetValue())};
    site->server->SetAccessLogClock([&] { return now.load(); });
    Raw(site->Port(), GetKeep("/index.html") + Get("/css/site.css"));
    now += 1;  // 2024-02-01 00:00:00 UTC
    Raw(site->Port(), Get("/index.html"));
    EXPECT_EQ(2u, site->LogLines("202401").size());
    EXPECT_EQ(1u, site->LogLines("202402").size());
    std::string archive = site->dir / "logs/20240100000000.zip";
    std::string test = Capture({"/usr/bin/unzip", "-t", archive});
    EXPECT_NE(std::string::npos, test.find("testing: 20240100000000.log")) << test;
    EXPECT_NE(std::string::npos, test.find("No errors detected")) << test;
    std::string listed = Capture({"/usr/bin/unzip", "-p", archive, "20240100000000.log"});
    EXPECT_EQ(ReadFile(site->dir / "logs/20240100000000.log"), listed);
}

// An access log that cannot be turned over (its older parts' names are
// taken by folders, so every rename fails) keeps its lines and stays within
// twice its size: lines past that are dropped. The server's log says so
// once, and how many were dropped once the names are free and it turns over
// again (tried at most once a second).
TEST_F(WebServerTest, AnAccessLogThatCannotTurnOverStaysWithinTwiceItsSize) {
    std::string serverLog = site->dir / "Server.log";
    Debug::Open(serverLog.c_str(), false);
    struct Reset {
        ~Reset() { Debug::Close(); }
    } reset;
    time_t now = time(nullptr);
    site->server->SetAccessLogClock([&] { return now; });
    site->server->SetAccessLogRotation(2000, 2);
    std::string stamp = CDateTime(static_cast<uint64_t>(now)).FormatUtf8("%Y%m").GetString();
    std::string month = site->dir / ("logs/" + stamp + "00000000.log");
    for (const char* older : {".1", ".2"}) WriteFile(month + older + "/kept", "a folder with a file in it\n");
    std::string requests;
    for (int i = 0; i < 59; ++i) requests += GetKeep("/css/site.css");
    Raw(site->Port(), requests + Get("/css/site.css"));
    size_t kept = site->LogLines(stamp).size();
    EXPECT_GT(kept, 25u);
    EXPECT_LT(kept, 60u);
    EXPECT_LE(std::filesystem::file_size(month), 4000u);
    EXPECT_EQ(Count(ReadFile(serverLog), "Cannot turn the access log " + month + " over: renaming it to " + month +
                                             ".1 failed (Is a directory); it is appended to, up to 4000 bytes"),
              1u)
        << ReadFile(serverLog);

    for (const char* older : {".1", ".2"}) std::filesystem::remove_all(month + older);
    EXPECT_TRUE(WaitFor([&] {
        Raw(site->Port(), Get("/css/site.css"));
        return std::filesystem::is_regular_file(month + ".1");
    }, 10000, 100));
    EXPECT_EQ(site->LogLines(stamp).size(), 1u);
    EXPECT_NE(ReadFile(serverLog).find("The access log " + month + " turned over again; "), std::string::npos)
        << ReadFile(serverLog);
}

// No access log file is opened through a link at its name: the link's
// target is left as it was.
TEST_F(WebServerTest, NoAccessLogIsWrittenThroughALink) {
    time_t now = time(nullptr);
    site->server->SetAccessLogClock([&] { return now; });
    std::string stamp = CDateTime(static_cast<uint64_t>(now)).FormatUtf8("%Y%m").GetString();
    std::string target = site->dir / "target";
    WriteFile(target, "kept\n");
    std::filesystem::create_directories(site->dir / "logs");
    std::filesystem::create_symlink(target, site->dir / ("logs/" + stamp + "00000000.log"));
    Exchange e = Raw(site->Port(), Get("/css/site.css"));
    ASSERT_EQ(e.answers.size(), 1u);
    EXPECT_EQ(e.answers[0].status, 200);
    EXPECT_EQ(ReadFile(target), "kept\n");
}

// Where a browser sent to the server's address, or to a folder named
// without its closing '/', is sent on: nothing at "/" but a home folder, and
// handlers at "/pages/" and "/bare/".
TEST(WebServerRedirects, TheHomeAndFoldersWithoutTheirSlash) {
    nettest::TempDir dir;
    WriteFile(dir / "pages/index.html", "<html>pages</html>");
    WriteFile(dir / "bare/page.txt", "bare page");
    for (bool withHome : {true, false}) {
        SCOPED_TRACE(withHome ? "with a home" : "without a home");
        Ref<Net::HTTP::WebServer> server =
            new Net::HTTP::WebServer(*Bindings({Plain()}), Ref<FileSystem::Path>());
        server->AddHandler(new Net::HTTP::Handler::Path(L"/pages/", W(dir / "pages").c_str()));
        server->AddHandler(new Net::HTTP::Handler::Path(L"bare", W(dir / "bare").c_str()));
        if (withHome) server->SetHome("/pages/");
        server->Start();
        struct Row {
            const char* target;
            int status;
            const char* location;
        } rows[] = {
            {"/pages", 301, "/pages/"},
            {"/PAGES", 301, "/pages/"},
            {"/bare?x=1", 301, "/bare/"},
            {"/", withHome ? 302 : 404, withHome ? "/pages/" : ""},
            {"/pages/", 200, ""},
            {"/bare/page.txt", 200, ""},
            {"/pagesx", 404, ""},
            {"/nowhere/", 404, ""},
            {"/nowhere/pages", 404, ""},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.target);
            Exchange e = Raw(server->GetPort(0), std::string("GET ") + row.target +
                                                      " HTTP/1.1\\r\\nHost: x\\r\\nConnection: close\\r\\n\\r\\n");
            ASSERT_EQ(1u, e.answers.size());
            EXPECT_EQ(row.status, e.answers[0].status);
            EXPECT_EQ(row.location, e.answers[0].Field("location"));
        }
        server->Stop();
    }
}

}  // namespace
