// kv_editor_preview PORT USER PASSWORD SERVICE: the definition editor of the
// desktop application on the X display ($DISPLAY), over a real connection to
// the central server on 127.0.0.1:PORT (logged on with the user's password),
// opened on the service's definition as the server lists it. Prints "shown"
// once the editor is on the screen and quits after a minute (or when it is
// stopped). The editor's Xvfb test captures the screen with it.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "Framework/Serializable.h"
#include "gui/editor/EditorDlg.h"
#include "gui/shell/core/Prompter.h"

namespace {

// Answers the logon dialog with the given account; other boxes are printed.
class AccountPrompter : public Prompter {
public:
    AccountPrompter(const char* user, const char* password) : m_user(user), m_password(password) {}
    int MessageBox(const TString<wchar_t>& text, const TString<wchar_t>&, unsigned) override {
        fprintf(stderr, "message: %s\n", text.ToUtf8().GetString());
        return IDNO;
    }
    bool AskCredentials(const TString<wchar_t>&, TString<wchar_t>& user, TString<wchar_t>& password,
                        const TString<wchar_t>&) override {
        user = TString<char>(m_user).ToWide();
        password = TString<char>(m_password).ToWide();
        return true;
    }

private:
    const char* m_user;
    const char* m_password;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: kv_editor_preview PORT USER PASSWORD SERVICE\n");
        return 2;
    }
    XmlKeepWhiteSpace();
    QApplication app(argc, argv);
    AccountPrompter prompter(argv[2], argv[3]);
    SetPrompter(&prompter);
    Ref<ServerConnection> connection = new ServerConnection();
    connection->Name = TString<char>("Local server").ToWide();
    connection->Protocol = TString<char>("HTTP").ToWide();
    connection->Address = TString<char>("127.0.0.1").ToWide();
    connection->Port = atoi(argv[1]);
    connection->SetLogonType(2);
    Ref<KestrevaneProxy> proxy = new KestrevaneProxy(connection);
    if (proxy->Logon(TString<char>(argv[2]).ToWide(), TString<char>(argv[3]).ToWide(), false) != LoggedOn) {
        fprintf(stderr, "logon failed\n");
        return 1;
    }
    TStrings<wchar_t> filter;
    filter.Add(TString<char>(argv[4]).ToWide());
    Ref<ObjArray<Ref<Sprocklet::Daemon>>> daemons = proxy->GetDaemons(TString<char>("127.0.0.1").ToWide(), filter);
    if (!daemons || daemons->GetCount() == 0) {
        fprintf(stderr, "no service %s\n", argv[4]);
        return 1;
    }
    int result = 0;
    {
        CEditorDlg dialog(nullptr, proxy, TString<char>("127.0.0.1").ToWide(), (*daemons)[0], false);
        if (dialog.Failed()) return 1;
        dialog.move(24, 24);
        dialog.show();
        // Said once the pages are there (they follow the server's lists).
        auto* ready = new QTimer(&dialog);
        QObject::connect(ready, &QTimer::timeout, &dialog, [ready, &dialog] {
            if (!dialog.PagesReady()) return;
            ready->stop();
            QTimer::singleShot(300, [] {
                printf("shown\n");
                fflush(stdout);
            });
        });
        ready->start(50);
        QTimer::singleShot(60000, &app, &QApplication::quit);
        result = app.exec();
    }
    proxy->Logoff();
    SetPrompter(nullptr);
    return result;
}
