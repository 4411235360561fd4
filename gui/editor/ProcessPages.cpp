/*
 * Edits a managed program on two nested pages: the name and times on the outer one, the process to
 * start on the inner one placed below them. Texts and numbers pass from the model to member fields
 * in LoadModel, between fields and controls in DoDataExchange, and back to the model in SaveModel.
 * Program type, window state, priority and processor ticks have no such fields: OnInitDialog sets
 * their controls and SaveModel reads them directly. The program page loads and saves the process
 * page before itself, so its own SaveModel finds the process already filled in.
 */
#include "gui/editor/ProcessPages.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include "gui/dialogs/FileExplorerDlg.h"
#include "gui/editor/core/ExplorerRules.h"
#include "gui/editor/core/ProgramStrings.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"
#include "remote/SystemTypes.h"

using namespace program_strings;
using process_rules::Choice;

namespace {

// Qt selects the first entry by itself when items are added to an empty combo box. The index is
// set back to -1 so that nothing counts as chosen until a stored value is matched.
void FillCombo(QComboBox* combo, const std::vector<Choice>& table) {
    for (const Choice& c : table) combo->addItem(ToQString(LoadResourceString(c.stringId)), c.value);
    combo->setCurrentIndex(-1);
}

// A value that is not in the table gives findData -1 and so no selection. SaveModel takes an index
// below 0 as a sign to leave the stored value alone, so an unlisted window state survives opening
// and saving.
void SelectData(QComboBox* combo, int value) { combo->setCurrentIndex(combo->findData(value)); }

QPushButton* Link(QWidget* parent, int id) {
    auto* link = new QPushButton("Browse", parent);
    link->setObjectName(QString::number(id));
    link->setFlat(true);
    // In a dialog an auto-default button can take the Return key, which would open a browse dialog
    // while the user is typing in a field.
    link->setAutoDefault(false);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet("QPushButton { color: palette(link); text-decoration: underline; border: none; }");
    return link;
}

// The object name is the control id in decimal; the same scheme names the other controls whose ids
// are used later.
QLineEdit* LineEdit(QWidget* parent, int id) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    return edit;
}

// The buddy receives the focus when the letter marked with an ampersand in the text is pressed
// with Alt.
QLabel* Buddy(QWidget* parent, const char* text, QWidget* buddy) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// ---- processor list ----

CProcessorListView::CProcessorListView(QWidget* parent) : QListWidget(parent) {
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
}

// Items are appended in the order of the given vector and the list is not sorted. GetTicks relies
// on this, as its result is matched to the processors by position alone.
void CProcessorListView::SetProcessors(const std::vector<process_rules::Processor>& processors, uint64_t mask) {
    clear();
    for (const process_rules::Processor& p : processors) {
        // Passing the list as parent both appends the item and hands over its ownership, and
        // clear() deletes it on the next call.
        auto* item = new QListWidgetItem(ToQString(p.name), this);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(process_rules::IsTicked(p, mask) ? Qt::Checked : Qt::Unchecked);
        item->setData(Qt::UserRole, p.bit);
    }
}

// One entry for each item, ticked or not: three processors with the middle one unticked give true,
// false, true. Leaving out the unticked ones would shift the later processors to wrong positions.
std::vector<bool> CProcessorListView::GetTicks() const {
    std::vector<bool> ticks;
    for (int i = 0; i < count(); ++i) ticks.push_back(item(i)->checkState() == Qt::Checked);
    return ticks;
}

void CProcessorListView::resizeEvent(QResizeEvent* event) {
    QListWidget::resizeEvent(event);
    // Three columns of processors, room kept for a vertical scroll bar.
    int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // With 320 pixels of content and a 17 pixel scroll bar, 303 / 3 - 1 gives cells of 100 pixels,
    // so three take 300 of the 303 available. The spare pixel per cell keeps the third from
    // wrapping. A very narrow list gives 0 or less and keeps its former grid.
    int width = (contentsRect().width() - scrollBar) / 3 - 1;
    if (width > 0) setGridSize(QSize(width, fontMetrics().height() + 6));
}

// ---- process page ----

CPropPageProcess::CPropPageProcess(Ref<Sprocklet::Process> process)
    : CPropertyPage(IDD), m_process(process ? process : Ref<Sprocklet::Process>(new Sprocklet::Process())) {}

// Builds the controls without any values; OnInitDialog fills them in. The ids set as object names
// are what the other methods use to reach the controls, since no pointers are kept.
void CPropPageProcess::CreateControls(QWidget* window) {
    auto* process = new QGroupBox("Process", window);
    auto* executable = LineEdit(process, IDC_EXECUTABLE);
    auto* parameters = LineEdit(process, IDC_PARAMETERS);
    auto* workingPath = LineEdit(process, IDC_WORKING_PATH);
    auto* browseExecutable = Link(process, IDC_BROWSE_EXECUTABLE);
    auto* browseFolder = Link(process, IDC_BROWSE_WORKING_PATH);
    auto* processForm = new QFormLayout(process);
    processForm->setVerticalSpacing(4);
    auto* executableRow = new QHBoxLayout();
    executableRow->addWidget(executable, 1);
    executableRow->addWidget(browseExecutable);
    auto* folderRow = new QHBoxLayout();
    folderRow->addWidget(workingPath, 1);
    folderRow->addWidget(browseFolder);
    processForm->addRow(Buddy(process, "&Executable :", executable), executableRow);
    processForm->addRow(Buddy(process, "P&arameters :", parameters), parameters);
    processForm->addRow(Buddy(process, "&Working Path :", workingPath), folderRow);

    auto* settings = new QGroupBox("Settings", window);
    auto* type = new QComboBox(settings);
    type->setObjectName(QString::number(IDC_PROGRAM_TYPE));
    auto* state = new QComboBox(settings);
    state->setObjectName(QString::number(IDC_WINDOW_STATE));
    auto* priority = new QSlider(Qt::Horizontal, settings);
    priority->setObjectName(QString::number(IDC_PRIORITY));
    priority->setTickPosition(QSlider::TicksBelow);
    auto* priorityText = new QLabel("(Normal)", settings);
    priorityText->setObjectName(QString::number(IDC_PRIORITY_TEXT));
    priorityText->setMinimumWidth(90);
    auto* prefix = new QComboBox(settings);
    prefix->setObjectName(QString::number(IDC_GROUP_PREFIX));
    auto* groupName = LineEdit(settings, IDC_GROUP_NAME);
    auto* processors = new CProcessorListView(settings);
    processors->setObjectName(QString::number(IDC_PROCESSORS));
    processors->setMinimumHeight(48);
    auto* settingsForm = new QFormLayout(settings);
    settingsForm->setVerticalSpacing(4);
    settingsForm->addRow(Buddy(settings, "&Program Type :", type), type);
    settingsForm->addRow(Buddy(settings, "&Window State :", state), state);
    auto* priorityRow = new QHBoxLayout();
    priorityRow->addWidget(priority, 1);
    priorityRow->addWidget(priorityText);
    settingsForm->addRow(Buddy(settings, "&Priority :", priority), priorityRow);
    // The group's namespace prefix ("GLOBAL", "LOCAL") means nothing here
    // (a program group is this computer's): it is kept as stored, not shown.
    prefix->hide();
    auto* groupRow = new QHBoxLayout();
    groupRow->addWidget(prefix);
    groupRow->addWidget(groupName, 1);
    settingsForm->addRow(Buddy(settings, "Program &Group :", groupName), groupRow);
    settingsForm->addRow(Buddy(settings, "&CPU Bindings :", processors), processors);

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(process);
    layout->addWidget(settings, 1);

    // The window is the context object of these connections, so they end with it and cannot call
    // into the page through a control that is gone.
    QObject::connect(browseExecutable, &QPushButton::clicked, window, [this] { OnBrowseExecutable(); });
    QObject::connect(browseFolder, &QPushButton::clicked, window, [this] { OnBrowseWorkingPath(); });
    QObject::connect(priority, &QSlider::valueChanged, priorityText,
                     [priorityText](int position) { priorityText->setText(ToQString(process_rules::PriorityTextAt(position))); });
}

// The order matters: range before position, combo entries before their selection, and all of it
// before Load, which brings in the text fields.
void CPropPageProcess::OnInitDialog() {
    auto* priority = Control<QSlider>(IDC_PRIORITY);
    // Positions are indexes into the table of priority classes, so a table of six would give 0 to
    // 5. With the range still at its default, a larger table could have its position clipped.
    priority->setRange(0, static_cast<int>(process_rules::kPriorityClasses.size()) - 1);
    int position = process_rules::FindPriorityClassIndex(m_process->Priority);
    priority->setValue(position);
    // The slider reports only changes of its value. When the position equals the one it already
    // had, no signal comes and the label would keep the text it was created with, so it is set
    // here as well.
    Control<QLabel>(IDC_PRIORITY_TEXT)->setText(ToQString(process_rules::PriorityTextAt(position)));

    FillCombo(Control<QComboBox>(IDC_PROGRAM_TYPE), process_rules::kProgramTypes);
    // The program type table is keyed by 1 for a console program and 0 otherwise; SaveModel turns
    // the number back into a flag.
    SelectData(Control<QComboBox>(IDC_PROGRAM_TYPE), m_process->ConsoleApp ? 1 : 0);
    FillCombo(Control<QComboBox>(IDC_WINDOW_STATE), process_rules::kWindowStates);
    SelectData(Control<QComboBox>(IDC_WINDOW_STATE), m_process->ShowWindow);
    FillCombo(Control<QComboBox>(IDC_GROUP_PREFIX), process_rules::kProcessGroups);

    // LoadModel does not touch the two group fields, so they have to be split out of the stored
    // group before Load.
    process_rules::SplitProcessGroup(m_process->ProcessGroup, &m_groupPrefix, &m_groupName);

    // The processors as the editor read them when it opened; without them
    // the list stays empty and the stored mask is kept.
    Ref<Kestrevane::SystemInfo> info = GetProxy() ? GetLookups()->systemInfo : Ref<Kestrevane::SystemInfo>();
    // The processors are kept in a member because SaveModel needs the same ones, in the same
    // order, to turn the ticks into a mask. The flag tells a list that was obtained from one that
    // was not.
    m_processors = process_rules::ActiveProcessors(info, &m_processorsKnown);
    Control<CProcessorListView>(IDC_PROCESSORS)->SetProcessors(m_processors, m_process->AffinityMask);
    Load();
}

// One routine serves both directions: save tells whether the controls go to the fields or the
// fields to the controls. The model itself is not touched here.
bool CPropPageProcess::DoDataExchange(bool save, int controlId) {
    CDataExchange dx(this, save, controlId);
    dx.Text(IDC_EXECUTABLE, m_executable);
    dx.Text(IDC_PARAMETERS, m_parameters);
    dx.Text(IDC_WORKING_PATH, m_workingPath);
    dx.ComboText(IDC_GROUP_PREFIX, m_groupPrefix);
    dx.Text(IDC_GROUP_NAME, m_groupName);
    return dx.Ok();
}

// Only the three texts are read again on each Load. Type, state, priority, group and processors
// are taken from the process once, in OnInitDialog.
void CPropPageProcess::LoadModel(Ref<Sprocklet::Daemon>) {
    m_executable = m_process->ProcessPath;
    m_workingPath = m_process->StartupPath;
    m_parameters = m_process->StartupParameters;
}

// Takes the text fields as DoDataExchange left them, so the exchange from the controls has to come
// first.
void CPropPageProcess::SaveModel(Ref<Sprocklet::Daemon>) {
    auto* type = Control<QComboBox>(IDC_PROGRAM_TYPE);
    if (type->currentIndex() >= 0) m_process->ConsoleApp = type->currentData().toInt() != 0;
    auto* state = Control<QComboBox>(IDC_WINDOW_STATE);
    if (state->currentIndex() >= 0) m_process->ShowWindow = state->currentData().toInt();
    // A stored prefix the list does not offer stays until an entry is chosen.
    if (Control<QComboBox>(IDC_GROUP_PREFIX)->currentIndex() >= 0)
        m_process->ProcessGroup = process_rules::JoinProcessGroup(m_groupPrefix, m_groupName, m_process->ProcessGroup);
    // The slider has no empty position, so the priority is written on every save, unlike the combo
    // boxes above.
    m_process->Priority = process_rules::PriorityClassAt(Control<QSlider>(IDC_PRIORITY)->value());
    // A list the server did not give leaves the mask as it was.
    if (m_processorsKnown)
        m_process->AffinityMask =
            process_rules::AffinityMask(m_processors, Control<CProcessorListView>(IDC_PROCESSORS)->GetTicks());
    m_process->ProcessPath = m_executable;
    m_process->StartupPath = m_workingPath;
    m_process->StartupParameters = m_parameters;
}

// Only the edit control changes; the process gets the path when the page is saved. An empty result
// leaves the present text alone.
void CPropPageProcess::OnBrowseExecutable() {
    FileFilter filter = {{LoadResourceString(IDS_EXECUTABLE_FILES), TString<wchar_t>(explorer::kExecutableFiles)},
                         {LoadResourceString(IDS_ALL_FILES), TString<wchar_t>(L"*.*")}};
    TString<wchar_t> path = BrowseForOpenFile(Window(), GetProxy(), GetHostW(), filter, TString<wchar_t>());
    if (!path.IsEmpty()) Control<QLineEdit>(IDC_EXECUTABLE)->setText(ToQString(path));
}

void CPropPageProcess::OnBrowseWorkingPath() {
    TString<wchar_t> path = BrowseForFolder(Window(), GetProxy(), GetHostW(), TString<wchar_t>());
    if (!path.IsEmpty()) Control<QLineEdit>(IDC_WORKING_PATH)->setText(ToQString(path));
}

// ---- program page ----

CPropPageProgram::CPropPageProgram(Ref<Sprocklet::Program> program)
    : CPropertyPage(IDD), m_program(program), m_processPage(new CPropPageProcess(program->GetProcess())) {}

// Leaves the window with a vertical layout that holds just the program group; OnInitDialog looks
// for that layout to add the process page beneath it.
void CPropPageProgram::CreateControls(QWidget* window) {
    auto* group = new QGroupBox("Program", window);
    auto* name = LineEdit(group, IDC_NAME);
    auto* delay = LineEdit(group, IDC_STARTUP_DELAY);
    auto* shutdown = LineEdit(group, IDC_SHUTDOWN_TIME);
    auto* form = new QFormLayout(group);
    form->setVerticalSpacing(4);
    form->addRow(Buddy(group, "&Name :", name), name);
    auto withUnit = [group](QLineEdit* edit) {
        auto* row = new QHBoxLayout();
        edit->setMaximumWidth(90);
        row->addWidget(edit);
        row->addWidget(new QLabel("ms", group));
        row->addStretch(1);
        return row;
    };
    form->addRow(Buddy(group, "&Startup Delay :", delay), withUnit(delay));
    form->addRow(Buddy(group, "Shutdown &Time:", shutdown), withUnit(shutdown));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(group);
}

void CPropPageProgram::OnInitDialog() {
    // The process page below this page's own controls, with no definition:
    // it edits the program's process.
    m_processPage->SetLookups(GetLookups());
    m_processPage->Create(Window(), GetProxy(), GetHost(), Ref<Sprocklet::Daemon>());
    if (QWidget* page = m_processPage->GetWindow()) {
        // The cast matches the layout type made in CreateControls; with another type the page
        // would be shown but not laid out. The stretch of 1 gives the process page the spare
        // height.
        if (auto* layout = qobject_cast<QVBoxLayout*>(Window()->layout())) layout->addWidget(page, 1);
        m_processPage->Show();
    }
    Load();
}

void CPropPageProgram::Load() {
    m_processPage->Load();
    CPropertyPage::Load();
}

// A process page that refuses to save stops here, before any of the program's own values are
// written.
bool CPropPageProgram::Save() {
    if (!m_processPage->Save()) return false;
    return CPropertyPage::Save();
}

bool CPropPageProgram::DoDataExchange(bool save, int controlId) {
    CDataExchange dx(this, save, controlId);
    dx.Text(IDC_NAME, m_name);
    dx.Int(IDC_STARTUP_DELAY, m_startupDelay);
    dx.Int(IDC_SHUTDOWN_TIME, m_shutdownTime);
    return dx.Ok();
}

// A program without a name is offered one taken from its executable's path. It is only a proposal
// in the field until SaveModel stores it, and a program with neither name nor path stays unnamed.
void CPropPageProgram::LoadModel(Ref<Sprocklet::Daemon>) {
    m_name = m_program->Name;
    m_startupDelay = m_program->StartupDelay;
    m_shutdownTime = m_program->ShutdownPeriod;
    Ref<Sprocklet::Process> process = m_program->GetProcess();
    if (m_name.IsEmpty() && process && !process->ProcessPath.IsEmpty())
        m_name = process_rules::FileNameOf(process->ProcessPath);
}

void CPropPageProgram::SaveModel(Ref<Sprocklet::Daemon>) {
    m_program->Name = m_name;
    m_program->StartupDelay = m_startupDelay;
    m_program->ShutdownPeriod = m_shutdownTime;
    // A program that had no process gets the one its process page edited.
    if (!m_program->GetProcess()) {
        // This is the object the process page made when it was given none, already filled by its
        // Save. The owner is set before the program takes it, so it enters the model already
        // linked to its parent.
        Ref<Sprocklet::Process> process = m_processPage->GetProcess();
        process->SetOwner(m_program.Get());
        m_program->SetProcess(process);
    }
    // Comes last so that the editor receives the program with its values and process complete. A
    // page shown outside an editor just leaves the result in the program object.
    if (CEditorHost* editor = FindEditorHost(Window())) editor->AddProgram(m_program);
}
