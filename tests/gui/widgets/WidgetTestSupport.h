// Helpers of the widget tests: screenshots into the build folder, objects
// that say when they are released, and waiting for the event loop.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

#include "Framework/Object.h"
#include "gui/shell/ListViewEx.h"
#include "gui/shell/WindowEx.h"

namespace widgettest {

// Saves what the widget shows as KV_SHOT_DIR/<name>.png.
inline void Shot(QWidget* widget, const char* name) {
    QDir().mkpath(KV_SHOT_DIR);
    QApplication::processEvents();
    QString path = QString(KV_SHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

// Every cell of the list shows its whole text, and the list does not
// scroll sideways.
inline void ExpectWholeTexts(CListViewEx* list) {
    QApplication::processEvents();
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << list->objectName().toStdString() << " scrolls sideways";
    for (int row = 0; row < list->GetItemCount(); ++row)
        for (int column = 0; column < list->model()->columnCount(); ++column)
            EXPECT_FALSE(list->IsCellCut(row, column))
                << list->objectName().toStdString() << ": row " << row << ", column " << column << " is cut: "
                << list->GetItemText(row, column).ToUtf8().GetString();
}

// Processes events until the condition holds or the time is up.
inline bool WaitFor(const std::function<bool()>& condition, int ms = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The inputs of the window (edits, boxes, lists, sliders, buttons) that a
// screen reader would read without a name of their own: "class id" per
// line; empty when every input has one (its own text, a label beside it that
// names it as its buddy, or an accessible name; a group box's title counts
// only for the one input in it). Inputs hidden in the window are left out,
// and so are the parts of composite controls.
inline std::string UnnamedInputs(QWidget* window) {
    auto isInput = [window](QWidget* w) {
        if (!w->isVisibleTo(window) || w->inherits("QScrollBar") || w->inherits("QHeaderView")) return false;
        bool input = qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w) ||
                     qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                     qobject_cast<QAbstractSlider*>(w) || qobject_cast<QAbstractItemView*>(w) ||
                     qobject_cast<QAbstractButton*>(w);
        if (!input) return false;
        for (QWidget* up = w->parentWidget(); up && up != window; up = up->parentWidget())
            if (qobject_cast<QComboBox*>(up) || qobject_cast<QAbstractSpinBox*>(up) ||
                qobject_cast<QAbstractItemView*>(up))
                return false;
        return true;
    };
    std::string unnamed;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!isInput(w)) continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
        QString name = face ? face->text(QAccessible::Name).trimmed() : QString();
        // A group box's title names its input only when it holds no other.
        if (auto* group = qobject_cast<QGroupBox*>(w->parentWidget());
            group && w->accessibleName().isEmpty() && name == QString(group->title()).remove('&').trimmed()) {
            int inputs = 0;
            for (QWidget* other : group->findChildren<QWidget*>()) inputs += isInput(other);
            if (inputs > 1) name.clear();
        }
        if (name.isEmpty()) unnamed += std::string(w->metaObject()->className()) + " " + w->objectName().toStdString() + "\n";
    }
    return unnamed;
}

// The accessible object below the window's (depth first) whose name is the
// text, or null: how a screen reader finds a list's cell or a tree's item.
inline QAccessibleInterface* AccessibleNamed(QAccessibleInterface* under, const QString& text, int depth = 0) {
    if (!under || depth > 6) return nullptr;
    for (int i = 0; i < under->childCount(); ++i) {
        QAccessibleInterface* child = under->child(i);
        if (!child) continue;
        if (child->text(QAccessible::Name) == text) return child;
        if (QAccessibleInterface* found = AccessibleNamed(child, text, depth + 1)) return found;
    }
    return nullptr;
}

// A counted object that records its release.
class Tracked : public Object {
    KV_DECLARE_CLASS(Tracked, Object)
public:
    explicit Tracked(int* released) : m_released(released) {}
    ~Tracked() override { ++*m_released; }

private:
    int* m_released;
};

inline std::string Text(const TString<wchar_t>& s) { return s.ToUtf8().GetString(); }

}  // namespace widgettest
