// The browser interface of the web plug-in: logon of a browser and the pages.
#include "webapp/Services.h"

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "Framework/Debug.h"
#include "net/CaughtError.h"
#include "net/http/Cookie.h"
#include "net/http/HttpError.h"
#include "net/http/URL.h"
#include "net/xmlrpc/Encoding.h"
#include "net/xmlrpc/Message.h"
#include "platform/textconv.h"

Services::Services(Net::HTTP::AppHost* host) : m_host(host) {}

Services::~Services() {}

namespace WebApp {

namespace {

constexpr const char* kBlankPage = "_blank";
constexpr const char* kDefaultDirectory = "en-us/";
constexpr const char* kDefaultFile = "index.html";
constexpr const char* kMobileMarker = "Mobile";
constexpr const char* kMobileDirectory = "mobile/";
constexpr const char* kVendorPlaceholder = "%VENDOR%";
constexpr int kUserPasswordLogon = 2;

bool ContainsNoCase(const std::string& text, const std::string& part) {
    if (part.empty()) return true;
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (platform::text::CompareAsciiNoCase(text.c_str() + i, part.c_str(), part.size()) == 0) return true;
    return false;
}

bool HasControlByte(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// A file name that names one file of a folder: no wildcard, separator,
// control byte, and not "." or "..".
bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("*?/\\") != std::string::npos) return false;
    return !HasControlByte(name);
}

std::string RealPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path real = std::filesystem::canonical(path, error);
    return error ? std::string() : real.string();
}

// path, when it is a regular file whose real path lies under rootReal.
std::string ConfinedFile(const std::string& rootReal, const std::string& path) {
    std::string real = RealPath(path);
    std::error_code error;
    if (real.empty() || !std::filesystem::is_regular_file(real, error)) return std::string();
    std::string prefix = rootReal == "/" ? rootReal : rootReal + "/";
    if (real.compare(0, prefix.size(), prefix) != 0) return std::string();
    return real;
}

std::string Text(const TString<char>& text) { return text.GetString() ? std::string(text.GetString()) : std::string(); }

}  // namespace

std::string PageDirectory(std::string directory, const std::string& file, const std::string& userAgent) {
    if (directory.empty()) directory = kDefaultDirectory;
    if (file == kDefaultFile && userAgent.find(kMobileMarker) != std::string::npos &&
        !ContainsNoCase(directory, kMobileDirectory))
        directory += kMobileDirectory;
    if (ContainsNoCase(directory, kVendorPlaceholder)) {
        bool apple = userAgent.find("iPhone") != std::string::npos || userAgent.find("iPad") != std::string::npos ||
                     userAgent.find("iPod") != std::string::npos;
        const std::string vendor = apple ? "apple" : "jqt";
        for (size_t at = directory.find(kVendorPlaceholder); at != std::string::npos;
             at = directory.find(kVendorPlaceholder, at + vendor.size()))
            directory.replace(at, strlen(kVendorPlaceholder), vendor);
    }
    return directory;
}

std::string FindResource(const std::string& root, const std::string& directory, const std::string& file,
                         bool* outside) {
    if (outside) *outside = false;
    std::string rootReal = RealPath(root);
    if (rootReal.empty()) return std::string();

    // The directory is decoded once more here; only what that gives is
    // checked and used, so no escape, single or double, can reach a parent.
    std::string decoded = Text(UrlDecode(TString<char>(directory.c_str())));
    bool refused = !decoded.empty() && decoded[0] == '/';
    std::string relative;
    size_t start = 0;
    while (!refused && start < decoded.size()) {
        size_t end = decoded.find('/', start);
        if (end == std::string::npos) end = decoded.size();
        std::string segment = decoded.substr(start, end - start);
        start = end + 1;
        if (segment.empty()) continue;
        if (segment == "." || segment == ".." || segment.find('\\') != std::string::npos || HasControlByte(segment)) {
            refused = true;
            break;
        }
        relative += segment + "/";
    }
    if (refused) {
        if (outside) *outside = true;
        return std::string();
    }
    if (!IsPlainFileName(file)) return std::string();
    return ConfinedFile(rootReal, rootReal + "/" + relative + file);
}

bool SplitBasic(const std::string& authorization, std::string& user, std::string& password) {
    if (authorization.size() < 6 || platform::text::CompareAsciiNoCase(authorization.c_str(), "BASIC ", 6) != 0)
        return false;
    Ref<Buffer<char>> bytes = Base64DecodeString(TString<char>(authorization.c_str() + 6));
    if (!bytes) return false;
    std::string text(bytes->GetData() ? bytes->GetData() : "", bytes->GetCount());
    // An empty value decodes to a buffer without storage.
    if (bytes->GetData()) explicit_bzero(bytes->GetData(), bytes->GetSize());
    size_t colon = text.find(':');
    bool ok = colon != std::string::npos;
    if (ok) {
        user = text.substr(0, colon);
        password = text.substr(colon + 1);
    }
    explicit_bzero(text.data(), text.size());
    return ok;
}

}  // namespace WebApp

namespace {

using namespace WebApp;

constexpr int32_t kNotAdministrator = 8344;

// The headers of every answer of the plug-in: its pages are never shown in
// a frame of another page (where a click could be stolen).
void AddPageHeaders(Ref<Net::HTTP::Response> response) {
    response->GetHeader()->AddField("X-Frame-Options", "DENY");
    response->GetHeader()->AddField("Content-Security-Policy", "frame-ancestors 'none'");
}

// The folder of the app's pages as the browser addresses it ("/services/").
std::string AppRoot(Ref<Net::HTTP::Request> request) {
    Ref<Net::HTTP::URL> url = request->GetURL();
    std::string path = url ? Text(url->m_path) : std::string();
    std::string relative = url ? Text(url->m_relativePath) : std::string();
    if (path.empty() || path[0] != '/') return "/";
    if (relative.size() <= path.size() && path.compare(path.size() - relative.size(), relative.size(), relative) == 0)
        path.resize(path.size() - relative.size());
    return path.empty() ? "/" : path;
}

std::string EscapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The page of a refused logon: why, and how to try again. A wrong user name
// and a wrong password read alike.
Ref<Net::HTTP::Response> RefusedPage(Refusal why, const std::string& root) {
    const char* title = "Log on to see the services";
    const char* reason =
        "You are not logged on. The services pages need the user name and password of an administrator of "
        "this computer.";
    if (why == Refusal::WrongCredentials) {
        title = "The logon failed";
        reason = "The user name or the password is not correct.";
    } else if (why == Refusal::LoggedOff) {
        title = "You logged off";
        reason =
            "You logged off from the services pages in this browser. To log on again, give the user name and "
            "password of an administrator of this computer when the browser asks for them.";
    } else if (why == Refusal::NotAdministrator) {
        title = "This account is not an administrator";
        reason =
            "The user name and password are correct, but the account is not an administrator of this computer. "
            "Only root and the members of the administrators' group may use the services pages.";
    }
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Kestrevane - " + std::string(title) + "</title>\n<style>\n"
        "body { margin: 0; font: 15px/1.4 \"DejaVu Sans\", Arial, sans-serif; background: #eef1f5; color: #1d2733; }\n"
        ".box { max-width: 520px; margin: 80px auto; padding: 28px 32px; background: #fff; border-radius: 6px;\n"
        "  box-shadow: 0 1px 3px rgba(0, 0, 0, 0.12); }\n"
        "h1 { font-size: 20px; margin-top: 0; }\n"
        ".again { display: inline-block; margin-top: 8px; padding: 6px 14px; border-radius: 4px; color: #fff;\n"
        "  background: #1f3a5a; text-decoration: none; }\n"
        "</style>\n</head>\n<body>\n<div class=\"box\" id=\"refused\" data-reason=\"" +
        std::string(why == Refusal::NoCredentials      ? "none"
                    : why == Refusal::WrongCredentials ? "wrong"
                    : why == Refusal::LoggedOff        ? "loggedoff"
                                                       : "admin") +
        "\">\n<h1>" + title + "</h1>\n<p>" + reason + "</p>\n"
        "<p>To try again, open the page again; the browser asks for a user name and password. If it does not "
        "ask, it still holds the ones it sent: close every window of the browser and open the page in a new "
        "one.</p>\n<p><a class=\"again\" id=\"again\" href=\"" + EscapeHtml(root) + "\">Log on again</a></p>\n"
        "</div>\n</body>\n</html>\n";
    Ref<Net::HTTP::Response> response = new Net::HTTP::Response(
        "text/html; charset=utf-8",
        new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(page.data()), static_cast<uint32_t>(page.size())));
    response->m_status = 401;
    AddPageHeaders(response);
    return response;
}

// The logon challenge, carrying the page that says why, and cookies to set
// with it (may be empty).
[[noreturn]] void Challenge(Ref<Net::HTTP::Request> request, Refusal why,
                            Ref<Net::HTTP::Cookies> cookies = Ref<Net::HTTP::Cookies>()) {
    Ref<Net::HTTP::Authenticate> challenge = new Net::HTTP::Authenticate(kRealm);
    challenge->m_response = RefusedPage(why, AppRoot(request));
    if (cookies) challenge->m_response->AddCookies(cookies);
    throw Ref<Net::HTTP::HttpError>(challenge);
}

// A method of the server called in-process with the browser's request as the
// carrier, as the pages' own calls are (its cookie, its connection); the
// method takes no parameters. Throws what the call throws.
Ref<Net::XMLRPC::Response> CallAsBrowser(Net::HTTP::AppHost* host, Ref<Net::HTTP::Request> request,
                                         const char* method) {
    Ref<Net::XMLRPC::CallHandler> calls = host ? host->GetCallHandler() : Ref<Net::XMLRPC::CallHandler>();
    if (!calls) return Ref<Net::XMLRPC::Response>();
    TString<char> document =
        Ref<Net::XMLRPC::Request>(new Net::XMLRPC::Request(TString<char>(method), new Net::XMLRPC::Params()))
            ->ToXmlText();
    Ref<Buffer<unsigned char>> bytes =
        new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(document.GetString()), document.GetLength());
    return calls->Handle(Net::XMLRPC::Request::Parse(request, bytes));
}

// Whether the browser logged off from the pages (their "Log off" left its
// mark) and has not been asked for its password since.
bool LoggedOff(Ref<Net::HTTP::Request> request) {
    Ref<Net::HTTP::Cookie> mark = request->GetCookie(kLoggedOffCookie);
    return mark && !mark->GetValue().IsEmpty();
}

// The challenge of a browser that logged off. Whatever it still holds ends
// here: a session its cookie names (a "Log off" that did not reach the
// server), and the credentials it keeps sending (Basic credentials have no
// end of their own: the challenge in the same realm makes the browser drop
// them and ask). The mark goes with the challenge (an empty value), so that
// the credentials the user gives now log on.
[[noreturn]] void ChallengeAfterLogoff(Net::HTTP::AppHost* host, Ref<Net::HTTP::Request> request) {
    Ref<Net::HTTP::Cookies> cookies = new Net::HTTP::Cookies();
    Ref<Net::HTTP::Cookie> session = request->GetCookie(kSessionCookie);
    if (session && !session->GetValue().IsEmpty()) {
        try {
            Ref<Net::XMLRPC::Response> reply = CallAsBrowser(host, request, "Logoff");
            if (reply) cookies->Merge(reply->GetCookies());
        } catch (...) {
            // The session stays until it expires; the browser is asked for
            // its password all the same.
            Debug::Print(L"Ending the session of a browser that logged off failed: %ls, ignoring",
                         Net::CaughtErrorText().GetString());
        }
    }
    cookies->Add(new Net::HTTP::Cookie(kLoggedOffCookie, "", AppRoot(request).c_str(), 0, "", "", false, 0));
    Challenge(request, Refusal::LoggedOff, cookies);
}

// The reason of a refused call: a fault of the logon, or the challenge of a
// call that carried no credentials.
Refusal ReasonOf(int32_t faultCode) {
    return faultCode == kNotAdministrator ? Refusal::NotAdministrator : Refusal::WrongCredentials;
}

// Logs the browser on with its Basic credentials through the server's own
// "Logon", called in-process with the browser's request as the carrier (so
// the server sees the browser's connection: TLS or this computer for a
// password), and adds the session cookie that this logon's own answer set to
// cookies. Nothing is sent to an address taken from the request, and no
// cookie of another logon can come back. Throws the challenge on every
// failure.
void LogOn(Net::HTTP::AppHost* host, Ref<Net::HTTP::Request> request, Ref<Net::HTTP::Cookies> cookies) {
    TString<char> authorization = request->GetHeader() ? request->GetHeader()->GetAuthorization() : TString<char>();
    if (authorization.IsEmpty()) Challenge(request, Refusal::NoCredentials);
    Ref<Net::XMLRPC::CallHandler> calls = host ? host->GetCallHandler() : Ref<Net::XMLRPC::CallHandler>();
    if (!calls) Challenge(request, Refusal::WrongCredentials);

    std::string user, password;
    if (!SplitBasic(Text(authorization), user, password)) Challenge(request, Refusal::WrongCredentials);
    // A name or password that is not UTF-8 is refused, never read with
    // U+FFFD in place of its bytes (two passwords would read alike).
    TString<wchar_t> wideUser, widePassword;
    bool utf8 =
        Utf8ToWide(user.data(), user.size(), wideUser) && Utf8ToWide(password.data(), password.size(), widePassword);
    explicit_bzero(password.data(), password.size());
    if (!utf8) Challenge(request, Refusal::WrongCredentials);

    Ref<Net::HTTP::Cookie> issued;
    Refusal why = Refusal::WrongCredentials;
    TString<char> document;
    Ref<Buffer<unsigned char>> bytes;
    try {
        Ref<Net::XMLRPC::Params> params = new Net::XMLRPC::Params();
        params->AddValue(Net::XMLRPC::IntToValue(kUserPasswordLogon));
        params->AddValue(Net::XMLRPC::StringToValue(wideUser));
        params->AddValue(Net::XMLRPC::StringToValue(widePassword));
        // The call goes to the dispatcher in the form it takes from the
        // network: the document, parsed as the XML-RPC handler parses it.
        document = Ref<Net::XMLRPC::Request>(new Net::XMLRPC::Request(TString<char>("Logon"), params))->ToXmlText();
        bytes = new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(document.GetString()),
                                          document.GetLength());
        Ref<Net::XMLRPC::Request> call = Net::XMLRPC::Request::Parse(request, bytes);
        Ref<Net::XMLRPC::Response> reply = calls->Handle(call);
        if (reply && !reply->GetFault()) issued = reply->GetCookies()->Get(kSessionCookie);
        if (reply && reply->GetFault()) why = ReasonOf(reply->GetFault()->GetFaultCode());
    } catch (Ref<Net::XMLRPC::Exception>& fault) {
        issued = Ref<Net::HTTP::Cookie>();
        if (fault) why = ReasonOf(fault->GetFaultCode());
    } catch (...) {
        // Any other failure: the challenge, and the log says why.
        Debug::Print(L"The logon of a page's caller failed: %ls, ignoring: the caller is asked again",
                     Net::CaughtErrorText().GetString());
        issued = Ref<Net::HTTP::Cookie>();
    }
    if (bytes) explicit_bzero(bytes->GetData(), bytes->GetSize());
    if (!document.IsEmpty()) explicit_bzero(document.GetBuffer(), document.GetLength());
    wchar_t* secret = widePassword.GetBuffer();
    if (secret) explicit_bzero(secret, widePassword.GetLength() * sizeof(wchar_t));
    if (!issued || issued->GetValue().IsEmpty()) Challenge(request, why);
    cookies->Add(issued);
}

// Whether the browser's "SP_AUTH" cookie names a session the server holds:
// a protected method that changes nothing, called in-process with the
// browser's request as the carrier, as the pages' own calls are. A stale
// cookie sent with Basic credentials makes that call log on (the server
// keeps the new session for a caller with a cookie): its new cookie goes to
// cookies, and a refused logon throws the challenge with its reason.
bool SessionKnown(Net::HTTP::AppHost* host, Ref<Net::HTTP::Request> request, Ref<Net::HTTP::Cookies> cookies) {
    bool basic = request->GetHeader() && !request->GetHeader()->GetAuthorization().IsEmpty();
    try {
        Ref<Net::XMLRPC::Response> reply = CallAsBrowser(host, request, "GetRegisteredServers");
        if (!reply) return false;
        if (Ref<Net::XMLRPC::Exception> fault = reply->GetFault()) {
            if (basic) Challenge(request, ReasonOf(fault->GetFaultCode()));
            return false;
        }
        if (Ref<Net::HTTP::Cookie> issued = reply->GetCookies()->Get(kSessionCookie))
            if (!issued->GetValue().IsEmpty()) cookies->Add(issued);
        return true;
    } catch (Ref<Net::XMLRPC::Exception>& fault) {
        if (basic && fault) Challenge(request, ReasonOf(fault->GetFaultCode()));
    } catch (Ref<Net::HTTP::HttpError>& error) {
        if (error && error->GetCode() != 401) throw;
        // The server's challenge: for Basic credentials sent along, they
        // were checked and refused (checking them again would only use up
        // more of the browser's allowance); without, a call that had no
        // session, thrown on by the caller's logon with its own reason.
        if (basic) Challenge(request, Refusal::WrongCredentials);
    }
    return false;
}

Ref<Buffer<unsigned char>> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Ref<Buffer<unsigned char>> bytes = new Buffer<unsigned char>();
    if (!in) return bytes;
    std::vector<char> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.bad() && !all.empty())
        bytes->Insert(reinterpret_cast<const unsigned char*>(all.data()), 0, static_cast<uint32_t>(all.size()));
    return bytes;
}

}  // namespace

Ref<Net::HTTP::Response> Services::Process(Ref<Net::HTTP::Request> request) {
    Ref<Net::HTTP::Cookies> cookies = new Net::HTTP::Cookies();
    Ref<Net::HTTP::URL> url = request->GetURL();
    std::string directory = url ? Text(url->m_relativePath) : std::string();
    std::string file = url ? Text(url->m_resource) : std::string();

    // A browser that logged off is asked for its password first.
    if (LoggedOff(request)) ChallengeAfterLogoff(m_host, request);
    // Logged on: a session cookie that names a session of the server, or a
    // logon with the Basic credentials.
    Ref<Net::HTTP::Cookie> session = request->GetCookie(kSessionCookie);
    if (!session || session->GetValue().IsEmpty() || !SessionKnown(m_host, request, cookies))
        LogOn(m_host, request, cookies);

    if (file == kBlankPage)
        return Ref<Net::HTTP::Response>(new Net::HTTP::Response("text/plain", new Buffer<unsigned char>()));
    if (!m_host) throw Net::HTTP::HttpError::FromStatus(404);

    std::string userAgent;
    if (request->GetHeader()) {
        TStrings<char> agents = request->GetHeader()->GetValues("User-Agent");
        if (agents.GetCount() == 1) userAgent = Text(agents[0]);
    }
    if (file.empty()) file = kDefaultFile;
    directory = PageDirectory(directory, file, userAgent);

    std::string root = Text(m_host->GetResourceFolder().ToUtf8());
    bool outside = false;
    std::string found = FindResource(root, directory, file, &outside);
    if (outside) throw Net::HTTP::HttpError::FromStatus(404);
    if (found.empty()) found = FindResource(root, "", kDefaultFile);
    if (found.empty()) throw Net::HTTP::HttpError::FromStatus(404);

    size_t dot = found.rfind('.');
    size_t slash = found.rfind('/');
    std::string extension = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? found.substr(dot + 1) : "";
    TString<char> type = Net::HTTP::GetMimeType(TString<char>(extension.c_str()).ToWide().GetString());
    Ref<Net::HTTP::Response> response = new Net::HTTP::Response(type.GetString(), ReadAll(found));
    response->AddCookies(cookies);
    AddPageHeaders(response);
    return response;
}
