// Actions of a program's events on real processes and peers: priority and
// affinity set and put back (read with ps and taskset), the service asked to
// stop, and e-mail handed to an SMTP sink on loopback.
#include <sched.h>

#include "../support/TempRoot.h"
#include "EventsSupport.h"
#include "SmtpSink.h"
#include "model/Definition.h"
#include "runner/ProcessService.h"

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

TEST(AdjustProcessAction, SetsAndPutsBackPriorityAndAffinity) {
    if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "needs two processors";
    Ref<Program> program = MakeProgram();
    ASSERT_TRUE(StartChild(program, L"/bin/sleep 60"));
    ChildGuard guard{program};
    DWORD pid = PidOf(program);
    const std::string all = AllProcessorsMask();
    ASSERT_EQ(NiceOf(pid), 0);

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
    EXPECT_EQ(NiceOf(pid), 0);
    EXPECT_EQ(AffinityOf(pid), all);
    // The stacks are empty: a further undo puts nothing back.
    idle->Run(program);
    idle->Undo(program);
    idle->Undo(program);
    EXPECT_EQ(NiceOf(pid), 0);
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
    // The default mask (every bit) lets the process use every processor.
    Ref<Action::AdjustProcess> normal = new Action::AdjustProcess();
    ASSERT_EQ(normal->Priority, kNormal);
    normal->Run(program);
    EXPECT_EQ(NiceOf(pid), 0);
    EXPECT_EQ(AffinityOf(pid), AllProcessorsMask());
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
    Ref<Event::HighCPU> event = new Event::HighCPU();
    event->Percent = 50;
    event->Duration = 2;
    Ref<Action::AdjustProcess> idle = new Action::AdjustProcess();
    idle->Priority = kIdle;
    event->Add(Ref<AbstractEventAction>(idle));
    bool fired = false;
    for (int i = 0; i < 30 && !fired; ++i) {
        if (event->Check(program) == 1) {
            event->Fire(program);
            fired = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        }
    }
    ASSERT_TRUE(fired);
    EXPECT_EQ(NiceOf(pid), 19);
    EXPECT_EQ(event->GetLastAction(), 0);
    KillChild(program);
    EXPECT_EQ(event->Check(program), 2);  // resets: the stack is emptied
    ASSERT_TRUE(StartChild(program, L"/bin/sleep 60"));
    EXPECT_EQ(NiceOf(PidOf(program)), 0);
    idle->Undo(program);
    EXPECT_EQ(NiceOf(PidOf(program)), 0);
}

// A ProcessService whose running flag the test can raise, as the
// dispatcher does when the service starts.
class TestService : public ProcessService {
public:
    TestService() : ProcessService(L"kvEventsTest", L"/usr/bin/true") {}
    DWORD Run(DWORD, LPWSTR*) override { return 0; }
    void MarkRunning() { m_running = true; }
};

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
