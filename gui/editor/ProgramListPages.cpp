/*
 * Moves a program's events, output redirections and schedules between the model and list rows,
 * with each row carrying a pointer to the object it shows. LoadModel fills the rows and snapshots
 * their object pointers. The button and activation handlers then change only rows, through the
 * sub-dialogs and the Set…Row methods. SaveModel compares the rows with the snapshot and builds a
 * new collection when they differ. The comparison is by object identity, so it depends on an edit
 * arriving as a different object. A change made inside an object already in a row would not count
 * as a change.
 */
#include "gui/editor/ProgramListPages.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "gui/dialogs/EventDlg.h"
#include "gui/dialogs/OutputDlgs.h"
#include "gui/dialogs/ScheduleDlg.h"
#include "gui/shell/core/Prompter.h"

using namespace Sprocklet;

namespace {

// Shared by the delete handlers of the pages below. An answer other than Yes counts as a refusal,
// so the handler returns before it touches a row.
bool ConfirmDelete(const wchar_t* text) {
    // No is the default: Return alone keeps the rows.
    return GetPrompter().MessageBox(text, L"Confirm Delete", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

// Many rows chosen at once, the focus drawn across the row.
void PrepareList(CListViewEx* list) {
    // Delete and the move buttons work on the whole selection, while Modify needs a single row and
    // goes through OnlySelected for it.
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setAllColumnsShowFocus(true);
    // Both callers run this before rows are loaded, because the row setters write into columns by
    // number.
    list->InitColumns();
}

}  // namespace

// ---- events ----

std::vector<Ref<ListViewColumn>> CEventsListView::GetColumns() {
    // The order fixes the column numbers used in SetEventRow: 0 is the kind, 1 the actions. The
    // widths are shares of the list, 0.3 + 0.7 = 1.
    return {Ref<ListViewColumn>(new ListViewColumn(L"Event", 0.3f)),
            Ref<ListViewColumn>(new ListViewColumn(L"Action", 0.7f))};
}

// Ordered goes with the Up and Down buttons created below; the other two pages pass
// CreateModifyDelete and have neither button. Row order matters here because saving writes the
// events in that order.
CPropPageProgramEvents::CPropPageProgramEvents(Ref<Program> program)
    : CListPage(IDD, ListMap::Ordered), m_program(program) {}

void CPropPageProgramEvents::CreateControls(QWidget* window) {
    // Create New alone is given true, as it is the one action that needs no selected row.
    m_list = CreateList<CEventsListView>(window, QObject::tr("Events"), IDC_EVENTS,
                                         {{IDC_LIST_CREATE, "Create New", true},
                                          {IDC_LIST_MODIFY, "Modify", false},
                                          {IDC_LIST_DELETE, "Delete", false},
                                          {IDC_LIST_UP, "Up", false},
                                          {IDC_LIST_DOWN, "Down", false},
                                          kListStretch});
}

void CPropPageProgramEvents::InitList(CListViewEx* list) { PrepareList(list); }

// Rewrites both texts and the object of an existing row, so the row must already be there and the
// event must not be null; callers check both. The object has to be set along with the texts, since
// saving reads the object and never the texts.
void CPropPageProgramEvents::SetEventRow(int row, Ref<AbstractEvent> event) {
    m_list->SetItemText(row, 0, DialogRules::GetEventTypeText(event));
    m_list->SetItemText(row, 1, DialogRules::GetEventSummaryText(event));
    m_list->SetItemObject(row, event.Get());
}

void CPropPageProgramEvents::LoadModel(Ref<Daemon>) {
    // The page can be loaded again, so old rows go first; otherwise the events would be appended
    // to them.
    m_list->DeleteAllItems();
    Ref<Events> events = m_program ? m_program->GetEvents() : Ref<Events>();
    // The null test sits in the loop condition, so a missing program or a program without events
    // simply gives an empty list.
    for (uint32_t i = 0; events && i < events->GetCount(); ++i) {
        Ref<AbstractEvent> event = events->ItemAt(i);
        if (event) SetEventRow(m_list->InsertItem(m_list->GetItemCount(), TString<wchar_t>()), event);
    }
    // Taken after the last insertion, so that it describes the list exactly as loaded. With events
    // A and B it holds {A, B}.
    m_loaded = RowObjects(m_list);
}

void CPropPageProgramEvents::SaveModel(Ref<Daemon>) {
    // Loaded as {A, B}, the rows {B, A} after a move, {A} after a deletion or {A, C} after an edit
    // all differ and lead to a rebuild. An edit that was given up leaves {A, B}, and the program
    // is not touched.
    if (!m_program || RowObjects(m_list) == m_loaded) return;
    Ref<Events> events;
    // An emptied list saves a null collection, not an empty one. LoadModel reads null back as no
    // rows.
    if (m_list->GetItemCount() > 0) {
        events = Events::Create(m_program.Get());
        for (int row = 0; row < m_list->GetItemCount(); ++row) {
            Ref<AbstractEvent> event = RowObject<AbstractEvent>(m_list, row);
            if (event) events->Add(event);
        }
    }
    m_program->SetEvents(events);
    // The saved rows become the new baseline, so a second save without further changes does
    // nothing.
    m_loaded = RowObjects(m_list);
}

// Used by both Modify and row activation. A null result from the dialog leaves the row and its
// object as they were.
void CPropPageProgramEvents::EditRow(int row) {
    Ref<AbstractEvent> current = RowObject<AbstractEvent>(m_list, row);
    if (!current) return;
    Ref<AbstractEvent> edited = CEventDlg::EditEvent(Window(), GetProxy(), GetHost(), GetDaemon(), current);
    if (edited) SetEventRow(row, edited);
}

void CPropPageProgramEvents::OnItemActivate(CListViewEx*, int row) { EditRow(row); }

void CPropPageProgramEvents::OnCreateNew() {
    Ref<AbstractEvent> event = CEventDlg::CreateEvent(Window(), GetProxy(), GetHost(), GetDaemon());
    if (event) SetEventRow(m_list->InsertItem(m_list->GetItemCount(), TString<wchar_t>()), event);
}

void CPropPageProgramEvents::OnModify() {
    // A negative result means there is no single selected row, and nothing is opened.
    if (int row = OnlySelected(m_list); row >= 0) EditRow(row);
}

void CPropPageProgramEvents::OnDelete() {
    if (!ConfirmDelete(L"Are you sure you want to delete the selected event(s)?")) return;
    DeleteSelected(m_list);
}

void CPropPageProgramEvents::OnMoveUp() {
    m_list->MoveSelectedUp();
    // The rows have changed places, so the button states are worked out again for the new
    // positions.
    UpdateListButtons(m_list);
}

void CPropPageProgramEvents::OnMoveDown() {
    m_list->MoveSelectedDown();
    UpdateListButtons(m_list);
}

// ---- redirection ----

std::vector<Ref<ListViewColumn>> CRedirectionListView::GetColumns() {
    // The order matches the column numbers in SetOutputRow, and the shares add up to 1: 0.10 +
    // 0.45 + 0.15 + 0.30.
    return {Ref<ListViewColumn>(new ListViewColumn(L"Type", 0.10f)),
            Ref<ListViewColumn>(new ListViewColumn(L"Target", 0.45f)),
            Ref<ListViewColumn>(new ListViewColumn(L"Append", 0.15f)),
            Ref<ListViewColumn>(new ListViewColumn(L"Rotation", 0.30f))};
}

CPropPageProgramRedirection::CPropPageProgramRedirection(Ref<Program> program)
    : CListPage(IDD, ListMap::CreateModifyDelete), m_program(program) {}

void CPropPageProgramRedirection::CreateControls(QWidget* window) {
    QVBoxLayout* page = PageLayout(window);
    QGroupBox* group = ListGroup(page, QObject::tr("Redirection"), IDC_GROUP);
    auto* inner = new QVBoxLayout(group);
    m_tabs = new QTabWidget(group);
    inner->addWidget(m_tabs, 1);
    const char* titles[2] = {"Standard Out", "Standard Error"};
    const char* names[2] = {"StandardOutput", "StandardError"};
    for (int i = 0; i < 2; ++i) {
        // Index 0 is standard output and index 1 standard error throughout this page: in the tabs,
        // the lists, the snapshots and the streams. GetCurrentList relies on the tabs being added
        // in this order.
        m_lists[i] = new CRedirectionListView(m_tabs);
        m_lists[i]->setObjectName(names[i]);
        m_tabs->addTab(m_lists[i], QObject::tr(titles[i]));
    }
    // The buttons act on the list of the tab shown: they stand under the tabs' group.
    page->addLayout(ButtonRow(window, {{IDC_LIST_CREATE, "Create New", true},
                                       {IDC_LIST_MODIFY, "Modify", false},
                                       {IDC_LIST_DELETE, "Delete", false},
                                       kListStretch}));
}

// Sets up both lists here, since the page has two where the other pages have one. Load comes last,
// when the columns exist and both lists are being watched.
void CPropPageProgramRedirection::OnInitDialog() {
    for (CRedirectionListView* list : m_lists) {
        PrepareList(list);
        // Paths are as long as they are: the columns follow their texts.
        list->SetColumnsFollowTexts(true);
        WatchList(list);
    }
    // The buttons act on the list of the tab shown.
    QObject::connect(m_tabs, &QTabWidget::currentChanged, m_tabs, [this] { UpdateListButtons(GetCurrentList()); });
    m_tabs->setCurrentIndex(0);
    Load();
}

// Falls back to the standard output list for an index other than 1, including the -1 that a tab
// widget reports when it has no current tab.
CRedirectionListView* CPropPageProgramRedirection::GetCurrentList() const {
    int index = m_tabs ? m_tabs->currentIndex() : 0;
    return m_lists[index == 1 ? 1 : 0];
}

int CPropPageProgramRedirection::SetOutputRow(CRedirectionListView* list, Ref<AbstractOutput> output,
                                              Ref<AbstractOutput> old) {
    // The search goes by the old object when there is one, since the row still holds that one and
    // not its replacement. Without an old object it looks for the output itself, so an output
    // already listed has its row refreshed and gets no second row.
    int row = FindRow(list, old ? static_cast<Object*>(old.Get()) : static_cast<Object*>(output.Get()));
    if (row < 0) {
        row = list->InsertItem(list->GetItemCount(), TString<wchar_t>());
        // A new row gets empty texts in columns 1 to 3 first; the lines below then fill all four
        // columns for new and existing rows alike.
        for (int c = 1; c < 4; ++c) list->SetItemText(row, c, TString<wchar_t>());
    }
    Ref<AbstractRedirection> as(output);
    list->SetItemText(row, 0, DialogRules::GetOutputTypeText(as));
    list->SetItemText(row, 1, DialogRules::GetOutputTargetText(as));
    list->SetItemText(row, 2, DialogRules::GetOutputAppendText(as));
    list->SetItemText(row, 3, DialogRules::GetFileRotationTypes(as));
    list->SetItemObject(row, output.Get());
    return row;
}

void CPropPageProgramRedirection::LoadModel(Ref<Daemon>) {
    for (CRedirectionListView* list : m_lists) list->DeleteAllItems();
    // Each step down from program to process to redirection may be null, and any gap leaves both
    // lists empty.
    Ref<Process> process = m_program ? m_program->GetProcess() : Ref<Process>();
    Ref<Redirection> redirection = process ? process->GetRedirection() : Ref<Redirection>();
    if (redirection) {
        Ref<BaseOutput> streams[2] = {Ref<BaseOutput>(redirection->GetStandardOutput()),
                                      Ref<BaseOutput>(redirection->GetStandardError())};
        for (int i = 0; i < 2; ++i)
            for (uint32_t j = 0; streams[i] && j < streams[i]->GetCount(); ++j)
                if (streams[i]->ItemAt(j)) SetOutputRow(m_lists[i], streams[i]->ItemAt(j), Ref<AbstractOutput>());
    }
    // Runs even when there was no redirection: the snapshots are then empty, and adding the first
    // output counts as a change.
    for (int i = 0; i < 2; ++i) m_loaded[i] = RowObjects(m_lists[i]);
}

void CPropPageProgramRedirection::SaveModel(Ref<Daemon>) {
    Ref<Process> process = m_program ? m_program->GetProcess() : Ref<Process>();
    // Without a process there is nothing to redirect (and nothing was shown).
    if (!process) return;
    // Both streams must be unchanged to skip the save. A change to one of them rebuilds both,
    // because they belong to the same Redirection object.
    if (RowObjects(m_lists[0]) == m_loaded[0] && RowObjects(m_lists[1]) == m_loaded[1]) return;
    // Fetched before the process receives the new redirection, because the standard input is
    // carried over from it.
    Ref<Redirection> old = process->GetRedirection();
    Ref<Redirection> fresh = new Redirection();
    fresh->SetOwner(process.Get());
    Ref<StdOut> out = StdOut::Create(fresh.Get());
    Ref<StdErr> err = StdErr::Create(fresh.Get());
    // Plain pointers are enough for the loop: out and err hold the references until the end of the
    // method.
    BaseOutput* streams[2] = {out.Get(), err.Get()};
    for (int i = 0; i < 2; ++i) {
        for (int row = 0; row < m_lists[i]->GetItemCount(); ++row) {
            Ref<AbstractOutput> output = RowObject<AbstractOutput>(m_lists[i], row);
            if (output) streams[i]->Add(output);
        }
    }
    fresh->SetStandardOutput(out);
    fresh->SetStandardError(err);
    // The standard input is not shown on the page: it stays as it was.
    if (old) fresh->SetStandardInput(old->GetStandardInput());
    process->SetRedirection(fresh);
    for (int i = 0; i < 2; ++i) m_loaded[i] = RowObjects(m_lists[i]);
}

void CPropPageProgramRedirection::EditRow(CRedirectionListView* list, int row) {
    Ref<AbstractOutput> current = RowObject<AbstractOutput>(list, row);
    if (!current) return;
    Ref<AbstractRedirection> edited =
        CRedirectionDlg::EditOutput(Window(), GetProxy(), GetHost(), Ref<AbstractRedirection>(current));
    // The dialog deals in the broader AbstractRedirection, but the lists hold outputs. A result
    // that is null or no output leaves the row alone.
    Ref<AbstractOutput> output = Ref<AbstractOutput>::CastFrom(edited);
    if (output) SetOutputRow(list, output, current);
}

void CPropPageProgramRedirection::OnItemActivate(CListViewEx* list, int row) {
    // Matches the list that sent the activation instead of asking for the current tab, so the row
    // number is applied to the list it came from.
    for (CRedirectionListView* own : m_lists)
        if (own == list) EditRow(own, row);
}

void CPropPageProgramRedirection::OnCreateNew() {
    // Picked before the dialog opens, so the new output lands in the list that was showing when
    // the button was pressed.
    CRedirectionListView* list = GetCurrentList();
    Ref<AbstractOutput> output =
        Ref<AbstractOutput>::CastFrom(CRedirectionDlg::CreateOutput(Window(), GetProxy(), GetHost()));
    if (output) SetOutputRow(list, output, Ref<AbstractOutput>());
}

void CPropPageProgramRedirection::OnModify() {
    CRedirectionListView* list = GetCurrentList();
    if (int row = OnlySelected(list); row >= 0) EditRow(list, row);
}

void CPropPageProgramRedirection::OnDelete() {
    if (!ConfirmDelete(L"Are you sure you want to delete the selected redirections(s)?")) return;
    DeleteSelected(GetCurrentList());
}

// ---- schedules ----

std::vector<Ref<ListViewColumn>> CSchedulesListView::GetColumns() {
    return {Ref<ListViewColumn>(new ListViewColumn(L"Description", 0.30f)),
            Ref<ListViewColumn>(new ListViewColumn(L"Date Range", 0.30f)),
            Ref<ListViewColumn>(new ListViewColumn(L"Time Window", 0.30f)),
            Ref<ListViewColumn>(new ListViewColumn(L"Schedule", 0.60f))};
}

CPropPageProgramSchedules::CPropPageProgramSchedules(Ref<Program> program)
    : CListPage(IDD, ListMap::CreateModifyDelete), m_program(program) {}

void CPropPageProgramSchedules::CreateControls(QWidget* window) {
    m_list = CreateList<CSchedulesListView>(window, QObject::tr("Scheduling"), IDC_SCHEDULES,
                                            {{IDC_LIST_CREATE, "Create New", true},
                                             {IDC_LIST_MODIFY, "Modify", false},
                                             {IDC_LIST_DELETE, "Delete", false},
                                             kListStretch});
}

void CPropPageProgramSchedules::InitList(CListViewEx* list) {
    PrepareList(list);
    // The four texts of a schedule share the width by what they need.
    list->SetColumnsFollowTexts(true);
}

// Works like SetOutputRow: the row of the old schedule, else of the schedule itself, else a new
// one at the end. The schedule must not be null, as its description is read directly.
int CPropPageProgramSchedules::SetScheduleRow(Ref<AbstractSchedule> schedule, Ref<AbstractSchedule> old) {
    int row = FindRow(m_list, old ? static_cast<Object*>(old.Get()) : static_cast<Object*>(schedule.Get()));
    if (row < 0) {
        row = m_list->InsertItem(m_list->GetItemCount(), TString<wchar_t>());
        for (int c = 1; c < 4; ++c) m_list->SetItemText(row, c, TString<wchar_t>());
    }
    m_list->SetItemText(row, 0, schedule->Description);
    m_list->SetItemText(row, 1, DialogRules::GetScheduleDateRangeText(schedule));
    m_list->SetItemText(row, 2, DialogRules::GetScheduleTimeWindowText(schedule));
    m_list->SetItemText(row, 3, DialogRules::GetScheduleRecurrenceText(schedule));
    m_list->SetItemObject(row, schedule.Get());
    return row;
}

void CPropPageProgramSchedules::LoadModel(Ref<Daemon>) {
    m_list->DeleteAllItems();
    Ref<Schedules> schedules = m_program ? m_program->GetSchedules() : Ref<Schedules>();
    // Null entries are skipped, and a schedule occurring twice in the collection would share one
    // row, because the second pass finds the row of the first.
    for (uint32_t i = 0; schedules && i < schedules->GetCount(); ++i)
        if (schedules->ItemAt(i)) SetScheduleRow(schedules->ItemAt(i), Ref<AbstractSchedule>());
    m_loaded = RowObjects(m_list);
}

void CPropPageProgramSchedules::SaveModel(Ref<Daemon>) {
    if (!m_program || RowObjects(m_list) == m_loaded) return;
    // Unlike the events page, an emptied list here saves an empty collection, not null.
    Ref<Schedules> schedules = Schedules::Create(m_program.Get());
    for (int row = 0; row < m_list->GetItemCount(); ++row) {
        // The schedule as the user left it: "Enabled" is not shown, so it is
        // not changed either.
        Ref<AbstractSchedule> s = RowObject<AbstractSchedule>(m_list, row);
        if (s) schedules->Add(s);
    }
    m_program->SetSchedules(schedules);
    m_loaded = RowObjects(m_list);
}

void CPropPageProgramSchedules::EditRow(int row) {
    Ref<AbstractSchedule> current = RowObject<AbstractSchedule>(m_list, row);
    if (!current) return;
    Ref<AbstractSchedule> edited = CScheduleDlg::EditSchedule(Window(), GetProxy(), GetHost(), current);
    // Passing the current schedule as the old one keeps the edited schedule in the same row, and
    // so in the same place when saved.
    if (edited) SetScheduleRow(edited, current);
}

void CPropPageProgramSchedules::OnItemActivate(CListViewEx*, int row) { EditRow(row); }

void CPropPageProgramSchedules::OnCreateNew() {
    Ref<AbstractSchedule> schedule = CScheduleDlg::CreateSchedule(Window(), GetProxy(), GetHost());
    if (schedule) SetScheduleRow(schedule, Ref<AbstractSchedule>());
}

void CPropPageProgramSchedules::OnModify() {
    if (int row = OnlySelected(m_list); row >= 0) EditRow(row);
}

void CPropPageProgramSchedules::OnDelete() {
    if (!ConfirmDelete(L"Are you sure you want to delete the selected schedule(s)?")) return;
    DeleteSelected(m_list);
}
