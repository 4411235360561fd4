// The Qt side of the seams through which the application asks the user:
// message boxes and the logon dialog (QtPrompter), opening web addresses in
// the browser (QtUrlOpener) and the file dialogs (FileChooser). The program
// installs these at start; tests install scripted ones in their place.
//
// User-interface thread only.
#pragma once

#include <QString>
#include <QStringList>

#include "gui/shell/core/Prompter.h"

class QWidget;

// The file dialogs. Each returns false when the user cancelled.
class FileChooser {
public:
    virtual ~FileChooser();
    // A file to write: starting at defaultPath, with the filter ("XML File
    // (*.xml)") and the suffix added to a name without one; an existing file
    // is confirmed before it is chosen.
    virtual bool ChooseSaveFile(QWidget* owner, const QString& defaultPath, const QString& filter,
                                const QString& defaultSuffix, QString* chosen) = 0;
    // An existing file to read.
    virtual bool ChooseOpenFile(QWidget* owner, const QString& startFolder, const QString& filter,
                                QString* chosen) = 0;
    // Existing files to read, one or several (by default the one of
    // ChooseOpenFile).
    virtual bool ChooseOpenFiles(QWidget* owner, const QString& startFolder, const QString& filter,
                                 QStringList* chosen);
    // A file to write, named as typed, without a question about an
    // existing file. The base answers cancelled.
    virtual bool ChooseOutputFile(QWidget* owner, const QString& defaultPath, const QString& filter,
                                  QString* chosen);
    // An existing folder, opening at startFolder. The base answers cancelled.
    virtual bool ChooseFolder(QWidget* owner, const QString& startFolder, QString* chosen);
};

// The process's file chooser: the one installed, else the Qt file dialogs.
FileChooser& GetFileChooser();
// Installs a chooser (null: the Qt dialogs); the caller keeps it alive.
void SetFileChooser(FileChooser* chooser);

// Message boxes as QMessageBox over the active window; the logon dialog is
// the authentication dialog.
class QtPrompter : public Prompter {
public:
    int MessageBox(const TString<wchar_t>& text, const TString<wchar_t>& caption, unsigned type) override;
    bool AskCredentials(const TString<wchar_t>& server, TString<wchar_t>& user, TString<wchar_t>& password,
                        const TString<wchar_t>& note) override;
    // The certificate dialog (CCertificateDlg) over the active window.
    bool AskTrustCertificate(const TString<wchar_t>& server, const TString<wchar_t>& why,
                             const Net::CertificateFacts& facts) override;
};

// Web addresses through QDesktopServices (http and https only: the
// callers check with IsWebAddress first).
class QtUrlOpener : public UrlOpener {
public:
    bool Open(const TString<wchar_t>& url) override;
};

// The Qt file dialogs.
class QtFileChooser : public FileChooser {
public:
    bool ChooseSaveFile(QWidget* owner, const QString& defaultPath, const QString& filter,
                        const QString& defaultSuffix, QString* chosen) override;
    bool ChooseOpenFile(QWidget* owner, const QString& startFolder, const QString& filter, QString* chosen) override;
    bool ChooseOpenFiles(QWidget* owner, const QString& startFolder, const QString& filter,
                         QStringList* chosen) override;
    bool ChooseOutputFile(QWidget* owner, const QString& defaultPath, const QString& filter, QString* chosen) override;
    bool ChooseFolder(QWidget* owner, const QString& startFolder, QString* chosen) override;
};
