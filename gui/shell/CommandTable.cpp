#include "gui/shell/CommandTable.h"

#include <QKeySequence>

#include "gui/shell/Icons.h"

void CommandTable::Create(QWidget* owner, std::span<const CommandRow> rows, Qt::ShortcutContext context,
                          std::function<void(unsigned)> run) {
    for (const CommandRow& row : rows) {
        auto* action = new QAction(QString::fromUtf8(row.text), owner);
        action->setObjectName(QString::number(row.id));
        action->setData(row.id);
        if (row.icon) action->setIcon(AppIcon(row.icon));
        if (row.keys) {
            action->setShortcut(QKeySequence(QString::fromUtf8(row.keys)));
            action->setShortcutContext(context);
        }
        unsigned id = row.id;
        QObject::connect(action, &QAction::triggered, owner, [run, id] { run(id); });
        owner->addAction(action);
        m_actions[row.id] = action;
    }
}

QAction* CommandTable::Action(unsigned id) const {
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}
