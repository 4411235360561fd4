// Events of a program: the turn of actions, and the crash, processor and
// memory checks on real child processes (a sleeper, a busy loop, a growing
// allocation).
#include <sys/sysinfo.h>

#include <filesystem>
#include <fstream>

#include "EventsSupport.h"
#include "platform/errors.h"
#include "platform/sysinfo.h"
#include "tests/support/TempDir.h"

using namespace events_test;

namespace {

constexpr int32_t kNotFired = 0;
constexpr int32_t kFired = 1;
constexpr int32_t kNotApplicable = 2;

const wchar_t* const kSleeper = L"/bin/sleep 60";
// Spends a little processor time, then waits: a process whose processor
// time still reads 0 gives the history nothing to measure.
const wchar_t* const kIdlePython = L"/usr/bin/python3 -c \"import time; sum(range(3000000)); time.sleep(60)\"";
const wchar_t* const kBusyLoop = L"/bin/sh -c \"while :; do :; done\"";
// Grows to about 320 MB in 20 steps, then waits.
const wchar_t* const kGrower =
    L"/usr/bin/python3 -c \"import time; c=[]; [(c.append(bytes([1])*(16<<20)), time.sleep(0.05)) for i in "
    L"range(20)]; time.sleep(60)\"";

// Kills the program's process when the test ends, however it ends.
struct ChildGuard {
    Ref<Program> program;
    ~ChildGuard() { KillChild(program); }
};

// An event of the given kind with recording actions named by the letters.
template <class E>
Ref<E> EventWith(const char* names, std::vector<std::string>* log) {
    Ref<E> event = new E();
    for (const char* n = names; *n; ++n) event->Add(Ref<AbstractEventAction>(new RecordingAction(std::string(1, *n), log)));
    return event;
}

// Checks every 250 ms until the answer is wanted or the time is up; the
// answers seen, in order.
// The checks come 600 ms apart: the history holds three records per second
// of the window, so they must be spread wider than the 500 ms step of the
// supervision for a 2-second window to be spanned.
std::vector<int32_t> CheckUntil(AbstractEvent& event, const Ref<Program>& program, int32_t wanted, int milliseconds) {
    std::vector<int32_t> answers;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        answers.push_back(event.Check(program));
        if (answers.back() == wanted) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    return answers;
}

TEST(EventTurn, RunsTheActionsInTurnAndWraps) {
    std::vector<std::string> log;
    Ref<Event::Crash> event = EventWith<Event::Crash>("ABC", &log);
    Ref<Program> program = MakeProgram();
    EXPECT_EQ(event->GetLastAction(), -1);
    for (int i = 0; i < 4; ++i) event->Fire(program);
    EXPECT_EQ(log, (std::vector<std::string>{"A:run", "B:run", "C:run", "A:run"}));
    EXPECT_EQ(event->GetLastAction(), 0);
    EXPECT_EQ(event->GetNextAction(), 1);

    // A reset from outside (a start the event did not make) starts over,
    // undoing every action in list order.
    log.clear();
    event->Reset(Ref<Program>());
    event->Fire(program);
    EXPECT_EQ(log, (std::vector<std::string>{"A:undo<empty>", "B:undo<empty>", "C:undo<empty>", "A:run"}));
}

TEST(EventTurn, AResetCausedByTheRunningActionKeepsTheTurnMoving) {
    std::vector<std::string> log;
    Ref<Event::Crash> event = EventWith<Event::Crash>("RS", &log);
    // R acts as a restart does: the program's start resets its events.
    Event::Crash* raw = event.Get();
    static_cast<RecordingAction*>(event->ItemAt(0).Get())->onRun = [raw] { raw->Reset(Ref<Program>()); };
    Ref<Program> program = MakeProgram();
    event->Fire(program);
    EXPECT_EQ(event->GetLastAction(), 0);
    EXPECT_EQ(event->GetNextAction(), 1);
    event->Fire(program);
    event->Fire(program);
    EXPECT_EQ(log, (std::vector<std::string>{"R:run", "R:undo<empty>", "S:undo<empty>", "S:run", "R:run",
                                             "R:undo<empty>", "S:undo<empty>"}));
}

TEST(EventTurn, AThrowingActionLeavesTheTurnWhereItWas) {
    std::vector<std::string> log;
    Ref<Event::Crash> event = EventWith<Event::Crash>("AB", &log);
    event->Fire(MakeProgram());
    auto* b = static_cast<RecordingAction*>(event->ItemAt(1).Get());
    b->throws = true;
    EXPECT_ANY_THROW(event->Fire(MakeProgram()));
    EXPECT_EQ(event->GetNextAction(), 1);
    EXPECT_EQ(event->GetLastAction(), 0);
    b->throws = false;
    event->Fire(MakeProgram());
    EXPECT_EQ(log, (std::vector<std::string>{"A:run", "B:run", "B:run"}));
    EXPECT_EQ(event->GetNextAction(), 0);

    Ref<Event::Crash> empty = new Event::Crash();
    empty->Fire(MakeProgram());
    EXPECT_EQ(empty->GetLastAction(), -1);
}

TEST(EventChecks, StartAndStopEventsNeverApply) {
    std::vector<std::string> log;
    Ref<Program> program = MakeProgram();
    Ref<AbstractEvent> events[] = {EventWith<Event::BeforeProcessStarts>("A", &log),
                                   EventWith<Event::AfterProcessStarts>("A", &log),
                                   EventWith<Event::BeforeProcessStops>("A", &log),
                                   EventWith<Event::AfterProcessStops>("A", &log)};
    for (Ref<AbstractEvent>& event : events) {
        SCOPED_TRACE(event->GetClassName());
        EXPECT_EQ(event->Check(program), kNotApplicable);
    }
    EXPECT_TRUE(log.empty());
}

TEST(EventChecks, CrashFiresAtEveryCheckWhileTheProcessIsGone) {
    Ref<Program> program = MakeProgram();
    Ref<Event::Crash> crash = new Event::Crash();
    EXPECT_EQ(crash->Check(program), kFired);  // never started
    ASSERT_TRUE(StartChild(program, kSleeper));
    ChildGuard guard{program};
    EXPECT_EQ(crash->Check(program), kNotFired);
    KillChild(program);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(crash->Check(program), kFired);
    Ref<Program> processless = new Program();
    EXPECT_EQ(crash->Check(processless), kFired);
}

TEST(EventChecks, HighCpuFiresOnABusyLoopAndNeedsAFreshWindowAfterwards) {
    Ref<Program> program = MakeProgram();
    ASSERT_TRUE(StartChild(program, kBusyLoop));
    ChildGuard guard{program};
    // The loop's share of a processor depends on what else the computer
    // runs: a low threshold, waited for with a deadline.
    Ref<Event::HighCPU> event = new Event::HighCPU();
    event->Percent = 10;
    event->Duration = 2;
    std::vector<int32_t> answers = CheckUntil(*event, program, kFired, 30000);
    ASSERT_EQ(answers.back(), kFired);
    // Not before the history spans the window.
    EXPECT_EQ(answers.front(), kNotApplicable);
    // The history went with the firing: the next check has too little.
    EXPECT_EQ(event->Check(program), kNotApplicable);
    KillChild(program);
}

TEST(EventChecks, HighCpuStaysQuietForAnIdleProcess) {
    Ref<Program> program = MakeProgram();
    ASSERT_TRUE(StartChild(program, kIdlePython));
    ChildGuard guard{program};
    Ref<Event::HighCPU> event = new Event::HighCPU();
    event->Percent = 50;
    event->Duration = 2;
    std::vector<int32_t> answers;
    for (int i = 0; i < 8; ++i) {
        answers.push_back(event->Check(program));
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    EXPECT_EQ(std::count(answers.begin(), answers.end(), kFired), 0);
    EXPECT_GT(std::count(answers.begin(), answers.end(), kNotFired), 0);
    KillChild(program);
}

// A memory sample of a given size and time stamp (processor time, 100 ns),
// taken as much wall-clock time apart.
class FixedMemorySample : public Counters::MemorySample {
public:
    FixedMemorySample(uint64_t stamp, size_t kb) : MemorySample(Make(kb)) {
        m_timeStamp = stamp;
        m_clockTime = stamp / 10000;
    }
    static PROCESS_MEMORY_COUNTERS_EX Make(size_t kb) {
        PROCESS_MEMORY_COUNTERS_EX c{};
        c.PrivateUsage = c.WorkingSetSize = kb * 1024;
        return c;
    }
};

// A memory counter whose samples are given: one of fixed size per second.
class FedMemory : public Counters::Memory {
public:
    FedMemory(int32_t window, size_t kb) : Counters::Memory(window), m_kb(kb) {}
    Ref<Counters::Sample> TakeSample(Ref<CProcess>) override {
        return new FixedMemorySample(++m_seconds * 10000000ull, m_kb);
    }

private:
    size_t m_kb;
    uint64_t m_seconds = 0;
};

// The maximum against a real growing allocation; the share of this
// computer's memory against samples of a size chosen from it, so that the
// rows run whatever the computer's memory.
TEST(EventChecks, HighMemoryFiresOnAGrowingAllocation) {
    struct sysinfo info;
    ASSERT_EQ(sysinfo(&info), 0);
    const size_t totalKb = static_cast<size_t>(static_cast<double>(info.totalram) * info.mem_unit / 1024.0);
    struct Row {
        const char* name;
        int32_t percent;
        int32_t maximum;
        size_t fedKb;  // 0: the real grower
        int32_t expected;
    } rows[] = {
        {"maximum of 100 MB", 100, 100, 0, kFired},
        {"1.5 per cent against 1", 1, 0, totalKb * 3 / 200, kFired},
        {"1.5 per cent against 2", 2, 0, totalKb * 3 / 200, kNotFired},
        {"1.5 per cent against 2 or 10 MB", 2, 10, totalKb * 3 / 200, kFired},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ref<Program> program = MakeProgram();
        ASSERT_TRUE(StartChild(program, row.fedKb ? kSleeper : kGrower));
        ChildGuard guard{program};
        Ref<Event::HighMemory> event = new Event::HighMemory();
        event->Percent = row.percent;
        event->Maximum = row.maximum;
        event->Duration = 1;
        if (row.fedKb) {
            // A sample a second: the third makes the history span the window.
            RunnerState::SetMemoryCounter(*event, new FedMemory(event->Duration, row.fedKb));
            EXPECT_EQ(event->Check(program), kNotApplicable);
            EXPECT_EQ(event->Check(program), kNotApplicable);
            EXPECT_EQ(event->Check(program), row.expected);
        } else {
            std::vector<int32_t> answers = CheckUntil(*event, program, kFired, 30000);
            EXPECT_EQ(answers.back(), kFired);
        }
        // The samples went with the firing.
        if (row.expected == kFired) {
            EXPECT_EQ(RunnerState::MemoryCounterOf(*event)->GetCount(), 0u);
        }
        KillChild(program);
    }
}

// The window is seconds of wall-clock time, as for the processor event:
// checked every 200 ms over a program above its maximum, the event fires
// only once 3 s have passed, however many processors the computer has.
TEST(EventChecks, HighMemoryWaitsItsDurationInWallClockSeconds) {
    Ref<Program> program = MakeProgram();
    ASSERT_TRUE(StartChild(program, kIdlePython));
    ChildGuard guard{program};
    Ref<Event::HighMemory> event = new Event::HighMemory();
    event->Maximum = 1;  // MB: python holds more
    event->Duration = 3;
    auto begin = std::chrono::steady_clock::now();
    int32_t answer = kNotApplicable;
    while (answer != kFired && std::chrono::steady_clock::now() - begin < std::chrono::seconds(30)) {
        answer = event->Check(program);
        if (answer != kFired) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(answer, kFired);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2900));
    KillChild(program);
}

TEST(EventChecks, HighMemoryStaysQuietBelowItsLimits) {
    Ref<Program> program = MakeProgram();
    ASSERT_TRUE(StartChild(program, kSleeper));
    ChildGuard guard{program};
    Ref<Event::HighMemory> event = new Event::HighMemory();
    event->Maximum = 100;
    event->Duration = 1;
    std::vector<int32_t> answers;
    for (int i = 0; i < 8; ++i) {
        answers.push_back(event->Check(program));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(std::count(answers.begin(), answers.end(), kFired), 0);
    EXPECT_GT(std::count(answers.begin(), answers.end(), kNotFired), 0);
    KillChild(program);
}

// -1 switches an event off; 0 and other negative windows do the same
// rather than leave a history with no room or a negative span.
TEST(EventChecks, SwitchedOffOrEndedProcessesResetTheWatchingEvents) {
    Ref<Program> program = MakeProgram();
    ASSERT_TRUE(StartChild(program, kBusyLoop));
    ChildGuard guard{program};
    for (int32_t duration : {-1, 0, -5}) {
        SCOPED_TRACE(duration);
        std::vector<std::string> log;
        Ref<Event::HighCPU> cpu = EventWith<Event::HighCPU>("A", &log);
        Ref<Event::HighMemory> memory = EventWith<Event::HighMemory>("B", &log);
        cpu->Duration = duration;
        memory->Duration = duration;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(cpu->Check(program), kNotApplicable);
            EXPECT_EQ(memory->Check(program), kNotApplicable);
        }
        EXPECT_EQ(log, (std::vector<std::string>{"A:undo", "B:undo", "A:undo", "B:undo", "A:undo", "B:undo"}));
    }
    // A process that has ended: reset with the program, turn back to the first.
    std::vector<std::string> log;
    Ref<Event::HighCPU> cpu = EventWith<Event::HighCPU>("AB", &log);
    cpu->Duration = 1;
    cpu->Fire(program);
    EXPECT_EQ(cpu->Check(program), kNotApplicable);  // history too short, no reset
    KillChild(program);
    log.clear();
    EXPECT_EQ(cpu->Check(program), kNotApplicable);
    EXPECT_EQ(log, (std::vector<std::string>{"A:undo", "B:undo"}));
    EXPECT_EQ(cpu->GetNextAction(), 0);
    EXPECT_EQ(cpu->GetLastAction(), -1);
}

TEST(SystemFigures, MemoryStatusAndClock) {
    MEMORYSTATUSEX status = {};
    status.dwLength = 32;
    EXPECT_FALSE(GlobalMemoryStatusEx(&status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    status.dwLength = sizeof(status);
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    struct sysinfo info;
    ASSERT_EQ(sysinfo(&info), 0);
    EXPECT_EQ(status.ullTotalPhys, static_cast<uint64_t>(info.totalram) * info.mem_unit);
    EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
    EXPECT_LE(status.dwMemoryLoad, 100u);

    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t value = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    uint64_t unixSeconds = (value - 116444736000000000ull) / 10000000ull;
    EXPECT_LE(static_cast<uint64_t>(time(nullptr)) - unixSeconds, 2u);
}

}  // namespace

namespace {

// The start and stop events of a real program run all their actions at the
// start and the stop, events and actions in list order.
TEST(StartAndStopEvents, RunTheirActionsInOrderAroundARealProgram) {
    kvtest::TempDir temp("startstop");
    ASSERT_FALSE(temp.Path().empty());
    std::string folder = temp.Path();
    std::string logPath = folder + "/log";
    auto appender = [&](const char* word) {
        Ref<Process> process = new Process();
        process->ProcessPath = L"/bin/sh";
        std::string script = std::string("-c \"echo ") + word + " >> " + logPath + "\"";
        process->StartupParameters = FromUtf8(script.c_str());
        Ref<Action::RunPrograms> action = new Action::RunPrograms();
        action->Add(process);
        return Ref<AbstractEventAction>(action);
    };
    Ref<Program> program = MakeProgram();
    program->GetProcess()->ProcessPath = L"/bin/sleep";
    program->GetProcess()->StartupParameters = L"60";
    Ref<Events> events = Events::Create(program.Get());
    Ref<AbstractEvent> afterStop = new Event::AfterProcessStops();
    afterStop->Add(appender("after-stop"));
    Ref<AbstractEvent> beforeStart = new Event::BeforeProcessStarts();
    beforeStart->Add(appender("before-start-1"));
    beforeStart->Add(appender("before-start-2"));
    Ref<AbstractEvent> afterStart = new Event::AfterProcessStarts();
    afterStart->Add(appender("after-start"));
    Ref<AbstractEvent> beforeStop = new Event::BeforeProcessStops();
    beforeStop->Add(appender("before-stop"));
    Ref<AbstractEvent> beforeStartAgain = new Event::BeforeProcessStarts();
    beforeStartAgain->Add(appender("before-start-3"));
    for (Ref<AbstractEvent> event : {afterStop, beforeStart, afterStart, beforeStop, beforeStartAgain})
        events->Add(event);
    program->SetEvents(events);

    program->Start();
    ChildGuard guard{program};
    EXPECT_TRUE(program->GetProcess()->IsRunning());
    EXPECT_TRUE(program->Stop());
    EXPECT_FALSE(program->GetProcess()->IsRunning());
    std::ifstream in(logPath);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "before-start-1\nbefore-start-2\nbefore-start-3\nafter-start\nbefore-stop\nafter-stop\n");
    // None of them fires from a supervision step.
    for (uint32_t i = 0; i < events->GetCount(); ++i) EXPECT_EQ(events->ItemAt(i)->Check(program), kNotApplicable);
}

}  // namespace
