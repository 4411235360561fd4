// The connection and authentication dialogs, the preferences dialog, the
// startup wizard and the About box, driven offscreen through their controls.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWizard>

#include "FrameTestSupport.h"
#include "gui/shell/AboutDlg.h"
#include "gui/shell/ConnectionDialogs.h"
#include "gui/shell/DialogSupport.h"
#include "gui/shell/MainFrame.h"
#include "gui/shell/ServiceListView.h"
#include "gui/shell/NetworkDialogs.h"
#include "gui/shell/core/Strings.h"

using namespace frametest;

namespace {

// Builds a record whose description has two lines, so that the edit test can see a line break
// reach the dialog's field. The logon type goes in through its setter, as the integer the dialog
// later looks for among its items' data.
Ref<ServerConnection> Record(const char* name, const char* protocol, const char* address, int port, int logon) {
    Ref<ServerConnection> c = new ServerConnection();
    c->Name = Wide(name);
    c->Protocol = Wide(protocol);
    c->Address = Wide(address);
    c->Port = port;
    c->Description = L"first line\nsecond line";
    c->SetLogonType(logon);
    return c;
}

// Reads the texts in the order shown, so that comparing the result checks the sorting as well as
// the contents.
QStringList Items(QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

}  // namespace

// An empty Ref in place of a record asks for a new connection. The defaults are checked first,
// then every field is replaced by another value, so that nothing read back after OK can be a
// leftover default.
TEST(ConnectionDialog, ANewConnectionOpensWithTheDefaultsAndOkReturnsTheEnteredRecord) {
    guitest::AppHome home;
    CConnectionDlg dialog(nullptr, Ref<ServerConnection>());
    dialog.show();
    auto* protocol = Control<QComboBox>(&dialog, CConnectionDlg::IDC_PROTOCOL);
    auto* logon = Control<QComboBox>(&dialog, CConnectionDlg::IDC_LOGON_TYPE);
    // Sorted lists: "HTTP" above "HTTPS".
    EXPECT_EQ(Items(protocol), (QStringList{"HTTP", "HTTPS"}));
    EXPECT_EQ(Items(logon), (QStringList{"Automatic logon", "Manual logon"}));
    // "HTTPS" is the second item of the sorted list: the default is chosen by value, and is not
    // simply the first entry.
    EXPECT_EQ(protocol->currentText(), "HTTPS");
    EXPECT_EQ(logon->currentText(), "Automatic logon");
    EXPECT_EQ(Control<QLineEdit>(&dialog, CConnectionDlg::IDC_PORT)->text(), "1020");
    Shot(&dialog, "connection-dialog-new");

    Type(&dialog, CConnectionDlg::IDC_NAME, "Build server");
    Type(&dialog, CConnectionDlg::IDC_ADDRESS, "build.example");
    Type(&dialog, CConnectionDlg::IDC_PORT, "8443");
    Control<QPlainTextEdit>(&dialog, CConnectionDlg::IDC_DESCRIPTION)->setPlainText("Rack 4");
    // findText gives -1 for a text that is not in the list, and index -1 clears the selection; a
    // renamed item would therefore show up in the checks after OK.
    logon->setCurrentIndex(logon->findText("Manual logon"));
    protocol->setCurrentIndex(protocol->findText("HTTP"));
    Click(&dialog, IDOK);
    // Fatal, like the check of the result below: the field checks dereference the returned record.
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    Ref<ServerConnection> result = dialog.GetResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(Text(result->Name), "Build server");
    EXPECT_EQ(Text(result->Protocol), "HTTP");
    EXPECT_EQ(Text(result->Address), "build.example");
    EXPECT_EQ(result->Port, 8443);
    EXPECT_EQ(Text(result->Description), "Rack 4");
    // The stored type is the item's data, not its position: "Manual logon" is at index 1 but
    // stands for 2, as "Automatic logon" at index 0 stands for 3.
    EXPECT_EQ(result->GetLogonType(), 2);
}

// Opens the dialog twice on the same record, ending it once with Cancel and once with OK. In both
// cases the caller's object must stay untouched; the only way to get the edits is the object
// GetResult returns.
TEST(ConnectionDialog, EditingWorksOnACopyAndCancelLeavesTheRecordAlone) {
    guitest::AppHome home;
    Ref<ServerConnection> original = Record("Web", "HTTPS", "web.example", 1020, 3);
    // The whole record is kept in serialized form, so that the comparison after Cancel covers what
    // is serialized and not just the two fields edited here.
    TString<char> before = SerializableObject::SaveToString(original.Get());
    {
        CConnectionDlg dialog(nullptr, original);
        dialog.show();
        EXPECT_EQ(Control<QLineEdit>(&dialog, CConnectionDlg::IDC_NAME)->text(), "Web");
        EXPECT_EQ(Control<QPlainTextEdit>(&dialog, CConnectionDlg::IDC_DESCRIPTION)->toPlainText(),
                  "first line\nsecond line");
        Type(&dialog, CConnectionDlg::IDC_NAME, "Changed");
        Type(&dialog, CConnectionDlg::IDC_PORT, "99");
        Click(&dialog, IDCANCEL);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // After Cancel the result is an empty Ref, so a caller has to test it before use.
        EXPECT_FALSE(dialog.GetResult());
    }
    EXPECT_EQ(Text(SerializableObject::SaveToString(original.Get())), Text(before));
    {
        // OK gives a new object; the caller's record is still unchanged.
        CConnectionDlg dialog(nullptr, original);
        dialog.show();
        Type(&dialog, CConnectionDlg::IDC_NAME, "Renamed");
        Click(&dialog, IDOK);
        ASSERT_TRUE(dialog.GetResult());
        // Compares the addresses: an equal copy passes, the caller's own object does not.
        EXPECT_NE(dialog.GetResult().Get(), original.Get());
        EXPECT_EQ(Text(dialog.GetResult()->Name), "Renamed");
        EXPECT_EQ(Text(original->Name), "Web");
    }
}

// Each row opens a record, types a port and presses OK. The first columns are what the dialog
// shows on opening, the last ones what it stores; for the refused row the stored values are
// placeholders that are not compared.
TEST(ConnectionDialog, FieldsThatDoNotMatchTheListsAndPortsOutsideTheRecord) {
    guitest::AppHome home;
    struct Row {
        const char* protocol;
        int logon;
        const char* shownProtocol;
        const char* shownLogon;
        const char* port;        // typed before OK
        bool accepted;
        int storedPort;
        int storedLogon;
    } rows[] = {
        {"HTTP", 3, "HTTP", "Automatic logon", "80", true, 80, 3},
        // A logon type without item opens with none; OK stores -1.
        {"HTTPS", 1, "HTTPS", "", "65535", true, 65535, -1},
        // A port the record cannot hold keeps the dialog open.
        {"HTTPS", 2, "HTTPS", "Manual logon", "65536", false, 0, 0},
        // An empty port fails its field: the port and the fields after it
        // keep what the dialog opened with, and OK still ends the dialog.
        {"HTTP", 2, "HTTP", "Manual logon", "", true, 1020, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.port);
        // Every record starts with port 1020, which is the value the row with the empty port must
        // still have after OK.
        Ref<ServerConnection> original = Record("R", row.protocol, "h", 1020, row.logon);
        CConnectionDlg dialog(nullptr, original);
        dialog.show();
        EXPECT_EQ(Control<QComboBox>(&dialog, CConnectionDlg::IDC_PROTOCOL)->currentText(), row.shownProtocol);
        EXPECT_EQ(Control<QComboBox>(&dialog, CConnectionDlg::IDC_LOGON_TYPE)->currentText(), row.shownLogon);
        Type(&dialog, CConnectionDlg::IDC_PORT, row.port);
        // The refused row also switches from HTTPS to the first item, HTTP, so that a valid change
        // is pending too when OK is turned down; it must not produce a result either.
        if (!row.accepted) Control<QComboBox>(&dialog, CConnectionDlg::IDC_PROTOCOL)->setCurrentIndex(0);
        Click(&dialog, IDOK);
        EXPECT_EQ(dialog.isVisible(), !row.accepted);
        if (!row.accepted) {
            EXPECT_FALSE(dialog.GetResult());
            // There is no result to read here; going on would dereference an empty Ref.
            continue;
        }
        ASSERT_TRUE(dialog.GetResult());
        EXPECT_EQ(dialog.GetResult()->Port, row.storedPort);
        EXPECT_EQ(dialog.GetResult()->GetLogonType(), row.storedLogon);
    }
}

// Tests the combo helpers without a dialog. The last argument of the Ddx routines gives the
// direction: true reads the control into the variable, false selects the item that matches the
// variable.
TEST(ComboRoutines, TablesFillSortedListsAndSelectionByDataAndText) {
    QComboBox combo;
    const ComboEntry table[] = {{0, L"zeta", 5}, {0, L"Alpha", 7}, {0, L"beta", 9}};
    // The 9 is matched with the entries' data, not with a position: it belongs to "beta", third in
    // the table but at index 1 once sorted. The return value is the number of entries, 3.
    EXPECT_EQ(FillComboFromTable(&combo, table, 3, 9, true), 3);
    EXPECT_EQ(Items(&combo), (QStringList{"Alpha", "beta", "zeta"}));
    EXPECT_EQ(combo.currentText(), "beta");
    SetComboSelection(&combo, -1);
    EXPECT_EQ(combo.currentIndex(), -1);
    int data = 0;
    // Reading a combo without a selection succeeds and overwrites the 0 with -1. The connection
    // dialog stores the same value for a logon type that has no item.
    EXPECT_TRUE(DdxComboItemData(&combo, data, true));
    EXPECT_EQ(data, -1);
    data = 5;
    EXPECT_TRUE(DdxComboItemData(&combo, data, false));
    EXPECT_EQ(combo.currentText(), "zeta");
    data = 6;
    // No entry has the data 6, so the selection fails and the routine reports it.
    EXPECT_FALSE(DdxComboItemData(&combo, data, false));
    TString<wchar_t> text = L"beta";
    EXPECT_TRUE(DdxComboText(&combo, text, false));
    EXPECT_EQ(combo.currentIndex(), 1);
    text = L"BETA";  // exact match only
    EXPECT_FALSE(DdxComboText(&combo, text, false));
    // An empty text selects the first item.
    text = L"";
    EXPECT_TRUE(DdxComboText(&combo, text, false));
    EXPECT_EQ(combo.currentIndex(), 0);
    // An id without a string gives an empty text rather than an error.
    EXPECT_TRUE(LoadResourceString(31999).IsEmpty());
}

// First checks the initial focus with and without a known user, then runs the dialog through the
// static Show, where the two texts are both input and output.
TEST(AuthenticationDialog, FocusGoesToThePasswordWhenTheUserIsKnownAndCancelKeepsTheCallersTexts) {
    for (bool withUser : {true, false}) {
        SCOPED_TRACE(withUser);
        CAuthenticateDlg dialog(nullptr, L"build.example", withUser ? L"alice" : L"", L"");
        dialog.show();
        // Qt reports a focus widget only for the active window, so the dialog is made active
        // before the focus is checked.
        QApplication::setActiveWindow(&dialog);
        int expected = withUser ? CAuthenticateDlg::IDC_PASSWORD : CAuthenticateDlg::IDC_USER;
        // The focus may arrive only with later events, hence the wait instead of a direct
        // comparison.
        EXPECT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Control(&dialog, expected); }));
        EXPECT_EQ(dialog.windowTitle(), "Authentication for build.example");
        if (withUser) Shot(&dialog, "authentication-dialog");
        dialog.close();
    }
    // Through Show: OK copies both texts back, Cancel leaves them.
    TString<wchar_t> user = L"alice", password = L"old";
    // The answer has to be queued before Show, which returns only when its modal window has
    // closed; the action runs from a timer inside that window's event loop.
    OnNextModal([](QWidget* modal) {
        Type(modal, CAuthenticateDlg::IDC_PASSWORD, "s3cret");
        Click(modal, IDCANCEL);
    });
    EXPECT_EQ(CAuthenticateDlg::Show(nullptr, L"h", user, password), IDCANCEL);
    // "s3cret" was typed before Cancel, so "old" proves that the edit was dropped.
    EXPECT_EQ(Text(password), "old");
    // Each queued action serves one window, so the second Show needs its own.
    OnNextModal([](QWidget* modal) {
        Type(modal, CAuthenticateDlg::IDC_USER, "bob");
        Type(modal, CAuthenticateDlg::IDC_PASSWORD, "s3cret");
        Click(modal, IDOK);
    });
    EXPECT_EQ(CAuthenticateDlg::Show(nullptr, L"h", user, password), IDOK);
    EXPECT_EQ(Text(user), "bob");
    EXPECT_EQ(Text(password), "s3cret");
}

// One walk through the life of the settings: refused input, accepted input, saving and reading
// back, Cancel, and the return to the system proxy. Each stage starts from the settings the one
// before left behind, so their order matters.
TEST(PreferencesDialog, ShowsTheSettingsAndSavesThemBackUnderTheRules) {
    guitest::AppHome home;
    guitest::ScriptedPrompter prompter;
    Ref<Config> config = new Config();
    {
        CPreferencesDlg dialog(nullptr, config);
        dialog.show();
        // A new Config holds no proxy, which the dialog shows as the ticked box with both edits
        // disabled.
        EXPECT_TRUE(Control<QCheckBox>(&dialog, IDC_USE_SYSTEM_PROXY)->isChecked());
        EXPECT_EQ(Control<QLineEdit>(&dialog, IDC_PROXY_ADDRESS)->text(), "");
        EXPECT_EQ(Control<QLineEdit>(&dialog, IDC_PROXY_PORT)->text(), "0");
        EXPECT_FALSE(Control(&dialog, IDC_PROXY_ADDRESS)->isEnabled());
        EXPECT_FALSE(Control(&dialog, IDC_PROXY_PORT)->isEnabled());
        Shot(&dialog, "preferences-system-proxy");
        // A custom proxy without address: "Validation", the dialog stays.
        Control<QCheckBox>(&dialog, IDC_USE_SYSTEM_PROXY)->click();
        EXPECT_TRUE(Control(&dialog, IDC_PROXY_ADDRESS)->isEnabled());
        Click(&dialog, IDOK);
        // Address and port are both invalid at this point, yet only one box appears: the check
        // stops at the first failure, the address. The port gets its message on the next OK, once
        // the address is filled in.
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].text, "The proxy server cannot be empty.");
        EXPECT_EQ(prompter.boxes[0].caption, "Validation");
        EXPECT_EQ(prompter.boxes[0].type, MB_ICONWARNING);
        EXPECT_TRUE(dialog.isVisible());
        Type(&dialog, IDC_PROXY_ADDRESS, "proxy.example");
        Click(&dialog, IDOK);
        ASSERT_EQ(prompter.boxes.size(), 2u);
        EXPECT_EQ(prompter.boxes[1].text, "The proxy port cannot be 0.");
        Type(&dialog, IDC_PROXY_PORT, "3128");
        // 1441 is one above the highest interval accepted. It does not keep the dialog open; the
        // value is replaced when it is stored.
        Type(&dialog, IDC_NEWS_INTERVAL, "1441");
        Click(&dialog, IDOK);
        EXPECT_FALSE(dialog.isVisible());
    }
    ASSERT_TRUE(config->GetProxyConfig());
    EXPECT_EQ(Text(config->GetProxyConfig()->Server), "proxy.example");
    EXPECT_EQ(config->GetProxyConfig()->Port, 3128);
    // An interval out of range becomes 60, not the nearest limit: 1441 does not turn into 1440.
    EXPECT_EQ(config->NewsUpdateFreq, 60);

    // Saved and read back: the next dialog shows the proxy, edits enabled.
    ASSERT_TRUE(SaveSettings(config));
    // The reset comes before Get so that the next dialog works on settings read back from storage,
    // not on an instance held in memory.
    Config::TEST_Reset();
    Ref<Config> reread = Config::Get();
    {
        CPreferencesDlg dialog(nullptr, reread);
        dialog.show();
        EXPECT_FALSE(Control<QCheckBox>(&dialog, IDC_USE_SYSTEM_PROXY)->isChecked());
        EXPECT_EQ(Control<QLineEdit>(&dialog, IDC_PROXY_ADDRESS)->text(), "proxy.example");
        EXPECT_EQ(Control<QLineEdit>(&dialog, IDC_PROXY_PORT)->text(), "3128");
        EXPECT_TRUE(Control(&dialog, IDC_PROXY_PORT)->isEnabled());
        Shot(&dialog, "preferences-custom-proxy");
        // Cancel after changes leaves the settings as they were.
        Type(&dialog, IDC_PROXY_ADDRESS, "other.example");
        // 1440 is a valid interval, so finding 60 afterwards can only be due to Cancel and not to
        // the range rule.
        Type(&dialog, IDC_NEWS_INTERVAL, "1440");
        Click(&dialog, IDCANCEL);
    }
    EXPECT_EQ(Text(reread->GetProxyConfig()->Server), "proxy.example");
    EXPECT_EQ(reread->NewsUpdateFreq, 60);
    {
        // Ticking the box removes the proxy whatever the edits hold; 1440 stays.
        CPreferencesDlg dialog(nullptr, reread);
        dialog.show();
        // The stored proxy opens the dialog with the box unticked, so this one click ticks it.
        Control<QCheckBox>(&dialog, IDC_USE_SYSTEM_PROXY)->click();
        Type(&dialog, IDC_NEWS_INTERVAL, "1440");
        Click(&dialog, IDOK);
    }
    // Using the system proxy is recorded as having no proxy object at all, so code that reads the
    // server or port must test for it first.
    EXPECT_FALSE(reread->GetProxyConfig());
    EXPECT_EQ(reread->NewsUpdateFreq, 1440);
}

// Port texts are cut to 16 bits and then read as signed: 70000 - 65536 = 4464 is accepted, while
// 40000 - 65536 = -25536 is negative and refused. A refused row must leave the settings without a
// proxy.
TEST(PreferencesDialog, NumberFieldsAreReadIn16BitsAndTextBeeps) {
    guitest::AppHome home;
    guitest::ScriptedPrompter prompter;
    struct Row {
        const char* port;
        const char* interval;
        bool closes;
        int storedPort;
        int storedInterval;
    } rows[] = {
        {"70000", "90", true, 4464, 90},  // low 16 bits kept
        {"40000", "90", false, 0, 0},     // negative in 16 bits: refused silently
        {"8080", "abc", false, 0, 0},     // not a number: beep, focus
        {"8080", "30", true, 8080, 60},   // outside 60..1440: 60
        {"8080", "2000", true, 8080, 60},
        {"8080", "60", true, 8080, 60},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.port) + " " + row.interval);
        // A fresh object for each row: a proxy stored by an earlier row would spoil the check that
        // a refused OK stores nothing.
        Ref<Config> config = new Config();
        CPreferencesDlg dialog(nullptr, config);
        dialog.show();
        // Needed for the row with "abc", which checks where the focus goes.
        QApplication::setActiveWindow(&dialog);
        // A new Config opens with the box ticked; this click turns the custom proxy on, without
        // which the typed address and port would not count.
        Control<QCheckBox>(&dialog, IDC_USE_SYSTEM_PROXY)->click();
        // Any address will do, as long as it is not empty: an empty one would bring up the
        // validation box that no row may show.
        Type(&dialog, IDC_PROXY_ADDRESS, "p");
        Type(&dialog, IDC_PROXY_PORT, row.port);
        Type(&dialog, IDC_NEWS_INTERVAL, row.interval);
        Click(&dialog, IDOK);
        EXPECT_EQ(dialog.isVisible(), !row.closes);
        EXPECT_TRUE(prompter.boxes.empty());
        if (!row.closes) {
            // In the row with "abc" the address and port are valid, but the bad interval still
            // keeps them from being stored.
            EXPECT_FALSE(config->GetProxyConfig());
            if (std::string(row.interval) == "abc") {
                EXPECT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Control(&dialog, IDC_NEWS_INTERVAL); }));
            }
            continue;
        }
        ASSERT_TRUE(config->GetProxyConfig());
        EXPECT_EQ(config->GetProxyConfig()->Port, row.storedPort);
        EXPECT_EQ(config->NewsUpdateFreq, row.storedInterval);
    }
}

// Walks through the pages in order. The network page has the same control ids and follows the same
// rules as the preferences dialog, but a failed check here keeps the page instead of the dialog.
TEST(StartupWizard, ThreePagesWithTheirTextsButtonsAndValidation) {
    guitest::AppHome home;
    guitest::ScriptedPrompter prompter;
    CStartupWizard wizard;
    wizard.show();
    EXPECT_EQ(wizard.windowTitle(), "Startup Wizard");
    EXPECT_EQ(wizard.currentId(), CStartupWizard::WelcomePageId);
    EXPECT_EQ(wizard.currentPage()->title(), "Welcome To Sprocklet");
    EXPECT_TRUE(Control<QLabel>(&wizard, 1148)->text().startsWith("The following wizard will guide you"));
    // The welcome page shows Next, not Back or Finish.
    EXPECT_TRUE(wizard.button(QWizard::NextButton)->isVisible());
    EXPECT_FALSE(wizard.button(QWizard::BackButton)->isVisible());
    EXPECT_FALSE(wizard.button(QWizard::FinishButton)->isVisible());
    Shot(&wizard, "wizard-welcome");

    // QWizard::next() validates the current page before it moves on, so calling it directly tests
    // the same checks as the button.
    wizard.next();
    EXPECT_EQ(wizard.currentId(), CStartupWizard::NetworkPageId);
    EXPECT_EQ(wizard.currentPage()->title(), "Network Setup");
    EXPECT_TRUE(Control<QCheckBox>(&wizard, IDC_USE_SYSTEM_PROXY)->isChecked());
    EXPECT_EQ(Control<QLineEdit>(&wizard, IDC_NEWS_INTERVAL)->text(), "60");
    Shot(&wizard, "wizard-network");
    // A custom proxy without address keeps the page.
    Control<QCheckBox>(&wizard, IDC_USE_SYSTEM_PROXY)->click();
    wizard.next();
    EXPECT_EQ(wizard.currentId(), CStartupWizard::NetworkPageId);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].caption, "Validation");
    EXPECT_EQ(prompter.boxes[0].text, "The proxy server cannot be empty.");
    Type(&wizard, IDC_PROXY_ADDRESS, "proxy.example");
    Type(&wizard, IDC_PROXY_PORT, "8080");
    // Below the minimum of 60, so the page still lets the wizard continue and the configuration
    // gets 60.
    Type(&wizard, IDC_NEWS_INTERVAL, "30");
    wizard.next();
    EXPECT_EQ(wizard.currentId(), CStartupWizard::FinishedPageId);
    EXPECT_EQ(wizard.currentPage()->title(), "Congratulations!");
    EXPECT_TRUE(wizard.button(QWizard::FinishButton)->isVisible());
    EXPECT_FALSE(wizard.button(QWizard::BackButton)->isVisible());
    Shot(&wizard, "wizard-finished");
    QTest::mouseClick(wizard.button(QWizard::FinishButton), Qt::LeftButton);
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    Ref<Config> config = wizard.GetConfig();
    ASSERT_TRUE(config->GetProxyConfig());
    EXPECT_EQ(Text(config->GetProxyConfig()->Server), "proxy.example");
    EXPECT_EQ(config->GetProxyConfig()->Port, 8080);
    EXPECT_EQ(config->NewsUpdateFreq, 60);
}

// Unticks the box to fill in a valid custom proxy, then ticks it again. The state of the box when
// the page is left decides, not the texts remaining in the edits.
TEST(StartupWizard, TheSystemProxyLeavesNoProxyWhateverTheEditsHold) {
    guitest::AppHome home;
    CStartupWizard wizard;
    wizard.show();
    wizard.next();
    Control<QCheckBox>(&wizard, IDC_USE_SYSTEM_PROXY)->click();
    Type(&wizard, IDC_PROXY_ADDRESS, "proxy.example");
    Type(&wizard, IDC_PROXY_PORT, "8080");
    Control<QCheckBox>(&wizard, IDC_USE_SYSTEM_PROXY)->click();
    Type(&wizard, IDC_NEWS_INTERVAL, "1440");
    wizard.next();
    // The settings are read on the last page without pressing Finish: leaving the network page is
    // enough to put them in the configuration.
    ASSERT_EQ(wizard.currentId(), CStartupWizard::FinishedPageId);
    Ref<Config> config = wizard.GetConfig();
    EXPECT_FALSE(config->GetProxyConfig());
    EXPECT_EQ(config->NewsUpdateFreq, 1440);
}

// Positions are checked against the base layout plus the banner's size, so another banner image
// does not break the test, but a moved control does.
TEST(AboutBox, TheBannerSetsTheSizeAndTheTextComesFromTheVersionRecord) {
    // Records the address the company button opens, so the test can check it.
    guitest::RecordingOpener opener;
    CAboutDlg dialog(nullptr);
    dialog.show();
    // Fatal, because the sizes and positions below are worked out from the banner.
    ASSERT_FALSE(dialog.Banner().isNull());
    EXPECT_EQ(dialog.width(), dialog.Banner().width());
    EXPECT_EQ(dialog.height(), CAboutDlg::kBaseHeight + dialog.Banner().height());
    // The controls moved down by the banner and keep their distance to the
    // lower edge; the frame widened with the dialog.
    QRect ok = Control(&dialog, IDOK)->geometry();
    // QRect::bottom() is top + height - 1, so a button at 167 with height 24 ends at 190 in the
    // base layout. Dialog and button both move by the banner's height, which leaves the distance
    // equal.
    EXPECT_EQ(dialog.height() - ok.bottom(), CAboutDlg::kBaseHeight - (167 + 24 - 1));
    // The same sum across: 252 + 87 - 1 = 338 is the button's right edge in the base layout, and
    // it follows the dialog's right edge.
    EXPECT_EQ(dialog.width() - ok.right(), CAboutDlg::kBaseWidth - (252 + 87 - 1));
    QRect group = Control(&dialog, CAboutDlg::IDC_GROUP)->geometry();
    EXPECT_EQ(group.top(), 3 + dialog.Banner().height());
    // The frame is 331 wide in the base layout and grows by as much as the dialog: one widened by
    // 50 gives 381.
    EXPECT_EQ(group.width(), 331 + dialog.width() - CAboutDlg::kBaseWidth);
    QString text = Control<QLabel>(&dialog, CAboutDlg::IDC_TEXT)->text();
    QStringList lines = text.split('\n');
    // Guards the indexes 0 to 5 used below.
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], "Kestrevane: desktop application");
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(lines[2].startsWith("Copyright"));
    EXPECT_EQ(lines[3], "");
    EXPECT_TRUE(lines[4].startsWith("Product Version : ")) << text.toStdString();
    EXPECT_TRUE(lines[4].endsWith(" Linux"));
    EXPECT_TRUE(lines[5].startsWith("Build Number : "));
    Shot(&dialog, "about-box");
    Click(&dialog, CAboutDlg::IDC_COMPANY);
    ASSERT_EQ(opener.opened.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a test for the prefix "http".
    EXPECT_EQ(opener.opened[0].rfind("http", 0), 0u);
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}

// What a screen reader reads of the main window and its dialogs: every
// input has a name of its own (see UnnamedInputs), the lists and the
// buttons included (the connection pane's close button, an icon alone, had
// none).
TEST(AccessibleNames, EveryInputOfTheFrameAndItsDialogsHasAName) {
    // Each window lives in a block of its own and is gone before the next one is built, so that it
    // is inspected alone.
    guitest::AppHome home;
    {
        CConnectionDlg connection(nullptr, Record("Lab", "HTTPS", "10.1.2.3", 1020, 2));
        connection.show();
        QApplication::processEvents();
        // UnnamedInputs returns a text, empty when every input has a name; comparing it with ""
        // puts the offenders into the failure message.
        EXPECT_EQ(widgettest::UnnamedInputs(&connection), "") << "Computer Connection";
    }
    {
        CAuthenticateDlg logon(nullptr, L"10.1.2.3", L"alice", L"");
        logon.show();
        QApplication::processEvents();
        EXPECT_EQ(widgettest::UnnamedInputs(&logon), "") << "Authentication";
    }
    {
        CPreferencesDlg preferences(nullptr, new Config());
        preferences.show();
        QApplication::processEvents();
        EXPECT_EQ(widgettest::UnnamedInputs(&preferences), "") << "Preferences";
    }
    {
        CMainFrame frame(false);
        frame.show();
        QApplication::processEvents();
        EXPECT_EQ(widgettest::UnnamedInputs(&frame), "") << "main window";
        // An empty proxy is enough: the names must be there without a server to list services
        // from.
        CServiceListView list(nullptr, Ref<KestrevaneProxy>(), L"127.0.0.1");
        list.show();
        QApplication::processEvents();
        EXPECT_EQ(widgettest::UnnamedInputs(&list), "") << "service list";
        EXPECT_EQ(list.accessibleName().toStdString(), "Services");
    }
    {
        CStartupWizard wizard;
        wizard.show();
        // The ids follow the order in which next() visits the pages and serve only the failure
        // message; the page inspected is the current one. The network page lets the wizard pass
        // because its system proxy box starts ticked.
        for (int page : {CStartupWizard::WelcomePageId, CStartupWizard::NetworkPageId, CStartupWizard::FinishedPageId}) {
            QApplication::processEvents();
            EXPECT_EQ(widgettest::UnnamedInputs(wizard.currentPage()), "") << "wizard page " << page;
            wizard.next();
        }
    }
}
