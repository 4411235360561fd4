/*
 * Edits a service's settings through member variables that stand between the model and the
 * controls. LoadModel copies the settings into the members and DoDataExchange shows them; on
 * saving, DoDataExchange reads the controls back and validates them before SaveModel writes the
 * members to the settings. The controls are built first, then the combo boxes are filled, then the
 * model is loaded, because a start mode can only be selected once its item exists. The executable
 * is shown but not written back.
 */
#include "gui/editor/PropPageService.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "model/Settings.h"
#include "remote/SystemTypes.h"

namespace {

// Each step may be missing, so a null daemon or a daemon without a definition gives null settings,
// and LoadModel and SaveModel then leave everything as it is.
Ref<Sprocklet::Settings> SettingsOf(Sprocklet::Daemon* daemon) {
    Ref<Sprocklet::Definition> definition = daemon ? daemon->GetDefinition() : Ref<Sprocklet::Definition>();
    return definition ? definition->GetSettings() : Ref<Sprocklet::Settings>();
}

// The object name is the key by which the exchange finds the control later, so it must match the
// id used in DoDataExchange. The widget is returned so that it can be created, named and added to
// a form in one expression.
template <class T>
T* Named(T* widget, int id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

// A check box whose text is the form's label on its left.
QCheckBox* LeftCheck(QWidget* parent, int id) {
    auto* box = Named(new QCheckBox(parent), id);
    return box;
}

}  // namespace

void CPropPageService::CreateControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* identification = new QGroupBox(QStringLiteral("Identification"), window);
    auto* idForm = new QFormLayout(identification);
    idForm->addRow(QStringLiteral("&Name :"), Named(new QLineEdit(identification), IDC_SERVICE_NAME));
    idForm->addRow(QStringLiteral("&Display Name :"), Named(new QLineEdit(identification), IDC_SERVICE_DISPLAY_NAME));
    auto* description = Named(new QPlainTextEdit(identification), IDC_SERVICE_DESCRIPTION);
    // Long lines wrap on screen; the text keeps its own line breaks only.
    description->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the next control instead of typing a tab character into the description.
    description->setTabChangesFocus(true);
    description->setFixedHeight(70);
    idForm->addRow(QStringLiteral("D&escription :"), description);
    layout->addWidget(identification);

    auto* settings = new QGroupBox(QStringLiteral("Settings"), window);
    auto* form = new QFormLayout(settings);
    form->addRow(QStringLiteral("&Start Mode :"), Named(new QComboBox(settings), IDC_SERVICE_START_MODE));
    form->addRow(QStringLiteral("&Load Group :"), Named(new QComboBox(settings), IDC_SERVICE_LOAD_GROUP));
    form->addRow(QStringLiteral("Allow Pause :"), LeftCheck(settings, IDC_SERVICE_ALLOW_PAUSE));
    form->addRow(QStringLiteral("Allow Stop :"), LeftCheck(settings, IDC_SERVICE_ALLOW_STOP));
    form->addRow(QStringLiteral("Show on &Desktop :"), LeftCheck(settings, IDC_SERVICE_DESKTOP));
    auto* executable = Named(new QLineEdit(settings), IDC_SERVICE_EXECUTABLE);
    executable->setReadOnly(true);
    form->addRow(QStringLiteral("Executable :"), executable);
    form->addRow(QStringLiteral("&Parameters :"), Named(new QLineEdit(settings), IDC_SERVICE_PARAMETERS));
    layout->addWidget(settings);
    layout->addStretch(1);
}

void CPropPageService::OnInitDialog() {
    // The server's lists as the editor read them when it opened.
    Ref<EditorLookups> lookups = GetLookups();
    std::vector<TString<wchar_t>> groups;
    for (uint32_t i = 0; i < lookups->loadOrderGroups.GetCount(); ++i) groups.push_back(lookups->loadOrderGroups[i]);
    Ref<Kestrevane::SystemInfo> info = lookups->systemInfo;
    auto* groupList = Control<QComboBox>(IDC_SERVICE_LOAD_GROUP);
    for (const TString<wchar_t>& group : LoadOrderGroupChoices(groups)) groupList->addItem(ToQString(group));
    // QComboBox selects the first item added to an empty list by itself. Clearing that keeps an
    // untouched list from looking like a choice, since saving with no selection leaves the member
    // unchanged.
    groupList->setCurrentIndex(-1);
    // Boot stays in the list until the model says whether this is a driver.
    auto* modes = Control<QComboBox>(IDC_SERVICE_START_MODE);
    for (const StartModeChoice& choice : StartModeChoices(info ? info->Version.GetString() : nullptr, true))
        modes->addItem(ToQString(choice.text), choice.value);
    modes->setCurrentIndex(-1);
    Load();
}

void CPropPageService::LoadModel(Ref<Sprocklet::Daemon> daemon) {
    Ref<Sprocklet::Settings> settings = SettingsOf(daemon.Get());
    if (!settings) return;
    auto* modes = Control<QComboBox>(IDC_SERVICE_START_MODE);
    // Checking the first item's value before removing it keeps a second load from dropping the
    // next start mode as well. The selection is cleared afterwards and set again by the exchange
    // from m_startMode.
    if (!daemon->IsDriver() && modes->count() > 0 && modes->itemData(0).toInt() == Sprocklet::Settings::StartBoot)
        modes->removeItem(0);
    modes->setCurrentIndex(-1);
    m_name = settings->Name;
    m_displayName = settings->DisplayName;
    m_description = settings->Description;
    m_startMode = settings->StartMode;
    m_loadOrderGroup = settings->LoadOrderGroup;
    m_acceptPause = settings->AcceptPause;
    m_acceptStop = settings->AcceptStop;
    m_desktopInteract = settings->DesktopInteract;
    m_executable = daemon->GetExecutableText();
    m_startParameters = settings->StartParameters;

    // Depends on m_name, so it has to follow the copying above.
    ServiceControlStates states = ServiceStates(daemon->IsManagedService(), m_name);
    Control<QWidget>(IDC_SERVICE_PARAMETERS)->setEnabled(states.parametersEnabled);
    Control<QWidget>(IDC_SERVICE_ALLOW_PAUSE)->setEnabled(states.pauseEnabled);
    Control<QWidget>(IDC_SERVICE_ALLOW_STOP)->setEnabled(states.stopEnabled);
    Control<QLineEdit>(IDC_SERVICE_NAME)->setReadOnly(states.nameReadOnly);
}

bool CPropPageService::DoDataExchange(bool save, int controlId) {
    CDataExchange dx(this, save, controlId);
    dx.Text(IDC_SERVICE_NAME, m_name);
    dx.Text(IDC_SERVICE_DISPLAY_NAME, m_displayName);
    dx.Text(IDC_SERVICE_DESCRIPTION, m_description);
    dx.ComboItemData(IDC_SERVICE_START_MODE, m_startMode);
    dx.ComboText(IDC_SERVICE_LOAD_GROUP, m_loadOrderGroup);
    dx.Check(IDC_SERVICE_ALLOW_PAUSE, m_acceptPause);
    dx.Check(IDC_SERVICE_ALLOW_STOP, m_acceptStop);
    dx.Check(IDC_SERVICE_DESKTOP, m_desktopInteract);
    dx.Text(IDC_SERVICE_EXECUTABLE, m_executable);
    dx.Text(IDC_SERVICE_PARAMETERS, m_startParameters);
    // The rules are checked only when the whole page is saved and its fields were read without
    // failure, so they see a complete set of members. A broken rule throws from here, before
    // SaveModel can run.
    if (save && dx.Ok() && controlId == -1) Validate();
    return dx.Ok();
}

void CPropPageService::Validate() {
    ValidationError error = ValidateServiceFields({m_name, m_displayName, m_executable});
    // A textId of 0 means that no rule was broken.
    if (error.textId) ThrowValidation(Window(), error.controlId, error.textId);
}

void CPropPageService::SaveModel(Ref<Sprocklet::Daemon> daemon) {
    Ref<Sprocklet::Settings> settings = SettingsOf(daemon.Get());
    if (!settings) return;
    settings->Name = m_name;
    settings->DisplayName = m_displayName;
    settings->Description = m_description;
    settings->StartMode = m_startMode;
    settings->LoadOrderGroup = m_loadOrderGroup;
    settings->AcceptPause = m_acceptPause;
    settings->AcceptStop = m_acceptStop;
    settings->DesktopInteract = m_desktopInteract;
    settings->StartParameters = m_startParameters;
}
