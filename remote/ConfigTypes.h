// The central server's configuration (Kestrevane::Config with its bindings
// and web paths) and one user's preferences (Kestrevane::UserPreferences with
// the service list's view settings). The same XML form serves the
// configuration file, the stored preferences and the remote calls, except
// that the key password of a TLS binding is left out of the form written for
// the wire (see Net::XMLRPC::IsWritingRemoteForm).
//
// Objects are not synchronised: one thread fills or reads one object.
#pragma once

#include "Framework/FileSystem.h"
#include "Framework/Serializable.h"

namespace Kestrevane {

// A listening address of the server (abstract).
class Binding : public SerializableObject {
    KV_DECLARE_CLASS(Binding, SerializableObject)
public:
    ~Binding() override;
    bool Enabled = true;
};

class Socket : public Binding {
    KV_DECLARE_CLASS(Socket, Binding)
public:
    ~Socket() override;
    // Children "Address", "Port", "Enabled".
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    TString<char> Address = TString<char>("*");  // "*": every address
    uint32_t Port = 1020;
};

// A TLS binding: the certificate file and the password of its key.
class SecureSocket : public Socket {
    KV_DECLARE_CLASS(SecureSocket, Socket)
public:
    SecureSocket() {}
    ~SecureSocket() override;
    // "Certificate", "Password" (not in the remote form), then Socket's.
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    TString<char> Certificate;
    TString<char> Password;
};

// A web path the server serves.
class VirtualObject : public SerializableObject {
    KV_DECLARE_CLASS(VirtualObject, SerializableObject)
public:
    ~VirtualObject() override;
    // Children "Path", "Enabled".
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    TString<wchar_t> Path;
    bool Enabled = true;
};

// Files of a folder served under Path.
class VirtualPath : public VirtualObject {
    KV_DECLARE_CLASS(VirtualPath, VirtualObject)
public:
    ~VirtualPath() override;
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    TString<wchar_t> ResourcePath;
};

// An app module answering the requests under Path.
class VirtualApp : public VirtualPath {
    KV_DECLARE_CLASS(VirtualApp, VirtualPath)
public:
    ~VirtualApp() override;
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    TString<wchar_t> ModulePath;
};

class Config : public SerializableObject {
    KV_DECLARE_CLASS(Config, SerializableObject)
public:
    Config() {}
    ~Config() override;

    // The arrays, made empty on first use.
    Ref<ObjArray<Ref<Binding>>> GetBindings();
    Ref<ObjArray<Ref<VirtualObject>>> GetVirtualObjects();

    // REQUIRES for the index operations: index < count.
    virtual Ref<Binding>& GetBinding(uint32_t index);
    virtual void SetBinding(uint32_t index, Ref<Binding> binding);
    virtual void AddBinding(Ref<Binding> binding);
    virtual Ref<Binding> CreateBinding(const char* name, Ref<Binding> def);
    virtual Ref<VirtualObject>& GetVirtualObject(uint32_t index);
    virtual void SetVirtualObject(uint32_t index, Ref<VirtualObject> object);
    virtual void AddVirtualObject(Ref<VirtualObject> object);
    virtual Ref<VirtualObject> CreateVirtualObject(const char* name, Ref<VirtualObject> def);

    // The file the configuration was read from (not part of the XML form).
    Ref<FileSystem::File> GetFile() const { return File; }
    void SetFile(Ref<FileSystem::File> file) { File = file; }

    // The central server's configuration file "Kestrevane.cfg" in folder
    // (the server's program folder, ending with '/'), completed with the
    // defaults and written back when they changed it; never empty. Defined
    // by the central server.
    static Ref<Config> Load(const TString<wchar_t>& folder);

    // "AccountTimeout", "Bindings", "VirtualObjects", then "MaxConnections",
    // "MaxConnectionsPerAddress", "ReportHostEntries", "ReportEntryBytes",
    // "ReportLifetime", "ReportTotalBytes", "LogonChecksPerMinute",
    // "LogonChecksRefillSeconds", "TrustedProxy", "TrustedProxyAccount",
    // "ServerLogBytes", "ServerLogFiles", "AccessLogBytes" and
    // "AccessLogFiles" when they are not the defaults.
    void Save(TiXmlElement* element) override;
    // Appends the bindings and paths read to those held.
    bool Load(TiXmlElement* element) override;

    Ref<ObjArray<Ref<Binding>>> Bindings;
    Ref<ObjArray<Ref<VirtualObject>>> VirtualObjects;
    uint32_t AccountTimeout = 21600;  // seconds a logged-on user may stay idle
    // Connections open at once per binding, and those of one address not
    // yet served (server/net/SocketEvents.h says what each does). Written
    // only when they differ from these defaults.
    static constexpr uint32_t kDefaultMaxConnections = 4096;
    static constexpr uint32_t kDefaultMaxConnectionsPerAddress = 64;
    uint32_t MaxConnections = kDefaultMaxConnections;
    uint32_t MaxConnectionsPerAddress = kDefaultMaxConnectionsPerAddress;
    // What the server keeps of the reports of each other computer: at most
    // this many services, each at most this many bytes (its definition and
    // its status as text), each dropped after this many seconds without a
    // registration or report. Written only when they differ from the
    // defaults.
    static constexpr uint32_t kDefaultReportHostEntries = 256;
    static constexpr uint32_t kDefaultReportEntryBytes = 65536;
    static constexpr uint32_t kDefaultReportLifetime = 60;
    uint32_t ReportHostEntries = kDefaultReportHostEntries;
    uint32_t ReportEntryBytes = kDefaultReportEntryBytes;
    uint32_t ReportLifetime = kDefaultReportLifetime;
    // What every other computer's table holds together at most, in bytes of
    // memory (counted from each entry's definition and status as text, five
    // bytes held for each byte of text); registrations and reports beyond it
    // are not kept. Written only when not the default.
    static constexpr uint32_t kDefaultReportTotalBytes = 64u * 1024 * 1024;
    uint32_t ReportTotalBytes = kDefaultReportTotalBytes;
    // Password checks one source address may have under way or failed
    // within about a minute (server/service/LogonLimiter.h). Written only
    // when it differs from the default.
    static constexpr uint32_t kDefaultLogonChecksPerMinute = 20;
    uint32_t LogonChecksPerMinute = kDefaultLogonChecksPerMinute;
    // The seconds in which a whole allowance of password checks grows back.
    // Written only when it differs from the default.
    static constexpr uint32_t kDefaultLogonChecksRefillSeconds = 60;
    uint32_t LogonChecksRefillSeconds = kDefaultLogonChecksRefillSeconds;
    // The addresses of proxies in front of the server (IPv4, separated by
    // blanks or commas) whose "X-Forwarded-For" names the caller a password
    // check is counted for; no other caller's forwarded address is
    // believed. A proxy on this computer is believed only on connections of
    // the local account TrustedProxyAccount names (a user name or uid).
    // Both empty by default, and then not written.
    TString<wchar_t> TrustedProxy;
    TString<wchar_t> TrustedProxyAccount;
    // "Server.log" and each month's access log turn over once they reach
    // so many bytes, keeping so many older files ("Server.log.1" and up,
    // "YYYYMM00000000.log.1" and up; the oldest goes). Written only when
    // not the defaults.
    static constexpr uint32_t kDefaultServerLogBytes = 10u * 1024 * 1024;
    static constexpr uint32_t kDefaultServerLogFiles = 5;
    static constexpr uint32_t kDefaultAccessLogBytes = 64u * 1024 * 1024;
    static constexpr uint32_t kDefaultAccessLogFiles = 5;
    uint32_t ServerLogBytes = kDefaultServerLogBytes;
    uint32_t ServerLogFiles = kDefaultServerLogFiles;
    uint32_t AccessLogBytes = kDefaultAccessLogBytes;
    uint32_t AccessLogFiles = kDefaultAccessLogFiles;
    Ref<FileSystem::File> File;
};

// The filter of the service list.
class DaemonList : public SerializableObject {
    KV_DECLARE_CLASS(DaemonList, SerializableObject)
public:
    ~DaemonList() override;
    static Ref<DaemonList> Create(SerializableObject* owner);
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    bool ShowSprocklet = true;
    bool ShowOwnProcess = true;
    bool ShowSharedProcess = true;
    bool ShowKernelDrivers = false;
    bool ShowFileSystemDrivers = false;
};

class DaemonsView : public SerializableObject {
    KV_DECLARE_CLASS(DaemonsView, SerializableObject)
public:
    DaemonsView();
    ~DaemonsView() override;
    Ref<DaemonList> GetList() const { return List; }
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    Ref<DaemonList> List;
};

class UserPreferences : public SerializableObject {
    KV_DECLARE_CLASS(UserPreferences, SerializableObject)
public:
    UserPreferences();
    ~UserPreferences() override;
    Ref<Kestrevane::DaemonsView> GetDaemonsView() const { return DaemonsView; }
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    Ref<Kestrevane::DaemonsView> DaemonsView;
};

}  // namespace Kestrevane
