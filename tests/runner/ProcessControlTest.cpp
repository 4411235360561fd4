// Starting, pausing and stopping the process of a program: command line,
// working folder, priority, affinity and job; console break, window close
// under Xvfb, SIGTERM, and termination after the wait.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "platform/console.h"
#include "platform/process.h"
#include "runner/ChildEnvironment.h"
#include "tests/process/XvfbSupport.h"
#include "tests/runner/SupervisionSupport.h"

using namespace Sprocklet;

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class ProcessControl : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto& p : m_started) Kill(p);
    }
    // A program running the child in report mode; the report's path.
    Ref<Program> Reporter(const std::string& tag, std::string* report, const std::string& extra = "") {
        *report = m_root / tag;
        Ref<Program> program = ChildProgram(Wide(tag), Wide("report " + *report + extra));
        m_started.push_back(program);
        return program;
    }
    TempRoot m_root;
    std::vector<Ref<Program>> m_started;
};

}  // namespace

TEST_F(ProcessControl, CommandLineFolderAndArguments) {
    LogCapture log(m_root / "log.txt");
    // The program in a folder whose name has a blank: the path is quoted.
    std::string folder = m_root / "with blank";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(ChildPath(), folder + "/runner_child");
    std::string report = m_root / "report";
    Ref<Program> program = ChildProgram(L"args", Wide("report " + report + " one \"two words\" %KV_ARG%"));
    m_started.push_back(program);
    Ref<Sprocklet::Process> process = program->GetProcess();
    process->ProcessPath = Wide(folder + "/runner_child").c_str();
    process->StartupPath = L"%KV_DIR%";
    EXPECT_EQ(std::wstring(process->GetCommandLine().GetString()),
              Wide("\"" + folder + "/runner_child\" report " + report + " one \"two words\" %KV_ARG%"));

    Ref<EnvironmentVariables> variables = new EnvironmentVariables();
    variables->AddVariable(L"KV_DIR", Wide(folder).c_str());
    variables->AddVariable(L"KV_ARG", L"three");
    process->Start(variables);
    ASSERT_TRUE(WaitFor([&] { return Exists(report); })) << log.Text();
    ChildReport child = ChildReport::Read(report);
    EXPECT_EQ(child.args, (std::vector<std::string>{"one", "two words", "three"}));
    EXPECT_EQ(child.values["cwd"], folder);
    EXPECT_EQ(child.Env("KV_DIR"), folder);
    EXPECT_TRUE(log.Has("Startup Path = " + folder + "\n"));
    EXPECT_TRUE(log.Has("Starting the process non interactive"));
    EXPECT_EQ(static_cast<pid_t>(RunnerState::ProcessObjectOf(*process)->GetProcessId()), child.Pid());

    // Without parameters nothing follows the path, which has no quotes when
    // it needs none.
    Ref<Sprocklet::Process> bare = new Sprocklet::Process();
    bare->ProcessPath = L"/bin/true";
    EXPECT_STREQ(bare->GetCommandLine().GetString(), L"/bin/true");
}

// Priority class, affinity and job are set before the program runs; a
// thread priority the system refuses is logged and the rest still applies.
TEST_F(ProcessControl, PriorityAffinityAndJob) {
    LogCapture log(m_root / "log.txt");
    std::string report;
    Ref<Program> program = Reporter("prio", &report);
    Ref<Sprocklet::Process> process = program->GetProcess();
    std::wstring job = L"kv-supervise-" + std::to_wstring(getpid());
    process->Priority = 0x4000;  // below normal
    process->AffinityMask = 0x1;
    process->ThreadPriority = 99;  // no such priority
    process->ProcessGroup = job.c_str();
    process->Start(Ref<EnvironmentVariables>());
    ASSERT_TRUE(WaitFor([&] { return Exists(report); })) << log.Text();
    ChildReport child = ChildReport::Read(report);
    EXPECT_EQ(child.values["nice"], "10");
    EXPECT_EQ(child.values["cpus"], "0");
    EXPECT_TRUE(log.Has("SetThreadPriority failed with error 87 - ")) << log.Text();
    EXPECT_FALSE(log.Has("AssignToJobObject failed")) << log.Text();

    HANDLE handle = CreateJobObjectW(nullptr, job.c_str());
    ASSERT_NE(handle, nullptr);
    int pids[64];
    size_t count = 64;
    ASSERT_TRUE(platform::JobMembers(handle, pids, &count));
    EXPECT_NE(std::find(pids, pids + count, child.Pid()), pids + count) << "the child is in its job";
    process->Stop();
    CloseHandle(handle);
}

// A service that interacts with the desktop starts its programs there; run
// as root the start falls back to an ordinary one.
TEST_F(ProcessControl, InteractiveServiceStartsItsPrograms) {
    LogCapture log(m_root / "log.txt");
    Ref<Settings> settings = new Settings();  // DesktopInteract by default
    Ref<Daemon> daemon = CurrentService(settings);
    std::string report;
    Ref<Program> program = Reporter("interactive", &report);
    program->Start();
    ASSERT_TRUE(WaitFor([&] { return Exists(report); })) << log.Text();
    EXPECT_TRUE(log.Has("Starting the process interactive")) << log.Text();
    EXPECT_EQ(ChildReport::Read(report).Env("SERVICE_DESKTOPINTERACT"), "TRUE");
    program->Stop();
}

TEST_F(ProcessControl, MissingProgramIsLogged) {
    LogCapture log(m_root / "log.txt");
    Ref<Sprocklet::Process> process = new Sprocklet::Process();
    process->ProcessPath = Wide(m_root / "no-such-program").c_str();
    process->Start(Ref<EnvironmentVariables>());
    EXPECT_FALSE(process->IsRunning());
    EXPECT_TRUE(log.Has("Start Process failed with error 2 - The system cannot find the file specified."))
        << log.Text();
    process->Stop();  // never fails, nothing to end
    EXPECT_FALSE(process->IsRunning());
}

// A program that ends on SIGTERM ends at once; one that ignores it is
// terminated after about three seconds; either is reaped at once.
TEST_F(ProcessControl, StopAsksThenTerminates) {
    struct Case {
        const char* mode;
        bool endsByItself;
    } cases[] = {{"report", true}, {"ignore", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        std::string file = m_root / (std::string(c.mode) + ".out");
        Ref<Program> program = ChildProgram(Wide(c.mode), Wide(std::string(c.mode) + " " + file));
        program->ShutdownPeriod = 60000;  // plays no part in the wait
        m_started.push_back(program);
        Ref<Sprocklet::Process> process = program->GetProcess();
        program->Start();
        ASSERT_TRUE(WaitFor([&] { return Exists(file); }));
        pid_t pid = static_cast<pid_t>(RunnerState::ProcessObjectOf(*process)->GetProcessId());
        auto start = std::chrono::steady_clock::now();
        program->Stop();
        double took = SecondsSince(start);
        EXPECT_FALSE(process->IsRunning());
        // Ended and reaped, though the main-thread handle is still held.
        EXPECT_NE(RunnerState::ProcessObjectOf(*process)->GetThreadPriority(), THREAD_PRIORITY_ERROR_RETURN);
        EXPECT_TRUE(WaitFor([&] { return !Exists("/proc/" + std::to_string(pid) + "/stat"); }, 3000))
            << "left a zombie behind";
        if (c.endsByItself) {
            EXPECT_TRUE(Exists(file + ".term")) << "the program saw the request to end";
            EXPECT_LT(took, 2.5);
        } else {
            EXPECT_GE(took, 2.5) << "the wait comes before the termination";
            EXPECT_LT(took, 10.0);
        }
    }
}

TEST_F(ProcessControl, PauseAndContinue) {
    std::string report;
    Ref<Program> program = Reporter("pause", &report);
    Ref<Sprocklet::Process> process = program->GetProcess();
    process->Start(Ref<EnvironmentVariables>());
    ASSERT_TRUE(WaitFor([&] { return Exists(report); }));
    pid_t pid = ChildReport::Read(report).Pid();

    process->Suspend();
    process->Suspend();  // once only
    EXPECT_TRUE(RunnerState::IsSuspended(*process));
    EXPECT_TRUE(WaitFor([&] { return ProcState(pid) == 'T'; }));
    EXPECT_TRUE(process->IsRunning()) << "a paused process still runs";

    process->Start(Ref<EnvironmentVariables>());  // only resumes
    EXPECT_FALSE(RunnerState::IsSuspended(*process));
    EXPECT_TRUE(WaitFor([&] { return ProcState(pid) != 'T'; }));
    EXPECT_EQ(static_cast<pid_t>(RunnerState::ProcessObjectOf(*process)->GetProcessId()), pid) << "no new process";

    process->Stop();
    process->Suspend();
    EXPECT_FALSE(RunnerState::IsSuspended(*process)) << "a process that has ended is not marked";
}

// Stopping a paused program continues it so it sees the request, clears its
// mark, and a later start really starts it.
TEST_F(ProcessControl, PausedThenStoppedStartsAgain) {
    LogCapture log(m_root / "log.txt");
    std::string report;
    Ref<Program> program = Reporter("again", &report);
    program->Start();
    ASSERT_TRUE(WaitFor([&] { return Exists(report); }));
    pid_t first = ChildReport::Read(report).Pid();
    ASSERT_TRUE(program->Pause());
    ASSERT_TRUE(WaitFor([&] { return ProcState(first) == 'T'; }));

    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(program->Stop());
    EXPECT_LT(SecondsSince(start), 2.5) << "the continued program ended on the request";
    EXPECT_TRUE(Exists(report + ".term"));
    EXPECT_FALSE(RunnerState::IsSuspended(*program->GetProcess()));

    unlink(report.c_str());
    program->Start();
    ASSERT_TRUE(WaitFor([&] { return Exists(report); })) << log.Text();
    EXPECT_NE(ChildReport::Read(report).Pid(), first);
    EXPECT_TRUE(program->GetProcess()->IsRunning());
    EXPECT_EQ(log.Count("Event 0x60021000: "), 2) << log.Text();
    EXPECT_EQ(log.Count("Event 0x60021002: "), 0) << "not reported as a resume";
}

// A paused program's process killed while it is stopped: the continue finds
// nothing to continue and shows the end (it never claims a dead process
// runs); a start of the process itself then starts a new one.
TEST_F(ProcessControl, APausedProcessKilledIsShownEndedAndStartsAfresh) {
    LogCapture log(m_root / "log.txt");
    std::string report;
    Ref<Program> program = Reporter("killed", &report);
    program->Start();
    ASSERT_TRUE(WaitFor([&] { return Exists(report); }));
    pid_t first = ChildReport::Read(report).Pid();
    ASSERT_TRUE(program->Pause());
    ASSERT_EQ(program->GetState(), ProgramState::Paused);
    kill(first, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return !program->GetProcess()->IsRunning(); }));

    program->Start();  // the service's continue
    ProgramRunState run = program->GetRunState();
    EXPECT_EQ(run.state, ProgramState::Stopped) << log.Text();
    EXPECT_EQ(run.pid, 0u);
    EXPECT_EQ(run.exitSignal, static_cast<uint32_t>(SIGKILL));
    EXPECT_EQ(log.Count("Event 0x60021002: "), 0) << "not reported as a resume";
    EXPECT_FALSE(log.Has("(unexpected)")) << log.Text();

    unlink(report.c_str());
    program->GetProcess()->Start(Ref<EnvironmentVariables>());
    ASSERT_TRUE(WaitFor([&] { return Exists(report); })) << log.Text();
    EXPECT_NE(ChildReport::Read(report).Pid(), first);
    EXPECT_FALSE(RunnerState::IsSuspended(*program->GetProcess()));
}

// On a display, as root: a console program gets a console of the runner and
// its stop is a console break.
class ProcessControlDisplay : public XvfbDisplay {
protected:
    void TearDown() override {
        for (auto& p : m_started) Kill(p);
        XvfbDisplay::TearDown();
    }
    TempRoot m_root;
    std::vector<Ref<Program>> m_started;
};

TEST_F(ProcessControlDisplay, ConsoleProgramGetsABreak) {
    LogCapture log(m_root / "log.txt");
    std::string report = m_root / "console";
    Ref<Program> program = ChildProgram(L"console", Wide("report " + report));
    m_started.push_back(program);
    Ref<Sprocklet::Process> process = program->GetProcess();
    process->ConsoleApp = true;
    process->Start(Ref<EnvironmentVariables>());
    ASSERT_TRUE(WaitFor([&] { return Exists(report); })) << log.Text();
    EXPECT_TRUE(log.Has("Allocating a new console")) << log.Text();
    EXPECT_TRUE(process->ConsoleApp);
    EXPECT_TRUE(platform::HasConsole());
    EXPECT_TRUE(platform::DispatchConsoleCtrlEvent(CTRL_BREAK_EVENT)) << "the child's handler takes the events";

    auto start = std::chrono::steady_clock::now();
    process->Stop();
    EXPECT_LT(SecondsSince(start), 2.5);
    EXPECT_TRUE(Exists(report + ".term"));
    EXPECT_FALSE(platform::HasConsole()) << "the stop frees the console";
}

TEST_F(ProcessControlDisplay, WindowIsClosed) {
    LogCapture log(m_root / "log.txt");
    Ref<Program> program = new Program();
    Ref<Sprocklet::Process> process = new Sprocklet::Process();
    process->ProcessPath = L"/usr/bin/xmessage";
    process->StartupParameters = L"-timeout 60 \"close me\"";
    program->SetProcess(process);
    m_started.push_back(program);
    process->Start(Ref<EnvironmentVariables>());
    DWORD pid = RunnerState::ProcessObjectOf(*process)->GetProcessId();
    auto hasWindow = [&] {
        struct Find {
            DWORD pid;
            bool found;
        } find{pid, false};
        EnumWindows(
            [](HWND w, LPARAM p) -> BOOL {
                auto* f = reinterpret_cast<Find*>(p);
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                if (owner == f->pid) f->found = true;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&find));
        return find.found;
    };
    ASSERT_TRUE(WaitFor(hasWindow)) << log.Text();
    process->Stop();
    EXPECT_FALSE(process->IsRunning());
    EXPECT_TRUE(log.Has("Message sent ok.")) << log.Text();
    EXPECT_FALSE(log.Has("GenerateConsoleCtrlEvent")) << "the window was closed, no signal needed";
}

// Without a display the runner cannot give a console: the mark is cleared
// for good and the stop asks the program to end as any other.
TEST_F(ProcessControl, ConsoleProgramWithoutDisplay) {
    const char* display = getenv("DISPLAY");
    std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    unsetenv("KESTREVANE_DISPLAY");
    platform::CloseDesktopConnection();
    LogCapture log(m_root / "log.txt");
    std::string report;
    Ref<Program> program = Reporter("noconsole", &report);
    program->GetProcess()->ConsoleApp = true;
    program->GetProcess()->Start(Ref<EnvironmentVariables>());
    ASSERT_TRUE(WaitFor([&] { return Exists(report); }));
    EXPECT_FALSE(program->GetProcess()->ConsoleApp);
    EXPECT_FALSE(log.Has("Allocating a new console"));
    program->GetProcess()->Stop();
    EXPECT_TRUE(Exists(report + ".term"));
    if (display) setenv("DISPLAY", saved.c_str(), 1);
}

// A process with a redirection writes its output into the file of its
// definition; the stop drains and closes it.
TEST_F(ProcessControl, OutputGoesToTheRedirection) {
    std::string out = m_root / "out.txt";
    Ref<Sprocklet::Process> process = new Sprocklet::Process();
    process->ProcessPath = L"/bin/echo";
    process->StartupParameters = L"hello from the child";
    Ref<Output::File> file = new Output::File();
    file->Path = Wide(out).c_str();
    Ref<StdOut> stdOut = new StdOut();
    stdOut->Add(file);
    Ref<Sprocklet::Redirection> redirection = new Sprocklet::Redirection();
    redirection->SetStandardOutput(stdOut);
    process->SetRedirection(redirection);
    process->Start(Ref<EnvironmentVariables>());
    ASSERT_TRUE(WaitFor([&] { return !process->IsRunning(); }));
    process->Stop();
    EXPECT_EQ(ReadFile(out), "hello from the child\n");
}

namespace {

// Children of this test process that have ended and were never reaped.
int CountZombieChildren() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string stat = ReadFile(entry.path().string() + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        int parent = 0;
        fields >> state >> parent;
        n += state == 'Z' && parent == getpid();
    }
    return n;
}

}  // namespace

// Starting and stopping a program again and again keeps no descriptor,
// thread or ended child behind.
TEST_F(ProcessControl, RepeatedStartsAndStopsLeakNothing) {
    std::string report;
    Ref<Program> program = Reporter("leak", &report);
    auto cycle = [&] {
        unlink(report.c_str());
        program->Start();
        ASSERT_TRUE(WaitFor([&] { return Exists(report); }));
        ASSERT_TRUE(program->Stop());
        ASSERT_FALSE(program->GetProcess()->IsRunning());
    };
    cycle();
    // The threads that reap and copy for a stopped process end a little after
    // the stop returns: the counts are waited for, with a deadline.
    int fds = CountEntries("/proc/self/fd");
    int threads = CountEntries("/proc/self/task");
    for (int i = 0; i < 5; ++i) cycle();
    EXPECT_TRUE(WaitFor([&] { return CountEntries("/proc/self/fd") <= fds; })) << CountEntries("/proc/self/fd") << " vs " << fds;
    EXPECT_TRUE(WaitFor([&] { return CountEntries("/proc/self/task") <= threads; }))
        << CountEntries("/proc/self/task") << " vs " << threads;
    EXPECT_TRUE(WaitFor([&] { return CountZombieChildren() == 0; })) << CountZombieChildren();
}

// A wait that sees the process end ends its redirection: the copying thread
// and the output file are not kept until some later start.
TEST_F(ProcessControl, WaitEndsTheRedirectionOfAnEndedProcess) {
    // A sanitizer's run-time starts a thread of its own with the first
    // thread of the program: it runs before the count.
    std::thread([] {}).join();
    int threads = CountEntries("/proc/self/task");
    std::string out = m_root / "waited.txt";
    Ref<Sprocklet::Process> process = new Sprocklet::Process();
    process->ProcessPath = L"/bin/echo";
    process->StartupParameters = L"waited for";
    Ref<Output::File> file = new Output::File();
    file->Path = Wide(out).c_str();
    Ref<StdOut> stdOut = new StdOut();
    stdOut->Add(file);
    Ref<Sprocklet::Redirection> redirection = new Sprocklet::Redirection();
    redirection->SetStandardOutput(stdOut);
    process->SetRedirection(redirection);
    process->Start(Ref<EnvironmentVariables>());
    process->Wait(-1);
    EXPECT_FALSE(process->IsRunning());
    EXPECT_EQ(ReadFile(out), "waited for\n");
    EXPECT_TRUE(WaitFor([&] { return CountEntries("/proc/self/task") <= threads; })) << "the copying thread still runs";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        EXPECT_NE(std::filesystem::read_symlink(entry.path(), error).string(), out) << "the output file is still open";
    }
}
