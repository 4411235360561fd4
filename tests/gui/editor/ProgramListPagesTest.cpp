// The events, redirection and schedules pages of a program, each in a plain
// host window: loaded from a program, edited through the sub-dialogs
// (answered from the event loop) and saved, with the program compared
// through its XML.
#include <QGroupBox>
#include <QTabWidget>

#include "gui/dialogs/ActionDlg.h"
#include "gui/dialogs/EventDlg.h"
#include "gui/dialogs/OutputDlgs.h"
#include "gui/dialogs/ScheduleDlg.h"
#include "gui/editor/ProgramListPages.h"
#include "tests/gui/editor/EditorTestSupport.h"

using namespace editortest;
using namespace Sprocklet;

namespace {

// Two strings from this compare a program before and after a save, so a change in a part that no
// single expectation names still shows up.
std::string XmlOf(SerializableObject* object) { return SerializableObject::SaveToString(object, true).GetString(); }

// The program has a name and a process but no events, redirection or schedules set. Tests that
// expect a save to leave those null depend on this, so set a collection in the test that needs it
// and not here.
Ref<Program> NewProgram() {
    Ref<Program> program = new Program();
    program->Name = L"Web";
    Ref<Process> process = new Process();
    process->ProcessPath = L"/usr/bin/web";
    program->SetProcess(process);
    return program;
}

// Adds the actions in the order given, which is the order the page shows the chain in, and hands
// the same event back so the call can sit inside events->Add(). An empty list gives an event
// without actions.
Ref<AbstractEvent> EventWith(Ref<AbstractEvent> event, std::vector<Ref<AbstractEventAction>> actions) {
    for (auto& a : actions) event->Add(a);
    return event;
}

// Reads the rows from top to bottom, so comparing the result with a whole vector checks the row
// count and the order in one step.
std::vector<std::string> Column(CListViewEx* list, int column) {
    std::vector<std::string> texts;
    for (int row = 0; row < list->GetItemCount(); ++row) texts.push_back(Text(list->GetItemText(row, column)));
    return texts;
}

// Clears the old selection first, so that afterwards exactly the given rows are selected. Without
// it, rows from an earlier step would still be selected and would be moved or deleted too.
void Select(CListViewEx* list, std::vector<int> rows) {
    list->clearSelection();
    for (int row : rows) list->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
}

}  // namespace

// ---- events ----

TEST(EventsPage, ListsEventsWithTheirActionChainsAndSavesTheRowOrder) {
    ScriptedPrompter prompter;
    Ref<Program> program = NewProgram();
    Ref<Events> events = Events::Create(program.Get());
    events->Add(EventWith(new Event::Crash(), {new Action::Restart(), new Action::SendEmail()}));
    events->Add(EventWith(new Event::HighCPU(), {}));
    events->Add(EventWith(new Event::AfterProcessStops(), {new Action::ShutdownService()}));
    events->Add(EventWith(new Event::BeforeProcessStarts(), {new Action::Restart()}));
    program->SetEvents(events);
    // Taken before the page exists, so a change made by loading the program would show in the
    // comparison as well as one made by saving it.
    std::string before = XmlOf(program.Get());

    Ref<CPropPageProgramEvents> page = new CPropPageProgramEvents(program);
    PageHost host(page);
    host.show();
    CEventsListView* list = page->GetList();
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"Process Crashes", "High CPU Activity",
                                                          "After Process Stops", "Before Process Starts"}));
    EXPECT_EQ(Text(list->GetItemText(0, 1)), "Restart Process -> Send Email");
    EXPECT_EQ(Text(list->GetItemText(1, 1)), "No Actions Defined");
    // Nothing is selected yet, and these four buttons act on selected rows. Create New is left out
    // because it needs no selection.
    for (int id : {IDC_LIST_MODIFY, IDC_LIST_DELETE, IDC_LIST_UP, IDC_LIST_DOWN})
        EXPECT_FALSE(page->Control(id)->isEnabled());
    Shot(&host, "events-page");

    // Saved untouched: the program is as it was.
    ASSERT_TRUE(page->Save());
    EXPECT_EQ(XmlOf(program.Get()), before);

    // Down with rows 1 and 2 of four moves them to 2 and 3, still selected.
    Select(list, {1, 2});
    // Modify works on a single row, so two selected rows disable it, while moving takes a block of
    // rows.
    EXPECT_FALSE(page->Control(IDC_LIST_MODIFY)->isEnabled());
    EXPECT_TRUE(page->Control(IDC_LIST_DOWN)->isEnabled());
    Click(host.Window(), IDC_LIST_DOWN);
    // Rows were Crash, HighCPU, AfterStops, BeforeStarts. The block at 1 and 2 goes down by one,
    // and the row that was below it, BeforeStarts, comes up to row 1.
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"Process Crashes", "Before Process Starts",
                                                          "High CPU Activity", "After Process Stops"}));
    // The selection has to follow the moved rows: the next click on Down relies on 2 and 3 being
    // selected, 3 being the last row.
    EXPECT_EQ(list->GetSelectedItems(), (std::vector<int>{2, 3}));
    // With the last row among them, Down moves nothing; with the first, Up.
    Click(host.Window(), IDC_LIST_DOWN);
    Select(list, {0, 2});
    Click(host.Window(), IDC_LIST_UP);
    // That row 2 stayed where it was as well shows in the saved order at the end, where
    // BeforeProcessStarts still comes before HighCPU.
    EXPECT_EQ(Text(list->GetItemText(0, 0)), "Process Crashes");

    // A double click edits the row: the event editor turns it into a memory
    // event, keeping its place.
    OnNextModal([](QWidget* modal) {
        auto* combo = Control<QComboBox>(modal, CEventDlg::IDC_TYPE);
        // The type is picked by its shown text, so the test does not depend on the order of the
        // entries in the combo box.
        combo->setCurrentIndex(combo->findText("High Memory Consumption"));
        Click(modal, IDC_KIND_OK);
        // If OK is refused the editor stays open and the call that opened it would not return.
        // Cancel closes it, and the test then fails on the row text instead of hanging.
        if (modal->isVisible()) Click(modal, IDC_KIND_CANCEL);
    });
    // Row 3 holds AfterProcessStops since the move. The answer is set up before this line because
    // the modal editor runs inside the emit, which returns once the editor is closed.
    emit static_cast<QAbstractItemView*>(list)->activated(list->model()->index(3, 0));
    EXPECT_EQ(Text(list->GetItemText(3, 0)), "High Memory Consumption");
    // The action belonged to the AfterProcessStops event, so this shows that changing the event's
    // type keeps its actions.
    EXPECT_EQ(Text(list->GetItemText(3, 1)), "Shutdown Service");

    // Delete the first after one confirmation.
    Select(list, {0});
    // The answer must be in place before the click, because the question is asked while the click
    // is being handled.
    prompter.answers = {IDYES};
    Click(host.Window(), IDC_LIST_DELETE);
    // One box in total also means that the moves and the edit before it asked nothing.
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Are you sure you want to delete the selected event(s)?");
    EXPECT_EQ(prompter.boxes[0].caption, "Confirm Delete");

    ASSERT_TRUE(page->Save());
    Ref<Events> saved = program->GetEvents();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->GetCount(), 3u);
    // After the move, the edit and the deletion of Crash the rows are BeforeProcessStarts, HighCPU
    // and HighMemory. Class names are compared, not row texts, so this checks the saved objects
    // themselves.
    EXPECT_TRUE(Object::NameEquals(saved->ItemAt(0)->GetClassName(), "BeforeProcessStarts"));
    EXPECT_TRUE(Object::NameEquals(saved->ItemAt(1)->GetClassName(), "HighCPU"));
    EXPECT_TRUE(Object::NameEquals(saved->ItemAt(2)->GetClassName(), "HighMemory"));
    // The old collection was not changed.
    EXPECT_EQ(events->GetCount(), 4u);
}

TEST(EventsPage, CreatingAnEventGoesThroughBothNestedEditors) {
    Ref<Program> program = NewProgram();
    Ref<CPropPageProgramEvents> page = new CPropPageProgramEvents(program);
    PageHost host(page);
    host.show();
    EXPECT_EQ(page->GetList()->GetItemCount(), 0);
    // Empty and untouched: still no events collection.
    ASSERT_TRUE(page->Save());
    EXPECT_FALSE(program->GetEvents());

    // Event editor -> Create New -> action editor (restart after 250 ms) -> OK -> OK.
    OnModals({[](QWidget* events) {
                  // The answer for the inner dialog is set from within the outer one, before the
                  // click on Create that opens the action editor and waits for it to close.
                  OnNextModal([](QWidget* action) {
                      Type(action, CActionPropPageRestartProcess::IDC_DELAY, "250");
                      Click(action, IDC_KIND_OK);
                  });
                  Click(events, CEventDlg::IDC_CREATE);
                  // OK comes after the action editor has closed, so the event already holds its
                  // action when it is accepted.
                  Click(events, IDC_KIND_OK);
                  if (events->isVisible()) Click(events, IDC_KIND_CANCEL);
              }});
    Click(host.Window(), IDC_LIST_CREATE);
    ASSERT_EQ(page->GetList()->GetItemCount(), 1);
    // No action type was chosen in the script, so this is also the type the action editor starts
    // with.
    EXPECT_EQ(Text(page->GetList()->GetItemText(0, 1)), "Restart Process");
    // A cancelled event editor adds nothing.
    OnNextModal([](QWidget* events) { Click(events, IDC_KIND_CANCEL); });
    Click(host.Window(), IDC_LIST_CREATE);
    EXPECT_EQ(page->GetList()->GetItemCount(), 1);
    ASSERT_TRUE(page->Save());
    ASSERT_TRUE(program->GetEvents());
    ASSERT_EQ(program->GetEvents()->GetCount(), 1u);
    Ref<AbstractEvent> event = program->GetEvents()->ItemAt(0);
    ASSERT_EQ(event->GetCount(), 1u);
    // The text typed into the innermost dialog has passed through the action, the event and the
    // page's save to arrive as a number.
    EXPECT_EQ(Ref<Action::Restart>::CastFrom(event->ItemAt(0))->Delay, 250u);
}

// ---- redirection ----

TEST(RedirectionPage, TwoListsOnTabsAndANewRedirectionOnlyWhenChanged) {
    ScriptedPrompter prompter;
    Ref<Program> program = NewProgram();
    Ref<Redirection> redirection = new Redirection();
    Ref<StdOut> out = StdOut::Create(redirection.Get());
    Ref<Output::File> first = new Output::File();
    first->Path = L"/var/log/one.log";
    first->Append = true;
    // Two rules, so that the rotation column has something to join: they appear as "Size or Date",
    // in the order added. The second file gets no rotation list and shows an empty cell.
    first->RotateOn = Output::File::Rotation::Create(first.Get());
    first->RotateOn->Add(Ref<RotationRule>(new Output::Rotations::Size()));
    first->RotateOn->Add(Ref<RotationRule>(new Output::Rotations::Date()));
    Ref<Output::File> second = new Output::File();
    second->Path = L"/var/log/two.log";
    Ref<Output::Network> net = new Output::Network();
    net->Address = L"10.1.1.1";
    out->Add(first);
    out->Add(second);
    out->Add(net);
    redirection->SetStandardOutput(out);
    // The page has no tab for standard input. It is set here so that the end of the test can check
    // that a save carries it over.
    redirection->SetStandardInput(StdIn::Create(redirection.Get()));
    program->GetProcess()->SetRedirection(redirection);
    std::string before = XmlOf(program.Get());

    Ref<CPropPageProgramRedirection> page = new CPropPageProgramRedirection(program);
    PageHost host(page);
    host.show();
    EXPECT_EQ(page->GetTabs()->tabText(0), "Standard Out");
    EXPECT_EQ(page->GetTabs()->tabText(1), "Standard Error");
    CRedirectionListView* list = page->GetOutputList();
    ASSERT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"File", "File", "Network"}));
    EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"/var/log/one.log", "/var/log/two.log", ""}));
    // The second file never sets Append and shows "No", while a network output leaves the cell
    // empty.
    EXPECT_EQ(Column(list, 2), (std::vector<std::string>{"Yes", "No", ""}));
    EXPECT_EQ(Column(list, 3), (std::vector<std::string>{"Size or Date", "", ""}));
    EXPECT_EQ(page->GetErrorList()->GetItemCount(), 0);
    ExpectWholeTexts(list);
    Shot(&host, "redirection-page");
    ASSERT_TRUE(page->Save());
    EXPECT_EQ(XmlOf(program.Get()), before);

    // Modify with two rows selected does nothing; Delete removes both after one question.
    Select(list, {0, 1});
    EXPECT_FALSE(page->Control(IDC_LIST_MODIFY)->isEnabled());
    prompter.answers = {IDYES};
    Click(host.Window(), IDC_LIST_DELETE);
    EXPECT_EQ(prompter.boxes.back().text, "Are you sure you want to delete the selected redirections(s)?");
    // Removing row 0 moves the second file up to row 0. Deleting rows 0 and then 1 by their old
    // numbers would take Network and leave a File, which this comparison would catch.
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"Network"}));

    // Create New acts on the tab shown: Standard Error.
    page->GetTabs()->setCurrentIndex(1);
    OnNextModal([](QWidget* modal) {
        Type(modal, CRedirectionPropPageFile::IDC_PATH, "/var/log/err.log");
        Click(modal, IDC_KIND_OK);
    });
    Click(host.Window(), IDC_LIST_CREATE);
    ASSERT_EQ(page->GetErrorList()->GetItemCount(), 1);
    // This is still the Standard Out list, so the new row went to the shown tab alone.
    EXPECT_EQ(list->GetItemCount(), 1);
    ASSERT_TRUE(page->Save());
    Ref<Redirection> saved = program->GetProcess()->GetRedirection();
    ASSERT_TRUE(saved);
    // The pointers are compared: a changed page puts a new Redirection on the process instead of
    // editing the one it was loaded from.
    EXPECT_NE(saved.Get(), redirection.Get());
    ASSERT_EQ(saved->GetStandardOutput()->GetCount(), 1u);
    // The untouched network output is the same object as before, not a copy. The cast only brings
    // both pointers to the same type.
    EXPECT_EQ(saved->GetStandardOutput()->ItemAt(0).Get(), static_cast<AbstractOutput*>(net.Get()));
    ASSERT_EQ(saved->GetStandardError()->GetCount(), 1u);
    Ref<Output::File> err = Ref<Output::File>::CastFrom(saved->GetStandardError()->ItemAt(0));
    // Stops the test here if the output is not a file, before the lines below use the pointer.
    ASSERT_TRUE(err);
    EXPECT_EQ(Text(err->Path), "/var/log/err.log");
    // No rotation list was added to the new file output; the input stays the one it had.
    EXPECT_FALSE(err->RotateOn);
    EXPECT_EQ(saved->GetStandardInput().Get(), redirection->GetStandardInput().Get());
}

TEST(RedirectionPage, AProcessWithoutRedirectionGetsNoneUntilAnOutputIsAdded) {
    Ref<Program> program = NewProgram();
    Ref<CPropPageProgramRedirection> page = new CPropPageProgramRedirection(program);
    PageHost host(page);
    host.show();
    EXPECT_EQ(page->GetOutputList()->GetItemCount(), 0);
    ASSERT_TRUE(page->Save());
    EXPECT_FALSE(program->GetProcess()->GetRedirection());
    OnNextModal([](QWidget* modal) {
        // No tab is chosen in this test, so the output goes to the first one, Standard Out, as the
        // counts below confirm.
        Type(modal, CRedirectionPropPageFile::IDC_PATH, "out.txt");
        Click(modal, IDC_KIND_OK);
    });
    Click(host.Window(), IDC_LIST_CREATE);
    ASSERT_TRUE(page->Save());
    Ref<Redirection> saved = program->GetProcess()->GetRedirection();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->GetStandardOutput()->GetCount(), 1u);
    // Once a redirection is created its standard error collection exists too, though empty, while
    // standard input stays null.
    EXPECT_EQ(saved->GetStandardError()->GetCount(), 0u);
    EXPECT_FALSE(saved->GetStandardInput());
}

// ---- schedules ----

TEST(SchedulesPage, RowsShowTheThreeTextsAndSavingKeepsEnabled) {
    ScriptedPrompter prompter;
    Ref<Program> program = NewProgram();
    Ref<Schedules> schedules = Schedules::Create(program.Get());
    Ref<Schedule::Weekly> weekly = new Schedule::Weekly();
    weekly->Description = L"off";
    // Switched off so that the end of the test can tell whether the editor or the save turned it
    // on again.
    weekly->Enabled = false;
    weekly->Every = 2;
    // 42 is 2 + 8 + 32, bits 1, 3 and 5, which the row shows as Mo,We,Fr.
    weekly->Days = 42;
    Ref<Schedule::Monthly> monthly = new Schedule::Monthly();
    monthly->Description = L"month";
    // Bits 0, 1, 2 and 14 are set. Bit n stands for day n + 1, giving days 1, 2, 3 and 15, and the
    // row joins the run into "1-3,15".
    monthly->Days = 0x4007;
    monthly->StartTime = CTime(3600);
    // The widest texts a row can have: both dates of its range.
    monthly->StartDate = CDateTime(static_cast<uint64_t>(1796083200));  // 2026-12-01
    monthly->EndDate = CDateTime(static_cast<uint64_t>(1806451200));    // 2027-03-31
    schedules->Add(weekly);
    schedules->Add(monthly);
    program->SetSchedules(schedules);
    std::string before = XmlOf(program.Get());

    Ref<CPropPageProgramSchedules> page = new CPropPageProgramSchedules(program);
    PageHost host(page);
    host.show();
    CSchedulesListView* list = page->GetList();
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(Text(list->GetItemText(0, 0)), "off");
    EXPECT_EQ(Text(list->GetItemText(0, 3)), "Every 2 weeks on Mo,We,Fr");
    // 3600 seconds after midnight is 01:00:00. No end time was set, and the row then shows the end
    // of the day as 24:00:00.
    EXPECT_EQ(Text(list->GetItemText(1, 2)), "01:00:00 -> 24:00:00");
    EXPECT_EQ(Text(list->GetItemText(1, 3)), "Monthly on 1-3,15");
    EXPECT_EQ(Text(list->GetItemText(1, 1)), "12/01/26 untill 03/31/27");
    ExpectWholeTexts(list);
    Shot(&host, "schedules-page");
    ASSERT_TRUE(page->Save());
    EXPECT_EQ(XmlOf(program.Get()), before);

    // A new daily schedule through the schedule editor.
    OnNextModal([](QWidget* modal) {
        Type(modal, CScheduleDlg::IDC_DESCRIPTION, "nightly");
        Click(modal, IDC_KIND_OK);
    });
    Click(host.Window(), IDC_LIST_CREATE);
    ASSERT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(Text(list->GetItemText(2, 0)), "nightly");
    // Only the description was typed, so the other three texts show what the editor starts with:
    // no dates, the whole day, daily.
    EXPECT_EQ(Text(list->GetItemText(2, 1)), "");
    EXPECT_EQ(Text(list->GetItemText(2, 2)), "All Day");
    EXPECT_EQ(Text(list->GetItemText(2, 3)), "Daily");
    // Modify the weekly one: its row is replaced in place; Cancel changes nothing.
    Select(list, {0});
    OnNextModal([](QWidget* modal) { Click(modal, IDC_KIND_CANCEL); });
    Click(host.Window(), IDC_LIST_MODIFY);
    // Compares the object behind the row, not its text, so a cancelled edit that swapped in an
    // equal copy would fail here.
    EXPECT_EQ(list->GetItemData(0), static_cast<Object*>(weekly.Get()));
    OnNextModal([](QWidget* modal) {
        Type(modal, CScheduleDlg::IDC_DESCRIPTION, "off, renamed");
        Click(modal, IDC_KIND_OK);
    });
    // Row 0 is still selected after the cancelled edit, so Modify can be clicked again without a
    // new selection.
    Click(host.Window(), IDC_LIST_MODIFY);
    EXPECT_EQ(Text(list->GetItemText(0, 0)), "off, renamed");
    // Delete two rows after one confirmation.
    Select(list, {1, 2});
    EXPECT_FALSE(page->Control(IDC_LIST_MODIFY)->isEnabled());
    prompter.answers = {IDYES};
    Click(host.Window(), IDC_LIST_DELETE);
    EXPECT_EQ(prompter.boxes.back().text, "Are you sure you want to delete the selected schedule(s)?");
    // The monthly and the new daily schedule are gone, which leaves the renamed weekly one.
    ASSERT_EQ(list->GetItemCount(), 1);

    ASSERT_TRUE(page->Save());
    ASSERT_EQ(program->GetSchedules()->GetCount(), 1u);
    Ref<AbstractSchedule> saved = program->GetSchedules()->ItemAt(0);
    EXPECT_EQ(Text(saved->Description), "off, renamed");
    // Not re-enabled by the save.
    EXPECT_FALSE(saved->Enabled);
    // The collection the page was loaded from still holds the weekly and the monthly schedule: the
    // save gave the program a different one.
    EXPECT_EQ(schedules->GetCount(), 2u);
}
