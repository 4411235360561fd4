// CWindowEx: what the application adds to each window it defines (the main
// frame, the dialogs, the editor pages, the lists): a table of anchored child
// controls that keep chosen edges at their distance from the window's edges
// while the window is resized, and message boxes and texts from the string
// table.
//
// A window's child controls are found by their objectName, which is their
// control id in decimal ("1086"). A resizable window places its controls
// itself (no layout) and calls ResizeAnchored from its resizeEvent.
//
// User-interface thread only.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include "Framework/HashTable.h"
#include "gui/shell/core/Anchor.h"

namespace Anchor {
// One anchored control: its rectangle as last placed, the window's client
// rectangle then, and its flags.
class Control : public Object {
    KV_DECLARE_CLASS(Control, Object)
public:
    Control(const Rect& r, const Rect& c, int f) : rect(r), client(c), flags(f) {}
    Rect rect;
    Rect client;
    int flags;
};
}  // namespace Anchor

class CWindowEx {
public:
    // window: the window this object serves; with owns set it is destroyed
    // with this object (unless it is gone already). A window class that
    // derives from CWindowEx passes itself and owns nothing.
    explicit CWindowEx(QWidget* window = nullptr, bool owns = false);
    virtual ~CWindowEx();
    CWindowEx(const CWindowEx&) = delete;
    CWindowEx& operator=(const CWindowEx&) = delete;

    QWidget* GetWindow() const { return m_window.data(); }
    void Attach(QWidget* window, bool owns);

    // Records the control's rectangle, the client rectangle now and the
    // flags (Anchor::Flags) under the control's id; a second call for an id
    // replaces the first.
    void AddAnchor(int controlId, int flags);
    // Lays out every anchored control for the client size now, each by the
    // change since its last layout; one repaint at the end.
    void ResizeAnchored();

    // The child control of that id, or null.
    QWidget* GetDlgItem(int controlId) const;
    // The control's rectangle in this window's client coordinates; all zero
    // when there is no such control.
    QRect GetDlgItemRect(int controlId) const;
    // The window's client rectangle (all zero without a window).
    QRect GetClientRect() const;
    void SetWindowTextId(unsigned stringId);
    // Sets a child's text (a button, a label or a line edit).
    void SetDlgItemTextId(int controlId, unsigned stringId);

    // Message boxes owned by this window, through the Prompter; the button
    // pressed. A caption id of 0 gives an empty caption.
    int MessageBox(const TString<wchar_t>& text, const TString<wchar_t>& caption, unsigned type);
    int MessageBoxId(unsigned textId, unsigned captionId, unsigned type);

private:
    QPointer<QWidget> m_window;
    bool m_owns;
    HashTable<int, Ref<Anchor::Control>, HashTableLocking> m_anchors;
};

// The id's text as a QString, and back.
QString ToQString(const TString<wchar_t>& text);
TString<wchar_t> FromQString(const QString& text);
