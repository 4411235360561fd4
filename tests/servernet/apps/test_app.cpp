// The app module of the web server tests, built three ways: a module whose
// AppLoader gives an app object (KV_TEST_APP), one whose AppLoader gives none
// (KV_TEST_NULL_APP), and one without AppLoader (KV_TEST_NO_LOADER). Built
// with hidden visibility and the static libraries' symbols excluded, so it
// exports AppLoader alone.
#include "server/net/Handlers.h"

namespace {

// Answers "app <resource> <relative path> <host's folder>"; the resource "deny"
// is refused with a Basic challenge, "broken" with 503.
class TestApp : public Net::HTTP::VirtualApp {
    KV_DECLARE_CLASS(TestApp, VirtualApp)
public:
    explicit TestApp(Net::HTTP::AppHost* host) : m_host(host) {}
    Ref<Net::HTTP::Response> Process(Ref<Net::HTTP::Request> request) override {
        Ref<Net::HTTP::URL> url = request->GetURL();
        if (url->m_resource == "deny") throw Ref<Net::HTTP::HttpError>(new Net::HTTP::Authenticate("Test Realm"));
        if (url->m_resource == "broken") throw Net::HTTP::HttpError::FromStatus(503);
        // The host is reached through its interface alone, never by a cast
        // that needs the server's type information.
        TString<char> folder = "-";
        if (m_host) folder = m_host->GetResourceFolder().ToUtf8();
        TString<char> text = TString<char>("app ") + url->m_resource + " " + url->m_relativePath + " " + folder;
        Ref<Buffer<unsigned char>> bytes =
            new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(text.GetString()), text.GetLength());
        return Ref<Net::HTTP::Response>(new Net::HTTP::Response("text/plain", bytes));
    }

private:
    Net::HTTP::AppHost* m_host;
};

}  // namespace

#ifndef KV_TEST_NO_LOADER
extern "C" __attribute__((visibility("default"))) bool AppLoader(const wchar_t*, Net::HTTP::AppHost* host,
                                                                 Object** app) {
#ifdef KV_TEST_NULL_APP
    (void)host;
    *app = nullptr;
#else
    TestApp* made = new TestApp(host);
    made->AddRef();
    *app = made;
#endif
    return true;
}
#endif
