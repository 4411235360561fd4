// A program's state under the runner: the one setter and its table of arcs,
// the log of a crash loop (once per change of what goes wrong, and a count),
// the states real programs take (a missing program or folder, an exit, a
// signal, a stop, a restart's wait, a pause, a schedule, a disabled
// program), their event-log entries, and the records of the status report.
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "remote/StatusTypes.h"
#include "runner/Clock.h"
#include "runner/Config.h"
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
// 1000 ... times in a row), and the count goes to the log, and as an entry
// to the event log, when something else happens, when a run settles or
// when the loop ends; from the second time on the starts are quiet (their
// routine lines and state changes left out).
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
    // The runner's log, and the event log (outside a service, its entries
    // are lines of the log too): each count is an entry as well.
    std::vector<std::string> lines, entries;
    for (const std::string& line : LinesAfterMark(log.Text()))
        (line.rfind("Event 0x", 0) == 0 ? entries : lines).push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"web: A", "web: A (10 times in a row)", "web: A (25 times in a row)",
                                               "web: B", "web: B", "web: B (3 times in a row); it runs again",
                                               "web: B"}));
    EXPECT_EQ(entries, (std::vector<std::string>{"Event 0xA0021007: web|A|10|", "Event 0xA0021007: web|A|25|",
                                                 "Event 0xA0021007: web|B|3|; it runs again"}));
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

// A short supervision cycle (5 ms) and restart floor for the test's life: a
// loop of many restarts in a few seconds, where the test is not about the
// floor.
struct QuickLoops {
    explicit QuickLoops(uint32_t floorMs) {
        SetSupervisionCycle(5);
        SetRestartFloor(floorMs);
    }
    ~QuickLoops() {
        SetSupervisionCycle(m_cycle);
        SetRestartFloor(::Config::kDefaultRestartFloor);
    }
    uint32_t m_cycle = GetSupervisionCycle();
};

// A program whose crash event restarts it after delayMs.
void RestartOnCrash(Program& program, uint32_t delayMs, std::initializer_list<Ref<AbstractEvent>> more = {}) {
    Ref<Events> events = new Events();
    Ref<Event::Crash> crash = new Event::Crash();
    Ref<Action::Restart> restart = new Action::Restart();
    restart->Delay = delayMs;
    crash->Add(Ref<AbstractEventAction>(restart));
    events->Add(Ref<AbstractEvent>(crash));
    for (const Ref<AbstractEvent>& event : more) events->Add(event);
    program.SetEvents(events);
}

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
    QuickLoops quick(0);
    Ref<Program> missing = Child("missing", "");
    missing->GetProcess()->ProcessPath = L"/nonexistent/pythn3";
    RestartOnCrash(*missing, 0);
    Ref<Programs> programs = new Programs();
    programs->Add(missing);
    ASSERT_TRUE(programs->Start());
    EXPECT_TRUE(WaitFor([&] { return missing->GetRunState().starts >= 120; }, 30000)) << log.Text();
    programs->StopAll();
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
    // The event log likewise: the failure once, then its counts; a failed
    // start is never an entry that says the program was started.
    EXPECT_EQ(log.Count("Event 0x60021000: "), 0) << log.Text();
    EXPECT_EQ(log.Count("Event 0xA0021007: missing|" + reason + "|10|\n"), 1) << log.Text();
    EXPECT_EQ(log.Count("Event 0xA0021007: missing|" + reason + "|100|\n"), 1) << log.Text();
    EXPECT_EQ(log.Count("|; its service stops\n"), 1) << log.Text();
    EXPECT_LE(log.Count("Event 0x60021003: "), 1) << log.Text();
    EXPECT_LE(log.Count("Event 0x60021006: "), 1) << log.Text();
    // Failed starts are not a crash loop: the state says why it does not run.
    EXPECT_FALSE(missing->GetRunState().crashLoop);
}

// A program that ends at once is not started again sooner than the restart
// floor (one second) after its last start, whatever its restart's delay; a
// longer delay counts as it is. Each start's time is read from the
// program's own record of it, on the clock the floor is measured with.
TEST_F(ProgramStatesTest, AProgramThatEndsAtOnceIsStartedAgainNoSoonerThanASecondAfterItsLastStart) {
    LogCapture log(m_root / "log.txt");
    ASSERT_EQ(GetRestartFloor(), 1000u);
    struct Row {
        uint32_t delayMs;
        uint64_t leastGapMs;
    };
    for (const Row& row : {Row{0, 1000}, Row{1500, 1500}}) {
        SCOPED_TRACE(row.delayMs);
        std::mutex lock;
        std::vector<uint64_t> starts;
        Journal journal;
        Ref<Program> loop = Child("loop", "exit 2");
        Ref<Event::AfterProcessStarts> started = new Event::AfterProcessStarts();
        started->Add(new RecordingAction(&journal, "started", [&](Ref<Program> p) {
            std::lock_guard<std::mutex> held(lock);
            starts.push_back(p->GetRunState().attemptTick);
        }));
        RestartOnCrash(*loop, row.delayMs, {Ref<AbstractEvent>(started)});
        Ref<Programs> programs = new Programs();
        programs->Add(loop);
        ASSERT_TRUE(programs->Start());
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> held(lock);
            return starts.size() >= 4;
        }, 60000));
        programs->StopAll();
        std::lock_guard<std::mutex> held(lock);
        for (size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], row.leastGapMs) << i;
    }
}

// Whether a program is in a crash loop, after one end: the row of quick
// ends it had (and whether it was in a loop) and how long the run lasted.
// A third quick end in a row begins the loop; a run of 10 s or more ends
// the row but not the loop; only a run of 60 s ends the loop, noticed by
// the step while it runs.
TEST_F(ProgramStatesTest, ThreeQuickEndsInARowBeginACrashLoopThatOnlyAMinutesRunEnds) {
    LogCapture log(m_root / "log.txt");
    struct Row {
        const char* what;
        uint32_t quickEnds;
        bool loop;
        uint64_t ranMs;
        uint32_t quickEndsAfter;
        bool loopAfter;
    };
    const Row rows[] = {
        {"a second quick end", 1, false, 200, 2, false},
        {"the third quick end in a row", 2, false, 9000, 3, true},
        {"a run that lasted ends the row", 2, false, kSettledRunMs, 0, false},
        {"a quick end in a loop", 5, true, 200, 6, true},
        {"a run of half a minute in a loop", 0, true, 30000, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Ref<Program> program = Child("p", "exit 2");
        program->Start();
        ASSERT_TRUE(WaitFor([&] { return !program->GetProcess()->IsRunning(); }));
        // The run as if it had begun ranMs ago, after the row given.
        RunnerRunTime::SetProgramState(*program, std::nullopt, [&](ProgramRunState& run) {
            run.quickEnds = row.quickEnds;
            run.crashLoop = row.loop;
            run.startedTick = GetTickCount64() - row.ranMs;
        });
        SetStartPending(*program, false);
        program->Tick();
        ProgramRunState run = program->GetRunState();
        EXPECT_EQ(run.state, S::Stopped);
        EXPECT_EQ(run.quickEnds, row.quickEndsAfter);
        EXPECT_EQ(run.crashLoop, row.loopAfter);
    }
    EXPECT_EQ(log.Count("p: in a crash loop (3 quick ends in a row)\n"), 1) << log.Text();

    // A run in a loop: the loop stays until the run has lasted a minute.
    Ref<Program> runs = Child("runs", "report " + (m_root / "runs"));
    runs->Start();
    ASSERT_TRUE(WaitFor([&] { return Exists(m_root / "runs"); }));
    auto ranFor = [&](uint64_t ms) {
        RunnerRunTime::SetProgramState(*runs, std::nullopt, [&](ProgramRunState& run) {
            run.crashLoop = true;
            run.startedTick = GetTickCount64() - ms;
        });
        runs->Tick();
        return runs->GetRunState().crashLoop;
    };
    EXPECT_TRUE(ranFor(kCrashLoopOverMs - 1000));
    EXPECT_EQ(Text(*runs).rfind("Crash loop: 0 restarts", 0), 0u) << Text(*runs);
    EXPECT_FALSE(ranFor(kCrashLoopOverMs));
    EXPECT_EQ(Text(*runs), "Running for 1 min 0 s");
    EXPECT_TRUE(log.Has("runs: out of its crash loop (it has run 60 s)")) << log.Text();
}

// A program that exits 2 at once, restarted by its crash event without
// delay (and a floor of 20 ms, for many restarts in a few seconds): once it
// has ended three times, every look at it (its record in the report, as a
// report thread reads it meanwhile) says "Crash loop: N restarts, last exit
// 2", whatever it does at that moment. Its event-log entries (outside a
// service, lines of the log) are written once and then counted: the start,
// stop, restart and end of its first runs, then the counts at 10 and when
// its service stops.
TEST_F(ProgramStatesTest, AZeroDelayCrashLoopIsSeenAsSuchAtEveryLookAndWritesItsEntriesOnce) {
    LogCapture log(m_root / "log.txt");
    QuickLoops quick(20);
    Ref<Program> loop = Child("loop", "exit 2");
    RestartOnCrash(*loop, 0);
    Ref<Programs> programs = new Programs();
    programs->Add(loop);
    ASSERT_TRUE(programs->Start());
    ASSERT_TRUE(WaitFor([&] { return loop->GetRunState().crashLoop; }, 30000)) << log.Text();
    int looks = 0;
    std::vector<std::string> wrong;
    while (loop->GetRunState().starts < 60 && looks < 100000) {
        Ref<Daemon::ProcessStatuses> records = WithProgramStates(programs.Get(), nullptr);
        Ref<Kestrevane::ProcessStatus> r = (*records)[0];
        std::string text = Narrow(r->StateText);
        if (!r->CrashLoop || !std::regex_match(text, std::regex("Crash loop: \\d+ restarts, last exit 2")))
            wrong.push_back(text);
        ++looks;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    programs->StopAll();
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << looks << " looks, first: " << wrong.front();
    EXPECT_GE(loop->GetRunState().starts, 60u);
    EXPECT_EQ(log.Count("loop: in a crash loop (3 quick ends in a row)\n"), 1) << log.Text();
    // The entries of the first two runs, then none a run: the counts.
    EXPECT_EQ(log.Count("Event 0x60021000: loop|"), 2) << log.Text();
    // (and the stop at the end when it caught the program running)
    EXPECT_GE(log.Count("Event 0x60021003: loop\n"), 1) << log.Text();
    EXPECT_LE(log.Count("Event 0x60021003: loop\n"), 2) << log.Text();
    EXPECT_EQ(log.Count("Event 0x60021006: loop|"), 1) << log.Text();
    EXPECT_EQ(log.Count("Event 0xA0021004: loop|exit status 2\n"), 1) << log.Text();
    EXPECT_EQ(log.Count("Event 0xA0021007: loop|Exited with status 2|10|\n"), 1) << log.Text();
    EXPECT_TRUE(std::regex_search(log.Text(), std::regex("Event 0xA0021007: loop\\|Exited with status 2\\|\\d+\\|; its "
                                                         "service stops\n")))
        << log.Text();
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
