// The browser interface of the web plug-in: logon of a browser and the pages.
#include "webapp/Services.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "net/http/Cookie.h"
#include "net/http/HttpError.h"
#include "net/http/URL.h"
#include "net/xmlrpc/Encoding.h"
#include "net/xmlrpc/Message.h"

Services::Services(Object* host) : m_host(host && host->IsKindOf("App") ? host : nullptr) {}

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
        if (strncasecmp(text.c_str() + i, part.c_str(), part.size()) == 0) return true;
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
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// path, when it is a regular file whose real path lies under rootReal.
std::string ConfinedFile(const std::string& rootReal, const std::string& path) {
    std::string real = RealPath(path);
    struct stat st;
    if (real.empty() || stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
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
    if (authorization.size() < 6 || strncasecmp(authorization.c_str(), "BASIC ", 6) != 0) return false;
    Ref<Buffer<char>> bytes = Base64DecodeString(TString<char>(authorization.c_str() + 6));
    if (!bytes) return false;
    std::string text(bytes->GetData() ? bytes->GetData() : "", bytes->GetCount());
    explicit_bzero(bytes->GetData(), bytes->GetSize());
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

[[noreturn]] void Challenge() { throw Ref<Net::HTTP::HttpError>(new Net::HTTP::Authenticate(kRealm)); }

// Logs the browser on with its Basic credentials through the server's own
// "Logon", called in-process with the browser's request as the carrier (so
// the server sees the browser's connection: TLS or this computer for a
// password), and adds the session cookie that this logon's own answer set to
// cookies. Nothing is sent to an address taken from the request, and no
// cookie of another logon can come back. Throws the challenge on every
// failure.
void LogOn(Object* host, Ref<Net::HTTP::Request> request, Ref<Net::HTTP::Cookies> cookies) {
    TString<char> authorization = request->GetHeader() ? request->GetHeader()->GetAuthorization() : TString<char>();
    if (authorization.IsEmpty()) Challenge();
    Ref<Net::XMLRPC::CallHandler> calls =
        host ? static_cast<Net::HTTP::Handler::App*>(host)->GetCallHandler() : Ref<Net::XMLRPC::CallHandler>();
    if (!calls) Challenge();

    std::string user, password;
    if (!SplitBasic(Text(authorization), user, password)) Challenge();
    TString<wchar_t> wideUser = TString<char>(user.c_str()).ToWide();
    TString<wchar_t> widePassword = TString<char>(password.c_str()).ToWide();
    explicit_bzero(password.data(), password.size());

    Ref<Net::HTTP::Cookie> issued;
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
    } catch (...) {
        // A refused logon (a fault), or any other failure: the challenge.
        issued = Ref<Net::HTTP::Cookie>();
    }
    if (bytes) explicit_bzero(bytes->GetData(), bytes->GetSize());
    if (!document.IsEmpty()) explicit_bzero(document.GetBuffer(), document.GetLength());
    wchar_t* secret = widePassword.GetBuffer();
    explicit_bzero(secret, widePassword.GetLength() * sizeof(wchar_t));
    if (!issued || issued->GetValue().IsEmpty()) Challenge();
    cookies->Add(issued);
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

    // A session cookie with a value means logged on; the pages' calls have
    // the server check it.
    Ref<Net::HTTP::Cookie> session = request->GetCookie(kSessionCookie);
    if (!session || session->GetValue().IsEmpty()) LogOn(m_host, request, cookies);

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

    std::string root = Text(static_cast<Net::HTTP::Handler::App*>(m_host)->GetResourceFolder().ToUtf8());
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
    return response;
}
