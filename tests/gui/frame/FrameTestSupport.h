// Helpers of the main frame's tests: the scripted file chooser, finding
// controls by id, pressing a dialog's button, answering the modal window
// that opens next, and screenshots.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "gui/shell/Seams.h"
#include "tests/gui/core/GuiTestSupport.h"
#include "tests/gui/widgets/WidgetTestSupport.h"

namespace frametest {

using guitest::Text;
using guitest::Wide;
using widgettest::Shot;
using widgettest::WaitFor;

// File dialogs answered from a script, and recorded.
class ScriptedChooser : public FileChooser {
public:
    ScriptedChooser() { SetFileChooser(this); }
    ~ScriptedChooser() override { SetFileChooser(nullptr); }
    bool ChooseSaveFile(QWidget*, const QString& defaultPath, const QString& filter, const QString& suffix,
                        QString* chosen) override {
        asked.push_back(defaultPath.toStdString() + "|" + filter.toStdString() + "|" + suffix.toStdString());
        if (answers.empty()) return false;
        *chosen = QString::fromStdString(answers.front());
        answers.pop_front();
        return true;
    }
    bool ChooseOpenFile(QWidget*, const QString&, const QString&, QString*) override { return false; }
    std::deque<std::string> answers;
    std::vector<std::string> asked;
};

template <class T = QWidget>
T* Control(QWidget* window, int id) {
    return window->findChild<T*>(QString::number(id));
}

inline void Click(QWidget* window, int id) {
    auto* button = Control<QPushButton>(window, id);
    ASSERT_NE(button, nullptr) << "no button " << id;
    QTest::mouseClick(button, Qt::LeftButton);
}

inline void Type(QWidget* window, int id, const QString& text) {
    auto* edit = Control<QLineEdit>(window, id);
    ASSERT_NE(edit, nullptr) << "no edit " << id;
    edit->setText(text);
}

// Calls step every 20 ms from the event loop until it returns true or 20 s
// have passed. The poll keeps itself alive only through its pending timer.
inline void PollFromEventLoop(std::function<bool()> step) {
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    auto poll = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weak = poll;
    *poll = [step, started, weak] {
        if (step() || started->elapsed() > 20000) return;
        QTimer::singleShot(20, [self = weak.lock()] {
            if (self) (*self)();
        });
    };
    QTimer::singleShot(20, [poll] { (*poll)(); });
}

// Runs the actions, in order, on the modal windows that open next (each
// window once).
inline void OnModals(std::vector<std::function<void(QWidget*)>> actions) {
    auto queue = std::make_shared<std::deque<std::function<void(QWidget*)>>>(actions.begin(), actions.end());
    PollFromEventLoop([queue] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && !modal->property("kvHandled").toBool()) {
            modal->setProperty("kvHandled", true);
            auto action = queue->front();
            queue->pop_front();
            action(modal);
        }
        return queue->empty();
    });
}

inline void OnNextModal(std::function<void(QWidget*)> action) { OnModals({std::move(action)}); }

// Runs action on the next popup menu that opens (it chooses or closes it).
inline void OnNextPopup(std::function<void(QMenu*)> action) {
    PollFromEventLoop([action] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return false;
        action(menu);
        return true;
    });
}

// The texts of a menu's entries ("-" for a separator; "[x] " before a
// checked one).
inline std::vector<std::string> MenuTexts(QMenu* menu) {
    std::vector<std::string> texts;
    for (QAction* a : menu->actions())
        texts.push_back(a->isSeparator() ? "-" : (a->isChecked() ? "[x] " : "") + a->text().toStdString());
    return texts;
}

// Triggers the entry of that text (closing the menu), or closes the menu.
inline void Choose(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text) {
            menu->setActiveAction(a);
            QTest::keyClick(menu, Qt::Key_Return);
            return;
        }
    }
    menu->close();
}

}  // namespace frametest

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
