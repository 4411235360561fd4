// Actions of a program's events on real processes and peers: priority and
// affinity set and put back (read with ps and taskset), the service asked to
// stop, and e-mail handed to an SMTP sink on loopback.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "../support/TempRoot.h"
#include "EventsSupport.h"
#include "SmtpSink.h"
#include "model/Definition.h"
#include "runner/ProcessService.h"
#include "runner/ProgramActions.h"
#include "runner/ServiceEvents.h"
#include "tests/support/TempDir.h"

using namespace events_test;

namespace {

constexpr DWORD kIdle = 0x40;
constexpr DWORD kNormal = 0x20;
constexpr DWORD kBelowNormal = 0x4000;

struct ChildGuard {
    Ref<Program> program;
    ~ChildGuard() { KillChild(program); }
};

// The affinity of every processor this process may use, as taskset prints it.
std::string AllProcessorsMask() { return AffinityOf(static_cast<DWORD>(getpid())); }

// The nice value a priority class sets.
int NiceOfClass(DWORD priorityClass) {
    switch (priorityClass) {
        case kIdle: return 19;
        case kBelowNormal: return 10;
        case kNormal: return 0;
    }
    ADD_FAILURE() << "unexpected priority class " << priorityClass;
    return 100;
}

// The nice value of the class the program's process has now. A child starts
// with the test's own nice value (0, or 10 under `nice -n 10`), so this is
// what putting back its first class gives.
int NiceOfItsClass(const Ref<Program>& program) {
    return NiceOfClass(RunnerState::ProcessObjectOf(*program->GetProcess())->GetPriorityClass());
}

TEST(AdjustProcessAction, SetsAndPutsBackPriorityAndAffinity) {
    if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "needs two processors";
    Ref<Program> program = MakeProgram();
    ASSERT_TRUE(StartChild(program, L"/bin/sleep 60"));
    ChildGuard guard{program};
    DWORD pid = PidOf(program);
    const std::string all = AllProcessorsMask();
    ASSERT_EQ(NiceOf(pid), getpriority(PRIO_PROCESS, 0));  // the test's own
    const int started = NiceOfItsClass(program);

    Ref<Action::AdjustProcess> idle = new Action::AdjustProcess();
    idle->Priority = kIdle;
    idle->AffinityMask = 1;
    idle->Run(program);
    EXPECT_EQ(NiceOf(pid), 19);
    EXPECT_EQ(AffinityOf(pid), "1");
    // Nothing differs any more: a second run changes and remembers nothing.
    idle->Run(program);

    // A second action changes the class again; undoing both, newest first,
    // ends with what the process had before.
    Ref<Action::AdjustProcess> lower = new Action::AdjustProcess();
    lower->Priority = kBelowNormal;
    lower->AffinityMask = 2;
    lower->Run(program);
    EXPECT_EQ(NiceOf(pid), 10);
    EXPECT_EQ(AffinityOf(pid), "2");
    lower->Undo(program);
    EXPECT_EQ(NiceOf(pid), 19);
    EXPECT_EQ(AffinityOf(pid), "1");
    idle->Undo(program);
    EXPECT_EQ(NiceOf(pid), started);
    EXPECT_EQ(AffinityOf(pid), all);
    // The stacks are empty: a further undo puts nothing back.
    idle->Run(program);
    idle->Undo(program);
    idle->Undo(program);
    EXPECT_EQ(NiceOf(pid), started);
    EXPECT_EQ(AffinityOf(pid), all);
}

TEST(AdjustProcessAction, UndoWithoutAProgramOnlyForgets) {
    Ref<Program> program = MakeProgram();
    ASSERT_TRUE(StartChild(program, L"/bin/sleep 60"));
    ChildGuard guard{program};
    DWORD pid = PidOf(program);
    Ref<Action::AdjustProcess> idle = new Action::AdjustProcess();
    idle->Priority = kIdle;
    idle->Run(program);
    ASSERT_EQ(NiceOf(pid), 19);
    idle->Undo(Ref<Program>());  // the reset after a start
    EXPECT_EQ(NiceOf(pid), 19);
    idle->Undo(program);  // nothing left to put back
    EXPECT_EQ(NiceOf(pid), 19);
    // The default mask (every bit) lets the process use every processor:
    // at least all those this test may use (more when the test itself runs
    // restricted, as under taskset).
    Ref<Action::AdjustProcess> normal = new Action::AdjustProcess();
    ASSERT_EQ(normal->Priority, kNormal);
    normal->Run(program);
    EXPECT_EQ(NiceOf(pid), 0);
    unsigned long long child = std::stoull(AffinityOf(pid), nullptr, 16);
    unsigned long long own = std::stoull(AllProcessorsMask(), nullptr, 16);
    EXPECT_EQ(child & own, own) << AffinityOf(pid) << " does not cover " << AllProcessorsMask();
}

// A HighCPU event on a busy loop with one AdjustProcess action: the firing
// lowers the process to idle; the event's own reset once the process has
// ended empties what the action remembered, so a later undo leaves a fresh
// process with the class it was started with.
TEST(AdjustProcessAction, FiredByHighCpuAndUndoneByItsReset) {
    Ref<Program> program = MakeProgram();
    ASSERT_TRUE(StartChild(program, L"/bin/sh -c \"while :; do :; done\""));
    ChildGuard guard{program};
    DWORD pid = PidOf(program);
    // The lowest threshold: the loop's share of a processor depends on the
    // load, and started with the test's nice value (10 under `nice -n 10`)
    // it gets a few per cent beside busy programs at nice 0.
    Ref<Event::HighCPU> event = new Event::HighCPU();
    event->Percent = 1;
    event->Duration = 2;
    Ref<Action::AdjustProcess> idle = new Action::AdjustProcess();
    idle->Priority = kIdle;
    event->Add(Ref<AbstractEventAction>(idle));
    ASSERT_TRUE(WaitFor([&] { return event->Check(program) == 1; }, 30000, 600));
    event->Fire(program);
    EXPECT_EQ(NiceOf(pid), 19);
    EXPECT_EQ(event->GetLastAction(), 0);
    KillChild(program);
    EXPECT_EQ(event->Check(program), 2);  // resets: the stack is emptied
    ASSERT_TRUE(StartChild(program, L"/bin/sleep 60"));
    const int own = getpriority(PRIO_PROCESS, 0);  // what a child starts with
    EXPECT_EQ(NiceOf(PidOf(program)), own);
    idle->Undo(program);
    EXPECT_EQ(NiceOf(PidOf(program)), own);
}

// A ProcessService whose running flag the test can raise, as the
// dispatcher does when the service starts.
class TestService : public ProcessService {
public:
    TestService() : ProcessService(L"kvEventsTest", L"/usr/bin/true") {}
    DWORD Run(DWORD, LPWSTR*) override { return 0; }
    void MarkRunning() { m_running = true; }
};

// Every entry the runner writes names the user of its own token (the
// runner reads it once, not with each entry).
TEST(ServiceEventEntries, NameTheRunnersOwnUser) {
    TempRoot root;
    Ref<TestService> service = new TestService();
    std::wstring expected;
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD needed = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<unsigned char> user(needed);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), needed, &needed));
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text));
    std::string sid = TString<wchar_t>(text).ToUtf8().GetString();
    LocalFree(text);
    CloseHandle(token);

    for (int i = 0; i < 3; ++i)
        ReportServiceEvent(EVENTLOG_INFORMATION_TYPE, 1, 0x60021000u + i, TStrings<wchar_t>(L"entry"),
                           Ref<Buffer<unsigned char>>());
    std::string entries;
    for (const auto& file : std::filesystem::recursive_directory_iterator(root.Path()))
        if (file.path().extension() == ".jsonl") {
            std::ifstream in(file.path());
            entries.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    size_t count = 0;
    for (size_t at = entries.find("\"user\":"); at != std::string::npos; at = entries.find("\"user\":", at + 1)) {
        ++count;
        const std::string named = "\"user\":\"" + sid + "\"";
        EXPECT_EQ(entries.compare(at, named.size(), named), 0) << entries.substr(at, 40);
    }
    EXPECT_EQ(count, 3u) << entries;
}

TEST(ShutdownServiceAction, ClearsTheServiceRunningFlag) {
    TempRoot root;
    Ref<Action::ShutdownService> action = new Action::ShutdownService();
    action->Run(MakeProgram());  // no service object: nothing happens
    Ref<TestService> service = new TestService();
    service->MarkRunning();
    ASSERT_TRUE(service->IsRunning());
    action->Run(MakeProgram());
    EXPECT_FALSE(service->IsRunning());
}

class SendEmailAction : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(m_sink.Port(), 0);
        Ref<Settings> settings = new Settings();
        Ref<Notifications> notifications = Notifications::Create(settings.Get());
        Ref<Accounts> accounts = Accounts::Create(notifications.Get());
        notifications->SetAccounts(accounts);
        settings->SetNotifications(notifications);
        Ref<EmailAccount> account = new EmailAccount();
        account->Name = L"runner@example.org";
        account->SmtpServer = FromUtf8(("127.0.0.1:" + std::to_string(m_sink.Port())).c_str());
        accounts->Add(Ref<AbstractAccount>(account));
        Ref<Definition> definition = new Definition();
        definition->SetSettings(settings);
        // The current Daemon of the runner: one made for a service whose
        // registry holds no definition, given the test's definition.
        m_daemon = new Daemon(TString<wchar_t>(L"kvEventsMailTest"));
        m_daemon->SetDefinition(definition);
        ASSERT_EQ(Daemon::GetCurrent().Get(), m_daemon.Get());
    }

    static Ref<Action::SendEmail> Mail(const wchar_t* account) {
        Ref<Action::SendEmail> action = new Action::SendEmail();
        action->Account = account;
        action->To = L"ann@example.org, bob@example.org";
        action->Cc = L"carol@example.org";
        action->Bcc = L"dave@example.org";
        action->Subject = L"%SERVICE_NAME% restarted";
        action->Message = L"The worker crashed and was restarted.";
        action->MessageTemplate = L"unused";
        return action;
    }

    TempRoot m_root;
    SmtpSink m_sink;
    Ref<Daemon> m_daemon;
};

TEST_F(SendEmailAction, SendsThroughTheNamedAccountWithToCcAndBcc) {
    Mail(L"runner@example.org")->Run(MakeProgram());
    std::vector<SmtpSink::Mail> mails = m_sink.Mails();
    ASSERT_EQ(mails.size(), 1u);
    const SmtpSink::Mail& mail = mails[0];
    EXPECT_EQ(mail.from, "<runner@example.org>");
    EXPECT_EQ(mail.rcpt, (std::vector<std::string>{"<ann@example.org>", "<bob@example.org>", "<carol@example.org>",
                                                   "<dave@example.org>"}));
    EXPECT_EQ(mail.Header("To"), "ann@example.org, bob@example.org");
    EXPECT_EQ(mail.Header("Cc"), "carol@example.org");
    EXPECT_EQ(mail.data.find("dave"), std::string::npos);  // Bcc only in the envelope
    EXPECT_EQ(mail.Header("Subject"), "%SERVICE_NAME% restarted");  // texts as they stand
    EXPECT_EQ(mail.Body(), "The worker crashed and was restarted.\r\n");
}

TEST_F(SendEmailAction, SendsNothingWithoutTheAccountOrACurrentService) {
    Mail(L"RUNNER@example.org")->Run(MakeProgram());  // names compare exactly
    Mail(L"")->Run(MakeProgram());
    m_daemon = Ref<Daemon>();  // no current service any more
    EXPECT_FALSE(Daemon::GetCurrent());
    Mail(L"runner@example.org")->Run(MakeProgram());
    EXPECT_TRUE(m_sink.Mails().empty());
}

}  // namespace

namespace {

// A temporary folder with a file the run programs append their names to.
class RunLog {
public:
    std::string Path() const { return m_folder / "log"; }
    std::string Text() const {
        std::ifstream in(Path());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // A process that appends the word (and what sh expands in it) to the log.
    Ref<Process> Appender(const std::string& word, const std::string& before = "") const {
        Ref<Process> process = new Process();
        process->ProcessPath = L"/bin/sh";
        std::string script = before + "echo " + word + " >> " + Path();
        process->StartupParameters = TString<wchar_t>(L"-c \"") + FromUtf8(script.c_str()) + L"\"";
        return process;
    }

private:
    kvtest::TempDir m_folder{"runlog"};
};

Ref<Action::RunPrograms> RunningThese(std::initializer_list<Ref<Process>> processes) {
    Ref<Action::RunPrograms> action = new Action::RunPrograms();
    for (const Ref<Process>& process : processes) action->Add(process);
    return action;
}

TEST(RunProgramsAction, RunsEachProcessToItsEndInOrderWithTheProgramsEnvironment) {
    RunLog log;
    Ref<Program> program = MakeProgram();
    Ref<EnvironmentVariables> environment = EnvironmentVariables::Create(program.Get());
    environment->AddVariable(L"KV_WORD", L"from-the-program");
    program->SetEnvironmentVariables(environment);
    Ref<Action::RunPrograms> action = RunningThese(
        {log.Appender("first", "sleep 0.5; "), log.Appender("second"), log.Appender("$KV_WORD")});
    Ref<Process> missing = new Process();
    missing->ProcessPath = L"/nonexistent/kv-program";
    action->Add(missing);
    action->Add(log.Appender("last"));
    action->Run(program);
    EXPECT_EQ(log.Text(), "first\nsecond\nfrom-the-program\nlast\n");
}

TEST(RunProgramsAction, ALongRunDoesNotHoldTheCallerBeyondTheLimit) {
    RunLog log;
    uint32_t saved = GetRunProgramsWaitLimit();
    SetRunProgramsWaitLimit(300);
    Ref<Process> sleeper = new Process();
    sleeper->ProcessPath = L"/bin/sleep";
    sleeper->StartupParameters = L"60";
    Ref<Action::RunPrograms> action = RunningThese({sleeper, log.Appender("after")});
    Ref<Program> program = MakeProgram();
    auto began = std::chrono::steady_clock::now();
    action->Run(program);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    // The run's own thread starts and waits for the process: the test reads
    // and ends it under the process's lock, as the runner does.
    auto pidOfSleeper = [&] {
        MutexLock lock(RunnerState::LockOf(*sleeper));
        return RunnerState::ProcessObjectOf(*sleeper)->GetProcessId();
    };
    ASSERT_TRUE(WaitFor([&] { return sleeper->IsRunning(); }, 5000));
    DWORD pid = pidOfSleeper();
    // A firing while the run goes on starts nothing again.
    action->Run(program);
    EXPECT_EQ(pidOfSleeper(), pid);
    EXPECT_EQ(log.Text(), "");
    // Once the long process ends the next one follows.
    {
        MutexLock lock(RunnerState::LockOf(*sleeper));
        RunnerState::ProcessObjectOf(*sleeper)->Terminate(0);
    }
    EXPECT_TRUE(WaitFor([&] { return log.Text() == "after\n"; }, 10000));
    SetRunProgramsWaitLimit(saved);
}

TEST(RestartAction, StopsWaitsTheDelayAndStartsANewProcess) {
    Ref<Program> program = MakeProgram();
    program->GetProcess()->ProcessPath = L"/bin/sleep";
    program->GetProcess()->StartupParameters = L"60";
    program->Start();
    ChildGuard guard{program};
    ASSERT_TRUE(program->GetProcess()->IsRunning());
    DWORD first = PidOf(program);
    Ref<Action::Restart> restart = new Action::Restart();
    restart->Delay = 1500;
    auto began = std::chrono::steady_clock::now();
    restart->Run(program);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500));
    EXPECT_TRUE(program->GetProcess()->IsRunning());
    EXPECT_NE(PidOf(program), first);
    EXPECT_NE(kill(static_cast<pid_t>(first), 0), 0);  // the first one is gone
}

// The actions [Restart, record] of a crash event: the restart's own reset of
// the events does not send the turn back, so firings alternate.
TEST(RestartAction, ACrashEventAlternatesRestartAndItsNextAction) {
    std::vector<std::string> log;
    Ref<Program> program = MakeProgram();
    program->GetProcess()->ProcessPath = L"/bin/sleep";
    program->GetProcess()->StartupParameters = L"60";
    Ref<Events> events = Events::Create(program.Get());
    Ref<Event::Crash> crash = new Event::Crash();
    crash->Add(Ref<AbstractEventAction>(new Action::Restart()));
    crash->Add(Ref<AbstractEventAction>(new RecordingAction("R", &log)));
    events->Add(Ref<AbstractEvent>(crash));
    program->SetEvents(events);
    program->Start();
    ChildGuard guard{program};
    std::vector<bool> runningAfter;
    for (int i = 0; i < 3; ++i) {
        KillChild(program);
        ASSERT_EQ(crash->Check(program), 1);
        crash->Fire(program);
        runningAfter.push_back(program->GetProcess()->IsRunning());
    }
    EXPECT_EQ(runningAfter, (std::vector<bool>{true, false, true}));
    // Every start (the first one and the two restarts) resets the event with
    // an empty program.
    EXPECT_EQ(log, (std::vector<std::string>{"R:undo<empty>", "R:undo<empty>", "R:run", "R:undo<empty>"}));
    EXPECT_EQ(crash->GetNextAction(), 1);
}

}  // namespace

namespace {

// A ShutdownService action after the start: the program starts, then the
// service is asked to stop (its body then stops the programs).
TEST(ShutdownServiceAction, AfterTheStartOfAProgram) {
    TempRoot root;
    Ref<TestService> service = new TestService();
    service->MarkRunning();
    Ref<Program> program = MakeProgram();
    program->GetProcess()->ProcessPath = L"/bin/sleep";
    program->GetProcess()->StartupParameters = L"60";
    Ref<Events> events = Events::Create(program.Get());
    Ref<AbstractEvent> afterStart = new Event::AfterProcessStarts();
    afterStart->Add(Ref<AbstractEventAction>(new Action::ShutdownService()));
    events->Add(afterStart);
    program->SetEvents(events);
    program->Start();
    ChildGuard guard{program};
    EXPECT_TRUE(program->GetProcess()->IsRunning());
    EXPECT_FALSE(service->IsRunning());
}

}  // namespace
