// The remote file explorer against the real central server (under our own
// service manager on a temporary root), browsing a fixture tree: folders
// read once when first expanded, only files in file mode and only folders
// in folder mode, sizes in KB, OK's path with the server's '/', and a fault
// leaving the tree as it was. The three choosers use this computer's
// dialogs for a local host and never ask the server then.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "ProgramPagesSupport.h"
#include "gui/dialogs/FileExplorerDlg.h"
#include "gui/editor/ProcessPages.h"
#include "gui/editor/ProgramsPage.h"
#include "model/Definition.h"
#include "tests/gui/core/GuiTestSupport.h"
#include "tests/gui/frame/CentralServer.h"
#include "tests/gui/frame/FrameTestSupport.h"
#include "tests/support/Skipped.h"
#include "tests/support/Users.h"
#include "tests/support/Xvfb.h"

using guitest::Text;
using guitest::Wide;
using widgettest::Shot;
using widgettest::WaitFor;

namespace {

// A local administrator with a password for the test's life.
class Administrator : public kvtest::TempAdmin {
public:
    Administrator() : TempAdmin("fx", "Fx-Adm1n-Pass") {}
};

// The real proxy, counting the folder and file reads; a path in faultOn is
// answered with a fault once instead of being asked.
class CountingProxy : public KestrevaneProxy {
public:
    using KestrevaneProxy::KestrevaneProxy;
    Ref<ObjArray<Ref<Kestrevane::DriveInfo>>> GetDrives(TString<wchar_t> server) override {
        ++drives;
        return KestrevaneProxy::GetDrives(server);
    }
    Ref<ObjArray<Ref<Kestrevane::DirectoryInfo>>> GetDirectories(TString<wchar_t> server,
                                                                 TString<wchar_t> path) override {
        std::string p = Text(path);
        if (faultOn.erase(p))
            throw Ref<Net::XMLRPC::Exception>(new Net::XMLRPC::Exception(5, Wide("Access is denied.")));
        ++folderReads[p];
        return KestrevaneProxy::GetDirectories(server, path);
    }
    Ref<ObjArray<Ref<Kestrevane::FileInfo>>> GetFiles(TString<wchar_t> server, TString<wchar_t> path) override {
        fileReads.push_back(Text(path));
        return KestrevaneProxy::GetFiles(server, path);
    }
    int drives = 0;
    std::map<std::string, int> folderReads;
    std::vector<std::string> fileReads;
    std::set<std::string> faultOn;
};

void WriteBytes(const std::string& path, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

// The fixture: <root>/fixture with four files of known sizes, "bin" (which
// holds "tools"), "docs" (which holds no folder) and "My \"Apps\"".
struct Fixture {
    Fixture() {
        std::filesystem::create_directories(path + "/bin/tools");
        std::filesystem::create_directories(path + "/docs");
        std::filesystem::create_directories(path + "/My \"Apps\"");
        WriteBytes(path + "/one.bin", 1);
        WriteBytes(path + "/k1025.bin", 1025);
        WriteBytes(path + "/empty.txt", 0);
        WriteBytes(path + "/five.dat", 5 * 1024 * 1024);
        WriteBytes(path + "/docs/readme.txt", 10);
    }
    nettest::TempDir dir;
    std::string path = dir / "fixture";
};

class Explorer : public ::testing::Test {
protected:
    void SetUp() override {
        // The explorer starts from the server computer's drives: without one
        // it has nothing to browse, and its dialogs would wait for a path
        // that never shows.
        if (std::string why = kvtest::WhyNoRootMount(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(admin.ok) << "the test makes a local user (useradd, chpasswd)";
        ASSERT_NE(server.port, 0) << server.Diagnostics();
        Ref<ServerConnection> connection = new ServerConnection();
        connection->Name = Wide("Fixture server");
        connection->Protocol = Wide("HTTP");
        connection->Address = Wide("127.0.0.1");
        connection->Port = server.port;
        connection->SetLogonType(2);
        proxy = new CountingProxy(connection);
        guitest::ScriptedPrompter prompter;
        prompter.credentials = {{true, admin.name, admin.password}};
        ASSERT_EQ(proxy->Logon(Wide(admin.name), TString<wchar_t>(), false), LoggedOn) << server.Log();
    }
    void TearDown() override {
        if (proxy && proxy->IsLoggedOn()) proxy->Logoff();
    }

    static std::vector<std::string> Column(CListViewEx* list, int column) {
        std::vector<std::string> out;
        for (int row = 0; row < list->GetItemCount(); ++row) out.push_back(Text(list->GetItemText(row, column)));
        return out;
    }
    static int RowOf(CListViewEx* list, const std::string& name) {
        for (int row = 0; row < list->GetItemCount(); ++row)
            if (Text(list->GetItemText(row, 0)) == name) return row;
        return -1;
    }
    static QTreeWidgetItem* ChildNamed(QTreeWidgetItem* item, const QString& name) {
        for (int i = 0; item && i < item->childCount(); ++i)
            if (item->child(i)->text(0) == name) return item->child(i);
        return nullptr;
    }
    // The reads run off the dialog's thread: until their results are shown.
    static bool Settled(CFileExplorerDlg& dialog) {
        return WaitFor([&] { return !dialog.IsLoading(); }, 30000);
    }
    static void Select(CListViewEx* list, std::initializer_list<std::string> names) {
        list->clearSelection();
        for (const std::string& name : names) list->SetItemState(RowOf(list, name), LVIS_SELECTED, LVIS_SELECTED);
    }

    Administrator admin;
    frametest::CentralServer server;
    Fixture fixture;
    Ref<CountingProxy> proxy;
};

}  // namespace

TEST_F(Explorer, FileModeBrowsesTheFixtureAskingEachFolderOnce) {
    CFileExplorerDlg dialog(nullptr, proxy, Wide("127.0.0.1"), false);
    dialog.show();
    auto* ok = frametest::Control<QPushButton>(&dialog, IDOK);
    ASSERT_NE(ok, nullptr);
    EXPECT_FALSE(ok->isEnabled());
    ASSERT_TRUE(Settled(dialog));

    // The drives in the server's order, the first ("/") expanded and selected.
    CExplorerTree* tree = dialog.Tree();
    ASSERT_GT(tree->topLevelItemCount(), 0);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), "/");
    EXPECT_EQ(tree->currentItem(), root);
    EXPECT_TRUE(root->isExpanded());
    EXPECT_EQ(proxy->drives, 1);
    EXPECT_EQ(proxy->folderReads, (std::map<std::string, int>{{"/", 1}}));

    // Down to the fixture: each folder on the way read once, nothing else.
    dialog.SelectPath(Wide(fixture.path + "/"));
    ASSERT_TRUE(Settled(dialog));
    QTreeWidgetItem* item = tree->currentItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Text(dialog.ItemPath(item)), fixture.path + "/");
    EXPECT_EQ(proxy->fileReads.back(), fixture.path + "/");
    std::map<std::string, int> expected{{"/", 1}};
    std::string walked = "/";
    for (const auto& part : std::filesystem::path(fixture.path).relative_path()) {
        walked += part.string() + "/";
        if (walked != fixture.path + "/") expected[walked] = 1;
    }
    EXPECT_EQ(proxy->folderReads, expected);

    // Only files, with their sizes in KB.
    std::vector<std::string> names = Column(dialog.List(), 0);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"one.bin", "k1025.bin", "empty.txt", "five.dat"}));
    std::map<std::string, std::string> sizes;
    for (int row = 0; row < dialog.List()->GetItemCount(); ++row)
        sizes[Text(dialog.List()->GetItemText(row, 0))] = Text(dialog.List()->GetItemText(row, 3));
    EXPECT_EQ(sizes, (std::map<std::string, std::string>{
                         {"one.bin", "1 KB"}, {"k1025.bin", "2 KB"}, {"empty.txt", "0 KB"}, {"five.dat", "5,120 KB"}}));
    EXPECT_FALSE(Text(dialog.List()->GetItemText(RowOf(dialog.List(), "one.bin"), 1)).empty());

    // The fixture's folders are children; "bin" has an expand button (it
    // holds a folder), "docs" none. Expanding "bin" twice asks once.
    tree->expandItem(item);
    ASSERT_TRUE(Settled(dialog));
    QTreeWidgetItem* bin = ChildNamed(item, "bin");
    QTreeWidgetItem* docs = ChildNamed(item, "docs");
    ASSERT_NE(bin, nullptr);
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(bin->childCount(), 1);
    EXPECT_EQ(docs->childCount(), 0);
    // While it is read, its one child says so.
    tree->expandItem(bin);
    ASSERT_EQ(bin->childCount(), 1);
    EXPECT_EQ(bin->child(0)->text(0), "Loading...");
    tree->collapseItem(bin);
    tree->expandItem(bin);
    ASSERT_TRUE(Settled(dialog));
    tree->collapseItem(bin);
    tree->expandItem(bin);
    ASSERT_TRUE(Settled(dialog));
    EXPECT_EQ(proxy->folderReads[fixture.path + "/bin/"], 1);
    ASSERT_EQ(bin->childCount(), 1);
    EXPECT_EQ(bin->child(0)->text(0), "tools");
    EXPECT_EQ(bin->child(0)->childCount(), 0);
    EXPECT_EQ(proxy->folderReads.count(fixture.path + "/docs/"), 0u);

    // One file: OK gives its path; two files: the folder with its '/'.
    Select(dialog.List(), {"five.dat"});
    EXPECT_TRUE(ok->isEnabled());
    Shot(&dialog, "remote-file-explorer-files");
    if (const char* screen = getenv("KV_XVFB_SHOT")) {
        // On an X server (ExplorerUnderXvfb): the screen as a person sees
        // it, once two grabs in a row are equal.
        std::string last;
        bool settled = WaitFor(
            [&] {
                RunResult grab = RunProgram(std::string(KV_BIN_DIR) + "/kv_screen_grab", {screen}, fixture.dir / "grab");
                if (grab.code != 0) return false;
                std::string now = guitest::ReadFile(screen);
                bool same = !last.empty() && now == last;
                last = now;
                return same;
            },
            20000);
        EXPECT_TRUE(settled);
    }
    Select(dialog.List(), {"one.bin", "empty.txt"});
    EXPECT_TRUE(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Text(dialog.GetResult()), fixture.path + "/");
}

TEST_F(Explorer, FolderModeListsFoldersAndADoubleClickOpensOne) {
    CFileExplorerDlg dialog(nullptr, proxy, Wide("127.0.0.1"), true);
    dialog.show();
    ASSERT_TRUE(Settled(dialog));
    auto* ok = frametest::Control<QPushButton>(&dialog, IDOK);
    EXPECT_TRUE(ok->isEnabled());  // a tree item is selected
    dialog.SelectPath(Wide(fixture.path));
    ASSERT_TRUE(Settled(dialog));
    std::vector<std::string> names = Column(dialog.List(), 0);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"bin", "docs", "My \"Apps\""}));
    for (const std::string& size : Column(dialog.List(), 3)) EXPECT_EQ(size, "");

    // One sub-folder selected: the tree folder and its name, no '/' after.
    Select(dialog.List(), {"My \"Apps\""});
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(Text(dialog.GetResult()), fixture.path + "/My \"Apps\"");

    // Activating "docs" selects it in the tree and lists its (no) folders.
    CFileExplorerDlg again(nullptr, proxy, Wide("127.0.0.1"), true);
    again.show();
    ASSERT_TRUE(Settled(again));
    again.SelectPath(Wide(fixture.path + "/"));
    ASSERT_TRUE(Settled(again));
    int docs = RowOf(again.List(), "docs");
    ASSERT_GE(docs, 0);
    again.List()->OnItemActivate(docs);
    ASSERT_TRUE(Settled(again));
    ASSERT_NE(again.Tree()->currentItem(), nullptr);
    EXPECT_EQ(Text(again.ItemPath(again.Tree()->currentItem())), fixture.path + "/docs/");
    EXPECT_EQ(again.List()->GetItemCount(), 0);
    Shot(&again, "remote-file-explorer-folders");
    // No row: the selected folder with its '/'.
    QTest::mouseClick(frametest::Control<QPushButton>(&again, IDOK), Qt::LeftButton);
    EXPECT_EQ(Text(again.GetResult()), fixture.path + "/docs/");

    // A path that is not there selects the first drive.
    CFileExplorerDlg third(nullptr, proxy, Wide("127.0.0.1"), true);
    ASSERT_TRUE(Settled(third));
    third.SelectPath(Wide(fixture.path + "/missing/deeper/"));
    ASSERT_TRUE(Settled(third));
    EXPECT_EQ(third.Tree()->currentItem(), third.Tree()->topLevelItem(0));
}

TEST_F(Explorer, AFaultLeavesTheFolderAsItWasAndCancelReturnsNothing) {
    guitest::ScriptedPrompter prompter;
    CFileExplorerDlg dialog(nullptr, proxy, Wide("127.0.0.1"), false);
    dialog.show();
    ASSERT_TRUE(Settled(dialog));
    dialog.SelectPath(Wide(fixture.path + "/"));
    ASSERT_TRUE(Settled(dialog));
    QTreeWidgetItem* item = dialog.Tree()->currentItem();
    int rows = dialog.List()->GetItemCount();
    dialog.Tree()->expandItem(item);
    ASSERT_TRUE(Settled(dialog));
    QTreeWidgetItem* bin = ChildNamed(item, "bin");
    ASSERT_NE(bin, nullptr);
    proxy->faultOn.insert(fixture.path + "/bin/");
    dialog.Tree()->expandItem(bin);
    ASSERT_TRUE(Settled(dialog));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Access is denied.");
    // Still to be read: collapsed with its placeholder; the next expansion reads it.
    EXPECT_FALSE(bin->isExpanded());
    ASSERT_EQ(bin->childCount(), 1);
    EXPECT_EQ(bin->child(0)->text(0), "");
    EXPECT_EQ(dialog.List()->GetItemCount(), rows);
    dialog.Tree()->expandItem(bin);
    ASSERT_TRUE(Settled(dialog));
    ASSERT_EQ(bin->childCount(), 1);
    EXPECT_EQ(bin->child(0)->text(0), "tools");

    QTest::mouseClick(frametest::Control<QPushButton>(&dialog, IDCANCEL), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(Text(dialog.GetResult()), "");
}

TEST_F(Explorer, LocalHostsUseThisComputersDialogsAndOthersTheExplorer) {
    // This computer (an empty host or 127.0.0.1): the file chooser, never the server.
    class Chooser : public frametest::ScriptedChooser {
    public:
        bool ChooseOpenFile(QWidget*, const QString& start, const QString& filter, QString* chosen) override {
            asked.push_back("open|" + start.toStdString() + "|" + filter.toStdString());
            *chosen = "/usr/bin/env";
            return true;
        }
        bool ChooseOutputFile(QWidget*, const QString& path, const QString&, QString*) override {
            asked.push_back("save|" + path.toStdString());
            return false;
        }
        bool ChooseFolder(QWidget*, const QString& start, QString* chosen) override {
            asked.push_back("folder|" + start.toStdString());
            *chosen = "/var/tmp";
            return true;
        }
    } chooser;
    FileFilter filter = {{Wide("Executable Files"), Wide("*.exe;*.cmd;*.bat;*.vbs")}, {Wide("All Files"), Wide("*.*")}};
    EXPECT_EQ(Text(BrowseForOpenFile(nullptr, proxy, Wide(""), filter, Wide(""))), "/usr/bin/env");
    EXPECT_EQ(Text(BrowseForSaveFile(nullptr, proxy, Wide("127.0.0.1"), filter, Wide("/tmp/out.log"))), "");
    EXPECT_EQ(Text(BrowseForFolder(nullptr, proxy, Wide("127.0.0.1"), Wide("/srv"))), "/var/tmp");
    EXPECT_EQ(chooser.asked, (std::vector<std::string>{
                                 "open||Executable Files (*.exe *.cmd *.bat *.vbs);;All Files (*)",
                                 "save|/tmp/out.log", "folder|/srv"}));
    EXPECT_EQ(proxy->drives, 0);

    // Another computer: the explorer, modal, in folder mode for a folder.
    // The explorer is looked for by a timer of the dialog's own event loop,
    // never waited for before that loop runs; any other modal window (a
    // fault's box) is a failure and is closed, so the test cannot hang.
    bool sawFolderMode = false, handled = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || handled) return;
        auto* explorer = dynamic_cast<CFileExplorerDlg*>(modal);
        if (!explorer) {
            ADD_FAILURE() << "an unexpected modal window: " << modal->windowTitle().toStdString();
            modal->close();
            return;
        }
        handled = true;
        poll.stop();
        Settled(*explorer);
        explorer->SelectPath(Wide(fixture.path + "/"));
        Settled(*explorer);
        sawFolderMode = explorer->List()->GetItemCount() == 3;  // the three folders
        QTest::mouseClick(frametest::Control<QPushButton>(explorer, IDOK), Qt::LeftButton);
        if (explorer->isVisible()) {
            ADD_FAILURE() << "OK did not close the explorer";
            explorer->reject();
        }
    });
    poll.start();
    EXPECT_EQ(Text(BrowseForFolder(nullptr, proxy, Wide("build-7"), Wide("/ignored"))), fixture.path + "/");
    EXPECT_TRUE(sawFolderMode);
    EXPECT_EQ(proxy->drives, 1);
}

TEST_F(Explorer, PagesOfAnotherComputerBrowseItsFilesThroughTheServer) {
    // The process page's two links: a file, then a folder.
    QWidget window;
    window.resize(640, 560);
    Ref<CPropPageProcess> page = new CPropPageProcess(new Sprocklet::Process());
    page->SetLookups(EditorLookups::Fetch(proxy, Wide("build-7"), page->LookupNeeds()));
    page->Create(&window, proxy, TString<char>("build-7"), Ref<Sprocklet::Daemon>());
    page->Move(QRect(0, 0, 640, 560));
    page->Show();
    window.show();
    // The processors are the server computer's own.
    EXPECT_GT(frametest::Control<CProcessorListView>(page->GetWindow(), CPropPageProcess::IDC_PROCESSORS)->count(), 0);
    auto pick = [this](const char* folder, const char* file) {
        return [this, folder, file](QDialog* d) {
            auto* explorer = dynamic_cast<CFileExplorerDlg*>(d);
            if (!explorer) return false;
            Settled(*explorer);
            explorer->SelectPath(Wide(fixture.path + folder));
            Settled(*explorer);
            Select(explorer->List(), {});
            if (*file) Select(explorer->List(), {file});
            QTest::mouseClick(frametest::Control<QPushButton>(explorer, IDOK), Qt::LeftButton);
            return true;
        };
    };
    {
        pagetest::ModalScript script({pick("/", "five.dat")});
        QTest::mouseClick(frametest::Control<QPushButton>(page->GetWindow(), CPropPageProcess::IDC_BROWSE_EXECUTABLE),
                          Qt::LeftButton);
    }
    EXPECT_EQ(frametest::Control<QLineEdit>(page->GetWindow(), CPropPageProcess::IDC_EXECUTABLE)->text().toStdString(),
              fixture.path + "/five.dat");
    {
        pagetest::ModalScript script({pick("/bin/", "")});
        QTest::mouseClick(frametest::Control<QPushButton>(page->GetWindow(), CPropPageProcess::IDC_BROWSE_WORKING_PATH),
                          Qt::LeftButton);
    }
    EXPECT_EQ(frametest::Control<QLineEdit>(page->GetWindow(), CPropPageProcess::IDC_WORKING_PATH)->text().toStdString(),
              fixture.path + "/bin/");

    // The programs page's Insert: a program for the chosen file.
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    daemon->SetDefinition(new Sprocklet::Definition());
    QWidget host;
    host.resize(640, 560);
    Ref<CPropPagePrograms> programs = new CPropPagePrograms();
    programs->Create(&host, proxy, TString<char>("build-7"), daemon);
    programs->Show();
    {
        pagetest::ModalScript script({pick("/", "k1025.bin")});
        QTest::mouseClick(frametest::Control<QPushButton>(programs->GetWindow(), IDC_LIST_CREATE), Qt::LeftButton);
    }
    ASSERT_EQ(programs->List()->GetItemCount(), 1);
    EXPECT_EQ(Text(programs->List()->GetItemText(0, 0)), "k1025");
    EXPECT_EQ(Text(programs->List()->GetItemText(0, 1)), fixture.path + "/k1025.bin");
}

// The explorer on a real X display (Xvfb) with its real connection: the file
// mode test runs again in a child process on that display and grabs the
// screen into build/screenshots/xvfb-remote-file-explorer.png.
TEST(ExplorerUnderXvfb, TheExplorerOnARealDisplayIsCaptured) {
    if (std::string why = kvtest::WhyNoRootMount(); !why.empty()) GTEST_SKIP() << why;
    kvtest::Xvfb xvfb("1024x680x24");
    ASSERT_TRUE(xvfb.Ok()) << "Xvfb did not start";
    std::string shot = std::string(KV_SHOT_DIR) + "/xvfb-remote-file-explorer.png";
    QDir().mkpath(KV_SHOT_DIR);
    std::remove(shot.c_str());
    nettest::TempDir scratch;
    RunResult run;
    {
        guitest::ScopedEnv screen("DISPLAY", xvfb.Display().c_str());
        guitest::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
        guitest::ScopedEnv target("KV_XVFB_SHOT", shot.c_str());
        run = RunProgram(std::filesystem::read_symlink("/proc/self/exe").string(),
                         {"--gtest_filter=Explorer.FileModeBrowsesTheFixtureAskingEachFolderOnce"}, scratch / "child");
    }
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull()) << run.out << run.err;
    EXPECT_EQ(image.width(), 1024);
}
