// kestrevane-ui: the desktop application.
#include <QApplication>
#include <csignal>

#include "Framework/Serializable.h"
#include "gui/editor/EditorSeam.h"
#include "gui/shell/Application.h"
#include "gui/shell/core/UiThread.h"

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    XmlKeepWhiteSpace();
    // Counts the events it dispatches: a network call made inside one on
    // this thread is written to the log (UiThread).
    HandlerTrackingApplication<QApplication> app(argc, argv);
    QApplication::setApplicationName("kestrevane-ui");
    InstallDefinitionEditor();
    return RunDesktopApplication(app);
}
