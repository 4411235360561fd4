/*
 * Keeps the desktop settings as one process-wide object, loaded from XML on the first Config::Get
 * and shared by reference afterwards. The connection list lives in a file of its own, which Save
 * writes and Load reads along with the settings. A first run, or a settings file that does not
 * load, ends in defaults that are written out at once. Changes to the fields reach the disk only
 * through SaveSettings.
 */
#include "gui/shell/core/Config.h"

#include "gui/shell/core/AppFolders.h"
#include "gui/shell/core/SettingsFiles.h"
#include "gui/shell/core/TrustedCertificates.h"
#include "net/SecureSocket.h"

#ifndef KV_WEBSITE_URL
#define KV_WEBSITE_URL "http://www.kestrevane.example"
#endif

namespace {

// The process-wide settings object and its lock.
Mutex<Ref<Config>, 1>& Current() {
    // Allocated once and never deleted, so code that runs during process exit can still lock it.
    static Mutex<Ref<Config>, 1>* current = new Mutex<Ref<Config>, 1>();
    return *current;
}

}  // namespace

// ---- ProxyConfig ----

void ProxyConfig::Save(TiXmlElement* element) {
    XmlSetAttributeString(element, "Server", Server);
    XmlSetAttributeLong(element, "Port", Port);
}

bool ProxyConfig::Load(TiXmlElement* element) {
    if (!element) return false;
    Server = XmlReadString(element, "Server", TString<wchar_t>());
    Port = XmlReadLong(element, "Port", 0);
    return true;
}

Ref<Net::Address> ProxyConfig::GetProxyAddress() const {
    // The range is checked before the cast to 16 bits, which would turn 65537 into port 1.
    if (Server.IsEmpty() || Port <= 0 || Port > 65535) return Ref<Net::Address>();
    return Ref<Net::Address>(new Net::Address(Server.ToUtf8().GetString(), static_cast<uint16_t>(Port)));
}

// ---- Config ----

Config::Config() : NewsUpdateFreq(60), m_connections(ServerConnections::LoadOrCreate()) {}

void Config::Save(TiXmlElement* element) {
    if (m_proxy) {
        TiXmlElement* proxy = XmlAddElement(element, "ProxyConfig");
        m_proxy->Save(proxy);
    }
    XmlWriteLong(element, "NewsUpdateFreq", NewsUpdateFreq);
    if (!WebSite.IsEmpty()) XmlWriteString(element, "WebSite", WebSite);
    if (!TrustFile.IsEmpty()) XmlWriteString(element, "TrustFile", TrustFile);
    TString<wchar_t> connections = GetConnectionsFilePath();
    // The result is dropped here, so SaveSettings reports on the settings file and not on the
    // connection list.
    if (m_connections && !connections.IsEmpty()) SettingsFiles::SaveDocument(connections, m_connections.Get());
}

bool Config::Load(TiXmlElement* element) {
    if (!element) return false;
    Ref<ProxyConfig> previous = m_proxy;
    TiXmlElement* proxyElement = element->FirstChildElement("ProxyConfig");
    if (proxyElement) {
        Ref<ProxyConfig> proxy = new ProxyConfig();
        proxy->SetOwner(this);
        proxy->Load(proxyElement);
        m_proxy = proxy;
    } else {
        m_proxy = previous;
    }
    int32_t freq = XmlReadLong(element, "NewsUpdateFreq", 60);
    // Brought into range on every load, so a hand-edited 5 becomes 60 and 5000 becomes 1440.
    NewsUpdateFreq = freq < 60 ? 60 : freq > 1440 ? 1440 : freq;
    WebSite = XmlReadString(element, "WebSite", TString<wchar_t>());
    TrustFile = XmlReadString(element, "TrustFile", TString<wchar_t>());
    m_connections = ServerConnections::LoadOrCreate();
    return true;
}

Ref<Config> Config::Get() {
    Mutex<Ref<Config>, 1>& current = Current();
    MutexLock lock(current);
    // The lock is held through the whole load, so threads that arrive together on first use get
    // the same object and the files are read once.
    if (!current.Value()) {
        current.Value() = LoadOrCreate();
        // Runs only when the object is first loaded; a TrustFile changed later is not passed on
        // from here.
        Net::SecureSocket::SetTrustFile(current.Value()->TrustFile.ToUtf8().GetString());
        // Besides the trust file: the certificates the user trusted for a server.
        TrustedCertificates::Install();
    }
    return current.Value();
}

Ref<Config> Config::LoadOrCreate() {
    TString<wchar_t> path = GetSettingsFilePath();
    if (!path.IsEmpty()) {
        Ref<Config> config = new Config();
        if (SettingsFiles::LoadDocument(path, Ref<SerializableObject>(config.Get())) == SettingsFiles::LoadResult::Loaded)
            return config;
    }
    // A second, fresh object, so nothing a failed load may have set in the first one gets into the
    // defaults or the saved file.
    Ref<Config> config = new Config();
    SaveSettings(config);
    return config;
}

void Config::TEST_Reset() {
    Mutex<Ref<Config>, 1>& current = Current();
    MutexLock lock(current);
    current.Value() = Ref<Config>();
}

bool SaveSettings(Ref<Config> config) {
    TString<wchar_t> path = GetSettingsFilePath();
    if (!config || path.IsEmpty()) return false;
    return SettingsFiles::SaveDocument(path, config.Get());
}

TString<wchar_t> GetWebSiteUrl() {
    TString<wchar_t> site = Config::Get()->WebSite.Trim();
    // Trimmed beforehand, so a setting of blanks alone also falls back to the built-in address.
    if (site.IsEmpty()) site = TString<char>(KV_WEBSITE_URL).ToWide();
    while (site.GetLength() > 0 && site.GetString()[site.GetLength() - 1] == L'/')
        site = site.Left(static_cast<int>(site.GetLength() - 1));
    return site;
}
