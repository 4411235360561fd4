// Small building blocks of the application's windows: the owner of a popup
// menu (CMenuEx) with the sub-menus it made, the wait-cursor guard
// (CCursorEx) and a one-line label that ends a text too long for it in an
// ellipsis (CElidedLabel). User-interface thread only.
#pragma once

#include <QLabel>
#include <QMenu>
#include <QPoint>

#include "Framework/Array.h"

class CMenuEx {
public:
    CMenuEx() = default;
    // Deletes the sub-menu objects, then the menu when there is one.
    virtual ~CMenuEx();
    CMenuEx(const CMenuEx&) = delete;
    CMenuEx& operator=(const CMenuEx&) = delete;

    // A new empty menu object (the sub-menus this one owns are made by it).
    virtual CMenuEx* CreateEmpty() const { return new CMenuEx(); }

    // Makes the popup menu (replacing one made before).
    QMenu* CreatePopupMenu();
    QMenu* GetMenu() const { return m_menu; }
    bool IsMenu() const { return m_menu != nullptr; }

    // Appends a command with its id (the action's data), checked or not.
    QAction* AppendItem(unsigned id, const QString& text, bool checked = false, bool enabled = true);
    void AppendSeparator();
    // A sub-menu object owned by this one, with its own popup menu.
    CMenuEx* AppendSubMenu(const QString& text);

    // Shows the menu at the global position and returns the id of the chosen
    // command, 0 when nothing was chosen (TPM_RETURNCMD).
    unsigned TrackPopupMenu(const QPoint& globalPosition);
    // The id of an action made by AppendItem (0 for others).
    static unsigned CommandOf(const QAction* action);

private:
    QMenu* m_menu = nullptr;
    PtrArray<CMenuEx> m_subMenus{true};
};

// Shows the wait cursor for the guard's life; guards nest and restore the
// cursors in reverse order, also when an error leaves the scope.
class CCursorEx {
public:
    CCursorEx();
    ~CCursorEx();
    CCursorEx(const CCursorEx&) = delete;
    CCursorEx& operator=(const CCursorEx&) = delete;
};

// A one-line label (a status line) that never asks for the room of its
// text: a text wider than the label ends in an ellipsis, and while it does
// the whole text is the label's tooltip and its accessible description
// (its accessible name is the whole text anyway). Set its text with
// SetText, which keeps the tooltip and the description in step.
class CElidedLabel : public QLabel {
public:
    explicit CElidedLabel(QWidget* parent = nullptr);
    void SetText(const QString& text);
    // The text as it is drawn now (ending in an ellipsis when cut).
    QString ShownText() const;
    bool IsElided() const { return ShownText() != text(); }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect TextArea() const;
    // The tooltip and the description after a change of text or width.
    void UpdateWhole();
};
