// The rules of the managed-programs, environment and pop-up rule pages: the
// program made for a chosen file (its path taken as it stands), the checks
// of the two small dialogs and the in-place edit of a variable.
#include <gtest/gtest.h>

#include "gui/editor/core/ProgramRules.h"
#include "gui/editor/core/ProgramStrings.h"
#include "gui/shell/core/Strings.h"
#include "tests/gui/core/GuiTestSupport.h"

using guitest::Text;
using guitest::Wide;
using namespace program_rules;
using namespace program_strings;

TEST(ProgramRules, AChosenFileBecomesAProgramWithItsPathAndFolderAsTheyStand) {
    struct Case {
        const char* path;
        const char* name;
        const char* folder;
    } cases[] = {
        {"/opt/app/worker.exe", "worker", "/opt/app/"},
        {"/opt/app/worker", "worker", "/opt/app/"},
        {"/opt/my app/run it.sh", "run it", "/opt/my app/"},
        // A quote in the name: a command line built around it and split
        // again would have cut the path at the quote.
        {"/srv/say \"hi\".sh", "say \"hi\"", "/srv/"},
        {"/srv/\"quoted\"", "\"quoted\"", "/srv/"},
        {"/srv/trailing ", "trailing ", "/srv/"},
        {"/srv/.hidden", ".hidden", "/srv/"},
        {"/srv/a.tar.gz", "a.tar", "/srv/"},
    };
    for (const Case& c : cases) {
        Ref<Sprocklet::Program> program = NewProgramForFile(Wide(c.path));
        ASSERT_TRUE(program) << c.path;
        EXPECT_EQ(Text(program->Name), c.name) << c.path;
        ASSERT_TRUE(program->Process);
        EXPECT_EQ(Text(program->Process->ProcessPath), c.path);
        EXPECT_EQ(Text(program->Process->StartupPath), c.folder);
        EXPECT_EQ(Text(program->Process->StartupParameters), "");
    }
    EXPECT_FALSE(NewProgramForFile(Wide("")));
}

TEST(ProgramRules, ANewProgramRestartsWhenItsProcessDies) {
    Ref<Sprocklet::Program> program = NewProgramForFile(Wide("/opt/worker"));
    ASSERT_TRUE(program->Events);
    ASSERT_EQ(program->Events->GetCount(), 1u);
    Ref<Sprocklet::AbstractEvent> event = program->Events->ItemAt(0);
    EXPECT_STREQ(event->GetClassName(), "Crash");
    ASSERT_EQ(event->GetCount(), 1u);
    Ref<Sprocklet::AbstractEventAction> action = event->ItemAt(0);
    EXPECT_STREQ(action->GetClassName(), "Restart");
    EXPECT_EQ(static_cast<Sprocklet::Action::Restart*>(action.Get())->Delay, 0u);
    // The process keeps the model's defaults otherwise.
    Sprocklet::Process defaults;
    EXPECT_EQ(program->Process->ShowWindow, defaults.ShowWindow);
    EXPECT_EQ(program->Process->Priority, defaults.Priority);
    EXPECT_EQ(program->Process->AffinityMask, defaults.AffinityMask);
    EXPECT_EQ(program->Process->ConsoleApp, defaults.ConsoleApp);
    // It survives its XML form (the clone of the programs page).
    Ref<Sprocklet::Program> copy = SerializableObject::CloneByXml<Sprocklet::Program>(program.Get(), new Sprocklet::Program());
    ASSERT_TRUE(copy);
    EXPECT_EQ(Text(SerializableObject::SaveToString(copy.Get(), false)),
              Text(SerializableObject::SaveToString(program.Get(), false)));
}

TEST(ProgramRules, PopupRulesNeedATitleOrContentAndAResponse) {
    struct Case {
        const char *title, *content, *response;
        const char* message;
    } cases[] = {
        {"Error", "", "#IDOK", ""},
        {"", "Retry?", "#IDRETRY", ""},
        {"Error", "Retry?", "Yes", ""},
        {" ", "", "x", ""},  // a blank counts as input
        {"", "", "#IDOK", "Please enter a Title or Content"},
        {"", "", "", "Please enter a Title or Content"},
        {"Error", "", "", "Empty Responses are not allowed"},
        {"Error", "", " ", ""},
    };
    for (const Case& c : cases) {
        unsigned id = CheckPopupRule(Wide(c.title), Wide(c.content), Wide(c.response));
        EXPECT_EQ(id ? Text(LoadResourceString(id)) : "", c.message) << c.title << "|" << c.content;
    }
}

TEST(ProgramRules, VariableNamesMustNotBeEmptyAndEditsEmptyingBothDeleteTheRow) {
    EXPECT_EQ(Text(LoadResourceString(CheckVariableName(Wide("")))), "Empty Variable names are not allowed");
    EXPECT_EQ(CheckVariableName(Wide(" ")), 0u);
    EXPECT_EQ(CheckVariableName(Wide("PATH")), 0u);

    struct Case {
        const char *name, *value;
        int column;
        const char* text;
        bool keeps;
        const char *nameAfter, *valueAfter;
    } cases[] = {
        {"", "", 0, "HOME", true, "HOME", ""},    // a new variable named
        {"", "", 0, "", false, "", ""},           // a new variable left empty: deleted
        {"A", "1", 1, "2", true, "A", "2"},
        {"A", "1", 0, "", true, "", "1"},         // a value alone keeps the row
        {"A", "", 0, "", false, "", ""},
        {"", "1", 1, "", false, "", ""},
    };
    for (const Case& c : cases) {
        Sprocklet::EnvironmentVariable v;
        v.Name = Wide(c.name);
        v.Value = Wide(c.value);
        EXPECT_EQ(ApplyVariableEdit(v, c.column, Wide(c.text)), c.keeps) << c.name << c.column << c.text;
        EXPECT_EQ(Text(v.Name), c.nameAfter);
        EXPECT_EQ(Text(v.Value), c.valueAfter);
    }
}
