// The environment page, offscreen: variables loaded (a later duplicate takes
// over the row), cells edited in place (Enter, Escape, emptied), the
// variable dialog, "Insert All" merging the server's variables by exact
// name, Delete's question, and the program's list written on save with its
// mounts untouched.
#include <gtest/gtest.h>

#include "ProgramPagesSupport.h"
#include "gui/dialogs/EnvVarDlg.h"
#include "gui/editor/EnvironmentPages.h"

using namespace pagetest;

namespace {

Ref<Sprocklet::Program> ProgramWith(std::initializer_list<std::pair<const char*, const char*>> variables) {
    Ref<Sprocklet::Program> program = new Sprocklet::Program();
    Ref<Sprocklet::EnvironmentVariables> list = Sprocklet::EnvironmentVariables::Create(program.Get());
    for (auto& [name, value] : variables) {
        Ref<Sprocklet::EnvironmentVariable> v = new Sprocklet::EnvironmentVariable();
        v->Name = Wide(name);
        v->Value = Wide(value);
        list->Add(v);
    }
    program->SetEnvironmentVariables(list);
    Ref<Sprocklet::Mounts> mounts = Sprocklet::Mounts::Create(program.Get());
    Ref<Sprocklet::Mount> mount = new Sprocklet::Mount();
    mount->Source = Wide("//server/share");
    mount->Target = Wide("/mnt/share");
    mounts->Add(mount);
    program->SetMounts(mounts);
    return program;
}

std::string Variables(Ref<Sprocklet::Program> program) {
    std::string out;
    Ref<Sprocklet::EnvironmentVariables> list = program->GetEnvironmentVariables();
    for (uint32_t i = 0; list && i < list->GetCount(); ++i)
        out += Text(list->ItemAt(i)->Name) + "=" + Text(list->ItemAt(i)->Value) + ";";
    return out;
}

std::string Rows(CListViewEx* list) {
    std::string out;
    for (int row = 0; row < list->GetItemCount(); ++row)
        out += Text(list->GetItemText(row, 0)) + "=" + Text(list->GetItemText(row, 1)) + ";";
    return out;
}

// Types into the open cell editor and ends the edit with the key.
void EndEdit(CListViewEx* list, const char* text, Qt::Key key) {
    ASSERT_TRUE(list->IsEditing());
    QLineEdit* editor = list->GetEditor();
    if (text) editor->setText(QString::fromUtf8(text));
    QTest::keyClick(editor, key);
    QApplication::processEvents();
}

}  // namespace

TEST(EnvironmentPage, CellsAreEditedEmptiedAndNewRowsNamedInPlace) {
    Ref<Sprocklet::Program> program = ProgramWith({{"PATH", "/usr/bin"}, {"Home", "/home/a"}, {"PATH", "/bin"}});
    Ref<CPropPageProgramEnvironment> page = new CPropPageProgramEnvironment(program);
    PageHost host(page, Ref<KestrevaneProxy>());
    host.window.activateWindow();
    CEnvironmentListView* list = page->List();
    QWidget* w = page->GetWindow();
    // The later PATH takes over the first row.
    EXPECT_EQ(Rows(list), "PATH=/bin;Home=/home/a;");

    // Create New, a name and Enter: that name, an empty value.
    Click(w, IDC_LIST_CREATE);
    EXPECT_EQ(Text(list->GetItemText(2, 0)), "New Variable");
    EndEdit(list, "LANG", Qt::Key_Return);
    EXPECT_EQ(Rows(list), "PATH=/bin;Home=/home/a;LANG=;");

    // Create New and Escape: no variable was named, so the row goes (no
    // "New Variable" is left behind).
    Click(w, IDC_LIST_CREATE);
    EndEdit(list, "typed", Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return list->GetItemCount() == 3; }));
    EXPECT_EQ(Rows(list), "PATH=/bin;Home=/home/a;LANG=;");

    // Create New ended with an empty name: the row goes.
    Click(w, IDC_LIST_CREATE);
    EndEdit(list, "", Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return list->GetItemCount() == 3; }));

    // The value of a row in place; then both cells of "Home" emptied: it goes.
    list->BeginEdit(2, 1);
    EndEdit(list, "en_GB.UTF-8", Qt::Key_Return);
    list->BeginEdit(1, 1);
    EndEdit(list, "", Qt::Key_Return);
    EXPECT_EQ(Rows(list), "PATH=/bin;Home=;LANG=en_GB.UTF-8;");
    list->BeginEdit(1, 0);
    EndEdit(list, "", Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return list->GetItemCount() == 2; }));
    Shot(w, "environment-page");

    // Saved in row order; the mounts are another list and stay.
    ASSERT_TRUE(page->Save());
    EXPECT_EQ(Variables(program), "PATH=/bin;LANG=en_GB.UTF-8;");
    ASSERT_TRUE(program->GetMounts());
    EXPECT_EQ(program->GetMounts()->GetCount(), 1u);
}

TEST(EnvironmentPage, InsertAllMergesTheServersVariablesByExactName) {
    Ref<Sprocklet::Program> program = ProgramWith({{"PATH", "/opt/bin"}, {"HOME", "/srv"}, {"MINE", "1"}});
    Ref<SystemInfoProxy> proxy = new SystemInfoProxy();
    proxy->SetEnvironment({{"PATH", "/usr/bin:/bin"}, {"home", "/root"}, {"SHELL", "/bin/sh"}});
    Ref<CPropPageProgramEnvironment> page = new CPropPageProgramEnvironment(program);
    PageHost host(page, proxy, "192.0.2.7");
    QWidget* w = page->GetWindow();
    Click(w, IDC_LIST_INSERT_ALL);
    const char* merged = "PATH=/usr/bin:/bin;HOME=/srv;MINE=1;home=/root;SHELL=/bin/sh;";
    EXPECT_EQ(Rows(page->List()), merged);
    Click(w, IDC_LIST_INSERT_ALL);  // twice: no duplicates
    EXPECT_EQ(Rows(page->List()), merged);
    // The server was asked once, as the page was made (the editor reads it
    // off the window's thread); a click asks nothing.
    EXPECT_EQ(proxy->servers, (std::vector<std::string>{"192.0.2.7"}));
    ASSERT_TRUE(page->Save());
    EXPECT_EQ(Variables(program), merged);

    // A server that could not be asked inserts nothing, and says so.
    Ref<Sprocklet::Program> other = ProgramWith({{"MINE", "1"}});
    Ref<SystemInfoProxy> silent = new SystemInfoProxy();
    Ref<CPropPageProgramEnvironment> second = new CPropPageProgramEnvironment(other);
    PageHost secondHost(second, silent, "192.0.2.7");
    guitest::ScriptedPrompter prompter;
    Click(second->GetWindow(), IDC_LIST_INSERT_ALL);
    EXPECT_EQ(Rows(second->List()), "MINE=1;");
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "The server's environment is not known: it did not answer when the editor opened.");
}

TEST(EnvironmentPage, TheVariableDialogRefusesAnEmptyNameAndDeleteAsksOnce) {
    Ref<Sprocklet::Program> program = ProgramWith({{"A", "1"}, {"B", "2"}, {"C", "3"}});
    Ref<CPropPageProgramEnvironment> page = new CPropPageProgramEnvironment(program);
    PageHost host(page, Ref<KestrevaneProxy>());
    QWidget* w = page->GetWindow();
    CEnvironmentListView* list = page->List();
    guitest::ScriptedPrompter prompter;

    list->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    {
        ModalScript script({[](QDialog* d) {
                                EXPECT_EQ(Control<QLineEdit>(d, CEnvVarDlg::IDC_NAME)->text(), "B");
                                Type(d, CEnvVarDlg::IDC_NAME, "");
                                Click(d, IDOK);
                                return true;
                            },
                            [](QDialog* d) {
                                Shot(d, "environment-variable-dialog");
                                Type(d, CEnvVarDlg::IDC_NAME, "  ");
                                Type(d, CEnvVarDlg::IDC_VALUE, "spaces");
                                Click(d, IDOK);
                                return true;
                            }});
        Click(w, IDC_LIST_MODIFY);
    }
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Empty Variable names are not allowed");
    EXPECT_EQ(Rows(list), "A=1;  =spaces;C=3;");

    // The dialog does not look for another row of the same name.
    {
        ModalScript script({[](QDialog* d) {
            Type(d, CEnvVarDlg::IDC_NAME, "A");
            Click(d, IDOK);
            return true;
        }});
        Click(w, IDC_LIST_MODIFY);
    }
    EXPECT_EQ(Rows(list), "A=1;A=spaces;C=3;");
    {
        ModalScript script({[](QDialog* d) {
            Type(d, CEnvVarDlg::IDC_NAME, "  ");
            Click(d, IDOK);
            return true;
        }});
        Click(w, IDC_LIST_MODIFY);
    }

    // Cancel changes nothing.
    {
        ModalScript script({[](QDialog* d) {
            Type(d, CEnvVarDlg::IDC_NAME, "X");
            Click(d, IDCANCEL);
            return true;
        }});
        Click(w, IDC_LIST_MODIFY);
    }
    EXPECT_EQ(Rows(list), "A=1;  =spaces;C=3;");

    list->SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    prompter.answers = {IDNO, IDYES};
    Click(w, IDC_LIST_DELETE);
    EXPECT_EQ(list->GetItemCount(), 3);
    Click(w, IDC_LIST_DELETE);
    ASSERT_EQ(prompter.boxes.size(), 3u);
    EXPECT_EQ(prompter.boxes[2].text, "Are you sure you want to delete the selected variables(s)?");
    EXPECT_EQ(prompter.boxes[2].caption, "Confirm Delete");
    EXPECT_EQ(Rows(list), "A=1;");
}
