// The supervising thread and the program operations: start order and
// delays, the actions around starts and stops, schedules, pause, a crash
// seen within one step, and the end of the service.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <ctime>
#include <stdexcept>

#include "remote/StatusTypes.h"
#include "runner/Clock.h"
#include "runner/ProgramStates.h"
#include "runner/Supervision.h"
#include "tests/runner/SupervisionSupport.h"

using namespace Sprocklet;

namespace {

class Supervision : public ::testing::Test {
protected:
    // A test may change the supervision's cycle and the report's hand-over;
    // they are put back after its programs are stopped.
    void TearDown() override {
        if (m_programs) m_programs->StopAll();
        for (auto& p : m_started) Kill(p);
        SetSupervisionCycle(m_savedCycle);
        SetNextReportDue(0);
        SetStatusListWanted(true);
        SetQuietPassesByReport(false);
    }
    Ref<Program> Reporter(const std::string& tag, std::string* report) {
        *report = m_root / tag;
        Ref<Program> program = ChildProgram(Wide(tag), Wide("report " + *report));
        m_started.push_back(program);
        return program;
    }
    Ref<Events> EventsOf(Ref<Program> program) {
        if (!program->GetEvents()) program->SetEvents(new Events());
        return program->GetEvents();
    }
    TempRoot m_root;
    Journal m_journal;
    Ref<Programs> m_programs;
    std::vector<Ref<Program>> m_started;
    uint32_t m_savedCycle = GetSupervisionCycle();
};

}  // namespace

// Programs start in list order, each after its delay; the service's end
// stops the thread and then every program.
TEST_F(Supervision, ThreadStartsInOrderAndStopAllEndsEverything) {
    LogCapture log(m_root / "log.txt");
    std::string first, second;
    Ref<Program> a = Reporter("first", &first);
    Ref<Program> b = Reporter("second", &second);
    b->StartupDelay = 400;
    EventsOf(b)->Add(EventWith<Event::BeforeProcessStarts>(&m_journal, {"before second"}));
    EventsOf(b)->Add(EventWith<Event::AfterProcessStarts>(&m_journal, {"after second"}));
    m_programs = new Programs();
    m_programs->Add(a);
    m_programs->Add(b);
    ASSERT_TRUE(m_programs->Start());
    ASSERT_TRUE(WaitFor([&] { return Exists(first) && Exists(second); })) << log.Text();
    EXPECT_LT(log.Text().find("Event 0x60021000: first|"), log.Text().find("Event 0x60021000: second|"));
    ASSERT_TRUE(WaitFor([&] { return m_journal.Count("after second") == 1; }));
    auto delay = m_journal.TimeOf("after second") - m_journal.TimeOf("before second");
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count(), 400);

    // Running programs are not started again by later steps.
    ASSERT_TRUE(WaitForPasses(b, 2));
    EXPECT_EQ(log.Count("Event 0x60021000: "), 2);

    ASSERT_TRUE(m_programs->StopAll());
    EXPECT_FALSE(m_programs->HasThread());
    EXPECT_FALSE(a->GetProcess()->IsRunning());
    EXPECT_FALSE(b->GetProcess()->IsRunning());
    EXPECT_TRUE(Exists(first + ".term"));
    EXPECT_TRUE(Exists(second + ".term"));
    EXPECT_EQ(log.Count("Event 0x60021003: "), 2);
    m_programs = Ref<Programs>();
}

// A program that ends is seen by the very next step: its event holds and
// its action brings it back; with the thread, within one cycle.
TEST_F(Supervision, CrashSeenWithinOneStep) {
    LogCapture log(m_root / "log.txt");
    std::string report;
    Ref<Program> program = Reporter("crash", &report);
    EventsOf(program)->Add(new EndedEvent(&m_journal));
    program->Tick();  // the first start, then the events are checked
    ASSERT_TRUE(WaitFor([&] { return Exists(report); }));
    pid_t first = ChildReport::Read(report).Pid();
    m_journal.Clear();

    unlink(report.c_str());
    kill(first, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return !program->GetProcess()->IsRunning(); }));
    program->Tick();
    EXPECT_EQ(m_journal.Lines(), (std::vector<std::string>{"check ended", "start again"}));
    ASSERT_TRUE(WaitFor([&] { return Exists(report); }));
    pid_t second = ChildReport::Read(report).Pid();
    EXPECT_NE(second, first);

    // The same under the thread: the replacement runs (how soon, whatever
    // the cycle: CrashAndStopAreHandledBetweenPasses).
    m_programs = new Programs();
    m_programs->Add(program);
    SetStartPending(*program, false);
    ASSERT_TRUE(m_programs->Start());
    unlink(report.c_str());
    kill(second, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return Exists(report); })) << log.Text();
    EXPECT_NE(ChildReport::Read(report).Pid(), second);
}

// The thread does not wait for its next pass to see a crash: with the cycle
// lengthened to 30 s, a killed program is back within seconds, and a stop
// of the list ends the wait between passes at once.
TEST_F(Supervision, CrashAndStopAreHandledBetweenPasses) {
    LogCapture log(m_root / "log.txt");
    SetSupervisionCycle(30000);
    std::string report;
    Ref<Program> program = Reporter("between", &report);
    EventsOf(program)->Add(new EndedEvent(&m_journal));
    m_programs = new Programs();
    m_programs->Add(program);
    ASSERT_TRUE(m_programs->Start());
    ASSERT_TRUE(WaitFor([&] { return Exists(report); })) << log.Text();  // the first pass started it
    pid_t first = ChildReport::Read(report).Pid();

    for (pid_t killed : {first, pid_t(0)}) {
        if (!killed) {  // a second crash, of the replacement
            ASSERT_TRUE(WaitFor([&] { return Exists(report); }));
            killed = ChildReport::Read(report).Pid();
        }
        unlink(report.c_str());
        kill(killed, SIGKILL);
        // Back sooner than the next pass could bring it.
        ASSERT_TRUE(WaitFor([&] { return Exists(report); }, 10000)) << log.Text();
        EXPECT_NE(ChildReport::Read(report).Pid(), killed);
    }
    EXPECT_EQ(m_journal.Count("start again"), 2);

    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_programs->StopAll());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 10.0);
    EXPECT_FALSE(m_programs->HasThread());
    EXPECT_FALSE(program->GetProcess()->IsRunning());
    m_programs = Ref<Programs>();
}

// A program that ends without an event to bring it back stays ended.
TEST_F(Supervision, EndedProgramWithoutEventsStaysEnded) {
    LogCapture log(m_root / "log.txt");
    Ref<Program> program = ChildProgram(L"short", L"exit 3");
    m_started.push_back(program);
    program->Tick();
    ASSERT_TRUE(WaitFor([&] { return !program->GetProcess()->IsRunning(); }));
    for (int i = 0; i < 3; ++i) program->Tick();
    EXPECT_EQ(log.Count("Event 0x60021000: "), 1);
}

// Actions run in event order around the start and the stop; the start
// entry carries the name, command line, folder and process id.
TEST_F(Supervision, ActionsAroundStartAndStop) {
    LogCapture log(m_root / "log.txt");
    std::string report;
    Ref<Program> program = Reporter("acts", &report);
    program->GetProcess()->StartupPath = Wide(m_root.Path()).c_str();
    Ref<Events> events = EventsOf(program);
    events->Add(EventWith<Event::AfterProcessStops>(&m_journal, {"after stop"}));
    events->Add(EventWith<Event::BeforeProcessStarts>(&m_journal, {"before start 1", "before start 2"}));
    events->Add(EventWith<Event::BeforeProcessStops>(&m_journal, {"before stop"}));
    events->Add(EventWith<Event::BeforeProcessStarts>(&m_journal, {"before start 3"}));
    events->Add(EventWith<Event::AfterProcessStarts>(&m_journal, {"after start"}));

    program->Start();
    ASSERT_TRUE(WaitFor([&] { return Exists(report); }));
    pid_t pid = ChildReport::Read(report).Pid();
    EXPECT_TRUE(log.Has("Event 0x60021000: acts|" + ChildPath() + " report " + report + "|" + m_root.Path() + "|" +
                        std::to_string(pid)))
        << log.Text();
    program->Stop();
    EXPECT_EQ(m_journal.Lines(), (std::vector<std::string>{"before start 1", "before start 2", "before start 3",
                                                            "after start", "before stop", "after stop"}));
    EXPECT_TRUE(log.Has("Event 0x60021003: acts"));
    EXPECT_EQ(program->GetActionsFor("BeforeProcessStarts")->GetCount(), 3u);
    EXPECT_EQ(program->GetActionsFor("Crash")->GetCount(), 0u);
}

// A disabled program is never started, yet the end of the service still
// stops it with its entry and actions. A program without a process is
// neither started nor stopped.
TEST_F(Supervision, DisabledAndEmptyPrograms) {
    LogCapture log(m_root / "log.txt");
    std::string report;
    Ref<Program> program = Reporter("off", &report);
    program->Enabled = false;
    EventsOf(program)->Add(EventWith<Event::BeforeProcessStarts>(&m_journal, {"before start"}));
    EventsOf(program)->Add(EventWith<Event::BeforeProcessStops>(&m_journal, {"before stop"}));
    for (int i = 0; i < 3; ++i) program->Tick();
    EXPECT_FALSE(program->GetProcess()->IsRunning());
    EXPECT_FALSE(Exists(report));
    EXPECT_TRUE(program->Stop());
    EXPECT_TRUE(log.Has("Event 0x60021003: off"));
    EXPECT_EQ(m_journal.Lines(), (std::vector<std::string>{"before stop"}));

    Ref<Program> empty = new Program();
    empty->Tick();
    EXPECT_FALSE(empty->Stop());
    EXPECT_FALSE(empty->Pause());
}

// Pausing the service suspends every program with a process; a start of a
// paused program only resumes it.
TEST_F(Supervision, PauseAllAndResume) {
    LogCapture log(m_root / "log.txt");
    std::string first, second;
    Ref<Program> a = Reporter("pa", &first);
    Ref<Program> b = Reporter("pb", &second);
    m_programs = new Programs();
    m_programs->Add(a);
    m_programs->Add(b);
    m_programs->Add(new Program());
    ASSERT_TRUE(m_programs->Start());
    ASSERT_TRUE(WaitFor([&] { return Exists(first) && Exists(second); }));
    ASSERT_TRUE(m_programs->PauseAll());
    EXPECT_EQ(log.Count("Event 0x60021001: "), 2);
    pid_t pa = ChildReport::Read(first).Pid(), pb = ChildReport::Read(second).Pid();
    EXPECT_TRUE(WaitFor([&] { return ProcState(pa) == 'T' && ProcState(pb) == 'T'; }));
    ASSERT_TRUE(WaitForPasses(b, 2));  // steps go on, nothing restarts
    EXPECT_EQ(log.Count("Event 0x60021000: "), 2);

    a->Start();
    b->Start();
    EXPECT_EQ(log.Count("Event 0x60021002: "), 2);
    EXPECT_TRUE(WaitFor([&] { return ProcState(pa) != 'T' && ProcState(pb) != 'T'; }));
    EXPECT_EQ(log.Count("Event 0x60021000: "), 2);
}

namespace {
time_t g_now = 0;
time_t TestNow() { return g_now; }

// Today's local midnight plus the seconds.
time_t LocalTime(int64_t seconds) {
    time_t now = time(nullptr);
    struct tm fields;
    localtime_r(&now, &fields);
    fields.tm_hour = fields.tm_min = fields.tm_sec = 0;
    fields.tm_isdst = -1;
    return mktime(&fields) + seconds;
}
}  // namespace

// Schedules hold back the start (and the events) until their window opens,
// stop the program when it closes, and start it again in the next window.
TEST_F(Supervision, SchedulesStartAndStop) {
    LogCapture log(m_root / "log.txt");
    Clock::Source previous = Clock::SetSource(TestNow);
    std::string report;
    Ref<Program> program = Reporter("sched", &report);
    EventsOf(program)->Add(new EndedEvent(&m_journal));
    Ref<Schedules> schedules = new Schedules();
    Ref<Schedule::Daily> daily = new Schedule::Daily();
    daily->StartTime = CTime(3 * 3600);
    daily->EndTime = CTime(4 * 3600);
    schedules->Add(daily);
    program->SetSchedules(schedules);

    g_now = LocalTime(2 * 3600);
    program->Tick();
    EXPECT_FALSE(program->GetProcess()->IsRunning());
    EXPECT_TRUE(m_journal.Lines().empty()) << "no event check outside the window";

    g_now = LocalTime(3 * 3600 + 1800);
    program->Tick();
    ASSERT_TRUE(WaitFor([&] { return Exists(report); }));
    EXPECT_FALSE(program->IsStartPending());

    g_now = LocalTime(4 * 3600 + 1800);
    program->Tick();
    EXPECT_FALSE(program->GetProcess()->IsRunning());
    EXPECT_TRUE(program->IsStartPending());
    EXPECT_TRUE(log.Has("Event 0x60021003: sched"));

    unlink(report.c_str());
    g_now = LocalTime(86400 + 3 * 3600 + 1800);
    program->Tick();
    EXPECT_TRUE(WaitFor([&] { return Exists(report); })) << "started again in the next window";
    Clock::SetSource(previous);
}

// An exception in a pass abandons that pass only.
TEST_F(Supervision, ExceptionAbandonsOnlyThePass) {
    std::string report;
    Ref<Program> program = Reporter("throws", &report);
    int throws = 0;
    Ref<Event::BeforeProcessStarts> event = new Event::BeforeProcessStarts();
    event->Add(new RecordingAction(&m_journal, "before", [&](Ref<Program>) {
        if (throws++ == 0) throw 1;
    }));
    EventsOf(program)->Add(event);
    m_programs = new Programs();
    m_programs->Add(program);
    ASSERT_TRUE(m_programs->Start());
    // The first start throws before the process starts and leaves the start
    // pending; the next pass starts it.
    EXPECT_TRUE(WaitFor([&] { return Exists(report); }));
    EXPECT_EQ(m_journal.Count("before"), 2);
}

namespace {
// An event whose checks throw while it is broken: its first checks (as many
// as told), and later ones while m_broken is set.
class BrokenCheck : public AbstractEvent {
public:
    explicit BrokenCheck(int first) : m_left(first) {}
    int32_t Check(Ref<Program>) override {
        ++m_checks;
        if (m_broken || m_left.fetch_sub(1) > 0) throw std::runtime_error("the check broke");
        return 0;
    }
    std::atomic<int> m_checks{0};
    std::atomic<int> m_left;
    std::atomic<bool> m_broken{false};
};
}  // namespace

// A pass that fails is abandoned, and the next one follows a cycle later:
// its reason goes to the log once while the failure lasts, and once more
// when it comes back after a pass went through.
TEST_F(Supervision, AFailingPassIsLoggedOnceWhileItLasts) {
    LogCapture log(m_root / "log.txt");
    SetSupervisionCycle(100);
    std::string report;
    Ref<Program> program = Reporter("failing", &report);
    Ref<BrokenCheck> check = new BrokenCheck(4);
    EventsOf(program)->Add(check);
    m_programs = new Programs();
    m_programs->Add(program);
    ASSERT_TRUE(m_programs->Start());
    const std::string line = "A pass over the programs was abandoned: the check broke, ignoring\n";
    // Four passes fail, then they go through (the first started the program
    // before its check).
    ASSERT_TRUE(WaitFor([&] { return check->m_checks >= 6; })) << log.Text();
    // The program was started; it writes its report when it gets to run.
    EXPECT_TRUE(WaitFor([&] { return Exists(report); }));
    EXPECT_EQ(log.Count(line), 1) << log.Text();
    // Broken again for some passes: one line more.
    check->m_broken = true;
    int before = check->m_checks;
    ASSERT_TRUE(WaitFor([&] { return check->m_checks >= before + 3; })) << log.Text();
    check->m_broken = false;
    EXPECT_EQ(log.Count(line), 2) << log.Text();
    ASSERT_TRUE(m_programs->StopAll());
    m_programs = Ref<Programs>();
}

// Every cycle hands the current service one record per program: the figures
// of a running process, an empty record otherwise.
TEST_F(Supervision, StatusRecordsPerCycle) {
    Ref<Settings> settings = new Settings();
    settings->DesktopInteract = false;
    Ref<Daemon> daemon = CurrentService(settings);
    std::string report;
    Ref<Program> running = Reporter("status", &report);
    running->GetProcess()->AffinityMask = 0x1;
    Ref<Program> ended = ChildProgram(L"ended", L"exit 0");
    m_started.push_back(ended);
    m_programs = new Programs();
    m_programs->Add(running);
    m_programs->Add(ended);
    m_programs->Add(new Program());
    ASSERT_TRUE(m_programs->Start());
    ASSERT_TRUE(WaitFor([&] { return Exists(report); }));
    pid_t pid = ChildReport::Read(report).Pid();

    // A record of the running process comes from the second pass at the
    // earliest, the first having started both; the ended one's process may
    // still be on its way out then (a slow machine): a later pass is awaited.
    Ref<Daemon::ProcessStatuses> statuses;
    ASSERT_TRUE(WaitFor([&] {
        statuses = daemon->GetProcessStatuses();
        return statuses && statuses->GetCount() == 3 && (*statuses)[0]->ProcessId != 0 &&
               (*statuses)[1]->ProcessId == 0;
    }));
    Ref<Kestrevane::ProcessStatus> first = (*statuses)[0];
    EXPECT_EQ(static_cast<pid_t>(first->ProcessId), pid);
    EXPECT_TRUE(first->Name.IsEmpty());
    EXPECT_EQ(first->AffinityMask, 1u);
    EXPECT_GT(first->Memory, 0u);
    EXPECT_GE(first->NumberOfThreads, 1u);
    EXPECT_GT(first->CreateTime, 0u);
    for (uint32_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*statuses)[i]->ProcessId, 0u);
        EXPECT_EQ((*statuses)[i]->Memory, 0u);
    }
    EXPECT_FALSE(RunnerState::ProcessorCounterOf(*ended->GetProcess())) << "the counters of an ended process are dropped";
    m_programs->StopAll();
    m_programs = Ref<Programs>();
}

// The records are built for the report that comes before the next pass
// only; the counters are sampled at every pass all the same, so the
// processor share keeps its samples a cycle apart.
TEST_F(Supervision, ListBuiltForTheNextReportWhileEveryPassSamples) {
    SetSupervisionCycle(100);
    Ref<Settings> settings = new Settings();
    settings->DesktopInteract = false;
    Ref<Daemon> daemon = CurrentService(settings);
    std::string report;
    Ref<Program> program = Reporter("due", &report);
    m_programs = new Programs();
    m_programs->Add(program);
    ASSERT_TRUE(m_programs->Start());
    ASSERT_TRUE(WaitFor([&] { return Exists(report); }));
    pid_t pid = ChildReport::Read(report).Pid();
    ASSERT_TRUE(WaitFor([&] {
        Ref<Daemon::ProcessStatuses> statuses = daemon->GetProcessStatuses();
        return statuses && statuses->GetCount() == 1 && static_cast<pid_t>((*statuses)[0]->ProcessId) == pid;
    }));

    // The next report a minute away: passes sample, and hand nothing over.
    SetNextReportDue(GetTickCount64() + 60000);
    ASSERT_TRUE(WaitForPasses(program, 2));  // a pass under way has ended
    Ref<Daemon::ProcessStatuses> held = new Daemon::ProcessStatuses();
    daemon->SetProcessStatuses(held);
    Ref<Sprocklet::Process> process = program->GetProcess();
    auto counter = [&] { return ProcessorCounterOf(process); };
    ASSERT_TRUE(counter());
    counter()->Clear();
    ASSERT_TRUE(WaitFor([&] { return counter() && counter()->GetCount() >= 3; }))
        << "every pass samples the running process";
    EXPECT_EQ(daemon->GetProcessStatuses().Get(), held.Get());

    // A report due before the next pass gets its list from this one.
    SetNextReportDue(GetTickCount64() + 20);
    ASSERT_TRUE(WaitFor([&] { return daemon->GetProcessStatuses().Get() != held.Get(); }));
    Ref<Daemon::ProcessStatuses> fresh = daemon->GetProcessStatuses();
    ASSERT_EQ(fresh->GetCount(), 1u);
    EXPECT_EQ(static_cast<pid_t>((*fresh)[0]->ProcessId), pid);
    EXPECT_GT((*fresh)[0]->Memory, 0u);

    // A time already past (a report that is late) has every pass build one.
    SetNextReportDue(1);
    for (int i = 0; i < 2; ++i) {
        Ref<Daemon::ProcessStatuses> last = daemon->GetProcessStatuses();
        ASSERT_TRUE(WaitFor([&] { return daemon->GetProcessStatuses().Get() != last.Get(); }));
    }
    ASSERT_TRUE(m_programs->StopAll());
    m_programs = Ref<Programs>();
}

// While no report reads the status list (its server cannot be reached) the
// passes leave it alone; a report that reaches the server again gets a
// fresh list at once, not at the next pass, with the process that runs now.
TEST_F(Supervision, StatusListOnlyWhileWantedAndRefreshedAtOnce) {
    EXPECT_FALSE(RefreshStatusList(nullptr, 100)) << "no programs: nothing to wait for";
    EXPECT_TRUE(IsStatusListWanted());

    SetSupervisionCycle(100);
    Ref<Settings> settings = new Settings();
    settings->DesktopInteract = false;
    Ref<Daemon> daemon = CurrentService(settings);
    std::string report;
    Ref<Program> program = Reporter("wanted", &report);
    EventsOf(program)->Add(new EndedEvent(&m_journal));
    m_programs = new Programs();
    m_programs->Add(program);
    ASSERT_TRUE(m_programs->Start());
    ASSERT_TRUE(WaitFor([&] { return Exists(report); }));
    pid_t first = ChildReport::Read(report).Pid();
    auto listed = [&](pid_t pid) {
        Ref<Daemon::ProcessStatuses> statuses = daemon->GetProcessStatuses();
        return statuses && statuses->GetCount() == 1 && static_cast<pid_t>((*statuses)[0]->ProcessId) == pid;
    };
    ASSERT_TRUE(WaitFor([&] { return listed(first); }));

    // The passes check the running program (its event writes every check to
    // the journal): until count more have, and until one has since its last
    // start.
    auto passes = [&](int count) {
        int from = m_journal.Count("check running");
        return WaitFor([&] { return m_journal.Count("check running") >= from + count; });
    };
    auto checkedSinceStart = [&](int ms) {
        return WaitFor([&] {
            std::vector<std::string> lines = m_journal.Lines();
            auto start = std::find(lines.rbegin(), lines.rend(), "start again");
            return std::find(lines.rbegin(), start, "check running") != start;
        }, ms);
    };
    auto restarted = [&](pid_t pid) {
        unlink(report.c_str());
        kill(pid, SIGKILL);
        return WaitFor([&] { return Exists(report) && ChildReport::Read(report).Pid() != pid; });
    };

    // Not wanted: passes go on (a crash is still handled) but hand nothing over.
    SetStatusListWanted(false);
    ASSERT_TRUE(passes(2));  // a pass under way has ended
    Ref<Daemon::ProcessStatuses> held = new Daemon::ProcessStatuses();
    daemon->SetProcessStatuses(held);
    ASSERT_TRUE(restarted(first));
    pid_t second = ChildReport::Read(report).Pid();
    ASSERT_TRUE(passes(3));
    EXPECT_EQ(daemon->GetProcessStatuses().Get(), held.Get());

    // The next pass 30 s away: the fresh list comes from the request, long
    // before it. A pass with the long cycle has begun once the program,
    // ended and started again by its step, has been checked by a pass (the
    // pass that comes after a step on the short cycle; on the long one, if
    // a pass began between the change and the end).
    SetSupervisionCycle(30000);
    ASSERT_TRUE(restarted(second));
    pid_t third = ChildReport::Read(report).Pid();
    ASSERT_TRUE(checkedSinceStart(45000));
    EXPECT_EQ(daemon->GetProcessStatuses().Get(), held.Get());
    ASSERT_TRUE(RefreshStatusList(m_programs.Get(), 10000));
    EXPECT_TRUE(IsStatusListWanted());
    ASSERT_TRUE(listed(third));
    Ref<Kestrevane::ProcessStatus> record = (*daemon->GetProcessStatuses())[0];
    EXPECT_GT(record->Memory, 0u);
    EXPECT_GT(record->CreateTime, 0u);

    ASSERT_TRUE(m_programs->StopAll());
    EXPECT_FALSE(RefreshStatusList(m_programs.Get(), 100)) << "a stopped thread is not waited for";
    m_programs = Ref<Programs>();
}

// What makes a program want a pass every cycle, and what leaves it to the
// quiet passes: a program that simply runs, with its crash and start and
// stop events, has nothing a pass can do but sample it.
TEST_F(Supervision, WhichProgramsWantAPassEveryCycle) {
    LogCapture log(m_root / "log.txt");
    std::string report;
    Ref<Program> program = Reporter("wants", &report);
    EXPECT_TRUE(WantsEveryCycle(*program)) << "a program still to start";
    program->Tick();
    ASSERT_TRUE(WaitFor([&] { return Exists(report); }));
    pid_t pid = ChildReport::Read(report).Pid();
    EXPECT_FALSE(WantsEveryCycle(*program)) << "a program that runs";

    Ref<Event::Crash> crash = new Event::Crash();
    crash->Add(Ref<AbstractEventAction>(new Action::Restart()));
    EventsOf(program)->Add(crash);
    EventsOf(program)->Add(EventWith<Event::BeforeProcessStarts>(&m_journal, {"before start"}));
    EventsOf(program)->Add(EventWith<Event::AfterProcessStarts>(&m_journal, {"after start"}));
    EventsOf(program)->Add(EventWith<Event::BeforeProcessStops>(&m_journal, {"before stop"}));
    EventsOf(program)->Add(EventWith<Event::AfterProcessStops>(&m_journal, {"after stop"}));
    EXPECT_FALSE(WantsEveryCycle(*program)) << "crash, start and stop events";
    Ref<Events> quiet = program->GetEvents();
    auto only = [&](Ref<AbstractEvent> event) {
        Ref<Events> events = new Events();
        events->Add(event);
        program->SetEvents(events);
    };

    struct Row {
        const char* name;
        std::function<void()> set, undo;
    } rows[] = {
        {"a processor event", [&] { only(new Event::HighCPU()); }, [&] { program->SetEvents(quiet); }},
        {"a memory event", [&] { only(new Event::HighMemory()); }, [&] { program->SetEvents(quiet); }},
        {"an event of a kind of its own", [&] { only(new EndedEvent(&m_journal)); },
         [&] { program->SetEvents(quiet); }},
        {"a schedule", [&] { program->SetSchedules(new Schedules()); },
         [&] { program->SetSchedules(Ref<Schedules>()); }},
        {"pop-up rules", [&] { program->SetPopups(new Popups()); }, [&] { program->SetPopups(Ref<Popups>()); }},
        {"a start pending", [&] { SetStartPending(*program, true); }, [&] { SetStartPending(*program, false); }},
        {"disabled", [&] { program->Enabled = false; }, [&] { program->Enabled = true; }},
        {"paused", [&] { program->Pause(); }, [&] { program->Start(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.set();
        EXPECT_TRUE(WantsEveryCycle(*program));
        row.undo();
        EXPECT_FALSE(WantsEveryCycle(*program));
    }

    // Ended (its crash event's restart still to come), and without a process.
    kill(pid, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return !program->GetProcess()->IsRunning(); }));
    EXPECT_TRUE(WantsEveryCycle(*program));
    Ref<Program> empty = new Program();
    SetStartPending(*empty, false);
    EXPECT_TRUE(WantsEveryCycle(*empty));
}

// A quiet pass comes just before the next report, or just before the one
// after it when the pass at start served that one; never sooner than one
// cycle on, and two cycles on when it cannot be placed so (no report reads
// the list, no report time known, a report long overdue).
TEST(SupervisionTiming, QuietPassesComeJustBeforeTheReport) {
    struct Row {
        const char* name;
        bool wanted;
        uint64_t reportDue;
        uint32_t interval;
        uint64_t due;  // the pass at 10000, cycle 500
    } rows[] = {
        {"no report reads the list", false, 10700, 1000, 11000},
        {"no report time known", true, 0, 1000, 11000},
        {"the report comes between one and two cycles on", true, 10700, 1000, 10650},
        {"just two cycles on", true, 11000, 1000, 10950},
        {"a little later than two cycles (the report's timer drifts)", true, 11040, 1000, 10990},
        {"much later than two cycles", true, 11400, 1000, 11000},
        {"this pass served it: the one after", true, 10020, 1000, 10970},
        {"this pass served it, the next is later than two cycles", true, 10300, 1000, 11000},
        {"the interval unknown: two cycles", true, 10020, 0, 10970},
        {"long overdue", true, 2000, 1000, 11000},
        {"a report time before the lead", true, 30, 1000, 11000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(QuietPassDue(10000, 500, row.wanted, row.reportDue, row.interval), row.due);
    }
}

// A runner whose program simply runs passes every other cycle, yet a crash
// is restarted at once by its crash event's restart action, not at the next
// pass; the records still come, with the processor share over the last
// second.
TEST_F(Supervision, QuietPassesSampleHalfAsOftenAndACrashIsRestartedAtOnce) {
    LogCapture log(m_root / "log.txt");
    SetSupervisionCycle(100);
    SetNextReportDue(0);
    Ref<Settings> settings = new Settings();
    settings->DesktopInteract = false;
    Ref<Daemon> daemon = CurrentService(settings);
    std::string report = m_root / "spin";
    Ref<Program> program = ChildProgram(L"spin", Wide("spin " + report));
    m_started.push_back(program);
    Ref<Event::Crash> crash = new Event::Crash();
    crash->Add(Ref<AbstractEventAction>(new Action::Restart()));
    EventsOf(program)->Add(crash);
    m_programs = new Programs();
    m_programs->Add(program);
    ASSERT_TRUE(m_programs->Start());
    ASSERT_TRUE(WaitFor([&] { return Exists(report); })) << log.Text();
    pid_t first = ChildReport::Read(report).Pid();

    // The busy program's share over the last second: more than nothing, at
    // most one processor of the computer's.
    float share = 0.0f;
    ASSERT_TRUE(WaitFor([&] {
        Ref<Daemon::ProcessStatuses> statuses = daemon->GetProcessStatuses();
        if (!statuses || statuses->GetCount() != 1 || static_cast<pid_t>((*statuses)[0]->ProcessId) != first)
            return false;
        share = (*statuses)[0]->Cpu;
        return share > 0.0f;
    }, 30000));
    EXPECT_LE(share, 1.1f / static_cast<float>(sysconf(_SC_NPROCESSORS_ONLN)));

    // Each pass hands over a list (no report time is known): a pass is a
    // new list. Passes come 200 ms apart, late perhaps, never early: five
    // more take at least four intervals, 800 ms (less a little for the
    // clock's steps). A list missed because the test ran late only makes
    // that longer.
    auto lists = [&](int count) {
        Ref<Daemon::ProcessStatuses> last = daemon->GetProcessStatuses();
        for (int seen = 0; seen < count;) {
            if (!WaitFor([&] { return daemon->GetProcessStatuses().Get() != last.Get(); })) return false;
            last = daemon->GetProcessStatuses();
            ++seen;
        }
        return true;
    };
    auto from = std::chrono::steady_clock::now();
    ASSERT_TRUE(lists(5));
    EXPECT_GE(std::chrono::steady_clock::now() - from, std::chrono::milliseconds(4 * 200 - 50))
        << "quiet passes came sooner than every other cycle";

    // With the cycle at 30 s the next quiet pass is a minute away: a crash
    // is restarted by the step it brings. A pass with the long cycle has
    // begun once a pass lists the process that a step started after the
    // change (the pass that follows it on the short cycle; on the long one,
    // if a pass began between the change and the end).
    SetSupervisionCycle(30000);
    auto restarted = [&](pid_t pid, int ms) {
        unlink(report.c_str());
        kill(pid, SIGKILL);
        return WaitFor([&] { return Exists(report) && ChildReport::Read(report).Pid() != pid; }, ms);
    };
    ASSERT_TRUE(restarted(first, 20000)) << log.Text();
    pid_t second = ChildReport::Read(report).Pid();
    ASSERT_TRUE(WaitFor([&] {
        Ref<Daemon::ProcessStatuses> statuses = daemon->GetProcessStatuses();
        return statuses && statuses->GetCount() == 1 && static_cast<pid_t>((*statuses)[0]->ProcessId) == second;
    }, 70000));
    EXPECT_TRUE(restarted(second, 20000)) << "not by its step: " << log.Text();

    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_programs->StopAll());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 10.0);
    m_programs = Ref<Programs>();
}

namespace {
// An event that, at its first check, kills the program's process and waits
// until the runner sees it ended: the process ends while its step runs.
class KillsOnceEvent : public AbstractEvent {
public:
    int32_t Check(Ref<Program> program) override {
        if (m_killed) return 0;
        Ref<Sprocklet::Process> process = program->GetProcess();
        if (!process->IsRunning()) return 0;
        m_killed = static_cast<pid_t>(RunnerState::ProcessObjectOf(*process)->GetProcessId());
        kill(m_killed, SIGKILL);
        WaitFor([&] { return !process->IsRunning(); }, 10000);
        return 0;
    }
    std::atomic<pid_t> m_killed{0};
};
}  // namespace

// A process that ends while its own step runs, after the step has looked at
// it, is stepped by the wait at once: with the next pass 30 s away, its
// crash event's restart comes within seconds.
TEST_F(Supervision, AProcessThatEndsDuringItsStepIsSteppedAtOnce) {
    LogCapture log(m_root / "log.txt");
    SetSupervisionCycle(30000);
    std::string report;
    Ref<Program> program = Reporter("during", &report);
    Ref<Event::Crash> crash = new Event::Crash();
    crash->Add(Ref<AbstractEventAction>(new Action::Restart()));
    EventsOf(program)->Add(crash);
    Ref<KillsOnceEvent> killer = new KillsOnceEvent();
    EventsOf(program)->Add(killer);
    m_programs = new Programs();
    m_programs->Add(program);
    ASSERT_TRUE(m_programs->Start());  // the first pass starts it, and its step kills it
    ASSERT_TRUE(WaitFor([&] { return killer->m_killed != 0; }, 20000)) << log.Text();
    ASSERT_TRUE(WaitFor([&] { return Exists(report) && ChildReport::Read(report).Pid() != killer->m_killed; },
                        20000))
        << log.Text();
    ASSERT_TRUE(m_programs->StopAll());
    m_programs = Ref<Programs>();
}

// With the report making the quiet passes, the supervising thread of a
// program that simply runs makes none of its own: each of the report's
// passes samples the program once and hands a fresh list over. A crash is
// still restarted at once, after which the report's passes go on with the
// new process; a program that is paused (here without waking the thread)
// has the report's pass ask for the supervising thread's passes, which then
// come on the cycle again. Without the report's passes the thread makes
// them all, as before.
TEST_F(Supervision, TheReportMakesTheQuietPassesAndACrashIsStillRestartedAtOnce) {
    LogCapture log(m_root / "log.txt");
    SetSupervisionCycle(2000);  // its own passes, if it made any, 40 s apart
    Ref<Settings> settings = new Settings();
    settings->DesktopInteract = false;
    Ref<Daemon> daemon = CurrentService(settings);
    std::string report;
    Ref<Program> program = Reporter("byreport", &report);
    Ref<Event::Crash> crash = new Event::Crash();
    crash->Add(Ref<AbstractEventAction>(new Action::Restart()));
    EventsOf(program)->Add(crash);
    m_programs = new Programs();
    m_programs->Add(program);
    EXPECT_FALSE(ReportQuietPass(m_programs.Get(), true)) << "not left to the report: the thread makes them";
    SetQuietPassesByReport(true);
    ASSERT_TRUE(m_programs->Start());
    ASSERT_TRUE(WaitFor([&] { return Exists(report); })) << log.Text();
    pid_t first = ChildReport::Read(report).Pid();
    auto listed = [&](pid_t pid) {
        Ref<Daemon::ProcessStatuses> statuses = daemon->GetProcessStatuses();
        return statuses && statuses->GetCount() == 1 && static_cast<pid_t>((*statuses)[0]->ProcessId) == pid &&
               (*statuses)[0]->Memory > 0;
    };

    // Left to the report once the program runs (after the thread's second pass).
    ASSERT_TRUE(WaitFor([&] { return ReportQuietPass(m_programs.Get(), true); }, 30000));
    Ref<Sprocklet::Process> process = program->GetProcess();
    auto counter = [&] { return ProcessorCounterOf(process); };
    ASSERT_TRUE(counter());
    counter()->Clear();
    for (int i = 0; i < 3; ++i) {
        Ref<Daemon::ProcessStatuses> held = new Daemon::ProcessStatuses();
        daemon->SetProcessStatuses(held);
        ASSERT_TRUE(ReportQuietPass(m_programs.Get(), true));
        EXPECT_NE(daemon->GetProcessStatuses().Get(), held.Get());
        EXPECT_TRUE(listed(first));
    }
    // The point: a while with passes of the report only (as between
    // reports), in which the thread makes none of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    EXPECT_EQ(counter()->GetCount(), 3u) << "a sample for each of the report's passes, none of the thread's own";
    // A pass of a report that cannot reach its server samples nothing.
    ASSERT_TRUE(ReportQuietPass(m_programs.Get(), false));
    EXPECT_EQ(counter()->GetCount(), 3u);

    // A crash: restarted at once, and the report's passes go on with the new process.
    unlink(report.c_str());
    kill(first, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return Exists(report); })) << log.Text();
    pid_t second = ChildReport::Read(report).Pid();
    ASSERT_NE(second, first);
    ASSERT_TRUE(WaitFor([&] { return ReportQuietPass(m_programs.Get(), true) && listed(second); }));

    // Paused without a word to the thread: the report's pass asks for its
    // passes, which stay with it while the program is paused.
    program->Pause();
    ASSERT_TRUE(WaitFor([&] { return !ReportQuietPass(m_programs.Get(), true); }));
    ASSERT_TRUE(WaitForPasses(program, 1)) << "the thread's own pass";
    EXPECT_FALSE(ReportQuietPass(m_programs.Get(), true));
    program->Start();  // resumed: quiet again, the passes go back to the report
    ASSERT_TRUE(WaitFor([&] { return ReportQuietPass(m_programs.Get(), true); }, 30000));

    ASSERT_TRUE(m_programs->StopAll());
    EXPECT_FALSE(ReportQuietPass(m_programs.Get(), true)) << "a stopped thread leaves nothing to the report";
    m_programs = Ref<Programs>();
}

namespace {
// A crash event (one of the quiet kinds) whose kind cannot be told while it
// is broken.
class UntellableCrash : public Event::Crash {
public:
    const char* GetClassName() const override {
        if (m_broken) throw std::runtime_error("the event's kind cannot be told");
        return Event::Crash::GetClassName();
    }
    std::atomic<bool> m_broken{false};
};
}  // namespace

// A report's pass that fails is abandoned (the report goes with the list
// held), and its reason goes to the log once while the failure lasts, and
// once more when it comes back after a pass went through.
TEST_F(Supervision, AFailingReportPassIsLoggedOnceWhileItLasts) {
    LogCapture log(m_root / "log.txt");
    SetSupervisionCycle(2000);  // the thread's own passes, once left to the report, 2 minutes apart
    Ref<Settings> settings = new Settings();
    settings->DesktopInteract = false;
    Ref<Daemon> daemon = CurrentService(settings);
    std::string report;
    Ref<Program> program = Reporter("reportfails", &report);
    Ref<UntellableCrash> crash = new UntellableCrash();
    EventsOf(program)->Add(crash);
    m_programs = new Programs();
    m_programs->Add(program);
    SetQuietPassesByReport(true);
    ASSERT_TRUE(m_programs->Start());
    ASSERT_TRUE(WaitFor([&] { return Exists(report); })) << log.Text();
    ASSERT_TRUE(WaitFor([&] { return ReportQuietPass(m_programs.Get(), true); }, 30000));

    const std::string line =
        "The report's pass over the programs was abandoned: the event's kind cannot be told, ignoring\n";
    struct Row {
        const char* name;
        bool broken;
        bool made;  // the pass made, its list handed over
        int lines;
    } rows[] = {
        {"broken: abandoned, and logged", true, false, 1},
        {"still broken: not logged again", true, false, 1},
        {"mended: the pass is made", false, true, 1},
        {"broken again after a pass went through: logged again", true, false, 2},
        {"mended again", false, true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ref<Daemon::ProcessStatuses> held = new Daemon::ProcessStatuses();
        daemon->SetProcessStatuses(held);
        crash->m_broken = row.broken;
        EXPECT_EQ(ReportQuietPass(m_programs.Get(), true), row.made);
        crash->m_broken = false;
        EXPECT_EQ(daemon->GetProcessStatuses().Get() != held.Get(), row.made);
        EXPECT_EQ(log.Count(line), row.lines) << log.Text();
    }
    ASSERT_TRUE(m_programs->StopAll());
    m_programs = Ref<Programs>();
}

// A report that stops making its passes (held up by its server) leaves them
// to the supervising thread again once the grace of some cycles is over:
// the program is sampled without a report's pass.
TEST_F(Supervision, PassesLeftToAReportThatStopsComingAreMadeByTheThreadAgain) {
    SetSupervisionCycle(100);  // the grace is then some seconds
    Ref<Settings> settings = new Settings();
    settings->DesktopInteract = false;
    Ref<Daemon> daemon = CurrentService(settings);
    std::string report;
    Ref<Program> program = Reporter("heldup", &report);
    m_programs = new Programs();
    m_programs->Add(program);
    SetQuietPassesByReport(true);
    ASSERT_TRUE(m_programs->Start());
    ASSERT_TRUE(WaitFor([&] { return Exists(report); }));
    ASSERT_TRUE(WaitFor([&] { return ReportQuietPass(m_programs.Get(), true); }, 30000));
    Ref<Sprocklet::Process> process = program->GetProcess();
    auto counter = [&] { return ProcessorCounterOf(process); };
    ASSERT_TRUE(counter());
    counter()->Clear();
    ASSERT_TRUE(WaitFor([&] { return counter()->GetCount() > 0; }, 60000)) << "the thread's own pass";
    ASSERT_TRUE(m_programs->StopAll());
    m_programs = Ref<Programs>();
}
