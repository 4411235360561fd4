/*
 * Decides from the environment whether a request goes through a proxy or straight to its host.
 * GetProxyForUrl splits the URL into scheme, host and port, picks the proxy variable by scheme,
 * reduces its value to "host[:port]" and has BypassesProxy test the target against the bypass
 * list. GetProxyAddressForUrl builds on that decision and parses the chosen entry into an address.
 * The variables are read afresh for each decision, and nothing is kept between calls.
 */
#include "net/http/ProxyDiscovery.h"

#include <cstdlib>

#include "platform/winsock.h"

namespace Net {
namespace HTTP {

namespace {

struct Target {
    TString<char> scheme;  // lower case
    TString<char> host;    // lower case
    uint16_t port = 0;
};

// "host[:port]" of an authority (user information dropped).
void SplitAuthority(TString<char> authority, TString<char>& host, int32_t& port) {
    // User information goes first: in "u:p@h" the colon search below would otherwise find the one
    // before the password.
    int at = authority.ReverseFind('@');
    if (at >= 0) authority = authority.Mid(at + 1);
    int colon = authority.ReverseFind(':');
    port = -1;
    if (colon >= 0) {
        TString<char> digits = authority.Mid(colon + 1);
        // -1 means that no usable port was written. ParseUrl then takes the scheme's default, and
        // BypassesProxy lets the entry match any port.
        port = digits.IsEmpty() || !digits.IsNumber() ? -1 : static_cast<int32_t>(digits.ToULong());
        authority = authority.Left(colon);
    }
    host = authority;
}

// scheme://authority/...; false for anything else.
bool ParseUrl(const TString<char>& text, Target& out) {
    int sep = text.Find("://");
    if (sep <= 0) return false;
    out.scheme = text.Left(sep).ToLower();
    if (out.scheme != "http" && out.scheme != "https") return false;
    TString<char> rest = text.Mid(sep + 3);
    int end = static_cast<int>(rest.GetLength());
    for (char c : {'/', '?', '#'}) {
        int at = rest.FindChar(c);
        if (at >= 0 && at < end) end = at;
    }
    TString<char> host;
    int32_t port = -1;
    SplitAuthority(rest.Left(end), host, port);
    // The range is tested before the cast to 16 bits, which would turn 65616 into port 80.
    if (host.IsEmpty() || port > 65535) return false;
    out.host = host.ToLower();
    out.port = static_cast<uint16_t>(port >= 0 ? port : out.scheme == "https" ? 443 : 80);
    return true;
}

// An empty lower-case variable counts as unset, so the upper-case one is still consulted. A null
// upper name means there is no fallback.
TString<char> Variable(const char* lower, const char* upper) {
    const char* value = getenv(lower);
    if ((!value || !*value) && upper) value = getenv(upper);
    return TString<char>(value ? value : "");
}

// "host[:port]" of a proxy variable's value ("http://user@host:port/" or
// "host:port"); empty for a scheme the HTTP client cannot speak to a proxy.
TString<char> ProxyEntry(TString<char> value) {
    value = value.Trim();
    int sep = value.Find("://");
    if (sep >= 0) {
        if (value.Left(sep).ToLower() != "http") return TString<char>();
        value = value.Mid(sep + 3);
    }
    int slash = value.FindChar('/');
    if (slash >= 0) value = value.Left(slash);
    int at = value.ReverseFind('@');
    if (at >= 0) value = value.Mid(at + 1);
    return value;
}

// False also when either side is not a numeric IPv4 address; the caller then goes on to compare
// the entry as a name.
bool MatchesNetwork(const TString<char>& entry, const TString<char>& host) {
    int slash = entry.FindChar('/');
    if (slash < 0) return false;
    in_addr network{}, address{};
    if (inet_pton(AF_INET, entry.Left(slash).GetString(), &network) != 1) return false;
    if (inet_pton(AF_INET, host.GetString(), &address) != 1) return false;
    TString<char> bits = entry.Mid(slash + 1);
    if (bits.IsEmpty() || !bits.IsNumber()) return false;
    uint32_t n = bits.ToULong();
    if (n > 32) return false;
    uint32_t mask = n == 0 ? 0 : 0xFFFFFFFFu << (32 - n);
    return (ntohl(network.s_addr) & mask) == (ntohl(address.s_addr) & mask);
}

}  // namespace

bool BypassesProxy(const TString<char>& noProxy, const TString<char>& host, uint16_t port) {
    TString<char> list = noProxy;
    // Blanks become commas so that one Split handles both separators; the empty entries this
    // produces are skipped in the loop.
    list.ReplaceChar(' ', ',');
    list.ReplaceChar('\t', ',');
    TString<char> lowerHost = host.ToLower();
    TStrings<char> entries = list.Split(',');
    for (uint32_t i = 0; i < entries.GetCount(); ++i) {
        TString<char> entry = entries[i].Trim().ToLower();
        if (entry.IsEmpty()) continue;
        if (entry == "*") return true;
        // Networks are tried on the whole entry, before a port is split off, so a match here holds
        // for every port.
        if (MatchesNetwork(entry, lowerHost)) return true;
        TString<char> name;
        int32_t entryPort = -1;
        SplitAuthority(entry, name, entryPort);
        if (entryPort >= 0 && entryPort != port) continue;
        while (name.GetLength() > 0 && name.GetString()[0] == '.') name = name.Mid(1);
        // An entry such as "." or ":8080" has no name left. Going on would let the empty name
        // match a host that ends in a dot.
        if (name.IsEmpty()) continue;
        if (lowerHost == name) return true;
        uint32_t h = lowerHost.GetLength(), n = name.GetLength();
        // The character before the suffix must be a dot: for "example.com", "a.example.com"
        // matches but "badexample.com" does not. Testing h > n first keeps the unsigned index h -
        // n - 1 from wrapping.
        if (h > n && lowerHost.GetString()[h - n - 1] == '.' && lowerHost.Mid(static_cast<int>(h - n)) == name)
            return true;
    }
    return false;
}

WinHttpCurrentUserProxyConfig::WinHttpCurrentUserProxyConfig(const TString<char>& scheme) : autoDetect(false) {
    TString<char> value = scheme.ToLower() == "https" ? Variable("https_proxy", "HTTPS_PROXY")
                                                      // HTTP_PROXY is left alone: CGI programs get it from
                                                      // a request's "Proxy:" header.
                                                      : Variable("http_proxy", nullptr);
    proxy = value.ToWide();
    proxyBypass = Variable("no_proxy", "NO_PROXY").ToWide();
}

Ref<WinHttpProxyInfo> GetProxyForUrl(const wchar_t* url) {
    Target target;
    if (!url || !ParseUrl(TString<wchar_t>(url).ToUtf8(), target)) return Ref<WinHttpProxyInfo>();
    Ref<WinHttpProxyInfo> info = new WinHttpProxyInfo();
    // Set before the checks, so the early return below already carries a complete "direct"
    // decision. An empty reference is kept for URLs that could not be parsed.
    info->accessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    WinHttpCurrentUserProxyConfig config(target.scheme);
    info->proxyBypass = config.proxyBypass;
    TString<char> entry = ProxyEntry(config.proxy.ToUtf8());
    if (entry.IsEmpty() || BypassesProxy(config.proxyBypass.ToUtf8(), target.host, target.port)) return info;
    info->accessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info->proxy = entry.ToWide();
    return info;
}

Ref<Address> GetProxyAddressForUrl(const wchar_t* url) {
    Ref<WinHttpProxyInfo> info = GetProxyForUrl(url);
    // An unusable URL and a direct connection look the same to the caller here; GetProxyForUrl
    // tells them apart.
    if (!info || info->proxy.IsEmpty()) return Ref<Address>();
    TStrings<wchar_t> entries = info->proxy.Split(L';');
    if (entries.GetCount() == 0 || entries[0].Trim().IsEmpty()) return Ref<Address>();
    return Address::Parse(entries[0].Trim().ToUtf8(), 0);
}

}  // namespace HTTP
}  // namespace Net
