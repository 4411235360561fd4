/*
 * Runs dialogs in which a combo's index picks one of several prebuilt pages, and resizes the
 * dialog around the page shown. A derived constructor adds its pages and then calls FinishKinds,
 * which fills the combo, registers the anchors and shows the selected kind's page through
 * OnTypeChanged; later combo changes take the same path. OK asks the derived class's OnOk and
 * closes only when it agrees. The number-field helpers at the end serve the pages, once to load a
 * control and again to save it.
 */
#include "gui/dialogs/KindDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "gui/shell/DialogSupport.h"

namespace {

const int kMargin = 11;
const int kButtonWidth = 80;
const int kButtonHeight = 26;
const int kComboLeft = 120;

}  // namespace

// ---- pages ----

CSubPage::CSubPage(QWidget* parent, int width, int height) : QWidget(parent), CWindowEx(this) {
    setFixedSize(width, height);
    // Qt shows children along with their parent unless they were hidden explicitly; without this
    // every page would appear at once.
    hide();
}

CNoOptionsPage::CNoOptionsPage(QWidget* parent, const QString& text) : CSubPage(parent, 300, 36) {
    auto* label = new QLabel(text, this);
    label->setGeometry(0, 8, 300, 20);
}

// ---- the dialog ----

CKindDialog::CKindDialog(QWidget* parent, const QString& title, const QString& kindLabel, int comboId, int width,
                         int top, int gap, int extraBelow)
    : QDialog(parent), CWindowEx(this), m_gap(gap), m_extraBelow(extraBelow) {
    setWindowTitle(title);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // A provisional height: OnTypeChanged corrects it once a page is known.
    setFixedSize(width, top + 200);
    auto* label = new QLabel(kindLabel, this);
    label->setGeometry(kMargin, top + 3, kComboLeft - kMargin - 4, 20);
    m_combo = new QComboBox(this);
    m_combo->setObjectName(QString::number(comboId));
    m_combo->setGeometry(kComboLeft, top, width - kComboLeft - kMargin, 26);
    label->setBuddy(m_combo);
    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setObjectName(QString::number(IDC_KIND_OK));
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QString::number(IDC_KIND_CANCEL));
    SetInitialHeight(height());
    connect(m_ok, &QPushButton::clicked, this, [this] {
        if (OnOk()) done(IDC_KIND_OK);
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(IDC_KIND_CANCEL); });
}

// Works back from the right edge: at width 380 Cancel starts at 289 and OK at 203, which leaves 6
// pixels between them.
void CKindDialog::SetInitialHeight(int h) {
    setFixedSize(width(), h);
    int w = width();
    m_cancel->setGeometry(w - kMargin - kButtonWidth, h - kMargin - kButtonHeight, kButtonWidth, kButtonHeight);
    m_ok->setGeometry(w - kMargin - 2 * kButtonWidth - 6, h - kMargin - kButtonHeight, kButtonWidth, kButtonHeight);
}

// The position in m_pages is the page's only link to its kind, so the order of these calls has to
// match the kind table.
void CKindDialog::AddPage(CSubPage* page) {
    page->hide();
    m_pages.push_back(page);
}

void CKindDialog::FinishKinds(const std::vector<DialogRules::KindEntry>& kinds, int selectedData) {
    std::vector<ComboEntry> table;
    for (const auto& k : kinds) table.push_back({0, k.text, k.data});
    FillComboFromTable(m_combo, table.data(), static_cast<int>(table.size()), selectedData, false);
    // A screen reader reads every input of every kind's page by a name.
    for (size_t i = 0; i < m_pages.size(); ++i)
        NameInputsForScreenReaders(m_pages[i], i < kinds.size() ? QString::fromWCharArray(kinds[i].text) : windowTitle());
    NameInputsForScreenReaders(this, windowTitle());
    if (m_combo->currentIndex() < 0 && m_combo->count() > 0) m_combo->setCurrentIndex(0);
    AddAnchor(IDC_KIND_OK, Anchor::Bottom | Anchor::Right);
    AddAnchor(IDC_KIND_CANCEL, Anchor::Bottom | Anchor::Right);
    AddAnchor(m_combo->objectName().toInt(), Anchor::Top | Anchor::Left | Anchor::Right);
    // Connected only after the combo is filled, so the selection made above does not switch pages.
    // The direct call below shows the first page; it moves the buttons through their anchors, so
    // these have to be registered by then.
    connect(m_combo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { OnTypeChanged(); });
    OnTypeChanged();
    ClearDefaultButtons(this);
}

// In the rotation dialog (width 380, gap 0, 10 pixels below) a page of 320 by 34 placed at 120
// would reach 440, past the limit of 369, so it moves left to 49. The combo ends at 37 and the
// page at 71, so OK's top has to be 81. It starts at 174, which changes the height by -93, from
// 211 to 118.
void CKindDialog::OnTypeChanged() {
    if (m_shown) m_shown->Hide();
    int index = m_combo->currentIndex();
    if (index < 0 || index >= static_cast<int>(m_pages.size())) return;
    m_shown = m_pages[static_cast<size_t>(index)];
    QRect combo = GetDlgItemRect(m_combo->objectName().toInt());
    QRect page = m_shown->GetRect();
    int clientWidth = GetClientRect().width();
    int left = combo.left();
    // A page wider than the room right of the combo moves left, keeping the
    // dialog's margin on its right; one wider than the dialog widens it.
    if (left + page.width() > clientWidth - kMargin) left = clientWidth - kMargin - page.width();
    // The width gained here stays: a narrower page chosen later does not shrink the dialog again.
    if (left < kMargin) {
        left = kMargin;
        setFixedSize(page.width() + 2 * kMargin, height());
    }
    m_shown->Move(QPoint(left, combo.bottom() + 1 + m_gap));
    m_shown->Show();
    int pageBottom = m_shown->GetRect().bottom() + 1;
    int change = pageBottom + m_extraBelow - GetDlgItemRect(IDC_KIND_OK).top();
    setFixedSize(width(), height() + change);
    // Qt holds back resize events while a window is hidden, so during construction it is this call
    // that moves the buttons.
    ResizeAnchored();
}

// QDialog's own version would end with 0, not with the 2 that the Cancel button gives.
void CKindDialog::reject() { done(IDC_KIND_CANCEL); }

void CKindDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    ResizeAnchored();
}

void CKindDialog::keyPressEvent(QKeyEvent* event) {
    // Enter presses only a focused button (QPushButton handles that itself);
    // it never closes the dialog from another control.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Qt makes the push buttons of a dialog auto-default, so one would become the default on taking
// the focus. The search goes down into the pages, but a button added after the call is missed.
void ClearDefaultButtons(QWidget* window) {
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
}

// ---- data exchange ----

namespace {

// Returns false in either case, so callers can pass it on as their own result. Selecting the text
// lets the next typing replace it.
bool Refuse(QLineEdit* edit, FieldResult result) {
    if (result == FieldResult::NotANumber) {
        QApplication::beep();
        edit->setFocus();
        edit->selectAll();
    }
    return false;
}

}  // namespace

bool DdxUnsigned(QLineEdit* edit, uint32_t& value, uint64_t min, uint64_t max, bool save) {
    if (!save) {
        edit->setText(QString::number(value));
        return true;
    }
    // Parsed into a local first, so a refused text leaves value as it was.
    uint32_t parsed = 0;
    FieldResult r = DialogRules::ParseUnsignedField(FromQString(edit->text()), min, max, &parsed);
    if (r != FieldResult::Ok) return Refuse(edit, r);
    value = parsed;
    return true;
}

bool DdxSigned(QLineEdit* edit, int32_t& value, int64_t min, int64_t max, bool save) {
    if (!save) {
        edit->setText(QString::number(value));
        return true;
    }
    int32_t parsed = 0;
    FieldResult r = ParseIntField(FromQString(edit->text()), min, max, &parsed);
    if (r != FieldResult::Ok) return Refuse(edit, r);
    value = parsed;
    return true;
}
