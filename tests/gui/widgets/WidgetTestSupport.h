// Helpers of the widget tests: screenshots into the build folder, objects
// that say when they are released, and waiting for the event loop.
#pragma once

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

#include "Framework/Object.h"
#include "gui/shell/WindowEx.h"

namespace widgettest {

// Saves what the widget shows as KV_SHOT_DIR/<name>.png.
inline void Shot(QWidget* widget, const char* name) {
    QDir().mkpath(KV_SHOT_DIR);
    QApplication::processEvents();
    QString path = QString(KV_SHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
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
