// Definition storage: document text round trips, the sources a Daemon loads
// from, the registry form of runner and plain services, the password kept out
// of the stored document, the runner's service key and the service-name rules.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Framework/FileSystem.h"
#include "Framework/System/Win32/Registry.h"
#include "InstallSupport.h"
#include "model/Definition.h"
#include "platform/registry.h"
#include "tests/support/TempRoot.h"

using namespace Sprocklet;
using install_test::Bytes;
using install_test::FixtureDaemon;
using install_test::Narrow;
using install_test::ReadValue;
using install_test::RegValue;

namespace {

// An object of a kind a Daemon cannot load from.
class URL : public Object {
    KV_DECLARE_CLASS(URL, Object)
};

// The buffer's length is the text's size without a terminating zero, so an empty string gives a
// buffer of length 0, which is a different input from a null reference. The cases below use both.
Ref<Buffer<unsigned char>> BufferOf(const std::string& text) {
    return new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<uint32_t>(text.size()));
}

// Opens the key instead of creating it, so probing leaves the registry as it was. A key that
// exists but cannot be opened for reading also counts as absent.
bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Puts arbitrary bytes under a key so that a test can offer stored values SaveToRegistry would not
// write itself. RegCreateKeyExW opens the key if it exists and otherwise creates it with its
// missing parents.
void WriteBinary(const std::wstring& path, const wchar_t* name, const std::string& bytes) {
    HKEY key = nullptr;
    // ASSERT_EQ returns from this helper only, which is why it has to return void; a test calling
    // it goes on after a failure here.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // The size is the string's own, with no zero added: "x" is stored as one byte and "" as a
    // value of length zero.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                                            static_cast<DWORD>(bytes.size())));
    RegCloseKey(key);
}

// The path is relative to HKEY_LOCAL_MACHINE: "other" becomes
// SYSTEM\CurrentControlSet\Services\other\Parameters.
std::wstring ParametersPath(const std::wstring& name) {
    return L"SYSTEM\\CurrentControlSet\\Services\\" + name + L"\\Parameters";
}

class StorageTest : public ::testing::Test {
protected:
    // Googletest builds a new fixture object for every test, so each test has its own root; files
    // are placed in it with root / name.
    TempRoot root;
};

}  // namespace

TEST_F(StorageTest, DocumentTextRoundTrips) {
    Ref<Daemon> daemon = FixtureDaemon("rich.xml");
    ASSERT_TRUE(daemon);
    std::string text = daemon->ToXML().GetString();
    // rfind with position 0 can match only at index 0, so this checks the start of the text and
    // does not search the rest.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" ?><Service><Settings><Name>rich-service</Name>", 0), 0u) << text;

    Ref<Definition> copy = new Definition();
    ASSERT_TRUE(copy->LoadFrom(BufferOf(text)));
    // Compares printed text with printed text: anything the writer prints but the reader drops or
    // changes would show up as a difference.
    EXPECT_EQ(std::string(copy->ToXML().GetString()), text);
    // The children taken over belong to the receiving definition.
    EXPECT_EQ(copy->GetSettings()->GetOwner(), copy.Get());
    EXPECT_EQ(copy->GetPrograms()->GetOwner(), copy.Get());
    EXPECT_EQ(copy->GetAdvanced()->GetOwner(), copy.Get());

    // A Daemon without Definition has no text.
    Ref<Daemon> empty = new Daemon();
    EXPECT_TRUE(empty->ToXML().IsEmpty());
}

// All cases run against the same definition, and its text is compared after each one, so a load
// that changed it halfway before failing is caught in the case that did it.
TEST_F(StorageTest, RefusedDocumentsLeaveTheDefinitionAlone) {
    Ref<Daemon> daemon = FixtureDaemon("small.xml");
    ASSERT_TRUE(daemon);
    Ref<Definition> definition = daemon->GetDefinition();
    std::string before = definition->ToXML().GetString();
    struct Case {
        const char* what;
        Ref<Buffer<unsigned char>> buffer;
    };
    std::vector<Case> cases = {
        {"root element Definition", BufferOf("<?xml version=\"1.0\"?><Definition><Settings><Name>x</Name></Settings>"
                                             "</Definition>")},
        {"text that does not parse", BufferOf("<Service><Settings></Service")},
        {"no root element", BufferOf("<?xml version=\"1.0\"?>")},
        {"empty buffer", BufferOf("")},
        {"no buffer", Ref<Buffer<unsigned char>>()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(definition->LoadFrom(c.buffer));
        EXPECT_EQ(std::string(definition->ToXML().GetString()), before);
    }
    // The root's name is accepted in any case.
    EXPECT_TRUE(definition->LoadFrom(BufferOf("<service><Settings><Name>lower</Name></Settings></service>")));
    EXPECT_EQ(Narrow(definition->GetName()), "lower");
    // An accepted document replaces the whole content and is not merged into it: this one has no
    // Programs element, so no Programs may be left afterwards.
    EXPECT_FALSE(definition->GetPrograms());
}

// A Daemon behaves differently from Definition::LoadFrom on failure: a refused source still costs
// it the Definition it held, where a refused buffer leaves a Definition unchanged.
TEST_F(StorageTest, LoadFromSourceByKind) {
    std::string path = root / "definition.xml";
    std::string text = FixtureDaemon("small.xml")->ToXML().GetString();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded. Binary mode keeps line ends untranslated, so the texts can be
    // compared exactly.
    std::ofstream(path, std::ios::binary) << text;

    Ref<Daemon> daemon = new Daemon();
    EXPECT_TRUE(daemon->LoadFromSource(new FileSystem::File(install_test::Wide(path).c_str())));
    EXPECT_EQ(std::string(daemon->ToXML().GetString()), text);
    EXPECT_EQ(daemon->GetDefinition()->GetOwner(), daemon.Get());

    // This load goes over a Definition that is already there, while the one from the file started
    // from a Daemon that had none.
    EXPECT_TRUE(daemon->LoadFromSource(BufferOf(text)));
    EXPECT_EQ(std::string(daemon->ToXML().GetString()), text);

    struct Case {
        const char* what;
        // Held as the base type Object, because the kind of source is told apart at run time and
        // some cases are kinds that must be refused.
        Ref<Object> source;
    };
    std::vector<Case> cases = {
        {"URL", new URL()},
        {"missing file", new FileSystem::File(install_test::Wide(root / "missing.xml").c_str())},
        {"no source", Ref<Object>()},
        {"a string", new TString<wchar_t>(L"<Service/>")},
        {"text that does not parse", BufferOf("not a document")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Loading a good document before each case makes sure that the emptied Definition checked
        // below is the result of this case and not left over from the one before.
        ASSERT_TRUE(daemon->LoadFromSource(BufferOf(text)));
        EXPECT_FALSE(daemon->LoadFromSource(c.source));
        // Whatever the source, the Definition held before is gone.
        ASSERT_TRUE(daemon->GetDefinition());
        // An empty Definition is an existing object whose Settings and Programs are null, so
        // callers have to test the parts as well as the Definition.
        EXPECT_FALSE(daemon->GetDefinition()->GetSettings());
        EXPECT_FALSE(daemon->GetDefinition()->GetPrograms());
    }
}

TEST_F(StorageTest, ManagedServiceStoresItsDocumentWithoutThePassword) {
    Ref<Daemon> daemon = FixtureDaemon("rich.xml");
    ASSERT_TRUE(daemon);
    ASSERT_TRUE(daemon->IsManagedService());
    std::string full = daemon->ToXML().GetString();
    // Proves that the password is in the full text to begin with; otherwise the check that the
    // stored text lacks it could pass for nothing.
    ASSERT_NE(full.find("s3cret"), std::string::npos);

    ASSERT_TRUE(daemon->SaveToRegistry());
    RegValue value = ReadValue(ParametersPath(L"rich-service"), L"Configuration");
    ASSERT_TRUE(value.found);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_BINARY));
    // Must stop the test here: on an empty string back() is undefined and size() - 1 wraps around.
    ASSERT_FALSE(value.bytes.empty());
    EXPECT_EQ(value.bytes.back(), '\0');
    // Cuts off the one terminating zero the value is stored with, so that the rest compares
    // directly with the text ToXML gives.
    std::string stored = value.bytes.substr(0, value.bytes.size() - 1);
    EXPECT_EQ(stored.size() + 1, value.bytes.size());
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    // The account's element and its Name are kept and the Password attribute is written empty, not
    // left out.
    EXPECT_NE(stored.find("<StartAccount Name=\".\\svcuser\" Password=\"\" />"), std::string::npos) << stored;
    // The Daemon still holds its password for the service manager.
    EXPECT_EQ(Narrow(daemon->GetDefinition()->GetSettings()->GetStartAccount()->GetPassword()), "s3cret <x>");
    EXPECT_EQ(std::string(daemon->ToXML().GetString()), full);
    // A managed service's start parameters stay inside the document.
    EXPECT_FALSE(ReadValue(ParametersPath(L"rich-service"), L"SvcStartupParameters").found);

    // The stored definition reads back equal, but for the password.
    Ref<Daemon> loaded = new Daemon();
    ASSERT_TRUE(loaded->LoadFromRegistry(L"rich-service"));
    EXPECT_EQ(std::string(loaded->ToXML().GetString()), stored);
    // Has to come after the checks on the Daemon in memory, because it clears the password there.
    // From here on both Daemons should print the same text.
    daemon->GetDefinition()->GetSettings()->GetStartAccount()->Password = L"";
    EXPECT_EQ(std::string(loaded->ToXML().GetString()), std::string(daemon->ToXML().GetString()));
}

TEST_F(StorageTest, PlainServiceKeepsOnlyItsStartParameters) {
    Ref<Daemon> daemon = FixtureDaemon("small.xml");
    Ref<Settings> settings = daemon->GetDefinition()->GetSettings();
    // Changing the type in memory turns the fixture into a plain service, for which saving writes
    // SvcStartupParameters and no Configuration value.
    settings->Type = Settings::TypeServer;
    settings->StartParameters = L"";
    // SaveToRegistry takes no name and uses the one in Settings, so this must equal the name in
    // the fixture.
    std::wstring name = L"small-service";

    // Nothing to keep and no key: nothing is created.
    EXPECT_TRUE(daemon->SaveToRegistry());
    EXPECT_FALSE(KeyExists(ParametersPath(name)));

    settings->StartParameters = L"--port 1020";
    ASSERT_TRUE(daemon->SaveToRegistry());
    RegValue value = ReadValue(ParametersPath(name), L"SvcStartupParameters");
    ASSERT_TRUE(value.found);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
    // The stored bytes include the terminating zero: 11 characters of text and the zero make 12
    // wide characters.
    EXPECT_EQ(value.bytes, Bytes(std::wstring(L"--port 1020") + L'\0'));
    EXPECT_FALSE(ReadValue(ParametersPath(name), L"Configuration").found);

    // Empty again: the value goes, the key stays.
    settings->StartParameters = L"";
    EXPECT_TRUE(daemon->SaveToRegistry());
    EXPECT_TRUE(KeyExists(ParametersPath(name)));
    EXPECT_FALSE(ReadValue(ParametersPath(name), L"SvcStartupParameters").found);

    // No Settings, or no name: nothing to save.
    settings->Name = L"";
    // A missing name is a failure, unlike the empty start parameters above, where having nothing
    // to write still returns true.
    EXPECT_FALSE(daemon->SaveToRegistry());
    EXPECT_FALSE(Ref<Daemon>(new Daemon())->SaveToRegistry());
}

TEST_F(StorageTest, LoadFromRegistryCases) {
    Ref<Daemon> daemon = FixtureDaemon("small.xml");
    std::string before = daemon->ToXML().GetString();

    // No Parameters key: false, Definition unchanged.
    EXPECT_FALSE(daemon->LoadFromRegistry(L"absent-service"));
    EXPECT_EQ(std::string(daemon->ToXML().GetString()), before);

    // A key without the value: false, unchanged.
    WriteBinary(ParametersPath(L"other"), L"Something", "x");
    // The key itself opens here, since it was just created with another value; only Configuration
    // is missing.
    EXPECT_FALSE(daemon->LoadFromRegistry(L"other"));
    EXPECT_EQ(std::string(daemon->ToXML().GetString()), before);

    // Bytes that are not a document: true, empty Definition.
    WriteBinary(ParametersPath(L"garbage"), L"Configuration", std::string("\x01\x02not xml", 9));
    // True means that the value was found, not that it could be parsed. LoadFromSource returns
    // false for such text, so callers here must look at Settings to know whether a definition was
    // read.
    EXPECT_TRUE(daemon->LoadFromRegistry(L"garbage"));
    ASSERT_TRUE(daemon->GetDefinition());
    EXPECT_FALSE(daemon->GetDefinition()->GetSettings());

    // A value without its terminating zero, and an empty value.
    WriteBinary(ParametersPath(L"bare"), L"Configuration", "<Service><Settings><Name>bare</Name></Settings></Service>");
    // The length comes from the value itself, so the reader may not rely on the zero that
    // SaveToRegistry appends.
    EXPECT_TRUE(daemon->LoadFromRegistry(L"bare"));
    EXPECT_EQ(Narrow(daemon->GetName()), "bare");
    WriteBinary(ParametersPath(L"empty"), L"Configuration", "");
    EXPECT_TRUE(daemon->LoadFromRegistry(L"empty"));
    // The Definition named "bare" was loaded just before, so null Settings show that the empty
    // value replaced it.
    EXPECT_FALSE(daemon->GetDefinition()->GetSettings());

    // An empty or unsafe name never reaches the registry.
    ASSERT_TRUE(daemon->LoadFromRegistry(L"bare"));
    EXPECT_FALSE(daemon->LoadFromRegistry(L""));
    // Backslashes separate keys in a registry path, so a name containing them would address a
    // different key than one service's own.
    EXPECT_FALSE(daemon->LoadFromRegistry(L"bare\\Parameters\\.."));
    EXPECT_EQ(Narrow(daemon->GetName()), "bare");
}

// OpenServiceKey is static and takes no name: it works from the Daemon that GetCurrent returns, so
// the order in which Daemons are created and released matters in this test.
TEST_F(StorageTest, OpenServiceKeyFollowsTheCurrentDaemon) {
    EXPECT_FALSE(Daemon::OpenServiceKey());
    Ref<Daemon> saved = FixtureDaemon("small.xml");
    // Creates the small-service key that the block below opens.
    ASSERT_TRUE(saved->SaveToRegistry());
    {
        // Constructing a Daemon with a name makes it the current one. The block releases it and
        // the opened key before the next Daemon is constructed.
        Ref<Daemon> current = new Daemon(TString<wchar_t>(L"small-service"));
        EXPECT_EQ(Daemon::GetCurrent().Get(), current.Get());
        Ref<CRegistry> key = Daemon::OpenServiceKey();
        ASSERT_TRUE(key);
        EXPECT_EQ(Narrow(key->GetPath()), "SYSTEM\\CurrentControlSet\\Services\\small-service");
        // The key is writable: the runner keeps its own values there.
        key->SetDWORDValue(L"Marker", 7);
        EXPECT_EQ(key->GetDWORDValue(L"Marker", 0), 7);
    }
    // A current Daemon whose service has no key, and one without a name.
    Ref<Daemon> unknown = new Daemon(TString<wchar_t>(L"not-installed"));
    // A name without a stored definition still gives a usable Daemon; its Definition is null.
    EXPECT_FALSE(unknown->GetDefinition());
    EXPECT_FALSE(Daemon::OpenServiceKey());
}

TEST(ServiceName, Rules) {
    struct Case {
        std::wstring name;
        bool valid;
    };
    // The cases sit on the edges of the rules: 256 characters pass and 257 do not; "." and ".."
    // are refused as whole names while "..." and ".hidden" pass; slashes, quotes and control
    // characters are refused within a name, including 0x7F and 0x85, which a test for codes below
    // the blank would miss.
    std::vector<Case> cases = {
        {L"a", true},
        {L"kestrevane-example", true},
        {L"with blank", true},
        {L"ünïcødé", true},
        {L"...", true},
        {L".hidden", true},
        {std::wstring(256, L'x'), true},
        {L"", false},
        {std::wstring(257, L'x'), false},
        {L".", false},
        {L"..", false},
        {L"a\\b", false},
        {L"a/b", false},
        {L"../etc", false},
        {L"say \"hi\"", false},
        {L"tab\there", false},
        {L"line\nbreak", false},
        {L"del\x7f", false},
        {L"c1\x85", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(TString<wchar_t>(c.name.c_str(), static_cast<uint32_t>(c.name.size()))));
        EXPECT_EQ(Daemon::IsValidServiceName(TString<wchar_t>(c.name.c_str(), static_cast<uint32_t>(c.name.size()))),
                  c.valid);
    }
}
