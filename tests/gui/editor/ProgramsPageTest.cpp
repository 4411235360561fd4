// The managed-programs page, offscreen: programs inserted from a chosen file
// (the path taken as it stands, a Crash event with a Restart action),
// cloned and deleted after their questions, the rows refreshed from the
// programs when the page is shown, and the definition's Programs written in
// row order when the page is saved.
#include <gtest/gtest.h>

#include "ProgramPagesSupport.h"
#include "gui/editor/ProgramsPage.h"
#include "gui/shell/Seams.h"
#include "model/Definition.h"

using namespace pagetest;

namespace {

// Open-file dialogs answered from a list, and recorded.
class Chooser : public FileChooser {
public:
    Chooser() { SetFileChooser(this); }
    ~Chooser() override { SetFileChooser(nullptr); }
    bool ChooseSaveFile(QWidget*, const QString&, const QString&, const QString&, QString*) override { return false; }
    bool ChooseOpenFile(QWidget*, const QString&, const QString& filter, QString* chosen) override {
        filters.push_back(filter.toStdString());
        if (answers.empty()) return false;
        *chosen = QString::fromUtf8(answers.front().c_str());
        answers.erase(answers.begin());
        return true;
    }
    std::vector<std::string> answers, filters;
};

Ref<Sprocklet::Daemon> DaemonWith(std::initializer_list<const char*> names) {
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    Ref<Sprocklet::Definition> definition = new Sprocklet::Definition();
    daemon->SetDefinition(definition);
    if (names.size() == 0) return daemon;
    Ref<Sprocklet::Programs> programs = Sprocklet::Programs::Create(definition.Get());
    for (const char* name : names) {
        Ref<Sprocklet::Program> p = Sprocklet::Program::FromCommandLine(Wide(std::string("/opt/") + name + ".sh"));
        p->Name = Wide(name);
        programs->Add(p);
    }
    definition->SetPrograms(programs);
    return daemon;
}

std::vector<std::string> Saved(Ref<Sprocklet::Daemon> daemon) {
    std::vector<std::string> out;
    Ref<Sprocklet::Programs> programs = daemon->GetDefinition()->GetPrograms();
    for (uint32_t i = 0; programs && i < programs->GetCount(); ++i)
        out.push_back(Text(programs->ItemAt(i)->Name) + "@" + Text(programs->ItemAt(i)->Process->ProcessPath));
    return out;
}

}  // namespace

TEST(ProgramsPage, ProgramsAreInsertedClonedDeletedAndSavedInRowOrder) {
    Ref<Sprocklet::Daemon> daemon = DaemonWith({"alpha", "beta", "gamma"});
    Ref<CPropPagePrograms> page = new CPropPagePrograms();
    PageHost host(page, Ref<KestrevaneProxy>(), "127.0.0.1", daemon);
    QWidget* w = page->GetWindow();
    CProgramsListView* list = page->List();
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"/opt/alpha.sh", "/opt/beta.sh", "/opt/gamma.sh"}));
    EXPECT_FALSE(Control<QPushButton>(w, IDC_LIST_CLONE)->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(w, IDC_LIST_DELETE)->isEnabled());

    // A double click on a row opens nothing.
    QPoint cell = list->GetSubItemRect(1, 0).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(list->GetItemCount(), 3);
    list->clearSelection();

    // Insert: this computer's open-file dialog (the host is 127.0.0.1); a
    // quote in the chosen name stays in the path.
    Chooser chooser;
    chooser.answers = {"/srv/tools/say \"hi\".exe"};
    Click(w, IDC_LIST_CREATE);
    Click(w, IDC_LIST_CREATE);  // cancelled: nothing added
    EXPECT_EQ(chooser.filters,
              (std::vector<std::string>(2, "Programs (executable files);;All Files (*)")));
    ASSERT_EQ(list->GetItemCount(), 4);
    EXPECT_EQ(Text(list->GetItemText(3, 0)), "say \"hi\"");
    EXPECT_EQ(Text(list->GetItemText(3, 1)), "/srv/tools/say \"hi\".exe");
    auto* inserted = static_cast<Sprocklet::Program*>(list->GetItemData(3));
    EXPECT_EQ(Text(inserted->Process->StartupPath), "/srv/tools/");
    ASSERT_TRUE(inserted->Events);
    EXPECT_STREQ(inserted->Events->ItemAt(0)->GetClassName(), "Crash");

    // Clone two rows: No first, then Yes; copies at the end with the names
    // of their sources, the sources untouched.
    guitest::ScriptedPrompter prompter;
    prompter.answers = {IDNO, IDYES};
    list->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    list->SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_TRUE(Control<QPushButton>(w, IDC_LIST_CLONE)->isEnabled());
    Click(w, IDC_LIST_CLONE);
    EXPECT_EQ(list->GetItemCount(), 4);
    Click(w, IDC_LIST_CLONE);
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(prompter.boxes[1].text, "Are you sure you want to clone the selected programs(s)?");
    EXPECT_EQ(prompter.boxes[1].caption, "Confirm Clone");
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"alpha", "beta", "gamma", "say \"hi\"", "alpha", "gamma"}));
    EXPECT_NE(list->GetItemData(4), list->GetItemData(0));

    // A name changed elsewhere shows when the page is shown again.
    static_cast<Sprocklet::Program*>(list->GetItemData(4))->Name = Wide("alpha copy");
    page->Hide();
    page->Show();
    EXPECT_EQ(Text(list->GetItemText(4, 0)), "alpha copy");

    // Delete beta: asked once, then gone; the definition changes on save only.
    list->clearSelection();
    list->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    prompter.answers = {IDYES};
    Click(w, IDC_LIST_DELETE);
    EXPECT_EQ(prompter.boxes.back().text, "Are you sure you want to delete the selected program(s)?");
    EXPECT_EQ(prompter.boxes.back().caption, "Confirm Delete");
    Shot(w, "programs-page");
    EXPECT_EQ(Saved(daemon).size(), 3u);
    ASSERT_TRUE(page->Save());
    EXPECT_EQ(Saved(daemon),
              (std::vector<std::string>{"alpha@/opt/alpha.sh", "gamma@/opt/gamma.sh",
                                        "say \"hi\"@/srv/tools/say \"hi\".exe", "alpha copy@/opt/alpha.sh",
                                        "gamma@/opt/gamma.sh"}));
}

TEST(ProgramsPage, ADefinitionWithoutProgramsGetsAnEmptyCollection) {
    Ref<Sprocklet::Daemon> daemon = DaemonWith({});
    Ref<CPropPagePrograms> page = new CPropPagePrograms();
    PageHost host(page, Ref<KestrevaneProxy>(), "127.0.0.1", daemon);
    EXPECT_EQ(page->List()->GetItemCount(), 0);
    ASSERT_TRUE(page->Save());
    ASSERT_TRUE(daemon->GetDefinition()->GetPrograms());
    EXPECT_EQ(daemon->GetDefinition()->GetPrograms()->GetCount(), 0u);
}
