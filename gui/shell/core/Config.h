// The desktop application's own settings (not the server's
// Kestrevane::Config): the proxy for the news feed and the update check, the
// news interval and the connection list, in "KestrevaneUI.xml" (root
// "Config") and "Connections.xml" of the data folder.
//
// One Config is shared by the process (Config::Get). Its fields are changed
// on the user-interface thread; the frame thread reads them.
#pragma once

#include "Framework/Mutex.h"
#include "gui/shell/core/ServerConnection.h"
#include "net/Address.h"

class Config;

// The proxy chosen in the preferences.
class ProxyConfig : public SerializableObject {
    KV_DECLARE_CLASS(ProxyConfig, SerializableObject)
public:
    ProxyConfig() : Port(0) {}

    // Attributes "Server" and "Port".
    void Save(TiXmlElement* element) override;
    // Server (default empty) and Port (default 0); false only without an element.
    bool Load(TiXmlElement* element) override;

    // The proxy's address; empty when Server is empty or Port is not 1..65535.
    Ref<Net::Address> GetProxyAddress() const;

    TString<wchar_t> Server;
    int32_t Port;
};

class Config : public SerializableObject {
    KV_DECLARE_CLASS(Config, SerializableObject)
public:
    // No proxy, NewsUpdateFreq 60, the connection list of the connections
    // file (ServerConnections::LoadOrCreate).
    Config();

    // "ProxyConfig" (only when a proxy is set), "NewsUpdateFreq", and, when
    // set, "WebSite" and "TrustFile"; then writes the connection list to the
    // connections file.
    void Save(TiXmlElement* element) override;
    // The proxy from "ProxyConfig" (none when it is missing), NewsUpdateFreq
    // (default 60, brought into 60..1440), WebSite and TrustFile (default
    // empty), and the connection list read again from its file.
    bool Load(TiXmlElement* element) override;

    // The process-wide settings, loaded on first use (LoadOrCreate); the
    // trust file is handed to the network library then.
    static Ref<Config> Get();
    // The settings file's Config; when it is missing or unreadable (an
    // unreadable one is kept as "*.bad" and reported) a default Config, saved
    // at once.
    static Ref<Config> LoadOrCreate();
    // Forgets the process-wide Config (tests that change the data folder).
    static void TEST_Reset();

    Ref<ProxyConfig> GetProxyConfig() const { return m_proxy; }
    void SetProxyConfig(Ref<ProxyConfig> proxy) { m_proxy = proxy; }
    Ref<ServerConnections> GetConnections() const { return m_connections; }
    void SetConnections(Ref<ServerConnections> connections) { m_connections = connections; }
    int32_t GetNewsUpdateFreq() const { return NewsUpdateFreq; }
    MutexBase& GetLock() { return m_lock; }

    // Minutes between two news-feed checks.
    int32_t NewsUpdateFreq;
    // The base address of the maker's web site (news, update check, help);
    // empty: the address the program was built with.
    TString<wchar_t> WebSite;
    // A PEM file of certificates trusted besides the system's, for servers
    // with certificates of their own (for example self-signed); empty: none.
    TString<wchar_t> TrustFile;

private:
    Ref<ProxyConfig> m_proxy;
    Ref<ServerConnections> m_connections;
    Mutex<Nothing, 1> m_lock;  // for a caller that changes several fields together
};

// Writes the Config into the settings file (which also writes the connection
// list to its file); false when the settings file could not be written.
bool SaveSettings(Ref<Config> config);

// The base address of the maker's web site without a trailing '/': the
// setting, else the address built in.
TString<wchar_t> GetWebSiteUrl();
