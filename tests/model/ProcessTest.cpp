// Process settings: child elements in order, enumerations by name, the
// affinity mask's empty form, and the owned Redirection.
#include "ModelXml.h"
#include "model/ProcessSettings.h"
#include "runner/RunnerState.h"

using namespace Sprocklet;
using model_test::Load;
using model_test::Narrow;
using model_test::Print;

// A new process writes its fields as child elements even when they hold defaults, with two special
// cases: the full affinity mask becomes an empty element, and a missing Redirection is left out.
TEST(Process, DefaultsAreWrittenInOrder) {
    Ref<Process> p = new Process();
    EXPECT_TRUE(RunnerState::ProcessObjectOf(*p));  // an unstarted process object
    EXPECT_FALSE(RunnerState::MemoryCounterOf(*p));
    EXPECT_EQ(Print(p.Get()),
              "<Process><ProcessPath></ProcessPath><StartupPath></StartupPath><StartupParameters></StartupParameters>"
              "<ProcessGroup></ProcessGroup>"
              "<ConsoleApp>false</ConsoleApp><ShowWindow>Show</ShowWindow><AffinityMask />"
              "<Priority>Normal</Priority><ThreadPriority>Normal</ThreadPriority></Process>");
    // The temporary string from Print lives until the end of this statement, so its c_str is valid
    // for the whole load.
    Ref<Process> back = Load<Process>(Print(p.Get()).c_str());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ShowWindow, 5);
    // The empty AffinityMask element must read back as the full mask. Reading it as 0 would leave
    // a process without a single processor bit.
    EXPECT_EQ(back->AffinityMask, ~0ull);
    EXPECT_EQ(back->Priority, 0x20u);
    EXPECT_EQ(back->ThreadPriority, 0);
    EXPECT_FALSE(back->Redirection);
}

// Names match without regard to case, and a text that is no known name gives the default: "Hidden"
// becomes Show (5), and the thread priority "3" becomes 0 because numbers aren't read. "Time
// Critical" depends on the field: as Priority it is 0x100 and is written as Realtime, as
// ThreadPriority it is 15 and keeps its name.
TEST(Process, EnumerationsByName) {
    struct Row {
        const char* xml;
        int32_t show;
        uint32_t priority;
        int32_t thread;
        const char* written;  // ShowWindow, Priority, ThreadPriority as written back
    } rows[] = {
        {"<ShowWindow>hide</ShowWindow>", 0, 0x20, 0, "Hide|Normal|Normal"},
        {"<ShowWindow>Hidden</ShowWindow>", 5, 0x20, 0, "Show|Normal|Normal"},
        {"<ShowWindow>force minimized</ShowWindow>", 11, 0x20, 0, "Force Minimized|Normal|Normal"},
        {"<Priority>Lowest</Priority>", 5, 0x40, 0, "Show|Idle|Normal"},
        {"<Priority>Time Critical</Priority>", 5, 0x100, 0, "Show|Realtime|Normal"},
        {"<Priority>below normal</Priority><ThreadPriority>Time Critical</ThreadPriority>", 5, 0x4000, 15,
         "Show|Below Normal|Time Critical"},
        {"<ThreadPriority>Idle</ThreadPriority>", 5, 0x20, -15, "Show|Normal|Idle"},
        {"<ThreadPriority>3</ThreadPriority>", 5, 0x20, 0, "Show|Normal|Normal"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xml);
        std::string xml = std::string("<Process>") + row.xml + "</Process>";
        Ref<Process> p = Load<Process>(xml.c_str());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->ShowWindow, row.show);
        EXPECT_EQ(p->Priority, row.priority);
        EXPECT_EQ(p->ThreadPriority, row.thread);
        // The names are taken from the loaded numbers and not from the input, so an alias such as
        // "Lowest" shows the name that a save would use, here Idle.
        std::string written = std::string(Process::ShowWindowToString(p->ShowWindow)) + "|" +
                              Process::PriorityToString(p->Priority) + "|" +
                              Process::ThreadPriorityToString(p->ThreadPriority);
        EXPECT_EQ(written, row.written);
    }
    // Values without a name are written with the default name.
    EXPECT_STREQ(Process::ShowWindowToString(1), "Show");
    // The number 3 has no name among the thread priorities, so saving such a value would replace
    // it by Normal.
    EXPECT_STREQ(Process::ThreadPriorityToString(3), "Normal");
    EXPECT_STREQ(Process::PriorityToString(0x1234), "Normal");
}

// ProcessGroup and ConsoleApp come from attributes, the other fields from child elements. Saving
// writes them all as elements in the fixed order, turns "1" into "true" and escapes the quotes in
// the parameters.
TEST(Process, FieldsFromElementsOrAttributes) {
    const char* xml =
        "<Process ProcessGroup=\"jobs\" ConsoleApp=\"1\"><ProcessPath>/usr/bin/env</ProcessPath>"
        "<StartupPath>/srv</StartupPath><StartupParameters>-i A=\"b c\"</StartupParameters>"
        "<AffinityMask>5</AffinityMask></Process>";
    Ref<Process> p = Load<Process>(xml);
    ASSERT_TRUE(p);
    EXPECT_EQ(Narrow(p->ProcessPath), "/usr/bin/env");
    EXPECT_EQ(Narrow(p->StartupPath), "/srv");
    EXPECT_EQ(Narrow(p->StartupParameters), "-i A=\"b c\"");
    EXPECT_EQ(Narrow(p->ProcessGroup), "jobs");
    EXPECT_TRUE(p->ConsoleApp);
    EXPECT_EQ(p->AffinityMask, 5u);
    const char* printed =
        "<Process><ProcessPath>/usr/bin/env</ProcessPath><StartupPath>/srv</StartupPath>"
        "<StartupParameters>-i A=&quot;b c&quot;</StartupParameters><ProcessGroup>jobs</ProcessGroup>"
        "<ConsoleApp>true</ConsoleApp><ShowWindow>Show</ShowWindow><AffinityMask>5</AffinityMask>"
        "<Priority>Normal</Priority><ThreadPriority>Normal</ThreadPriority></Process>";
    EXPECT_EQ(Print(p.Get()), printed);
    // Loading the written form and printing it again must give the same text, so repeated saves
    // don't alter a document.
    Ref<Process> again = Load<Process>(printed);
    ASSERT_TRUE(again);
    EXPECT_EQ(Print(again.Get()), printed);
}

TEST(Process, RedirectionIsOwnedAndKeptWhenMissing) {
    Ref<Process> p = Load<Process>(
        "<Process><Redirection><StandardOutput><Network Address=\"h\" Port=\"9\"/></StandardOutput>"
        "</Redirection></Process>");
    ASSERT_TRUE(p);
    Ref<Redirection> r = p->GetRedirection();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetOwner(), p.Get());
    std::string printed = Print(p.Get());
    // The closing Process tag is part of the searched text, which proves that Redirection is the
    // last child and that its unset streams aren't written.
    EXPECT_NE(printed.find("<Redirection><StandardOutput><Network Address=\"h\" Port=\"9\" /></StandardOutput>"
                           "</Redirection></Process>"),
              std::string::npos)
        << printed;

    // This document has no Redirection element. The existing object must stay, and the comparison
    // is by identity, so an equal but newly made one would fail.
    ASSERT_TRUE(model_test::LoadElement(p.Get(), "<Process><ProcessPath>x</ProcessPath></Process>"));
    EXPECT_EQ(p->GetRedirection(), r);
    EXPECT_EQ(Narrow(p->ProcessPath), "x");

    p->ShowWindow = 3;
    // The value 3 differs from the default 5, so a load that reset the fields before checking for
    // null would be noticed.
    EXPECT_FALSE(p->Load(nullptr));
    EXPECT_EQ(p->ShowWindow, 3);
}
