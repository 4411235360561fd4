/*
 * Downloads one page with a single GET and returns its status and bytes. FetchWebPage blocks the
 * calling thread; its caller supplies the proxy, for which ChooseProxy serves, and WebPageTarget
 * works out the server to reach. The default time-out is an atomic shared by all threads.
 */
#include "gui/shell/core/WebFetch.h"

#include <atomic>

#include "gui/shell/core/UiThread.h"

#include "net/http/Connector.h"
#include "net/http/ProxyDiscovery.h"
#include "net/http/URL.h"

Ref<Net::Address> ChooseProxy(Ref<Config> config, const TString<wchar_t>& url) {
    // A proxy configuration in the settings wins even when its address is empty; the environment
    // is then not asked.
    if (config && config->GetProxyConfig()) return config->GetProxyConfig()->GetProxyAddress();
    return Net::HTTP::GetProxyAddressForUrl(url.GetString());
}

Ref<Net::Address> WebPageTarget(const TString<wchar_t>& url) {
    Ref<Net::HTTP::URL> parsed = Net::HTTP::URL::Parse(url.ToUtf8());
    if (!parsed || !parsed->m_address) return Ref<Net::Address>();
    // A colon in the host means that the URL names a port: "host" gets 443, while "host:8443"
    // keeps the parsed address.
    if (parsed->m_scheme == "HTTPS" && parsed->m_host.FindChar(':') < 0)
        return Ref<Net::Address>(new Net::Address(parsed->m_host.GetString(), 443));
    return parsed->m_address;
}

namespace {
std::atomic<uint32_t> g_webPageTimeout{30};
}  // namespace

uint32_t GetWebPageTimeout() { return g_webPageTimeout.load(); }
// The default argument of FetchWebPage is evaluated at each call, so a new value affects later
// downloads and not one already running.
void SetWebPageTimeout(uint32_t seconds) { g_webPageTimeout = seconds; }

WebPage FetchWebPage(const TString<wchar_t>& url, Ref<Net::Address> proxy, uint32_t timeoutSeconds) {
    UiThread::CheckBlockingCall("web page");
    WebPage page;
    TString<char> text = url.ToUtf8();
    Ref<Net::HTTP::Connector> connector = new Net::HTTP::Connector(text.GetString(), proxy);
    connector->SetTimeout(timeoutSeconds);
    connector->m_target = WebPageTarget(url);
    Ref<Net::HTTP::Request> request = new Net::HTTP::Request("GET", text.GetString());
    Ref<Net::HTTP::Response> response = connector->Send(request);
    connector->Disconnect();
    // A reply cut short counts as none, so callers never see a partial body.
    if (!response || !response->IsComplete()) return page;
    page.responded = true;
    page.status = response->GetStatus();
    if (Ref<Net::HTTP::Data> data = response->GetData())
        page.body = TString<char>(reinterpret_cast<const char*>(data->GetBytes()), data->GetSize());
    return page;
}
