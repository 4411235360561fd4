#include "gui/shell/Application.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <system_error>

#include "gui/shell/MainFrame.h"
#include "gui/shell/NetworkDialogs.h"
#include "gui/shell/Seams.h"
#include "gui/shell/core/AppFolders.h"
#include "gui/shell/core/FrameRules.h"
#include "gui/shell/core/SettingsFiles.h"
#include "net/http/Message.h"

void BuildUserAgent() {
    TString<char> text = BuildUserAgentText(ReadOwnVersion());
    Net::HTTP::SetUserAgent(text.GetString());
}

void InstallQtSeams() {
    static QtPrompter prompter;
    static QtUrlOpener opener;
    static QtFileChooser chooser;
    SetPrompter(&prompter);
    SetUrlOpener(&opener);
    SetFileChooser(&chooser);
}

bool RunFirstStartWizard() {
    TString<wchar_t> path = GetSettingsFilePath();
    std::error_code error;
    if (path.IsEmpty() || std::filesystem::exists(path.ToUtf8().GetString(), error)) return false;
    CStartupWizard wizard(QApplication::activeWindow());
    if (wizard.exec() == QDialog::Accepted) {
        Ref<Config> config = wizard.GetConfig();
        if (config) SaveSettings(config);
    }
    return true;
}

int RunDesktopApplication(QApplication& app) {
    BuildUserAgent();
    InstallQtSeams();
    RunFirstStartWizard();
    CMainFrame frame;
    frame.show();
    // Files that could not be read were kept aside; the user hears of it
    // once the window is up.
    QTimer::singleShot(0, &frame, [] {
        TStrings<wchar_t> reports = SettingsFiles::TakeReports();
        for (uint32_t r = 0; r < reports.GetCount(); ++r)
            GetPrompter().MessageBox(reports[r], L"Kestrevane", MB_ICONWARNING);
    });
    // The loop ends when the main window was closed (File > Exit too): a
    // normal end, status 0.
    return app.exec();
}
