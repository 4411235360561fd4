#include "gui/shell/SmallControls.h"

#include <QApplication>

CMenuEx::~CMenuEx() {
    m_subMenus.RemoveAll();
    delete m_menu;
    m_menu = nullptr;
}

QMenu* CMenuEx::CreatePopupMenu() {
    delete m_menu;
    m_menu = new QMenu();
    return m_menu;
}

QAction* CMenuEx::AppendItem(unsigned id, const QString& text, bool checked, bool enabled) {
    if (!m_menu) CreatePopupMenu();
    QAction* action = m_menu->addAction(text);
    action->setData(id);
    if (checked) {
        action->setCheckable(true);
        action->setChecked(true);
    }
    action->setEnabled(enabled);
    return action;
}

void CMenuEx::AppendSeparator() {
    if (!m_menu) CreatePopupMenu();
    m_menu->addSeparator();
}

CMenuEx* CMenuEx::AppendSubMenu(const QString& text) {
    if (!m_menu) CreatePopupMenu();
    CMenuEx* sub = CreateEmpty();
    m_subMenus.Add(sub);
    QMenu* menu = sub->CreatePopupMenu();
    menu->setTitle(text);
    m_menu->addMenu(menu);
    return sub;
}

unsigned CMenuEx::TrackPopupMenu(const QPoint& globalPosition) {
    if (!m_menu) return 0;
    return CommandOf(m_menu->exec(globalPosition));
}

unsigned CMenuEx::CommandOf(const QAction* action) {
    if (!action) return 0;
    bool ok = false;
    unsigned id = action->data().toUInt(&ok);
    return ok ? id : 0;
}

CCursorEx::CCursorEx() { QApplication::setOverrideCursor(Qt::WaitCursor); }

CCursorEx::~CCursorEx() { QApplication::restoreOverrideCursor(); }
