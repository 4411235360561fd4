/*
 * Implements the action editor: five pages, each building its controls around its own model, and
 * the dialog that holds them. A page's constructor obtains a copy of the given action or a default
 * one and fills the controls from it; Save checks the controls and writes them back to that model.
 * On OK the dialog saves the page shown and takes over its model as the result. The pages reach
 * the program dialog and the processor names through a replaceable services object shared by the
 * whole process.
 */
#include "gui/dialogs/ActionDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "gui/dialogs/ProgramDlg.h"
#include "gui/editor/core/EditorRules.h"
#include "gui/shell/DialogSupport.h"
#include "gui/shell/core/Prompter.h"

using namespace Sprocklet;
using DialogRules::CopyOrDefault;

// ---- services ----

namespace {

// The built-in services, used while g_services is null. The pointer does not own what it points
// to, so whoever installs an object must reset the pointer before destroying that object.
ActionPageServices g_defaultServices;
ActionPageServices* g_services = nullptr;

QLabel* Label(QWidget* parent, const QString& text, int x, int y, int w) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y, w, 22);
    return label;
}

// Gives a widget its control id as object name and returns it with its own type, so creation,
// naming and assignment fit in one expression. GetDlgItem calls on the pages look controls up by
// id.
template <class T>
T* Named(T* widget, int id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

// Buttons are 80 wide, so callers that step x by 85 leave a gap of 5.
QPushButton* Button(QWidget* parent, const QString& text, int id, int x, int y, bool enabled = true) {
    auto* b = Named(new QPushButton(text, parent), id);
    b->setGeometry(x, y, 80, 26);
    b->setEnabled(enabled);
    return b;
}

}  // namespace

ActionPageServices::~ActionPageServices() = default;

Ref<Process> ActionPageServices::CreateProgram(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                               const TString<char>& host) {
    return CProgramDlg::CreateNew(parent, proxy, host.ToWide());
}

Ref<Process> ActionPageServices::ModifyProgram(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host,
                                               Ref<Process> process) {
    return CProgramDlg::Modify(parent, proxy, host.ToWide(), process);
}

// The host argument is not used: the names come from the system information held by the editor
// around parent. A missing connection gives an empty list even if that information is there.
std::vector<TString<wchar_t>> ActionPageServices::ProcessorNames(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                                 const TString<char>&) {
    std::vector<TString<wchar_t>> names;
    Ref<EditorLookups> lookups = FindEditorLookups(parent);
    if (!proxy || !lookups) return names;
    TStrings<wchar_t> found = ProcessorNamesFrom(lookups->systemInfo.Get());
    for (uint32_t i = 0; i < found.GetCount(); ++i) names.push_back(found[i]);
    return names;
}

// Looked up anew at each use and not kept by the pages, so an installed object takes effect from
// the next call on.
ActionPageServices& GetActionPageServices() { return g_services ? *g_services : g_defaultServices; }
void SetActionPageServices(ActionPageServices* services) { g_services = services; }

// ---- restart ----

CActionPropPageRestartProcess::CActionPropPageRestartProcess(QWidget* parent, Ref<AbstractEventAction> given)
    : CActionPage(parent, 300, 40) {
    Ref<Action::Restart> fresh = new Action::Restart();
    fresh->Position = -1;
    fresh->Delay = 0;
    // The default action is built first and handed over as the fallback for when the given action
    // is empty or of another kind. The other pages start the same way.
    m_action = CopyOrDefault<Action::Restart>(given, fresh);
    // The model keeps the delay unsigned: a value above the signed range
    // shows as the largest one the field takes.
    m_delay = m_action->Delay > 0x7fffffffu ? 0x7fffffff : static_cast<int32_t>(m_action->Delay);
    Label(this, tr("&Restart Delay :"), 0, 8, 110)->setBuddy(m_edit = Named(new QLineEdit(this), IDC_DELAY));
    m_edit->setGeometry(112, 7, 120, 24);
    Label(this, tr("ms"), 238, 8, 40);
    // With the last argument false the number goes into the field; Save passes true to read it
    // back. Both calls use the same range, 0 to 2147483647. A stored delay of 4294967295 therefore
    // shows as 2147483647, and a Save without any edit stores that smaller value.
    DdxSigned(m_edit, m_delay, 0, 0x7fffffff, false);
}

bool CActionPropPageRestartProcess::Save() {
    // A negative delay would wait for weeks once taken as the unsigned
    // model value: refused like any number out of range.
    if (!DdxSigned(m_edit, m_delay, 0, 0x7fffffff, true)) return false;
    // The accepted range starts at 0, so the conversion to unsigned cannot wrap.
    m_action->Delay = static_cast<uint32_t>(m_delay);
    return true;
}

// ---- shutdown ----

CActionPropPageShutdownService::CActionPropPageShutdownService(QWidget* parent, Ref<AbstractEventAction> given)
    : CActionPage(parent, 300, 36) {
    Ref<Action::ShutdownService> fresh = new Action::ShutdownService();
    fresh->Position = -1;
    m_action = CopyOrDefault<Action::ShutdownService>(given, fresh);
    // There is nothing to read back on this page: its Save just succeeds, and the model is the
    // copy or default made above.
    Label(this, tr("This action has no configurable options."), 0, 8, 300);
}

// ---- run programs ----

std::vector<Ref<ListViewColumn>> CActionsRunProgramsListView::GetColumns() {
    return {Ref<ListViewColumn>(new ListViewColumn(L"Name", 0.4f)),
            Ref<ListViewColumn>(new ListViewColumn(L"Parameters", 0.6f))};
}

void CActionsRunProgramsListView::OnItemChanged(int) {
    // The hooks are set by the page only after the list exists, and calling an empty std::function
    // throws, so both callbacks test theirs first.
    if (changedHook) changedHook();
}

void CActionsRunProgramsListView::OnItemActivate(int row) {
    if (activateHook) activateHook(row);
}

CActionPropPageRunPrograms::CActionPropPageRunPrograms(QWidget* parent, Ref<AbstractEventAction> given,
                                                       Ref<KestrevaneProxy> proxy, const TString<char>& host)
    : CActionPage(parent, 420, 200), m_proxy(proxy), m_host(host) {
    Ref<Action::RunPrograms> fresh = new Action::RunPrograms();
    fresh->Position = -1;
    m_action = CopyOrDefault<Action::RunPrograms>(given, fresh);
    m_list = Named(new CActionsRunProgramsListView(this), IDC_PROGRAMS);
    m_list->setGeometry(0, 0, 420, 164);
    // Several rows may be selected at once; Delete, Up and Down act on the whole selection, while
    // Modify wants exactly one row.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->InitColumns();
    int x = 0;
    // The five buttons start at x = 0, 85, 170, 255 and 340, so the last one ends at 420, flush
    // with the list. Each += moves x on for the next button, so their order in the code is their
    // order on screen.
    auto* create = Button(this, tr("Create New"), IDC_CREATE, x, 172);
    auto* modify = Button(this, tr("Modify"), IDC_MODIFY, x += 85, 172, false);
    auto* remove = Button(this, tr("Delete"), IDC_DELETE, x += 85, 172, false);
    auto* up = Button(this, tr("Up"), IDC_UP, x += 85, 172, false);
    auto* down = Button(this, tr("Down"), IDC_DOWN, x += 85, 172, false);
    connect(create, &QPushButton::clicked, this, [this] { OnCreateNew(); });
    connect(modify, &QPushButton::clicked, this, [this] { OnModify(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(up, &QPushButton::clicked, this, [this] {
        m_list->MoveSelectedUp();
        UpdateButtons();
    });
    connect(down, &QPushButton::clicked, this, [this] {
        m_list->MoveSelectedDown();
        UpdateButtons();
    });
    // The hooks capture this, which is sound because the list is a child of the page and goes away
    // with it.
    m_list->changedHook = [this] { UpdateButtons(); };
    m_list->activateHook = [this](int row) { EditProgramRow(row); };
    for (uint32_t i = 0; i < m_action->GetCount(); ++i) {
        Ref<Process> p = m_action->ItemAt(i);
        // Empty entries get no row, so a row number need not equal the index in the action. Code
        // that starts from a row must use the row's object and not ItemAt.
        if (!p) continue;
        SetRow(m_list->InsertItem(m_list->GetItemCount(), p->ProcessPath), p);
    }
}

// Fills both the visible texts and the row's object. The object is what counts: EditProgramRow and
// Save read the process from it and ignore the texts, so the three must be set together.
void CActionPropPageRunPrograms::SetRow(int row, Ref<Process> process) {
    m_list->SetItemText(row, 0, process->ProcessPath);
    m_list->SetItemText(row, 1, process->StartupParameters);
    m_list->SetItemObject(row, process.Get());
}

// Enables the four buttons as soon as one row is selected. Modify is thus enabled for several rows
// too, and OnModify itself ignores any count but one.
void CActionPropPageRunPrograms::UpdateButtons() {
    size_t selected = m_list->GetSelectedItems().size();
    for (int id : {IDC_MODIFY, IDC_DELETE, IDC_UP, IDC_DOWN})
        if (QWidget* b = GetDlgItem(id)) b->setEnabled(selected > 0);
}

void CActionPropPageRunPrograms::OnCreateNew() {
    Ref<Process> process = GetActionPageServices().CreateProgram(this, m_proxy, m_host);
    // Cancelling the program dialog gives an empty reference, and the list stays as it is. A new
    // program goes to the end of the list and reaches the action only in Save.
    if (!process) return;
    SetRow(m_list->InsertItem(m_list->GetItemCount(), process->ProcessPath), process);
}

void CActionPropPageRunPrograms::OnModify() {
    std::vector<int> rows = m_list->GetSelectedItems();
    if (rows.size() == 1) EditProgramRow(rows[0]);
}

// Reached from the Modify button and from activating a row. The edited process replaces the one
// held by the row; on Cancel the row keeps its current process.
void CActionPropPageRunPrograms::EditProgramRow(int row) {
    Ref<Process> current = Ref<Process>::CastFrom(Ref<Object>(m_list->GetItemData(row)));
    if (!current) return;
    Ref<Process> edited = GetActionPageServices().ModifyProgram(this, m_proxy, m_host, current);
    if (edited) SetRow(row, edited);
}

void CActionPropPageRunPrograms::OnDelete() {
    // No is the preselected answer, so pressing Enter by reflex deletes nothing.
    if (MessageBox(L"Are you sure you want to delete the selected program(s)?", L"Confirm Delete",
                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    m_list->DeleteSelectedItems();
    UpdateButtons();
}

// Rebuilds the action from the list, which is the only place where additions, edits, deletions and
// moves are recorded. The rows are added from top to bottom, so the order made with Up and Down
// becomes the order in the action. An empty list is refused before anything is removed.
bool CActionPropPageRunPrograms::Save() {
    if (m_list->GetItemCount() == 0) {
        MessageBox(L"You have not added any programs.", L"Missing Programs", MB_OK | MB_ICONWARNING);
        return false;
    }
    m_action->RemoveAll();
    for (int row = 0; row < m_list->GetItemCount(); ++row) {
        Ref<Process> p = Ref<Process>::CastFrom(Ref<Object>(m_list->GetItemData(row)));
        if (p) m_action->Add(p);
    }
    return true;
}

// ---- adjust process ----

CActionPropPageAdjustProcess::CActionPropPageAdjustProcess(QWidget* parent, Ref<AbstractEventAction> given,
                                                           Ref<KestrevaneProxy> proxy, const TString<char>& host)
    : CActionPage(parent, 420, 200) {
    Ref<Action::AdjustProcess> fresh = new Action::AdjustProcess();
    fresh->Position = -1;
    fresh->Priority = 0x20;
    // All 64 bits are set, so a new action starts without excluding any processor.
    fresh->AffinityMask = ~static_cast<uint64_t>(0);
    m_action = CopyOrDefault<Action::AdjustProcess>(given, fresh);
    const auto& classes = DialogRules::PriorityClasses();
    // From here on a slider position is an index into the priority table, not a priority value;
    // Save translates it back.
    int index = DialogRules::FindPriorityClassIndex(m_action->Priority);
    m_slider = Named(new QSlider(Qt::Horizontal, this), IDC_PRIORITY);
    Label(this, tr("&Priority :"), 0, 8, 80)->setBuddy(m_slider);
    m_slider->setGeometry(82, 6, 200, 26);
    m_slider->setTickPosition(QSlider::NoTicks);
    // Positions run from 0 to one less than the table's size: a table of six classes would give 0
    // to 5.
    m_slider->setRange(0, static_cast<int>(classes.size()) - 1);
    m_slider->setPageStep(1);
    m_slider->setValue(index);
    m_name = Named(Label(this, QString(), 290, 8, 130), IDC_PRIORITY_NAME);
    // The name has to be written by hand this once, because the slider gets its value before
    // valueChanged is connected.
    m_name->setText(QString("(%1)").arg(QString::fromWCharArray(classes[static_cast<size_t>(index)].text)));
    connect(m_slider, &QSlider::valueChanged, this, [this](int position) {
        const auto& table = DialogRules::PriorityClasses();
        if (position >= 0 && position < static_cast<int>(table.size()))
            m_name->setText(QString("(%1)").arg(QString::fromWCharArray(table[static_cast<size_t>(position)].text)));
    });
    m_bindings = Named(new QListWidget(this), IDC_BINDINGS);
    Label(this, tr("&Bindings :"), 0, 40, 80)->setBuddy(m_bindings);
    m_bindings->setGeometry(82, 40, 338, 160);
    // Row n of the list stands for bit n of the affinity mask. The names must therefore stay in
    // the order the service returns them; sorting or filtering the rows would bind the process to
    // other processors.
    std::vector<TString<wchar_t>> names = GetActionPageServices().ProcessorNames(parent, proxy, host);
    for (size_t n = 0; n < names.size(); ++n) {
        auto* item = new QListWidgetItem(ToQString(names[n]), m_bindings);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(DialogRules::AffinityRowChecked(m_action->AffinityMask, n) ? Qt::Checked : Qt::Unchecked);
    }
}

// Collects the check marks in row order, matching the row numbers the constructor used to test the
// mask. The priority is replaced only when the slider position lies inside the table; otherwise
// the model keeps the one it had.
bool CActionPropPageAdjustProcess::Save() {
    std::vector<bool> checked;
    for (int n = 0; n < m_bindings->count(); ++n) checked.push_back(m_bindings->item(n)->checkState() == Qt::Checked);
    m_action->AffinityMask = DialogRules::AffinityMaskFromChecks(checked);
    const auto& classes = DialogRules::PriorityClasses();
    int position = m_slider->value();
    if (position >= 0 && position < static_cast<int>(classes.size()))
        m_action->Priority = classes[static_cast<size_t>(position)].value;
    return true;
}

// ---- send e-mail ----

CActionPropPageSendEmail::CActionPropPageSendEmail(QWidget* parent, Ref<AbstractEventAction> given,
                                                   Ref<Daemon> daemon)
    : CActionPage(parent, 420, 230) {
    Ref<Action::SendEmail> fresh = new Action::SendEmail();
    fresh->Position = -1;
    m_action = CopyOrDefault<Action::SendEmail>(given, fresh);
    m_from = Named(new QComboBox(this), IDC_FROM);
    m_to = Named(new QLineEdit(this), IDC_TO);
    m_subject = Named(new QLineEdit(this), IDC_SUBJECT);
    m_message = Named(new QPlainTextEdit(this), IDC_MESSAGE);
    Label(this, tr("&From :"), 0, 4, 70)->setBuddy(m_from);
    Label(this, tr("&To :"), 0, 34, 70)->setBuddy(m_to);
    Label(this, tr("&Subject :"), 0, 64, 70)->setBuddy(m_subject);
    Label(this, tr("&Message :"), 0, 94, 70)->setBuddy(m_message);
    m_from->setGeometry(72, 2, 348, 26);
    m_to->setGeometry(72, 32, 348, 24);
    m_subject->setGeometry(72, 62, 348, 24);
    m_message->setGeometry(72, 92, 348, 138);

    Ref<Definition> definition = daemon ? daemon->GetDefinition() : Ref<Definition>();
    if (!definition) return;
    std::vector<TString<wchar_t>> names;
    // Each step down to the accounts may be absent, and an empty reference is passed along the
    // chain; the loop condition then ends the loop before its first round.
    Ref<Settings> settings = definition->GetSettings();
    Ref<Notifications> notifications = settings ? settings->GetNotifications() : Ref<Notifications>();
    Ref<Accounts> accounts = notifications ? notifications->GetAccounts() : Ref<Accounts>();
    for (uint32_t i = 0; accounts && i < accounts->GetCount(); ++i) {
        Ref<AbstractAccount> account = accounts->ItemAt(i);
        // The list can hold accounts of other classes. The class name is compared before the cast,
        // so only e-mail accounts are offered as senders.
        if (!account || !Object::NameEquals(account->GetClassName(), "EmailAccount")) continue;
        Ref<EmailAccount> mail = Ref<EmailAccount>::CastFrom(account);
        if (mail) names.push_back(mail->Name);
    }
    for (const auto& name : names) m_from->addItem(ToQString(name));
    // Qt makes the first item added to an empty combo box the current one, so the choice is
    // cleared before the real one is worked out.
    m_from->setCurrentIndex(-1);
    TString<wchar_t> from = m_action->Account;
    // An action that names no account gets the first one offered. With accounts Ops and Dev, an
    // empty name selects Ops, Dev selects the second entry, and dev selects none, because the
    // search below is exact and minds case.
    if (from.IsEmpty() && !names.empty()) from = names[0];
    // An account the service no longer has leaves the box without a choice;
    // the texts of the action are shown all the same.
    int index = from.IsEmpty() ? -1 : m_from->findText(ToQString(from), Qt::MatchExactly | Qt::MatchCaseSensitive);
    m_from->setCurrentIndex(index);
    m_to->setText(ToQString(m_action->To));
    m_subject->setText(ToQString(m_action->Subject));
    m_message->setPlainText(ToQString(m_action->Message));
}

// Reports only the first broken rule, in the order sender, recipient, subject. A null text in the
// result means that none is broken. The message body is not checked, so an empty one is accepted.
CActionPropPageSendEmail::Rule CActionPropPageSendEmail::Validate() const {
    Rule rule;
    if (m_from->currentText().isEmpty())
        rule = {L"You need to specify an sending account.", IDC_FROM};
    else if (m_to->text().isEmpty())
        rule = {L"You need to specify an target account.", IDC_TO};
    else if (m_subject->text().isEmpty())
        rule = {L"You need to specify subject.", IDC_SUBJECT};
    return rule;
}

bool CActionPropPageSendEmail::Save() {
    // Tested ahead of the rules, so a missing choice gives a beep and the focus instead of a
    // message box. The sender rule in Validate can then still apply to a chosen account whose name
    // is empty.
    if (m_from->currentIndex() < 0) {
        // No account chosen (or none to choose): the exchange of the box fails.
        QApplication::beep();
        m_from->setFocus();
        return false;
    }
    Rule rule = Validate();
    if (rule.text) {
        MessageBox(rule.text, L"Validation", MB_OK | MB_ICONWARNING);
        return false;
    }
    // The copy is written only after every check has passed, so a refused Save leaves it
    // unchanged.
    m_action->Account = FromQString(m_from->currentText());
    m_action->To = FromQString(m_to->text());
    m_action->Subject = FromQString(m_subject->text());
    m_action->Message = FromQString(m_message->toPlainText());
    return true;
}

// ---- the dialog ----

CActionDlg::CActionDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host, Ref<Daemon> daemon,
                       Ref<AbstractEventAction> action)
    : CKindDialog(parent, tr("Action Editor"), tr("&Action Type :"), IDC_TYPE, 440, 11, 7, 10), m_action(action) {
    // All pages are built at once from the same given action, so at most the page of its kind
    // shows the action's values and the others start from their defaults.
    AddPage(new CActionPropPageRestartProcess(this, action));
    AddPage(new CActionPropPageShutdownService(this, action));
    AddPage(new CActionPropPageRunPrograms(this, action, proxy, host));
    AddPage(new CActionPropPageAdjustProcess(this, action, proxy, host));
    AddPage(new CActionPropPageSendEmail(this, action, daemon));
    FinishKinds(DialogRules::ActionKinds(), DialogRules::FindActionTypeIndex(action));
}

bool CActionDlg::OnOk() {
    // The cast gives null when no page is shown as well as when the page is not an action page;
    // either way OK is refused.
    auto* page = dynamic_cast<CActionPage*>(m_shown);
    if (!page || !page->Save()) return false;
    // Taken over only after a successful Save. Until then m_action is still the given action.
    m_action = page->GetModel();
    return true;
}

Ref<AbstractEventAction> CActionDlg::CreateAction(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                  const TString<char>& host, Ref<Daemon> daemon) {
    // With an empty action, each page falls back to the default of its kind.
    return EditAction(parent, proxy, host, daemon, Ref<AbstractEventAction>());
}

Ref<AbstractEventAction> CActionDlg::EditAction(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host,
                                                Ref<Daemon> daemon, Ref<AbstractEventAction> action) {
    CActionDlg dialog(parent, proxy, host, daemon, action);
    // The exit code has to be tested, because after a cancel GetAction would still return the
    // action that was passed in.
    if (dialog.exec() != IDC_KIND_OK) return Ref<AbstractEventAction>();
    return dialog.GetAction();
}
