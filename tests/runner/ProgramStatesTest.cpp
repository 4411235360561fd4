// A program's state under the runner: the one setter and its table of arcs,
// the log of a crash loop (once per change of what goes wrong, and a count),
// the states real programs take (a missing program or folder, an exit, a
// signal, a stop, a restart's wait, a pause, a schedule, a disabled
// program), their event-log entries, and the records of the status report.
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <set>
#include <thread>

#include "remote/StatusTypes.h"
#include "runner/Clock.h"
#include "runner/ProgramStates.h"
#include "runner/RunTime.h"
#include "runner/Supervision.h"
#include "tests/runner/SupervisionSupport.h"

using namespace Sprocklet;

namespace {

using S = ProgramState;

std::string Narrow(const TString<wchar_t>& text) {
    TString<char> utf8 = text.ToUtf8();
    return utf8.GetString() ? utf8.GetString() : "";
}

std::string NameOf(S state) {
    const wchar_t* name = ProgramStateName(state);
    return name ? Narrow(name) : "Unknown";
}

// The lines of the log that follow the mark "---".
std::vector<std::string> LinesAfterMark(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text.substr(text.rfind("---\n") + 4));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The arcs the supervision makes: the table the setter holds, written out
// again here as the supervision's steps take them.
const std::set<std::pair<S, S>> kArcs = {
    {S::Stopped, S::Starting},          {S::Stopped, S::Restarting},        {S::Stopped, S::Disabled},
    {S::Stopped, S::OutsideSchedule},   {S::Starting, S::Running},          {S::Starting, S::FailedToStart},
    {S::Running, S::Stopped},           {S::Running, S::Paused},            {S::Paused, S::Running},
    {S::Paused, S::Stopped},            {S::Restarting, S::Starting},       {S::Restarting, S::Disabled},
    {S::FailedToStart, S::Starting},    {S::FailedToStart, S::Stopped},     {S::FailedToStart, S::OutsideSchedule},
    {S::Disabled, S::Stopped},          {S::OutsideSchedule, S::Starting},  {S::OutsideSchedule, S::Stopped},
    {S::OutsideSchedule, S::Disabled},
};

// Every pair of states through the one setter: the state becomes the new
// one whatever the pair; an arc of the table is logged "name: old -> new",
// any other with " (unexpected)"; a change to the same state logs nothing
// and only applies what comes with it.
TEST(ProgramStateSetter, EveryPairOfStatesAgainstTheTableOfArcs) {
    TempRoot root;
    LogCapture log(root / "log.txt");
    for (uint32_t from = 1; from < kProgramStateCount; ++from) {
        for (uint32_t to = 1; to < kProgramStateCount; ++to) {
            S a = static_cast<S>(from), b = static_cast<S>(to);
            SCOPED_TRACE(NameOf(a) + " -> " + NameOf(b));
            Ref<Program> program = new Program();
            program->Name = L"p";
            RunnerRunTime::SetProgramState(*program, a);
            Debug::PrintA("---");
            bool updated = false;
            RunnerRunTime::SetProgramState(*program, b, [&](ProgramRunState& run) {
                updated = true;
                run.restartDueTick = 42;
            });
            ProgramRunState run = program->GetRunState();
            EXPECT_EQ(run.state, b);
            EXPECT_TRUE(updated);
            EXPECT_EQ(run.restartDueTick, 42u);
            EXPECT_EQ(IsExpectedProgramArc(a, b), kArcs.count({a, b}) == 1);
            std::vector<std::string> lines = LinesAfterMark(log.Text());
            if (a == b) {
                EXPECT_TRUE(lines.empty()) << lines.front();
            } else {
                std::string line = "p: " + NameOf(a) + " -> " + NameOf(b);
                if (!kArcs.count({a, b})) line += " (unexpected)";
                EXPECT_EQ(lines, std::vector<std::string>{line});
            }
        }
    }
    // Unknown is never a state the runner gives a program.
    for (uint32_t to = 0; to < kProgramStateCount; ++to) {
        EXPECT_FALSE(IsExpectedProgramArc(S::Unknown, static_cast<S>(to)));
        EXPECT_FALSE(IsExpectedProgramArc(static_cast<S>(to), S::Unknown));
    }
    EXPECT_EQ(Ref<Program>(new Program())->GetRunState().state, S::Stopped);
}

// What goes wrong over and over is logged once, then counted (at 10, 100,
// 1000 ... times in a row), and the count goes to the log when something
// else happens, when a run settles or when the loop ends; from the second
// time on the starts are quiet (their routine lines and state changes left
// out).
TEST(ProgramStateSetter, ARepeatedOutcomeIsLoggedOncePerChangeWithItsCount) {
    TempRoot root;
    LogCapture log(root / "log.txt");
    Ref<Program> program = new Program();
    program->Name = L"web";
    Debug::PrintA("---");
    std::vector<bool> logged;
    for (int i = 0; i < 25; ++i) logged.push_back(RunnerRunTime::NoteProgramOutcome(*program, L"A", false));
    EXPECT_TRUE(logged[0]);
    for (int i = 1; i < 25; ++i) EXPECT_FALSE(logged[i]) << i;
    EXPECT_TRUE(RunnerRunTime::ProgramStartsQuiet(*program));
    RunnerRunTime::SetProgramState(*program, S::Starting);  // quiet: not logged
    EXPECT_TRUE(RunnerRunTime::NoteProgramOutcome(*program, L"B", false));
    EXPECT_FALSE(RunnerRunTime::ProgramStartsQuiet(*program));
    // The same after a run that lasted: not one of a loop.
    EXPECT_TRUE(RunnerRunTime::NoteProgramOutcome(*program, L"B", true));
    EXPECT_FALSE(RunnerRunTime::NoteProgramOutcome(*program, L"B", false));
    EXPECT_FALSE(RunnerRunTime::NoteProgramOutcome(*program, L"B", false));
    RunnerRunTime::EndProgramRepeats(*program, L"it runs again");
    EXPECT_FALSE(RunnerRunTime::ProgramStartsQuiet(*program));
    EXPECT_TRUE(RunnerRunTime::NoteProgramOutcome(*program, L"B", false)) << "a new loop after the end of one";
    EXPECT_EQ(LinesAfterMark(log.Text()),
              (std::vector<std::string>{"web: A", "web: A (10 times in a row)", "web: A (25 times in a row)", "web: B",
                                        "web: B", "web: B (3 times in a row); it runs again", "web: B"}));
}

// A program of the test child, with the arguments, ended at the test's end.
class ProgramStatesTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto& p : m_started) {
            Kill(p);
            p->Stop();
        }
        Clock::SetSource(m_clock);
    }
    Ref<Program> Child(const std::string& name, const std::string& parameters) {
        Ref<Program> program = ChildProgram(Wide(name), Wide(parameters));
        m_started.push_back(program);
        return program;
    }
    static std::string Text(Program& program) { return Narrow(ProgramStateText(program.GetRunState(), GetTickCount64())); }

    TempRoot m_root;
    std::vector<Ref<Program>> m_started;
    Clock::Source m_clock = Clock::SetSource(nullptr);
};

time_t g_now = 0;
time_t TestNow() { return g_now; }

// The states real programs take, with their reasons and event-log entries
// (outside a service an entry is a log line "Event 0x<id>: inserts").
TEST_F(ProgramStatesTest, RealProgramsTakeTheirStatesWithTheirReasons) {
    LogCapture log(m_root / "log.txt");

    // A program that does not exist, and one whose folder does not: each
    // fails to start, naming what is missing; an error entry each.
    Ref<Program> missing = Child("missing", "");
    missing->GetProcess()->ProcessPath = L"/nonexistent/pythn3";
    missing->Start();
    ProgramRunState run = missing->GetRunState();
    EXPECT_EQ(run.state, S::FailedToStart);
    EXPECT_EQ(run.startError, 2u);
    EXPECT_EQ(Text(*missing), "Failed to start: /nonexistent/pythn3: The system cannot find the file specified.");
    EXPECT_TRUE(log.Has("Event 0xE0021005: missing|/nonexistent/pythn3: The system cannot find the file specified."))
        << log.Text();
    Ref<Program> folder = Child("folder", "exit 0");
    folder->GetProcess()->StartupPath = L"/nonexistent/folder";
    folder->Start();
    EXPECT_EQ(folder->GetRunState().startError, 267u);
    EXPECT_EQ(Text(*folder), "Failed to start: /nonexistent/folder: The directory name is invalid.");

    // One that exits with 3, noticed by its step; one killed by a signal.
    Ref<Program> exits = Child("exits", "exit 3");
    exits->Start();
    EXPECT_EQ(exits->GetRunState().state, S::Running);
    EXPECT_NE(exits->GetRunState().pid, 0u);
    EXPECT_NE(exits->GetRunState().startedAt, 0u);
    ASSERT_TRUE(WaitFor([&] { return !exits->GetProcess()->IsRunning(); }));
    SetStartPending(*exits, false);
    exits->Tick();
    run = exits->GetRunState();
    EXPECT_EQ(run.state, S::Stopped);
    EXPECT_TRUE(run.exited && !run.exitRequested);
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_EQ(run.pid, 0u);
    EXPECT_EQ(Text(*exits), "Exited with status 3");
    EXPECT_TRUE(log.Has("Event 0xA0021004: exits|exit status 3")) << log.Text();

    std::string report;
    Ref<Program> killed = Child("killed", "report " + (m_root / "killed"));
    killed->Start();
    ASSERT_TRUE(WaitFor([&] { return Exists(m_root / "killed"); }));
    kill(static_cast<pid_t>(killed->GetRunState().pid), SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return !killed->GetProcess()->IsRunning(); }));
    SetStartPending(*killed, false);
    killed->Tick();
    EXPECT_EQ(Text(*killed), "Killed by signal 9");
    EXPECT_EQ(killed->GetRunState().exitSignal, 9u);

    // A restart waits its delay in Restarting (seen from another thread, as
    // the report sees it), then runs again, one restart counted.
    Ref<Action::Restart> restart = new Action::Restart();
    restart->Delay = 1500;
    std::thread restarting([&] { restart->Run(killed); });
    ASSERT_TRUE(WaitFor([&] { return killed->GetRunState().state == S::Restarting; }));
    EXPECT_EQ(Text(*killed).rfind("Restarting in ", 0), 0u) << Text(*killed);
    EXPECT_NE(Text(*killed).find(" s after signal 9 (restart 1)"), std::string::npos) << Text(*killed);
    restarting.join();
    run = killed->GetRunState();
    EXPECT_EQ(run.state, S::Running);
    EXPECT_EQ(run.Restarts(), 1u);
    EXPECT_TRUE(log.Has("Event 0x60021006: killed|1500|1")) << log.Text();

    // Paused with its service and continued; then stopped when asked.
    ASSERT_TRUE(killed->Pause());
    EXPECT_EQ(killed->GetRunState().state, S::Paused);
    killed->Start();
    EXPECT_EQ(killed->GetRunState().state, S::Running);
    EXPECT_EQ(Text(*killed).rfind("Running for ", 0), 0u);
    ASSERT_TRUE(killed->Stop());
    run = killed->GetRunState();
    EXPECT_EQ(run.state, S::Stopped);
    EXPECT_TRUE(run.exitRequested);
    EXPECT_EQ(Text(*killed), "Stopped");

    // Disabled, and outside its schedule.
    Ref<Program> off = Child("off", "exit 0");
    off->Enabled = false;
    Ref<Events> offEvents = new Events();
    Ref<Event::Crash> offCrash = new Event::Crash();
    offCrash->Add(Ref<AbstractEventAction>(new Action::Restart()));
    offEvents->Add(Ref<AbstractEvent>(offCrash));
    off->SetEvents(offEvents);
    // Its crash event fires at every step (it never runs) and its restart
    // stops and starts it: it stays Disabled, without a line a step.
    for (int i = 0; i < 20; ++i) off->Tick();
    EXPECT_EQ(off->GetRunState().state, S::Disabled);
    EXPECT_EQ(log.Count("off: "), 1) << log.Text();
    Ref<Program> later = Child("later", "exit 0");
    Ref<Schedules> schedules = new Schedules();
    Ref<Schedule::Daily> daily = new Schedule::Daily();
    daily->StartTime = CTime(3 * 3600);
    daily->EndTime = CTime(4 * 3600);
    schedules->Add(daily);
    later->SetSchedules(schedules);
    Clock::SetSource(TestNow);
    struct tm fields = {};
    time_t today = time(nullptr);
    localtime_r(&today, &fields);
    fields.tm_hour = 1;
    fields.tm_min = fields.tm_sec = 0;
    fields.tm_isdst = -1;
    g_now = mktime(&fields);
    later->Tick();
    EXPECT_EQ(later->GetRunState().state, S::OutsideSchedule);
    EXPECT_EQ(Text(*later), "Outside its schedule");

    // Every change the supervision made is an arc of the table.
    EXPECT_FALSE(log.Has("(unexpected)")) << log.Text();
}

// A program that cannot start, restarted by its crash event over and over
// by the supervising thread: the reason is logged once, then counted, not a
// line a start; its state says why between starts.
TEST_F(ProgramStatesTest, AStartThatFailsOverAndOverIsLoggedOnceWithACount) {
    LogCapture log(m_root / "log.txt");
    uint32_t cycle = GetSupervisionCycle();
    SetSupervisionCycle(5);
    Ref<Program> missing = Child("missing", "");
    missing->GetProcess()->ProcessPath = L"/nonexistent/pythn3";
    Ref<Events> events = new Events();
    Ref<Event::Crash> crash = new Event::Crash();
    crash->Add(Ref<AbstractEventAction>(new Action::Restart()));
    events->Add(Ref<AbstractEvent>(crash));
    missing->SetEvents(events);
    Ref<Programs> programs = new Programs();
    programs->Add(missing);
    ASSERT_TRUE(programs->Start());
    EXPECT_TRUE(WaitFor([&] { return missing->GetRunState().starts >= 120; }, 30000)) << log.Text();
    programs->StopAll();
    SetSupervisionCycle(cycle);
    const std::string reason = "Failed to start: /nonexistent/pythn3: The system cannot find the file specified.";
    EXPECT_EQ(log.Count("missing: " + reason + "\n"), 1) << log.Text();
    EXPECT_EQ(log.Count("missing: " + reason + " (10 times in a row)"), 1) << log.Text();
    EXPECT_EQ(log.Count("missing: " + reason + " (100 times in a row)"), 1) << log.Text();
    // The count at the end, with why the loop ended.
    EXPECT_TRUE(log.Has("times in a row); its service stops")) << log.Text();
    // The routine lines of a start: those of the first two only.
    EXPECT_LE(log.Count("Start Process failed with error 2"), 2) << log.Text();
    EXPECT_LE(log.Count("missing: Starting -> Failed to start"), 2) << log.Text();
    EXPECT_EQ(log.Count("Event 0xE0021005: "), 1) << log.Text();
}

// The report's records: one per program in order, each with its state and
// words; the figures only of the process that runs now; no pid for a
// program that does not run; the supervision's list left as it was.
TEST_F(ProgramStatesTest, TheReportListsEveryProgramWithItsState) {
    LogCapture log(m_root / "log.txt");
    Ref<Programs> programs = new Programs();
    Ref<Program> runs = Child("runs", "report " + (m_root / "runs"));
    Ref<Program> missing = Child("missing", "");
    missing->GetProcess()->ProcessPath = L"/nonexistent/pythn3";
    Ref<Program> never = Child("never", "exit 0");
    Ref<Program> off = Child("off", "exit 0");
    off->Enabled = false;
    for (auto& p : {runs, missing, never, off}) programs->Add(p);
    runs->Start();
    missing->Start();
    off->Start();
    ASSERT_TRUE(WaitFor([&] { return Exists(m_root / "runs"); }));

    // Without a list yet: every program all the same.
    Ref<Daemon::ProcessStatuses> records = WithProgramStates(programs.Get(), nullptr);
    ASSERT_EQ(records->GetCount(), 4u);
    EXPECT_EQ((*records)[0]->ProcessId, runs->GetRunState().pid);
    EXPECT_EQ((*records)[0]->ProgramState, static_cast<uint32_t>(S::Running));

    // The supervision's list: figures of the running one, and a stale
    // record (of an earlier process) in place of the failed one.
    Ref<Daemon::ProcessStatuses> list = new Daemon::ProcessStatuses();
    Ref<Kestrevane::ProcessStatus> figures = new Kestrevane::ProcessStatus();
    figures->ProcessId = runs->GetRunState().pid;
    figures->Memory = 1234;
    list->Add(figures);
    Ref<Kestrevane::ProcessStatus> stale = new Kestrevane::ProcessStatus();
    stale->ProcessId = 99999;
    stale->Memory = 77;
    list->Add(stale);
    records = WithProgramStates(programs.Get(), list);
    ASSERT_EQ(records->GetCount(), 4u);
    struct Row {
        const char* name;
        uint32_t state;
        bool pid;
        uint32_t memory;
        const char* text;
    };
    const Row rows[] = {
        {"runs", static_cast<uint32_t>(S::Running), true, 1234, "Running for "},
        {"missing", static_cast<uint32_t>(S::FailedToStart), false, 0, "Failed to start: /nonexistent/pythn3: "},
        {"never", static_cast<uint32_t>(S::Stopped), false, 0, "Stopped"},
        {"off", static_cast<uint32_t>(S::Disabled), false, 0, "Disabled"},
    };
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].name);
        Ref<Kestrevane::ProcessStatus> r = (*records)[i];
        EXPECT_EQ(r->ProgramState, rows[i].state);
        EXPECT_EQ(r->ProcessId != 0, rows[i].pid);
        EXPECT_EQ(r->Memory, rows[i].memory);
        EXPECT_EQ(Narrow(r->StateText).rfind(rows[i].text, 0), 0u) << Narrow(r->StateText);
        EXPECT_TRUE(r->Name.IsEmpty()) << "a program's record has no name, as before";
    }
    EXPECT_EQ((*records)[1]->StartError, 2u);
    EXPECT_NE((*records)[0]->StartedAt, 0u);
    EXPECT_EQ(stale->ProcessId, 99999u) << "the supervision's list is not changed";
    EXPECT_EQ(figures->ProgramState, 0u);
    // Written to the wire and read back whole.
    Ref<Kestrevane::DaemonStatus> status = new Kestrevane::DaemonStatus();
    status->SetChildren(records);
    TString<char> xml = SerializableObject::SaveToString(status.Get(), false);
    EXPECT_NE(std::string(xml.GetString()).find("ProgramState=\"5\" StateText=\"Failed to start: /nonexistent/pythn3"),
              std::string::npos)
        << xml.GetString();
}

}  // namespace
