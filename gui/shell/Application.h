// The start of the desktop application: the User-Agent text of its HTTP
// requests, the Qt seams, the startup wizard when there are no settings
// yet, then the main frame and the event loop.
//
// User-interface thread only (the thread that made the QApplication).
#pragma once

class QApplication;

// Sets the process's User-Agent text from the version record
// ("KVUI 64 <special build>/<major>.<minor>.<build>").
void BuildUserAgent();
// Installs the Qt message boxes, browser and file dialogs.
void InstallQtSeams();
// When the settings file does not exist: runs the startup wizard and, when
// the user finishes it, saves its settings. True when the wizard ran.
bool RunFirstStartWizard();
// The whole program after the QApplication: the steps above, the main
// frame, the event loop. 1 when the main window was closed.
int RunDesktopApplication(QApplication& app);
