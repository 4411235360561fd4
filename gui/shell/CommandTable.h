// The commands of the desktop application's menus, tool bars and keys: one
// table of them all, each row naming the window whose action it is, and one
// QAction per command of a window, found by the command's id.
//
// User-interface thread only.
#pragma once

#include <QAction>
#include <QWidget>

#include <functional>
#include <map>

// The window a command's action belongs to. Its keys work wherever the focus
// is in the main window: the frame's always, the service list's while its
// panel is shown (a key a focused text field needs stays the field's).
enum class CommandHome { Frame, ServiceList };

// A command: its id, its window, its menu text, its tool bar picture and its
// keys (null: none).
struct CommandRow {
    unsigned id;
    CommandHome home;
    const char* text;
    const char* icon;
    const char* keys;
};

class CommandTable {
public:
    // An action per command of home, in the table's order: a child of owner
    // and one of its actions, named by its id and carrying it as data, with
    // its text, picture and keys; triggered, it calls run(id).
    void Create(QWidget* owner, CommandHome home, std::function<void(unsigned)> run);
    // The action of the command, null for an id the window does not have.
    QAction* Action(unsigned id) const;
    const std::map<unsigned, QAction*>& Actions() const { return m_actions; }

private:
    std::map<unsigned, QAction*> m_actions;
};
