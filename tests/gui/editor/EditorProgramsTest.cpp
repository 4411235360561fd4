// The managed-programs page inside the editor: programs inserted, cloned,
// renamed on their program page and deleted, each change followed by the
// editor's tree (items matched by program, not by name), and the definition
// sent on OK holding the programs in the page's row order.
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>

#include "gui/editor/EditorDlg.h"
#include "gui/editor/ProcessPages.h"
#include "gui/editor/ProgramsPage.h"
#include "gui/shell/Seams.h"
#include "tests/gui/editor/EditorTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/RunProgram.h"

using namespace editortest;

namespace {

class OpenChooser : public FileChooser {
public:
    OpenChooser() { SetFileChooser(this); }
    ~OpenChooser() override { SetFileChooser(nullptr); }
    bool ChooseSaveFile(QWidget*, const QString&, const QString&, const QString&, QString*) override { return false; }
    bool ChooseOpenFile(QWidget*, const QString&, const QString&, QString* chosen) override {
        if (answers.empty()) return false;
        *chosen = QString::fromUtf8(answers.front().c_str());
        answers.pop_front();
        return true;
    }
    std::deque<std::string> answers;
};

std::vector<std::string> Children(QTreeWidgetItem* item) {
    std::vector<std::string> out;
    for (int i = 0; i < item->childCount(); ++i) out.push_back(item->child(i)->text(0).toStdString());
    return out;
}

const std::vector<std::string> kProgramPages = {"Environment", "Schedules", "Events", "Redirection", "Popups"};

std::vector<std::string> SentPrograms(const std::string& xml) {
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    std::vector<std::string> out;
    if (!SerializableObject::LoadFromBuffer(xml.data(), static_cast<uint32_t>(xml.size()), daemon)) return out;
    Ref<Sprocklet::Programs> programs = daemon->GetDefinition()->GetPrograms();
    for (uint32_t i = 0; programs && i < programs->GetCount(); ++i)
        out.push_back(Text(programs->ItemAt(i)->Name) + "@" + Text(programs->ItemAt(i)->Process->ProcessPath));
    return out;
}

}  // namespace

TEST(EditorPrograms, InsertedClonedRenamedAndDeletedProgramsFollowInTheTree) {
    ScriptedPrompter prompter;
    Ref<RecordingProxy> proxy = new RecordingProxy();
    proxy->SetVersion("6.1", 4, 15);
    CEditorDlg dialog(nullptr, proxy.Get(), Wide("127.0.0.1"), RichDaemon(), false);
    dialog.show();
    ASSERT_TRUE(PagesShown(dialog));
    Ref<CEditorTreeItem> programs = dialog.ProgramsItem();
    ASSERT_TRUE(programs);
    QTreeWidgetItem* node = programs->handle;
    EXPECT_EQ(Children(node), (std::vector<std::string>{"Web", "Worker"}));
    for (int i = 0; i < node->childCount(); ++i) EXPECT_EQ(Children(node->child(i)), kProgramPages);

    dialog.NavTree()->Select(programs);
    auto* page = dynamic_cast<CPropPagePrograms*>(programs->page.Get());
    ASSERT_NE(page, nullptr);
    QWidget* w = page->GetWindow();
    CProgramsListView* list = page->List();

    // Insert: a row, an item with its five pages, a crash restart.
    OpenChooser chooser;
    chooser.answers = {"/opt/tools/worker.exe"};
    Click(w, IDC_LIST_CREATE);
    EXPECT_EQ(Children(node), (std::vector<std::string>{"Web", "Worker", "worker"}));
    EXPECT_EQ(Children(node->child(2)), kProgramPages);
    EXPECT_EQ(Text(list->GetItemText(2, 1)), "/opt/tools/worker.exe");

    // Clone Web and the new worker: two more items of the same names.
    prompter.answers = {IDYES};
    list->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    list->SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    Click(w, IDC_LIST_CLONE);
    EXPECT_EQ(Children(node), (std::vector<std::string>{"Web", "Worker", "worker", "Web", "worker"}));
    EXPECT_EQ(Children(node->child(3)), kProgramPages);

    // Rename the copy of Web on its program page: only its own item changes,
    // and the programs page shows the name when it is shown again.
    Ref<CEditorTreeItem> copyItem = dialog.NavTree()->ItemOf(node->child(3));
    ASSERT_TRUE(copyItem);
    dialog.NavTree()->Select(copyItem);
    auto* programPage = dynamic_cast<CPropPageProgram*>(copyItem->page.Get());
    ASSERT_NE(programPage, nullptr);
    Type(programPage->GetWindow(), CPropPageProgram::IDC_NAME, "Web 2");
    // The processors of the server's computer are on the program's page.
    auto* processors = Control<CProcessorListView>(programPage->GetWindow(), CPropPageProcess::IDC_PROCESSORS);
    ASSERT_NE(processors, nullptr);
    EXPECT_EQ(processors->count(), 4);
    Shot(&dialog, "editor-program-page");
    dialog.NavTree()->Select(programs);
    EXPECT_EQ(Children(node), (std::vector<std::string>{"Web", "Worker", "worker", "Web 2", "worker"}));
    EXPECT_EQ(Text(list->GetItemText(3, 0)), "Web 2");
    EXPECT_EQ(Text(list->GetItemText(0, 0)), "Web");

    // Delete Worker: its item and its pages go.
    size_t pagesBefore = dialog.NavTree()->Items().size();
    list->clearSelection();
    list->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    prompter.answers = {IDYES};
    Click(w, IDC_LIST_DELETE);
    EXPECT_EQ(Children(node), (std::vector<std::string>{"Web", "worker", "Web 2", "worker"}));
    EXPECT_EQ(dialog.NavTree()->Items().size(), pagesBefore - 6);
    Shot(&dialog, "editor-managed-programs");

    // OK: asked, then sent with the programs in row order.
    prompter.answers = {IDYES};
    Click(&dialog, CEditorDlg::IDC_OK);
    ASSERT_TRUE(SaveEnded(dialog));
    ASSERT_EQ(proxy->sent.size(), 1u) << (prompter.boxes.empty() ? "" : prompter.boxes.back().text);
    EXPECT_EQ(SentPrograms(proxy->sent[0]),
              (std::vector<std::string>{"Web@/usr/bin/python3", "worker@/opt/tools/worker.exe",
                                        "Web 2@/usr/bin/python3", "worker@/opt/tools/worker.exe"}));
    EXPECT_EQ(dialog.result(), CEditorDlg::IDC_OK);
}

// The program chooser takes a regular file only: a FIFO (whose opening
// would hold whoever reads it) and a device are refused with a message
// naming them, as an import refuses them, and no program is made of them;
// a regular file beside them is taken. The real message box over the
// editor is kept as editor-program-chooser-refuses-a-fifo.png.
TEST(EditorPrograms, TheProgramChooserRefusesAFifoOrADeviceWithAMessage) {
    kvtest::TempDir folder("chooser");
    std::string fifo = folder / "worker.exe";
    ASSERT_EQ(RunProgram("/usr/bin/mkfifo", {fifo}, folder / "mkfifo").code, 0);
    std::string regular = folder / "tool.exe";
    ::WriteFile(regular, "#!/bin/sh\n");

    ScriptedPrompter prompter;
    Ref<RecordingProxy> proxy = new RecordingProxy();
    proxy->SetVersion("6.1", 4, 15);
    CEditorDlg dialog(nullptr, proxy.Get(), Wide("127.0.0.1"), RichDaemon(), false);
    dialog.show();
    ASSERT_TRUE(PagesShown(dialog));
    Ref<CEditorTreeItem> programs = dialog.ProgramsItem();
    ASSERT_TRUE(programs);
    dialog.NavTree()->Select(programs);
    auto* page = dynamic_cast<CPropPagePrograms*>(programs->page.Get());
    ASSERT_NE(page, nullptr);
    QWidget* w = page->GetWindow();
    CProgramsListView* list = page->List();
    int rows = list->GetItemCount();

    struct Case {
        std::string path;
        bool refused;
    } cases[] = {{fifo, true}, {"/dev/null", true}, {"/dev/zero", true}, {regular, false}};
    OpenChooser chooser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        prompter.boxes.clear();
        chooser.answers = {c.path};
        Click(w, IDC_LIST_CREATE);
        if (c.refused) {
            ASSERT_EQ(prompter.boxes.size(), 1u);
            EXPECT_EQ(prompter.boxes[0].text,
                      c.path + ": not a regular file (a FIFO or a device); choose the program's own file.");
            EXPECT_EQ(prompter.boxes[0].type & MB_ICONMASK, MB_ICONERROR);
            EXPECT_EQ(list->GetItemCount(), rows);
        } else {
            EXPECT_TRUE(prompter.boxes.empty());
            ASSERT_EQ(list->GetItemCount(), rows + 1);
            EXPECT_EQ(Text(list->GetItemText(rows, 1)), regular);
        }
    }

    // The program page's own chooser (its executable) refuses it too: the
    // path stays as it was.
    Ref<CEditorTreeItem> first = dialog.NavTree()->ItemOf(programs->handle->child(0));
    ASSERT_TRUE(first);
    dialog.NavTree()->Select(first);
    auto* programPage = dynamic_cast<CPropPageProgram*>(first->page.Get());
    ASSERT_NE(programPage, nullptr);
    auto* executable = Control<QLineEdit>(programPage->GetWindow(), CPropPageProcess::IDC_EXECUTABLE);
    ASSERT_NE(executable, nullptr);
    std::string before = executable->text().toStdString();
    prompter.boxes.clear();
    chooser.answers = {fifo};
    Click(programPage->GetWindow(), CPropPageProcess::IDC_BROWSE_EXECUTABLE);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(executable->text().toStdString(), before);

    // The real message box over the editor, as the user sees it.
    dialog.NavTree()->Select(programs);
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
        picture.save(QString(KV_SHOT_DIR) + "/editor-program-chooser-refuses-a-fifo.png");
        static_cast<QMessageBox*>(box)->accept();
    });
    chooser.answers = {fifo};
    Click(w, IDC_LIST_CREATE);
    SetPrompter(&prompter);
    EXPECT_EQ(shown, fifo + ": not a regular file (a FIFO or a device); choose the program's own file.");
    EXPECT_EQ(list->GetItemCount(), rows + 1);
}
