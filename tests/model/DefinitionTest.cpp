// Definition documents as a whole: the rich fixture loads and saves back to
// the same text, the root element rules, and the Daemon around a definition
// (its element form, its copy, its kind tests and what it does without
// programs).
#include <fstream>
#include <regex>
#include <sstream>

#include "ModelXml.h"
#include "model/Definition.h"
#include "tests/support/Files.h"

using namespace Sprocklet;
using model_test::Load;
using model_test::Narrow;
using model_test::Print;

namespace {

// The fixture's text as the model prints it: the declaration and the
// elements on one line (the file is indented for reading).
std::string ReadFolded(const std::string& path) {
    // Each match swallows the line break and the spaces after a closing bracket, so "<a>\n  <b>"
    // becomes "<a><b>" and the break after the root's end tag goes too. A break that does not
    // directly follow ">" stays, as does indentation by tabs, so a blank line or a tab in the file
    // would show up as a difference.
    return std::regex_replace(ReadFile(path), std::regex(">\\r?\\n[ ]*"), ">");
}

std::string ReadFixture(const char* name) { return ReadFolded(std::string(KV_TEST_SOURCE_DIR) + "/model/data/" + name); }

Ref<Service> LoadService(const std::string& text) {
    return Load<Service>(text.c_str());
}

// The whole document with its XML declaration in front, unlike Print, which gives the element
// alone.
std::string PrintDocument(SerializableObject* object) {
    return SerializableObject::SaveToString(object).GetString();
}

}  // namespace

TEST(Definition, RichFixtureSavesBackToTheSameText) {
    std::string text = ReadFixture("rich.xml");
    // Stops on an empty text, so that a fixture without content is not reported as a document that
    // fails to load.
    ASSERT_FALSE(text.empty());
    Ref<Service> service = LoadService(text);
    ASSERT_TRUE(service);
    // The whole text is compared, so the order of the elements, the escaping and the values
    // written for defaults all count. A field that Save starts to write has to be added to the
    // fixture as well.
    EXPECT_EQ(PrintDocument(service.Get()), text);

    // A few values that only a faithful load gives, and the owner links.
    Ref<Settings> settings = service->GetSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->StartMode, 0x10002);
    EXPECT_EQ(settings->Type, 0x10000010u);
    // The angle brackets are markup characters, so this value comes back right only if the text
    // was unescaped on loading.
    EXPECT_EQ(Narrow(settings->GetStartAccount()->GetPassword()), "s3cret <x>");
    EXPECT_EQ(settings->GetOwner(), service.Get());
    Ref<Programs> programs = service->GetPrograms();
    // An assertion that ends the test, because the items 0 to 2 are used below.
    ASSERT_EQ(programs->GetCount(), 3u);
    Ref<Program> worker = programs->ItemAt(0);
    EXPECT_EQ(worker->GetOwner(), programs.Get());
    EXPECT_EQ(worker->GetProcess()->GetOwner(), worker.Get());
    EXPECT_EQ(Narrow(worker->GetProcess()->GetCommandLine()), "/usr/bin/python3 -u worker.py --name \"a b\"");
    EXPECT_EQ(worker->GetEvents()->GetCount(), 7u);
    EXPECT_EQ(worker->GetEnvironmentVariables()->GetCount(), 2u);
    EXPECT_EQ(worker->GetMounts()->GetCount(), 1u);
    EXPECT_EQ(programs->ItemAt(1)->GetEnvironmentVariables()->GetCount(), 0u);
    // The dot asks the reference and not the list: the third program must have a list object,
    // whatever it holds.
    EXPECT_FALSE(programs->ItemAt(2)->GetEnvironmentVariables().IsEmpty());
    Ref<Recovery> recovery = service->GetAdvanced()->GetRecovery();
    EXPECT_EQ(recovery->ResetFailCount, 3600);
    EXPECT_EQ(recovery->GetCount(), 4u);
    EXPECT_TRUE(recovery->GetProgram()->AppendFailCount);
}

TEST(Definition, ExampleDefinitionLoadsAndSavesBack) {
    std::string text = ReadFolded(std::string(KV_TEST_SOURCE_DIR) + "/../examples/example.xml");
    ASSERT_FALSE(text.empty());
    Ref<Service> service = LoadService(text);
    ASSERT_TRUE(service);
    // The example must stay in the form Save writes. A shorter one that loads to the same values
    // would still fail here, because the texts are compared and not the objects.
    EXPECT_EQ(PrintDocument(service.Get()), text);
    EXPECT_EQ(Narrow(service->GetName()), "kestrevane-example");
    ASSERT_EQ(service->GetPrograms()->GetCount(), 1u);
    EXPECT_EQ(Narrow(service->GetPrograms()->ItemAt(0)->GetProcess()->GetCommandLine()), "/bin/sleep 3600");
}

TEST(Definition, FixtureThroughDaemonAndCopies) {
    Ref<Service> service = LoadService(ReadFixture("rich.xml"));
    ASSERT_TRUE(service);
    Ref<Definition> definition = new Definition();
    // Puts the parts of the loaded Service into a plain Definition, since a Daemon holds a
    // Definition and prints it under that name.
    definition->SetSettings(service->GetSettings());
    definition->SetPrograms(service->GetPrograms());
    definition->SetAdvanced(service->GetAdvanced());
    Ref<Daemon> daemon = new Daemon();
    daemon->SetDefinition(definition);

    Ref<Daemon> copy = daemon->Clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(Print(copy.Get()), Print(daemon.Get()));
    // Searching backwards from position 0 can match at position 0 alone, so this tests how the
    // text starts without searching the rest.
    EXPECT_EQ(Print(daemon.Get()).rfind("<Daemon><Definition><Settings><Name>rich-service</Name>", 0), 0u);
    // The copy shares nothing: changing it leaves the source as it was.
    EXPECT_NE(copy->GetDefinition().Get(), definition.Get());
    // The two changes are made at different depths: a field of the settings, and a field of an
    // item in the program list. A copy with a list of its own but shared items would pass the
    // first check and fail the second.
    copy->GetDefinition()->GetSettings()->Name = L"other";
    copy->GetDefinition()->GetPrograms()->ItemAt(0)->Name = L"changed";
    EXPECT_EQ(Narrow(daemon->GetName()), "rich-service");
    EXPECT_EQ(Narrow(definition->GetPrograms()->ItemAt(0)->Name), "worker");
    // The owner link must lead to the new Daemon. A link copied as it stood would lead from the
    // copy back into the source.
    EXPECT_EQ(copy->GetDefinition()->GetOwner(), copy.Get());
}

TEST(Definition, RootElementAndMissingChildren) {
    Ref<Service> empty = Load<Service>("<Service/>");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->GetSettings());
    EXPECT_FALSE(empty->GetPrograms());
    EXPECT_FALSE(empty->GetAdvanced());
    // The name comes from the settings, so without them it is empty rather than an error.
    EXPECT_EQ(Narrow(empty->GetName()), "");

    // A Service refuses a root element of another name, and the load then gives an empty
    // reference. The case of the name does not matter, as "service" shows.
    EXPECT_FALSE(Load<Service>("<Definition><Settings><Name>x</Name></Settings></Definition>"));
    Ref<Service> lower = Load<Service>("<service><Settings><Name>x</Name></Settings></service>");
    ASSERT_TRUE(lower);
    EXPECT_EQ(Narrow(lower->GetName()), "x");
    EXPECT_FALSE(Service().IsKindOf("Definition"));
    EXPECT_TRUE(Definition().IsKindOf("definition"));

    // Only the children present are written.
    Ref<Service> onlySettings = new Service();
    onlySettings->SetSettings(new Settings());
    std::string printed = PrintDocument(onlySettings.Get());
    EXPECT_EQ(printed.rfind("<?xml version=\"1.0\" ?><Service><Settings>", 0), 0u);
    EXPECT_EQ(printed.find("Programs"), std::string::npos);
    EXPECT_EQ(printed.find("Advanced"), std::string::npos);

    // A missing element keeps the child held; a null element changes nothing.
    Ref<Definition> definition = new Definition();
    Ref<Programs> programs = new Programs();
    definition->SetPrograms(programs);
    // The element is named Service and a Definition still loads it, so the root name rule above is
    // not one that Definition applies.
    ASSERT_TRUE(model_test::LoadElement(definition.Get(), "<Service><Settings/></Service>"));
    EXPECT_EQ(definition->GetPrograms().Get(), programs.Get());
    EXPECT_TRUE(definition->GetSettings());
    EXPECT_FALSE(definition->Load(nullptr));
    // Since loading keeps a child whose element is missing, setting an empty reference is the way
    // shown here to drop one.
    definition->SetPrograms(Ref<Programs>());
    EXPECT_FALSE(definition->GetPrograms());
}

TEST(Daemon, ElementFormKeepsDefinitionWhenMissingAndNeverWritesStatuses) {
    Ref<Daemon> daemon = Load<Daemon>("<Daemon><Definition><Settings><Name>svc</Name></Settings></Definition></Daemon>");
    ASSERT_TRUE(daemon);
    EXPECT_EQ(Narrow(daemon->GetName()), "svc");
    // Holding the old definition keeps it alive, so a newly made one could not get the same
    // address and pass the comparison by chance.
    Ref<Definition> held = daemon->GetDefinition();
    ASSERT_TRUE(model_test::LoadElement(daemon.Get(), "<Daemon/>"));
    EXPECT_EQ(daemon->GetDefinition().Get(), held.Get());

    Ref<Daemon> bare = new Daemon();
    EXPECT_EQ(Print(bare.Get()), "<Daemon />");
    EXPECT_EQ(Narrow(bare->GetName()), "");
    EXPECT_FALSE(bare->GetProcessStatuses());
    // Without a current Daemon the runner's list has nowhere to go.
    Daemon::SetCurrentProcessStatuses(Ref<Daemon::ProcessStatuses>());
    // The call above must not create a current Daemon. The check also needs that no earlier test
    // in the same process left one set.
    EXPECT_FALSE(Daemon::GetCurrent());
}

TEST(Daemon, KindsAndExecutableText) {
    struct Row {
        const char* name;
        const char* xml;  // the Settings and Programs of the definition, or null for none
        bool managed, server, driver;
        const char* executable;
    } rows[] = {
        {"no definition", nullptr, false, false, false, ""},
        {"no settings", "", false, false, false, ""},
        {"runner service", "<Settings><Type>Sprocklet</Type></Settings>", true, false, false, "Sprocklet Process"},
        {"server service", "<Settings><Type>Kestrevane Service</Type></Settings>", false, true, false, ""},
        {"kernel driver", "<Settings><Type>Kernel Driver</Type></Settings>", false, false, true, ""},
        {"file-system driver", "<Settings><Type>FileSystem Driver</Type></Settings>", false, false, true, ""},
        {"own process with one program",
         "<Settings><Type>Win32 Own Process</Type></Settings><Programs><Program><Process>"
         "<ProcessPath>/opt/my tool/run</ProcessPath><StartupParameters>-x 1</StartupParameters>"
         "</Process></Program></Programs>",
         false, false, false, "\"/opt/my tool/run\" -x 1"},
        {"one program without parameters",
         "<Settings><Type>Win32 Own Process</Type></Settings><Programs><Program><Process>"
         "<ProcessPath>/bin/sleep</ProcessPath></Process></Program></Programs>",
         false, false, false, "/bin/sleep"},
        {"one program without process",
         "<Settings><Type>Win32 Own Process</Type></Settings><Programs><Program/></Programs>", false, false, false,
         ""},
        {"two programs",
         "<Settings><Type>Win32 Own Process</Type></Settings><Programs><Program><Process><ProcessPath>a"
         "</ProcessPath></Process></Program><Program/></Programs>",
         false, false, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ref<Daemon> daemon = new Daemon();
        // Null and empty text are different cases: null leaves the Daemon with no definition at
        // all, while "" loads a definition without children.
        if (row.xml) {
            std::string xml = std::string("<Daemon><Definition>") + row.xml + "</Definition></Daemon>";
            ASSERT_TRUE(Load<Daemon>(xml.c_str(), daemon));
        }
        // A row sets at most one of the three kinds, and a service of type Win32 Own Process is
        // none of them.
        EXPECT_EQ(daemon->IsManagedService(), row.managed);
        EXPECT_EQ(daemon->IsServerService(), row.server);
        EXPECT_EQ(daemon->IsDriver(), row.driver);
        // Outside the runner's own type, text comes from a single program with a process; none or
        // two give "". A path with a space is quoted, so "/opt/my tool/run" with "-x 1" gives the
        // quoted path, a space and the parameters, while /bin/sleep stays bare with no space after
        // it.
        EXPECT_EQ(Narrow(daemon->GetExecutableText()), row.executable);
    }
}

// A definition without "Programs" is a definition with no programs:
// starting, pausing and stopping it does nothing and never touches a
// missing list.
TEST(Daemon, WithoutProgramsStartsPausesAndStopsNothing) {
    // The three documents each go one level deeper: no definition, a definition without children,
    // and one with settings but no programs.
    for (const char* xml : {"<Daemon/>", "<Daemon><Definition/></Daemon>",
                            "<Daemon><Definition><Settings><Name>s</Name></Settings></Definition></Daemon>"}) {
        SCOPED_TRACE(xml);
        Ref<Daemon> daemon = Load<Daemon>(xml);
        ASSERT_TRUE(daemon);
        // Having nothing to do counts as success, so the result does not tell a caller that a
        // program was started.
        EXPECT_TRUE(daemon->Start());
        EXPECT_TRUE(daemon->Pause());
        EXPECT_TRUE(daemon->Stop());
        EXPECT_FALSE(daemon->GetDesktopInteract());
    }
}

TEST(Definition, HandWrittenDocumentLoadsToDocumentedValues) {
    // Values are given as attributes here, where Save writes child elements. "Yes", "NO" and "1"
    // are all read as truth values.
    Ref<Service> service = Load<Service>(
        "<Service><Settings Name=\"hand\" StartMode=\"AUTOMATIC\" AcceptPause=\"Yes\"/>"
        "<Programs><Program Name=\"p\" Enabled=\"NO\" ShutdownPeriod=\"250\">"
        "<Process ProcessPath=\"/bin/true\" ConsoleApp=\"1\" Priority=\"high\"/></Program>"
        "<Program/></Programs>"
        "<Advanced><Recovery ResetFailCount=\"never\"><Actions><RestartDaemon RestartDelay=\"x\"/></Actions>"
        "</Recovery></Advanced></Service>");
    ASSERT_TRUE(service);
    Ref<Settings> settings = service->GetSettings();
    EXPECT_EQ(Narrow(service->GetName()), "hand");
    EXPECT_EQ(settings->StartMode, 2);
    EXPECT_TRUE(settings->AcceptPause);
    // Neither this nor DesktopInteract is in the document, and their defaults differ: stopping is
    // accepted, desktop interaction is not.
    EXPECT_TRUE(settings->AcceptStop);
    EXPECT_FALSE(settings->DesktopInteract);
    EXPECT_EQ(settings->Type, 0u);

    Ref<Programs> programs = service->GetPrograms();
    ASSERT_EQ(programs->GetCount(), 2u);
    Ref<Program> p = programs->ItemAt(0);
    EXPECT_FALSE(p->IsEnabled());
    EXPECT_EQ(p->GetShutdownPeriod(), 250);
    ASSERT_TRUE(p->GetProcess());
    EXPECT_EQ(Narrow(p->GetProcess()->GetProcessPath()), "/bin/true");
    EXPECT_TRUE(p->GetProcess()->ConsoleApp);
    EXPECT_EQ(p->GetProcess()->Priority, 0x80u);
    // An element without content still counts as a program, with an empty name and enabled by
    // default.
    EXPECT_EQ(Narrow(programs->ItemAt(1)->GetName()), "");
    EXPECT_TRUE(programs->ItemAt(1)->IsEnabled());

    Ref<Recovery> recovery = service->GetAdvanced()->GetRecovery();
    // "never" is not a number, and neither is the "x" of RestartDelay. Such text does not fail the
    // load or become 0: the fields hold 86400 and 60.
    EXPECT_EQ(recovery->ResetFailCount, 86400);
    ASSERT_EQ(recovery->GetCount(), 1u);
    // The recovery is itself the list of its actions, although the document nests them in
    // "Actions". Its items have a general type, hence the cast to reach RestartDelay.
    EXPECT_EQ(Ref<RestartDaemon>::CastFrom(recovery->ItemAt(0))->RestartDelay, 60u);

    // Written back in the element form, which loads to the same values.
    std::string printed = PrintDocument(service.Get());
    Ref<Service> again = LoadService(printed);
    ASSERT_TRUE(again);
    // Compared with the first printed text and not with the document above, whose attributes are
    // not written back as attributes.
    EXPECT_EQ(PrintDocument(again.Get()), printed);
}
