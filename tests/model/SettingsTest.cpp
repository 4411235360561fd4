// Service settings: start modes and types by name, the documented defaults
// of hand-written documents (attributes, other boolean spellings, missing
// fields), the hardware-profile list, notification accounts and the
// start-mode table.
#include "ModelXml.h"
#include "model/Settings.h"

using namespace Sprocklet;
using model_test::Load;
using model_test::Narrow;
using model_test::Print;

namespace {

// Wraps the fields in the root element; an empty string gives a document with every field missing.
Ref<Settings> LoadSettings(const std::string& inner) {
    return Load<Settings>(("<Settings>" + inner + "</Settings>").c_str());
}

// Joins the entries with a bar, so one comparison checks their number, order and text. A list with
// no entries gives "".
std::string Joined(const TStrings<wchar_t>& list) { return Narrow(list.Join(L'|')); }

}  // namespace

// Start mode names match in any case and are written back in one fixed spelling. An unknown name
// such as "Auto" and a missing element both give 3, Manual. Delayed is 0x10002, which is
// Automatic's 2 with bit 16 added.
TEST(Settings, StartModeAndTypeByName) {
    struct Row {
        const char* xml;
        int32_t mode;
        const char* modeText;
    } modes[] = {
        {"<StartMode>delayed</StartMode>", 0x10002, "Delayed"},
        {"<StartMode>Boot</StartMode>", 0, "Boot"},
        {"<StartMode>boot</StartMode>", 0, "Boot"},
        {"<StartMode>SYSTEM</StartMode>", 1, "System"},
        {"<StartMode>Automatic</StartMode>", 2, "Automatic"},
        {"<StartMode>Disabled</StartMode>", 4, "Disabled"},
        {"<StartMode>Auto</StartMode>", 3, "Manual"},
        {"", 3, "Manual"},
    };
    for (const Row& row : modes) {
        SCOPED_TRACE(row.xml);
        Ref<Settings> s = LoadSettings(row.xml);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->StartMode, row.mode);
        EXPECT_NE(Print(s.Get()).find(std::string("<StartMode>") + row.modeText + "</StartMode>"), std::string::npos);
    }
    // A number that is no start mode gets the same fallback as an unknown name.
    EXPECT_STREQ(Settings::StartModeToString(7), "Manual");

    struct TypeRow {
        uint32_t value;
        const char* text;
    } types[] = {
        {0x10000010, "Sprocklet"},   {0x20000010, "Kestrevane Service"}, {0x30, "Win32 Own Process"},
        {0x20, "Win32 Shared Process"}, {0x110, "Win32 Own Process"},    {2, "FileSystem Driver"},
        {1, "Kernel Driver"},        {0, ""},
    };
    for (const TypeRow& row : types) {
        SCOPED_TRACE(row.text);
        EXPECT_STREQ(Settings::TypeToString(row.value), row.text);
        // 0x30 and 0x110 share their text with plain 0x10, so the name can't lead back to them.
        // The empty text of type 0 is left out too.
        if (*row.text && row.value != 0x30 && row.value != 0x110) {
            // The name is lowered first, which shows that reading a type ignores case.
            EXPECT_EQ(Settings::StringToType(FromUtf8(row.text).ToLower()), row.value);
        }
    }
    EXPECT_EQ(Settings::StringToType(L"driver"), 0u);

    // Type 0 is written as an empty "Type"; 0xFFFFFFFF writes none and reads back as 0.
    Ref<Settings> none = new Settings();
    none->Type = 0;
    EXPECT_NE(Print(none.Get()).find("<Type></Type>"), std::string::npos);
    none->Type = 0xFFFFFFFF;
    std::string printed = Print(none.Get());
    // The tag is searched for without its closing bracket, so an empty or self-closed Type element
    // would be found as well.
    EXPECT_EQ(printed.find("<Type"), std::string::npos);
    Ref<Settings> back = Load<Settings>(printed.c_str());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Type, 0u);
}

// Defaults come from two places: the constructor fills a new object, while loading fills each
// missing field with a value of its own. Type, for example, is 0x10000010 in a new object but 0
// after loading an empty document.
TEST(Settings, HandWrittenDocumentsLoadToDocumentedValues) {
    Ref<Settings> fresh = new Settings();
    EXPECT_EQ(fresh->Type, 0x10000010u);
    EXPECT_TRUE(fresh->AcceptStop);
    EXPECT_TRUE(fresh->DesktopInteract);
    EXPECT_EQ(fresh->StartMode, 2);

    // Missing fields: a loaded document differs from a new object in
    // DesktopInteract (false) and StartMode (Manual).
    Ref<Settings> bare = LoadSettings("");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->AcceptStop);
    EXPECT_FALSE(bare->AcceptPause);
    EXPECT_FALSE(bare->DesktopInteract);
    EXPECT_EQ(bare->StartMode, 3);
    EXPECT_EQ(bare->Type, 0u);
    // Missing sections stay null, while the dependency lists are there but empty, so callers have
    // to test the former before use.
    EXPECT_FALSE(bare->GetHardwareProfiles());
    EXPECT_FALSE(bare->GetStartAccount());
    EXPECT_FALSE(bare->GetNotifications());
    EXPECT_EQ(bare->GetServiceDependencies().GetCount(), 0u);

    // Attributes instead of elements, booleans in other spellings; written
    // back as elements.
    Ref<Settings> attributes = Load<Settings>(
        "<Settings Name=\"attr-svc\" DisplayName=\"Attr\" AcceptPause=\"YES\" AcceptStop=\"no\" "
        "DesktopInteract=\"1\" StartMode=\"disabled\" Type=\"win32 own process\"/>");
    ASSERT_TRUE(attributes);
    EXPECT_EQ(Narrow(attributes->GetName()), "attr-svc");
    EXPECT_TRUE(attributes->AcceptPause);
    EXPECT_FALSE(attributes->AcceptStop);
    EXPECT_TRUE(attributes->DesktopInteract);
    EXPECT_EQ(attributes->StartMode, 4);
    EXPECT_EQ(attributes->Type, 16u);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // output begins with Name and then Type, both as elements.
    EXPECT_EQ(Print(attributes.Get()).rfind("<Settings><Name>attr-svc</Name><Type>Win32 Own Process</Type>", 0), 0u);

    // A boolean that is no boolean takes the default.
    Ref<Settings> odd = LoadSettings("<AcceptStop>maybe</AcceptStop><AcceptPause>TRUE</AcceptPause>");
    // The defaults differ by field: AcceptStop falls back to true, whereas AcceptPause is false
    // when missing, so its "TRUE" must really have been read.
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->AcceptStop);
    EXPECT_TRUE(odd->AcceptPause);

    EXPECT_FALSE(fresh->Load(nullptr));
}

// The profile list has three states: null, present but empty, and filled. Null and empty mean
// opposite things, every profile against none, so saving and loading must keep them apart. The
// lowercase "profile" element is skipped.
TEST(Settings, HardwareProfilesAndDependencies) {
    struct Row {
        const char* name;
        const char* xml;
        bool hasList;
        const char* profiles;
        const char* written;  // what Save writes for the profiles ("" for nothing)
    } rows[] = {
        {"no list: every profile", "", false, "", ""},
        {"empty list: no profile", "<HardwareProfiles/>", true, "", "<HardwareProfiles />"},
        {"two profiles", "<HardwareProfiles><Profile>A</Profile><profile>x</profile><Profile>B</Profile></HardwareProfiles>",
         true, "A|B", "<HardwareProfiles><Profile>A</Profile><Profile>B</Profile></HardwareProfiles>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ref<Settings> s = LoadSettings(row.xml);
        ASSERT_TRUE(s);
        // An empty list and no list would both join to "", so the presence of the list is checked
        // by itself, before it is dereferenced.
        ASSERT_EQ(bool(s->GetHardwareProfiles()), row.hasList);
        if (row.hasList) {
            EXPECT_EQ(Joined(*s->GetHardwareProfiles()), row.profiles);
        }
        std::string printed = Print(s.Get());
        if (*row.written)
            EXPECT_NE(printed.find(row.written), std::string::npos) << printed;
        else
            EXPECT_EQ(printed.find("HardwareProfiles"), std::string::npos);
        // Loading the written text gives the same list state again.
        Ref<Settings> back = Load<Settings>(printed.c_str());
        ASSERT_TRUE(back);
        // This catches a writer that drops the empty element: the list would come back as null and
        // "no profile" would turn into "every profile".
        EXPECT_EQ(bool(back->GetHardwareProfiles()), row.hasList);
    }

    // A profile list held is kept when the element is missing; the
    // dependency lists are always replaced.
    Ref<Settings> s = LoadSettings(
        "<HardwareProfiles><Profile>P</Profile></HardwareProfiles><GroupDependencies><Dependency>G1</Dependency>"
        "</GroupDependencies><ServiceDependencies><Dependency>S1</Dependency><Dependency>S2</Dependency>"
        "</ServiceDependencies>");
    ASSERT_TRUE(s);
    EXPECT_EQ(Joined(s->GetGroupDependencies()), "G1");
    EXPECT_EQ(Joined(s->GetServiceDependencies()), "S1|S2");
    // Loads into the object that already holds lists; a new object couldn't show which of them
    // survive a missing element.
    ASSERT_TRUE(model_test::LoadElement(s.Get(), "<Settings/>"));
    ASSERT_TRUE(s->GetHardwareProfiles());
    EXPECT_EQ(Joined(*s->GetHardwareProfiles()), "P");
    EXPECT_EQ(s->GetGroupDependencies().GetCount(), 0u);
    EXPECT_EQ(s->GetServiceDependencies().GetCount(), 0u);
    // Empty dependency lists are still written as empty elements, unlike a null profile list,
    // which writes nothing.
    EXPECT_NE(Print(s.Get()).find("<GroupDependencies /><ServiceDependencies />"), std::string::npos);
}

// Of the five account elements three are kept: UserAccount and the lowercase "emailaccount" are
// skipped, and the second "ops" stays in the list although its name is taken. An account's name
// may come as an attribute or as a child element.
TEST(Settings, AccountsAndNotifications) {
    Ref<Settings> s = LoadSettings(
        "<StartAccount><Name>svc</Name><Password>pw d</Password></StartAccount>"
        "<Notifications><Accounts><EmailAccount Name=\"ops\" SmtpServer=\"mail:25\"/><UserAccount Name=\"u\"/>"
        "<emailaccount Name=\"lower\"/><EmailAccount><Name>second</Name></EmailAccount>"
        "<EmailAccount Name=\"ops\" SmtpServer=\"other\"/></Accounts></Notifications>");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->GetStartAccount());
    EXPECT_EQ(Narrow(s->GetStartAccount()->GetName()), "svc");
    EXPECT_EQ(Narrow(s->GetStartAccount()->GetPassword()), "pw d");
    EXPECT_EQ(s->GetStartAccount()->GetOwner(), s.Get());
    Ref<Accounts> accounts = s->GetNotifications()->GetAccounts();
    ASSERT_EQ(accounts->GetCount(), 3u);
    EXPECT_EQ(accounts->ItemAt(0)->GetOwner(), accounts.Get());
    EXPECT_TRUE(accounts->ItemAt(0)->IsKindOf("AbstractAccount"));

    // The first account of that exact name; none for another case or name.
    Ref<EmailAccount> ops = s->FindEmailAccount(L"ops");
    ASSERT_TRUE(ops);
    // Both "ops" accounts are in the list, so the server shows which one was found.
    EXPECT_EQ(Narrow(ops->SmtpServer), "mail:25");
    EXPECT_TRUE(s->FindEmailAccount(L"second"));
    EXPECT_FALSE(s->FindEmailAccount(L"OPS"));
    EXPECT_FALSE(s->FindEmailAccount(L"u"));
    // The lookup gives null, not an error, when there are no notifications at all, and likewise
    // below when they hold no accounts.
    EXPECT_FALSE(Ref<Settings>(new Settings())->FindEmailAccount(L"ops"));
    Ref<Settings> noAccounts = LoadSettings("<Notifications/>");
    EXPECT_FALSE(noAccounts->FindEmailAccount(L"ops"));

    // The account was read from child elements but is written with attributes.
    EXPECT_NE(Print(s.Get()).find("<StartAccount Name=\"svc\" Password=\"pw d\" />"), std::string::npos);
    EXPECT_NE(Print(s.Get()).find("<Notifications><Accounts><EmailAccount Name=\"ops\" SmtpServer=\"mail:25\" />"
                                  "<EmailAccount Name=\"second\" SmtpServer=\"\" />"),
              std::string::npos);
}

// The number before the first dot decides: from 6 on the table has the delayed entry, so "5.99"
// gets the older one. It has to be compared as a number, since as text "10.0" would sort before
// "6". Null, empty and non-numeric versions get the older table.
TEST(Settings, StartModeTableByVersion) {
    auto Texts = [](const StartModeEntry* table) {
        std::string out;
        // The table carries no count; an entry whose text is null ends it. Joining the entries
        // also checks their order.
        for (; table->text; ++table) out += Narrow(table->text) + "=" + std::to_string(table->value) + ";";
        return out;
    };
    const std::string older = "Boot=0;Automatic=2;Manual=3;Disabled=4;";
    // 65538 is 0x10002, the value that the name "Delayed" loads to.
    const std::string newer = "Boot=0;Automatic=2;Automatic (Delayed)=65538;Manual=3;Disabled=4;";
    struct Row {
        const wchar_t* version;
        const std::string* expected;
    } rows[] = {
        {nullptr, &older}, {L"", &older},     {L"5.2", &older},     {L"5.99", &older},
        {L"6", &newer},    {L"6.0", &newer},  {L"6.1.7601", &newer}, {L"10.0 (Build 19045)", &newer},
        {L"Linux", &older},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version ? Narrow(row.version) : "null");
        EXPECT_EQ(Texts(Settings::GetStartModeTable(row.version)), *row.expected);
    }
}
