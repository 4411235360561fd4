// Pages of the maker's site fetched through the proxy that the environment
// (http_proxy, no_proxy) or the settings name: a real proxy on loopback
// (tinyproxy) between the application and Python's http.server.
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "gui/shell/core/NewsFeed.h"
#include "gui/shell/core/WebFetch.h"
#include "tests/gui/core/GuiTestSupport.h"

using guitest::AppHome;
using guitest::ReadFile;
using guitest::ScopedEnv;
using guitest::Wide;

namespace {

// tinyproxy in the foreground on a free loopback port, logging to a file.
class Tinyproxy {
public:
    // dir is declared before port, so both are ready when this body writes the configuration into
    // dir.
    Tinyproxy() : port(guitest::FreePort()) {
        // Configuration and log both live in the temporary directory, so runs do not share them.
        // The Connect log level is what makes the request lines show up in the text that Log()
        // returns.
        guitest::WriteFile(dir / "tinyproxy.conf", "Port " + std::to_string(port) +
                                                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                                                       "Allow 127.0.0.1\nLogLevel Connect\nLogFile \"" +
                                                       dir / "tinyproxy.log" + "\"\n");
        // With -d the process does not fork into the background, so the one m_child holds is the
        // proxy itself.
        m_child = std::make_unique<nettest::Child>(
            std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", dir / "tinyproxy.conf"});
        // Ready when it accepts a connection.
        for (int i = 0; i < 200 && !ready; ++i) {
            // A new socket for each attempt, because one whose connect failed cannot be reused
            // portably.
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ready = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            // 200 attempts with 10 ms between them wait about 2 seconds; after that ready stays
            // false.
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::string Log() const { return ReadFile(dir / "tinyproxy.log"); }

    nettest::TempDir dir;
    int port;
    // The constructor reports a proxy that did not start only through this flag, so a test asserts
    // it before using Url().
    bool ready = false;

private:
    // Declared last and so destroyed first: the child goes before dir, which holds its
    // configuration and log.
    std::unique_ptr<nettest::Child> m_child;
};

// The request's header lines as the site saw them.
std::string HeadersSeen(const guitest::WebSite& site, Ref<Config> config) {
    TString<wchar_t> url = Wide(site.Url("/headers"));
    // The proxy is chosen anew for each request, so the variables and settings in force at the
    // call decide its way.
    WebPage page = FetchWebPage(url, ChooseProxy(config, url));
    // EXPECT instead of ASSERT, because gtest's fatal checks need a function that returns void.
    EXPECT_TRUE(page.responded);
    EXPECT_EQ(page.status, 200u);
    return page.body.GetString();
}

}  // namespace

TEST(WebProxy, TheEnvironmentsProxyCarriesTheRequestUnlessNoProxyNamesTheHost) {
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.ready);
    guitest::WebSite site;
    AppHome home;
    Ref<Config> config = Config::Get();
    // A proxy in the settings would win over the environment, and the blocks below would then
    // prove nothing.
    ASSERT_FALSE(config->GetProxyConfig());
    {
        ScopedEnv http("http_proxy", proxy.Url().c_str());
        // Both spellings are cleared, so a no_proxy of the machine that runs the test cannot
        // exempt the loopback site.
        ScopedEnv none("no_proxy", nullptr);
        ScopedEnv NONE("NO_PROXY", nullptr);
        // tinyproxy adds a Via header that carries its name, so the name among the echoed headers
        // shows that the request went through it.
        EXPECT_NE(HeadersSeen(site, config).find("tinyproxy"), std::string::npos);

        // The news feed takes the same road.
        config->WebSite = Wide(site.Url());
        site.Put("news/feed.xml", "<rss><channel><item><title>A</title></item></channel></rss>");
        NewsHolder news;
        EXPECT_TRUE(news.FetchDefault());
        EXPECT_TRUE(news.GetFeed());
        EXPECT_NE(proxy.Log().find("GET " + site.Url("/news/feed.xml")), std::string::npos) << proxy.Log();
    }
    {
        ScopedEnv http("http_proxy", proxy.Url().c_str());
        ScopedEnv none("no_proxy", "localhost,127.0.0.1");
        EXPECT_EQ(HeadersSeen(site, config).find("tinyproxy"), std::string::npos);
    }
    {
        ScopedEnv http("http_proxy", nullptr);
        EXPECT_EQ(HeadersSeen(site, config).find("tinyproxy"), std::string::npos);
    }
}

TEST(WebProxy, AProxyInTheSettingsWinsOverTheEnvironment) {
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.ready);
    guitest::WebSite site;
    AppHome home;
    Ref<Config> config = Config::Get();
    ScopedEnv http("http_proxy", nullptr);
    Ref<ProxyConfig> chosen = new ProxyConfig();
    chosen->Server = L"127.0.0.1";
    chosen->Port = proxy.port;
    // The port is set to 0 further down without a second SetProxyConfig, so the test relies on the
    // configuration sharing this object.
    config->SetProxyConfig(chosen);
    EXPECT_NE(HeadersSeen(site, config).find("tinyproxy"), std::string::npos);
    // An incomplete proxy setting means a direct connection, even with a
    // proxy in the environment.
    chosen->Port = 0;
    ScopedEnv env("http_proxy", proxy.Url().c_str());
    EXPECT_EQ(HeadersSeen(site, config).find("tinyproxy"), std::string::npos);
}

TEST(WebPages, AnHttpsAddressWithoutAPortMeans443) {
    struct Row {
        const wchar_t* url;
        const char* ip;
        int port;
    } rows[] = {
        {L"https://127.0.0.1/news/feed.xml", "127.0.0.1", 443},
        {L"HTTPS://127.0.0.1:8443/x", "127.0.0.1", 8443},
        {L"http://127.0.0.1/x", "127.0.0.1", 80},
        {L"http://127.0.0.1:8080/", "127.0.0.1", 8080},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(guitest::Text(TString<wchar_t>(row.url)));
        Ref<Net::Address> target = WebPageTarget(row.url);
        ASSERT_TRUE(target);
        EXPECT_EQ(std::string(target->GetIP().GetString()), row.ip);
        EXPECT_EQ(target->GetPort(), row.port);
    }
    // Text that is no address gives an empty reference, not a target with default values.
    EXPECT_FALSE(WebPageTarget(L"nonsense"));
}
