// Small building blocks of the application's windows: the owner of a popup
// menu (CMenuEx) with the sub-menus it made, and the wait-cursor guard
// (CCursorEx). User-interface thread only.
#pragma once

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
