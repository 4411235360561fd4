/*
 * Lets the user edit a rotation rule or an output redirection in a kind dialog, and returns the
 * edited object, or null when cancelled. Each page fills its controls from its model when built
 * and writes them back in Save; OnOk then takes the shown page's model as the result. The file
 * output page also lists rotation rules, and its rows carry the rule objects themselves. Creating
 * or modifying a rule opens the rotation dialog on top, and only Save turns the rows into the
 * model's rule list again.
 */
#include "gui/dialogs/OutputDlgs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "gui/dialogs/FileExplorerDlg.h"
#include "gui/shell/core/Prompter.h"

using namespace Sprocklet;
using DialogRules::CopyOrDefault;

namespace {

// Stores the control id as the object name, the form in which the kind dialog keeps its ids too.
// It hands back the widget with its own type, so a call can wrap the new expression.
template <class T>
T* Named(T* widget, int id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

// The parent owns the label; it is returned so that a caller can tie it to an input with setBuddy.
QLabel* Label(QWidget* parent, const QString& text, int x, int y, int w) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y, w, 22);
    return label;
}

}  // namespace

// ---- rotation pages ----

COutputRotationPropPageSize::COutputRotationPropPageSize(QWidget* parent, Ref<RotationRule> given)
    : CRotationPage(parent, 320, 34) {
    // Starting values for a rule that is new or of the other kind, since the dialog hands the same
    // rule to both pages. 1048576 bytes is 1 MiB.
    Ref<Output::Rotations::Size> fresh = new Output::Rotations::Size();
    // The page has no control for Compress, so Save leaves it as the model has it.
    fresh->Compress = true;
    fresh->MaxSize = 1048576;
    m_model = CopyOrDefault<Output::Rotations::Size>(given, fresh);
    m_maxSize = m_model->MaxSize;
    m_edit = Named(new QLineEdit(this), IDC_MAX_SIZE);
    Label(this, tr("Maximum Size :"), 0, 6, 110)->setBuddy(m_edit);
    m_edit->setGeometry(112, 5, 140, 24);
    // The runner compares the size in bytes.
    Label(this, tr("bytes"), 258, 6, 60);
    DdxUnsigned(m_edit, m_maxSize, 0, 0xffffffffu, false);
}

bool COutputRotationPropPageSize::Save() {
    // A refused text returns before the model is touched. The range is that of a whole unsigned
    // 32-bit number, so 0 is accepted.
    if (!DdxUnsigned(m_edit, m_maxSize, 0, 0xffffffffu, true)) return false;
    m_model->MaxSize = m_maxSize;
    return true;
}

COutputRotationPropPageDate::COutputRotationPropPageDate(QWidget* parent, Ref<RotationRule> given)
    : CRotationPage(parent, 320, 34) {
    Ref<Output::Rotations::Date> fresh = new Output::Rotations::Date();
    fresh->Compress = true;
    // In strftime's notation: a four-digit year, then month and day, joined by dashes.
    fresh->Format = L"%Y-%m-%d";
    m_model = CopyOrDefault<Output::Rotations::Date>(given, fresh);
    m_edit = Named(new QLineEdit(this), IDC_FORMAT);
    Label(this, tr("Date Format :"), 0, 6, 110)->setBuddy(m_edit);
    m_edit->setGeometry(112, 5, 200, 24);
    m_edit->setText(ToQString(m_model->Format));
}

// The text is taken as it stands, so this page never holds the dialog open.
bool COutputRotationPropPageDate::Save() {
    m_model->Format = FromQString(m_edit->text());
    return true;
}

CRotationDlg::CRotationDlg(QWidget* parent, Ref<KestrevaneProxy>, const TString<char>&, Ref<RotationRule> rotation)
    : CKindDialog(parent, tr("Rotation Editor"), tr("Rotation Type :"), IDC_TYPE, 380, 11, 0, 10),
      m_rotation(rotation) {
    // Size first, then date: the combo's index picks the page, so this order has to follow
    // RotationKinds.
    AddPage(new COutputRotationPropPageSize(this, rotation));
    AddPage(new COutputRotationPropPageDate(this, rotation));
    FinishKinds(DialogRules::RotationKinds(), DialogRules::FindRotationTypeIndex(rotation));
}

bool CRotationDlg::OnOk() {
    // The cast gives null when no page is shown, and OK then leaves the dialog open. m_rotation
    // changes only after Save has succeeded.
    auto* page = dynamic_cast<CRotationPage*>(m_shown);
    if (!page || !page->Save()) return false;
    m_rotation = page->GetModel();
    return true;
}

Ref<RotationRule> CRotationDlg::CreateRotation(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host) {
    return EditRotation(parent, proxy, host, Ref<RotationRule>());
}

Ref<RotationRule> CRotationDlg::EditRotation(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host,
                                             Ref<RotationRule> rotation) {
    CRotationDlg dialog(parent, proxy, host, rotation);
    // Cancel, Escape and the close box all end with another result and give null, which the file
    // output page takes as nothing to do.
    if (dialog.exec() != IDC_KIND_OK) return Ref<RotationRule>();
    return dialog.GetRotation();
}

// ---- the file output page ----

std::vector<Ref<ListViewColumn>> CRotationListView::GetColumns() {
    return {Ref<ListViewColumn>(new ListViewColumn(L"Type", 0.15f)),
            Ref<ListViewColumn>(new ListViewColumn(L"Description", 0.85f))};
}

// The hook is unset until the page has made its buttons; a change reported before that is dropped.
void CRotationListView::OnItemChanged(int) {
    if (changedHook) changedHook();
}

void CRotationListView::OnItemActivate(int row) {
    if (activateHook) activateHook(row);
}

CRedirectionPropPageFile::CRedirectionPropPageFile(QWidget* parent, Ref<AbstractRedirection> given,
                                                   Ref<KestrevaneProxy> proxy, const TString<char>& host)
    : CRedirectionPage(parent, 580, 214), m_proxy(proxy), m_host(host) {
    // A new file output replaces what is in the file unless Append is
    // chosen (the model's default).
    m_model = CopyOrDefault<Output::File>(given, Ref<Output::File>(new Output::File()));
    m_path = Named(new QLineEdit(this), IDC_PATH);
    Label(this, tr("Output Path :"), 0, 4, 110)->setBuddy(m_path);
    m_path->setGeometry(112, 3, 400, 24);
    m_path->setText(ToQString(m_model->Path));
    auto* browse = Named(new QPushButton(tr("Browse"), this), IDC_BROWSE);
    browse->setFlat(true);
    // 518 + 62 ends exactly at the page's width of 580, as the list's 112 + 468 does, so a wider
    // control here needs a wider page.
    browse->setGeometry(518, 3, 62, 24);
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    m_append = Named(new QCheckBox(this), IDC_APPEND);
    Label(this, tr("Append File :"), 0, 34, 110)->setBuddy(m_append);
    m_append->setGeometry(112, 34, 24, 22);
    m_append->setChecked(m_model->Append);
    Label(this, tr("Rotate File On :"), 0, 64, 110);
    m_list = Named(new CRotationListView(this), IDC_RULES);
    // Wide enough for the descriptions of the rules as they come new; a
    // longer date format is cut and shows its whole text as the tooltip.
    m_list->setGeometry(112, 64, 468, 114);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->InitColumns();
    m_list->SetColumnsFollowTexts(true);
    auto* create = Named(new QPushButton(tr("Create New"), this), IDC_CREATE);
    auto* modify = Named(new QPushButton(tr("Modify"), this), IDC_MODIFY);
    auto* remove = Named(new QPushButton(tr("Delete"), this), IDC_DELETE);
    create->setGeometry(112, 186, 80, 26);
    modify->setGeometry(198, 186, 80, 26);
    remove->setGeometry(284, 186, 80, 26);
    // No row is selected at first; from then on UpdateButtons sets these two.
    modify->setEnabled(false);
    remove->setEnabled(false);
    connect(create, &QPushButton::clicked, this, [this] { OnCreateNew(); });
    connect(modify, &QPushButton::clicked, this, [this] { OnModify(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
    // Set once Modify and Delete exist, because UpdateButtons looks them up by id, and before the
    // rows are added below.
    m_list->changedHook = [this] { UpdateButtons(); };
    m_list->activateHook = [this](int row) { EditRow(row); };
    Ref<Output::File::Rotation> rules = m_model->GetRotation();
    // The model may have no rule list at all. A null entry gets no row, so it is gone from the
    // list that Save rebuilds.
    for (uint32_t i = 0; rules && i < rules->GetCount(); ++i)
        if (rules->ItemAt(i)) SetRotationRow(rules->ItemAt(i), Ref<RotationRule>());
}

// Finds the row by object identity, not by content: by old when a rule is replaced, else by the
// rule itself. With three rows and the second one edited, old is found at row 1, whose texts and
// object are replaced, and the count stays 3. A new rule matches no row and is appended at the
// end. Two rules with equal settings remain separate rows.
int CRedirectionPropPageFile::SetRotationRow(Ref<RotationRule> rule, Ref<RotationRule> old) {
    Object* find = old ? static_cast<Object*>(old.Get()) : static_cast<Object*>(rule.Get());
    int row = -1;
    for (int i = 0; i < m_list->GetItemCount() && row < 0; ++i)
        if (m_list->GetItemData(i) == find) row = i;
    if (row < 0) row = m_list->InsertItem(m_list->GetItemCount(), TString<wchar_t>());
    m_list->SetItemText(row, 0, DialogRules::GetRotationTypeText(rule));
    m_list->SetItemText(row, 1, DialogRules::GetRotationSummaryText(rule));
    // This object is the row's real content, read back by EditRow and Save; the two texts are for
    // display only. After an edit it is also what the next search compares with.
    m_list->SetItemObject(row, rule.Get());
    return row;
}

void CRedirectionPropPageFile::UpdateButtons() {
    size_t selected = m_list->GetSelectedItems().size();
    GetDlgItem(IDC_MODIFY)->setEnabled(selected == 1);
    GetDlgItem(IDC_DELETE)->setEnabled(selected > 0);
}

void CRedirectionPropPageFile::OnBrowse() {
    // The file lives on the computer of the service: the remote explorer
    // for another computer, the file chooser for this one.
    FileFilter filter = {{TString<wchar_t>(L"All Files"), TString<wchar_t>(L"*.*")}};
    TString<wchar_t> chosen =
        BrowseForSaveFile(this, m_proxy, m_host.ToWide(), filter, FromQString(m_path->text()));
    // An empty result means the user cancelled, and the path typed so far stays.
    if (!chosen.IsEmpty()) m_path->setText(ToQString(chosen));
}

// The new rule lives only in its row for now; the model's list is not touched before Save.
void CRedirectionPropPageFile::OnCreateNew() {
    Ref<RotationRule> rule = CRotationDlg::CreateRotation(this, m_proxy, m_host);
    if (rule) SetRotationRow(rule, Ref<RotationRule>());
}

void CRedirectionPropPageFile::OnModify() {
    std::vector<int> rows = m_list->GetSelectedItems();
    if (rows.size() == 1) EditRow(rows[0]);
}

// Reached both from the Modify button and from activating a row. The rule read here is needed
// twice: as the starting point of the dialog, and afterwards as the key by which SetRotationRow
// finds the row to replace. A row without a rule is ignored.
void CRedirectionPropPageFile::EditRow(int row) {
    Ref<RotationRule> current = Ref<RotationRule>::CastFrom(Ref<Object>(m_list->GetItemData(row)));
    if (!current) return;
    Ref<RotationRule> edited = CRotationDlg::EditRotation(this, m_proxy, m_host, current);
    if (edited) SetRotationRow(edited, current);
}

void CRedirectionPropPageFile::OnDelete() {
    // No is the preselected answer, so a hasty Enter deletes nothing.
    if (MessageBox(L"Are you sure you want to delete the selected rotations(s)?", L"Confirm Delete",
                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    // Only the rows go. The model keeps its list until Save.
    m_list->DeleteSelectedItems();
    // Called directly, so the buttons are right whether or not the list reports the deletion as a
    // change.
    UpdateButtons();
}

bool CRedirectionPropPageFile::Save() {
    m_model->Path = FromQString(m_path->text());
    m_model->Append = m_append->isChecked();
    // A file output that had no rule list gets none while the list stays
    // empty; otherwise the list is rebuilt from the rows in row order.
    bool hadList = static_cast<bool>(m_model->GetRotation());
    // An output that came with two rules, both deleted since, therefore ends with an empty list,
    // not with no list.
    if (m_list->GetItemCount() == 0 && !hadList) return true;
    // Starting from a new list lets deleted rules drop out and edited ones take their place
    // without comparing old and new.
    Ref<Output::File::Rotation> rules = Output::File::Rotation::Create(m_model.Get());
    for (int row = 0; row < m_list->GetItemCount(); ++row) {
        Ref<RotationRule> rule = Ref<RotationRule>::CastFrom(Ref<Object>(m_list->GetItemData(row)));
        if (rule) rules->Add(rule);
    }
    m_model->SetRotation(rules);
    return true;
}

// Keeps the model it is given without copying it, so the caller has to pass one that may be
// changed, as CRedirectionDlg does.
CRedirectionPropPagePlain::CRedirectionPropPagePlain(QWidget* parent, Ref<AbstractRedirection> model)
    : CRedirectionPage(parent, 300, 36), m_model(model) {
    // The runner keeps this kind in the definition but does not act on it.
    QLabel* label = Label(this, tr("This output has no configurable options. The runner does not act on it."), 0, 0, 300);
    label->setWordWrap(true);
    label->resize(300, 36);
}

// ---- the redirection editor ----

CRedirectionDlg::CRedirectionDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host,
                                 Ref<AbstractRedirection> output)
    : CKindDialog(parent, tr("Redirection Editor"), tr("Redirection Type :"), IDC_TYPE, 610, 11, 0, 10),
      m_output(output) {
    // The file page makes its own copy of the output, while the plain page gets one made here.
    // File comes first and network second, because the combo's index picks the page.
    AddPage(new CRedirectionPropPageFile(this, output, proxy, host));
    AddPage(new CRedirectionPropPagePlain(
        this, CopyOrDefault<Output::Network>(output, Ref<Output::Network>(new Output::Network()))));
    FinishKinds(DialogRules::OutputKinds(), DialogRules::FindOutputTypeIndex(output));
}

bool CRedirectionDlg::OnOk() {
    auto* page = dynamic_cast<CRedirectionPage*>(m_shown);
    if (!page || !page->Save()) return false;
    // Only the shown page counts: what was entered on the page of another kind is discarded with
    // the dialog.
    m_output = page->GetModel();
    return true;
}

Ref<AbstractRedirection> CRedirectionDlg::CreateOutput(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                       const TString<char>& host) {
    return EditOutput(parent, proxy, host, Ref<AbstractRedirection>());
}

Ref<AbstractRedirection> CRedirectionDlg::EditOutput(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                     const TString<char>& host, Ref<AbstractRedirection> output) {
    CRedirectionDlg dialog(parent, proxy, host, output);
    // Null stands for cancelled only; after OK without any change the caller still gets the page's
    // model.
    if (dialog.exec() != IDC_KIND_OK) return Ref<AbstractRedirection>();
    return dialog.GetOutput();
}
