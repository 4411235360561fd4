// The commands of a window's menus, tool bars and keys: one QAction per
// command, made from a table of rows and found by the command's id.
//
// User-interface thread only.
#pragma once

#include <QAction>
#include <QWidget>

#include <functional>
#include <map>
#include <span>

// A command: its id, its menu text, its tool bar picture and its keys (null:
// none).
struct CommandRow {
    unsigned id;
    const char* text;
    const char* icon;
    const char* keys;
};

class CommandTable {
public:
    // An action per row, a child of owner and one of its actions (so its keys
    // work within the owner, as context says), named by its id and carrying
    // it as data, with its text, picture and keys; triggered, it calls
    // run(id).
    void Create(QWidget* owner, std::span<const CommandRow> rows, Qt::ShortcutContext context,
                std::function<void(unsigned)> run);
    // The action of the command, null for an id the table does not have.
    QAction* Action(unsigned id) const;
    const std::map<unsigned, QAction*>& Actions() const { return m_actions; }

private:
    std::map<unsigned, QAction*> m_actions;
};
