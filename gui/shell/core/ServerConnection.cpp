/*
 * Keeps the list of server connections, converts it to and from XML and builds the address at
 * which each server is called. LoadOrCreate takes the list from its file or falls back to
 * CreateDefault, which makes a single entry for this computer. In a record, the MAC, user name and
 * logon type are reached through accessors that take the record's lock, and Save and Load go
 * through them as well; the other fields are plain members read and written without it.
 */
#include "gui/shell/core/ServerConnection.h"

#include "gui/shell/core/AppFolders.h"
#include "gui/shell/core/SettingsFiles.h"
#include "platform/computer.h"

// ---- ServerConnection ----

ServerConnection::ServerConnection() : Protocol(L"HTTPS"), Port(1020), m_logonType(3) {}

void ServerConnection::Save(TiXmlElement* element) {
    XmlWriteString(element, "Name", Name);
    XmlWriteString(element, "Platform", Platform);
    XmlWriteString(element, "Protocol", Protocol);
    XmlWriteString(element, "Address", Address);
    XmlWriteLong(element, "Port", Port);
    XmlWriteString(element, "MAC", GetMAC());
    XmlWriteString(element, "Description", Description);
    XmlWriteString(element, "Username", GetUsername());
    // Read once, so that both comparisons below see the same value even if another thread sets it
    // meanwhile.
    int32_t type = GetLogonType();
    // Values other than 1 and 3 do not survive a round trip: 7 is written as "NTLM" and Load turns
    // that into 2.
    XmlWriteChars(element, "LogonType", type == 1 ? "LOCAL" : type == 3 ? "KERBEROS" : "NTLM");
}

bool ServerConnection::Load(TiXmlElement* element) {
    if (!element) return false;
    Name = XmlReadString(element, "Name", TString<wchar_t>());
    Platform = XmlReadString(element, "Platform", TString<wchar_t>());
    Protocol = XmlReadString(element, "Protocol", TString<wchar_t>(L"HTTPS"));
    Address = XmlReadString(element, "Address", TString<wchar_t>());
    Port = XmlReadLong(element, "Port", 1020);
    SetMAC(XmlReadString(element, "MAC", TString<wchar_t>()));
    Description = XmlReadString(element, "Description", TString<wchar_t>());
    SetUsername(XmlReadString(element, "Username", TString<wchar_t>()));
    // A missing entry gives an empty text and so ends as 2, not as the 3 that the constructor
    // sets.
    TString<wchar_t> type = XmlReadString(element, "LogonType", TString<wchar_t>());
    if (type.CompareNoCase(L"LOCAL") == 0)
        SetLogonType(1);
    else if (type.CompareNoCase(L"KERBEROS") == 0)
        SetLogonType(3);
    else
        SetLogonType(2);
    return true;
}

TString<char> ServerConnection::GetEndpointUrl() const {
    // The UTF-8 temporaries live until the whole expression ends, so the pointers stay valid
    // during the formatting.
    return TString<char>::Formatted("%s://%s:%d/xmlrpc/kestrevane/", Protocol.ToUtf8().GetString(),
                                    Address.ToUtf8().GetString(), Port);
}

TString<wchar_t> ServerConnection::GetMAC() {
    MutexLock lock(m_lock);
    // Builds a new string from the characters while the lock is still held; the return value is
    // complete before the lock is released. The user name accessors do the same.
    return TString<wchar_t>(m_mac.GetString());
}

void ServerConnection::SetMAC(const TString<wchar_t>& mac) {
    MutexLock lock(m_lock);
    m_mac = TString<wchar_t>(mac.GetString());
}

TString<wchar_t> ServerConnection::GetUsername() {
    MutexLock lock(m_lock);
    return TString<wchar_t>(m_username.GetString());
}

void ServerConnection::SetUsername(const TString<wchar_t>& user) {
    MutexLock lock(m_lock);
    m_username = TString<wchar_t>(user.GetString());
}

int32_t ServerConnection::GetLogonType() {
    MutexLock lock(m_lock);
    return m_logonType;
}

void ServerConnection::SetLogonType(int32_t type) {
    MutexLock lock(m_lock);
    m_logonType = type;
}

// ---- ServerConnections ----

void ServerConnections::Save(TiXmlElement* element) {
    Ref<ObjArray<Ref<ServerConnection>>> items = GetItems();
    for (uint32_t i = 0; i < items->GetCount(); ++i) {
        TiXmlElement* child = XmlAddElement(element, "Connection");
        (*items)[i]->Save(child);
    }
}

bool ServerConnections::Load(TiXmlElement* element) {
    // Comes before the element check, so a failed load also leaves an empty list. A new array is
    // made instead of clearing the old one, so whoever still holds the result of an earlier
    // GetItems keeps the former records.
    m_items = new ObjArray<Ref<ServerConnection>>();
    if (!element) return false;
    for (TiXmlElement* child = element->FirstChildElement("Connection"); child;
         child = child->NextSiblingElement("Connection")) {
        Ref<ServerConnection> connection = CreateItem(nullptr, Ref<ServerConnection>(new ServerConnection()));
        if (!connection) continue;
        connection->SetOwner(this);
        connection->Load(child);
        m_items->Add(connection);
    }
    return true;
}

Ref<ObjArray<Ref<ServerConnection>>> ServerConnections::GetItems() {
    if (!m_items) m_items = new ObjArray<Ref<ServerConnection>>();
    return m_items;
}

Ref<ServerConnection>* ServerConnections::ItemAt(uint32_t index) {
    Ref<ObjArray<Ref<ServerConnection>>> items = GetItems();
    return index < items->GetCount() ? &(*items)[index] : nullptr;
}

// Replaces an existing entry only; an index past the end changes nothing.
void ServerConnections::SetAt(uint32_t index, Ref<ServerConnection> connection) {
    if (Ref<ServerConnection>* slot = ItemAt(index)) *slot = connection;
}

void ServerConnections::Add(Ref<ServerConnection> connection) { GetItems()->Add(connection); }

Ref<ServerConnection> ServerConnections::CreateItem(const char* name, Ref<ServerConnection> def) {
    if (!name) return def;
    Ref<Object> made = CreateObject(name, Ref<Object>(def.Get()));
    if (!made) return def;
    // An object of another class gives an empty reference here, not the default, so callers must
    // check the result as Load does.
    return Ref<ServerConnection>::CastFrom(made);
}

Ref<ServerConnections> ServerConnections::LoadOrCreate() {
    TString<wchar_t> path = GetConnectionsFilePath();
    if (!path.IsEmpty()) {
        Ref<ServerConnections> list = new ServerConnections();
        // Anything but Loaded drops this list, including records it may already have received, and
        // the default is built afresh. A file that loads with no records is returned as an empty
        // list.
        if (SettingsFiles::LoadDocument(path, Ref<SerializableObject>(list.Get())) == SettingsFiles::LoadResult::Loaded)
            return list;
    }
    return CreateDefault();
}

Ref<ServerConnections> ServerConnections::CreateDefault() {
    Ref<ServerConnections> list = new ServerConnections();
    Ref<ServerConnection> local = new ServerConnection();
    local->SetOwner(list.Get());
    wchar_t name[16] = {};  // the NetBIOS name: at most 15 characters
    // Counts the terminating null too: 15 characters and one more. If the call fails, Name stays
    // empty and the entry is added all the same.
    DWORD size = 16;
    if (GetComputerNameExW(ComputerNameNetBIOS, name, &size)) local->Name = name;
    local->Platform = L"WINDOWS";
    local->Protocol = L"HTTPS";
    local->Address = L"127.0.0.1";
    local->Description = L"Local Machine";
    list->Add(local);
    return list;
}
