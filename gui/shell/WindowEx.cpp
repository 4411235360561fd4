/*
 * Gives a QWidget dialog-style access by numeric control id: looking up controls, setting their
 * text from string resources, and moving them as the window grows or shrinks. AddAnchor records a
 * control's rectangle together with the client size of that moment; ResizeAnchored carries each
 * record to the new size and applies it. Controls should therefore have their starting geometry
 * before they are anchored.
 */
#include "gui/shell/WindowEx.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"

QString ToQString(const TString<wchar_t>& text) {
    return QString::fromWCharArray(text.GetString(), static_cast<int>(text.GetLength()));
}

TString<wchar_t> FromQString(const QString& text) {
    // The length comes from the wide string, not the QString: where wchar_t has 32 bits, a
    // surrogate pair counts as two units in text but one in wide.
    std::wstring wide = text.toStdWString();
    return TString<wchar_t>(wide.c_str(), static_cast<uint32_t>(wide.size()));
}

namespace {

// Right and bottom are exclusive here, unlike QRect::right(): left 10 and width 100 give 110, not
// 109, and ToQRect gets the width back as 110 - 10.
Anchor::Rect ToAnchor(const QRect& r) { return Anchor::Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

QRect ToQRect(const Anchor::Rect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

}  // namespace

CWindowEx::CWindowEx(QWidget* window, bool owns) : m_window(window), m_owns(owns) {}

CWindowEx::~CWindowEx() {
    // A window already destroyed is not destroyed again (the pointer is null).
    if (m_owns && m_window) delete m_window.data();
    m_anchors.Clear();
}

void CWindowEx::Attach(QWidget* window, bool owns) {
    m_window = window;
    m_owns = owns;
}

QWidget* CWindowEx::GetDlgItem(int controlId) const {
    if (!m_window) return nullptr;
    // A control is found by its object name, the id in decimal: id 1001 matches a widget named
    // "1001" at any depth below the window.
    return m_window->findChild<QWidget*>(QString::number(controlId));
}

QRect CWindowEx::GetDlgItemRect(int controlId) const {
    QWidget* control = GetDlgItem(controlId);
    if (!control) return QRect(0, 0, 0, 0);
    QPoint topLeft = control->mapTo(m_window.data(), QPoint(0, 0));
    return QRect(topLeft, control->size());
}

QRect CWindowEx::GetClientRect() const { return m_window ? m_window->rect() : QRect(0, 0, 0, 0); }

void CWindowEx::AddAnchor(int controlId, int flags) {
    Anchor::Rect client = ToAnchor(GetClientRect());
    Anchor::Rect rect = GetDlgItem(controlId) ? ToAnchor(GetDlgItemRect(controlId)) : Anchor::Rect{};
    m_anchors.Set(controlId, Ref<Anchor::Control>(new Anchor::Control(rect, client, flags)));
}

void CWindowEx::ResizeAnchored() {
    if (!m_window) return;
    m_window->setUpdatesEnabled(false);
    Anchor::Rect now = ToAnchor(GetClientRect());
    for (int id : m_anchors.Keys()) {
        Ref<Anchor::Control> record;
        if (!m_anchors.Lookup(id, record) || !record) continue;
        record->rect = Anchor::Follow(record->rect, record->client, now, record->flags);
        // Storing the new size makes the next resize start from this one. It happens before the
        // control is looked up, so the record keeps pace even while the control is missing.
        record->client = now;
        QWidget* control = GetDlgItem(id);
        if (!control) continue;
        QRect target = ToQRect(record->rect);
        // The rectangle is in the window's coordinates; the control's parent
        // may be a panel inside it.
        QWidget* parent = control->parentWidget();
        // For a panel at (20, 30) in the window, a target at (50, 70) becomes (30, 40), since
        // setGeometry counts from the parent.
        if (parent && parent != m_window) target.moveTopLeft(parent->mapFrom(m_window.data(), target.topLeft()));
        control->setGeometry(target);
    }
    m_window->setUpdatesEnabled(true);
    m_window->update();
}

void CWindowEx::SetWindowTextId(unsigned stringId) {
    if (m_window) m_window->setWindowTitle(ToQString(LoadResourceString(stringId)));
}

void CWindowEx::SetDlgItemTextId(int controlId, unsigned stringId) {
    QWidget* control = GetDlgItem(controlId);
    QString text = ToQString(LoadResourceString(stringId));
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
    else if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(control))
        group->setTitle(text);
    else if (control)
        control->setWindowTitle(text);
}

int CWindowEx::MessageBox(const TString<wchar_t>& text, const TString<wchar_t>& caption, unsigned type) {
    return GetPrompter().MessageBox(text, caption, type);
}

int CWindowEx::MessageBoxId(unsigned textId, unsigned captionId, unsigned type) {
    // A caption id of 0 means an empty caption and skips the resource lookup.
    return GetPrompter().MessageBox(LoadResourceString(textId), captionId ? LoadResourceString(captionId)
                                                                          : TString<wchar_t>(),
                                    type);
}
