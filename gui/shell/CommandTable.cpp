/*
 * Turns a static table of commands into QActions and keeps their keys from disturbing text entry.
 * Create walks the table for one window, makes an action for each of its rows and routes every
 * trigger to a single callback with the command's id; Action later finds an action by that id. For
 * a panel it also installs an application-wide event filter, which sees a key before Qt matches it
 * to a shortcut and leaves it to a focused text field where the panel would have claimed it. The
 * map holds plain pointers to actions owned by the window, so it must not be used after that
 * window is gone.
 */
#include "gui/shell/CommandTable.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "gui/shell/Icons.h"
#include "gui/shell/core/ServiceRows.h"
#include "gui/shell/core/Strings.h"

namespace {

// Every command of the application: id, home, menu text, tool bar picture, keys.
const CommandRow kCommands[] = {
    {ID_PREFERENCES, CommandHome::Frame, "Preferences...", nullptr, nullptr},
    {ID_APP_EXIT, CommandHome::Frame, "E&xit", nullptr, nullptr},
    {ID_CONNECTION_OPEN, CommandHome::Frame, "&Open Connection...", "IDI_COMPUTER_ADD", "Ctrl+O"},
    {ID_CONNECTION_RESTORE, CommandHome::Frame, "&Restore Connection", "IDI_CONNECT", nullptr},
    {ID_CONNECTION_CLOSE, CommandHome::Frame, "&Close Connection", "IDI_DISCONNECT", nullptr},
    {ID_CONNECTION_EDIT, CommandHome::Frame, "&Edit Settings...", "IDI_COMPUTER_EDIT", nullptr},
    {ID_CONNECTION_DELETE, CommandHome::Frame, "&Delete Connection", "IDI_COMPUTER_DELETE", nullptr},
    {ID_CONNECTION_EXPORT, CommandHome::Frame, "E&xport Connection List...", "IDI_EXPORT", nullptr},
    {ID_SESSION0_DESKTOP, CommandHome::Frame, "Show Session &0 Desktop", "IDI_DESKTOP", "Ctrl+Alt+0"},
    {ID_COMPUTER_WAKE, CommandHome::Frame, "&Wakeup Computer", "IDI_WAKE", "Ctrl+W"},
    {ID_COMPUTER_SLEEP, CommandHome::Frame, "Put Computer to &Sleep", "IDI_SLEEP", nullptr},
    {ID_COMPUTER_RESTART, CommandHome::Frame, "&Restart Computer", "IDI_RESTART", nullptr},
    {ID_COMPUTER_SHUTDOWN, CommandHome::Frame, "S&hutdown Computer", "IDI_SHUTDOWN", nullptr},
    {ID_VIEW_TOOLBAR, CommandHome::Frame, "&Toolbar", nullptr, nullptr},
    {ID_VIEW_STATUS_BAR, CommandHome::Frame, "&Status Bar", nullptr, nullptr},
    {ID_VIEW_SERVERLIST, CommandHome::Frame, "Server &List", nullptr, nullptr},
    {ID_HELP_DOCUMENTATION, CommandHome::Frame, "Online &Documentation", nullptr, nullptr},
    {ID_HELP_FORUMS, CommandHome::Frame, "Online &Forums", nullptr, nullptr},
    {ID_HELP_HOWTOS, CommandHome::Frame, "Online &Howto's", nullptr, nullptr},
    {ID_HELP_FEATURE, CommandHome::Frame, "&Request a Feature", nullptr, nullptr},
    {ID_HELP_SUPPORT, CommandHome::Frame, "Request &Support", nullptr, nullptr},
    {ID_HELP_BUG, CommandHome::Frame, "Report a &Bug", nullptr, nullptr},
    {ID_HELP_UPDATES, CommandHome::Frame, "&Check for Updates", nullptr, nullptr},
    {ID_APP_ABOUT, CommandHome::Frame, "&About Sprocklet", nullptr, nullptr},
    {ID_NEWS_MENU, CommandHome::Frame, "News", "IDI_BTN_RSS", nullptr},
    {ID_SERVICE_REFRESH, CommandHome::ServiceList, "Refresh", "IDI_SVCTB_REFRESH", "F5"},
    {ID_SERVICE_CREATE, CommandHome::ServiceList, "Create Service", "IDI_SVCTB_CREATE", "Ctrl+N"},
    {ID_SERVICE_EDIT, CommandHome::ServiceList, "Edit Service", nullptr, "Ctrl+E"},
    {ID_SERVICE_START_DISABLED, CommandHome::ServiceList, "Disabled", nullptr, nullptr},
    {ID_SERVICE_START_AUTOMATIC, CommandHome::ServiceList, "Automatic", nullptr, nullptr},
    {ID_SERVICE_START_MANUAL, CommandHome::ServiceList, "Manual", nullptr, nullptr},
    {ID_SERVICE_CLONE, CommandHome::ServiceList, "Clone Service", nullptr, nullptr},
    {ID_SERVICE_CLONE_EDIT, CommandHome::ServiceList, "Clone/Edit Service", nullptr, nullptr},
    {ID_SERVICE_START, CommandHome::ServiceList, "Start Service", "IDI_SVCTB_START", "Ctrl+S"},
    {ID_SERVICE_PAUSE, CommandHome::ServiceList, "Pause Service", "IDI_SVCTB_PAUSE", "Ctrl+P"},
    {ID_SERVICE_RESUME, CommandHome::ServiceList, "Resume Service", nullptr, "Ctrl+U"},
    {ID_SERVICE_STOP, CommandHome::ServiceList, "Stop Service", "IDI_SVCTB_STOP", "Ctrl+T"},
    {ID_SERVICE_RESTART, CommandHome::ServiceList, "Restart Service", "IDI_SVCTB_RESTART", "Ctrl+R"},
    {ID_ALL_START, CommandHome::ServiceList, "Start", "IDI_SVCTB_START_ALL", "Ctrl+Shift+S"},
    {ID_ALL_PAUSE, CommandHome::ServiceList, "Pause", nullptr, "Ctrl+Shift+P"},
    {ID_ALL_RESUME, CommandHome::ServiceList, "Resume", nullptr, "Ctrl+Shift+U"},
    {ID_ALL_STOP, CommandHome::ServiceList, "Stop", nullptr, "Ctrl+Shift+T"},
    {ID_ALL_RESTART, CommandHome::ServiceList, "Restart", nullptr, "Ctrl+Shift+R"},
    {ID_ALL_DELETE, CommandHome::ServiceList, "Delete", nullptr, "Ctrl+Shift+Del"},
    {ID_ALL_IMPORT, CommandHome::ServiceList, "Import", nullptr, nullptr},
    {ID_ALL_EXPORT, CommandHome::ServiceList, "Export", nullptr, nullptr},
    {ID_SERVICE_DELETE, CommandHome::ServiceList, "Delete Service", "IDI_SVCTB_DELETE", "Del"},
    {ID_SERVICE_EXPORT, CommandHome::ServiceList, "Export Service", nullptr, nullptr},
    {ID_VIEW_SPROCKLET, CommandHome::ServiceList, "Sprocklet Services", nullptr, nullptr},
    {ID_VIEW_OWN_PROCESS, CommandHome::ServiceList, "Own Process", nullptr, nullptr},
    {ID_VIEW_SHARED_PROCESS, CommandHome::ServiceList, "Shared Process", nullptr, nullptr},
    {ID_VIEW_KERNEL_DRIVERS, CommandHome::ServiceList, "Kernel Drivers", nullptr, nullptr},
    {ID_VIEW_FILESYSTEM_DRIVERS, CommandHome::ServiceList, "File System Drivers", nullptr, nullptr},
};

// Whether the widget is a text field the user types into.
bool IsTextField(const QObject* object) {
    // A read-only field takes no typing, so it does not count and the panel's keys keep working
    // while it has the focus.
    if (auto* line = qobject_cast<const QLineEdit*>(object)) return !line->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(object)) return !text->isReadOnly();
    // QPlainTextEdit does not derive from QTextEdit, so the cast above misses it and it needs a
    // test of its own.
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(object)) return !plain->isReadOnly();
    // A spin box takes the keyboard focus itself on behalf of its inner line edit, so the key
    // event arrives at the spin box.
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(object)) return !spin->isReadOnly();
    return false;
}

// A panel's keys act anywhere in the main window while the panel is shown
// (a hidden panel's actions never match). A key a focused text field of the
// window needs for itself stays the field's: every panel key but a function
// key (Del, Ctrl+Shift+Del, Ctrl+letters) is held back from the panel while
// the user types in a field; F5 still refreshes.
class TextFieldKeys : public QObject {
public:
    // The filter is a child of the panel and dies with it, and Qt then drops it from the
    // application. It sits on the application because the field with the focus may be anywhere in
    // the main window, not just inside the panel.
    explicit TextFieldKeys(QWidget* panel) : QObject(panel), m_panel(panel) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt sends ShortcutOverride to the focused widget before it looks for a matching shortcut,
        // which makes this the moment to claim a key. The filter sees the events of every object
        // in the application, so the cheap type test comes first. Returning false lets an event go
        // on unchanged.
        if (event->type() != QEvent::ShortcutOverride || !IsTextField(watched)) return false;
        // The cast holds because each class IsTextField accepts is a widget.
        auto* field = static_cast<QWidget*>(watched);
        // A hidden panel's shortcuts do not fire, so there is nothing to hold back. A field in a
        // dialog belongs to another window, where the panel's window-wide shortcuts do not apply.
        if (!m_panel->isVisible() || field->window() != m_panel->window()) return false;
        auto* press = static_cast<QKeyEvent*>(event);
        if (press->key() >= Qt::Key_F1 && press->key() <= Qt::Key_F35) return false;
        // Keys on the numeric pad carry an extra modifier that the table's shortcuts lack. With it
        // removed, Del on the pad compares equal to "Del" and is held back as well.
        QKeySequence pressed(QKeyCombination(press->modifiers() & ~Qt::KeypadModifier, Qt::Key(press->key())));
        for (QAction* action : m_panel->actions()) {
            // Commands without keys have an empty shortcut and are passed over. The comparison is
            // exact: Ctrl+S does not match the action for Ctrl+Shift+S.
            if (action->shortcut().isEmpty() || action->shortcut() != pressed) continue;
            // Accepted, the key goes to the field as a key press, never to
            // the shortcut.
            event->accept();
            return true;
        }
        // The key belongs to no action of the panel. Ctrl+O, for example, is a frame command, so
        // Qt's usual handling decides about it even while the user types.
        return false;
    }

private:
    QWidget* m_panel;
};

}  // namespace

void CommandTable::Create(QWidget* owner, CommandHome home, std::function<void(unsigned)> run) {
    // Every command's keys work wherever the focus is in the main window: a
    // panel's while the panel is shown (see TextFieldKeys).
    Qt::ShortcutContext context = Qt::WindowShortcut;
    // The rows of both windows share one table, so each call picks out its own. Call this once for
    // a window: a second set of actions with the same keys would make those shortcuts ambiguous to
    // Qt.
    for (const CommandRow& row : kCommands) {
        if (row.home != home) continue;
        auto* action = new QAction(QString::fromUtf8(row.text), owner);
        action->setObjectName(QString::number(row.id));
        action->setData(row.id);
        if (row.icon) action->setIcon(AppIcon(row.icon));
        if (row.keys) {
            // The context spans the whole window, so a new key must differ from those of the frame
            // and of the panel alike. Qt runs neither command when two active shortcuts in one
            // window are equal.
            action->setShortcut(QKeySequence(QString::fromUtf8(row.keys)));
            action->setShortcutContext(context);
        }
        // The id is copied so that the lambda holds a value of its own. It also holds its own copy
        // of run, which therefore outlives this call; whatever run refers to must live as long as
        // owner, since the connection ends with owner.
        unsigned id = row.id;
        QObject::connect(action, &QAction::triggered, owner, [run, id] { run(id); });
        owner->addAction(action);
        m_actions[row.id] = action;
    }
    // The frame's keys act even while the user types, so the filter is made for panels alone. The
    // panel owns it, which is why the pointer is not kept.
    if (home != CommandHome::Frame) new TextFieldKeys(owner);
}

// Uses find rather than the index operator, which would insert a null action for an unknown id.
QAction* CommandTable::Action(unsigned id) const {
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}
