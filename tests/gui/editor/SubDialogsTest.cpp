// The editor's sub-dialogs opened offscreen on model objects: the action,
// event, rotation, redirection and schedule editors. Each is edited through
// its controls, accepted, and its result compared with the given object
// through the model's XML; nested dialogs are answered from the event loop.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTimeEdit>

#include <cstdlib>
#include <ctime>

#include "gui/dialogs/ActionDlg.h"
#include "gui/dialogs/EventDlg.h"
#include "gui/dialogs/OutputDlgs.h"
#include "gui/dialogs/ProgramDlg.h"
#include "gui/dialogs/ScheduleDlg.h"
#include "tests/gui/frame/FrameTestSupport.h"
#include "tests/support/ScopedEnv.h"

using namespace frametest;
using namespace Sprocklet;
using guitest::ScriptedPrompter;
using widgettest::ExpectWholeTexts;

namespace {

// Comparing the saved XML covers all the fields that an object writes, so tests can show that a
// given object was left alone without listing its members.
std::string Xml(SerializableObject* object) { return SerializableObject::SaveToString(object).GetString(); }

// The program dialog and the processor names, answered from the test.
class ScriptedServices : public ActionPageServices {
public:
    // The object installs itself for its lifetime and the destructor clears the hook to null, not
    // to what was there before. Two of them must therefore not overlap.
    ScriptedServices() { SetActionPageServices(this); }
    ~ScriptedServices() override { SetActionPageServices(nullptr); }
    Ref<Process> CreateProgram(QWidget*, Ref<KestrevaneProxy>, const TString<char>&) override {
        // An empty queue answers with a null reference, which the page takes as a cancelled
        // program dialog.
        if (programs.empty()) return Ref<Process>();
        Ref<Process> p = programs.front();
        programs.pop_front();
        return p;
    }
    Ref<Process> ModifyProgram(QWidget*, Ref<KestrevaneProxy>, const TString<char>&, Ref<Process> given) override {
        // The program handed in is recorded first, so a test can see that the dialog was asked for
        // even when the answer is a cancel. The answer comes from the same queue as for a new
        // program.
        modified.push_back(given);
        return CreateProgram(nullptr, Ref<KestrevaneProxy>(), TString<char>());
    }
    std::vector<TString<wchar_t>> ProcessorNames(QWidget*, Ref<KestrevaneProxy>, const TString<char>&) override {
        return processors;
    }
    // Answers are used up from the front, one for each program created or modified.
    std::deque<Ref<Process>> programs;
    std::vector<Ref<Process>> modified;
    std::vector<TString<wchar_t>> processors;
};

Ref<Process> ProcessOf(const wchar_t* path, const wchar_t* params = L"") {
    Ref<Process> p = new Process();
    p->ProcessPath = path;
    p->StartupParameters = params;
    return p;
}

void SelectKind(QComboBox* combo, const QString& text) {
    // findText returns -1 for a missing kind. The ASSERT then leaves only this helper, and the
    // calling test goes on with the kind it had.
    int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
}

// The layout rule of every kind change: the page below the combo (shifted
// left when it would pass the right edge), OK 'below' pixels under it.
void ExpectPageLayout(CKindDialog* dialog, int gap, int below) {
    CSubPage* page = dialog->GetShownPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    QRect combo = dialog->GetKindCombo()->geometry();
    QRect rect = page->geometry();
    // QRect::bottom() is top + height - 1, hence the + 1. A combo at top 10 with height 20 has
    // bottom 29, and with a gap of 7 the page must start at 37.
    EXPECT_EQ(rect.top(), combo.bottom() + 1 + gap);
    // A page too wide for the room right of the combo keeps the dialog's
    // margin on its right (it never runs into the border).
    if (combo.left() + rect.width() > dialog->width() - 11)
        EXPECT_EQ(rect.right() + 1, dialog->width() - 11);
    else
        EXPECT_EQ(rect.left(), combo.left());
    // A page that was shifted left must still keep the 11 pixel margin on the left side, so it has
    // to fit between both margins.
    EXPECT_GE(rect.left(), 11);
    auto* ok = Control<QWidget>(dialog, IDC_KIND_OK);
    EXPECT_EQ(ok->geometry().top(), rect.bottom() + 1 + below);
    EXPECT_EQ(Control<QWidget>(dialog, IDC_KIND_CANCEL)->geometry().top(), ok->geometry().top());
    // All pages of the dialog are counted, since a switch that showed the new page without hiding
    // the old one would pass the checks above.
    int visible = 0;
    for (CSubPage* p : dialog->GetPages()) visible += p->isVisible() ? 1 : 0;
    EXPECT_EQ(visible, 1);
}

// The file chooser of this computer, answered from the test.
class OutputChooser : public FileChooser {
public:
    // Like ScriptedServices, the chooser is installed while this object lives and reset to null
    // afterwards.
    OutputChooser() { SetFileChooser(this); }
    ~OutputChooser() override { SetFileChooser(nullptr); }
    // Choosing a file to save or open is always answered as cancelled; the output file is the one
    // question that can be scripted.
    bool ChooseSaveFile(QWidget*, const QString&, const QString&, const QString&, QString*) override { return false; }
    bool ChooseOpenFile(QWidget*, const QString&, const QString&, QString*) override { return false; }
    bool ChooseOutputFile(QWidget*, const QString& path, const QString&, QString* chosen) override {
        // The path is recorded before the queue is looked at, so a cancelled question counts too.
        // On a cancel *chosen is not written.
        asked.push_back(path.toStdString());
        if (answers.empty()) return false;
        *chosen = QString::fromStdString(answers.front());
        answers.pop_front();
        return true;
    }
    std::deque<std::string> answers;
    std::vector<std::string> asked;
};

Ref<Daemon> DaemonWithAccounts(std::vector<const wchar_t*> names) {
    Ref<Daemon> daemon = new Daemon();
    Ref<Definition> definition = new Definition();
    Ref<Settings> settings = new Settings();
    // Notifications and accounts are created with the object that will hold them as argument, but
    // that alone does not link them here: the Set calls below join the tree from the accounts up
    // to the daemon.
    Ref<Notifications> notifications = Notifications::Create(settings.Get());
    Ref<Accounts> accounts = Accounts::Create(notifications.Get());
    for (const wchar_t* name : names) {
        Ref<EmailAccount> a = new EmailAccount();
        a->Name = name;
        accounts->Add(a);
    }
    notifications->SetAccounts(accounts);
    settings->SetNotifications(notifications);
    definition->SetSettings(settings);
    daemon->SetDefinition(definition);
    return daemon;
}


// Gives seconds since 1970 for a UTC date. timegm ignores the local zone, unlike mktime, which
// matters because the schedule tests change TZ while they run.
int64_t Utc(int year, int month, int day, int h = 0, int m = 0, int s = 0) {
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0, so December 2026 becomes 126 and 11.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return static_cast<int64_t>(timegm(&t));
}

}  // namespace

// ---- the action editor ----

TEST(ActionEditor, SwitchingKindsReturnsTheShownPagesCopyAndLeavesTheGivenActionAlone) {
    ScriptedPrompter prompter;
    Ref<Action::SendEmail> mail = new Action::SendEmail();
    mail->Account = L"alerts";
    mail->To = L"ops@example.org";
    mail->Subject = L"down";
    // Taken before the dialog opens, so the comparison at the end covers loading, switching kinds
    // and saving.
    std::string before = Xml(mail.Get());
    Ref<Daemon> daemon = DaemonWithAccounts({L"alerts", L"reports"});

    CActionDlg dialog(nullptr, Ref<KestrevaneProxy>(), "127.0.0.1", daemon, mail);
    dialog.show();
    auto* type = Control<QComboBox>(&dialog, CActionDlg::IDC_TYPE);
    QStringList kinds;
    for (int i = 0; i < type->count(); ++i) kinds << type->itemText(i);
    // The order is part of the check, and the combo has to open on the kind of the given action
    // although that is the last entry.
    EXPECT_EQ(kinds, (QStringList{"Restart Process", "Shutdown Service", "Run Programs", "Adjust Process", "Send Email"}));
    EXPECT_EQ(type->currentText(), "Send Email");
    EXPECT_EQ(Control<QComboBox>(&dialog, CActionPropPageSendEmail::IDC_FROM)->currentText(), "alerts");
    EXPECT_EQ(Control<QLineEdit>(&dialog, CActionPropPageSendEmail::IDC_TO)->text(), "ops@example.org");
    ExpectPageLayout(&dialog, 7, 10);
    Shot(&dialog, "action-editor-send-email");

    // Every kind keeps the layout rule.
    for (const char* kind : {"Restart Process", "Shutdown Service", "Run Programs", "Adjust Process"}) {
        SelectKind(type, kind);
        ExpectPageLayout(&dialog, 7, 10);
    }
    Shot(&dialog, "action-editor-adjust-process");
    SelectKind(type, "Restart Process");
    Shot(&dialog, "action-editor-restart");
    Type(&dialog, CActionPropPageRestartProcess::IDC_DELAY, "3000");
    // Enter in a field does not close the dialog.
    QTest::keyClick(Control<QLineEdit>(&dialog, CActionPropPageRestartProcess::IDC_DELAY), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    Click(&dialog, IDC_KIND_OK);
    ASSERT_EQ(dialog.result(), IDC_KIND_OK);
    // The dialog was opened on an email action, but the result follows the page shown at OK, so
    // the cast to Restart has to succeed.
    Ref<Action::Restart> restart = Ref<Action::Restart>::CastFrom(dialog.GetAction());
    ASSERT_TRUE(restart);
    EXPECT_EQ(restart->Delay, 3000u);
    EXPECT_EQ(restart->Position, -1);
    EXPECT_EQ(Xml(mail.Get()), before);
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST(ActionEditor, CancelReturnsNothingAndTheDelayFieldIsStrict) {
    ScriptedPrompter prompter;
    {
        // Neither a daemon nor an action is given: the editor must open without them, on the first
        // kind and with a delay of 0.
        CActionDlg dialog(nullptr, Ref<KestrevaneProxy>(), "h", Ref<Daemon>(), Ref<AbstractEventAction>());
        dialog.show();
        EXPECT_EQ(Control<QComboBox>(&dialog, CActionDlg::IDC_TYPE)->currentText(), "Restart Process");
        EXPECT_EQ(Control<QLineEdit>(&dialog, CActionPropPageRestartProcess::IDC_DELAY)->text(), "0");
        Click(&dialog, IDC_KIND_CANCEL);
        EXPECT_EQ(dialog.result(), IDC_KIND_CANCEL);
    }
    // Through the static entry: Escape is Cancel.
    OnNextModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    // The call blocks until its dialog closes, so the Escape handler has to be queued before it. A
    // cancel comes back as a null reference.
    EXPECT_FALSE(CActionDlg::CreateAction(nullptr, Ref<KestrevaneProxy>(), "h", Ref<Daemon>()));

    // Two kinds of refusal are told apart. "abc" is no number and takes the focus; "-5" and
    // 2147483648, one more than 2^31 - 1, are numbers out of range and just leave the dialog open.
    struct Case {
        const char* text;
        bool accepted;
        bool focused;  // a text that is no number takes the focus
    } cases[] = {{"250", true, false}, {"abc", false, true}, {"-5", false, false}, {"2147483648", false, false}};
    for (const Case& c : cases) {
        CActionDlg dialog(nullptr, Ref<KestrevaneProxy>(), "h", Ref<Daemon>(), Ref<AbstractEventAction>());
        dialog.show();
        dialog.activateWindow();
        // The focus is put on OK first, so that finding it on the delay field afterwards can only
        // be the work of the refused OK.
        Control<QWidget>(&dialog, IDC_KIND_OK)->setFocus();
        Type(&dialog, CActionPropPageRestartProcess::IDC_DELAY, c.text);
        Click(&dialog, IDC_KIND_OK);
        EXPECT_EQ(dialog.isVisible(), !c.accepted) << c.text;
        if (c.focused) {
            // The focus change may need the event loop, so the test waits for it instead of
            // looking once.
            EXPECT_TRUE(WaitFor([&] {
                return QApplication::focusWidget() == Control(&dialog, CActionPropPageRestartProcess::IDC_DELAY);
            })) << c.text;
        }
    }
    // Both kinds of refusal happen without a message box.
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST(ActionEditor, RunProgramsPageKeepsItsRowsAcrossKindChangesAndMovesThem) {
    ScriptedPrompter prompter;
    ScriptedServices services;
    CActionDlg dialog(nullptr, Ref<KestrevaneProxy>(), "h", Ref<Daemon>(), Ref<AbstractEventAction>());
    dialog.show();
    auto* type = Control<QComboBox>(&dialog, CActionDlg::IDC_TYPE);
    SelectKind(type, "Run Programs");
    // No programs: refused with a message.
    Click(&dialog, IDC_KIND_OK);
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "You have not added any programs.");
    EXPECT_EQ(prompter.boxes[0].caption, "Missing Programs");

    for (const wchar_t* path : {L"/bin/a", L"/bin/b", L"/bin/c", L"/bin/d", L"/bin/e"})
        services.programs.push_back(ProcessOf(path, L"-x"));
    // Five answers are queued and five clicks use them up, so the queue is empty again when the
    // modify step comes.
    for (int i = 0; i < 5; ++i) Click(&dialog, CActionPropPageRunPrograms::IDC_CREATE);
    SelectKind(type, "Restart Process");
    SelectKind(type, "Run Programs");
    auto* list = Control<CListViewEx>(&dialog, CActionPropPageRunPrograms::IDC_PROGRAMS);
    // The page has been left and shown again, and its rows must still be there.
    ASSERT_EQ(list->GetItemCount(), 5);
    EXPECT_EQ(Text(list->GetItemText(0, 0)), "/bin/a");
    EXPECT_EQ(Text(list->GetItemText(0, 1)), "-x");

    // Up on rows 2 and 3 moves them to 1 and 2, still selected.
    list->SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    list->SetItemState(3, LVIS_SELECTED, LVIS_SELECTED);
    Click(&dialog, CActionPropPageRunPrograms::IDC_UP);
    // Rows a b c d e become a c d b e, and the selection follows c and d to rows 1 and 2.
    EXPECT_EQ(list->GetSelectedItems(), (std::vector<int>{1, 2}));
    // Modify with two rows selected does nothing.
    Click(&dialog, CActionPropPageRunPrograms::IDC_MODIFY);
    // Had Modify acted on one of the two rows, the program would have been recorded here.
    EXPECT_TRUE(services.modified.empty());
    // With the last row in the selection, Down moves nothing.
    list->SetItemState(4, LVIS_SELECTED, LVIS_SELECTED);
    Click(&dialog, CActionPropPageRunPrograms::IDC_DOWN);
    // c and d could have moved, but e is at the bottom, and the block moves whole or not at all.
    EXPECT_EQ(Text(list->GetItemText(4, 0)), "/bin/e");
    // Delete answered No keeps every row; Yes deletes the three selected.
    prompter.answers = {IDNO, IDYES};
    Click(&dialog, CActionPropPageRunPrograms::IDC_DELETE);
    // The first answer in the queue was No, the second is used by the next click.
    EXPECT_EQ(list->GetItemCount(), 5);
    Click(&dialog, CActionPropPageRunPrograms::IDC_DELETE);
    // c, d and e at rows 1, 2 and 4 are gone, which leaves a and b.
    ASSERT_EQ(list->GetItemCount(), 2);
    // Activating a row edits it; Cancel in the program dialog changes nothing.
    list->clearSelection();
    emit list->activated(list->model()->index(1, 0));
    // The queue is empty, so the services answered with null. The request was made, yet row 1
    // keeps its text.
    ASSERT_EQ(services.modified.size(), 1u);
    EXPECT_EQ(Text(list->GetItemText(1, 0)), "/bin/b");
    services.programs.push_back(ProcessOf(L"/bin/z", L"--new"));
    emit list->activated(list->model()->index(1, 0));
    // This time an answer was queued and it replaces the program in the same row.
    EXPECT_EQ(Text(list->GetItemText(1, 1)), "--new");
    Shot(&dialog, "action-editor-run-programs");

    Click(&dialog, IDC_KIND_OK);
    ASSERT_EQ(dialog.result(), IDC_KIND_OK);
    Ref<Action::RunPrograms> run = Ref<Action::RunPrograms>::CastFrom(dialog.GetAction());
    ASSERT_TRUE(run);
    ASSERT_EQ(run->GetCount(), 2u);
    // The saved action holds the programs in the order of the rows, with the replaced one in
    // second place.
    EXPECT_EQ(Text(run->ItemAt(0)->ProcessPath), "/bin/a");
    EXPECT_EQ(Text(run->ItemAt(1)->ProcessPath), "/bin/z");
}

// Without scripted services the page opens the editor's program dialog.
TEST(ActionEditor, RunProgramsOpensTheProgramDialog) {
    CActionDlg dialog(nullptr, Ref<KestrevaneProxy>(), "127.0.0.1", Ref<Daemon>(), Ref<AbstractEventAction>());
    dialog.show();
    SelectKind(Control<QComboBox>(&dialog, CActionDlg::IDC_TYPE), "Run Programs");
    bool programDialog = false;
    // The handler runs while the click below is still waiting in the modal dialog, which is why
    // the local flag can be captured by reference. Without the Escape the click would not return.
    OnNextModal([&programDialog](QWidget* modal) {
        programDialog = dynamic_cast<CProgramDlg*>(modal) != nullptr;
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    Click(&dialog, CActionPropPageRunPrograms::IDC_CREATE);
    EXPECT_TRUE(programDialog);
    // The program dialog was cancelled, so no row was added.
    EXPECT_EQ(Control<CListViewEx>(&dialog, CActionPropPageRunPrograms::IDC_PROGRAMS)->GetItemCount(), 0);
}

TEST(ActionEditor, AdjustProcessPriorityAndBindings) {
    ScriptedServices services;
    // Four names give four rows in the bindings list, and row i stands for bit i of the affinity
    // mask.
    for (int i = 1; i <= 4; ++i) services.processors.push_back(TString<wchar_t>::Formatted(L"Processor %d", i));
    struct Case {
        uint32_t priority;
        uint64_t mask;
        // Slider positions map to priorities: 0 saves 0x40 and 4 saves 0x80. With -1 the slider is
        // not touched and the given priority must come back as it was.
        int slider;               // -1: leave it
        std::vector<int> checks;  // rows to check after unchecking all; empty: all as loaded
        bool uncheckAll;
        uint32_t savedPriority;
        // Rows 0 and 2 checked give 1 + 4 = 5, and no row checked gives 0. All four checked give
        // the full mask ~0 and not 15, so "all processors" does not depend on how many there are.
        uint64_t savedMask;
        const char* label;
    } cases[] = {
        {0x8000, ~0ull, -1, {}, false, 0x8000, ~0ull, "(Above Normal)"},
        {0x4000, ~0ull, 0, {}, false, 0x40, ~0ull, "(Idle)"},
        {0x40, ~0ull, 4, {0, 2}, true, 0x80, 5, "(High)"},
        {0x20, 5, -1, {}, true, 0x20, 0, "(Normal)"},
        {0x20, 5, -1, {0, 1, 2, 3}, true, 0x20, ~0ull, "(Normal)"},
    };
    for (const Case& c : cases) {
        Ref<Action::AdjustProcess> given = new Action::AdjustProcess();
        given->Priority = c.priority;
        given->AffinityMask = c.mask;
        CActionDlg dialog(nullptr, Ref<KestrevaneProxy>(), "h", Ref<Daemon>(), given);
        dialog.show();
        auto* slider = Control<QSlider>(&dialog, CActionPropPageAdjustProcess::IDC_PRIORITY);
        auto* bindings = Control<QListWidget>(&dialog, CActionPropPageAdjustProcess::IDC_BINDINGS);
        ASSERT_EQ(bindings->count(), 4);
        // Row 2 has the bit value 4, which is set in the mask 5 as well as in the full mask.
        EXPECT_EQ(bindings->item(2)->checkState() == Qt::Checked, (c.mask & 4) != 0);
        if (c.slider >= 0) slider->setValue(c.slider);
        // Clearing all rows first lets the checks of the case alone decide the saved mask,
        // whatever was loaded.
        if (c.uncheckAll)
            for (int i = 0; i < 4; ++i) bindings->item(i)->setCheckState(Qt::Unchecked);
        for (int row : c.checks) bindings->item(row)->setCheckState(Qt::Checked);
        EXPECT_EQ(Control<QLabel>(&dialog, CActionPropPageAdjustProcess::IDC_PRIORITY_NAME)->text(), c.label);
        Click(&dialog, IDC_KIND_OK);
        Ref<Action::AdjustProcess> out = Ref<Action::AdjustProcess>::CastFrom(dialog.GetAction());
        ASSERT_TRUE(out);
        EXPECT_EQ(out->Priority, c.savedPriority) << c.label;
        EXPECT_EQ(out->AffinityMask, c.savedMask) << c.label;
        // The dialog edits a copy, so the given priority stays even in the cases that move the
        // slider.
        EXPECT_EQ(given->Priority, c.priority);
    }
}

TEST(ActionEditor, SendEmailAccountsAndRules) {
    ScriptedPrompter prompter;
    Ref<Daemon> daemon = DaemonWithAccounts({L"first", L"second"});
    {
        // No Account: the service's first account is chosen; then the rules.
        CActionDlg dialog(nullptr, Ref<KestrevaneProxy>(), "h", daemon, Ref<AbstractEventAction>());
        dialog.show();
        SelectKind(Control<QComboBox>(&dialog, CActionDlg::IDC_TYPE), "Send Email");
        auto* from = Control<QComboBox>(&dialog, CActionPropPageSendEmail::IDC_FROM);
        EXPECT_EQ(from->count(), 2);
        EXPECT_EQ(from->currentText(), "first");
        // Nothing is filled in yet, so this click is refused for the missing target. The next one
        // gets past that rule and is refused for the missing subject.
        Click(&dialog, IDC_KIND_OK);
        Type(&dialog, CActionPropPageSendEmail::IDC_TO, "ops@example.org");
        Click(&dialog, IDC_KIND_OK);
        EXPECT_TRUE(dialog.isVisible());
        // Two refused clicks gave two boxes: the rules stop at the first one broken and do not
        // report the rest.
        ASSERT_EQ(prompter.boxes.size(), 2u);
        EXPECT_EQ(prompter.boxes[0].text, "You need to specify an target account.");
        EXPECT_EQ(prompter.boxes[0].caption, "Validation");
        EXPECT_EQ(prompter.boxes[1].text, "You need to specify subject.");
        Type(&dialog, CActionPropPageSendEmail::IDC_SUBJECT, "It stopped");
        from->setCurrentIndex(1);
        Control<QPlainTextEdit>(&dialog, CActionPropPageSendEmail::IDC_MESSAGE)->setPlainText("line 1\nline 2");
        Shot(&dialog, "action-editor-send-email-new");
        Click(&dialog, IDC_KIND_OK);
        ASSERT_EQ(dialog.result(), IDC_KIND_OK);
        Ref<Action::SendEmail> out = Ref<Action::SendEmail>::CastFrom(dialog.GetAction());
        ASSERT_TRUE(out);
        // The choice made by hand replaces the account that was preselected.
        EXPECT_EQ(Text(out->Account), "second");
        EXPECT_EQ(Text(out->To), "ops@example.org");
        EXPECT_EQ(Text(out->Subject), "It stopped");
        EXPECT_EQ(Text(out->Message), "line 1\nline 2");
    }
    {
        // An account the service does not hold (case differs): the box has no
        // choice, the texts are still shown, and saving needs a choice.
        Ref<Action::SendEmail> mail = new Action::SendEmail();
        mail->Account = L"FIRST";
        mail->To = L"a@b";
        mail->Cc = L"keep@b";
        mail->Subject = L"s";
        CActionDlg dialog(nullptr, Ref<KestrevaneProxy>(), "h", daemon, mail);
        dialog.show();
        auto* from = Control<QComboBox>(&dialog, CActionPropPageSendEmail::IDC_FROM);
        EXPECT_EQ(from->currentIndex(), -1);
        EXPECT_EQ(Control<QLineEdit>(&dialog, CActionPropPageSendEmail::IDC_TO)->text(), "a@b");
        Click(&dialog, IDC_KIND_OK);
        // An empty account box blocks OK even though target and subject are filled in.
        EXPECT_TRUE(dialog.isVisible());
        from->setCurrentIndex(0);
        Click(&dialog, IDC_KIND_OK);
        Ref<Action::SendEmail> out = Ref<Action::SendEmail>::CastFrom(dialog.GetAction());
        ASSERT_TRUE(out);
        EXPECT_EQ(Text(out->Account), "first");
        // The test sets Cc on the given action and does not touch it in the dialog; it has to
        // survive the edit.
        EXPECT_EQ(Text(out->Cc), "keep@b");
    }
}

// ---- the event editor ----

TEST(EventEditor, ANewEventGetsActionsFromTheNestedActionEditor) {
    ScriptedPrompter prompter;
    CEventDlg dialog(nullptr, Ref<KestrevaneProxy>(), "h", Ref<Daemon>(), Ref<AbstractEvent>());
    dialog.show();
    EXPECT_EQ(Control<QComboBox>(&dialog, CEventDlg::IDC_TYPE)->currentText(), "Process Crashes");
    // In this dialog OK stands the height of the actions group plus 20 pixels under the page,
    // where the action editor has a plain 10.
    ExpectPageLayout(&dialog, 7, Control<QGroupBox>(&dialog, CEventDlg::IDC_GROUP)->height() + 20);
    // With no action in the list there is nothing these four buttons could work on.
    for (int id : {CEventDlg::IDC_MODIFY, CEventDlg::IDC_DELETE, CEventDlg::IDC_UP, CEventDlg::IDC_DOWN})
        EXPECT_FALSE(Control(&dialog, id)->isEnabled());
    // OK without actions: the warning, the dialog stays.
    Click(&dialog, IDC_KIND_OK);
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "You have not added any actions.");
    EXPECT_EQ(prompter.boxes[0].caption, "Missing Actions");

    // Create New: the action editor answers with a restart after 500 ms;
    // a second Create New is cancelled.
    OnModals({[](QWidget* modal) {
                  Type(modal, CActionPropPageRestartProcess::IDC_DELAY, "500");
                  Click(modal, IDC_KIND_OK);
              },
              [](QWidget* modal) { Click(modal, IDC_KIND_CANCEL); }});
    // Each click returns when its nested dialog has been closed by the handler queued for it. The
    // first adds a row and the cancelled second does not, hence one row below.
    Click(&dialog, CEventDlg::IDC_CREATE);
    Click(&dialog, CEventDlg::IDC_CREATE);
    auto* list = dialog.GetActionsList();
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(Text(list->GetItemText(0, 0)), "Restart Process");
    EXPECT_EQ(Text(list->GetItemText(0, 1)), "Restart the process after a delay of '500' ms");
    // Modify through activation: the nested editor switches it to a shutdown.
    OnNextModal([](QWidget* modal) {
        SelectKind(Control<QComboBox>(modal, CActionDlg::IDC_TYPE), "Shutdown Service");
        Click(modal, IDC_KIND_OK);
    });
    emit list->activated(list->model()->index(0, 0));
    // The edited action takes the place of the old one in row 0; that no second row appeared is
    // checked on the saved event further down.
    EXPECT_EQ(Text(list->GetItemText(0, 1)), "Shutdown the service");
    Shot(&dialog, "event-editor-new");

    Click(&dialog, IDC_KIND_OK);
    ASSERT_EQ(dialog.result(), IDC_KIND_OK);
    Ref<AbstractEvent> event = dialog.GetEvent();
    ASSERT_TRUE(event);
    // The result names its class, "Crash", which differs from the text shown in the combo.
    EXPECT_TRUE(Object::NameEquals(event->GetClassName(), "Crash"));
    ASSERT_EQ(event->GetCount(), 1u);
    EXPECT_TRUE(Object::NameEquals(event->ItemAt(0)->GetClassName(), "ShutdownService"));
}

TEST(EventEditor, SwitchingKindsKeepsPagesAndReturnsANewEventOfTheShownKind) {
    ScriptedPrompter prompter;
    Ref<Event::HighMemory> memory = new Event::HighMemory();
    memory->Percent = 60;
    memory->Maximum = 512;
    memory->Duration = 30;
    // Two actions of different kinds make a change of their order visible in the list and in the
    // saved event.
    Ref<Action::Restart> first = new Action::Restart();
    Ref<Action::SendEmail> second = new Action::SendEmail();
    second->To = L"x@y";
    memory->Add(first);
    memory->Add(second);
    std::string before = Xml(memory.Get());

    CEventDlg dialog(nullptr, Ref<KestrevaneProxy>(), "h", Ref<Daemon>(), memory);
    dialog.show();
    auto* type = Control<QComboBox>(&dialog, CEventDlg::IDC_TYPE);
    EXPECT_EQ(type->currentText(), "High Memory Consumption");
    EXPECT_EQ(Control<QLineEdit>(&dialog, CEventPropPageHighMemory::IDC_MAXIMUM)->text(), "512");
    Shot(&dialog, "event-editor-high-memory");
    // Typed but not saved: this value has to survive the switch to another kind and back.
    Type(&dialog, CEventPropPageHighMemory::IDC_PERCENT, "61");
    SelectKind(type, "High CPU Activity");
    ExpectPageLayout(&dialog, 7, Control<QGroupBox>(&dialog, CEventDlg::IDC_GROUP)->height() + 20);
    // The CPU page starts from its own defaults of 75 and 300 and takes over nothing from the
    // memory event, which holds 60 and 30.
    EXPECT_EQ(Control<QLineEdit>(&dialog, CEventPropPageHighCPU::IDC_PERCENT)->text(), "75");
    EXPECT_EQ(Control<QLineEdit>(dialog.GetPages()[1], CEventPropPageHighCPU::IDC_DURATION)->text(), "300");
    SelectKind(type, "High Memory Consumption");
    EXPECT_EQ(Control<QLineEdit>(&dialog, CEventPropPageHighMemory::IDC_PERCENT)->text(), "61");

    // Out of range: stays open without a message; no number: the focus.
    struct Case {
        int id;
        const char* text;
        bool focused;
    } cases[] = {{CEventPropPageHighMemory::IDC_PERCENT, "101", false},
                 {CEventPropPageHighMemory::IDC_DURATION, "2", false},
                 {CEventPropPageHighMemory::IDC_DURATION, "10001", false},
                 {CEventPropPageHighMemory::IDC_MAXIMUM, "4294967295", false},
                 {CEventPropPageHighMemory::IDC_PERCENT, "-1", true},
                 {CEventPropPageHighMemory::IDC_DURATION, "ten", true}};
    dialog.activateWindow();
    QWidget* page = dialog.GetPages()[2];  // the two load pages share the id of Duration
    for (const Case& c : cases) {
        // The old text is put back at the end of the pass, so that the next case is refused for
        // its own value and not for one left behind.
        QString old = Control<QLineEdit>(page, c.id)->text();
        Control<QWidget>(&dialog, IDC_KIND_OK)->setFocus();
        Type(page, c.id, c.text);
        Click(&dialog, IDC_KIND_OK);
        EXPECT_TRUE(dialog.isVisible()) << c.text;
        if (c.focused) {
            EXPECT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Control(page, c.id); })) << c.text;
        }
        Type(page, c.id, old);
    }
    EXPECT_TRUE(prompter.boxes.empty());

    // Up with rows 0 and 1 selected moves nothing; Down moves row 0 down.
    auto* list = dialog.GetActionsList();
    // With both rows selected the block already touches the top, so Up has no room to move it.
    list->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    list->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    Click(&dialog, CEventDlg::IDC_UP);
    EXPECT_EQ(Text(list->GetItemText(0, 0)), "Restart Process");
    // A state of 0 under the selection mask clears that bit, which leaves row 0 as the whole
    // selection.
    list->SetItemState(1, 0, LVIS_SELECTED);
    Click(&dialog, CEventDlg::IDC_DOWN);
    EXPECT_EQ(Text(list->GetItemText(0, 0)), "Send Email");
    // The moved row stays selected at its new place, so pressing Down again would act on the same
    // action.
    EXPECT_EQ(list->GetSelectedItems(), (std::vector<int>{1}));

    SelectKind(type, "High CPU Activity");
    // Only the duration is typed on this page; the percentage keeps its default and is saved as
    // 75.
    Type(dialog.GetPages()[1], CEventPropPageHighCPU::IDC_DURATION, "45");
    Click(&dialog, IDC_KIND_OK);
    ASSERT_EQ(dialog.result(), IDC_KIND_OK);
    Ref<Event::HighCPU> cpu = Ref<Event::HighCPU>::CastFrom(dialog.GetEvent());
    ASSERT_TRUE(cpu);
    EXPECT_EQ(cpu->Percent, 75);
    EXPECT_EQ(cpu->Duration, 45);
    ASSERT_EQ(cpu->GetCount(), 2u);
    // The pointers are compared: the new event holds the very action objects that were given, in
    // the order changed by Down, not copies of them.
    EXPECT_EQ(cpu->ItemAt(0).Get(), static_cast<AbstractEventAction*>(second.Get()));
    EXPECT_EQ(cpu->ItemAt(1).Get(), static_cast<AbstractEventAction*>(first.Get()));
    // The given event keeps its old order and its 60 percent, so the reordering took place in a
    // list of the dialog's own.
    EXPECT_EQ(Xml(memory.Get()), before);
}

TEST(EventEditor, ConfirmingUnchangedGivesAnEqualNewEvent) {
    Ref<Event::HighCPU> cpu = new Event::HighCPU();
    cpu->Percent = 90;
    cpu->Duration = 120;
    cpu->Add(Ref<AbstractEventAction>(new Action::ShutdownService()));
    std::string before = Xml(cpu.Get());
    CEventDlg dialog(nullptr, Ref<KestrevaneProxy>(), "h", Ref<Daemon>(), cpu);
    dialog.show();
    Click(&dialog, IDC_KIND_OK);
    ASSERT_EQ(dialog.result(), IDC_KIND_OK);
    ASSERT_TRUE(dialog.GetEvent());
    // Equal content is not enough here. The result must be a separate object even when nothing was
    // changed.
    EXPECT_NE(dialog.GetEvent().Get(), static_cast<AbstractEvent*>(cpu.Get()));
    EXPECT_EQ(Xml(dialog.GetEvent().Get()), before);
}

// ---- the rotation editor ----

TEST(RotationEditor, NewRuleSizeDefaultsAndKindSwitch) {
    {
        CRotationDlg dialog(nullptr, Ref<KestrevaneProxy>(), "h", Ref<RotationRule>());
        dialog.show();
        EXPECT_EQ(dialog.GetKindCombo()->currentText(), "Size");
        EXPECT_EQ(Control<QLineEdit>(&dialog, COutputRotationPropPageSize::IDC_MAX_SIZE)->text(), "1048576");
        // Page and combo meet without a gap in this dialog, so the first distance is 0 where the
        // action editor has 7.
        ExpectPageLayout(&dialog, 0, 10);
        Shot(&dialog, "rotation-editor-size");
        Click(&dialog, IDC_KIND_OK);
        ASSERT_EQ(dialog.result(), IDC_KIND_OK);
        // The summary is built from the returned rule, so it shows that the default size of
        // 1048576 was really saved.
        EXPECT_EQ(Text(DialogRules::GetRotationSummaryText(dialog.GetRotation())),
                  "Rotate when file is greater than 1048576 bytes.");
    }
    {
        Ref<Output::Rotations::Size> size = new Output::Rotations::Size();
        size->Compress = false;
        size->MaxSize = 10;
        std::string before = Xml(size.Get());
        CRotationDlg dialog(nullptr, Ref<KestrevaneProxy>(), "h", size);
        dialog.show();
        // "12x" starts with a number but is refused as a whole; it is not read as 12.
        Type(&dialog, COutputRotationPropPageSize::IDC_MAX_SIZE, "12x");
        Click(&dialog, IDC_KIND_OK);
        EXPECT_TRUE(dialog.isVisible());
        SelectKind(dialog.GetKindCombo(), "Date");
        ExpectPageLayout(&dialog, 0, 10);
        Shot(&dialog, "rotation-editor-date");
        // The text "12x" still stands on the hidden size page, yet OK succeeds, because the page
        // that is shown decides.
        Click(&dialog, IDC_KIND_OK);
        Ref<Output::Rotations::Date> date = Ref<Output::Rotations::Date>::CastFrom(dialog.GetRotation());
        ASSERT_TRUE(date);
        EXPECT_EQ(Text(date->Format), "%Y-%m-%d");
        // The given size rule had Compress off. The date page does not take that over and saves
        // its own default.
        EXPECT_TRUE(date->Compress);
        EXPECT_EQ(Xml(size.Get()), before);
    }
}

// ---- the redirection editor ----

TEST(RedirectionEditor, DeletingARuleChangesOnlyTheReturnedCopy) {
    ScriptedPrompter prompter;
    OutputChooser chooser;
    Ref<Output::File> file = new Output::File();
    file->Path = L"/var/log/app.log";
    file->Append = true;
    // The rule collection is created for this file and then assigned to it; both rules are added
    // through that member.
    file->RotateOn = Output::File::Rotation::Create(file.Get());
    file->RotateOn->Add(Ref<RotationRule>(new Output::Rotations::Size()));
    file->RotateOn->Add(Ref<RotationRule>(new Output::Rotations::Date()));
    std::string before = Xml(file.Get());

    CRedirectionDlg dialog(nullptr, Ref<KestrevaneProxy>(), "127.0.0.1", file);
    dialog.show();
    ExpectPageLayout(&dialog, 0, 10);
    auto* list = Control<CRotationListView>(&dialog, CRedirectionPropPageFile::IDC_RULES);
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(Text(list->GetItemText(1, 0)), "Date");
    ExpectWholeTexts(list);
    Shot(&dialog, "redirection-editor-file");
    // Browse: a cancelled chooser keeps the path, an answer replaces it.
    Click(&dialog, CRedirectionPropPageFile::IDC_BROWSE);
    EXPECT_EQ(Control<QLineEdit>(&dialog, CRedirectionPropPageFile::IDC_PATH)->text(), "/var/log/app.log");
    chooser.answers.push_back("/srv/out.log");
    Click(&dialog, CRedirectionPropPageFile::IDC_BROWSE);
    // Both questions start from the path in the field. It is the same one twice, because the first
    // answer was a cancel and the second had not arrived yet.
    EXPECT_EQ(chooser.asked, (std::vector<std::string>{"/var/log/app.log", "/var/log/app.log"}));
    EXPECT_EQ(Control<QLineEdit>(&dialog, CRedirectionPropPageFile::IDC_PATH)->text(), "/srv/out.log");
    // Modify a rule in the nested rotation editor.
    list->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    // Modify becomes available once a row is selected.
    EXPECT_TRUE(Control(&dialog, CRedirectionPropPageFile::IDC_MODIFY)->isEnabled());
    OnNextModal([](QWidget* modal) {
        Type(modal, COutputRotationPropPageSize::IDC_MAX_SIZE, "4096");
        Click(modal, IDC_KIND_OK);
    });
    Click(&dialog, CRedirectionPropPageFile::IDC_MODIFY);
    // The summary in the second column is refreshed from the edited rule, and the row keeps its
    // place.
    EXPECT_EQ(Text(list->GetItemText(0, 1)), "Rotate when file is greater than 4096 bytes.");
    // Delete the date rule.
    list->clearSelection();
    list->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    // The deletion asks first, and this answer has to be queued before the click.
    prompter.answers = {IDYES};
    Click(&dialog, CRedirectionPropPageFile::IDC_DELETE);
    EXPECT_EQ(prompter.boxes.back().text, "Are you sure you want to delete the selected rotations(s)?");
    Click(&dialog, IDC_KIND_OK);
    ASSERT_EQ(dialog.result(), IDC_KIND_OK);
    Ref<Output::File> out = Ref<Output::File>::CastFrom(dialog.GetOutput());
    ASSERT_TRUE(out);
    EXPECT_EQ(Text(out->Path), "/srv/out.log");
    ASSERT_TRUE(out->RotateOn);
    ASSERT_EQ(out->RotateOn->GetCount(), 1u);
    // The remaining rule is the size rule with the value typed in the nested dialog, so the edit
    // and the deletion both reached the copy.
    EXPECT_EQ(Ref<Output::Rotations::Size>::CastFrom(out->RotateOn->ItemAt(0))->MaxSize, 4096u);
    // The given file still has its old path and both rules, although path, rule and list were all
    // changed in the dialog.
    EXPECT_EQ(Xml(file.Get()), before);
}

// Saving does not add what the user did not touch, and an output of
// another kind is never turned into a file output.
TEST(RedirectionEditor, UntouchedOutputsComeBackAsTheyWere) {
    Ref<Output::File> bare = new Output::File();
    bare->Path = L"out.txt";
    Ref<Output::Network> net = new Output::Network();
    net->Address = L"10.0.0.5";
    net->Port = 514;
    // The given object is held through its base type so that one loop can serve both kinds of
    // output.
    struct Case {
        Ref<AbstractRedirection> given;
        const char* kind;
    } cases[] = {{Ref<AbstractRedirection>(bare), "File"}, {Ref<AbstractRedirection>(net), "Network"}};
    for (const Case& c : cases) {
        std::string before = Xml(c.given.Get());
        CRedirectionDlg dialog(nullptr, Ref<KestrevaneProxy>(), "h", c.given);
        dialog.show();
        EXPECT_EQ(dialog.GetKindCombo()->currentText(), c.kind);
        ExpectPageLayout(&dialog, 0, 10);
        if (std::string(c.kind) == "Network") {
            // The kind is offered, and the page says the runner does not act on it.
            bool said = false;
            // findChildren also returns labels on pages that are hidden, so the text counts only
            // on a visible label.
            for (QLabel* l : dialog.findChildren<QLabel*>())
                said = said || (l->isVisible() && l->text().contains("The runner does not act on it."));
            EXPECT_TRUE(said);
            Shot(&dialog, "redirection-editor-network");
        }
        Click(&dialog, IDC_KIND_OK);
        ASSERT_EQ(dialog.result(), IDC_KIND_OK);
        ASSERT_TRUE(dialog.GetOutput());
        // A different object with the same XML: the untouched output comes back as a copy.
        EXPECT_NE(dialog.GetOutput().Get(), c.given.Get());
        EXPECT_EQ(Xml(dialog.GetOutput().Get()), before) << c.kind;
    }
    // A new output: Create then Cancel returns nothing.
    OnNextModal([](QWidget* modal) { Click(modal, IDC_KIND_CANCEL); });
    EXPECT_FALSE(CRedirectionDlg::CreateOutput(nullptr, Ref<KestrevaneProxy>(), "h"));
}

// ---- the schedule editor ----

TEST(ScheduleEditor, ANewScheduleIsDailyWithoutDatesAllDay) {
    // The second zone is 12 hours ahead of UTC, or 13 in summer time. A date that was converted
    // through local time would come out a day late there.
    for (const char* zone : {"UTC0", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
        ScopedTz tz(zone);
        // 23:40:05 UTC on 13 December is already 12:40:05 on 14 December in the second zone, so
        // the two zones disagree about the day.
        int64_t now = Utc(2026, 12, 13, 23, 40, 5);
        CScheduleDlg dialog(nullptr, Ref<KestrevaneProxy>(), "h", Ref<AbstractSchedule>(), now);
        dialog.show();
        EXPECT_EQ(dialog.GetKindCombo()->currentText(), "Daily");
        EXPECT_EQ(Control<QLineEdit>(&dialog, CSchedulePropPageDaily::IDC_EVERY)->text(), "1");
        EXPECT_FALSE(Control<QCheckBox>(&dialog, CScheduleDlg::IDC_USE_DATES)->isChecked());
        EXPECT_FALSE(Control(&dialog, CScheduleDlg::IDC_START_DATE)->isEnabled());
        // The field is filled although it is switched off, and the comparison in seconds holds in
        // any zone.
        EXPECT_EQ(Control<QDateTimeEdit>(&dialog, CScheduleDlg::IDC_START_DATE)->dateTime().toSecsSinceEpoch(), now);
        // The end lies ten years after the UTC day. Counted from the local day, the second zone
        // would give the 14th.
        EXPECT_EQ(Control<QDateTimeEdit>(&dialog, CScheduleDlg::IDC_END_DATE)->date(), QDate(2036, 12, 13)) << zone;
        EXPECT_EQ(Control<QDateTimeEdit>(&dialog, CScheduleDlg::IDC_END_DATE)->time(), QTime(0, 0)) << zone;
        EXPECT_EQ(Control<QTimeEdit>(&dialog, CScheduleDlg::IDC_END_TIME)->time(), QTime(0, 0));
        EXPECT_EQ(Control<QLineEdit>(&dialog, CScheduleDlg::IDC_REPETITIONS)->text(), "-1");
        ExpectPageLayout(&dialog, 3, 10);
        Shot(&dialog, "schedule-editor-new");
        Click(&dialog, IDC_KIND_OK);
        ASSERT_EQ(dialog.result(), IDC_KIND_OK);
        Ref<AbstractSchedule> s = dialog.GetSchedule();
        ASSERT_TRUE(s);
        EXPECT_EQ(Text(DialogRules::GetScheduleRecurrenceText(s)), "Daily");
        EXPECT_EQ(Text(DialogRules::GetScheduleDateRangeText(s)), "");
        EXPECT_EQ(Text(DialogRules::GetScheduleTimeWindowText(s)), "All Day");
        // The result equals a schedule made from nothing: the dates shown in the switched-off
        // fields and the midnight end time are not stored.
        EXPECT_EQ(Xml(s.Get()), Xml(Ref<Schedule::Daily>(new Schedule::Daily()).Get()));
    }
}

// Opened and confirmed unchanged, a schedule with dates past 2038, a time
// window ending at 24:00 and "Enabled" false comes back equal, whatever the
// time zone.
TEST(ScheduleEditor, AnUntouchedScheduleRoundTripsInTwoZones) {
    // The third zone is 10 hours behind UTC, where midnight UTC falls at 14:00 on the day before.
    // Ahead and behind together catch a shift in either direction.
    for (const char* zone : {"UTC0", "NZST-12NZDT,M9.5.0,M4.1.0/3", "HST10"}) {
        ScopedTz tz(zone);
        Ref<Schedule::Weekly> weekly = new Schedule::Weekly();
        weekly->Description = L"backups";
        weekly->Enabled = false;
        weekly->Every = 2;
        // 42 is 2 + 8 + 32, so bits 1, 3 and 5 are set. That is why row 1, Monday, is checked
        // below and row 2 is not.
        weekly->Days = 42;
        weekly->StartDate = CDateTime(static_cast<uint64_t>(Utc(2026, 3, 29)));
        // The date lies past the largest signed 32 bit count of seconds, which ends in January
        // 2038.
        weekly->EndDate = CDateTime(static_cast<uint64_t>(Utc(2040, 10, 26)));
        // 22 * 3600 + 30 * 60 is 81000 seconds, shown as 22:30. The value counts from the start of
        // the day and has no zone.
        weekly->StartTime = CTime(22 * 3600 + 30 * 60);
        // 24:00 does not fit into a QTime, which ends before midnight, so the dialog has to turn
        // it into something it can show and back again on saving.
        weekly->EndTime = CTime(86400);
        weekly->Repetitions = 7;
        std::string before = Xml(weekly.Get());
        CScheduleDlg dialog(nullptr, Ref<KestrevaneProxy>(), "h", weekly, Utc(2026, 12, 13));
        dialog.show();
        EXPECT_EQ(dialog.GetKindCombo()->currentText(), "Weekly");
        EXPECT_TRUE(Control<QCheckBox>(&dialog, CScheduleDlg::IDC_USE_DATES)->isChecked());
        EXPECT_TRUE(Control<QCheckBox>(&dialog, CScheduleDlg::IDC_USE_TIMES)->isChecked());
        EXPECT_EQ(Control<QDateTimeEdit>(&dialog, CScheduleDlg::IDC_START_DATE)->date(), QDate(2026, 3, 29)) << zone;
        EXPECT_EQ(Control<QDateTimeEdit>(&dialog, CScheduleDlg::IDC_END_DATE)->date(), QDate(2040, 10, 26)) << zone;
        EXPECT_EQ(Control<QTimeEdit>(&dialog, CScheduleDlg::IDC_START_TIME)->time(), QTime(22, 30)) << zone;
        // The list is looked up inside page 1, because the weekly and monthly pages use the same
        // id for their days.
        auto* days = Control<QListWidget>(dialog.GetPages()[1], CScheduleDaysPage::IDC_DAYS);
        ASSERT_EQ(days->count(), 7);
        EXPECT_EQ(days->item(1)->text(), "Monday");
        EXPECT_EQ(days->item(1)->checkState(), Qt::Checked);
        EXPECT_EQ(days->item(2)->checkState(), Qt::Unchecked);
        Shot(&dialog, "schedule-editor-weekly");
        Click(&dialog, IDC_KIND_OK);
        ASSERT_EQ(dialog.result(), IDC_KIND_OK);
        ASSERT_TRUE(dialog.GetSchedule());
        EXPECT_NE(dialog.GetSchedule().Get(), static_cast<AbstractSchedule*>(weekly.Get()));
        EXPECT_EQ(Xml(dialog.GetSchedule().Get()), before) << zone;
        // The end of the day must come back as 86400 and not as 0, the start of the day.
        EXPECT_EQ(dialog.GetSchedule()->EndTime.GetValue(), 86400);
        EXPECT_EQ(dialog.GetSchedule()->EndDate.GetValue(), static_cast<uint64_t>(Utc(2040, 10, 26)));
    }
}

TEST(ScheduleEditor, SwitchingToMonthlyKeepsTheSharedFieldsAndNoneSavesNoDays) {
    Ref<Schedule::Weekly> weekly = new Schedule::Weekly();
    weekly->Description = L"w";
    // The 3 belongs to the weekly page. The monthly page does not take it over and starts at 1,
    // while description, repetitions and times are shared by the kinds.
    weekly->Every = 3;
    weekly->Repetitions = 2;
    weekly->StartTime = CTime(3600);
    weekly->EndTime = CTime(7200);
    CScheduleDlg dialog(nullptr, Ref<KestrevaneProxy>(), "h", weekly, Utc(2026, 12, 13));
    dialog.show();
    SelectKind(dialog.GetKindCombo(), "Monthly");
    ExpectPageLayout(&dialog, 3, 10);
    EXPECT_EQ(Control<QLineEdit>(&dialog, CSchedulePropPageMonthly::IDC_EVERY)->text(), "1");
    auto* days = Control<QListWidget>(dialog.GetPages()[2], CScheduleDaysPage::IDC_DAYS);
    ASSERT_EQ(days->count(), 31);
    // Row 30 is the 31st day of the month and is checked from the start, so the None button below
    // has something to clear.
    EXPECT_EQ(days->item(30)->checkState(), Qt::Checked);
    Shot(&dialog, "schedule-editor-monthly");
    // The button is looked up inside the monthly page, since the days pages share their ids.
    Click(dialog.GetPages()[2], CScheduleDaysPage::IDC_NONE);
    Type(&dialog, CScheduleDlg::IDC_REPETITIONS, "x");
    Click(&dialog, IDC_KIND_OK);
    // "x" is no number of repetitions, so the dialog stays open. The field is then corrected to 5
    // and the same dialog is used on.
    EXPECT_TRUE(dialog.isVisible());
    Type(&dialog, CScheduleDlg::IDC_REPETITIONS, "5");
    // An end time typed as midnight is the end of the day.
    Control<QTimeEdit>(&dialog, CScheduleDlg::IDC_END_TIME)->setTime(QTime(0, 0));
    Click(&dialog, IDC_KIND_OK);
    ASSERT_EQ(dialog.result(), IDC_KIND_OK);
    Ref<Schedule::Monthly> monthly = Ref<Schedule::Monthly>::CastFrom(dialog.GetSchedule());
    ASSERT_TRUE(monthly);
    // An empty selection of days is allowed and saved as 0; it does not fall back to all days.
    EXPECT_EQ(monthly->Days, 0u);
    EXPECT_EQ(monthly->Every, 1);
    EXPECT_EQ(Text(monthly->Description), "w");
    EXPECT_EQ(monthly->Repetitions, 5);
    EXPECT_EQ(monthly->StartTime.GetValue(), 3600);
    // The loaded end time was 7200. Typed as 00:00 it is saved as 86400, which keeps the end after
    // the start at 3600.
    EXPECT_EQ(monthly->EndTime.GetValue(), 86400);
    EXPECT_EQ(Text(DialogRules::GetScheduleRecurrenceText(monthly)), "Monthly on None");
    // The 5 typed in the dialog went to the new monthly schedule, and the given one keeps its 2.
    EXPECT_EQ(weekly->Repetitions, 2);
}
