// Recovery settings: the action list in document order, names compared
// exactly, defaults for missing numbers and for numbers that do not parse,
// and the recovery program's element.
#include "ModelXml.h"
#include "model/Recovery.h"

using namespace Sprocklet;
using model_test::Load;
using model_test::Narrow;
using model_test::Print;

namespace {

// Class names of the actions, with the delay of those that have one.
std::string Describe(Recovery* recovery) {
    // Items are visited by index, so the text shows order as well as content. An action of neither
    // restart class gives only its name, as in "IgnoreFailure;RestartDaemon(60);". An empty list
    // gives an empty string.
    std::string out;
    for (uint32_t i = 0; i < recovery->GetCount(); ++i) {
        Ref<AbstractFailureAction> action = recovery->ItemAt(i);
        out += action->GetClassName();
        // A cast to a class the action does not have yields an empty reference, so both casts can
        // be tried on every item and at most the matching one adds a delay.
        if (auto d = Ref<RestartDaemon>::CastFrom(action)) out += "(" + std::to_string(d->RestartDelay) + ")";
        if (auto s = Ref<RestartSystem>::CastFrom(action)) out += "(" + std::to_string(s->RestartDelay) + ")";
        out += ";";
    }
    return out;
}

}  // namespace

TEST(Recovery, ActionsKeepTheirOrderThroughSaveAndLoad) {
    Ref<Recovery> recovery = new Recovery();
    recovery->Add(new IgnoreFailure());
    Ref<RestartDaemon> restart = new RestartDaemon();
    // 60000 differs from the default of 60, so the printed text proves that a set value is
    // written. The system restart below stays untouched and shows that its default of 600 is
    // written too.
    restart->RestartDelay = 60000;
    recovery->Add(restart);
    recovery->Add(new RestartSystem());
    std::string printed = Print(recovery.Get());
    // The whole text is compared, which fixes the order of the parts: an empty restart message is
    // still written, while a recovery with no program writes no "Program" element.
    EXPECT_EQ(printed,
              "<Recovery ResetFailCount=\"86400\"><RestartMessage></RestartMessage><Actions><IgnoreFailure />"
              "<RestartDaemon RestartDelay=\"60000\" /><RestartSystem RestartDelay=\"600\" /></Actions></Recovery>");
    Ref<Recovery> back = Load<Recovery>(printed.c_str());
    ASSERT_TRUE(back);
    EXPECT_EQ(Describe(back.Get()), "IgnoreFailure;RestartDaemon(60000);RestartSystem(600);");
    // The owner of a loaded action is the recovery itself, although the XML has an "Actions"
    // element between the two.
    EXPECT_EQ(back->ItemAt(1)->GetOwner(), back.Get());
    EXPECT_TRUE(back->ItemAt(1)->IsKindOf("AbstractFailureAction"));
}

TEST(Recovery, HandWrittenActionsAndNumbers) {
    struct Row {
        const char* name;
        // The text is glued to "<Recovery", so it has to begin with a space, "/>" or ">". The row
        // " ResetFailCount=\"-1\"/>" becomes <Recovery ResetFailCount="-1"/>.
        const char* xml;  // content of "Recovery" after its start tag's name
        // The count is signed, so -1 is kept as a value. 4294967296 does not fit in 32 bits and
        // leaves the default of 86400 instead of wrapping to 0.
        int32_t reset;
        const char* actions;
    } rows[] = {
        {"nothing", "/>", 86400, ""},
        {"negative reset count", " ResetFailCount=\"-1\"/>", -1, ""},
        {"reset count as an element", "><ResetFailCount>120</ResetFailCount></Recovery>", 120, ""},
        {"reset count that is no number", " ResetFailCount=\"soon\"/>", 86400, ""},
        {"reset count with trailing text", " ResetFailCount=\"60s\"/>", 86400, ""},
        {"reset count out of range", " ResetFailCount=\"4294967296\"/>", 86400, ""},
        {"lower-case and unknown names skipped",
         "><Actions><restartdaemon RestartDelay=\"5\"/><Reboot/><RunProgram/><RestartDaemon RestartDelay=\"5\"/>"
         "</Actions></Recovery>",
         86400, "RunProgram;RestartDaemon(5);"},
        {"delays missing", "><Actions><RestartDaemon/><RestartSystem/></Actions></Recovery>", 86400,
         "RestartDaemon(60);RestartSystem(600);"},
        {"delays that do not parse",
         "><Actions><RestartDaemon RestartDelay=\"soon\"/><RestartSystem RestartDelay=\"1e3\"/>"
         "<RestartDaemon RestartDelay=\"-5\"/><RestartDaemon RestartDelay=\"\"/>"
         "<RestartDaemon RestartDelay=\"99999999999\"/></Actions></Recovery>",
         86400, "RestartDaemon(60);RestartSystem(600);RestartDaemon(60);RestartDaemon(60);RestartDaemon(60);"},
        {"delays that parse",
         "><Actions><RestartDaemon RestartDelay=\" 4294967295 \"/><RestartSystem RestartDelay=\"-1\"/>"
         "<RestartDaemon><RestartDelay>0</RestartDelay></RestartDaemon></Actions></Recovery>",
         86400, "RestartDaemon(4294967295);RestartSystem(-1);RestartDaemon(0);"},
    };
    // The delay rows show that the two restart actions differ in range. RestartDaemon takes
    // 4294967295, even with spaces around it, and answers -5 with its default of 60. RestartSystem
    // takes -1, but "1e3" gives its default of 600.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string xml = std::string("<Recovery") + row.xml;
        Ref<Recovery> recovery = Load<Recovery>(xml.c_str());
        // A failed assertion here leaves the whole test, so the rows after it are not run.
        ASSERT_TRUE(recovery);
        EXPECT_EQ(recovery->ResetFailCount, row.reset);
        EXPECT_EQ(Describe(recovery.Get()), row.actions);
        EXPECT_FALSE(recovery->GetProgram());
    }
}

TEST(Recovery, ProgramElementAndReloading) {
    Ref<Recovery> recovery = new Recovery();
    recovery->SetProgram(new RecoveryProgram());
    // Only a part of the text is searched for: the program comes directly before the actions, and
    // an empty action list is still written as an element.
    EXPECT_NE(Print(recovery.Get()).find("<Program AppendFailCount=\"false\" /><Actions />"), std::string::npos);

    Ref<Recovery> loaded = Load<Recovery>(
        "<Recovery><RestartMessage>bye</RestartMessage><Program AppendFailCount=\"yes\"><Process>"
        "<ProcessPath>/usr/bin/logger</ProcessPath><StartupParameters>-t svc</StartupParameters></Process>"
        "</Program><Actions><RunProgram/></Actions></Recovery>");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(Narrow(loaded->GetRestartMessage()), "bye");
    // This reference is kept so that the same object can be recognised after the second load.
    Ref<RecoveryProgram> program = loaded->GetProgram();
    ASSERT_TRUE(program);
    // The attribute says "yes", so that word counts as true when read, although false is printed
    // as "false".
    EXPECT_TRUE(program->AppendFailCount);
    EXPECT_EQ(program->GetOwner(), loaded.Get());
    ASSERT_TRUE(program->GetProcess());
    // The command line is the path, one space, then the start-up parameters.
    EXPECT_EQ(Narrow(program->GetProcess()->GetCommandLine()), "/usr/bin/logger -t svc");

    // Loading again rebuilds the list; a null element leaves it empty.
    ASSERT_TRUE(model_test::LoadElement(loaded.Get(), "<Recovery><Actions><IgnoreFailure/></Actions></Recovery>"));
    EXPECT_EQ(Describe(loaded.Get()), "IgnoreFailure;");
    EXPECT_EQ(loaded->GetProgram().Get(), program.Get());  // kept: no "Program" element
    // A false result does not mean that nothing changed: the one action loaded before is gone
    // afterwards.
    EXPECT_FALSE(loaded->Load(nullptr));
    EXPECT_EQ(loaded->GetCount(), 0u);

    // An empty "Recovery" element is enough to create the child object. Without the element the
    // reference stays null, and printing then leaves the element out.
    Ref<Advanced> advanced = Load<Advanced>("<Advanced><Recovery/></Advanced>");
    ASSERT_TRUE(advanced);
    ASSERT_TRUE(advanced->GetRecovery());
    EXPECT_EQ(advanced->GetRecovery()->GetOwner(), advanced.Get());
    Ref<Advanced> none = Load<Advanced>("<Advanced/>");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->GetRecovery());
    EXPECT_EQ(Print(none.Get()), "<Advanced />");
}
