/*
 * Moves service settings and their accounts between memory and an XML element, and translates
 * service types and start modes between numbers and names. Settings::Save and Settings::Load drive
 * the work: they handle plain values themselves and pass the logon account and the notifications
 * on to child objects, which read and write their own part. Reading goes through the name tables,
 * while writing goes through separate tests in TypeToString and StartModeToString, so a name has
 * to be changed in both places. Two lookups work without XML: the start modes to offer for a
 * system version, and an e-mail account by name.
 */
#include "model/Settings.h"

#include <cstring>

#include "Framework/XmlReadWatch.h"

namespace Sprocklet {

namespace {

// Default for the text reads below: a missing text clears the field instead of leaving its earlier
// value.
const TString<wchar_t> kEmpty;

// The texts of the children named item of the child named list, in
// document order (an item element without text gives the empty text).
TStrings<wchar_t> ItemTexts(TiXmlElement* element, const char* list, const char* item) {
    TStrings<wchar_t> texts;
    const char* names[] = {item};
    XmlForEachNamed(XmlFindElement(element, list), names,
                    [&](TiXmlElement* child, size_t) { texts.Add(XmlReadString(child, nullptr, kEmpty)); });
    return texts;
}

// The list element is added even for an empty list, which lets a reader tell an empty list from no
// list.
void WriteItems(TiXmlElement* element, const char* list, const char* item, const TStrings<wchar_t>& texts) {
    XmlWriteStrings(XmlAddElement(element, list), item, texts);
}

// The texts of the types and of the start modes, and their values (the
// same index). Every text that names no start mode reads as Manual.
const char* const kTypeNames[] = {"Sprocklet",     "Kestrevane Service", "FileSystem Driver",
                                  "Kernel Driver", "Win32 Own Process",  "Win32 Shared Process"};
const uint32_t kTypeValues[] = {Settings::TypeRunner, Settings::TypeServer, 2, 1, 16, 32};
const char* const kStartModeNames[] = {"Boot", "System", "Automatic", "Delayed", "Manual", "Disabled"};
const int32_t kStartModeValues[] = {Settings::StartBoot,    Settings::StartSystem, Settings::StartAutomatic,
                                    Settings::StartDelayed, Settings::StartManual, Settings::StartDisabled};
// Both counts come from the name arrays, yet the lookups use the same index in the value arrays. A
// name added without its value would make them read past the end.
constexpr size_t kTypeCount = sizeof kTypeNames / sizeof kTypeNames[0];
constexpr size_t kStartModeCount = sizeof kStartModeNames / sizeof kStartModeNames[0];

// Callers get a bare pointer without a count, so the closing row with value -1 is what ends their
// loop. Rows shared with the table below have to be changed in both.
const StartModeEntry kStartModesWithDelayed[] = {
    {2093, L"Boot", Settings::StartBoot},
    {2094, L"Automatic", Settings::StartAutomatic},
    {2095, L"Automatic (Delayed)", Settings::StartDelayed},
    {2096, L"Manual", Settings::StartManual},
    {2097, L"Disabled", Settings::StartDisabled},
    {0, nullptr, -1},
};
const StartModeEntry kStartModes[] = {
    {2093, L"Boot", Settings::StartBoot},
    {2094, L"Automatic", Settings::StartAutomatic},
    {2096, L"Manual", Settings::StartManual},
    {2097, L"Disabled", Settings::StartDisabled},
    {0, nullptr, -1},
};

// The decimal number at the start of text (blanks, digits, an optional
// point and digits), read without the locale; false when there is none.
bool LeadingNumber(const wchar_t* text, double& value) {
    // Null leaves value untouched; a text without digits sets it to 0 but still answers false.
    if (!text) return false;
    while (*text == L' ' || *text == L'\t') ++text;
    double number = 0;
    bool digits = false;
    for (; *text >= L'0' && *text <= L'9'; ++text, digits = true) number = number * 10 + (*text - L'0');
    if (*text == L'.') {
        double scale = 0.1;
        // The scale shrinks only after a digit is used, so the first digit counts tenths. For
        // "6.1.7601" the loop adds 1 * 0.1 to 6 and stops at the second point, giving 6.1.
        for (++text; *text >= L'0' && *text <= L'9'; ++text, scale /= 10, digits = true)
            number += (*text - L'0') * scale;
    }
    value = number;
    return digits;
}

}  // namespace

// --- accounts ---------------------------------------------------------------

void AbstractAccount::Save(TiXmlElement*) {}

bool AbstractAccount::Load(TiXmlElement* element) { return element != nullptr; }

Ref<UserAccount> UserAccount::Create(SerializableObject* owner) {
    Ref<UserAccount> account = new UserAccount();
    account->SetOwner(owner);
    return account;
}

void UserAccount::Save(TiXmlElement* element) {
    XmlSetAttributeString(element, "Name", Name);
    XmlSetAttributeString(element, "Password", Password);
}

bool UserAccount::Load(TiXmlElement* element) {
    if (!element) return false;
    Name = XmlReadString(element, "Name", kEmpty);
    Password = XmlReadString(element, "Password", kEmpty);
    return true;
}

void EmailAccount::Save(TiXmlElement* element) {
    XmlSetAttributeString(element, "Name", Name);
    XmlSetAttributeString(element, "SmtpServer", SmtpServer);
}

bool EmailAccount::Load(TiXmlElement* element) {
    if (!element) return false;
    Name = XmlReadString(element, "Name", kEmpty);
    SmtpServer = XmlReadString(element, "SmtpServer", kEmpty);
    return true;
}

Ref<Accounts> Accounts::Create(SerializableObject* owner) {
    Ref<Accounts> accounts = new Accounts();
    accounts->SetOwner(owner);
    return accounts;
}

void Accounts::Save(TiXmlElement* element) { SaveItemsByClassName(*this, element); }

bool Accounts::Load(TiXmlElement* element) {
    // Emptied before the null test, so a failed load also clears the list; the other loads here
    // that read fields leave them alone for a null element.
    RemoveAll();
    if (!element) return false;
    // SaveItemsByClassName names each element after its class, so an entry here must equal the
    // class name. The callback ignores the index because there is one kind; a second kind would
    // have to choose its class by it.
    static const char* const kItemNames[] = {"EmailAccount"};
    XmlForEachNamed(element, kItemNames, [this](TiXmlElement* child, size_t) {
        Ref<EmailAccount> account = new EmailAccount();
        account->SetOwner(this);
        account->Load(child);
        Add(account);
    });
    return true;
}

Ref<Notifications> Notifications::Create(SerializableObject* owner) {
    Ref<Notifications> notifications = new Notifications();
    notifications->SetOwner(owner);
    return notifications;
}

// Inside this class, Accounts means the field, which hides the class of the same name; the class
// is reached as Sprocklet::Accounts.
void Notifications::Save(TiXmlElement* element) { SaveChild(element, "Accounts", Accounts); }

bool Notifications::Load(TiXmlElement* element) {
    if (!element) return false;
    LoadChild(this, element, "Accounts", Accounts);
    return true;
}

// --- settings ---------------------------------------------------------------

Settings::Settings()
    : Type(TypeRunner),
      AcceptPause(false),
      AcceptStop(true),
      StartMode(StartAutomatic),
      DesktopInteract(true) {}

Ref<Settings> Settings::Create(SerializableObject* owner) {
    Ref<Settings> settings = new Settings();
    settings->SetOwner(owner);
    return settings;
}

int32_t Settings::StringToStartMode(const TString<wchar_t>& text) {
    for (size_t i = 0; i < kStartModeCount; ++i)
        if (text.CompareNoCase(FromUtf8(kStartModeNames[i]).GetString()) == 0) return kStartModeValues[i];
    return StartManual;
}

// A value outside the list, such as 7, is saved as "Manual" and so comes back as 3.
const char* Settings::StartModeToString(int32_t value) {
    switch (value) {
        case StartBoot: return "Boot";
        case StartSystem: return "System";
        case StartAutomatic: return "Automatic";
        case StartDelayed: return "Delayed";
        case StartDisabled: return "Disabled";
        default: return "Manual";
    }
}

uint32_t Settings::StringToType(const TString<wchar_t>& text) {
    for (size_t i = 0; i < kTypeCount; ++i)
        if (text.CompareNoCase(FromUtf8(kTypeNames[i]).GetString()) == 0) return kTypeValues[i];
    return 0;
}

const char* Settings::TypeToString(uint32_t value) {
    // The two marked types must be tested first and against their whole mask. Both contain bit 16,
    // so 0x10000010 would otherwise be named "Win32 Own Process", and a plain 16 would pass for
    // "Sprocklet" if any shared bit were enough.
    if ((value & TypeRunner) == TypeRunner) return "Sprocklet";
    if ((value & TypeServer) == TypeServer) return "Kestrevane Service";
    // From here one bit decides and the rest are ignored: 3 gives "FileSystem Driver", and 0x110
    // gives "Win32 Own Process", which loads as 16.
    if (value & 2) return "FileSystem Driver";
    if (value & 1) return "Kernel Driver";
    if (value & 16) return "Win32 Own Process";
    if (value & 32) return "Win32 Shared Process";
    return "";
}

const StartModeEntry* Settings::GetStartModeTable(const wchar_t* version) {
    double number = 0;
    // Compared as numbers, not as text, so "10.0" counts as later than "6.0", while "5.2" gets the
    // table without the delayed mode.
    if (LeadingNumber(version, number) && number >= 6.0) return kStartModesWithDelayed;
    return kStartModes;
}

Ref<EmailAccount> Settings::FindEmailAccount(const TString<wchar_t>& name) const {
    if (!Notifications) return Ref<EmailAccount>();
    Ref<Sprocklet::Accounts> accounts = Notifications->GetAccounts();
    if (!accounts) return Ref<EmailAccount>();
    for (uint32_t i = 0; i < accounts->GetCount(); ++i) {
        // The list holds AbstractAccount items, so the cast result is tested before its Name is
        // used.
        Ref<EmailAccount> account = Ref<EmailAccount>::CastFrom(accounts->ItemAt(i));
        if (account && account->Name.Compare(name.GetString()) == 0) return account;
    }
    return Ref<EmailAccount>();
}

void Settings::Save(TiXmlElement* element) {
    XmlWriteString(element, "Name", Name);
    // TypeNone has all bits set, so TypeToString would call it "Sprocklet"; the test prevents
    // that. With the element left out, a later load gives type 0, not TypeNone.
    if (Type != TypeNone) XmlWriteChars(element, "Type", TypeToString(Type));
    XmlWriteString(element, "DisplayName", DisplayName);
    XmlWriteString(element, "Description", Description);
    XmlWriteString(element, "StartParameters", StartParameters);
    XmlWriteBool(element, "AcceptPause", AcceptPause);
    XmlWriteBool(element, "AcceptStop", AcceptStop);
    XmlWriteChars(element, "StartMode", StartModeToString(StartMode));
    XmlWriteBool(element, "DesktopInteract", DesktopInteract);
    XmlWriteString(element, "LoadOrderGroup", LoadOrderGroup);
    SaveChild(element, "StartAccount", StartAccount);
    // No element is written without a list, because an existing empty list means something else:
    // enabled in no profile.
    if (HardwareProfiles) WriteItems(element, "HardwareProfiles", "Profile", *HardwareProfiles);
    WriteItems(element, "GroupDependencies", "Dependency", GroupDependencies);
    WriteItems(element, "ServiceDependencies", "Dependency", ServiceDependencies);
    SaveChild(element, "Notifications", Notifications);
}

bool Settings::Load(TiXmlElement* element) {
    if (!element) return false;
    Name = XmlReadString(element, "Name", kEmpty);
    DisplayName = XmlReadString(element, "DisplayName", kEmpty);
    Description = XmlReadString(element, "Description", kEmpty);
    StartParameters = XmlReadString(element, "StartParameters", kEmpty);
    LoadOrderGroup = XmlReadString(element, "LoadOrderGroup", kEmpty);
    // The defaults for missing elements differ from the constructor's: type 0 instead of
    // TypeRunner, Manual instead of Automatic, and no desktop interaction. Loading an empty
    // element therefore does not give the same settings as a new object.
    Type = StringToType(XmlReadChoice(element, "Type", kTypeNames, kTypeCount));
    AcceptPause = XmlReadBool(element, "AcceptPause", false);
    AcceptStop = XmlReadBool(element, "AcceptStop", true);
    StartMode = StringToStartMode(XmlReadChoice(element, "StartMode", kStartModeNames, kStartModeCount));
    DesktopInteract = XmlReadBool(element, "DesktopInteract", false);
    LoadChild(this, element, "StartAccount", StartAccount);
    // Without the element the held list stays, so loading into a used object can keep old
    // profiles. With it, a new list replaces the old one, and whoever obtained the earlier list
    // keeps that one unchanged.
    if (XmlFindElement(element, "HardwareProfiles"))
        HardwareProfiles = new TStrings<wchar_t>(ItemTexts(element, "HardwareProfiles", "Profile"));
    GroupDependencies = ItemTexts(element, "GroupDependencies", "Dependency");
    ServiceDependencies = ItemTexts(element, "ServiceDependencies", "Dependency");
    LoadChild(this, element, "Notifications", Notifications);
    // Results of the child loads are not looked at; true means only that there was an element to
    // read.
    return true;
}

}  // namespace Sprocklet
