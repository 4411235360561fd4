/*
 * Remembers, per server address and port, the fingerprint of a certificate the user chose to
 * trust, and lets the network layer ask for it. AskUser turns a refused certificate into a
 * question or a warning and stores a yes through Trust; the check set by Install then accepts that
 * fingerprint through Find. They share one list under one lock, read from an XML file on first use
 * and written back whole after a change.
 */
#include "gui/shell/core/TrustedCertificates.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "Framework/Serializable.h"
#include "gui/shell/core/AppFolders.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/SettingsFiles.h"
#include "gui/shell/core/Strings.h"
#include "platform/threadsafety.h"

namespace TrustedCertificates {

namespace {

// The address and port form the key; the subject is stored but never compared.
struct Entry {
    TString<wchar_t> address;
    int32_t port = 0;
    TString<wchar_t> sha256;
    TString<wchar_t> subject;
};

// The file's document: one "Server" element per entry.
class TrustedList : public SerializableObject {
    KV_DECLARE_CLASS(TrustedCertificates, SerializableObject)
public:
    void Save(TiXmlElement* element) override {
        for (const Entry& e : entries) {
            TiXmlElement* server = XmlAddElement(element, "Server");
            XmlWriteString(server, "Address", e.address);
            XmlWriteLong(server, "Port", e.port);
            XmlWriteString(server, "SHA256", e.sha256);
            XmlWriteString(server, "Subject", e.subject);
        }
    }
    bool Load(TiXmlElement* element) override {
        entries.clear();
        if (!element) return false;
        for (TiXmlElement* server = element->FirstChildElement("Server"); server;
             server = server->NextSiblingElement("Server")) {
            Entry e;
            e.address = XmlReadString(server, "Address", TString<wchar_t>()).Trim();
            e.port = XmlReadLong(server, "Port", 0);
            e.sha256 = XmlReadString(server, "SHA256", TString<wchar_t>()).Trim();
            e.subject = XmlReadString(server, "Subject", TString<wchar_t>());
            // An entry without a fingerprint is dropped, since Find uses an empty text to say that
            // nothing is trusted.
            if (!e.address.IsEmpty() && !e.sha256.IsEmpty()) entries.push_back(e);
        }
        return true;
    }
    std::vector<Entry> entries;
};

PlainMutex g_lock;
Ref<TrustedList> g_list GUARDED_BY(g_lock);  // read on first use

// The list, read from the file on first use.
TrustedList& List() REQUIRES(g_lock) {
    if (!g_list) {
        // Set before loading, so a missing or damaged file leaves an empty list that the next call
        // does not try to read again.
        g_list = new TrustedList();
        TString<wchar_t> path = GetFilePath();
        if (!path.IsEmpty()) SettingsFiles::LoadDocument(path, Ref<SerializableObject>(g_list.Get()));
    }
    return *g_list;
}

// Trims only the address asked for; Load and Trust have trimmed the stored ones. " Host " with
// port 443 thus matches "host" with 443, but not with 8443.
bool Same(const Entry& e, const TString<wchar_t>& address, int port) {
    return e.port == port && e.address.CompareNoCase(address.Trim().GetString()) == 0;
}

// Writes the list, owner-only.
bool Write() REQUIRES(g_lock) {
    TString<wchar_t> path = GetFilePath();
    if (path.IsEmpty() || !SettingsFiles::SaveDocument(path, g_list.Get())) return false;
    // The file is made owner-only as it is written; an older one may not be.
    std::error_code error;
    // The error_code form reports instead of throwing; a failure here gives false although the
    // file has been written.
    std::filesystem::permissions(path.ToUtf8().GetString(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, error);
    return !error;
}

}  // namespace

TString<wchar_t> GetFilePath() {
    Ref<FileSystem::Path> folder = GetDataFolder();
    if (!folder) return TString<wchar_t>();
    return folder->GetFullPath() + L"TrustedCertificates.xml";
}

TString<char> Find(const TString<wchar_t>& address, int port) {
    PlainLock lock(g_lock);
    for (const Entry& e : List().entries)
        if (Same(e, address, port)) return e.sha256.ToUtf8();
    return TString<char>();
}

// False tells only that the file was not brought up to date: the entry stays in the list in memory
// and still counts.
bool Trust(const TString<wchar_t>& address, int port, const Net::CertificateFacts& facts) {
    PlainLock lock(g_lock);
    std::vector<Entry>& entries = List().entries;
    Entry entry;
    entry.address = address.Trim();
    entry.port = port;
    entry.sha256 = facts.sha256.ToWide();
    entry.subject = facts.subject.ToWide();
    bool replaced = false;
    for (Entry& e : entries) {
        if (Same(e, address, port)) {
            e = entry;
            replaced = true;
        }
    }
    if (!replaced) entries.push_back(entry);
    return Write();
}

bool Forget(const TString<wchar_t>& address, int port) {
    PlainLock lock(g_lock);
    std::vector<Entry>& entries = List().entries;
    size_t before = entries.size();
    // Runs backwards, so an erase shifts only entries already looked at.
    for (size_t i = entries.size(); i-- > 0;)
        if (Same(entries[i], address, port)) entries.erase(entries.begin() + static_cast<long>(i));
    return entries.size() == before || Write();
}

bool IsRefusedCertificate(Ref<Net::NetError> error) {
    Ref<Net::CertificateError> refused = Ref<Net::CertificateError>::CastFrom(error);
    return refused && !refused->GetCertificate().empty();
}

// Find and Trust each take the lock for themselves, so it is not held while a box is open and
// other threads' checks do not wait for the user.
Answer AskUser(const TString<wchar_t>& address, int port, Ref<Net::NetError> error) {
    if (!IsRefusedCertificate(error)) return Answer::NotACertificate;
    Ref<Net::CertificateError> refused = Ref<Net::CertificateError>::CastFrom(error);
    Net::CertificateFacts facts;
    if (!Net::DescribeCertificate(refused->GetCertificate(), &facts)) return Answer::NotACertificate;
    TString<wchar_t> server = address.Trim() + TString<wchar_t>::Formatted(L":%d", port);
    TString<char> trusted = Find(address, port);
    // A server with a trusted fingerprint gets a warning and no question: its entry has to go
    // through Forget before another certificate can be accepted here.
    if (!trusted.IsEmpty()) {
        GetPrompter().MessageBox(FormatResourceString(IDS_CERTIFICATE_CHANGED, server.GetString(),
                                                      trusted.ToWide().GetString(),
                                                      facts.subject.ToWide().GetString(),
                                                      facts.sha256.ToWide().GetString()),
                                 LoadResourceString(IDS_CERTIFICATE), MB_ICONWARNING);
        return Answer::Refused;
    }
    // The check's reason without the sentence around it.
    TString<wchar_t> why = refused->GetName();
    // For "Refused: expired" the colon is at 7, and Mid(9) leaves "expired"; a text without a
    // colon and space is shown whole.
    int colon = why.Find(L": ");
    if (colon >= 0) why = why.Mid(colon + 2);
    if (!GetPrompter().AskTrustCertificate(server, why, facts)) return Answer::Refused;
    Trust(address, port, facts);
    return Answer::Trusted;
}

void Install() {
    // Searches the list at each check, so a change by Trust or Forget counts from the next one.
    Net::SetPinnedCheck([](const TString<char>& host, uint16_t port, const TString<char>& sha256) {
        TString<char> trusted = Find(host.ToWide(), port);
        return !trusted.IsEmpty() && trusted.CompareNoCase(sha256.GetString()) == 0;
    });
}

// Drops only the list in memory; the next use reads the file again.
void TEST_Reset() {
    PlainLock lock(g_lock);
    g_list = Ref<TrustedList>();
}

}  // namespace TrustedCertificates
