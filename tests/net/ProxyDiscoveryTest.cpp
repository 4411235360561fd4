// Which proxy the environment gives for a URL, a datagram to nowhere, and
// physical addresses from the ARP table.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "net/Socket.h"
#include "net/http/ProxyDiscovery.h"
#include "platform/iphlpapi.h"
#include "tests/support/ScopedEnv.h"

namespace {

std::string Proxy(const wchar_t* url) {
    Ref<Net::Address> a = Net::HTTP::GetProxyAddressForUrl(url);
    if (!a) return "direct";
    TString<char> host = a->GetHost().IsEmpty() ? a->GetIP() : a->GetHost();
    return std::string(host.GetString()) + ":" + std::to_string(a->GetPort());
}

}  // namespace

TEST(ProxyDiscovery, NoProxyListsMatchHostsDomainsPortsAndNetworks) {
    struct Row {
        const char* list;
        const char* host;
        // The port being connected to. It matters only when the entry names one:
        // "example.org:8080" bypasses for 8080, not for 80.
        uint16_t port;
        bool bypass;
    } rows[] = {
        {"", "example.org", 80, false},
        {"*", "example.org", 80, true},
        {"example.org", "example.org", 80, true},
        {"example.org", "news.example.org", 80, true},
        {".example.org", "news.example.org", 80, true},
        {".example.org", "example.org", 80, true},
        {"example.org", "badexample.org", 80, false},
        {"EXAMPLE.org", "News.Example.ORG", 80, true},
        {"localhost, 127.0.0.1", "127.0.0.1", 8080, true},
        {"localhost 127.0.0.1", "localhost", 8080, true},
        {"example.org:8080", "example.org", 8080, true},
        {"example.org:8080", "example.org", 80, false},
        {"10.0.0.0/8", "10.20.30.40", 80, true},
        {"10.0.0.0/8", "11.0.0.1", 80, false},
        {"192.168.1.0/24,", "192.168.1.200", 80, true},
        {"10.0.0.0/33", "10.0.0.1", 80, false},
        {",,", "example.org", 80, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.list) + " / " + row.host);
        EXPECT_EQ(Net::HTTP::BypassesProxy(row.list, row.host, row.port), row.bypass);
    }
}

// An http URL reads http_proxy and an https URL https_proxy, with no fallback between them. A
// socks5 proxy, an ftp URL and text that is no URL all end as "direct" instead of an error.
TEST(ProxyDiscovery, TheVariablesOfTheUrlsSchemeChooseTheProxy) {
    struct Row {
        const char* http;
        const char* https;
        const char* noProxy;
        const wchar_t* url;
        const char* expected;
    } rows[] = {
        {nullptr, nullptr, nullptr, L"http://news.example/feed.xml", "direct"},
        {"http://10.9.9.9:3128/", nullptr, nullptr, L"http://news.example/feed.xml", "10.9.9.9:3128"},
        {"10.9.9.9:3128", nullptr, nullptr, L"http://news.example/", "10.9.9.9:3128"},
        {"http://user:pw@10.9.9.9:8080", nullptr, nullptr, L"http://news.example/", "10.9.9.9:8080"},
        {"http://10.9.9.9", nullptr, nullptr, L"http://news.example/", "10.9.9.9:0"},  // no port: 0
        {"http://10.9.9.9:3128", nullptr, nullptr, L"https://news.example/", "direct"},
        {nullptr, "http://10.9.9.8:3129", nullptr, L"https://news.example/", "10.9.9.8:3129"},
        {"http://10.9.9.9:3128", nullptr, "news.example", L"http://news.example/", "direct"},
        {"http://10.9.9.9:3128", nullptr, "other.example", L"HTTP://News.Example:8080/x", "10.9.9.9:3128"},
        {"socks5://10.9.9.9:1080", nullptr, nullptr, L"http://news.example/", "direct"},
        {"http://10.9.9.9:3128", nullptr, nullptr, L"ftp://news.example/", "direct"},
        {"http://10.9.9.9:3128", nullptr, nullptr, L"not a url", "direct"},
    };
    for (const Row& row : rows) {
        // A null pointer cannot become a std::string, so "-" stands in for it.
        SCOPED_TRACE(std::string(row.http ? row.http : "-") + " " + std::string(row.https ? row.https : "-"));
        ScopedEnv a("http_proxy", row.http);
        ScopedEnv b("https_proxy", row.https);
        // The upper-case names are overridden too, or a value from the tester's own environment
        // could decide a row.
        ScopedEnv c("HTTPS_PROXY", nullptr);
        ScopedEnv d("no_proxy", row.noProxy);
        ScopedEnv e("NO_PROXY", nullptr);
        EXPECT_EQ(Proxy(row.url), row.expected);
    }
    // HTTP_PROXY (upper case) is not read: a web server's CGI programs get it
    // from a request header.
    ScopedEnv a("http_proxy", nullptr);
    ScopedEnv b("HTTP_PROXY", "http://10.9.9.7:1");
    EXPECT_EQ(Proxy(L"http://news.example/"), "direct");
    // Unlike GetProxyAddressForUrl, this returns an object for a direct connection too, and its
    // access type says that no proxy is used.
    Ref<Net::HTTP::WinHttpProxyInfo> info = Net::HTTP::GetProxyForUrl(L"http://news.example/");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->accessType, static_cast<DWORD>(WINHTTP_ACCESS_TYPE_NO_PROXY));
}

TEST(Datagrams, ToAnUnresolvedHostFailWithAddressNotAvailable) {
    Ref<Net::Socket> socket = new Net::Socket(SOCK_DGRAM, INVALID_SOCKET);
    // The .invalid domain is reserved and never resolves. The constructor does not throw; the
    // error must come from WriteTo.
    Ref<Net::Address> nowhere = new Net::Address("no-such-host.invalid", 9);
    Ref<Buffer<unsigned char>> bytes = new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>("x"), 1);
    try {
        socket->WriteTo(nowhere, bytes);
        ADD_FAILURE() << "sent to the wildcard address";
    } catch (Ref<Net::NetError>& e) {
        EXPECT_EQ(e->GetCode(), WSAEADDRNOTAVAIL);
        EXPECT_EQ(std::string(e->GetCodeName().ToUtf8().GetString()), "WSAEADDRNOTAVAIL");
    }
    socket->Close();
}

// On a machine with an empty ARP table the loop does nothing, and only the loopback check counts.
TEST(PhysicalAddress, ComesFromTheArpTableOrIsEmpty) {
    Ref<Net::Address> loopback = new Net::Address("127.0.0.1", 1020);
    EXPECT_TRUE(loopback->GetMAC().IsEmpty()) << "the loopback address has no ARP entry";

    std::ifstream file("/proc/net/arp");
    std::stringstream text;
    text << file.rdbuf();
    for (const MIB_IPNETROW& row : platform::ParseArpTable(text.str())) {
        // dwAddr is copied unchanged, so it must already be in network byte order for inet_ntop.
        in_addr a{row.dwAddr};
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, ip, sizeof ip);
        char mac[32];
        // GetMAC must use this form: upper-case pairs with leading zeros, joined by dashes. Six
        // pairs and five dashes make 17 characters, which fit in mac with the final zero.
        snprintf(mac, sizeof mac, "%02X-%02X-%02X-%02X-%02X-%02X", row.bPhysAddr[0], row.bPhysAddr[1],
                 row.bPhysAddr[2], row.bPhysAddr[3], row.bPhysAddr[4], row.bPhysAddr[5]);
        Ref<Net::Address> neighbour = new Net::Address(ip, 1020);
        EXPECT_EQ(std::string(neighbour->GetMAC().GetString()), mac) << ip;
    }
}
