// What a screen reader reads of the editor: every input of every page and
// of every dialog the pages open (each kind of the kind dialogs) has a name
// (its own text, a label that names it, a group box around it, or an
// accessible name), and every list has one.
#include <QComboBox>
#include <fstream>
#include <sstream>

#include "EditorTestSupport.h"
#include "gui/dialogs/AccountDlg.h"
#include "gui/dialogs/ActionDlg.h"
#include "gui/dialogs/EnvVarDlg.h"
#include "gui/dialogs/EventDlg.h"
#include "gui/dialogs/OutputDlgs.h"
#include "gui/dialogs/PopupRuleDlg.h"
#include "gui/dialogs/ProgramDlg.h"
#include "gui/dialogs/ScheduleDlg.h"
#include "gui/dialogs/UserSearchDlg.h"
#include "gui/editor/EditorDlg.h"
#include "model/Programs.h"

namespace {

using namespace editortest;
using widgettest::UnnamedInputs;

// Every kind of a kind dialog (the entries of its type box), each checked.
void ExpectEveryKindNamed(QDialog* dialog, int typeId, const char* what) {
    auto* type = Control<QComboBox>(dialog, typeId);
    // A fatal check leaves just this helper; the calling test goes on with its next dialog.
    ASSERT_NE(type, nullptr) << what;
    for (int i = 0; i < type->count(); ++i) {
        // Choosing the kind in the type box brings up that kind's fields, so a single look at the
        // dialog would miss the inputs of the other kinds.
        type->setCurrentIndex(i);
        // Runs the events that the change posted before the inputs are examined.
        QApplication::processEvents();
        // The result is text, empty when nothing lacks a name, so a failure prints the offenders
        // together with the dialog and the kind.
        EXPECT_EQ(UnnamedInputs(dialog), "") << what << ", " << type->itemText(i).toStdString();
    }
}

}  // namespace

TEST(Accessibility, EveryInputOfTheEditorsPagesHasAName) {
    ScriptedPrompter prompter;
    Ref<RecordingProxy> proxy = new RecordingProxy();
    proxy->SetVersion("6.1.7601");
    Ref<Sprocklet::Daemon> daemon = EveryListDaemon();
    ASSERT_TRUE(daemon);
    CEditorDlg dialog(nullptr, proxy.Get(), Wide("127.0.0.1"), daemon, false);
    dialog.show();
    // Fatal, because the loop below goes through item->page and item->handle for each entry of the
    // tree.
    ASSERT_TRUE(PagesShown(dialog));
    EXPECT_EQ(UnnamedInputs(&dialog), "") << "the navigation tree";
    for (const Ref<CEditorTreeItem>& item : dialog.NavTree()->Items()) {
        // The page is brought up through the tree, as a user would do it, and its events run
        // before its inputs are examined.
        dialog.NavTree()->Select(item);
        QApplication::processEvents();
        // The search starts at this page's own window, and the entry's text in the message tells
        // which page failed.
        EXPECT_EQ(UnnamedInputs(item->page->GetWindow()), "") << item->handle->text(0).toStdString();
    }
}

TEST(Accessibility, EveryInputOfTheEditorsDialogsHasAName) {
    ScriptedPrompter prompter;
    Ref<Sprocklet::Daemon> daemon = EveryListDaemon();
    ASSERT_TRUE(daemon);
    {
        // Each dialog has a block of its own, so it is destroyed before the next one is built.
        CScheduleDlg schedule(nullptr, {}, "h", {}, 1700000000);
        schedule.show();
        ExpectEveryKindNamed(&schedule, CScheduleDlg::IDC_TYPE, "Schedule Editor");
    }
    {
        // The action, event and account dialogs also take the daemon, which fills them with the
        // lists of EveryListDaemon.
        CActionDlg action(nullptr, {}, "h", daemon, {});
        action.show();
        ExpectEveryKindNamed(&action, CActionDlg::IDC_TYPE, "Action Editor");
    }
    {
        CEventDlg event(nullptr, {}, "h", daemon, {});
        event.show();
        ExpectEveryKindNamed(&event, CEventDlg::IDC_TYPE, "Event Editor");
    }
    {
        CRotationDlg rotation(nullptr, {}, "h", {});
        rotation.show();
        ExpectEveryKindNamed(&rotation, CRotationDlg::IDC_TYPE, "Rotation Editor");
    }
    {
        CRedirectionDlg redirection(nullptr, {}, "h", {});
        redirection.show();
        ExpectEveryKindNamed(&redirection, CRedirectionDlg::IDC_TYPE, "Redirection Editor");
    }
    {
        CAccountDlg account(nullptr, {}, "h", daemon, {});
        account.show();

        ExpectEveryKindNamed(&account, CAccountDlg::IDC_TYPE, "Account Editor");
    }
    {
        // This dialog and the three after it are not walked through a type box, so one check after
        // the events have run is enough.
        CProgramDlg program(nullptr, {}, Wide("h"), new Sprocklet::Process());
        program.show();
        QApplication::processEvents();
        EXPECT_EQ(UnnamedInputs(&program), "") << "Program dialog";
    }
    {
        // A newly made variable without values: the names have to come from the dialog and not
        // from stored text.
        CEnvVarDlg variable(nullptr, new Sprocklet::EnvironmentVariable());
        variable.show();
        QApplication::processEvents();
        EXPECT_EQ(UnnamedInputs(&variable), "") << "Environment variable";
    }
    {
        CPopupRuleDlg popup(nullptr, new Sprocklet::Popup());
        popup.show();
        QApplication::processEvents();
        EXPECT_EQ(UnnamedInputs(&popup), "") << "Pop-up rule";
    }
    {
        // No search is started, so what is checked is the dialog as it opens.
        CUserSearchDlg search(nullptr, {}, Wide("h"));
        search.show();
        QApplication::processEvents();
        EXPECT_EQ(UnnamedInputs(&search), "") << "Select Users";
    }
}
