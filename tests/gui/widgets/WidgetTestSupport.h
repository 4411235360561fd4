// Helpers of the widget tests: screenshots into the build folder, objects
// that say when they are released, and waiting for the event loop.
#pragma once

#include <QApplication>
#include <QDir>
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
