// The pop-up rules page and its rule dialog, offscreen: rules loaded, created
// (with the dialog's two messages), modified by a double click, deleted
// after the question, and written in list order when the page is saved.
#include <gtest/gtest.h>

#include "ProgramPagesSupport.h"
#include "gui/dialogs/PopupRuleDlg.h"
#include "gui/editor/PopupsPage.h"

using namespace pagetest;

namespace {

Ref<Sprocklet::Program> ProgramWithRules(std::initializer_list<std::array<const char*, 3>> rules) {
    Ref<Sprocklet::Program> program = new Sprocklet::Program();
    program->Name = Wide("worker");
    Ref<Sprocklet::Popups> popups = Sprocklet::Popups::Create(program.Get());
    for (auto& r : rules) {
        Ref<Sprocklet::Popup> p = new Sprocklet::Popup();
        p->Title = Wide(r[0]);
        p->Content = Wide(r[1]);
        p->Response = Wide(r[2]);
        popups->Add(p);
    }
    program->SetPopups(popups);
    return program;
}

std::string Rules(Ref<Sprocklet::Program> program) {
    std::string out;
    Ref<Sprocklet::Popups> popups = program->GetPopups();
    for (uint32_t i = 0; popups && i < popups->GetCount(); ++i)
        out += Text(popups->ItemAt(i)->Title) + "|" + Text(popups->ItemAt(i)->Content) + "|" +
               Text(popups->ItemAt(i)->Response) + ";";
    return out;
}

// Types the three fields and presses OK.
ModalScript::Answer Enter(const char* title, const char* content, const char* response) {
    return [=](QDialog* d) {
        Type(d, CPopupRuleDlg::IDC_TITLE, title);
        Type(d, CPopupRuleDlg::IDC_CONTENT, content);
        Type(d, CPopupRuleDlg::IDC_RESPONSE, response);
        Click(d, IDOK);
        return true;
    };
}

}  // namespace

TEST(PopupsPage, RulesAreCreatedWithTheDialogsChecksAndSavedInListOrder) {
    Ref<Sprocklet::Program> program = ProgramWithRules({{"Error", "", "#IDOK"}, {"", "Retry\\?", "#IDRETRY"}});
    Ref<CPropPageProgramPopups> page = new CPropPageProgramPopups(program);
    PageHost host(page, Ref<KestrevaneProxy>());
    QWidget* w = page->GetWindow();
    CPopupsListView* list = page->List();
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"Error", ""}));
    EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"", "Retry\\?"}));
    EXPECT_EQ(Column(list, 2), (std::vector<std::string>{"#IDOK", "#IDRETRY"}));
    EXPECT_FALSE(Control<QPushButton>(w, IDC_LIST_MODIFY)->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(w, IDC_LIST_DELETE)->isEnabled());

    // Create New: both texts empty, then no response, then a blank title.
    guitest::ScriptedPrompter prompter;
    std::string shot;
    {
        ModalScript script({Enter("", "", "#IDOK"), Enter("Save changes?", "", ""),
                            [&](QDialog* d) {
                                Shot(d, "popup-rule-dialog");
                                return Enter(" ", "", "No")(d);
                            }});
        Click(w, IDC_LIST_CREATE);
        EXPECT_EQ(script.Left(), 0u);
    }
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(prompter.boxes[0].text, "Please enter a Title or Content");
    EXPECT_EQ(prompter.boxes[1].text, "Empty Responses are not allowed");
    EXPECT_EQ(prompter.boxes[0].caption, "");
    EXPECT_EQ(prompter.boxes[0].type & MB_ICONMASK, MB_ICONERROR);
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"Error", "", " "}));
    EXPECT_EQ(Column(list, 2).back(), "No");

    // Cancel after Create New adds nothing.
    {
        ModalScript script({[](QDialog* d) {
            Type(d, CPopupRuleDlg::IDC_TITLE, "Dropped");
            Click(d, IDCANCEL);
            return true;
        }});
        Click(w, IDC_LIST_CREATE);
    }
    EXPECT_EQ(list->GetItemCount(), 3);

    // A double click opens the rule; Cancel leaves it, OK changes it.
    list->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_TRUE(Control<QPushButton>(w, IDC_LIST_MODIFY)->isEnabled());
    QRect cell = list->GetSubItemRect(0, 0);
    {
        ModalScript script({[](QDialog* d) {
            EXPECT_EQ(Control<QLineEdit>(d, CPopupRuleDlg::IDC_TITLE)->text(), "Error");
            Type(d, CPopupRuleDlg::IDC_TITLE, "");
            Type(d, CPopupRuleDlg::IDC_CONTENT, "");
            Click(d, IDCANCEL);
            return true;
        }});
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        EXPECT_TRUE(WaitFor([&] { return script.Left() == 0; }));
    }
    EXPECT_EQ(Column(list, 0)[0], "Error");
    {
        ModalScript script({Enter("Error 2", "", "#IDCANCEL")});
        Click(w, IDC_LIST_MODIFY);
    }
    EXPECT_EQ(Column(list, 0)[0], "Error 2");
    EXPECT_EQ(Column(list, 2)[0], "#IDCANCEL");

    // Two rows selected: Modify is off, Delete on; No keeps them, Yes deletes.
    list->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_FALSE(Control<QPushButton>(w, IDC_LIST_MODIFY)->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(w, IDC_LIST_DELETE)->isEnabled());
    Shot(w, "popups-page");
    prompter.answers = {IDNO, IDYES};
    Click(w, IDC_LIST_DELETE);
    EXPECT_EQ(list->GetItemCount(), 3);
    Click(w, IDC_LIST_DELETE);
    ASSERT_EQ(prompter.boxes.size(), 4u);
    EXPECT_EQ(prompter.boxes[3].text, "Are you sure you want to delete the selected popup rule(s)?");
    EXPECT_EQ(prompter.boxes[3].caption, "Confirm Delete");
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{" "}));

    // The program changes only when the page is saved.
    EXPECT_EQ(Rules(program), "Error 2||#IDCANCEL;|Retry\\?|#IDRETRY;");
    ASSERT_TRUE(page->Save());
    EXPECT_EQ(Rules(program), " ||No;");
}

TEST(PopupsPage, AProgramWithoutRulesStaysWithoutAListUntilOneIsAdded) {
    // Saved untouched, the program's text does not change (the editor then
    // sees an unchanged definition).
    Ref<Sprocklet::Program> program = new Sprocklet::Program();
    std::string before = Text(SerializableObject::SaveToString(program.Get(), true));
    Ref<CPropPageProgramPopups> page = new CPropPageProgramPopups(program);
    PageHost host(page, Ref<KestrevaneProxy>());
    EXPECT_EQ(page->List()->GetItemCount(), 0);
    ASSERT_TRUE(page->Save());
    EXPECT_FALSE(program->GetPopups());
    EXPECT_EQ(Text(SerializableObject::SaveToString(program.Get(), true)), before);

    // A rule added and deleted again: still no rules, no list.
    guitest::ScriptedPrompter prompter;
    {
        ModalScript script({Enter("T", "", "R")});
        Click(page->GetWindow(), IDC_LIST_CREATE);
    }
    page->List()->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    prompter.answers = {IDYES};
    Click(page->GetWindow(), IDC_LIST_DELETE);
    ASSERT_TRUE(page->Save());
    EXPECT_FALSE(program->GetPopups());

    // A program whose list is empty keeps an empty list.
    Ref<Sprocklet::Program> empty = ProgramWithRules({});
    Ref<CPropPageProgramPopups> second = new CPropPageProgramPopups(empty);
    PageHost again(second, Ref<KestrevaneProxy>());
    ASSERT_TRUE(second->Save());
    ASSERT_TRUE(empty->GetPopups());
}
