// The web plug-in "services.app": the app object that the central server asks
// the module for (AppLoader, webapp/AppLoader.cpp) for each request routed to
// the plug-in's virtual path, and the helpers it answers with.
//
// Services::Process makes sure the browser is logged on (a non-empty
// "SP_AUTH" cookie, or HTTP Basic credentials that it logs on with through
// the server's own "Logon" method, called in-process through the host's call
// handler the host offers; after the pages' "Log off" only credentials given
// anew), then serves the static pages (desktop "en-us/", mobile
// "en-us/mobile/") from the host's resource folder.
//
// An object lives for one request and is used by one thread; several objects
// answer at once on the server's connection threads. The module keeps no state
// between requests.
#pragma once

#include <string>

#include "server/net/Handlers.h"

class Services : public Net::HTTP::VirtualApp {
    KV_DECLARE_CLASS(Services, VirtualApp)
public:
    // host: what the server that asked for the app offers it (its pages'
    // folder and its call handler); may be null. Not owned: the server's
    // handler outlives the object.
    explicit Services(Net::HTTP::AppHost* host);
    ~Services() override;
    Net::HTTP::AppHost* GetHost() const { return m_host; }

    // The answer to one request: 200 with the page; throws
    // Ref<Net::HTTP::Authenticate> (realm "Sprocklet") when the browser must
    // log on and Ref<Net::HTTP::HttpError> 404 when there is nothing to serve.
    Ref<Net::HTTP::Response> Process(Ref<Net::HTTP::Request> request) override;

private:
    Net::HTTP::AppHost* m_host;  // the server's App handler; not owned
};

namespace WebApp {

// The realm of the logon challenge and the session cookie's name.
constexpr const char* kRealm = "Sprocklet";
constexpr const char* kSessionCookie = "SP_AUTH";
// The mark the pages' "Log off" leaves in the browser (any non-empty value):
// a browser that logged off and holds no live session is asked for its
// password again, whatever credentials it still sends (see Services.cpp).
constexpr const char* kLoggedOffCookie = "SP_LOGGEDOFF";

// The folder of a request below the resource folder ('/'-separated, ends with
// '/'): an empty directory becomes "en-us/"; for "index.html" and an agent
// holding "Mobile" it gets "mobile/" unless it has it already (any case);
// "%VENDOR%" becomes "apple" for an agent holding "iPhone", "iPad" or "iPod",
// else "jqt". file is the file name after its own default ("index.html").
std::string PageDirectory(std::string directory, const std::string& file, const std::string& userAgent);

// The one regular file named file (exactly) in the folder directory below
// root, after decoding the directory once more ("%hh" and '+'). Empty when
// there is no such file, or the name holds '*', '?', a separator or a
// control byte, or the directory would leave root (a "." or ".." segment, a
// rooted path, a '\' or control byte, also after the decoding), or the file
// lies outside root through a link. *outside is set when the directory was
// refused as leading out of root.
std::string FindResource(const std::string& root, const std::string& directory, const std::string& file,
                         bool* outside = nullptr);

// Why a browser is asked to log on; the refusal's page says it.
enum class Refusal { NoCredentials, WrongCredentials, NotAdministrator, LoggedOff };

// User name and password of a Basic "Authorization" value (the prefix
// "Basic " in any case): the decoded text split at its first ':'. False when
// the value is not Basic or the text holds no ':'.
bool SplitBasic(const std::string& authorization, std::string& user, std::string& password);

}  // namespace WebApp
