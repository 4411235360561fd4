/*
 * Shows a definition's failure actions as controls and skips writing them back when nothing
 * changed since the last load or save. CreateControls builds the three groups, OnInitDialog fills
 * the action lists and then loads, and m_fields carries the values between the controls and the
 * RecoveryRules functions that read and write the definition. Numbers and texts move through
 * DoDataExchange, while the three actions move in LoadModel and SaveModel. A change of an action
 * runs OnActionChanged, which enables the fields that the chosen actions use.
 */
#include "gui/editor/RecoveryPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/dialogs/FileExplorerDlg.h"
#include "gui/editor/core/ExplorerRules.h"
#include "gui/editor/core/AccountPageStrings.h"
#include "gui/shell/core/Strings.h"

using namespace AccountPageText;
using namespace RecoveryRules;

namespace {

// The position in this array is also the index into m_fields.actions and into the labels in
// CreateControls, so the order first, second, later must be kept.
const int kActionLists[3] = {IDC_FIRST_FAILURE, IDC_SECOND_FAILURE, IDC_LATER_FAILURES};

QPushButton* Link(const char* text, QWidget* parent) {
    auto* link = new QPushButton(text, parent);
    link->setFlat(true);
    // A QPushButton inside a QDialog is auto-default, so without this Enter could press the link.
    link->setAutoDefault(false);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet("QPushButton { color: palette(link); text-decoration: underline; border: none; }"
                        "QPushButton:disabled { color: palette(mid); }");
    return link;
}

}  // namespace

void CPropPageServiceRecovery::CreateControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The buddy makes Qt treat the ampersand in the text as a shortcut that moves the focus to the
    // control.
    auto label = [](const char* text, QWidget* buddy, QWidget* parent) {
        auto* l = new QLabel(text, parent);
        l->setBuddy(buddy);
        return l;
    };
    // The object name is the control id as text, which is how Control finds the field later.
    auto edit = [](int id, QWidget* parent, bool enabled) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(QString::number(id));
        e->setEnabled(enabled);
        return e;
    };
    // A number field followed by its unit.
    auto number = [&edit](int id, QWidget* parent, const char* unit) {
        // The row has no parent until the caller's addLayout hands it to the grid, which then owns
        // it.
        auto* row = new QHBoxLayout();
        // The reset days start enabled because no action governs them; OnActionChanged switches
        // the two minute fields.
        QLineEdit* e = edit(id, parent, id == IDC_RESET_DAYS);
        e->setMaximumWidth(90);
        row->addWidget(e);
        row->addWidget(new QLabel(unit, parent));
        row->addStretch(1);
        return std::make_pair(e, row);
    };

    auto* actions = new QGroupBox("Failure Actions", window);
    auto* actionGrid = new QGridLayout(actions);
    const char* actionLabels[3] = {"&First Failure :", "&Second Failure :", "S&ubsequent Failures :"};
    for (int i = 0; i < 3; ++i) {
        auto* combo = new QComboBox(actions);
        combo->setObjectName(QString::number(kActionLists[i]));
        actionGrid->addWidget(label(actionLabels[i], combo, actions), i, 0);
        actionGrid->addWidget(combo, i, 1, 1, 2);
        // The lists are still empty here, so the first signal comes when FillActionList adds an
        // item. With window as the context object the connection ends when the window goes.
        QObject::connect(combo, &QComboBox::currentIndexChanged, window, [this] { OnActionChanged(); });
    }
    auto [days, daysRow] = number(IDC_RESET_DAYS, actions, "days");
    actionGrid->addWidget(label("Reset fail count after :", days, actions), 3, 0);
    actionGrid->addLayout(daysRow, 3, 1, 1, 2);
    auto [serviceMinutes, serviceRow] = number(IDC_SERVICE_MINUTES, actions, "minutes");
    actionGrid->addWidget(label("Restart service after :", serviceMinutes, actions), 4, 0);
    actionGrid->addLayout(serviceRow, 4, 1, 1, 2);
    actionGrid->setColumnStretch(1, 1);
    layout->addWidget(actions);

    auto* run = new QGroupBox("Run Program", window);
    auto* runGrid = new QGridLayout(run);
    QLineEdit* program = edit(IDC_PROGRAM, run, false);
    QPushButton* browse = Link("Browse", run);
    browse->setObjectName(QString::number(IDC_BROWSE));
    browse->setEnabled(false);
    QLineEdit* parameters = edit(IDC_PARAMETERS, run, false);
    auto* append = new QCheckBox("adds \"/fail=N\" to the parameters, N the failures so far", run);
    append->setObjectName(QString::number(IDC_APPEND_FAIL_COUNT));
    append->setEnabled(false);
    runGrid->addWidget(label("&Program :", program, run), 0, 0);
    runGrid->addWidget(program, 0, 1);
    runGrid->addWidget(browse, 0, 2);
    runGrid->addWidget(label("P&arameters :", parameters, run), 1, 0);
    runGrid->addWidget(parameters, 1, 1, 1, 2);
    runGrid->addWidget(label("Append &fail count :", append, run), 2, 0);
    runGrid->addWidget(append, 2, 1, 1, 2);
    runGrid->setColumnStretch(1, 1);
    layout->addWidget(run);
    QObject::connect(browse, &QPushButton::clicked, window, [this] { OnBrowse(); });

    auto* restart = new QGroupBox("Restart Options", window);
    auto* restartGrid = new QGridLayout(restart);
    auto [computerMinutes, computerRow] = number(IDC_COMPUTER_MINUTES, restart, "minutes");
    auto* message = new QPlainTextEdit(restart);
    message->setObjectName(QString::number(IDC_RESTART_MESSAGE));
    message->setEnabled(false);
    // Tab leaves the message box instead of typing a tab character into it.
    message->setTabChangesFocus(true);
    message->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    restartGrid->addWidget(label("Restart after :", computerMinutes, restart), 0, 0);
    restartGrid->addLayout(computerRow, 0, 1, 1, 2);
    restartGrid->addWidget(label("Restart Message :", message, restart), 1, 0, Qt::AlignTop);
    restartGrid->addWidget(message, 1, 1, 1, 2);
    restartGrid->setColumnStretch(1, 1);
    layout->addWidget(restart, 1);
}

void CPropPageServiceRecovery::FillActionList(int controlId) {
    auto* combo = Control<QComboBox>(controlId);
    combo->clear();
    for (const ActionEntry& entry : kActionTable)
        combo->addItem(ToQString(entry.stringId ? LoadResourceString(entry.stringId) : entry.text), entry.value);
    // Adding the first item selects row 0 by itself; the default is looked up by its data instead.
    combo->setCurrentIndex(combo->findData(IgnoreFailure));
}

void CPropPageServiceRecovery::OnInitDialog() {
    // The lists must be filled before Load: LoadModel finds each action with findData, which gives
    // -1 on an empty list and would leave nothing selected.
    for (int id : kActionLists) FillActionList(id);
    OnActionChanged();
    Load();
}

// Nothing here depends on whether a field is enabled, so greyed fields are exchanged too. The
// lower bound 0 refuses negative numbers, and the tighter upper limits are left to CheckRanges.
bool CPropPageServiceRecovery::DoDataExchange(bool save, int controlId) {
    CDataExchange dx(this, save, controlId);
    dx.Int(IDC_RESET_DAYS, m_fields.resetDays, 0, INT32_MAX);
    dx.Int(IDC_SERVICE_MINUTES, m_fields.restartServiceMinutes, 0, INT32_MAX);
    dx.Int(IDC_COMPUTER_MINUTES, m_fields.restartComputerMinutes, 0, INT32_MAX);
    dx.Text(IDC_RESTART_MESSAGE, m_fields.message);
    dx.Text(IDC_PROGRAM, m_fields.program);
    dx.Text(IDC_PARAMETERS, m_fields.parameters);
    dx.Check(IDC_APPEND_FAIL_COUNT, m_fields.appendFailCount);
    // Runs only when all controls are saved and each entry succeeded, so m_fields holds converted
    // numbers. A throw here comes before SaveModel, which leaves the definition untouched. For
    // example, 24856 days are 2147558400 seconds, above the signed 32-bit maximum of 2147483647.
    if (save && dx.Ok() && controlId == -1) {
        // Numbers whose seconds or milliseconds would not fit the model.
        Check check = CheckRanges(m_fields);
        if (check.stringId) ThrowValidation(Window(), check.controlId, check.stringId);
    }
    return dx.Ok();
}

void CPropPageServiceRecovery::LoadModel(Ref<Sprocklet::Daemon> daemon) {
    RecoveryRules::Load(daemon ? daemon->GetDefinition().Get() : nullptr, m_fields);
    for (int i = 0; i < 3; ++i) {
        auto* combo = Control<QComboBox>(kActionLists[i]);
        // Keeps the selection below from running the connected handler; the explicit call does
        // that once per list, and the last pass sees all three selections.
        QSignalBlocker quiet(combo);
        // A value the list does not offer gives -1, which clears the selection.
        combo->setCurrentIndex(combo->findData(m_fields.actions[i]));
        OnActionChanged();
    }
}

void CPropPageServiceRecovery::Load() {
    CPropertyPage::Load();
    // Taken after the base Load, because only then has LoadModel filled m_fields.
    m_loaded = m_fields;
    m_hasLoaded = true;
}

void CPropPageServiceRecovery::SaveModel(Ref<Sprocklet::Daemon> daemon) {
    Ref<Sprocklet::Definition> definition = daemon ? daemon->GetDefinition() : Ref<Sprocklet::Definition>();
    if (!definition) return;
    for (int i = 0; i < 3; ++i) {
        // With nothing selected, currentData is an invalid QVariant and toInt gives 0.
        int value = Control<QComboBox>(kActionLists[i])->currentData().toInt();
        m_fields.actions[i] = value >= IgnoreFailure && value <= RestartComputer ? value : IgnoreFailure;
    }
    // A stored 90000 seconds is no whole number of days, so writing it back from the page would
    // alter it. After a save the copy moves on, so returning a field to its earlier value counts
    // as a change and is written.
    if (m_hasLoaded && SameFields(m_fields, m_loaded)) return;
    RecoveryRules::Save(m_fields, definition.Get());
    m_loaded = m_fields;  // the definition now holds what the page shows
    m_hasLoaded = true;
}

// Needs the controls made by CreateControls: apart from the action lists, they are used without a
// null test. Disabling a field keeps its content, so switching an action away and back loses
// nothing.
void CPropPageServiceRecovery::OnActionChanged() {
    int actions[3];
    for (int i = 0; i < 3; ++i) {
        auto* combo = Control<QComboBox>(kActionLists[i]);
        // The row index stands for the action value here, whereas SaveModel reads the item data,
        // so kActionTable must keep each action at the row equal to its value. An empty list gives
        // -1, as the later lists do while the first is being filled.
        actions[i] = combo ? combo->currentIndex() : IgnoreFailure;
    }
    Usable usable = UsableFields(actions);
    Control<QWidget>(IDC_SERVICE_MINUTES)->setEnabled(usable.restartServiceMinutes);
    Control<QWidget>(IDC_COMPUTER_MINUTES)->setEnabled(usable.restartComputer);
    Control<QWidget>(IDC_RESTART_MESSAGE)->setEnabled(usable.restartComputer);
    for (int id : {IDC_BROWSE, IDC_PROGRAM, IDC_PARAMETERS, IDC_APPEND_FAIL_COUNT})
        Control<QWidget>(id)->setEnabled(usable.program);
}

void CPropPageServiceRecovery::OnBrowse() {
    FileFilter filter = {{LoadResourceString(IDS_EXECUTABLE_FILES), explorer::kExecutableFiles},
                         {LoadResourceString(IDS_ALL_FILES), L"*.*"}};
    // The chosen path goes into the control only; m_fields and the definition get it at the next
    // save.
    TString<wchar_t> path = BrowseForOpenFile(Window(), GetProxy(), GetHostW(), filter, TString<wchar_t>());
    if (!path.IsEmpty()) Control<QLineEdit>(IDC_PROGRAM)->setText(ToQString(path));
}
