/*
 * Lets the user pick the kind of an event, set that kind's options and put together its list of
 * actions. The constructor makes one page per kind, each with its own model: a copy of the given
 * event where the kind matches, defaults elsewhere. The actions belong to the dialog rather than
 * to a page, so switching the kind keeps them. On OK the shown page writes its fields to its
 * model, the model's actions are replaced with the rows of the list, and that model becomes the
 * result.
 */
#include "gui/dialogs/EventDlg.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "gui/dialogs/ActionDlg.h"
#include "gui/shell/core/Prompter.h"

using namespace Sprocklet;
using DialogRules::CopyOrDefault;

namespace {

// The page's event: a copy of the given one when it is of kind T, else a
// new T at no position and without actions.
template <class T>
Ref<T> EventCopy(Ref<AbstractEvent> given) {
    Ref<T> fresh = new T();
    fresh->Position = -1;
    return CopyOrDefault<T>(given, fresh);
}

// Makes one row of an options page: label, field and unit side by side at height y. The widgets
// are children of the page, which deletes them. The buddy lets the & letter of the label move the
// focus to the field.
QLineEdit* Field(QWidget* page, int id, const QString& label, const QString& unit, int y) {
    auto* edit = new QLineEdit(page);
    edit->setObjectName(QString::number(id));
    auto* l = new QLabel(label, page);
    l->setGeometry(0, y + 1, 170, 22);
    l->setBuddy(edit);
    edit->setGeometry(172, y, 100, 24);
    (new QLabel(unit, page))->setGeometry(278, y + 1, 70, 22);
    return edit;
}

}  // namespace

CEventPropPagePlain::CEventPropPagePlain(QWidget* parent, Ref<AbstractEvent> model)
    : CEventPage(parent, 300, 36), m_model(model) {
    (new QLabel(tr("This event has no configurable options."), this))->setGeometry(0, 8, 300, 20);
}

CEventPropPageHighCPU::CEventPropPageHighCPU(QWidget* parent, Ref<AbstractEvent> given) : CEventPage(parent, 350, 64) {
    Ref<Event::HighCPU> fresh = new Event::HighCPU();
    fresh->Position = -1;
    fresh->Percent = 75;
    fresh->Duration = 300;
    m_model = CopyOrDefault<Event::HighCPU>(given, fresh);
    m_percent = static_cast<uint32_t>(m_model->Percent);
    m_duration = static_cast<uint32_t>(m_model->Duration);
    m_percentEdit = Field(this, IDC_PERCENT, tr("&Average CPU Usage :"), tr("%"), 4);
    m_durationEdit = Field(this, IDC_DURATION, tr("&Duration of Overload :"), tr("Seconds"), 36);
    // With false as the last argument DdxUnsigned() fills the field from the number; with true, as
    // in Save(), it reads the field back and checks it. The limits have to be the same in both
    // places.
    DdxUnsigned(m_percentEdit, m_percent, 0, 100, false);
    DdxUnsigned(m_durationEdit, m_duration, 3, 10000, false);
}

bool CEventPropPageHighCPU::Save() {
    if (!DdxUnsigned(m_percentEdit, m_percent, 0, 100, true)) return false;
    if (!DdxUnsigned(m_durationEdit, m_duration, 3, 10000, true)) return false;
    // Reached only when both fields have passed, so a refused number leaves the model as it was.
    m_model->Percent = static_cast<int32_t>(m_percent);
    m_model->Duration = static_cast<int32_t>(m_duration);
    return true;
}

CEventPropPageHighMemory::CEventPropPageHighMemory(QWidget* parent, Ref<AbstractEvent> given)
    : CEventPage(parent, 350, 96) {
    Ref<Event::HighMemory> fresh = new Event::HighMemory();
    fresh->Position = -1;
    fresh->Percent = 75;
    fresh->Maximum = 0;
    fresh->Duration = 300;
    m_model = CopyOrDefault<Event::HighMemory>(given, fresh);
    m_percent = static_cast<uint32_t>(m_model->Percent);
    // The field takes no sign, so a negative maximum is shown as 0. Cast directly, -1 would become
    // 4294967295, far above the field's limit of 0x7fffffff.
    m_maximum = m_model->Maximum < 0 ? 0u : static_cast<uint32_t>(m_model->Maximum);
    m_duration = static_cast<uint32_t>(m_model->Duration);
    m_percentEdit = Field(this, IDC_PERCENT, tr("&Average Memory Usage :"), tr("%"), 4);
    m_maximumEdit = Field(this, IDC_MAXIMUM, tr("Maximum Memory Usage :"), tr("MB"), 36);
    m_durationEdit = Field(this, IDC_DURATION, tr("&Duration of Overload :"), tr("Seconds"), 68);
    DdxUnsigned(m_percentEdit, m_percent, 0, 100, false);
    DdxUnsigned(m_maximumEdit, m_maximum, 0, 0x7fffffff, false);
    DdxUnsigned(m_durationEdit, m_duration, 3, 10000, false);
}

bool CEventPropPageHighMemory::Save() {
    if (!DdxUnsigned(m_percentEdit, m_percent, 0, 100, true)) return false;
    // The model keeps the maximum signed (a negative one means no limit):
    // a larger number is out of range rather than turned negative.
    if (!DdxUnsigned(m_maximumEdit, m_maximum, 0, 0x7fffffff, true)) return false;
    if (!DdxUnsigned(m_durationEdit, m_duration, 3, 10000, true)) return false;
    m_model->Percent = static_cast<int32_t>(m_percent);
    m_model->Maximum = static_cast<int32_t>(m_maximum);
    m_model->Duration = static_cast<int32_t>(m_duration);
    return true;
}

// ---- the actions list ----

std::vector<Ref<ListViewColumn>> CActionsListView::GetColumns() {
    return {Ref<ListViewColumn>(new ListViewColumn(L"Action", 0.3f)),
            Ref<ListViewColumn>(new ListViewColumn(L"Description", 0.7f))};
}

void CActionsListView::OnItemChanged(int) {
    // The hook is empty until the dialog sets it, and calling an empty std::function throws.
    if (changedHook) changedHook();
}

void CActionsListView::OnItemActivate(int row) {
    if (activateHook) activateHook(row);
}

// ---- the dialog ----

CEventDlg::CEventDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host, Ref<Daemon> daemon,
                     Ref<AbstractEvent> event)
    : CKindDialog(parent, tr("Event Editor"), tr("&Event Type :"), IDC_TYPE, 480, 11, 7, 0),
      m_proxy(proxy),
      m_host(host),
      m_daemon(daemon),
      m_event(event) {
    const int groupHeight = 230;
    m_extraBelow = groupHeight + 20;
    // The height is set before the OK button's place is read, because the group is stacked upwards
    // from that button. With the button's top at 310, say, the group runs from 70 to 300, the list
    // from 94 to 256 and the row of buttons from 264 to 290.
    SetInitialHeight(60 + groupHeight + 60);
    int okTop = GetDlgItemRect(IDC_KIND_OK).top();
    int groupTop = okTop - 10 - groupHeight;
    m_group = new QGroupBox(tr("Event Actions"), this);
    m_group->setObjectName(QString::number(IDC_GROUP));
    m_group->setGeometry(11, groupTop, width() - 22, groupHeight);
    m_actions = new CActionsListView(this);
    m_actions->setObjectName(QString::number(IDC_ACTIONS));
    m_actions->setGeometry(21, groupTop + 24, width() - 42, groupHeight - 24 - 44);
    m_actions->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_actions->InitColumns();
    struct ButtonSpec {
        int id;
        const char* text;
        bool enabled;
    } buttons[] = {{IDC_CREATE, "Create New", true},
                   {IDC_MODIFY, "Modify", false},
                   {IDC_DELETE, "Delete", false},
                   {IDC_UP, "Up", false},
                   {IDC_DOWN, "Down", false}};
    // Five buttons, 80 wide in steps of 86, start at 21, 107, 193, 279 and 365.
    int x = 21;
    for (const ButtonSpec& spec : buttons) {
        auto* b = new QPushButton(tr(spec.text), this);
        b->setObjectName(QString::number(spec.id));
        b->setGeometry(x, groupTop + groupHeight - 36, 80, 26);
        b->setEnabled(spec.enabled);
        x += 86;
    }
    AddAnchor(IDC_GROUP, Anchor::Bottom | Anchor::Left | Anchor::Right);
    AddAnchor(IDC_ACTIONS, Anchor::Bottom | Anchor::Left | Anchor::Right);
    for (const ButtonSpec& spec : buttons) AddAnchor(spec.id, Anchor::Bottom | Anchor::Left);
    auto clicked = [this](int id, auto fn) {
        // The cast is unchecked: each id passed here has to name a push button made in the loop
        // above.
        connect(static_cast<QPushButton*>(GetDlgItem(id)), &QPushButton::clicked, this, fn);
    };
    clicked(IDC_CREATE, [this] { OnCreateAction(); });
    clicked(IDC_MODIFY, [this] { OnModifyAction(); });
    clicked(IDC_DELETE, [this] { OnDeleteActions(); });
    clicked(IDC_UP, [this] {
        m_actions->MoveSelectedUp();
        UpdateButtons();
    });
    clicked(IDC_DOWN, [this] {
        m_actions->MoveSelectedDown();
        UpdateButtons();
    });
    m_actions->changedHook = [this] { UpdateButtons(); };
    m_actions->activateHook = [this](int row) { EditAction(row); };

    // AddPage() is told no kind, so the order of these pages has to agree with the order of
    // EventKinds() and with the index from FindEventTypeIndex(). A new kind needs its page at the
    // matching place.
    AddPage(new CEventPropPagePlain(this, EventCopy<Event::Crash>(event)));
    AddPage(new CEventPropPageHighCPU(this, event));
    AddPage(new CEventPropPageHighMemory(this, event));
    AddPage(new CEventPropPagePlain(this, EventCopy<Event::BeforeProcessStarts>(event)));
    AddPage(new CEventPropPagePlain(this, EventCopy<Event::AfterProcessStarts>(event)));
    AddPage(new CEventPropPagePlain(this, EventCopy<Event::BeforeProcessStops>(event)));
    AddPage(new CEventPropPagePlain(this, EventCopy<Event::AfterProcessStops>(event)));

    if (event) {
        // The rows refer to the given event's own action objects, not to copies of them. Empty
        // entries get no row.
        for (uint32_t i = 0; i < event->GetCount(); ++i) {
            Ref<AbstractEventAction> action = event->ItemAt(i);
            if (action) SetActionRow(m_actions->InsertItem(m_actions->GetItemCount(), TString<wchar_t>()), action);
        }
    }
    FinishKinds(DialogRules::EventKinds(), DialogRules::FindEventTypeIndex(event));
}

// Fills both columns and ties the action object to the row. OnOk() and EditAction() read the
// action back from the row, so the texts are for display alone and have to be set again whenever
// the object is replaced.
void CEventDlg::SetActionRow(int row, Ref<AbstractEventAction> action) {
    m_actions->SetItemText(row, 0, DialogRules::GetActionTypeText(action));
    m_actions->SetItemText(row, 1, DialogRules::GetActionSummaryText(action));
    m_actions->SetItemObject(row, action.Get());
}

void CEventDlg::UpdateButtons() {
    bool any = !m_actions->GetSelectedItems().empty();
    for (int id : {IDC_MODIFY, IDC_DELETE, IDC_UP, IDC_DOWN})
        if (QWidget* b = GetDlgItem(id)) b->setEnabled(any);
}

void CEventDlg::OnCreateAction() {
    Ref<AbstractEventAction> action = CActionDlg::CreateAction(this, m_proxy, m_host, m_daemon);
    if (action) SetActionRow(m_actions->InsertItem(m_actions->GetItemCount(), TString<wchar_t>()), action);
}

void CEventDlg::OnModifyAction() {
    // The action editor takes one action at a time, so nothing happens when several rows are
    // selected.
    std::vector<int> rows = m_actions->GetSelectedItems();
    if (rows.size() == 1) EditAction(rows[0]);
}

// Serves both the Modify button and the activation of a row. The edited action replaces the old
// one in the same row, which keeps its place in the order; an empty answer leaves the row alone.
void CEventDlg::EditAction(int row) {
    Ref<AbstractEventAction> current =
        Ref<AbstractEventAction>::CastFrom(Ref<Object>(m_actions->GetItemData(row)));
    if (!current) return;
    Ref<AbstractEventAction> edited = CActionDlg::EditAction(this, m_proxy, m_host, m_daemon, current);
    if (edited) SetActionRow(row, edited);
}

void CEventDlg::OnDeleteActions() {
    // No is the default button, so a stray Enter deletes nothing. Rows deleted here are gone from
    // the list only: the given event still has its actions if the dialog is cancelled.
    if (MessageBox(L"Are you sure you want to delete the selected action(s)?", L"Confirm Delete",
                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    m_actions->DeleteSelectedItems();
    UpdateButtons();
}

bool CEventDlg::OnOk() {
    // An event without actions is refused before the page is asked to save. Each return of false
    // comes before m_event is set, so a refused OK does not alter what GetEvent() returns.
    if (m_actions->GetItemCount() == 0) {
        MessageBox(L"You have not added any actions.", L"Missing Actions", MB_OK | MB_ICONWARNING);
        return false;
    }
    auto* page = dynamic_cast<CEventPage*>(m_shown);
    if (!page || !page->Save()) return false;
    Ref<AbstractEvent> event = page->GetModel();
    // The page's copy may already carry actions of the event it was made from. Without clearing
    // them first, the listed ones would be added behind them.
    event->RemoveAll();
    for (int row = 0; row < m_actions->GetItemCount(); ++row) {
        Ref<AbstractEventAction> action = Ref<AbstractEventAction>::CastFrom(Ref<Object>(m_actions->GetItemData(row)));
        if (action) event->Add(action);
    }
    m_event = event;
    return true;
}

Ref<AbstractEvent> CEventDlg::CreateEvent(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host,
                                          Ref<Daemon> daemon) {
    // With no event given, each page starts from its defaults and the action list is empty.
    return EditEvent(parent, proxy, host, daemon, Ref<AbstractEvent>());
}

Ref<AbstractEvent> CEventDlg::EditEvent(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host,
                                        Ref<Daemon> daemon, Ref<AbstractEvent> event) {
    CEventDlg dialog(parent, proxy, host, daemon, event);
    // The dialog ends with the id of its button, so the result is compared with IDC_KIND_OK and
    // not with QDialog::Accepted. An empty reference tells the caller that nothing was chosen.
    if (dialog.exec() != IDC_KIND_OK) return Ref<AbstractEvent>();
    return dialog.GetEvent();
}
