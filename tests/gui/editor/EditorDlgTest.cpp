// The editor dialog over a recording connection: its tree for runner and
// plain services, program items added, renamed and removed, the page switch,
// Enter, Cancel's question, and OK's decisions (no call for an untouched
// definition, a question and one call otherwise, a failed call keeps the
// editor open).
#include <QDir>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>
#include <fstream>
#include <sstream>

#include "EditorTestSupport.h"
#include "gui/editor/EditorDlg.h"
#include "gui/editor/EditorSeam.h"
#include "gui/shell/DefinitionEditorSeam.h"
#include "gui/shell/ListViewEx.h"
#include "gui/shell/Seams.h"
#include "gui/editor/core/ServiceRules.h"
#include "model/Programs.h"
#include "model/Settings.h"
#include "net/xmlrpc/Message.h"

namespace {

using namespace editortest;

// The tree as indented lines: two spaces per level.
std::string TreeText(QTreeWidget* tree) {
    std::string out;
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
        out += std::string(depth * 2, ' ') + item->text(0).toStdString() + "\n";
        for (int c = 0; c < item->childCount(); ++c) walk(item->child(c), depth + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i), 0);
    return out;
}

Ref<RecordingProxy> Recorder() {
    Ref<RecordingProxy> proxy = new RecordingProxy();
    proxy->SetVersion("6.1.7601");
    proxy->loadOrderGroups.Add(L"Base");
    return proxy;
}

TEST(EditorDialog, ARunnerServiceShowsItsPagesAndOneItemPerNamedProgram) {
    Ref<RecordingProxy> proxy = Recorder();
    Ref<Sprocklet::Daemon> rich = RichDaemon();
    ASSERT_TRUE(rich);
    CEditorDlg dialog(nullptr, proxy.Get(), Wide("127.0.0.1"), rich, false);
    ASSERT_FALSE(dialog.Failed());
    dialog.show();
    ASSERT_TRUE(PagesShown(dialog));
    EXPECT_EQ(dialog.windowTitle(), "Modify Service 'RichService'");
    EXPECT_EQ(TreeText(dialog.NavTree()),
              "Service\n  Authentication\n  Hardware Profiles\n  Recovery\n  Dependencies\n"
              "Notification Accounts\nManaged Programs\n"
              "  Web\n    Environment\n    Schedules\n    Events\n    Redirection\n    Popups\n"
              "  Worker\n    Environment\n    Schedules\n    Events\n    Redirection\n    Popups\n");
    // Every item has its page; the service page is the one shown.
    std::vector<Ref<CEditorTreeItem>> items = dialog.NavTree()->Items();
    EXPECT_EQ(items.size(), 19u);
    int shown = 0;
    for (const Ref<CEditorTreeItem>& item : items) {
        ASSERT_TRUE(item->page) << item->handle->text(0).toStdString();
        shown += item->page->GetWindow()->isVisible();
    }
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(dialog.NavTree()->currentItem(), items[0]->handle);
    EXPECT_TRUE(items[0]->page->GetWindow()->isVisible());
    EXPECT_EQ(items[0]->page->GetWindow()->geometry(), dialog.PageRect());
    // Modify edits a copy: the caller's object is a different one.
    EXPECT_NE(dialog.GetDaemon().Get(), rich.Get());
    Shot(&dialog, "editor-runner-service");

    // Selecting an item shows its page and hides the one before.
    dialog.NavTree()->setCurrentItem(items[8]->handle);  // Web's Environment
    EXPECT_TRUE(items[8]->page->GetWindow()->isVisible());
    EXPECT_FALSE(items[0]->page->GetWindow()->isVisible());
}

TEST(EditorDialog, APlainServiceShowsFiveTopLevelItems) {
    Ref<RecordingProxy> proxy = Recorder();
    CEditorDlg dialog(nullptr, proxy.Get(), Wide("127.0.0.1"), PlainDaemon("plain", "/bin/true", ""), false);
    ASSERT_TRUE(PagesShown(dialog));
    EXPECT_EQ(TreeText(dialog.NavTree()), "Service\nAuthentication\nHardware Profiles\nRecovery\nDependencies\n");
    EXPECT_FALSE(dialog.ProgramsItem());
    dialog.show();
    Shot(&dialog, "editor-plain-service");
}

TEST(EditorDialog, ProgramsAreAddedRenamedAndRemovedByIdentity) {
    Ref<RecordingProxy> proxy = Recorder();
    CEditorDlg dialog(nullptr, proxy.Get(), Wide("127.0.0.1"), Ref<Sprocklet::Daemon>(), true);
    ASSERT_TRUE(PagesShown(dialog));
    EXPECT_EQ(dialog.windowTitle(), "Create New Service");
    // A new service: the default definition, no programs.
    EXPECT_EQ(dialog.ProgramsItem()->handle->childCount(), 0);
    EXPECT_EQ(dialog.NavTree()->Items().size(), 7u);

    Ref<Sprocklet::Program> unnamed = new Sprocklet::Program();
    dialog.AddProgram(unnamed);
    EXPECT_EQ(dialog.ProgramsItem()->handle->childCount(), 0) << "a program without a name has no item";

    Ref<Sprocklet::Program> one = new Sprocklet::Program();
    one->Name = Wide("same");
    Ref<Sprocklet::Program> two = new Sprocklet::Program();
    two->Name = Wide("same");
    dialog.AddProgram(one);
    dialog.AddProgram(two);
    ASSERT_EQ(dialog.ProgramsItem()->handle->childCount(), 2) << "two programs of one name: two items";
    EXPECT_EQ(dialog.NavTree()->Items().size(), 19u);
    two->Name = Wide("renamed");
    dialog.AddProgram(two);  // the program page's message after a rename
    EXPECT_EQ(dialog.ProgramsItem()->handle->child(0)->text(0), "same");
    EXPECT_EQ(dialog.ProgramsItem()->handle->child(1)->text(0), "renamed");
    two->Name = TString<wchar_t>();
    dialog.AddProgram(two);
    EXPECT_EQ(dialog.ProgramsItem()->handle->child(1)->text(0), "renamed") << "an empty name leaves the text";

    // Removing the shown program's page: its six items and pages go.
    dialog.show();
    Ref<CEditorTreeItem> shownItem = dialog.FindProgramItem(one.Get());
    dialog.NavTree()->Select(shownItem);
    QPointer<QWidget> window = shownItem->page->GetWindow();
    shownItem = Ref<CEditorTreeItem>();
    EXPECT_TRUE(dialog.RemoveProgram(one));
    EXPECT_FALSE(dialog.RemoveProgram(one));
    EXPECT_EQ(dialog.ProgramsItem()->handle->childCount(), 1);
    EXPECT_EQ(dialog.NavTree()->Items().size(), 13u);
    EXPECT_TRUE(window.isNull()) << "the removed program's pages are gone";
}

TEST(EditorDialog, CancelAlwaysAsksAndNoKeepsTheEditorOpen) {
    struct Case {
        bool isNew;
        const char* text;
        const char* caption;
    } cases[] = {
        {true, "Are you sure you want to discard your new service?", "Create"},
        {false, "Are you sure you want to discard your changes?", "Update"},
    };
    for (const Case& c : cases) {
        ScriptedPrompter prompter;
        Ref<RecordingProxy> proxy = Recorder();
        CEditorDlg dialog(nullptr, proxy.Get(), Wide("127.0.0.1"), RichDaemon(), c.isNew);
        dialog.show();
        ASSERT_TRUE(PagesShown(dialog));
        prompter.answers = {IDNO, IDYES};
        Click(&dialog, IDCANCEL);
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].text, c.text);
        EXPECT_EQ(prompter.boxes[0].caption, c.caption);
        EXPECT_EQ(prompter.boxes[0].type, MB_YESNO | MB_ICONQUESTION);
        EXPECT_TRUE(dialog.isVisible());
        // Escape is Cancel too.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(prompter.boxes.size(), 2u);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), IDCANCEL);
        // The server's lists were read once, as the editor opened.
        EXPECT_EQ(proxy->Count("GetLoadOrderGroups"), 1);
        EXPECT_EQ(proxy->Count("GetSystemInfo"), 1);
        EXPECT_EQ(proxy->Count("InstallDaemon") + proxy->Count("UpdateDaemon"), 0);
    }
}

TEST(EditorDialog, EnterNeitherClosesNorSaves) {
    ScriptedPrompter prompter;
    Ref<RecordingProxy> proxy = Recorder();
    CEditorDlg dialog(nullptr, proxy.Get(), Wide("127.0.0.1"), RichDaemon(), false);
    dialog.show();
    ASSERT_TRUE(PagesShown(dialog));
    dialog.NavTree()->setFocus();
    QTest::keyClick(dialog.NavTree(), Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Enter);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_EQ(proxy->Count("UpdateDaemon"), 0);
}

TEST(EditorDialog, AnUntouchedDefinitionClosesWithoutAQuestionOrACall) {
    ScriptedPrompter prompter;
    Ref<RecordingProxy> proxy = Recorder();
    CEditorDlg dialog(nullptr, proxy.Get(), Wide("127.0.0.1"), RichDaemon(), false);
    dialog.show();
    ASSERT_TRUE(PagesShown(dialog));
    // Visit every page first: switching saves the page left.
    for (const Ref<CEditorTreeItem>& item : dialog.NavTree()->Items()) dialog.NavTree()->Select(item);
    size_t before = proxy->calls.size();
    Click(&dialog, CEditorDlg::IDC_OK);
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_EQ(proxy->calls.size(), before);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), CEditorDlg::IDC_OK);
    EXPECT_EQ(Xml(dialog.GetDaemon().Get()), Xml(RichDaemon().Get()));
}

// The editor closed while a row of each list page is selected: the pages go
// with their lists, and a list's last selection change must reach no page
// that is going (it ended the program, after OK and after Cancel alike; an
// untouched definition closed by OK goes the same way, which the user
// journey under Xvfb takes).
TEST(EditorDialog, ClosingWithRowsSelectedOnTheListPagesEndsCleanly) {
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK, nothing changed" : "Cancel, then Yes");
        ScriptedPrompter prompter;
        Ref<RecordingProxy> proxy = Recorder();
        Ref<Sprocklet::Daemon> daemon = EveryListDaemon();
        ASSERT_TRUE(daemon);
        auto* dialog = new CEditorDlg(nullptr, proxy.Get(), Wide("127.0.0.1"), daemon, false);
        dialog->show();
        ASSERT_TRUE(PagesShown(*dialog));
        int selected = 0;
        for (const Ref<CEditorTreeItem>& item : dialog->NavTree()->Items()) {
            dialog->NavTree()->Select(item);
            for (CListViewEx* list : item->page->GetWindow()->findChildren<CListViewEx*>()) {
                if (list->GetItemCount() == 0) continue;
                list->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
                EXPECT_EQ(list->GetSelectedItems().size(), 1u);
                ++selected;
            }
        }
        // Programs, accounts, three environments, schedules, events, the
        // outputs and their rotations, pop-up rules.
        EXPECT_GE(selected, 8);
        // The pages write this definition back a little differently (its
        // form as the editor saves it), so OK asks first as well.
        prompter.answers = {IDYES};
        Click(dialog, ok ? CEditorDlg::IDC_OK : IDCANCEL);
        // OK's update runs on the editor's worker; the dialog ends with it.
        EXPECT_TRUE(SaveEnded(*dialog));
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(proxy->Count("UpdateDaemon"), ok ? 1 : 0);
        delete dialog;
    }
}

TEST(EditorDialog, OkAsksSendsOnceAndAFailedCallKeepsTheEditorOpen) {
    ScriptedPrompter prompter;
    Ref<RecordingProxy> proxy = Recorder();
    proxy->installResult = 5;
    CEditorDlg dialog(nullptr, proxy.Get(), Wide("127.0.0.1"), Ref<Sprocklet::Daemon>(), true);
    dialog.show();
    ASSERT_TRUE(PagesShown(dialog));
    Type(&dialog, 1009, "fresh");
    Type(&dialog, 1012, "Fresh service");
    // No: nothing is sent.
    prompter.answers = {IDNO};
    Click(&dialog, CEditorDlg::IDC_OK);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "<Programs> lists no <Program>: the service starts and runs nothing\n\n"
                                        "Are you sure you want to create the new service?");
    EXPECT_EQ(prompter.boxes[0].caption, "Create");
    EXPECT_EQ(proxy->Count("InstallDaemon"), 0);
    // Yes, and the server refuses: the editor stays open.
    prompter.answers = {IDYES};
    Click(&dialog, CEditorDlg::IDC_OK);
    EXPECT_TRUE(SaveEnded(dialog));
    EXPECT_EQ(proxy->Count("InstallDaemon"), 1);
    EXPECT_TRUE(dialog.isVisible());
    // A second OK sends again, after the question; the server accepts.
    proxy->installResult = 0;
    prompter.answers = {IDYES};
    Click(&dialog, CEditorDlg::IDC_OK);
    EXPECT_TRUE(SaveEnded(dialog));
    EXPECT_EQ(prompter.boxes.size(), 3u);
    EXPECT_EQ(proxy->Count("InstallDaemon"), 2);
    EXPECT_EQ(proxy->servers.back(), "127.0.0.1");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), CEditorDlg::IDC_OK);
}

// What the install check refuses (here a program without its program file,
// which no page of the editor stops) is shown under "Check" with the
// check's own text, and nothing is sent; the editor stays open.
TEST(EditorDialog, OkShowsWhatTheInstallCheckRefusesAndSendsNothing) {
    ScriptedPrompter prompter;
    Ref<RecordingProxy> proxy = Recorder();
    Ref<Sprocklet::Daemon> daemon = CreateDefaultDaemon();
    Ref<Sprocklet::Programs> programs = Sprocklet::Programs::Create(daemon->GetDefinition().Get());
    Ref<Sprocklet::Program> program = Sprocklet::Program::Create(programs.Get());
    program->Name = L"blank";
    program->SetProcess(new Sprocklet::Process());
    programs->Add(program);
    daemon->GetDefinition()->SetPrograms(programs);
    CEditorDlg dialog(nullptr, proxy.Get(), Wide("127.0.0.1"), daemon, true);
    dialog.show();
    ASSERT_TRUE(PagesShown(dialog));
    Type(&dialog, 1009, "blank-path");
    Type(&dialog, 1012, "Blank path");
    Click(&dialog, CEditorDlg::IDC_OK);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].caption, "Check");
    EXPECT_EQ(prompter.boxes[0].text, "program 'blank' has no <ProcessPath>: it names the program file to run");
    EXPECT_EQ(prompter.boxes[0].type & MB_ICONMASK, MB_ICONWARNING);
    EXPECT_EQ(proxy->Count("InstallDaemon"), 0);
    EXPECT_TRUE(dialog.isVisible());

    // The same OK with the real message box, as the user sees it over the
    // editor: its picture is kept, and closing it leaves the editor open.
    QtPrompter boxes;
    SetPrompter(&boxes);
    std::string shown;
    OnNextModal([&](QWidget* box) {
        shown = static_cast<QMessageBox*>(box)->text().toStdString();
        QPixmap picture = dialog.grab();
        QPainter painter(&picture);
        QPixmap over = box->grab();
        painter.drawPixmap((picture.width() - over.width()) / 2, (picture.height() - over.height()) / 2, over);
        painter.end();
        QDir().mkpath(KV_SHOT_DIR);
        picture.save(QString(KV_SHOT_DIR) + "/editor-check-refuses-a-program-without-path.png");
        static_cast<QMessageBox*>(box)->accept();
    });
    Click(&dialog, CEditorDlg::IDC_OK);
    SetPrompter(&prompter);
    EXPECT_EQ(shown, "program 'blank' has no <ProcessPath>: it names the program file to run");
    EXPECT_EQ(proxy->Count("InstallDaemon"), 0);
    EXPECT_TRUE(dialog.isVisible());
}

// A connection whose server answers a fault to the service page's question.
class FaultingProxy : public RecordingProxy {
public:
    Ref<Kestrevane::SystemInfo> GetSystemInfo(TString<wchar_t> server) override {
        RecordingProxy::GetSystemInfo(server);
        throw Net::XMLRPC::Exception::Create(5, L"Access is denied.");
    }
};

TEST(EditorDialog, AnInvalidPageLeftForAnotherIsSelectedAgainByOk) {
    ScriptedPrompter prompter;
    Ref<RecordingProxy> proxy = Recorder();
    CEditorDlg dialog(nullptr, proxy.Get(), Wide("127.0.0.1"), RichDaemon(), false);
    dialog.show();
    ASSERT_TRUE(PagesShown(dialog));
    std::vector<Ref<CEditorTreeItem>> items = dialog.NavTree()->Items();
    Type(&dialog, 1012, "");
    // Leaving the page drops the broken rule without a word.
    dialog.NavTree()->Select(items[3]);
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_FALSE(items[0]->page->GetWindow()->isVisible());
    Click(&dialog, CEditorDlg::IDC_OK);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "You need to specify a display name.");
    EXPECT_EQ(prompter.boxes[0].caption, "Check");
    EXPECT_EQ(prompter.boxes[0].type & MB_ICONMASK, MB_ICONWARNING);
    EXPECT_EQ(dialog.NavTree()->currentItem(), items[0]->handle);
    EXPECT_TRUE(items[0]->page->GetWindow()->isVisible());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(proxy->Count("UpdateDaemon"), 0);
    Shot(&dialog, "editor-check-after-switch");
}

TEST(EditorDialog, AServerFaultWhileThePagesAreMadeKeepsTheEditorClosed) {
    ScriptedPrompter prompter;
    Ref<FaultingProxy> proxy = new FaultingProxy();
    EXPECT_FALSE(CEditorDlg::Modify(nullptr, proxy.Get(), Wide("127.0.0.1"), RichDaemon()));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Access is denied.");
    EXPECT_EQ(prompter.boxes[0].caption, "Update");
    EXPECT_EQ(prompter.boxes[0].type & MB_ICONMASK, MB_ICONERROR);
    EXPECT_FALSE(CEditorDlg::CreateNew(nullptr, proxy.Get(), Wide("127.0.0.1"), Ref<Sprocklet::Daemon>()));
    EXPECT_EQ(prompter.boxes.back().caption, "Create");
}

TEST(EditorDialog, CreateNewEditsTheGivenDefinitionAndModifyACopy) {
    ScriptedPrompter prompter;
    Ref<RecordingProxy> proxy = Recorder();
    // Modify, untouched and OK: a copy comes back, the caller's object unchanged.
    Ref<Sprocklet::Daemon> rich = RichDaemon();
    OnNextModal([](QWidget* modal) {
        ASSERT_TRUE(PagesShown(*static_cast<CEditorDlg*>(modal)));
        Click(modal, CEditorDlg::IDC_OK);
    });
    Ref<Sprocklet::Daemon> copy = CEditorDlg::Modify(nullptr, proxy.Get(), Wide("127.0.0.1"), rich);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.Get(), rich.Get());
    EXPECT_EQ(Xml(copy.Get()), Xml(rich.Get()));
    // Modify, changed, then Cancel (Yes): nothing comes back.
    prompter.answers = {IDYES};
    OnNextModal([](QWidget* modal) {
        ASSERT_TRUE(PagesShown(*static_cast<CEditorDlg*>(modal)));
        Type(modal, 1012, "Other");
        Click(modal, IDCANCEL);
    });
    EXPECT_FALSE(CEditorDlg::Modify(nullptr, proxy.Get(), Wide("127.0.0.1"), rich));
    EXPECT_EQ(Text(rich->GetDefinition()->GetSettings()->DisplayName), "Rich Service");
    // CreateNew with a prepared definition (a clone to edit): that object is edited and returned.
    Ref<Sprocklet::Daemon> prepared = RichDaemon("prepared");
    prompter.answers = {IDYES};
    OnNextModal([](QWidget* modal) {
        ASSERT_TRUE(PagesShown(*static_cast<CEditorDlg*>(modal)));
        Type(modal, 1012, "Prepared copy");
        Click(modal, CEditorDlg::IDC_OK);
    });
    Ref<Sprocklet::Daemon> created = CEditorDlg::CreateNew(nullptr, proxy.Get(), Wide("127.0.0.1"), prepared);
    EXPECT_EQ(created.Get(), prepared.Get());
    EXPECT_EQ(Text(prepared->GetDefinition()->GetSettings()->DisplayName), "Prepared copy");
    EXPECT_EQ(proxy->Count("InstallDaemon"), 1);
}

TEST(EditorDialog, PagesFindTheirEditor) {
    Ref<RecordingProxy> proxy = Recorder();
    CEditorDlg dialog(nullptr, proxy.Get(), Wide("127.0.0.1"), RichDaemon(), false);
    ASSERT_TRUE(PagesShown(dialog));
    for (const Ref<CEditorTreeItem>& item : dialog.NavTree()->Items())
        EXPECT_EQ(FindEditorHost(item->page->GetWindow()), static_cast<CEditorHost*>(&dialog));
    QWidget alone;
    EXPECT_EQ(FindEditorHost(&alone), nullptr);
    // A program page's message: the editor renames the item of that program.
    Ref<Sprocklet::Program> web = dialog.GetDaemon()->GetDefinition()->GetPrograms()->ItemAt(0);
    web->Name = Wide("Website");
    FindEditorHost(dialog.NavTree()->Items()[7]->page->GetWindow())->AddProgram(web);
    EXPECT_EQ(dialog.ProgramsItem()->handle->child(0)->text(0), "Website");
}

TEST(EditorDialog, TheServiceListOpensTheEditorThroughItsSeam) {
    ScriptedPrompter prompter;
    Ref<RecordingProxy> proxy = Recorder();
    SetDefinitionEditor(DefinitionEditor());
    EXPECT_FALSE(OpenDefinitionEditor(nullptr, proxy.Get(), Wide("127.0.0.1"), RichDaemon(), EditorMode::Modify));
    InstallDefinitionEditor();
    ASSERT_TRUE(HasDefinitionEditor());
    // Modify: the editor on a copy; OK on an untouched definition returns it.
    Ref<Sprocklet::Daemon> rich = RichDaemon();
    std::string title;
    OnNextModal([&](QWidget* modal) {
        ASSERT_TRUE(PagesShown(*static_cast<CEditorDlg*>(modal)));
        title = modal->windowTitle().toStdString();
        Click(modal, CEditorDlg::IDC_OK);
    });
    Ref<Sprocklet::Daemon> edited = OpenDefinitionEditor(nullptr, proxy.Get(), Wide("127.0.0.1"), rich,
                                                         EditorMode::Modify);
    EXPECT_EQ(title, "Modify Service 'RichService'");
    ASSERT_TRUE(edited);
    EXPECT_NE(edited.Get(), rich.Get());
    // Create without a template: the default definition; Cancel (Yes) returns nothing.
    prompter.answers = {IDYES};
    OnNextModal([&](QWidget* modal) {
        ASSERT_TRUE(PagesShown(*static_cast<CEditorDlg*>(modal)));
        title = modal->windowTitle().toStdString();
        Click(modal, IDCANCEL);
    });
    EXPECT_FALSE(OpenDefinitionEditor(nullptr, proxy.Get(), Wide("127.0.0.1"), Ref<Sprocklet::Daemon>(),
                                      EditorMode::Create));
    EXPECT_EQ(title, "Create New Service");
    EXPECT_EQ(proxy->Count("InstallDaemon") + proxy->Count("UpdateDaemon"), 0);
    SetDefinitionEditor(DefinitionEditor());
}

}  // namespace
