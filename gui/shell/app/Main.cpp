// kestrevane-ui: the desktop application.
#include <QApplication>
#include <csignal>

#include "Framework/Serializable.h"
#include "gui/editor/EditorSeam.h"
#include "gui/shell/Application.h"

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    XmlKeepWhiteSpace();
    QApplication app(argc, argv);
    QApplication::setApplicationName("kestrevane-ui");
    InstallDefinitionEditor();
    return RunDesktopApplication(app);
}
