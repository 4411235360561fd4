// The program and process pages and the program dialog, offscreen: the
// priority trackbar, window states, program types and job names as tables,
// processor bindings with gaps in the server's active mask, a list the
// server did not give leaving the mask alone, the program's name from its
// executable, and the dialog's Modify working on a copy.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QSlider>

#include "ProgramPagesSupport.h"
#include "gui/dialogs/ProgramDlg.h"
#include "gui/editor/ProcessPages.h"

using namespace pagetest;

namespace {

// Checks how the process page turns the stored fields of a process into controls and back, and how
// the program page and program dialog build on it. A test fills a process here, hosts a page on it
// or scripts the modal dialog, changes controls by id, saves and compares the object. Page and
// test share the process by reference, so a save shows in the test's own object, while the dialog
// hands back a separate one. The processor rows come from SystemInfoProxy; one that was given no
// processors leads to an empty list.
Ref<Sprocklet::Process> ProcessWith(uint32_t priority, int32_t show, const char* group, uint64_t mask) {
    Ref<Sprocklet::Process> p = new Sprocklet::Process();
    p->ProcessPath = Wide("/opt/app/worker.sh");
    p->StartupPath = Wide("/opt/app/");
    p->Priority = priority;
    p->ShowWindow = show;
    p->ProcessGroup = Wide(group);
    p->AffinityMask = mask;
    return p;
}

// Keeps a process page and its host together. The host creates the window during construction, so
// the accessors work as soon as the object exists; they look the control up again on each call.
struct ProcessPage {
    ProcessPage(Ref<Sprocklet::Process> process, Ref<KestrevaneProxy> proxy)
        : page(new CPropPageProcess(process)), host(page, proxy) {}
    QWidget* W() const { return page->GetWindow(); }
    QSlider* Priority() const { return Control<QSlider>(W(), CPropPageProcess::IDC_PRIORITY); }
    QComboBox* Combo(int id) const { return Control<QComboBox>(W(), id); }
    CProcessorListView* Processors() const { return Control<CProcessorListView>(W(), CPropPageProcess::IDC_PROCESSORS); }
    // Must stay declared before host: members are initialized in declaration order, and host is
    // built from page. On destruction the host goes first.
    Ref<CPropPageProcess> page;
    PageHost host;
};

}  // namespace

TEST(ProcessPage, PrioritiesSitOnTheTrackbarAndSaveBack) {
    // A row reads: the stored value shows at position with label, then the slider moves to moveTo
    // and saved is written. For example 0x4000 sits at 1, "Below Normal", and moving to 4 writes
    // 0x80. Positions follow rank, not number: 0x4000 lies between 0x40 and 0x20. The unknown
    // 0x1234 is shown at 3.
    struct Case {
        uint32_t stored;
        int position;
        const char* label;
        int moveTo;
        uint32_t saved;
    } cases[] = {
        {0x20, 2, "Normal", 2, 0x20},          {0x40, 0, "Idle", 5, 0x100},
        {0x4000, 1, "Below Normal", 4, 0x80},  {0x8000, 3, "Above Normal", 0, 0x40},
        {0x80, 4, "High", 1, 0x4000},          {0x100, 5, "Realtime", 3, 0x8000},
        {0x1234, 3, "Above Normal", 2, 0x20},  // not in the table
    };
    Ref<SystemInfoProxy> proxy = new SystemInfoProxy();
    for (const Case& c : cases) {
        // The other arguments are neutral: 5 is the normal window state, no job group, and all
        // mask bits set ticks whatever processors are listed.
        Ref<Sprocklet::Process> process = ProcessWith(c.stored, 5, "", ~uint64_t(0));
        ProcessPage p(process, proxy);
        EXPECT_EQ(p.Priority()->value(), c.position) << c.stored;
        EXPECT_EQ(p.Priority()->maximum(), 5);
        EXPECT_EQ(Control<QLabel>(p.W(), CPropPageProcess::IDC_PRIORITY_TEXT)->text().toStdString(), c.label);
        p.Priority()->setValue(c.moveTo);
        // The label has to follow the slider at once, before any save.
        EXPECT_EQ(Control<QLabel>(p.W(), CPropPageProcess::IDC_PRIORITY_TEXT)->text().toStdString(),
                  Text(TString<wchar_t>(process_rules::PriorityTextAt(c.moveTo))));
        ASSERT_TRUE(p.page->Save());
        EXPECT_EQ(process->Priority, c.saved) << c.stored;
    }
}

TEST(ProcessPage, WindowStatesProgramTypesAndJobNames) {
    Ref<SystemInfoProxy> proxy = new SystemInfoProxy();
    struct State {
        int32_t stored;
        const char* shown;
    } states[] = {{5, "Normal"}, {0, "Hidden"}, {6, "Minimized"}, {11, "Force Minimized"}, {3, "Maximized"}};
    for (const State& s : states) {
        Ref<Sprocklet::Process> process = ProcessWith(0x20, s.stored, "", ~uint64_t(0));
        ProcessPage p(process, proxy);
        QComboBox* state = p.Combo(CPropPageProcess::IDC_WINDOW_STATE);
        EXPECT_EQ(state->currentText().toStdString(), s.shown);
        EXPECT_EQ(state->count(), 5);
        // Chosen by its text, so the test does not depend on the order of the entries. Whatever
        // was stored, the save must then write 3.
        state->setCurrentIndex(state->findText("Maximized"));
        // Entry 1 is the console type, seen below as ConsoleApp being true.
        p.Combo(CPropPageProcess::IDC_PROGRAM_TYPE)->setCurrentIndex(1);
        ASSERT_TRUE(p.page->Save());
        EXPECT_EQ(process->ShowWindow, 3);
        EXPECT_TRUE(process->ConsoleApp);
    }

    // The stored group is split at the backslash into a prefix from the list and a name, and
    // joined again on saving. "Local\Builds" shows LOCAL and Builds, so an untouched save writes
    // "LOCAL\Builds". With the name cleared no new group is joined, and the stored text keeps even
    // its old spelling.
    struct Group {
        const char* stored;
        const char* prefix;
        const char* name;
        const char* typed;  // the name typed before saving (null: unchanged)
        const char* saved;
    } groups[] = {
        {"Local\\Builds", "LOCAL", "Builds", nullptr, "LOCAL\\Builds"},
        {"GLOBAL\\Jobs", "GLOBAL", "Jobs", "Nightly", "GLOBAL\\Nightly"},
        {"Local\\Builds", "LOCAL", "Builds", "", "Local\\Builds"},  // an empty name keeps the stored group
        {"", "GLOBAL", "", nullptr, ""},                          // no group: none written
        {"", "GLOBAL", "", "Mine", "GLOBAL\\Mine"},
        // A prefix the list does not offer: nothing selected, and the stored
        // group stays until an entry is chosen.
        {"other\\x", "", "x", "y", "other\\x"},
    };
    for (const Group& g : groups) {
        Ref<Sprocklet::Process> process = ProcessWith(0x20, 5, g.stored, ~uint64_t(0));
        ProcessPage p(process, proxy);
        EXPECT_EQ(p.Combo(CPropPageProcess::IDC_GROUP_PREFIX)->currentText().toStdString(), g.prefix) << g.stored;
        EXPECT_EQ(Control<QLineEdit>(p.W(), CPropPageProcess::IDC_GROUP_NAME)->text().toStdString(), g.name);
        // A null pointer leaves the field as loaded, while "" does clear it; the two cases expect
        // different results for the same stored group.
        if (g.typed) Type(p.W(), CPropPageProcess::IDC_GROUP_NAME, g.typed);
        ASSERT_TRUE(p.page->Save());
        EXPECT_EQ(Text(process->ProcessGroup), g.saved) << g.stored;
    }
}

TEST(ProcessPage, ProcessorTicksKeepTheirOwnBitsAndAnUnknownListKeepsTheMask) {
    // The rows list only the processors set in active, so a row number is not a bit number. Active
    // 10 is binary 1010, bits 1 and 3: two rows. Stored 8 ticks the second; ticking only the first
    // saves 2. Ticking both saves all 64 bits, not 10, so a full set of ticks means no
    // restriction.
    struct Case {
        uint64_t processors, active, stored;
        std::vector<std::string> names;
        std::vector<bool> ticksShown;
        std::vector<bool> ticksSet;
        uint64_t saved;
    } cases[] = {
        {4, 0xF, ~uint64_t(0), {"Processor 1", "Processor 2", "Processor 3", "Processor 4"},
         {true, true, true, true}, {true, true, true, true}, ~uint64_t(0)},
        {4, 0xF, ~uint64_t(0), {"Processor 1", "Processor 2", "Processor 3", "Processor 4"},
         {true, true, true, true}, {true, true, false, false}, 3},
        // Gaps: "Processor 2" is bit 1 and "Processor 4" bit 3.
        {4, 10, 8, {"Processor 2", "Processor 4"}, {false, true}, {true, false}, 2},
        {4, 10, 2, {"Processor 2", "Processor 4"}, {true, false}, {true, true}, ~uint64_t(0)},
    };
    for (const Case& c : cases) {
        Ref<SystemInfoProxy> proxy = new SystemInfoProxy();
        proxy->SetProcessors(c.processors, c.active);
        Ref<Sprocklet::Process> process = ProcessWith(0x20, 5, "", c.stored);
        ProcessPage p(process, proxy);
        CProcessorListView* list = p.Processors();
        std::vector<std::string> names;
        for (int i = 0; i < list->count(); ++i) names.push_back(list->item(i)->text().toStdString());
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(list->GetTicks(), c.ticksShown);
        // Sets every row both ways, so ticks left over from loading cannot affect the saved mask.
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(c.ticksSet[i] ? Qt::Checked : Qt::Unchecked);
        ASSERT_TRUE(p.page->Save());
        EXPECT_EQ(process->AffinityMask, c.saved);
        // One entry after loading and saving: the page asked for the processors once, with the
        // host's server name, and the save did not ask again.
        EXPECT_EQ(proxy->servers, (std::vector<std::string>{"192.0.2.7"}));
    }

    // The 33rd of 64 processors is bit 32.
    Ref<SystemInfoProxy> proxy = new SystemInfoProxy();
    proxy->SetProcessors(64, ~uint64_t(0));
    Ref<Sprocklet::Process> process = ProcessWith(0x20, 5, "", ~uint64_t(0));
    {
        ProcessPage p(process, proxy);
        // With all 64 processors active there are no gaps, so here row 32 is bit 32.
        for (int i = 0; i < p.Processors()->count(); ++i)
            p.Processors()->item(i)->setCheckState(i == 32 ? Qt::Checked : Qt::Unchecked);
        Shot(p.W(), "process-page");
        ASSERT_TRUE(p.page->Save());
    }
    // Needs 64-bit arithmetic throughout: bit 32 does not fit in a 32-bit mask, and the shift is
    // made on a uint64_t for the same reason.
    EXPECT_EQ(process->AffinityMask, uint64_t(1) << 32);

    // No system information: no rows, and the stored mask stays.
    Ref<SystemInfoProxy> silent = new SystemInfoProxy();
    // Mask 5 is bits 0 and 2. An empty list has no ticks to read, and a mask built from it would
    // lose both bits, so the save must not write one.
    Ref<Sprocklet::Process> kept = ProcessWith(0x20, 5, "", 5);
    ProcessPage p(kept, silent);
    EXPECT_EQ(p.Processors()->count(), 0);
    ASSERT_TRUE(p.page->Save());
    EXPECT_EQ(kept->AffinityMask, 5u);
}

TEST(ProgramPage, TheNameComesFromTheExecutableAndTheProcessIsSavedFirst) {
    Ref<SystemInfoProxy> proxy = new SystemInfoProxy();
    Ref<Sprocklet::Program> program = new Sprocklet::Program();
    program->SetProcess(ProcessWith(0x20, 5, "", ~uint64_t(0)));
    Ref<CPropPageProgram> page = new CPropPageProgram(program);
    PageHost host(page, proxy);
    QWidget* w = page->GetWindow();
    // The new program has no name yet, so the field offers the file name of ProcessPath, extension
    // included.
    EXPECT_EQ(Control<QLineEdit>(w, CPropPageProgram::IDC_NAME)->text(), "worker.sh");
    EXPECT_EQ(Control<QLineEdit>(w, CPropPageProgram::IDC_STARTUP_DELAY)->text(), "0");
    EXPECT_EQ(Control<QLineEdit>(w, CPropPageProgram::IDC_SHUTDOWN_TIME)->text(), "5000");
    // The process page's controls sit inside the program page's window and are reached there by
    // their own ids.
    EXPECT_EQ(Control<QLineEdit>(w, CPropPageProcess::IDC_EXECUTABLE)->text(), "/opt/app/worker.sh");
    Shot(w, "program-page");

    // A delay that is no number: nothing of the program is written.
    Type(w, CPropPageProgram::IDC_STARTUP_DELAY, "soon");
    Type(w, CPropPageProcess::IDC_PARAMETERS, "--once");
    EXPECT_FALSE(page->Save());
    // The suggested "worker.sh" is only in the field; it reaches the program with a save that
    // succeeds.
    EXPECT_EQ(Text(program->Name), "");
    // The process part is written before the program's own fields are checked, so a Save that
    // returns false can still have changed the process.
    EXPECT_EQ(Text(program->Process->StartupParameters), "--once");  // the process page saved first

    Type(w, CPropPageProgram::IDC_STARTUP_DELAY, "1500");
    Type(w, CPropPageProgram::IDC_NAME, "Worker");
    ASSERT_TRUE(page->Save());
    EXPECT_EQ(Text(program->Name), "Worker");
    EXPECT_EQ(program->StartupDelay, 1500);

    // A named program keeps its name.
    Ref<CPropPageProgram> named = new CPropPageProgram(program);
    // The executable is still worker.sh, so seeing "Worker" shows that the stored name takes
    // precedence over the suggestion.
    PageHost again(named, proxy);
    EXPECT_EQ(Control<QLineEdit>(named->GetWindow(), CPropPageProgram::IDC_NAME)->text(), "Worker");
}

TEST(ProgramDialog, ModifyEditsACopyAndCancelReturnsNothing) {
    Ref<SystemInfoProxy> proxy = new SystemInfoProxy();
    Ref<Sprocklet::Process> original = ProcessWith(0x20, 5, "", ~uint64_t(0));
    // The whole process is compared as text, so a change to any serialized field would show, not
    // just the one typed below.
    std::string before = Text(SerializableObject::SaveToString(original.Get(), true));
    {
        // The script has to exist before Modify is called, because Modify returns only after the
        // modal dialog has been answered.
        ModalScript script({[](QDialog* d) {
            Type(d, CPropPageProcess::IDC_PARAMETERS, "--changed");
            Click(d, IDCANCEL);
            return true;
        }});
        // Cancel gives an empty reference, which is how a caller tells it from OK.
        EXPECT_FALSE(CProgramDlg::Modify(nullptr, proxy, Wide("192.0.2.7"), original));
    }
    EXPECT_EQ(Text(SerializableObject::SaveToString(original.Get(), true)), before);
    Ref<Sprocklet::Process> changed;
    {
        ModalScript script({[](QDialog* d) {
            Shot(d, "program-dialog");
            Type(d, CPropPageProcess::IDC_PARAMETERS, "--changed");
            Click(d, IDOK);
            return true;
        }});
        changed = CProgramDlg::Modify(nullptr, proxy, Wide("192.0.2.7"), original);
    }
    ASSERT_TRUE(changed);
    // OK returns another object and leaves the original as it was; putting the result in its place
    // is up to the caller.
    EXPECT_NE(changed.Get(), original.Get());
    EXPECT_EQ(Text(changed->StartupParameters), "--changed");
    EXPECT_EQ(Text(SerializableObject::SaveToString(original.Get(), true)), before);
    {
        ModalScript script({[](QDialog* d) {
            Type(d, CPropPageProcess::IDC_EXECUTABLE, "/usr/bin/true");
            Click(d, IDOK);
            return true;
        }});
        // An executable path is all this dialog is given here, and OK then returns a process.
        Ref<Sprocklet::Process> created = CProgramDlg::CreateNew(nullptr, proxy, Wide("192.0.2.7"));
        ASSERT_TRUE(created);
        EXPECT_EQ(Text(created->ProcessPath), "/usr/bin/true");
    }
}
