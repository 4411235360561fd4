// ServerConnection: one saved connection of the desktop application (how to
// reach one central server and how to log on to it), and ServerConnections,
// the list of them in display order, stored as "Connections.xml" (root
// "ServerConnections", one "Connection" element per record).
//
// No password is ever stored. A record belongs to the user-interface thread
// except for the fields its proxy writes (Username, LogonType, MAC), which
// are taken under the record's lock.
#pragma once

#include "Framework/Mutex.h"
#include "Framework/Serializable.h"

class ServerConnection : public SerializableObject {
    KV_DECLARE_CLASS(ServerConnection, SerializableObject)
public:
    // All texts empty, Protocol "HTTPS", Port 1020, LogonType 3 (automatic).
    ServerConnection();

    // The nine child elements: "Name", "Platform", "Protocol", "Address",
    // "Port", "MAC", "Description", "Username" and "LogonType" ("LOCAL" for
    // 1, "KERBEROS" for 3, "NTLM" for any other value).
    void Save(TiXmlElement* element) override;
    // Each value from the child element of its name, else the attribute,
    // else its default; LogonType "LOCAL" is 1, "KERBEROS" 3 (any case), any
    // other text or none 2. False only without an element.
    bool Load(TiXmlElement* element) override;

    // "%s://%s:%d/xmlrpc/kestrevane/" of Protocol (as written), Address and
    // Port, in UTF-8.
    TString<char> GetEndpointUrl() const;

    TString<wchar_t> GetName() const { return Name; }
    TString<wchar_t> GetPlatform() const { return Platform; }
    TString<wchar_t> GetProtocol() const { return Protocol; }
    TString<wchar_t> GetAddress() const { return Address; }
    int32_t GetPort() const { return Port; }
    TString<wchar_t> GetDescription() const { return Description; }
    TString<wchar_t> GetMAC();
    void SetMAC(const TString<wchar_t>& mac);
    TString<wchar_t> GetUsername();
    void SetUsername(const TString<wchar_t>& user);
    int32_t GetLogonType();
    void SetLogonType(int32_t type);

    // Plain fields, set by the connection dialog and the default list on the
    // user-interface thread.
    TString<wchar_t> Name;
    TString<wchar_t> Platform;
    TString<wchar_t> Protocol;
    TString<wchar_t> Address;
    int32_t Port;
    TString<wchar_t> Description;

private:
    MutexBase m_lock;
    TString<wchar_t> m_mac GUARDED_BY(m_lock);
    TString<wchar_t> m_username GUARDED_BY(m_lock);
    int32_t m_logonType GUARDED_BY(m_lock);
};

class ServerConnections : public SerializableObject {
    KV_DECLARE_CLASS(ServerConnections, SerializableObject)
public:
    ServerConnections() = default;

    // One "Connection" element per record, in list order.
    void Save(TiXmlElement* element) override;
    // Empties the list, then appends a record (owned by this list) for every
    // "Connection" child in document order. False only without an element.
    bool Load(TiXmlElement* element) override;

    // The records, made empty on first use.
    Ref<ObjArray<Ref<ServerConnection>>> GetItems();
    uint32_t GetCount() { return GetItems()->GetCount(); }
    Ref<ServerConnection>* ItemAt(uint32_t index);
    void SetAt(uint32_t index, Ref<ServerConnection> connection);
    void Add(Ref<ServerConnection> connection);
    // The default when there is no name or CreateObject makes nothing for it;
    // an object CreateObject makes when it is a ServerConnection, else empty.
    Ref<ServerConnection> CreateItem(const char* name, Ref<ServerConnection> def);

    // The connections file's list; the default list when the file is missing
    // or unreadable (an unreadable file is kept as "*.bad" and reported).
    static Ref<ServerConnections> LoadOrCreate();
    // One connection to this computer: Name the computer's name, Platform
    // "WINDOWS", Protocol "HTTPS", Address "127.0.0.1", Description "Local
    // Machine", the other fields at their defaults.
    static Ref<ServerConnections> CreateDefault();

private:
    Ref<ObjArray<Ref<ServerConnection>>> m_items;
};
