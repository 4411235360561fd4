// Pop-up rules under the supervising thread: the boxes opened by supervised
// programs are answered by their rules within a few cycles, and a program
// whose rule cannot be used keeps its box while the other program's box is
// still answered.
#include "tests/runner/SupervisionSupport.h"

#include "tests/process/XvfbSupport.h"

using namespace Sprocklet;

namespace {

class PopupSupervision : public XvfbDisplay {
protected:
    void TearDown() override {
        if (m_programs) m_programs->StopAll();
        for (auto& program : m_boxes) Kill(program);
        XvfbDisplay::TearDown();
    }

    // A program that opens an xmessage dialog titled title (buttons OK,
    // exit 0, the default, and Cancel, exit 1) with one rule.
    Ref<Program> BoxProgram(const wchar_t* title, const wchar_t* ruleTitle, const wchar_t* response) {
        Ref<Program> program = new Program();
        program->Name = title;
        Ref<Process> process = new Process();
        process->ProcessPath = L"/usr/bin/xmessage";
        process->StartupParameters =
            (std::wstring(L"-xrm \"*transient: true\" -buttons OK:0,Cancel:1 -default OK -title \"") + title +
             L"\" \"Disk full\"")
                .c_str();
        program->SetProcess(process);
        Ref<Popups> rules = new Popups();
        Ref<Popup> rule = new Popup();
        rule->Title = ruleTitle;
        rule->Response = response;
        rules->Add(rule);
        program->SetPopups(rules);
        m_boxes.push_back(program);
        return program;
    }

    // 259 while it runs or before it started.
    // Read under the process's lock: the supervising thread starts it.
    static DWORD ExitCode(Ref<Program> program) {
        DWORD code = 259;
        Ref<Sprocklet::Process> process = program->GetProcess();
        MutexLock lock(RunnerState::LockOf(*process));
        if (!RunnerState::ProcessObjectOf(*process)->GetExitCode(&code)) return 259;
        return code;
    }

    TempRoot m_root;
    Ref<Programs> m_programs;
    std::vector<Ref<Program>> m_boxes;
};

}  // namespace

TEST_F(PopupSupervision, SupervisedBoxesAreAnsweredAndAnUnusableRuleStopsNothing) {
    LogCapture log(m_root / "log.txt");
    Ref<Program> broken = BoxProgram(L"Error one", L"(", L"#IDOK");
    Ref<Program> okay = BoxProgram(L"Error two", L"two$", L"#IDOK");
    Ref<Program> cancel = BoxProgram(L"Error three", L"^Error t", L"#IDCANCEL");
    m_programs = new Programs();
    m_programs->Add(broken);
    m_programs->Add(okay);
    m_programs->Add(cancel);
    ASSERT_TRUE(m_programs->Start());

    ASSERT_TRUE(WaitFor([&] { return ExitCode(okay) != 259 && ExitCode(cancel) != 259; }, 20000)) << log.Text();
    EXPECT_EQ(ExitCode(okay), 0u);
    EXPECT_NE(ExitCode(cancel), 0u);

    // Two more passes: the box of the broken rule stays, reported once.
    ASSERT_TRUE(WaitForPasses(broken, 2));
    EXPECT_TRUE(broken->GetProcess()->IsRunning());
    EXPECT_EQ(log.Count("skipped: invalid expression"), 1) << log.Text();
    EXPECT_TRUE(m_programs->HasThread());
}
