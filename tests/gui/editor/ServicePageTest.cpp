// The service page in a plain host over a recording connection: what it asks
// the server, the start modes it offers, the controls of runner and plain
// services, the executable text, the validation rules, stored values the
// lists lack, and an untouched page that saves back the same document.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "EditorTestSupport.h"
#include "gui/editor/PropPageService.h"
#include "gui/editor/core/EditorRules.h"
#include "model/Settings.h"

namespace {

using namespace editortest;

// A null version skips SetVersion, which gives the tests a server whose version was never set. The
// two groups are what the page's group list is filled from.
Ref<RecordingProxy> Recorder(const char* version) {
    Ref<RecordingProxy> proxy = new RecordingProxy();
    if (version) proxy->SetVersion(version);
    proxy->loadOrderGroups.Add(L"Base");
    proxy->loadOrderGroups.Add(L"Network");
    return proxy;
}

std::vector<std::string> Items(QComboBox* combo) {
    std::vector<std::string> out;
    for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
    return out;
}

// This returns the daemon's own settings, not a copy: tests write through it to prepare the model
// and read through it after a save.
Ref<Sprocklet::Settings> SettingsOf(Sprocklet::Daemon* daemon) { return daemon->GetDefinition()->GetSettings(); }

TEST(ServicePage, ANewRunnerServiceAsksTheServerAndOffersItsStartModes) {
    Ref<RecordingProxy> proxy = Recorder("6.1.7601 Service Pack 1");
    Ref<Sprocklet::Daemon> daemon = CreateDefaultDaemon();
    PageHost host(new CPropPageService(), proxy.Get(), daemon);
    host.show();
    QWidget* w = host.Window();
    // The whole call list is compared, so an extra, repeated or reordered request to the server
    // fails here as well as a missing one.
    EXPECT_EQ(proxy->calls, (std::vector<std::string>{"GetLoadOrderGroups", "GetSystemInfo"}));
    EXPECT_EQ(proxy->servers, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
    EXPECT_EQ(Items(Control<QComboBox>(w, 1053)),
              (std::vector<std::string>{"Automatic", "Automatic (Delayed)", "Manual", "Disabled"}));
    EXPECT_EQ(Control<QComboBox>(w, 1053)->currentText(), "Automatic");
    EXPECT_EQ(Items(Control<QComboBox>(w, 1056)), (std::vector<std::string>{"", "Base", "Network"}));
    // Index 0 is the empty entry that the page puts before the server's groups; a new service
    // belongs to no group.
    EXPECT_EQ(Control<QComboBox>(w, 1056)->currentIndex(), 0);
    EXPECT_FALSE(Control<QLineEdit>(w, 1009)->isReadOnly());
    EXPECT_EQ(Control<QLineEdit>(w, 1032)->text(), "Sprocklet Process");
    EXPECT_TRUE(Control<QLineEdit>(w, 1032)->isReadOnly());
    // Controls 1031, 1027 and 1036 depend on the kind of service: here the first is off and the
    // other two are on, and a plain service has it the other way round.
    EXPECT_FALSE(Control<QLineEdit>(w, 1031)->isEnabled());
    EXPECT_TRUE(Control<QCheckBox>(w, 1027)->isEnabled());
    EXPECT_TRUE(Control<QCheckBox>(w, 1036)->isEnabled());

    Type(w, 1009, "web");
    Type(w, 1012, "Web Server");
    Control<QPlainTextEdit>(w, 1019)->setPlainText("Serves pages");
    // Index 1 is "Automatic (Delayed)", saved below as 0x10002. In the group list index 2 is
    // "Network", since the empty entry takes index 0.
    Control<QComboBox>(w, 1053)->setCurrentIndex(1);
    Control<QComboBox>(w, 1056)->setCurrentIndex(2);
    Control<QCheckBox>(w, 1027)->setChecked(true);
    Control<QCheckBox>(w, 1037)->setChecked(true);
    Shot(&host, "editor-service-page-new");
    ASSERT_TRUE(host.Page()->Save());
    Ref<Sprocklet::Settings> s = SettingsOf(daemon.Get());
    EXPECT_EQ(Text(s->Name), "web");
    EXPECT_EQ(Text(s->DisplayName), "Web Server");
    EXPECT_EQ(Text(s->Description), "Serves pages");
    EXPECT_EQ(s->StartMode, 0x10002);
    EXPECT_EQ(Text(s->LoadOrderGroup), "Network");
    EXPECT_TRUE(s->AcceptPause);
    EXPECT_TRUE(s->DesktopInteract);
    EXPECT_EQ(s->Type, 0x10000010u) << "the type is another page's";
}

TEST(ServicePage, StartModesOfferedFollowTheServerVersionAndTheDriverKind) {
    // The delayed entry needs version 6.0 or later and is left out when the version is unknown;
    // drivers get "Boot" in front. "10.0" shows that versions compare as numbers, because as text
    // it would sort before "6.0".
    struct Case {
        const char* version;
        const char* type;  // the Settings' Type text
        std::vector<std::string> modes;
    } cases[] = {
        {"5.2.3790", "Sprocklet", {"Automatic", "Manual", "Disabled"}},
        {"6.0.6001", "Sprocklet", {"Automatic", "Automatic (Delayed)", "Manual", "Disabled"}},
        {nullptr, "Win32 Own Process", {"Automatic", "Manual", "Disabled"}},
        {"5.2", "Kernel Driver", {"Boot", "Automatic", "Manual", "Disabled"}},
        {"10.0", "FileSystem Driver", {"Boot", "Automatic", "Automatic (Delayed)", "Manual", "Disabled"}},
    };
    for (const Case& c : cases) {
        Ref<RecordingProxy> proxy = Recorder(c.version);
        Ref<Sprocklet::Daemon> daemon = CreateDefaultDaemon();
        // Type and start mode are set before the host is built, because the page fills its
        // controls from the model at that point; this test does not even show the window.
        SettingsOf(daemon.Get())->Type = Sprocklet::Settings::StringToType(Wide(c.type));
        // Mode 3 is "Manual", which sits at index 1 in the shortest list and at index 3 in the
        // longest, so the page has to select by value and not by position.
        SettingsOf(daemon.Get())->StartMode = 3;
        PageHost host(new CPropPageService(), proxy.Get(), daemon);
        EXPECT_EQ(Items(Control<QComboBox>(host.Window(), 1053)), c.modes) << (c.version ? c.version : "-") << c.type;
        EXPECT_EQ(Control<QComboBox>(host.Window(), 1053)->currentText(), "Manual");
    }
}

TEST(ServicePage, APlainServiceShowsTheCommandLineOfItsOneProgram) {
    // A path with a space is put in quotes, one without stays bare, and empty parameters add no
    // trailing space.
    struct Case {
        const char* path;
        const char* parameters;
        const char* shown;
    } cases[] = {
        {"/opt/my tools/serve", "--port 80", "\"/opt/my tools/serve\" --port 80"},
        {"/usr/bin/serve", "--port 80", "/usr/bin/serve --port 80"},
        {"/usr/bin/serve", "", "/usr/bin/serve"},
    };
    for (const Case& c : cases) {
        Ref<RecordingProxy> proxy = Recorder("6.1");
        PageHost host(new CPropPageService(), proxy.Get(), PlainDaemon("plain", c.path, c.parameters));
        host.show();
        QWidget* w = host.Window();
        EXPECT_EQ(Control<QLineEdit>(w, 1032)->text().toStdString(), c.shown);
        EXPECT_TRUE(Control<QLineEdit>(w, 1009)->isReadOnly()) << "an existing name cannot change";
        EXPECT_FALSE(Control<QCheckBox>(w, 1027)->isEnabled());
        EXPECT_FALSE(Control<QCheckBox>(w, 1036)->isEnabled());
        EXPECT_TRUE(Control<QLineEdit>(w, 1031)->isEnabled());
        EXPECT_TRUE(host.Page()->Save());
    }
    Ref<RecordingProxy> proxy = Recorder("6.1");
    PageHost host(new CPropPageService(), proxy.Get(), PlainDaemon("plain", "/opt/my tools/serve", "-v"));
    host.show();
    Shot(&host, "editor-service-page-plain");
}

TEST(ServicePage, APlainServiceWithoutExactlyOneProgramCannotBeSaved) {
    // Zero and two are the counts on either side of the one program that a plain service must
    // have.
    for (int programs : {0, 2}) {
        Ref<Sprocklet::Daemon> daemon = PlainDaemon("plain", "/bin/true", "");
        // The list is the daemon's own, so changing it before the host is built changes what the
        // page loads. Adding the same program twice is enough, as the count is what matters.
        Ref<Sprocklet::Programs> list = daemon->GetDefinition()->GetPrograms();
        if (programs == 0)
            list->RemoveAll();
        else
            list->Add(list->ItemAt(0));
        Ref<RecordingProxy> proxy = Recorder("6.1");
        PageHost host(new CPropPageService(), proxy.Get(), daemon);
        // With two programs the field stays empty too, rather than showing the first of them.
        EXPECT_EQ(Control<QLineEdit>(host.Window(), 1032)->text(), "");
        try {
            host.Page()->Save();
            // This line is reached only when Save returns without throwing, which would be the
            // failure.
            ADD_FAILURE() << programs << " programs saved";
        } catch (DDX_ValidationException& e) {
            EXPECT_EQ(Text(e.text), "You need to specify a service executable.");
            // The exception carries the control and the window that holds it, so whoever catches
            // it can tell which field was refused.
            EXPECT_EQ(e.controlId, 1032);
            EXPECT_EQ(e.window, host.Window());
        }
    }
}

TEST(ServicePage, TheRulesRunOnSaveAndLeaveTheModelAlone) {
    // The name limit is inclusive: 257 characters are refused and 256 are saved. A null message
    // marks the case that must pass.
    struct Case {
        std::string name, display;
        const char* message;
    } cases[] = {
        {"", "d", "You need to specify a unique service name."},
        {"a/b", "d", "The service name cannot contain forward or back slashes."},
        {"a\\b", "d", "The service name cannot contain forward or back slashes."},
        {std::string(257, 'x'), "d", "The service name cannot be greater than 256 characters long."},
        {"ok", "", "You need to specify a display name."},
        {std::string(256, 'x'), "d", nullptr},
    };
    for (const Case& c : cases) {
        Ref<RecordingProxy> proxy = Recorder("6.1");
        Ref<Sprocklet::Daemon> daemon = CreateDefaultDaemon();
        PageHost host(new CPropPageService(), proxy.Get(), daemon);
        Type(host.Window(), 1009, QString::fromStdString(c.name));
        Type(host.Window(), 1012, QString::fromStdString(c.display));
        // The snapshot is taken after the typing and just before Save, so the comparison at the
        // end covers what the refused Save did to the model.
        std::string before = Xml(daemon.Get());
        if (!c.message) {
            EXPECT_TRUE(host.Page()->Save());
            EXPECT_EQ(SettingsOf(daemon.Get())->Name.GetLength(), 256u);
            continue;
        }
        try {
            host.Page()->Save();
            ADD_FAILURE() << c.name << " saved";
        } catch (DDX_ValidationException& e) {
            EXPECT_EQ(Text(e.text), c.message);
        }
        EXPECT_EQ(Xml(daemon.Get()), before) << "a broken rule changes nothing";
    }
}

TEST(ServicePage, StoredValuesTheListsLackAreKeptAndTheControlsAfterThemStillLoad) {
    // A delayed start on a server that does not offer it, and a group the
    // server does not report.
    Ref<RecordingProxy> proxy = Recorder("5.2.3790");
    Ref<Sprocklet::Daemon> daemon = RichDaemon();
    Ref<Sprocklet::Settings> s = SettingsOf(daemon.Get());
    // This is the delayed mode, which the list for 5.2.3790 does not hold, and "Gone" is neither
    // of the two groups that Recorder reports.
    s->StartMode = 0x10002;
    s->LoadOrderGroup = Wide("Gone");
    s->AcceptPause = false;
    s->DesktopInteract = true;
    PageHost host(new CPropPageService(), proxy.Get(), daemon);
    QWidget* w = host.Window();
    // No entry is selected instead of falling back to the first one, which would look like a
    // choice and be saved over the stored value.
    EXPECT_EQ(Control<QComboBox>(w, 1053)->currentIndex(), -1);
    EXPECT_EQ(Control<QComboBox>(w, 1056)->currentIndex(), -1);
    // Everything after the failing lists was still filled.
    EXPECT_FALSE(Control<QCheckBox>(w, 1027)->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(w, 1037)->isChecked());
    EXPECT_EQ(Control<QLineEdit>(w, 1032)->text(), "Sprocklet Process");
    std::string before = Xml(daemon.Get());
    // A list without a selection must be skipped on save, otherwise opening and confirming the
    // page would lose both stored values.
    ASSERT_TRUE(host.Page()->Save());
    EXPECT_EQ(s->StartMode, 0x10002);
    EXPECT_EQ(Text(s->LoadOrderGroup), "Gone");
    EXPECT_EQ(Xml(daemon.Get()), before);
    // Choosing an entry does change them.
    Control<QComboBox>(w, 1053)->setCurrentIndex(1);
    ASSERT_TRUE(host.Page()->Save());
    // Without the delayed entry index 1 is "Manual", so the same index that gave 0x10002 in the
    // first test gives 3 here.
    EXPECT_EQ(s->StartMode, 3);
}

TEST(ServicePage, AnUntouchedPageSavesTheSameDocument) {
    Ref<Sprocklet::Daemon> daemon = RichDaemon();
    Ref<Sprocklet::Settings> s = SettingsOf(daemon.Get());
    // Texts a control shows differently: Windows line breaks and a tab.
    s->Description = Wide("First line\r\nsecond line\r\n\tend");
    // The blanks at both ends would be lost if the page trimmed the text on loading or saving.
    s->StartParameters = Wide("  padded  ");
    Ref<RecordingProxy> proxy = Recorder("6.1");
    // Taken before the page exists, so that a change made while loading would show as well as one
    // made by Save.
    std::string before = Xml(daemon.Get());
    PageHost host(new CPropPageService(), proxy.Get(), daemon);
    ASSERT_TRUE(host.Page()->Save());
    EXPECT_EQ(Xml(daemon.Get()), before);
    // A description the user edits is taken as typed.
    Control<QPlainTextEdit>(host.Window(), 1019)->setPlainText("new\ntext");
    ASSERT_TRUE(host.Page()->Save());
    // An edited text is stored with the plain "\n" that the control returns; Windows line breaks
    // are not put back.
    EXPECT_EQ(Text(s->Description), "new\ntext");
}

}  // namespace
