/*
 * Puts the application's questions to the user through Qt: message boxes, credential and
 * certificate dialogs, web links and file pickers. Message box flags are translated to QMessageBox
 * settings and the clicked button back to an ID answer. A process-wide pointer selects the file
 * chooser, with a static Qt one used when none is installed. The pickers share one convention: a
 * cancelled dialog returns false and leaves *chosen untouched, an accepted one fills it and
 * returns true. Dialogs run their own event loop, so a caller's state can change while one is
 * open.
 */
#include "gui/shell/Seams.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <QMessageBox>
#include <QUrl>
#include <atomic>

#include "Framework/Debug.h"
#include "gui/shell/CertificateDlg.h"
#include "gui/shell/ConnectionDialogs.h"
#include "gui/shell/WindowEx.h"
#include "gui/editor/core/ExplorerRules.h"  // (the pattern of executable files; no code of its own here)

FileChooser::~FileChooser() = default;

bool FileChooser::ChooseOutputFile(QWidget*, const QString&, const QString&, QString*) { return false; }

bool FileChooser::ChooseFolder(QWidget*, const QString&, QString*) { return false; }

namespace {
QtFileChooser g_qtChooser;
// Null means that g_qtChooser answers.
std::atomic<FileChooser*> g_chooser{nullptr};
}  // namespace

// The pointer is read anew on each call. The reference is good only as long as the installed
// chooser lives, so it is better fetched for each use than stored.
FileChooser& GetFileChooser() {
    FileChooser* c = g_chooser.load();
    return c ? *c : g_qtChooser;
}

void SetFileChooser(FileChooser* chooser) { g_chooser.store(chooser); }

// The type packs independent choices, taken out one by one: the icon, the set of buttons and the
// default button. For example MB_YESNO | MB_ICONQUESTION gives the question icon with Yes and No,
// and closing that box answers IDNO.
int QtPrompter::MessageBox(const TString<wchar_t>& text, const TString<wchar_t>& caption, unsigned type) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(ToQString(caption));
    // The texts are shown as they are: a service's or a server's name
    // holding markup never turns into formatting that hides part of it.
    box.setTextFormat(Qt::PlainText);
    box.setText(ToQString(text));
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    // The buttons, and what closing the box answers.
    int closed = IDOK;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        closed = IDCANCEL;
        break;
    case MB_YESNOCANCEL:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        closed = IDCANCEL;
        break;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        closed = IDNO;
        break;
    default:
        // A button set not listed above, such as a plain MB_OK, gets a single OK, and closing the
        // box then answers IDOK.
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        break;
    }
    // Return presses the default button, and the focus starts on it: No or
    // Cancel for a question whose Yes destroys something.
    switch (DefaultAnswer(type)) {
    case IDCANCEL: box.setDefaultButton(QMessageBox::Cancel); break;
    case IDNO: box.setDefaultButton(QMessageBox::No); break;
    case IDYES: box.setDefaultButton(QMessageBox::Yes); break;
    default: box.setDefaultButton(QMessageBox::Ok); break;
    }
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // Without a clicked button the answer stays what closing the box means for this set of
    // buttons.
    int answer = closed;
    switch (clicked ? box.standardButton(clicked) : QMessageBox::NoButton) {
    case QMessageBox::Ok: answer = IDOK; break;
    case QMessageBox::Cancel: answer = IDCANCEL; break;
    case QMessageBox::Yes: answer = IDYES; break;
    case QMessageBox::No: answer = IDNO; break;
    default: break;
    }
    // What the user was told or asked, and the answer, for the log.
    const wchar_t* said = answer == IDYES ? L"Yes" : answer == IDNO ? L"No" : answer == IDCANCEL ? L"Cancel" : L"OK";
    Debug::Print(L"Message box '%ls': %ls [%ls]", caption.GetString(), text.GetString(), said);
    return answer;
}

bool QtPrompter::AskCredentials(const TString<wchar_t>& server, TString<wchar_t>& user, TString<wchar_t>& password,
                                const TString<wchar_t>& note) {
    // The user and password are passed by reference for the dialog to work on. An answer other
    // than IDOK counts as cancelled.
    return CAuthenticateDlg::Show(QApplication::activeWindow(), server, user, password, note) == IDOK;
}

bool QtPrompter::AskTrustCertificate(const TString<wchar_t>& server, const TString<wchar_t>& why,
                                     const Net::CertificateFacts& facts) {
    return CCertificateDlg::Show(QApplication::activeWindow(), server, why, facts);
}

bool QtUrlOpener::Open(const TString<wchar_t>& url) { return QDesktopServices::openUrl(QUrl(ToQString(url))); }

bool QtFileChooser::ChooseSaveFile(QWidget* owner, const QString& defaultPath, const QString& filter,
                                   const QString& defaultSuffix, QString* chosen) {
    // A dialog object is used instead of the static getSaveFileName because only the object takes
    // a default suffix: with "zip", a typed "backup" becomes "backup.zip".
    QFileDialog dialog(owner, QString(), defaultPath, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.selectFile(defaultPath);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    *chosen = dialog.selectedFiles().first();
    return true;
}

namespace {

// While "Programs (executable files)" is the dialog's filter: only folders
// and the files this user may run.
class ExecutableFilesOnly : public QSortFilterProxyModel {
public:
    bool active = false;

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        // While inactive the proxy lets all rows through, so the dialog's other filters work as
        // usual.
        if (!active) return true;
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (!files) return true;
        QFileInfo info = files->fileInfo(files->index(row, 0, parent));
        // Folders stay visible whatever their permissions, or the user could not navigate to a
        // program.
        return info.isDir() || info.isExecutable();
    }
};

}  // namespace

bool QtFileChooser::ChooseOpenFile(QWidget* owner, const QString& startFolder, const QString& filter,
                                   QString* chosen) {
    // The executables entry is recognised by its pattern in parentheses. A filter string without
    // it takes the short way through Qt's static dialog.
    const QString programs = QString("(%1)").arg(QString::fromWCharArray(explorer::kExecutableFiles));
    if (!filter.contains(programs)) {
        QString path = QFileDialog::getOpenFileName(owner, QString(), startFolder, filter);
        if (path.isEmpty()) return false;
        *chosen = path;
        return true;
    }
    // No name tells a program here: the entry's own pattern is no pattern,
    // and the files shown are the executable ones.
    QFileDialog dialog(owner, QString(), startFolder);
    // A proxy model has an effect only in Qt's own dialog; a native one would show the files
    // unfiltered.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    auto* onlyPrograms = new ExecutableFilesOnly();
    // The dialog becomes the proxy's parent and sets its own file model as the source, which the
    // filter and the lambda below look up again.
    dialog.setProxyModel(onlyPrograms);
    // The single string joins its entries with ";;", while setNameFilters wants them one by one.
    dialog.setNameFilters(filter.split(";;"));
    auto apply = [onlyPrograms, programs](const QString& chosenFilter) {
        onlyPrograms->active = chosenFilter.contains(programs);
        // The dialog has just set the entry's pattern as a name filter on the file model. It is
        // cleared here, since otherwise it would drop the programs before the proxy could judge
        // them.
        if (auto* files = qobject_cast<QFileSystemModel*>(onlyPrograms->sourceModel()))
            if (onlyPrograms->active) files->setNameFilters({});
        onlyPrograms->invalidate();
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, apply);
    // The signal reports only later changes of the filter, so the one selected at the start is
    // applied by hand.
    apply(dialog.selectedNameFilter());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    *chosen = dialog.selectedFiles().first();
    return true;
}

// The single-file picker is called virtually, so a chooser that overrides only ChooseOpenFile also
// answers here, with a list of one.
bool FileChooser::ChooseOpenFiles(QWidget* owner, const QString& startFolder, const QString& filter,
                                  QStringList* chosen) {
    QString one;
    if (!ChooseOpenFile(owner, startFolder, filter, &one)) return false;
    *chosen = QStringList{one};
    return true;
}

bool QtFileChooser::ChooseOpenFiles(QWidget* owner, const QString& startFolder, const QString& filter,
                                    QStringList* chosen) {
    QStringList paths = QFileDialog::getOpenFileNames(owner, QString(), startFolder, filter);
    if (paths.isEmpty()) return false;
    *chosen = paths;
    return true;
}

bool QtFileChooser::ChooseOutputFile(QWidget* owner, const QString& defaultPath, const QString& filter,
                                     QString* chosen) {
    // Qt's question about an existing file is switched off; what happens to such a file is up to
    // the caller.
    QString path = QFileDialog::getSaveFileName(owner, QString(), defaultPath, filter, nullptr,
                                                QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty()) return false;
    *chosen = path;
    return true;
}

bool QtFileChooser::ChooseFolder(QWidget* owner, const QString& startFolder, QString* chosen) {
    QString path = QFileDialog::getExistingDirectory(owner, QString(), startFolder, QFileDialog::ShowDirsOnly);
    if (path.isEmpty()) return false;
    *chosen = path;
    return true;
}
