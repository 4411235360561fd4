/*
 * Provides the base of the editor's pages: moving values between members and controls, building a
 * page's window, and routing its list buttons to handlers. A page loads by filling its members
 * from the model and then showing them, and saves in the reverse order, stopping before the model
 * if a field fails. CDataExchange makes one pass over the fields in one direction through the DDX
 * functions and remembers the first failure. Create must come first, since it builds the window in
 * which controls are found by id. CPropertyPageAdapter puts the same pages into a wizard.
 */
#include "gui/editor/PropertyPage.h"

#include "gui/shell/DialogSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <algorithm>
#include <limits>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

#include "gui/editor/core/Exchange.h"
#include "gui/shell/ListViewEx.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"

// Reports a broken rule by exception, which leaves the running exchange and the save at once;
// OnKillActive catches it and shows the text.
void ThrowValidation(QWidget* window, int controlId, unsigned textId) {
    throw DDX_ValidationException{window, controlId, LoadResourceString(textId)};
}

// ---- data exchange ----

CWinDataExchangeEx::~CWinDataExchangeEx() = default;

QWidget* CWinDataExchangeEx::FindControl(int id) const {
    // Control ids are kept as decimal object names, so id 1101 is the widget named "1101". The
    // search covers nested children, so controls inside group boxes are found too; without a
    // window the result is null.
    return m_exchangeWindow ? m_exchangeWindow->findChild<QWidget*>(QString::number(id)) : nullptr;
}

// CDataExchange sets quiet mode after its first failure, so a pass beeps at most once and later
// failures do not move the focus away.
void CWinDataExchangeEx::ExchangeError(int id, bool save) {
    if (!m_quietErrors) OnDataExchangeError(id, save);
}

void CWinDataExchangeEx::OnDataExchangeError(int id, bool /*save*/) {
    QApplication::beep();
    if (QWidget* control = FindControl(id)) {
        control->setFocus();
        if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
    }
}

void CWinDataExchangeEx::OnDataValidateError(int /*id*/, bool /*save*/) {}

namespace {

// The text a text control shows (line edit, plain or rich text edit, label);
// false for any other control.
bool ShownText(QWidget* control, QString* text) {
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        *text = edit->text();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
        *text = plain->toPlainText();
    else if (auto* rich = qobject_cast<QTextEdit*>(control))
        *text = rich->toPlainText();
    else if (auto* label = qobject_cast<QLabel*>(control))
        *text = label->text();
    else
        return false;
    return true;
}

// Shows the text in a text control (as plain text); false for any other control.
bool ShowText(QWidget* control, const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(text);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
        plain->setPlainText(text);
    else if (auto* rich = qobject_cast<QTextEdit*>(control))
        rich->setPlainText(text);
    else if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
    else
        return false;
    return true;
}

}  // namespace

// Loading remembers on the control both the text given and the text it then shows; saving compares
// with the latter to tell whether the user changed it. A multi-line edit loaded with "a\r\nb"
// shows "a\nb", and if that is still shown on saving, the value is "a\r\nb" again.
bool CWinDataExchangeEx::DDX_Text(int id, TString<wchar_t>& value, bool save, int maxLength) {
    auto* control = ExchangeControl<QWidget>(id, save);
    if (!control) return false;
    if (save) {
        QString text;
        if (!ShownText(control, &text)) {
            ExchangeError(id, save);
            return false;
        }
        // A negative maxLength means no limit. The length counts UTF-16 units, and a text that is
        // too long leaves the member unchanged.
        if (maxLength >= 0 && text.size() > maxLength) {
            OnDataValidateError(id, save);
            return false;
        }
        // A text the user did not touch gives back the value it was loaded
        // from, whatever the control made of it (line breaks of a
        // multi-line edit, characters a line edit does not keep).
        QVariant shown = control->property("kvShownText");
        if (shown.isValid() && shown.toString() == text)
            value = FromQString(control->property("kvLoadedText").toString());
        else
            value = FromQString(text);
        return true;
    }
    QString text = ToQString(value);
    if (!ShowText(control, text)) {
        ExchangeError(id, save);
        return false;
    }
    QString nowShown;
    ShownText(control, &nowShown);
    control->setProperty("kvShownText", nowShown);
    control->setProperty("kvLoadedText", text);
    return true;
}

template <class T>
bool CWinDataExchangeEx::IntegerEntry(int id, T& value, bool save, WideOf<T> min, WideOf<T> max) {
    auto* edit = ExchangeControl<QLineEdit>(id, save);
    if (!edit) return false;
    if (!save) {
        if constexpr (std::is_signed_v<T>)
            edit->setText(QString::number(static_cast<qlonglong>(value)));
        else
            edit->setText(QString::number(static_cast<qulonglong>(value)));
        return true;
    }
    // The range is checked in 64 bits, within the member's own range, and
    // only then is the value narrowed.
    WideOf<T> low = std::max<WideOf<T>>(min, std::numeric_limits<T>::min());
    // For an int16_t member with a caller's max of 100000, high becomes 32767, so an entry of
    // 40000 is out of range instead of being cut down to a wrong 16-bit value.
    WideOf<T> high = std::min<WideOf<T>>(max, std::numeric_limits<T>::max());
    TString<wchar_t> text = FromQString(edit->text());
    WideOf<T> read = 0;
    FieldResult result;
    if constexpr (std::is_signed_v<T>)
        result = ParseNumber(text, low, high, &read);
    else
        result = ParseUnsignedNumber(text, low, high, &read);
    // Text that is not a number is an exchange error, with beep and focus; a number outside the
    // range goes to the validation hook, whose base version does nothing. Both leave the member
    // unchanged.
    switch (result) {
    case FieldResult::Ok:
        value = static_cast<T>(read);
        return true;
    case FieldResult::NotANumber:
        ExchangeError(id, save);
        return false;
    case FieldResult::OutOfRange:
        OnDataValidateError(id, save);
        return false;
    }
    return false;
}

bool CWinDataExchangeEx::DDX_Int64(int id, int64_t& value, bool save, int64_t min, int64_t max) {
    return IntegerEntry(id, value, save, min, max);
}
bool CWinDataExchangeEx::DDX_Int(int id, int32_t& value, bool save, int64_t min, int64_t max) {
    return IntegerEntry(id, value, save, min, max);
}
bool CWinDataExchangeEx::DDX_Int16(int id, int16_t& value, bool save, int64_t min, int64_t max) {
    return IntegerEntry(id, value, save, min, max);
}
bool CWinDataExchangeEx::DDX_UInt(int id, uint32_t& value, bool save, uint64_t min, uint64_t max) {
    return IntegerEntry(id, value, save, min, max);
}
bool CWinDataExchangeEx::DDX_UInt16(int id, uint16_t& value, bool save, uint64_t min, uint64_t max) {
    return IntegerEntry(id, value, save, min, max);
}

bool CWinDataExchangeEx::DDX_Check(int id, bool& value, bool save) {
    auto* button = ExchangeControl<QAbstractButton>(id, save);
    if (!button) return false;
    if (save)
        value = button->isChecked();
    else
        button->setChecked(value);
    return true;
}

namespace {

// The first item whose data equals value, -1 when none.
int FindItemData(QComboBox* combo, qlonglong value, bool asUnsigned) {
    for (int i = 0; i < combo->count(); ++i) {
        QVariant data = combo->itemData(i);
        if (!data.isValid()) continue;
        // An item may hold an unsigned value as a negative int: data of -1 becomes 4294967295 here
        // and so matches a uint32_t member of that value.
        qlonglong item = asUnsigned ? static_cast<qlonglong>(static_cast<uint32_t>(data.toLongLong())) : data.toLongLong();
        if (item == value) return i;
    }
    return -1;
}

}  // namespace

template <class T>
bool CWinDataExchangeEx::ComboDataEntry(int id, T& value, bool save) {
    auto* combo = ExchangeControl<QComboBox>(id, save);
    if (!combo) return false;
    if (save) {
        // No selection: the stored value stays.
        int index = combo->currentIndex();
        if (index >= 0) value = static_cast<T>(combo->itemData(index).toLongLong());
        return true;
    }
    int index = FindItemData(combo, static_cast<qlonglong>(value), std::is_unsigned_v<T>);
    // Set even when nothing was found: -1 clears the selection, so a later save keeps the stored
    // value instead of replacing it with another item's.
    combo->setCurrentIndex(index);
    if (index < 0) {
        ExchangeError(id, save);
        return false;
    }
    return true;
}

bool CWinDataExchangeEx::DDX_ComboItemData(int id, int32_t& value, bool save) { return ComboDataEntry(id, value, save); }
bool CWinDataExchangeEx::DDX_ComboItemData(int id, uint32_t& value, bool save) { return ComboDataEntry(id, value, save); }

bool CWinDataExchangeEx::DDX_ComboText(int id, TString<wchar_t>& value, bool save) {
    auto* combo = ExchangeControl<QComboBox>(id, save);
    if (!combo) return false;
    if (save) {
        int index = combo->currentIndex();
        if (index >= 0) value = FromQString(combo->itemText(index));
        return true;
    }
    if (combo->count() == 0 && value.IsEmpty()) return true;
    int index = combo->findText(ToQString(value), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        combo->setCurrentIndex(index);
        return true;
    }
    if (value.IsEmpty() && combo->currentIndex() < 0) {
        combo->setCurrentIndex(0);
        return true;
    }
    ExchangeError(id, save);
    return false;
}

// ---- one run of an exchange ----

CDataExchange::CDataExchange(CWinDataExchangeEx* dx, bool save, int controlId)
    : m_dx(dx), m_save(save), m_controlId(controlId), m_wasQuiet(dx->m_quietErrors) {}

// Puts back the state found at construction, not simply false, so a pass run inside another leaves
// the outer one quiet.
CDataExchange::~CDataExchange() { m_dx->m_quietErrors = m_wasQuiet; }

bool CDataExchange::Record(int id, bool ok) {
    if (!ok && m_ok) {
        m_ok = false;
        m_failed = id;
        // Loading goes on; the controls after this one say nothing more.
        m_dx->m_quietErrors = true;
    }
    return ok;
}

// Like the wrappers below, this adds the pass's direction to the field's id and member, so a page
// lists its fields once for both loading and saving.
bool CDataExchange::Text(int id, TString<wchar_t>& value, int maxLength) {
    return Entry(id, [&] { return m_dx->DDX_Text(id, value, m_save, maxLength); });
}
bool CDataExchange::Int(int id, int32_t& value, int64_t min, int64_t max) {
    return Entry(id, [&] { return m_dx->DDX_Int(id, value, m_save, min, max); });
}
bool CDataExchange::Int16(int id, int16_t& value, int64_t min, int64_t max) {
    return Entry(id, [&] { return m_dx->DDX_Int16(id, value, m_save, min, max); });
}
bool CDataExchange::UInt(int id, uint32_t& value, uint64_t min, uint64_t max) {
    return Entry(id, [&] { return m_dx->DDX_UInt(id, value, m_save, min, max); });
}
bool CDataExchange::UInt16(int id, uint16_t& value, uint64_t min, uint64_t max) {
    return Entry(id, [&] { return m_dx->DDX_UInt16(id, value, m_save, min, max); });
}
bool CDataExchange::Int64(int id, int64_t& value, int64_t min, int64_t max) {
    return Entry(id, [&] { return m_dx->DDX_Int64(id, value, m_save, min, max); });
}
bool CDataExchange::Check(int id, bool& value) {
    return Entry(id, [&] { return m_dx->DDX_Check(id, value, m_save); });
}
bool CDataExchange::ComboItemData(int id, int32_t& value) {
    return Entry(id, [&] { return m_dx->DDX_ComboItemData(id, value, m_save); });
}
bool CDataExchange::ComboItemData(int id, uint32_t& value) {
    return Entry(id, [&] { return m_dx->DDX_ComboItemData(id, value, m_save); });
}
bool CDataExchange::ComboText(int id, TString<wchar_t>& value) {
    return Entry(id, [&] { return m_dx->DDX_ComboText(id, value, m_save); });
}

// ---- the editor as its pages see it ----

CEditorHost::~CEditorHost() = default;

// Starts with the widget itself and goes up through its parents. The host is an interface that a
// widget may implement beside its widget class, so dynamic_cast tests each one; null when none is
// a host.
CEditorHost* FindEditorHost(QWidget* from) {
    for (QWidget* w = from; w; w = w->parentWidget())
        if (auto* host = dynamic_cast<CEditorHost*>(w)) return host;
    return nullptr;
}

Ref<EditorLookups> FindEditorLookups(QWidget* from) {
    CEditorHost* host = FindEditorHost(from);
    return host ? host->GetLookups() : Ref<EditorLookups>();
}

// ---- pages ----

CPropertyPageBase::~CPropertyPageBase() = default;

void CPropertyPageBase::SetContext(Ref<KestrevaneProxy> proxy, const TString<char>& host,
                                   Ref<Sprocklet::Daemon> daemon) {
    m_proxy = proxy;
    m_host = host;
    m_daemon = daemon;
}

CPageWindow::~CPageWindow() {
    // Child objects are deleted after this body, by the base class, and may still emit signals
    // such as a selection change. Cutting their connections to this window first keeps the page's
    // handlers from running on a half-destroyed window.
    for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
}

CPropertyPage::CPropertyPage(int idd, ListMap map)
    : m_idd(idd), m_listMap(map), m_title(LoadResourceString(static_cast<unsigned>(idd))) {}

CPropertyPage::~CPropertyPage() {
    // The button and list connections capture the page pointer, so the window must go with the
    // page.
    if (m_window) delete m_window.data();
}

CPropertyPageBase* CPropertyPage::Create(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host,
                                         Ref<Sprocklet::Daemon> daemon) {
    SetContext(proxy, host, daemon);
    // Lookups set beforehand win, then the editor's; an empty set is the last resort, so that
    // OnInitDialog can use them without a null check.
    if (!GetLookups()) SetLookups(FindEditorLookups(parent));
    if (!GetLookups()) SetLookups(new EditorLookups());
    if (m_window) delete m_window.data();
    m_window = new CPageWindow(parent);
    m_window->setObjectName(QString::number(m_idd));
    m_window->hide();
    // The exchange finds controls through this window, so it is set before anything looks one up.
    SetExchangeWindow(m_window.data());
    CreateControls(m_window.data());
    // Needs the finished controls; ids for which the page has no button are skipped. The window is
    // the connection's context, so deleting the window ends the connection.
    for (int id : {IDC_LIST_CREATE, IDC_LIST_UP, IDC_LIST_DOWN, IDC_LIST_MODIFY, IDC_LIST_DELETE, IDC_LIST_CLONE,
                   IDC_LIST_INSERT_ALL}) {
        if (auto* button = Control<QAbstractButton>(id)) {
            if (auto* push = qobject_cast<QPushButton*>(button)) push->setAutoDefault(false);
            QObject::connect(button, &QAbstractButton::clicked, m_window.data(), [this, id] { OnCommand(id); });
        }
    }
    OnInitDialog();
    // A screen reader reads every input by a name.
    NameInputsForScreenReaders(m_window.data(), ToQString(m_title));
    return this;
}

// A page that overrides this must call Load itself, after its lists are filled, as the exchange
// can only select items that exist.
void CPropertyPage::OnInitDialog() { Load(); }

bool CPropertyPage::DoDataExchange(bool, int) { return true; }
void CPropertyPage::LoadModel(Ref<Sprocklet::Daemon>) {}
void CPropertyPage::SaveModel(Ref<Sprocklet::Daemon>) {}
void CPropertyPage::OnItemActivate(CListViewEx*, int) {}
void CPropertyPage::OnItemChanged(CListViewEx*) {}
void CPropertyPage::OnCreateNew() {}
void CPropertyPage::OnModify() {}
void CPropertyPage::OnDelete() {}
void CPropertyPage::OnMoveUp() {}
void CPropertyPage::OnMoveDown() {}
void CPropertyPage::OnInsertAll() {}

void CPropertyPage::Load() {
    LoadModel(GetDaemon());
    DoDataExchange(false, -1);
}

bool CPropertyPage::Save() {
    // On failure the model is untouched, though members whose fields were read already have their
    // new values. A DDX_ValidationException passes through to the caller, also before SaveModel.
    if (!DoDataExchange(true, -1)) return false;
    SaveModel(GetDaemon());
    return true;
}

void CPropertyPage::Move(const QRect& rect) {
    if (!m_window) return;
    m_window->setGeometry(rect);
    m_window->update();
}

void CPropertyPage::Show() {
    if (m_window) m_window->show();
}

void CPropertyPage::Hide() {
    if (m_window) m_window->hide();
}

int CPropertyPage::OnSetActive() {
    // Shows the members as they stand without reading the model again, so entries not yet saved to
    // it stay.
    DoDataExchange(false, -1);
    return 0;
}

// True means that the page must be kept: a field failed or a rule was broken. The entries go to
// the members only; the model is written by Save.
bool CPropertyPage::OnKillActive() {
    try {
        return !DoDataExchange(true, -1);
    } catch (DDX_ValidationException& e) {
        GetPrompter().MessageBox(e.text, LoadResourceString(IDS_VALIDATION), MB_OK | MB_ICONWARNING);
        return true;
    }
}

QRect CPropertyPage::GetRect() const { return m_window ? m_window->rect() : QRect(); }

// Create wires the same set of ids whatever the page; the list map decides which of them count. Up
// and down need Ordered, and insert-all needs Environment.
int CPropertyPage::OnCommand(int id) {
    switch (m_listMap) {
    case ListMap::None:
        return 0;
    case ListMap::CreateModifyDelete:
    case ListMap::Ordered:
    case ListMap::Environment:
        if (id == IDC_LIST_CREATE)
            OnCreateNew();
        else if (id == IDC_LIST_MODIFY)
            OnModify();
        else if (id == IDC_LIST_DELETE)
            OnDelete();
        else if (id == IDC_LIST_UP && m_listMap == ListMap::Ordered)
            OnMoveUp();
        else if (id == IDC_LIST_DOWN && m_listMap == ListMap::Ordered)
            OnMoveDown();
        else if (id == IDC_LIST_INSERT_ALL && m_listMap == ListMap::Environment)
            OnInsertAll();
        return 0;
    // Clone goes to OnModify here, so a programs page puts its cloning there.
    case ListMap::Programs:
        if (id == IDC_LIST_CREATE)
            OnCreateNew();
        else if (id == IDC_LIST_CLONE)
            OnModify();
        else if (id == IDC_LIST_DELETE)
            OnDelete();
        return 0;
    }
    return 0;
}

// The list must have its model by now, as the connections go to the model and selection model it
// has at this moment. Buttons are updated before OnItemChanged runs, so a page can adjust their
// states after the general rule.
void CPropertyPage::WatchList(CListViewEx* list) {
    if (!list || !m_window) return;
    // The window may outlive the list, so the handlers check a guarded pointer that turns null
    // when the list is deleted.
    QPointer<CListViewEx> watched(list);
    QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, m_window.data(),
                     [this, watched] {
                         if (!watched) return;
                         UpdateListButtons(watched.data());
                         OnItemChanged(watched.data());
                     });
    // A ticked or cleared check box is a change of the row as well.
    QObject::connect(list->model(), &QAbstractItemModel::dataChanged, m_window.data(),
                     [this, watched](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                         if (!watched || !roles.contains(Qt::CheckStateRole)) return;
                         UpdateListButtons(watched.data());
                         OnItemChanged(watched.data());
                     });
    QObject::connect(list, &QAbstractItemView::activated, m_window.data(), [this, watched](const QModelIndex& index) {
        if (!watched) return;
        int row = watched->RowFromIndex(index);
        if (row >= 0) OnItemActivate(watched.data(), row);
    });
    // No signal has come yet, so the buttons are first set here from the current selection.
    UpdateListButtons(list);
}

QPushButton* CPropertyPage::ListButton(QWidget* parent, int id, const char* text, bool enabled) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::number(id));
    // Otherwise Enter in a dialog's field could press this button.
    button->setAutoDefault(false);
    button->setEnabled(enabled);
    return button;
}

void CPropertyPage::UpdateListButtons(CListViewEx* list) {
    if (!list) return;
    size_t selected = list->GetSelectedItems().size();
    // Modify works on exactly one row, the others on one or more: with three rows selected, Modify
    // is off and Delete is on.
    if (auto* modify = Control<QAbstractButton>(IDC_LIST_MODIFY)) modify->setEnabled(selected == 1);
    for (int id : {IDC_LIST_DELETE, IDC_LIST_CLONE, IDC_LIST_UP, IDC_LIST_DOWN})
        if (auto* button = Control<QAbstractButton>(id)) button->setEnabled(selected >= 1);
}

// ---- wizard pages ----

CPropertyPageAdapter::CPropertyPageAdapter(Ref<CPropertyPageBase> page, Ref<KestrevaneProxy> proxy,
                                           const TString<char>& host, Ref<Sprocklet::Daemon> daemon)
    : m_page(page), m_proxy(proxy), m_host(host), m_daemon(daemon) {
    if (m_page) setTitle(ToQString(m_page->GetTitle()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

CPropertyPageAdapter::~CPropertyPageAdapter() = default;

void CPropertyPageAdapter::initializePage() {
    if (!m_page) return;
    // The page is built on the first visit; coming back keeps its window and only shows the
    // members again. If Create gives null, the wizard page stays empty.
    if (!m_page->GetWindow()) {
        if (!m_page->Create(this, m_proxy, m_host, m_daemon)) return;
        layout()->addWidget(m_page->GetWindow());
        m_page->Show();
    }
    m_page->OnSetActive();
}

// OnKillActive answers whether to stay, validatePage whether to go on, so the result is inverted;
// without a page the wizard may go on.
bool CPropertyPageAdapter::validatePage() { return !m_page || !m_page->OnKillActive(); }
