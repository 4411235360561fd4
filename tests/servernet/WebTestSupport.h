// Helpers of the web server tests: a test site (a web server on a plain and a
// TLS binding with a resource folder, app modules, an XML-RPC call handler and
// an access log in a temporary folder), the outside clients of http_peer.py,
// and a reader of raw HTTP answers.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <map>
#include <thread>

#include "net/xmlrpc/Encoding.h"
#include "remote/ConfigTypes.h"
#include "server/net/WebServer.h"
#include "tests/servernet/ServerNetSupport.h"
#include "tests/support/Files.h"

namespace webtest {

using namespace servertest;

// Runs a program (no shell) and returns its standard output once it ends
// (at most ms).
inline std::string Capture(const std::vector<std::string>& argv, int ms = 30000) {
    PipedChild child(argv);
    return child.ReadToEnd(ms);
}

inline std::string Script() { return std::string(KV_TEST_SOURCE_DIR) + "/servernet/http_peer.py"; }

// "key=value" lines of a scenario.
inline std::map<std::string, std::string> Scenario(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", Script()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> out;
    std::string text = Capture(argv);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    return out;
}

// One HTTP answer read from raw bytes.
struct Answer {
    int status = 0;
    std::string statusLine;
    std::map<std::string, std::vector<std::string>> fields;  // lower-case names
    std::string body;
    std::string Field(const std::string& name) const {
        auto it = fields.find(name);
        return it == fields.end() || it->second.empty() ? "" : it->second[0];
    }
    bool Has(const std::string& name) const { return fields.count(name) > 0; }
};

// What a raw exchange gave: whether the server closed, and its answers in
// order (bodies by "Content-Length"; HEAD answers get none when head is set).
struct Exchange {
    bool closed = false;
    std::vector<Answer> answers;
    std::string rest;
};

inline Exchange ParseAnswers(const std::string& raw, bool head = false) {
    Exchange out;
    size_t nl = raw.find('\n');
    out.closed = raw.substr(0, nl) == "closed";
    std::string data = nl == std::string::npos ? "" : raw.substr(nl + 1);
    while (!data.empty()) {
        size_t end = data.find("\r\n\r\n");
        if (end == std::string::npos) break;
        Answer a;
        std::string head_text = data.substr(0, end);
        size_t lineEnd = head_text.find("\r\n");
        a.statusLine = head_text.substr(0, lineEnd);
        a.status = atoi(a.statusLine.c_str() + 9);
        size_t pos = lineEnd == std::string::npos ? head_text.size() : lineEnd + 2;
        while (pos < head_text.size()) {
            size_t e = head_text.find("\r\n", pos);
            if (e == std::string::npos) e = head_text.size();
            std::string line = head_text.substr(pos, e - pos);
            size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(tolower(c));
            a.fields[name].push_back(colon == std::string::npos ? "" : line.substr(colon + 2));
            pos = e + 2;
        }
        size_t length = head ? 0 : static_cast<size_t>(atol(a.Field("content-length").c_str()));
        a.body = data.substr(end + 4, length);
        data = data.substr(std::min(data.size(), end + 4 + length));
        out.answers.push_back(a);
    }
    out.rest = data;
    return out;
}

// Sends the payload (Python escapes) on a new connection and reads until the
// server closes or stays silent for idle seconds.
inline Exchange Raw(uint16_t port, const std::string& payload, double idle = 1.0, const std::string& ca = "",
                    bool head = false) {
    std::vector<std::string> argv = {"/usr/bin/python3", Script(), "raw", std::to_string(port), payload,
                                     std::to_string(idle)};
    if (!ca.empty()) argv.push_back(ca);
    return ParseAnswers(Capture(argv), head);
}

// The same, read until that many whole answers have come (or the server
// closes, or stays silent for idle seconds: a deadline against a hang, not
// the end of a normal exchange).
inline Exchange RawAnswers(uint16_t port, const std::string& payload, size_t answers, double idle = 60.0) {
    return ParseAnswers(Capture({"/usr/bin/python3", Script(), "raw", std::to_string(port), payload,
                                 std::to_string(idle), "", std::to_string(answers)},
                                static_cast<int>(idle * 1000) + 30000),
                        false);
}

// The same, the payload sent in pieces of piece bytes with a short pause after
// each (a client whose request trickles in).
inline Exchange Trickle(uint16_t port, const std::string& payload, int piece, double idle = 1.0) {
    return ParseAnswers(Capture({"/usr/bin/python3", Script(), "trickle", std::to_string(port), payload,
                                 std::to_string(piece), std::to_string(idle)}),
                        false);
}

// The first part sent, then after pause seconds the second (a header whose
// body comes later); read as Raw does.
inline Exchange TwoParts(uint16_t port, const std::string& first, const std::string& second, double pause) {
    return ParseAnswers(
        Capture({"/usr/bin/python3", Script(), "two-parts", std::to_string(port), first, second, std::to_string(pause)}),
        false);
}

// The XML-RPC calls of the tests: echo (a string), names (a list of
// strings, given back; fault 87 for a value that is none), add (two ints), fail
// (a fault of the given code and text), refuse (401), logon (sets the cookie
// "SP_AUTH"), objects (an array of two configuration objects), listing (an
// array of 4,000 strings "entry N", its text printed once and given again
// with every answer, as the server's kept listings are), wait (answers
// "done" after the given milliseconds of the server's own time); any other
// method gets no reply.
class TestCalls : public Net::XMLRPC::CallHandler {
public:
    static const char* StaticClassName() { return "TestCalls"; }
    const char* GetClassName() const override { return "TestCalls"; }
    Ref<Net::XMLRPC::Response> Handle(Ref<Net::XMLRPC::Request> call) override {
        using namespace Net::XMLRPC;
        TString<char> name = call->GetMethodName();
        Ref<Params> params = call->GetParams();
        auto value = [&](uint32_t i) { return params ? params->GetParam(i) ? params->GetParam(i)->GetValue() : Ref<Value>() : Ref<Value>(); };
        Ref<Params> result = new Params();
        if (name == "echo") {
            Ref<TString<wchar_t>> text = Strict::ValueToString(value(0));
            result->AddValue(StringToValue(text ? *text : TString<wchar_t>()));
        } else if (name == "names") {
            // A list of strings given back; a fault when it is none.
            Ref<TStrings<wchar_t>> names = Strict::ValueToStrings(value(0));
            if (!names) throw Exception::Create(87, L"no list of strings");
            result->AddValue(StringsToValue(*names));
        } else if (name == "add") {
            Ref<PrimitiveType<int>> a = Strict::ValueToInt(value(0)), b = Strict::ValueToInt(value(1));
            if (!a || !b) throw Exception::Create(-32602, L"two ints expected");
            result->AddValue(IntToValue(a->Get() + b->Get()));
        } else if (name == "fail") {
            Ref<PrimitiveType<int>> code = Strict::ValueToInt(value(0));
            Ref<TString<wchar_t>> text = Strict::ValueToString(value(1));
            throw Exception::Create(code ? code->Get() : -1, text ? text->GetString() : L"");
        } else if (name == "refuse") {
            throw Ref<Net::HTTP::HttpError>(new Net::HTTP::Authenticate("Kestrevane"));
        } else if (name == "logon") {
            result->AddValue(BoolToValue(true));
            Ref<Response> reply = new Response(result);
            reply->GetCookies()->Add(new Net::HTTP::Cookie("SP_AUTH", "token-1", "/", 0, "", "", false, 0));
            return reply;
        } else if (name == "take") {
            // Gives its string back, then changes the value it was given
            // (as a handler may): the next call must not see that.
            Ref<Value> given = value(0);
            Ref<TString<wchar_t>> text = Strict::ValueToString(given);
            result->AddValue(StringToValue(text ? *text : TString<wchar_t>()));
            if (given) given->SetText("<string>taken</string>");
        } else if (name == "wait") {
            Ref<PrimitiveType<int>> ms = Strict::ValueToInt(value(0));
            std::this_thread::sleep_for(std::chrono::milliseconds(ms ? ms->Get() : 0));
            result->AddValue(StringToValue(L"done"));
        } else if (name == "listing") {
            Ref<Value> listing = new Value("", ListingText());
            listing->SetPrinted(true);
            result->AddValue(listing);
        } else if (name == "objects") {
            ObjArray<Ref<Kestrevane::Socket>> sockets;
            for (uint32_t port : {1020u, 1021u}) {
                Ref<Kestrevane::Socket> s = new Kestrevane::Socket();
                s->Port = port;
                sockets.Add(s);
            }
            result->AddValue(ObjectsToValue(&sockets));
        } else {
            return Ref<Response>();
        }
        return Ref<Response>(new Response(result));
    }

private:
    static const TString<char>& ListingText() {
        static const TString<char> text = [] {
            std::string made = "<array><data>";
            for (int i = 0; i < 4000; ++i) made += "<value><string>entry " + std::to_string(i) + "</string></value>";
            made += "</data></array>";
            return TString<char>(made.c_str());
        }();
        return text;
    }
};

inline std::string ModulePath(const char* name) { return std::string(KV_BIN_DIR) + "/testapps/" + name; }

inline std::wstring W(const std::string& s) { return TString<char>(s.c_str()).ToWide().GetString(); }

// A web server on a plain and a TLS binding: the path handler at "/" on
// www/ (index.html, default.html, css/site.css, img/logo.png, sub/, and links
// that lead out of it to outside/secret.txt), a path handler at "/bare/" on a
// folder without index.html, app handlers at "/app/", "/nullapp/",
// "/noloader/" and "/missing/", and the XML-RPC handler at
// "/xmlrpc/kestrevane/"; the access log in logs/.
class Site {
public:
    explicit Site(const Certificates& certificates, Net::SocketServerLimits limits = {}) {
        namespace fs = std::filesystem;
        WriteFile(dir / "www/index.html", "<html>index</html>");
        WriteFile(dir / "www/default.html", "<html>default</html>");
        WriteFile(dir / "www/css/site.css", "body{}");
        WriteFile(dir / "www/img/logo.png", "PNGDATA");
        WriteFile(dir / "www/sub/default.html", "<html>sub default</html>");
        WriteFile(dir / "bare/page.txt", "bare page");
        WriteFile(dir / "outside/secret.txt", "TOP-SECRET");
        fs::create_symlink(dir / "outside/secret.txt", dir / "www/link.txt");
        fs::create_directory_symlink(dir / "outside", dir / "www/linkdir");
        server = new Net::HTTP::WebServer(*Bindings({Plain(), Tls(certificates.Pem())}),
                                          Ref<FileSystem::Path>(new FileSystem::Path(W(dir / "logs").c_str())), limits);
        using namespace Net::HTTP;
        server->AddHandler(new Handler::Path(L"/", W(dir / "www").c_str()));
        server->AddHandler(new Handler::Path(L"bare", W(dir / "bare").c_str()));
        server->AddHandler(new Handler::App(L"/app/", W(ModulePath("test_app.app")).c_str(), L"/srv/app-resources"));
        server->AddHandler(new Handler::App(L"/nullapp/", W(ModulePath("test_null_app.app")).c_str(), L""));
        server->AddHandler(new Handler::App(L"/noloader/", W(ModulePath("test_no_loader.app")).c_str(), L""));
        server->AddHandler(new Handler::App(L"/missing/", W(dir / "nothing.app").c_str(), L""));
        server->AddHandler(new Handler::XmlRPC(L"/xmlrpc/kestrevane/", new TestCalls()));
        server->Start();
    }
    ~Site() {
        if (server) server->Stop();
    }
    uint16_t Port(bool tls = false) { return server->GetPort(tls ? 1 : 0); }
    std::string Url(const std::string& path, bool tls = false) {
        return std::string(tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(Port(tls)) + path;
    }
    // The access log's lines of the month file named by the stamp, with
    // those waiting for their batch.
    std::vector<std::string> LogLines(const std::string& stamp) {
        server->FlushAccessLog();
        std::vector<std::string> lines;
        std::string text = ReadFile(dir / ("logs/" + stamp + "00000000.log"));
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos) break;
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }

    nettest::TempDir dir;
    Ref<Net::HTTP::WebServer> server;
};

}  // namespace webtest
