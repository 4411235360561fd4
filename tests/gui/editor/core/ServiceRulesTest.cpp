// The service page's rules as tables: the validation of the name, display
// name and executable, the start modes by server version and service kind,
// the load-order groups and the enabled controls.
#include <gtest/gtest.h>

#include "gui/editor/core/ServiceRules.h"
#include "gui/shell/core/Strings.h"

namespace {

// Tables run the service page's rules and compare error ids, control ids, texts and choice lists
// as UTF-8. Text and Wide convert in both directions, which lets names such as "naïve-服务" be
// written directly in a row. Validation results are also looked up in the string table, tying each
// id to its message. The start-mode test checks the offered texts first and then the values behind
// them.
std::string Text(const TString<wchar_t>& s) { return s.ToUtf8().GetString(); }
TString<wchar_t> Wide(const std::string& s) { return TString<char>(s.c_str()).ToWide(); }

// Fields are judged in the order name, display name, executable, so a row with all three empty
// reports the name. Within the name, emptiness comes first, then slashes, then length.
TEST(ServicePageRules, ValidationTakesTheFirstBrokenRuleInOrder) {
    // These sit on either side of the limit: 256 characters pass and 257 fail.
    std::string long256(256, 'n'), long257(257, 'n');
    struct Case {
        std::string name, display, executable;
        unsigned textId;
        int control;
        const char* message;
    } cases[] = {
        {"", "d", "e", 2003, 1009, "You need to specify a unique service name."},
        {"", "", "", 2003, 1009, "You need to specify a unique service name."},
        {"a/b", "d", "e", 2004, 1009, "The service name cannot contain forward or back slashes."},
        {"a\\b", "d", "e", 2004, 1009, "The service name cannot contain forward or back slashes."},
        // A slash is judged before the length.
        {long257 + "/", "d", "e", 2004, 1009, "The service name cannot contain forward or back slashes."},
        {long257, "d", "e", 2005, 1009, "The service name cannot be greater than 256 characters long."},
        {long256, "d", "e", 0, 0, ""},
        {"web", "", "e", 2006, 1012, "You need to specify a display name."},
        {"web", "d", "", 2007, 1032, "You need to specify a service executable."},
        {"web service", "Web", "Sprocklet Process", 0, 0, ""},
        {"naïve-服务", "d", "e", 0, 0, ""},
    };
    for (const Case& c : cases) {
        ValidationError error = ValidateServiceFields({Wide(c.name), Wide(c.display), Wide(c.executable)});
        EXPECT_EQ(error.textId, c.textId) << c.name.substr(0, 20) << "|" << c.display << "|" << c.executable;
        EXPECT_EQ(error.controlId, c.control);
        // Valid rows go through this lookup too, so text id 0 has to load as an empty string.
        EXPECT_EQ(Text(LoadResourceString(error.textId)), c.message);
    }
}

// The delayed mode appears from version 6.0 on, and Boot is offered to drivers only. "10.0.19045"
// guards against comparing versions as text, where "10" would sort before "6". A missing or
// unreadable version gets the short list without the delayed mode.
TEST(ServicePageRules, StartModesDependOnTheServerVersionAndTheServiceKind) {
    struct Case {
        // A raw pointer, so a row can also stand for having no version at all.
        const wchar_t* version;
        bool driver;
        std::vector<std::string> texts;
    } cases[] = {
        {L"6.1.7601", false, {"Automatic", "Automatic (Delayed)", "Manual", "Disabled"}},
        {L"6.0", false, {"Automatic", "Automatic (Delayed)", "Manual", "Disabled"}},
        {L"10.0.19045", false, {"Automatic", "Automatic (Delayed)", "Manual", "Disabled"}},
        {L"5.2.3790", false, {"Automatic", "Manual", "Disabled"}},
        {L"5.2", true, {"Boot", "Automatic", "Manual", "Disabled"}},
        {L"6.2", true, {"Boot", "Automatic", "Automatic (Delayed)", "Manual", "Disabled"}},
        {nullptr, false, {"Automatic", "Manual", "Disabled"}},
        {L"", false, {"Automatic", "Manual", "Disabled"}},
        {L"Linux", false, {"Automatic", "Manual", "Disabled"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts;
        for (const StartModeChoice& choice : StartModeChoices(c.version, c.driver)) {
            texts.push_back(Text(choice.text));
            EXPECT_NE(choice.value, 1) << "System is never offered";
        }
        EXPECT_EQ(texts, c.texts) << (c.version ? Text(TString<wchar_t>(c.version)) : "(none)") << " " << c.driver;
    }
    // A driver on 6.1 gets the full list of five, which lets one call check every value. The
    // delayed mode is 0x10002, the automatic value 2 with bit 0x10000 added, so the two stay
    // distinct.
    std::vector<StartModeChoice> values = StartModeChoices(L"6.1", true);
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0].value, 0);
    EXPECT_EQ(values[1].value, 2);
    EXPECT_EQ(values[2].value, 0x10002);
    EXPECT_EQ(values[3].value, 3);
    EXPECT_EQ(values[4].value, 4);
}

// The empty entry is put in front of the given groups: two groups give three entries, with
// "Network" moving to index 2. Without groups that entry remains alone.
TEST(ServicePageRules, GroupsStartWithTheEmptyEntryAndControlsFollowTheServiceKind) {
    std::vector<TString<wchar_t>> groups = LoadOrderGroupChoices({Wide("Base"), Wide("Network")});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(Text(groups[0]), "");
    EXPECT_EQ(Text(groups[2]), "Network");
    EXPECT_EQ(LoadOrderGroupChoices({}).size(), 1u);

    // The first argument decides the parameters, pause and stop controls, with parameters opposite
    // to the other two. The second is the existing name; once it is not empty, the name becomes
    // read-only.
    ServiceControlStates runner = ServiceStates(true, TString<wchar_t>());
    EXPECT_FALSE(runner.parametersEnabled);
    EXPECT_TRUE(runner.pauseEnabled);
    EXPECT_TRUE(runner.stopEnabled);
    EXPECT_FALSE(runner.nameReadOnly);
    ServiceControlStates plain = ServiceStates(false, Wide("existing"));
    EXPECT_TRUE(plain.parametersEnabled);
    EXPECT_FALSE(plain.pauseEnabled);
    EXPECT_FALSE(plain.stopEnabled);
    EXPECT_TRUE(plain.nameReadOnly);
}

}  // namespace
