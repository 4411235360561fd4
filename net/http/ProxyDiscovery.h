// Which proxy the user's settings give for a URL: the environment's
// http_proxy (for http URLs), https_proxy or HTTPS_PROXY (for https URLs),
// and no_proxy or NO_PROXY, the hosts reached directly. No variable, an
// address that no_proxy names, or a proxy of a kind the HTTP client cannot
// use (socks) means a direct connection.
//
// no_proxy: entries separated by ',' or blanks; "*" matches every host; an
// entry matches its host and every host below it (a leading '.' is
// ignored), with ":port" only that port; an IPv4 entry with "/bits" matches
// the addresses of that network. Host names are compared ignoring case and
// never resolved.
//
// Thread safety: reads the environment; any thread.
#pragma once

#include "net/Address.h"

namespace Net {
namespace HTTP {

#define WINHTTP_ACCESS_TYPE_DEFAULT_PROXY 0
#define WINHTTP_ACCESS_TYPE_NO_PROXY 1
#define WINHTTP_ACCESS_TYPE_NAMED_PROXY 3

// The user's proxy settings as the environment holds them.
class WinHttpCurrentUserProxyConfig : public Object {
    KV_DECLARE_CLASS(WinHttpCurrentUserProxyConfig, Object)
public:
    // Reads the variables for URLs of the scheme ("http" or "https", any case).
    explicit WinHttpCurrentUserProxyConfig(const TString<char>& scheme);

    bool autoDetect;                // never set: there is no discovery protocol
    TString<wchar_t> autoConfigUrl;  // never set
    TString<wchar_t> proxy;          // the variable's value; empty for none
    TString<wchar_t> proxyBypass;    // no_proxy's value
};

// The decision for one URL.
class WinHttpProxyInfo : public Object {
    KV_DECLARE_CLASS(WinHttpProxyInfo, Object)
public:
    WinHttpProxyInfo() : accessType(0) {}

    DWORD accessType;              // NAMED_PROXY with a proxy, else NO_PROXY
    TString<wchar_t> proxy;        // "host:port" entries separated by ';'
    TString<wchar_t> proxyBypass;  // the bypass list the decision used
};

// The decision for the URL; empty for a text that is not an absolute http
// or https URL.
Ref<WinHttpProxyInfo> GetProxyForUrl(const wchar_t* url);
// The address of the first proxy for the URL (Address::Parse with default
// port 0), or empty for a direct connection.
Ref<Address> GetProxyAddressForUrl(const wchar_t* url);

// Whether a no_proxy list sends the host (and port) directly. Pure.
bool BypassesProxy(const TString<char>& noProxy, const TString<char>& host, uint16_t port);

}  // namespace HTTP
}  // namespace Net
