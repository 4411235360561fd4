// Settings: what the service manager needs to create the service (name,
// display name, description, type, start mode, desktop interaction, logon
// account, load-order group, dependencies, hardware profiles), the start
// parameters of a plain service, and the accounts through which the runner
// sends notifications.
//
// XML: "Settings" holds, in this order, "Name", "Type" (by name; left out
// for type 0xFFFFFFFF), "DisplayName", "Description", "StartParameters",
// "AcceptPause", "AcceptStop", "StartMode" (by name), "DesktopInteract",
// "LoadOrderGroup", "StartAccount" (attributes "Name" and "Password", when
// there is an account), "HardwareProfiles" ("Profile" items, when there is
// a list), "GroupDependencies" and "ServiceDependencies" ("Dependency"
// items, always), "Notifications" ("Accounts" with "EmailAccount" items,
// when present). Readers also accept attributes of the same names.
//
// Thread safety: no locks; a definition is built and read by one thread at
// a time. The runner reads the settings on its service thread.
#pragma once

#include "Framework/HashTable.h"
#include "model/Conventions.h"

class CService;

namespace Sprocklet {

// Header key ("To", "Cc", "Bcc", "Subject", "Message") to text of one
// e-mail handed to a notification account.
using MailHeaders = HashTable<TString<wchar_t>, TString<wchar_t>, HashTableLocking>;

// The base of every account: writes nothing, loads any element.
class AbstractAccount : public SerializableObject {
    KV_DECLARE_CLASS(AbstractAccount, SerializableObject)
public:
    void Save(TiXmlElement* element) override;
    // True for a non-null element.
    bool Load(TiXmlElement* element) override;
};

// The account the service logs on with. The password is kept as written in
// the definition; the installer clears it after installing.
class UserAccount : public AbstractAccount {
    KV_DECLARE_CLASS(UserAccount, AbstractAccount)
public:
    static Ref<UserAccount> Create(SerializableObject* owner);

    // Attributes "Name" and "Password".
    void Save(TiXmlElement* element) override;
    // False for a null element; Name and Password (default empty). True.
    bool Load(TiXmlElement* element) override;

    TString<wchar_t> GetName() const { return Name; }
    TString<wchar_t> GetPassword() const { return Password; }

    TString<wchar_t> Name;      // as the service manager takes it
    TString<wchar_t> Password;  // plain text
};

// An account through which the runner sends notifications. No class name
// of its own: its kind test is the AbstractAccount's.
class NotifyAccount : public AbstractAccount {
public:
    // Runner hook: sends one message made of the headers. Neutral body:
    // sends nothing.
    virtual void Send(MailHeaders headers);
};

class EmailAccount : public NotifyAccount {
    KV_DECLARE_CLASS(EmailAccount, AbstractAccount)
public:
    // Attributes "Name" and "SmtpServer".
    void Save(TiXmlElement* element) override;
    // False for a null element; Name and SmtpServer (default empty). True.
    bool Load(TiXmlElement* element) override;
    // Runner hook (neutral body: sends nothing).
    void Send(MailHeaders headers) override;

    TString<wchar_t> Name;        // also the sender address
    TString<wchar_t> SmtpServer;  // server name, or name, ':' and port
};

// The notification accounts: one element per account named by its class.
class Accounts : public Collection<AbstractAccount> {
    KV_DECLARE_CLASS(Accounts, SerializableObject)
public:
    static Ref<Accounts> Create(SerializableObject* owner);

    void Save(TiXmlElement* element) override;
    // Empties the list; false for a null element; every child named
    // "EmailAccount" (case-sensitive) becomes an account owned by this list,
    // appended whatever its Load returned; other children are skipped. True.
    bool Load(TiXmlElement* element) override;
};

class Notifications : public SerializableObject {
    KV_DECLARE_CLASS(Notifications, SerializableObject)
public:
    static Ref<Notifications> Create(SerializableObject* owner);

    // "Accounts" when present.
    void Save(TiXmlElement* element) override;
    // False for a null element; Accounts from "Accounts" (a missing element
    // keeps the list held). True.
    bool Load(TiXmlElement* element) override;

    Ref<Sprocklet::Accounts> GetAccounts() const { return Accounts; }
    void SetAccounts(Ref<Sprocklet::Accounts> value) { Accounts = value; }

    Ref<Sprocklet::Accounts> Accounts;
};

// One choice of start mode offered to a user: the text's id in a user
// interface's string table, the text itself, and the StartMode value.
struct StartModeEntry {
    uint32_t stringId;
    const wchar_t* text;
    int32_t value;
};

class Settings : public SerializableObject {
    KV_DECLARE_CLASS(Settings, SerializableObject)
public:
    // Service types. The marker bits above the system's type bits flag the
    // system's own services: one run by the runner, and the central server.
    static const uint32_t TypeRunner = 0x10000010;
    static const uint32_t TypeServer = 0x20000010;
    static const uint32_t TypeNone = 0xFFFFFFFF;  // no "Type" is written
    // Start modes: the service manager's start type in the low four bits;
    // delayed is automatic plus 0x10000.
    static const int32_t StartBoot = 0;
    static const int32_t StartSystem = 1;
    static const int32_t StartAutomatic = 2;
    static const int32_t StartManual = 3;
    static const int32_t StartDisabled = 4;
    static const int32_t StartDelayed = 0x10002;

    // Type 0x10000010, AcceptStop and DesktopInteract true, StartMode
    // Automatic, everything else empty; no hardware-profile list.
    Settings();
    static Ref<Settings> Create(SerializableObject* owner);
    // Fills the settings from the service manager and the registry: Name,
    // Type (0x20000010 for the central server's own "SPKVS"), StartMode
    // (0x10002 when the start is delayed), DesktopInteract, AcceptPause and
    // AcceptStop (only while the service has a process), StartAccount (a
    // leading ".\" dropped, no password), DisplayName, Description,
    // HardwareProfiles (none when enabled in every profile), LoadOrderGroup,
    // both dependency lists and StartParameters (the "SvcStartupParameters"
    // value of the service's Parameters key, when there is one). Always true.
    bool LoadFromService(Ref<CService> service);

    // Writes the elements in the order of the file comment.
    void Save(TiXmlElement* element) override;
    // False for a null element (nothing changes). Otherwise every value is
    // read with its default: texts empty, Type 0, AcceptPause false,
    // AcceptStop true, StartMode Manual, DesktopInteract false. The
    // StartAccount and Notifications are read as owned children (a missing
    // element keeps what was held); the hardware profiles only when the
    // "HardwareProfiles" element exists; both dependency lists are always
    // replaced (a missing element gives an empty list). True.
    bool Load(TiXmlElement* element) override;

    // Text to value, comparing whole texts ignoring case: "Boot", "System",
    // "Automatic", "Delayed", "Disabled"; any other text is Manual (3).
    static int32_t StringToStartMode(const TString<wchar_t>& text);
    // 0 "Boot", 1 "System", 2 "Automatic", 0x10002 "Delayed", 3 "Manual",
    // 4 "Disabled"; any other value "Manual".
    static const char* StartModeToString(int32_t value);
    // "Sprocklet", "Kestrevane Service", "FileSystem Driver", "Kernel
    // Driver", "Win32 Own Process", "Win32 Shared Process", ignoring case;
    // no match gives 0.
    static uint32_t StringToType(const TString<wchar_t>& text);
    // The first of: all bits of 0x10000010 "Sprocklet", all of 0x20000010
    // "Kestrevane Service", bit 2 "FileSystem Driver", bit 1 "Kernel
    // Driver", bit 16 "Win32 Own Process", bit 32 "Win32 Shared Process";
    // else the empty text.
    static const char* TypeToString(uint32_t value);

    // The start modes to offer, ended by an entry of value -1 and text
    // null: Boot, Automatic, Automatic (Delayed), Manual, Disabled; the
    // delayed mode only when version is a system version of 6.0 or more (a
    // decimal number at the start of the text, as "6.1.7601" reads 6.1).
    // Null or a text without a number gives the table without it. System
    // (1) is never offered. The tables are static.
    static const StartModeEntry* GetStartModeTable(const wchar_t* version);

    // The e-mail account whose Name equals name exactly (the first in list
    // order); empty when there are no notifications, no accounts or no such
    // account.
    Ref<EmailAccount> FindEmailAccount(const TString<wchar_t>& name) const;

    TString<wchar_t> GetName() const { return Name; }
    TString<wchar_t> GetDisplayName() const { return DisplayName; }
    TString<wchar_t> GetDescription() const { return Description; }
    TString<wchar_t> GetStartParameters() const { return StartParameters; }
    TString<wchar_t> GetLoadOrderGroup() const { return LoadOrderGroup; }
    // The lists are shared with the caller (copies of the holder).
    TStrings<wchar_t> GetGroupDependencies() const { return GroupDependencies; }
    TStrings<wchar_t> GetServiceDependencies() const { return ServiceDependencies; }
    void SetGroupDependencies(TStrings<wchar_t> value) { GroupDependencies = value; }
    void SetServiceDependencies(TStrings<wchar_t> value) { ServiceDependencies = value; }
    // Empty: no list, the service is enabled in every hardware profile; an
    // existing empty list enables it in none.
    Ref<TStrings<wchar_t>> GetHardwareProfiles() const { return HardwareProfiles; }
    void SetHardwareProfiles(Ref<TStrings<wchar_t>> value) { HardwareProfiles = value; }
    Ref<UserAccount> GetStartAccount() const { return StartAccount; }
    void SetStartAccount(Ref<UserAccount> value) { StartAccount = value; }
    Ref<Sprocklet::Notifications> GetNotifications() const { return Notifications; }
    void SetNotifications(Ref<Sprocklet::Notifications> value) { Notifications = value; }

    TString<wchar_t> Name;
    uint32_t Type;
    TString<wchar_t> DisplayName;
    TString<wchar_t> Description;
    TString<wchar_t> StartParameters;
    bool AcceptPause;  // the running service accepts pause and continue
    bool AcceptStop;
    int32_t StartMode;
    bool DesktopInteract;
    TString<wchar_t> LoadOrderGroup;
    TStrings<wchar_t> GroupDependencies;    // load-order groups to start first
    TStrings<wchar_t> ServiceDependencies;  // services to start first
    Ref<TStrings<wchar_t>> HardwareProfiles;  // friendly profile names
    Ref<UserAccount> StartAccount;
    Ref<Sprocklet::Notifications> Notifications;
};

}  // namespace Sprocklet
