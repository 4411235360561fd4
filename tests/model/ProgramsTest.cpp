// Programs and Program: list rebuilding, defaults of a sparse "Program",
// the shared "Environment" element, children kept when their element is
// missing; the action cycle of an event (Fire, Reset) over a program; and
// the short form of a process made from a command line.
#include <vector>

#include "ModelXml.h"
#include "model/Programs.h"

using namespace Sprocklet;
using model_test::Load;
using model_test::LoadElement;
using model_test::Narrow;
using model_test::Print;

// The root "programs" is accepted in lower case, but its child "program" is not: items need the
// exact name. The load therefore succeeds with an empty list instead of failing.
TEST(Programs, ListItemsByExactName) {
    Ref<Programs> none = Load<Programs>("<Programs/>");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->GetCount(), 0u);
    Ref<Programs> lower = Load<Programs>("<programs><program Name=\"a\"/></programs>");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->GetCount(), 0u);

    Ref<Programs> list = Load<Programs>("<Programs><Program Name=\"a\"/><Other/><Program Name=\"b\"/></Programs>");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetCount(), 2u);
    EXPECT_EQ(Narrow(list->ItemAt(1)->GetName()), "b");
    EXPECT_EQ(list->ItemAt(1)->GetOwner(), list.Get());

    // Loading rebuilds the list; a null element leaves it empty.
    ASSERT_TRUE(LoadElement(list.Get(), "<Programs><Program Name=\"c\"/></Programs>"));
    ASSERT_EQ(list->GetCount(), 1u);
    EXPECT_EQ(Narrow(list->ItemAt(0)->GetName()), "c");
    // The load fails, and the list is nevertheless emptied first, so the program "c" is gone
    // afterwards.
    EXPECT_FALSE(list->Load(nullptr));
    EXPECT_EQ(list->GetCount(), 0u);

    // Empty references never enter the list; a cleared slot is not written.
    list->Add(Ref<Program>());
    EXPECT_EQ(list->GetCount(), 0u);
    list->Add(new Program());
    list->Add(new Program());
    // SetAt, unlike Add, can leave an empty reference inside the list. Code that walks the items
    // has to expect it, as saving does here: two slots give one Program element.
    list->SetAt(0, Ref<Program>());
    EXPECT_EQ(Print(list.Get()),
              "<Programs><Program Name=\"\"><Enabled>true</Enabled><StartupDelay>0</StartupDelay>"
              "<ShutdownPeriod>5000</ShutdownPeriod><Environment /></Program></Programs>");
}

// A Program with nothing but a name gets its plain values from the defaults, while its child
// objects stay null and are not created empty. Callers have to check them before use.
TEST(Program, SparseAndAttributeFormsLoadToDefaults) {
    Ref<Program> p = Load<Program>("<Program Name=\"only\"/>");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->IsEnabled());
    EXPECT_EQ(p->GetStartupDelay(), 0);
    EXPECT_EQ(p->GetShutdownPeriod(), 5000);
    EXPECT_TRUE(p->IsStartPending());
    EXPECT_FALSE(p->GetProcess());
    EXPECT_FALSE(p->GetSchedules());
    EXPECT_FALSE(p->GetEvents());
    EXPECT_FALSE(p->GetEnvironmentVariables());
    EXPECT_FALSE(p->GetMounts());
    EXPECT_FALSE(p->GetPopups());
    // The Environment element is written even without variables and mounts, whereas the other
    // missing children leave no trace.
    EXPECT_EQ(Print(p.Get()),
              "<Program Name=\"only\"><Enabled>true</Enabled><StartupDelay>0</StartupDelay>"
              "<ShutdownPeriod>5000</ShutdownPeriod><Environment /></Program>");

    struct Row {
        const char* xml;
        bool enabled;
        int32_t delay, period;
    } rows[] = {
        {"<Program Enabled=\"no\" StartupDelay=\"250\" ShutdownPeriod=\"0\"/>", false, 250, 0},
        {"<Program><Enabled>FALSE</Enabled><StartupDelay>-1</StartupDelay></Program>", false, -1, 5000},
        {"<Program><Enabled>0</Enabled><Name>by element</Name></Program>", false, 0, 5000},
        {"<Program Enabled=\"off\"/>", true, 0, 5000},
    };
    // Enabled turns false for "no", "FALSE" and "0", but "off" is not recognised and leaves the
    // default true. A negative StartupDelay is kept as it is and not clamped to 0.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xml);
        Ref<Program> q = Load<Program>(row.xml);
        ASSERT_TRUE(q);
        EXPECT_EQ(q->IsEnabled(), row.enabled);
        EXPECT_EQ(q->GetStartupDelay(), row.delay);
        EXPECT_EQ(q->GetShutdownPeriod(), row.period);
    }
}

// Variables and mounts are two separate lists read from one element. The Mount comes first in the
// input but last in the output, since saving writes the variables before the mounts.
TEST(Program, EnvironmentHoldsVariablesThenMounts) {
    Ref<Program> p = Load<Program>(
        "<Program Name=\"e\"><Environment><Mount Source=\"/s\" Target=\"/t\"/><Variable Name=\"A\" Value=\"1\"/>"
        "<Variable Name=\"B\" Value=\"2\"/></Environment></Program>");
    ASSERT_TRUE(p);
    ASSERT_EQ(p->GetEnvironmentVariables()->GetCount(), 2u);
    ASSERT_EQ(p->GetMounts()->GetCount(), 1u);
    EXPECT_EQ(p->GetMounts()->GetOwner(), p.Get());
    std::string printed = Print(p.Get());
    EXPECT_NE(printed.find("<Environment><Variable Name=\"A\" Value=\"1\" /><Variable Name=\"B\" Value=\"2\" />"
                           "<Mount Source=\"/s\" Target=\"/t\" /></Environment>"),
              std::string::npos);
    Ref<Program> back = Load<Program>(printed.c_str());
    ASSERT_TRUE(back);
    EXPECT_EQ(Print(back.Get()), printed);

    // A later load without those elements keeps the children; a null
    // element changes nothing.
    Ref<EnvironmentVariables> held = p->GetEnvironmentVariables();
    // The new document has no Environment, so the variable list must remain the same object, while
    // the name, which is present, is replaced.
    ASSERT_TRUE(LoadElement(p.Get(), "<Program Name=\"renamed\"/>"));
    EXPECT_EQ(p->GetEnvironmentVariables().Get(), held.Get());
    EXPECT_EQ(Narrow(p->GetName()), "renamed");
    EXPECT_FALSE(p->Load(nullptr));
    EXPECT_EQ(Narrow(p->GetName()), "renamed");
}

namespace {

// An action that records its runs and undos in a shared log.
class Recorder : public AbstractEventAction {
    KV_DECLARE_CLASS(Recorder, AbstractEventAction)
public:
    // The log and the name are kept as plain pointers, so both must outlive the recorder. The
    // tests pass string literals and a log declared before the events.
    Recorder(std::vector<std::string>* log, const char* name) : m_log(log), m_name(name) {}
    void Run(Ref<Program> program) override { m_log->push_back(std::string("run ") + m_name + Who(program)); }
    void Undo(Ref<Program> program) override { m_log->push_back(std::string("undo ") + m_name + Who(program)); }

private:
    // The leading blank belongs to the program's name, so an entry without a program has no
    // trailing blank.
    static std::string Who(const Ref<Program>& program) { return program ? " " + Narrow(program->Name) : ""; }
    std::vector<std::string>* m_log;
    const char* m_name;
};

}  // namespace

// Each Fire runs one action, and the index wraps at the end: with two actions, three calls run a,
// b, a. Before the first run, and again after Reset, the last action is -1 and the next is 0.
TEST(Event, FireCyclesThroughTheActionsAndResetUndoesThemAll) {
    std::vector<std::string> log;
    Ref<Program> program = new Program();
    program->Name = L"p";
    Ref<Event::Crash> crash = new Event::Crash();
    crash->Fire(program);  // no actions: nothing
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(crash->GetLastAction(), -1);

    crash->Add(new Recorder(&log, "a"));
    crash->Add(new Recorder(&log, "b"));
    crash->Fire(program);
    EXPECT_EQ(crash->GetLastAction(), 0);
    EXPECT_EQ(crash->GetNextAction(), 1);
    crash->Fire(program);
    EXPECT_EQ(crash->GetLastAction(), 1);
    EXPECT_EQ(crash->GetNextAction(), 0);
    crash->Fire(program);
    // Reset undoes each action once in list order, no matter how often it ran: "a" ran twice and
    // "b" once, yet the log gets one undo for both.
    crash->Reset(program);
    EXPECT_EQ(crash->GetNextAction(), 0);
    EXPECT_EQ(crash->GetLastAction(), -1);
    EXPECT_EQ(log, (std::vector<std::string>{"run a p", "run b p", "run a p", "undo a p", "undo b p"}));

    // HighCPU and HighMemory undo their actions as well.
    log.clear();
    Ref<Event::HighMemory> memory = new Event::HighMemory();
    memory->Add(new Recorder(&log, "m"));
    memory->Fire(program);
    memory->Reset(program);
    Ref<Event::HighCPU> cpu = new Event::HighCPU();
    cpu->Add(new Recorder(&log, "c"));
    // This event never fired, and its action is undone all the same. An Undo must therefore cope
    // with a Run that didn't happen.
    cpu->Reset(program);
    EXPECT_EQ(log, (std::vector<std::string>{"run m p", "undo m p", "undo c p"}));
}

// The path is put in quotes only if it contains a blank, and the parameters are appended
// unchanged, with their own quotes. Without parameters no blank trails the path, and an empty path
// with no parameters gives an empty line.
TEST(Process, CommandLineAndTheShortFormOfACommandLineProcess) {
    struct Row {
        const char* path;
        const char* parameters;
        const char* line;
    } rows[] = {
        {"/bin/sleep", "5", "/bin/sleep 5"},
        {"/opt/my app/run", "", "\"/opt/my app/run\""},
        {"/opt/my app/run", "-a \"b c\"", "\"/opt/my app/run\" -a \"b c\""},
        {"", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        Ref<Process> p = new Process();
        p->ProcessPath = FromUtf8(row.path);
        p->StartupParameters = FromUtf8(row.parameters);
        EXPECT_EQ(Narrow(p->GetCommandLine()), row.line);
    }

    // The flag narrows a process to its path, startup folder and parameters, in both directions.
    // Saving leaves out the Priority set here, so that value is lost in the document.
    Ref<Process> marked = new Process();
    marked->CommandLineProcess = true;
    marked->ProcessPath = L"/usr/sbin/cron";
    marked->Priority = 0x80;
    EXPECT_EQ(Print(marked.Get()),
              "<Process><ProcessPath>/usr/sbin/cron</ProcessPath><StartupPath></StartupPath>"
              "<StartupParameters></StartupParameters></Process>");
    // The element carries Priority and ConsoleApp, but a marked process ignores them: Priority
    // keeps 0x80 and ConsoleApp stays false, while the path is read as usual.
    ASSERT_TRUE(LoadElement(marked.Get(),
                            "<Process><ProcessPath>/bin/x</ProcessPath><Priority>Idle</Priority>"
                            "<ConsoleApp>true</ConsoleApp></Process>"));
    EXPECT_EQ(Narrow(marked->GetProcessPath()), "/bin/x");
    EXPECT_EQ(marked->Priority, 0x80u);
    EXPECT_FALSE(marked->ConsoleApp);
    EXPECT_FALSE(Ref<Process>(new Process())->CommandLineProcess);
}
