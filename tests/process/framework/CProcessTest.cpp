// CProcess over real programs: start, job, suspend, affinity, exit codes,
// and the safe answers of an object that holds no process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Framework/System/Win32/Process.h"
#include "platform/errors.h"
#include "tests/process/ProcessSupport.h"
#include "tests/support/TempRoot.h"

namespace {

// The child can only be found and started if both variables are expanded in the command line and
// in the folder. The marker's path comes from the second variable, so the file also shows that the
// arguments were expanded.
TEST(CProcess, StartsTheExpandedCommandInTheExpandedFolder) {
    TempRoot root;
    setenv("KV_CPROCESS_DIR", root.Path().c_str(), 1);
    std::string helper(KV_BIN_DIR);
    setenv("KV_CPROCESS_BIN", helper.c_str(), 1);
    Ref<CProcess> p = new CProcess(L"\"%KV_CPROCESS_BIN%/process_helper\" touch %KV_CPROCESS_DIR%/marker",
                                   L"%KV_CPROCESS_DIR%");
    // Read before Create, so the folder is already expanded without a start. The expected text is
    // widened byte by byte, which fits only plain ASCII paths.
    EXPECT_EQ(std::wstring(p->GetWorkingDirectory()), std::wstring(root.Path().begin(), root.Path().end()));
    EXPECT_EQ(p->GetStartupInfo()->cb, 104u);
    ASSERT_TRUE(p->Create(0, nullptr)) << GetLastError();
    EXPECT_TRUE(p->IsRunning());
    // Create does not wait for the helper's work, so the file is polled for up to 100 times 50 ms,
    // about 5 seconds.
    for (int i = 0; i < 100 && !std::filesystem::exists(root / "marker"); ++i) Sleep(50);
    EXPECT_TRUE(std::filesystem::exists(root / "marker"));
    EXPECT_GT(p->GetProcessId(), 0u);
    // On Linux the first thread of a process has the process's own id.
    EXPECT_EQ(p->GetThreadId(), p->GetProcessId());

    ASSERT_TRUE(p->Terminate(9));
    EXPECT_FALSE(p->IsRunning());
    DWORD code = 0;
    EXPECT_FALSE(p->GetExitCode(&code));  // the handle went with the termination
    // The variable started at 0, so this shows that a failed call still writes its answer.
    EXPECT_EQ(code, 0xC0000008u);
    EXPECT_FALSE(p->Terminate(9));  // nothing held: nothing called, we live on
}

// On Linux an id of 0 means the caller itself in calls such as getpriority and sched_setaffinity.
// An object without a process must therefore refuse before it passes its id on, or it would change
// the test runner.
TEST(CProcess, AnEmptyObjectNeverActsOnTheCallingProcess) {
    const int nice = getpriority(PRIO_PROCESS, 0);  // whatever the tests were started with
    CProcess p;
    DWORD code = 1;
    EXPECT_FALSE(p.GetExitCode(&code));
    EXPECT_EQ(code, 0xC0000008u);
    EXPECT_FALSE(p.IsRunning());
    EXPECT_EQ(p.GetAffinityMask(), ~uint64_t(0));
    EXPECT_FALSE(p.SetAffinityMask(1));
    EXPECT_FALSE(p.SetPriorityClass(IDLE_PRIORITY_CLASS));
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), nice);
    EXPECT_EQ(p.Suspend(), 0xFFFFFFFFu);
    EXPECT_EQ(p.Resume(), 0xFFFFFFFFu);
    EXPECT_FALSE(p.Terminate(0));
    FILETIME a, b, c, d;
    EXPECT_FALSE(p.GetTimes(&a, &b, &c, &d));
}

TEST(CProcess, SuspendedStartJoinsItsJobBeforeRunning) {
    TempRoot root;
    std::string marker = root / "ran";
    std::wstring line = Quoted(HelperPath()) + L" spawn";
    Ref<CProcess> p = new CProcess(line.c_str(), nullptr);
    int fds[2];
    // Close-on-exec keeps both ends out of the child, except for the write end it is given as
    // standard output.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    p->GetStartupInfo()->dwFlags = STARTF_USESTDHANDLES;
    p->GetStartupInfo()->hStdOutput = platform::MakeFdHandle(fds[1]);
    ASSERT_TRUE(p->Create(CREATE_SUSPENDED, nullptr));
    // The parent's write end has to go, or the read loop below could wait forever if the helper
    // died without printing a line.
    CloseHandle(p->GetStartupInfo()->hStdOutput);
    // Joined while suspended, so the child that the helper starts later is born inside the group.
    // The prefix is in lower case here, yet the job must be the same one as "Local\\" below.
    ASSERT_TRUE(p->AssignToJob(L"local\\kv-cprocess-job"));
    // 1 is the count before the call, left by CREATE_SUSPENDED; the helper runs from here on.
    EXPECT_EQ(p->Resume(), 1u);
    // Collects the helper's first line without its newline; it is looked up below as the id of the
    // child.
    std::string line1;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') line1 += ch;
    close(fds[0]);
    ASSERT_FALSE(line1.empty());
    std::string base = platform::JobCgroupBase();
    // An empty base leaves no group folder to look at, so only the job calls themselves are tested
    // then.
    if (!base.empty()) {
        // Both the program and the child it started are in the group.
        std::ifstream procs(base + "/job.Local.kv-cprocess-job/cgroup.procs");
        std::string all((std::istreambuf_iterator<char>(procs)), std::istreambuf_iterator<char>());
        EXPECT_NE(all.find(std::to_string(p->GetProcessId())), std::string::npos);
        EXPECT_NE(all.find(line1), std::string::npos);
    }
    // An empty name fails and keeps the job.
    EXPECT_FALSE(p->AssignToJob(L""));
    EXPECT_FALSE(p->AssignToJob(nullptr));
    // Creating a job under a name in use opens the existing one, so the kill reaches the helper
    // and its child. This relies on the object still holding the job after the two refused names.
    HANDLE job = CreateJobObjectW(nullptr, L"Local\\kv-cprocess-job");
    ASSERT_NE(job, nullptr);
    TerminateJobObject(job, 1);
    CloseHandle(job);
    p->Terminate(0);
    p = nullptr;  // the last handle of the job goes with the object
    if (!base.empty()) {
        // The group goes once its killed members have left it.
        std::string folder = base + "/job.Local.kv-cprocess-job";
        // rmdir fails on a group that still has members, and killed processes take a moment to
        // leave, so it is retried for about 2 seconds.
        for (int i = 0; i < 100 && std::filesystem::exists(folder); ++i) {
            rmdir(folder.c_str());
            Sleep(20);
        }
        EXPECT_FALSE(std::filesystem::exists(folder));
    }
}

TEST(CProcess, SuspendAndResumeReportThePreviousCount) {
    std::wstring line = Quoted(HelperPath()) + L" spin";
    Ref<CProcess> p = new CProcess(line.c_str(), nullptr);
    ASSERT_TRUE(p->Create(0, nullptr));
    // Each call returns the count before its own change: the count goes 0, 1, 2 and back to 0. The
    // last Resume finds 0 and leaves it there.
    EXPECT_EQ(p->Suspend(), 0u);
    EXPECT_EQ(p->Suspend(), 1u);
    EXPECT_EQ(p->Resume(), 2u);
    EXPECT_EQ(p->Resume(), 1u);
    EXPECT_EQ(p->Resume(), 0u);
    p->Terminate(0);
}

TEST(CProcess, AffinityIsCutToTheSystemsProcessors) {
    std::wstring line = Quoted(HelperPath()) + L" sleep 30";
    Ref<CProcess> p = new CProcess(line.c_str(), nullptr);
    ASSERT_TRUE(p->Create(0, nullptr));
    int cpus = get_nprocs();
    // With 64 processors the mask has no bit left for a missing one, and shifting by 64 would be
    // undefined.
    if (cpus < 64) {
        // With 8 processors this sets bits 7 to 63, which is cut to bit 7, or 0x80. The mask 0x100
        // below has nothing left after the cut and must be refused rather than applied as empty.
        EXPECT_TRUE(p->SetAffinityMask(~uint64_t(0) << (cpus - 1)));  // only the last processor is real
        EXPECT_EQ(p->GetAffinityMask(), uint64_t(1) << (cpus - 1));
        EXPECT_FALSE(p->SetAffinityMask(uint64_t(1) << cpus));  // no real processor at all
    }
    EXPECT_TRUE(p->SetPriorityClass(BELOW_NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(p->GetPriorityClass(), static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));
    EXPECT_TRUE(p->SetThreadPriority(THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(p->GetThreadPriority(), THREAD_PRIORITY_LOWEST);
    p->Terminate(0);
}

TEST(CProcess, WrapsTheCallingProcessAndFindsItsEntry) {
    Ref<CProcess> self = new CProcess(GetCurrentProcess(), GetCurrentProcessId(), nullptr, 0, true);
    EXPECT_TRUE(self->IsRunning());
    char exe[4096];
    // readlink writes no terminating null, so the text is bounded by the returned length.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::wstring(self->GetCommandLine()), std::wstring(exe, exe + n));
    auto entry = self->GetSystemProcessInfo();
    ASSERT_TRUE(entry);
    EXPECT_GE(entry->Get()->NumberOfThreads, 1u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(entry->Get()->UniqueProcessId), GetCurrentProcessId());

    // Tests run as root: the user is LocalSystem.
    Ref<CSecurityId> user = self->GetUserSid();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->GetText(), TString<wchar_t>(geteuid() == 0 ? L"S-1-5-18" : L""));
    CProcess empty;
    EXPECT_FALSE(empty.GetUserSid());

    // A process id that is not listed has no entry.
    Ref<CProcess> none = new CProcess(GetCurrentProcess(), 0x7FFFFFF0u, nullptr, 0, true);
    // Linux process ids stay below 4194304, so this id cannot be in use. The handle is that of a
    // running process, which shows that the lookup goes by the id.
    EXPECT_FALSE(none->GetSystemProcessInfo());
}

}  // namespace
