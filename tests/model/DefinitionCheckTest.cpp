// The install check of definition documents: a document of every element
// passes it (no false alarm), each reader's rule takes exactly the texts it
// reads as written (a pop-up rule's as the runner compiles them), the rules of services the runner runs, the places a
// remote call and the editor give, and a flood of problems cut short.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/Definition.h"
#include "model/DefinitionCheck.h"
#include "model/Environment.h"
#include "model/Programs.h"
#include "tests/support/Files.h"

using Sprocklet::DefinitionCheck;

namespace {

DefinitionCheck CheckService(const std::string& text, bool runnerService = true) {
    return DefinitionCheck::Run(text.data(), text.size(), DefinitionCheck::Root::Service, runnerService,
                                XmlTextSource::kBytes);
}

std::string Findings(const DefinitionCheck& check) { return check.Format("d.xml", DefinitionCheck::Where::FileLine); }

// A runner service of one program; inside is placed in its Program element.
std::string WithProgram(const std::string& inside) {
    return "<Service>\n<Settings><Name>svc</Name><Type>Sprocklet</Type></Settings>\n<Programs>\n"
           "<Program Name=\"p\"><Process><ProcessPath>/bin/true</ProcessPath></Process>\n" +
           inside + "\n</Program>\n</Programs>\n</Service>\n";
}

}  // namespace

// Every element and attribute the model reads is in the rich fixture: the
// check knows all of them and takes all its values. Its one finding is the
// program that has no process; the fixture printed by the model (the form
// every client sends) finds the same.
TEST(DefinitionCheck, ADocumentOfEveryElementHasNoFindingButItsProgramWithoutProcess) {
    std::string text = ReadFile(std::string(KV_TEST_SOURCE_DIR) + "/model/data/rich.xml");
    ASSERT_FALSE(text.empty());
    const std::string helper = "program 'helper' has no <Process>: its <ProcessPath> names the program file to run";
    DefinitionCheck check = CheckService(text);
    EXPECT_EQ(Findings(check), "d.xml:118: error: " + helper + "\n");

    Ref<Sprocklet::Service> service = new Sprocklet::Service();
    ASSERT_TRUE(SerializableObject::LoadFromBuffer(text.data(), static_cast<uint32_t>(text.size()), service));
    TString<char> printed = SerializableObject::SaveToString(service.Get());
    check = CheckService(printed.GetString());
    EXPECT_EQ(check.Format("", DefinitionCheck::Where::Nowhere), "error: " + helper + "\n");
}

// Each reader's rule: texts it reads as written pass, others are errors
// naming what is allowed. Blanks around numbers are read; blanks in other
// texts are not (the reader compares the whole text).
TEST(DefinitionCheck, EachReaderTakesExactlyTheTextsItReadsAsWritten) {
    const std::string number = "a whole number from -2147483648 to 2147483647";
    const std::string unsignedNumber = "a whole number from 0 to 4294967295";
    const std::string time = "a time of day as HH:MM:SS from 00:00:00 to 24:00:00, such as 08:30:00";
    const std::string date = "a date as YYYY-MM-DD from 1970 on, such as 2025-01-31";
    struct Row {
        std::string inside;  // in the program
        std::string refused;  // the error's text after the place; empty: taken
    } rows[] = {
        {"<StartupDelay> 1500 </StartupDelay>", ""},
        {"<StartupDelay>-2147483648</StartupDelay>", ""},
        {"<StartupDelay>2147483648</StartupDelay>", "<StartupDelay> \"2147483648\" is not valid; allowed is " + number},
        {"<StartupDelay>5 ms</StartupDelay>", "<StartupDelay> \"5 ms\" is not valid; allowed is " + number},
        {"<StartupDelay></StartupDelay>", ""},
        {"<Enabled>Yes</Enabled>", ""},
        {"<Enabled> true</Enabled>", "<Enabled> \" true\" is not valid; allowed is true or false; did you mean true?"},
        {"<Events><Crash><Restart Delay=\"+7\"/></Crash></Events>", ""},
        {"<Events><Crash><Restart Delay=\"-1\"/></Crash></Events>",
         "attribute Delay=\"-1\" of <Restart> is not valid; allowed is " + unsignedNumber},
        {"<Events><Crash><Restart Delay=\"4294967296\"/></Crash></Events>",
         "attribute Delay=\"4294967296\" of <Restart> is not valid; allowed is " + unsignedNumber},
        {"<Events><HighCPU Percent=\"90%\"/></Events>",
         "attribute Percent=\"90%\" of <HighCPU> is not valid; allowed is " + number},
        {"<Events><AfterProcessStops><AdjustProcess Priority=\"high\"/></AfterProcessStops></Events>", ""},
        {"<Events><AfterProcessStops><AdjustProcess><AffinityMask>0x3</AffinityMask></AdjustProcess>"
         "</AfterProcessStops></Events>",
         "<AffinityMask> \"0x3\" is not valid; allowed is a whole number from 0 to 18446744073709551615"},
        {"<Schedules><Daily StartTime=\"24:00:00\" EndTime=\"00:00:00\"/></Schedules>", ""},
        {"<Schedules><Daily StartTime=\"24:00:01\"/></Schedules>",
         "attribute StartTime=\"24:00:01\" of <Daily> is not valid; allowed is " + time},
        {"<Schedules><Daily EndTime=\"23:60:00\"/></Schedules>",
         "attribute EndTime=\"23:60:00\" of <Daily> is not valid; allowed is " + time},
        {"<Schedules><Daily StartDate=\"2024-02-29\"/></Schedules>", ""},
        {"<Schedules><Daily StartDate=\"2023-02-29\"/></Schedules>",
         "attribute StartDate=\"2023-02-29\" of <Daily> is not valid; allowed is " + date},
        {"<Schedules><Daily EndDate=\"1969-12-31\"/></Schedules>",
         "attribute EndDate=\"1969-12-31\" of <Daily> is not valid; allowed is " + date},
        {"<Schedules><Weekly Days=\"mo,,SU\"/></Schedules>", ""},
        {"<Schedules><Weekly Days=\"every\"/></Schedules>",
         "attribute Days=\"every\" of <Weekly> is not valid; allowed is Every, None, or weekdays from Mo, Tu, We, Th, "
         "Fr, Sa, Su separated by commas without blanks, such as Mo,We,Fr"},
        {"<Schedules><Monthly Days=\"1-7,28-31,15\"/></Schedules>", ""},
        {"<Schedules><Monthly Days=\"31-1\"/></Schedules>",
         "attribute Days=\"31-1\" of <Monthly> is not valid; allowed is Every, None, or days of the month (1 to 31) "
         "and ranges of them separated by commas without blanks, such as 1,15 or 1-7,28-31"},
        {"<Schedules><Monthly Days=\"32\"/></Schedules>",
         "attribute Days=\"32\" of <Monthly> is not valid; allowed is Every, None, or days of the month (1 to 31) and "
         "ranges of them separated by commas without blanks, such as 1,15 or 1-7,28-31"},
        // A pop-up rule's texts are expressions as the runner compiles them.
        {"<Responses><Popup Title=\"^Save (As|Changes)\\?$\" Content=\"\" Response=\"#IDOK\"/></Responses>", ""},
        {"<Responses><Popup Title=\"(\" Response=\"#IDOK\"/></Responses>",
         "attribute Title=\"(\" of <Popup> is not a valid regular expression (Unmatched marking parenthesis ( or "
         "\\(): the rule would never answer"},
        {"<Responses><Popup Title=\"Save\" Content=\"[unclosed\" Response=\"#IDOK\"/></Responses>",
         "attribute Content=\"[unclosed\" of <Popup> is not a valid regular expression (Unmatched [ or [^ in "
         "character class declaration): the rule would never answer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.inside);
        DefinitionCheck check = CheckService(WithProgram(row.inside));
        if (row.refused.empty()) {
            EXPECT_EQ(Findings(check), "");
        } else {
            EXPECT_EQ(Findings(check), "d.xml:5: error: " + row.refused + "\n");
        }
    }
}

// A plain service (one the system lists but does not run) may be updated
// without programs; a service of type Sprocklet may not, whatever the call;
// an install makes only services the runner runs.
TEST(DefinitionCheck, TheRulesOfRunnerServicesFollowTheTypeAndThePurpose) {
    const std::string plain =
        "<Service><Settings><Name>cron</Name><Type>Win32 Own Process</Type></Settings></Service>";
    const std::string runner = "<Service><Settings><Name>svc</Name><Type>Sprocklet</Type></Settings></Service>";
    const std::string untyped = "<Service><Settings><Name>svc</Name></Settings><Programs/></Service>";
    const std::string noPrograms =
        "d.xml:1: error: the definition has no <Programs>: a service run by sprocklet lists its programs there (an "
        "empty <Programs/> is allowed)\n";
    struct Row {
        const std::string& text;
        bool runnerService;
        std::string findings;
    } rows[] = {
        {plain, false, ""},
        {plain, true,
         "d.xml:1: error: <Type> \"Win32 Own Process\" cannot be installed here: a service run by sprocklet has "
         "<Type>Sprocklet</Type>\n"},
        {runner, false, noPrograms},
        {runner, true, noPrograms},
        {untyped, false, ""},
        {untyped, true,
         "d.xml:1: error: <Settings> has no <Type>: a service run by sprocklet has <Type>Sprocklet</Type>\n"
         "d.xml:1: warning: <Programs> lists no <Program>: the service starts and runs nothing\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text + (row.runnerService ? " (runner service)" : ""));
        EXPECT_EQ(Findings(CheckService(row.text, row.runnerService)), row.findings);
    }
}

// A definition as the central server receives it is a Daemon document on
// one line: its findings are placed by line and column within it. The
// editor shows the same texts without places.
TEST(DefinitionCheck, ADaemonDocumentIsPlacedByColumnAndTheEditorsTextsHaveNoPlaces) {
    const std::string daemon =
        "<Daemon><Definition><Settings><Name>svc</Name><Type>Sprocklet</Type><StartMode>Auto</StartMode></Settings>"
        "<Programs><Program Name=\"p\"><Proces><ProcessPath>/bin/true</ProcessPath></Proces></Program></Programs>"
        "</Definition></Daemon>";
    DefinitionCheck check = DefinitionCheck::Run(daemon.data(), daemon.size(), DefinitionCheck::Root::Daemon, true,
                                                 XmlTextSource::kCharacters);
    EXPECT_EQ(check.Format("submitted definition", DefinitionCheck::Where::LineAndColumn),
              "submitted definition:1:69: error: <StartMode> \"Auto\" is not valid; allowed is one of Boot, System, "
              "Automatic, Delayed, Manual, Disabled; did you mean Automatic?\n"
              "submitted definition:1:117: error: program 'p' has no <Process>: its <ProcessPath> names the program "
              "file to run\n"
              "submitted definition:1:135: warning: <Proces> is not known in <Program> and is ignored; did you mean "
              "<Process>?\n");
    EXPECT_EQ(check.ErrorCount(), 2u);
    EXPECT_EQ(check.WarningCount(), 1u);
    EXPECT_EQ(check.Format("x", DefinitionCheck::Where::Nowhere).substr(0, 28), "error: <StartMode> \"Auto\" is");

    // A file's root sent as a remote definition, and the other way round.
    const std::string service = "<Service><Settings><Name>svc</Name></Settings></Service>";
    check = DefinitionCheck::Run(service.data(), service.size(), DefinitionCheck::Root::Daemon, true,
                                 XmlTextSource::kCharacters);
    EXPECT_EQ(check.Format("s", DefinitionCheck::Where::LineAndColumn),
              "s:1:1: error: the document's root element is <Service>; a definition's is <Daemon>\n");
    check = DefinitionCheck::Run(daemon.data(), daemon.size(), DefinitionCheck::Root::Service, true,
                                 XmlTextSource::kBytes);
    EXPECT_EQ(Findings(check), "d.xml:1: error: the document's root element is <Daemon>; a definition's is <Service>\n");
}

// Text that is not XML is one error placed to the character, whatever the
// places are otherwise given as; what passes is the document decoded from
// the file's encoding (or taken as the characters a remote call carries),
// and the loader is given that text.
TEST(DefinitionCheck, TextThatIsNotXmlIsOneErrorToTheCharacterAndWhatPassesIsDecoded) {
    const std::string bad = "<Service>\n<Settings><Name>a&b</Name></Settings>\n</Service>\n";
    DefinitionCheck check = CheckService(bad);
    const std::string fault = "error: not well-formed XML: a bare & in text; write &amp; for &\n";
    EXPECT_EQ(Findings(check), "d.xml:2:18: " + fault);
    EXPECT_EQ(check.Format("s", DefinitionCheck::Where::LineAndColumn), "s:2:18: " + fault);
    EXPECT_EQ(check.Format("s", DefinitionCheck::Where::Nowhere), fault);
    EXPECT_TRUE(check.Unparsed());
    EXPECT_EQ(check.Text(), "");

    const std::string description = "<Description>caf\xC3\xA9</Description>";
    struct Row {
        std::string what, text;
        XmlTextSource source;
    } rows[] = {
        {"a Latin-1 file", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<Service><Settings><Name>svc</Name>"
                           "<Description>caf\xE9</Description></Settings><Programs/></Service>",
         XmlTextSource::kBytes},
        {"characters declared Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Service><Settings><Name>"
                                        "svc</Name>" + description + "</Settings><Programs/></Service>",
         XmlTextSource::kCharacters},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        check = DefinitionCheck::Run(row.text.data(), row.text.size(), DefinitionCheck::Root::Service, false,
                                     row.source);
        EXPECT_FALSE(check.HasErrors()) << Findings(check);
        EXPECT_NE(check.Text().find("?>\n<Service>"), std::string::npos) << check.Text();
        EXPECT_NE(check.Text().find(description), std::string::npos) << check.Text();
    }
}

// A tab or line end written in an attribute's value is a space, as XML reads
// it, in the program's environment loaded from the checked text; a reference
// to a tab is a tab.
TEST(DefinitionCheck, ABlankWrittenInAnAttributeReachesTheProgramAsASpace) {
    std::string text = WithProgram("<Environment><Variable Name=\"WRITTEN\" Value=\"a\tb\r\nc\" />"
                                   "<Variable Name=\"REFERRED\" Value=\"a&#9;b&#10;c\" /></Environment>");
    DefinitionCheck check = CheckService(text);
    ASSERT_FALSE(check.HasErrors()) << Findings(check);
    Ref<Sprocklet::Service> service = new Sprocklet::Service();
    ASSERT_TRUE(SerializableObject::LoadFromBuffer(check.Text().data(), static_cast<uint32_t>(check.Text().size()),
                                                   service));
    Ref<Sprocklet::EnvironmentVariables> variables = service->GetPrograms()->ItemAt(0)->GetEnvironmentVariables();
    ASSERT_TRUE(variables);
    ASSERT_EQ(variables->GetCount(), 2u);
    EXPECT_EQ(std::string(variables->ItemAt(0)->Value.ToUtf8().GetString()), "a b c");
    EXPECT_EQ(std::string(variables->ItemAt(1)->Value.ToUtf8().GetString()), "a\tb\nc");
}

// Each unknown element is one warning: a document of thousands is reported
// by its first hundred findings and a count of the rest, and still counted
// in full.
TEST(DefinitionCheck, AFloodOfFindingsIsCutToTheFirstHundred) {
    std::string inside;
    for (int i = 0; i < 1000; ++i) inside += "<Extra" + std::to_string(i) + "/>";
    DefinitionCheck check = CheckService(WithProgram(inside));
    EXPECT_FALSE(check.HasErrors());
    EXPECT_EQ(check.WarningCount(), 1000u);
    EXPECT_EQ(check.Problems().size(), DefinitionCheck::kMaxProblems);
    std::string text = Findings(check);
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), "d.xml: 900 more problems are not shown\n");
}

// A name too long to be quoted whole is cut at a character's start; a name
// of bytes that are not UTF-8 (continuation bytes alone, which have no start)
// is refused at its first byte, before anything quotes it.
TEST(DefinitionCheck, ANameThatIsNotUtf8IsQuotedWithoutACharacterCut) {
    struct Row {
        const char* what;
        std::string name;
        std::string finding;
    } rows[] = {
        {"continuation bytes alone", std::string(120, '\xBE') + "findings",
         "d.xml:2:17: error: byte 0xBE is not UTF-8 (the document declares no encoding); declare the file's "
         "encoding (such as <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>) or save the file as UTF-8\n"},
        {"a character cut at the limit", "\\" + std::string(78, 'a') + "\xC3\xA9\xC3\xA9",
         "<Name> \"\\" + std::string(78, 'a') + "...\" is not a valid service name"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string text = "<Service>\n<Settings><Name>" + row.name +
                           "</Name><Type>Sprocklet</Type></Settings>\n<Programs/>\n</Service>\n";
        DefinitionCheck check = CheckService(text);
        EXPECT_TRUE(check.HasErrors());
        EXPECT_NE(Findings(check).find(row.finding), std::string::npos) << Findings(check);
    }
}

// Every definition of examples/ is one a user copies: none has a finding.
TEST(DefinitionCheck, EveryExampleHasNoFinding) {
    std::string folder = std::string(KV_TEST_SOURCE_DIR) + "/../examples";
    int examples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".xml") continue;
        SCOPED_TRACE(entry.path().string());
        ++examples;
        EXPECT_EQ(Findings(CheckService(ReadFile(entry.path().string()))), "");
    }
    EXPECT_GE(examples, 6);
}
