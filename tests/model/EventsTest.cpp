// Events and their actions: kinds by element name, defaults for missing
// fields, the order restored from "Position", and the renumbering on save.
#include <vector>

#include "ModelXml.h"
#include "model/Events.h"
#include "runner/RunnerState.h"

using namespace Sprocklet;
using model_test::Load;
using model_test::LoadElement;
using model_test::Narrow;
using model_test::Print;

namespace {

// The Delay of each Restart action of the event, in list order (the tests
// tell items apart by their Delay).
std::vector<uint32_t> Delays(AbstractEvent* event) {
    // An item that is no Restart gives an empty reference and is listed as 9999, a value that no
    // row expects, so an action of another kind shows up as a difference instead of a null access.
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < event->GetCount(); ++i) {
        auto restart = Ref<Action::Restart>::CastFrom(event->ItemAt(i));
        out.push_back(restart ? restart->Delay : 9999);
    }
    return out;
}

}  // namespace

// The expected orders are those of one forward pass that swaps an item into the slot its Position
// names. For positions 1, 2, 3, 0, slot 0 swaps with slot 1, slot 1 then fits, and slot 2 swaps
// with slot 3, which gives the items 1, 0, 3, 2. With two zeros, the second item is swapped into
// slot 0 and the first moves back. A Position outside the list causes no swap.
TEST(OrderByPosition, SinglePassOfSwaps) {
    struct Row {
        const char* name;
        std::vector<int32_t> positions;  // of items 0, 1, 2... in document order
        std::vector<uint32_t> order;     // the items' document indexes afterwards
    } rows[] = {
        {"in order", {0, 1, 2}, {0, 1, 2}},
        {"two swapped", {1, 0}, {1, 0}},
        {"both zero", {0, 0}, {1, 0}},
        // Positions 1, 2, 3, 0 end as the items of positions 2, 1, 0, 3.
        {"cycle of four is not sorted", {1, 2, 3, 0}, {1, 0, 3, 2}},
        {"beyond the list stays", {7, 1, 2}, {0, 1, 2}},
        {"negative stays", {-5, -1, 2}, {0, 1, 2}},
        {"none", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string xml = "<Crash>";
        // Delay carries the document index, so Delays returns the permutation that loading made
        // and can be compared with the row's order directly.
        for (size_t i = 0; i < row.positions.size(); ++i)
            xml += "<Restart Delay=\"" + std::to_string(i) + "\" Position=\"" + std::to_string(row.positions[i]) +
                   "\"/>";
        xml += "</Crash>";
        Ref<Event::Crash> event = Load<Event::Crash>(xml.c_str());
        ASSERT_TRUE(event);
        std::vector<uint32_t> expected(row.order.begin(), row.order.end());
        EXPECT_EQ(Delays(event.Get()), expected);
    }
}

// Nine child elements give seven items: "crash" fails on its case, and "AbstractEvent" names the
// base class, which creates no item. The other children keep their document order because they
// have no Position.
TEST(Events, KindsByExactElementName) {
    Ref<Events> events = Load<Events>(
        "<Events><Crash/><crash/><HighCPU/><HighMemory/><BeforeProcessStarts/><AfterProcessStarts/>"
        "<BeforeProcessStops/><AfterProcessStops/><AbstractEvent/></Events>");
    ASSERT_TRUE(events);
    const char* expected[] = {"Crash", "HighCPU", "HighMemory", "BeforeProcessStarts", "AfterProcessStarts",
                              "BeforeProcessStops", "AfterProcessStops"};
    // This has to be an ASSERT, since the loop below reads the items 0 to 6 without a further
    // check.
    ASSERT_EQ(events->GetCount(), 7u);
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_STREQ(events->ItemAt(i)->GetClassName(), expected[i]);
        EXPECT_EQ(events->ItemAt(i)->GetOwner(), events.Get());
        // Unlike element names, class names are compared without regard to case here, and the
        // check reaches both the direct base and the one above it.
        EXPECT_TRUE(events->ItemAt(i)->IsKindOf("abstractevent"));
        EXPECT_TRUE(events->ItemAt(i)->IsKindOf("OrderedSerializableObject"));
    }
}

// Position is -1 while the event is only loaded. Saving the owning list numbers its items from 0,
// so the printed text shows 0 although the element had no Position.
TEST(Events, HighCpuDefaultsAndRenumberingOnSave) {
    Ref<Events> events = Load<Events>("<Events><HighCPU/></Events>");
    ASSERT_TRUE(events);
    auto cpu = Ref<Event::HighCPU>::CastFrom(events->ItemAt(0));
    ASSERT_TRUE(cpu);
    EXPECT_EQ(cpu->Percent, 75);
    EXPECT_EQ(cpu->Duration, 300);
    EXPECT_EQ(cpu->Position, -1);
    EXPECT_EQ(cpu->GetCount(), 0u);
    EXPECT_EQ(Print(events.Get()), "<Events><HighCPU Percent=\"75\" Duration=\"300\" Position=\"0\" /></Events>");
}

// The first event mixes an attribute with a child element, and the second uses attributes alone. A
// missing field takes its default (Maximum 0, Duration 300), while a field that is present but
// unreadable, such as Percent "abc", becomes 0.
TEST(Events, HighMemoryFieldsFromAttributesOrElements) {
    Ref<Events> events = Load<Events>(
        "<Events><HighMemory Percent=\"50\"><Duration>60</Duration></HighMemory>"
        "<HighMemory Maximum=\"512\" Percent=\"abc\"/></Events>");
    ASSERT_TRUE(events);
    auto first = Ref<Event::HighMemory>::CastFrom(events->ItemAt(0));
    auto second = Ref<Event::HighMemory>::CastFrom(events->ItemAt(1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Percent, 50);
    EXPECT_EQ(first->Maximum, 0);
    EXPECT_EQ(first->Duration, 60);
    EXPECT_EQ(second->Maximum, 512);
    EXPECT_EQ(second->Percent, 0);  // not a number: 0, not the default
    // Each load starts a fresh memory counter whose window is the Duration.
    ASSERT_TRUE(RunnerState::MemoryCounterOf(*first) && RunnerState::MemoryCounterOf(*second));
    EXPECT_EQ(RunnerState::MemoryCounterOf(*first)->GetWindow(), 60u);
    EXPECT_EQ(RunnerState::MemoryCounterOf(*second)->GetWindow(), 300u);
    // Both source forms are written back as attributes, so the Duration that was read from a child
    // element appears as an attribute here.
    EXPECT_EQ(Print(events.Get()),
              "<Events><HighMemory Percent=\"50\" Maximum=\"0\" Duration=\"60\" Position=\"0\" />"
              "<HighMemory Percent=\"0\" Maximum=\"512\" Duration=\"300\" Position=\"1\" /></Events>");
    // Holding the old counter keeps it alive across the second load. A new counter can then not
    // reuse its address, which would make the comparison below meaningless.
    Ref<Counters::Memory> before = RunnerState::MemoryCounterOf(*first);
    ASSERT_TRUE(model_test::LoadElement(first.Get(), "<HighMemory Duration=\"120\"/>"));
    EXPECT_NE(RunnerState::MemoryCounterOf(*first), before);
    EXPECT_EQ(RunnerState::MemoryCounterOf(*first)->GetWindow(), 120u);
    // An event that was never loaded has no counter yet. The temporary reference lives until the
    // end of the full expression, so dereferencing it inside the call is valid.
    EXPECT_FALSE(RunnerState::MemoryCounterOf(*Ref<Event::HighMemory>(new Event::HighMemory())));
}

// The Crash added beforehand must be gone after the load: the count is 2, not 3. The two loaded
// items then trade places, because their positions are 1 and 0.
TEST(Events, ListIsOrderedByPositionAndEmptiedOnLoad) {
    Ref<Events> events = new Events();
    events->Add(Event::Crash::Create(events.Get()));
    ASSERT_TRUE(LoadElement(events.Get(), "<Events><Crash Position=\"1\"/><HighCPU Position=\"0\"/></Events>"));
    ASSERT_EQ(events->GetCount(), 2u);
    EXPECT_STREQ(events->ItemAt(0)->GetClassName(), "HighCPU");
    EXPECT_STREQ(events->ItemAt(1)->GetClassName(), "Crash");
    // A null element makes the load fail, yet the list is emptied all the same. Callers can't
    // count on the old items after a failed load, unlike the fields of a single action or event.
    EXPECT_FALSE(events->Load(nullptr));
    EXPECT_EQ(events->GetCount(), 0u);
}

// Both Restart positions are 5, beyond a list of three, and ShutdownService has none, so the
// document order stays. Saving then writes 0, 1, 2 in place of the loaded values. The Crash itself
// is printed without an owning list and therefore keeps its -1.
TEST(Events, SaveRenumbersActionsInListOrder) {
    Ref<Event::Crash> crash = Load<Event::Crash>(
        "<Crash><Restart Delay=\"1\" Position=\"5\"/><Restart Delay=\"2\" Position=\"5\"/>"
        "<ShutdownService/></Crash>");
    ASSERT_TRUE(crash);
    EXPECT_EQ(Print(crash.Get()),
              "<Crash Position=\"-1\"><Restart Delay=\"1\" Position=\"0\" /><Restart Delay=\"2\" Position=\"1\" />"
              "<ShutdownService Position=\"2\" /></Crash>");
    // Printed text loads back to the same text.
    std::string again = Print(crash.Get());
    // The positions in the text are now 0, 1, 2 and agree with the order of the items, so this
    // load moves nothing and the second print can match exactly.
    Ref<Event::Crash> copy = Load<Event::Crash>(again.c_str());
    ASSERT_TRUE(copy);
    EXPECT_EQ(Print(copy.Get()), again);
}

// CreateItem returns the very object passed as the default, both for a name that loading knows and
// for a null name. Events and their actions behave alike in this.
TEST(Events, CreateItemGivesTheDefault) {
    Ref<Events> events = new Events();
    Ref<AbstractEvent> def = new Event::Crash();
    EXPECT_EQ(events->CreateItem("Crash", def), def);
    EXPECT_EQ(events->CreateItem(nullptr, def), def);
    Ref<Event::Crash> crash = new Event::Crash();
    Ref<AbstractEventAction> action = new Action::Restart();
    EXPECT_EQ(crash->CreateItem("Restart", action), action);
}

// The table fixes the order of the written attributes and the values of missing ones. A priority
// may come back under another name: "Lowest" is written as Idle, "time critical" as Realtime, and
// the unknown "Turbo" as Normal. An empty AffinityMask element stands for the default mask, so it
// is written whether the mask was missing or empty.
TEST(Actions, DefaultsAndWrittenForms) {
    struct Row {
        const char* input;
        const char* printed;
    } rows[] = {
        {"<Restart/>", "<Restart Delay=\"0\" Position=\"-1\" />"},
        {"<Restart><Delay>2500</Delay></Restart>", "<Restart Delay=\"2500\" Position=\"-1\" />"},
        {"<ShutdownService Position=\"3\"/>", "<ShutdownService Position=\"3\" />"},
        {"<SendEmail Account=\"ops\" Subject=\"down\"/>",
         "<SendEmail Account=\"ops\" To=\"\" Cc=\"\" Bcc=\"\" Subject=\"down\" Message=\"\" MessageTemplate=\"\" "
         "Position=\"-1\" />"},
        {"<AdjustProcess Priority=\"High\"/>",
         "<AdjustProcess Priority=\"High\" Position=\"-1\"><AffinityMask /></AdjustProcess>"},
        {"<AdjustProcess AffinityMask=\"3\"/>",
         "<AdjustProcess Priority=\"Normal\" Position=\"-1\"><AffinityMask>3</AffinityMask></AdjustProcess>"},
        {"<AdjustProcess Priority=\"Lowest\"/>",
         "<AdjustProcess Priority=\"Idle\" Position=\"-1\"><AffinityMask /></AdjustProcess>"},
        {"<AdjustProcess><Priority>time critical</Priority><AffinityMask></AffinityMask></AdjustProcess>",
         "<AdjustProcess Priority=\"Realtime\" Position=\"-1\"><AffinityMask /></AdjustProcess>"},
        {"<AdjustProcess Priority=\"Turbo\"/>",
         "<AdjustProcess Priority=\"Normal\" Position=\"-1\"><AffinityMask /></AdjustProcess>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        // The action is wrapped in a Crash so that it is created from its element name and gets an
        // owner, as it would in a full document.
        std::string xml = std::string("<Crash>") + row.input + "</Crash>";
        Ref<Event::Crash> crash = Load<Event::Crash>(xml.c_str());
        ASSERT_TRUE(crash);
        ASSERT_EQ(crash->GetCount(), 1u);
        // Printing the item by itself bypasses the renumbering done by the event, so Position
        // shows the loaded value, or -1 if there was none.
        std::string printed = Print(crash->ItemAt(0).Get());
        EXPECT_EQ(printed, row.printed);
        EXPECT_EQ(crash->ItemAt(0)->GetOwner(), crash.Get());
    }
}

// These are the numbers behind the names in the table above: High is 0x80 and the default Normal
// is 0x20. Without an AffinityMask the field has its 64 bits set, which is the value written as an
// empty element.
TEST(Actions, AdjustProcessValues) {
    Ref<Event::Crash> crash =
        Load<Event::Crash>("<Crash><AdjustProcess Priority=\"High\"/><AdjustProcess AffinityMask=\"3\"/></Crash>");
    ASSERT_TRUE(crash);
    auto high = Ref<Action::AdjustProcess>::CastFrom(crash->ItemAt(0));
    auto mask = Ref<Action::AdjustProcess>::CastFrom(crash->ItemAt(1));
    ASSERT_TRUE(high && mask);
    EXPECT_EQ(high->Priority, 0x80u);
    EXPECT_EQ(high->AffinityMask, ~0ull);
    EXPECT_EQ(mask->Priority, 0x20u);
    EXPECT_EQ(mask->AffinityMask, 3u);
}

// Markup characters, quotes and a letter outside ASCII must survive being written into attributes
// and parsed again. The mail is printed under an explicit name and then wrapped in a Crash, so
// reading it back goes through the creation by element name.
TEST(Actions, SendEmailFieldsKeepTheirOrderAndText) {
    Ref<Action::SendEmail> mail = new Action::SendEmail();
    mail->Account = L"ops";
    mail->To = L"a@example.org";
    mail->Subject = L"Dienst gestoppt \u00e4";
    mail->Message = L"<b>&\"quoted\"";
    std::string printed = model_test::PrintAs(mail.Get(), "SendEmail");
    Ref<Event::Crash> crash = Load<Event::Crash>(("<Crash>" + printed + "</Crash>").c_str());
    ASSERT_TRUE(crash);
    auto back = Ref<Action::SendEmail>::CastFrom(crash->ItemAt(0));
    ASSERT_TRUE(back);
    EXPECT_EQ(Narrow(back->GetSubject()), Narrow(mail->Subject));
    EXPECT_EQ(Narrow(back->Message), "<b>&\"quoted\"");
    EXPECT_EQ(Narrow(back->To), "a@example.org");
    // Cc was never set. It is written as an empty attribute and must come back as empty text.
    EXPECT_TRUE(back->Cc.IsEmpty());
}

// The lower-case "process" is skipped, which leaves two of the three children. The path is
// accepted as a child element in the first Process and as an attribute in the second.
TEST(Actions, RunProgramsLoadsOnlyProcessChildren) {
    Ref<Event::Crash> crash = Load<Event::Crash>(
        "<Crash><RunPrograms><Process><ProcessPath>/bin/a</ProcessPath></Process><process/>"
        "<Process ProcessPath=\"/bin/b\"/></RunPrograms></Crash>");
    ASSERT_TRUE(crash);
    auto run = Ref<Action::RunPrograms>::CastFrom(crash->ItemAt(0));
    ASSERT_TRUE(run);
    ASSERT_EQ(run->GetCount(), 2u);
    EXPECT_EQ(Narrow(run->ItemAt(0)->ProcessPath), "/bin/a");
    EXPECT_EQ(Narrow(run->ItemAt(1)->ProcessPath), "/bin/b");
    EXPECT_EQ(run->ItemAt(1)->GetOwner(), run.Get());
    std::string printed = Print(run.Get());
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The printed text is added to the failure message because the find result alone says
    // little.
    EXPECT_EQ(printed.rfind("<RunPrograms Position=\"-1\"><Process><ProcessPath>/bin/a</ProcessPath>", 0), 0u)
        << printed;
    Ref<Action::RunPrograms> copy = Load<Action::RunPrograms>(printed.c_str());
    ASSERT_TRUE(copy);
    EXPECT_EQ(Print(copy.Get()), printed);
}

// A null element is reported as a failure, and the check comes before any field is reset: Delay
// stays 7 instead of returning to its default 0.
TEST(Actions, NullElementsFailAndChangeNothing) {
    Ref<Action::Restart> restart = new Action::Restart();
    restart->Delay = 7;
    EXPECT_FALSE(restart->Load(nullptr));
    EXPECT_EQ(restart->Delay, 7u);
    Ref<Action::AdjustProcess> adjust = new Action::AdjustProcess();
    EXPECT_FALSE(adjust->Load(nullptr));
    Ref<Event::HighCPU> cpu = new Event::HighCPU();
    EXPECT_FALSE(cpu->Load(nullptr));
}
