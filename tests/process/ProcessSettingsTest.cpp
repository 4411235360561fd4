// Priority, affinity, jobs and process figures, checked against ps, taskset
// and /proc.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "ProcessSupport.h"
#include "platform/version.h"

namespace {

std::string Pid(const Started& s) { return std::to_string(s.pi.dwProcessId); }

// Each priority class: the nice value it sets and its base priority in the
// process figures.
struct ClassRow {
    DWORD cls;
    int nice;
    LONG base;
};
constexpr ClassRow kClasses[] = {
    {IDLE_PRIORITY_CLASS, 19, 4},        {BELOW_NORMAL_PRIORITY_CLASS, 10, 6}, {NORMAL_PRIORITY_CLASS, 0, 8},
    {ABOVE_NORMAL_PRIORITY_CLASS, -5, 10}, {HIGH_PRIORITY_CLASS, -10, 13},     {REALTIME_PRIORITY_CLASS, -20, 24},
};

ClassRow RowOf(DWORD cls) {
    for (const ClassRow& r : kClasses)
        if (r.cls == cls) return r;
    ADD_FAILURE() << "no priority class " << cls;
    return {cls, 100, 0};
}

// The class of the test itself: a child keeps the nice value of the test
// that started it, so it has this class too (normal when the tests were
// started at nice 0, below normal under `nice -n 10`).
ClassRow OwnClass() { return RowOf(GetPriorityClass(GetCurrentProcess())); }

TEST(ProcessSettings, PriorityClassesAsPsSeesThem) {
    Started s;
    Start(s, Quoted(HelperPath()) + L" sleep 30");
    ASSERT_TRUE(s.ok);
    for (const ClassRow& r : kClasses) {
        SCOPED_TRACE(r.cls);
        ASSERT_TRUE(SetPriorityClass(s.pi.hProcess, r.cls));
        EXPECT_EQ(ToolLine("ps -o ni= -p " + Pid(s)), std::to_string(r.nice));
        EXPECT_EQ(GetPriorityClass(s.pi.hProcess), r.cls);
    }
    EXPECT_FALSE(SetPriorityClass(s.pi.hProcess, 0x12345));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The main thread's priority moves around its class and reads back.
    ASSERT_TRUE(SetPriorityClass(s.pi.hProcess, BELOW_NORMAL_PRIORITY_CLASS));
    ASSERT_TRUE(SetThreadPriority(s.pi.hThread, THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(s.pi.hThread), THREAD_PRIORITY_HIGHEST);
    EXPECT_EQ(ToolLine("ps -o ni= -p " + Pid(s)), "8");
    EXPECT_EQ(GetPriorityClass(s.pi.hProcess), static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));
}

TEST(ProcessSettings, PriorityClassInCreationFlags) {
    Started s;
    Start(s, Quoted(HelperPath()) + L" sleep 30", IDLE_PRIORITY_CLASS);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(ToolLine("ps -o ni= -p " + Pid(s)), "19");
}

TEST(ProcessSettings, AffinityAsTasksetSeesIt) {
    Started s;
    Start(s, Quoted(HelperPath()) + L" sleep 30");
    ASSERT_TRUE(s.ok);
    DWORD_PTR mask = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(s.pi.hProcess, &mask, &system));
    int cpus = get_nprocs();
    EXPECT_EQ(system, cpus >= 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << cpus) - 1);
    ASSERT_TRUE(SetProcessAffinityMask(s.pi.hProcess, 1));
    EXPECT_NE(ToolLine("taskset -p " + Pid(s)).find("mask: 1"), std::string::npos);
    ASSERT_TRUE(GetProcessAffinityMask(s.pi.hProcess, &mask, &system));
    EXPECT_EQ(mask, 1u);
    // A bit the system does not have is refused, as is an empty mask.
    if (cpus < 64) {
        EXPECT_FALSE(SetProcessAffinityMask(s.pi.hProcess, DWORD_PTR(1) << cpus));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_FALSE(SetProcessAffinityMask(s.pi.hProcess, 0));
}

TEST(Jobs, NamesAreValidatedBeforeUse) {
    struct Row {
        const wchar_t* name;
        bool ok;
    } rows[] = {
        {L"kv-job.test_1", true},   {L"Local\\kv-job", true}, {L"Global\\kv-job", true},
        {L"..", false},             {L"../escape", false},    {L"a/b", false},
        {L"Other\\kv-job", false},  {L"Local\\..", false},    {L"Local\\a\\b", false},
        {L"with space", false},     {L"\u00e9t\u00e9", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.name);
        HANDLE job = CreateJobObjectW(nullptr, r.name);
        EXPECT_EQ(job != nullptr, r.ok);
        if (job) {
            CloseHandle(job);
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
        }
    }
}

TEST(Jobs, ANamedJobIsOpenedAgain) {
    HANDLE a = CreateJobObjectW(nullptr, L"kv-reopen");
    ASSERT_NE(a, nullptr);
    HANDLE b = CreateJobObjectW(nullptr, L"kv-reopen");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(a);
    CloseHandle(b);
}

// Every member, and a child a member started after joining, ends when the
// job is terminated; the members joined before their program ran.
TEST(Jobs, TerminatingAJobEndsAllItsProcesses) {
    HANDLE job = CreateJobObjectW(nullptr, L"Local\\kv-terminate-test");
    ASSERT_NE(job, nullptr);
    Started a, b;
    Start(a, Quoted(HelperPath()) + L" spawn", CREATE_SUSPENDED);
    Start(b, Quoted(HelperPath()) + L" sleep 30", CREATE_SUSPENDED);
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_TRUE(AssignProcessToJobObject(job, a.pi.hProcess));
    ASSERT_TRUE(AssignProcessToJobObject(job, b.pi.hProcess));
    platform::FromHandle(a.pi.hThread)->ResumeObject();
    platform::FromHandle(b.pi.hThread)->ResumeObject();
    pid_t grandchild = static_cast<pid_t>(std::stol(a.ReadLine()));
    ASSERT_GT(grandchild, 0);
    int pids[16];
    size_t count = 16;
    ASSERT_TRUE(platform::JobMembers(job, pids, &count));
    EXPECT_EQ(count, 3u);

    ASSERT_TRUE(TerminateJobObject(job, 1));
    EXPECT_EQ(WaitForSingleObject(a.pi.hProcess, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b.pi.hProcess, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(NoLongerLive(grandchild));
    CloseHandle(job);
}

TEST(ProcessFigures, MemoryAndTimesAgreeWithProc) {
    Started s;
    Start(s, Quoted(HelperPath()) + L" alloc 64");
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.ReadLine(), "ready");
    PROCESS_MEMORY_COUNTERS_EX mc{};
    ASSERT_TRUE(GetProcessMemoryInfo(s.pi.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mc), sizeof mc));
    EXPECT_GE(mc.PrivateUsage, 64u << 20);
    double rssKb = std::stod(ToolLine("ps -o rss= -p " + Pid(s)));
    EXPECT_NEAR(static_cast<double>(mc.WorkingSetSize) / 1024, rssKb, rssKb * 0.1);
    EXPECT_GE(mc.PeakWorkingSetSize, mc.WorkingSetSize);

    // How soon a busy loop has spent 0.1 s of its own depends on the load:
    // its times are read until they show it, with a deadline.
    Started spin;
    Start(spin, Quoted(HelperPath()) + L" spin");
    ASSERT_TRUE(spin.ok);
    FILETIME created, ended, kernel, user;
    ULONGLONG u = 0;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         u <= 1000000u && std::chrono::steady_clock::now() < deadline; Sleep(50)) {
        ASSERT_TRUE(GetProcessTimes(spin.pi.hProcess, &created, &ended, &kernel, &user));
        u = (ULONGLONG(user.dwHighDateTime) << 32) | user.dwLowDateTime;
    }
    EXPECT_GT(u, 1000000u);    // more than 0.1 s of its own
    EXPECT_LT(u, 100000000u);  // and less than 10 s
    ULONGLONG c = (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    ULONGLONG now = ULONGLONG(time(nullptr)) * 10000000u + 116444736000000000ull;
    EXPECT_NEAR(static_cast<double>(c), static_cast<double>(now), 600000000.0);  // within a minute

    FILETIME idle, sk, su;
    ASSERT_TRUE(GetSystemTimes(&idle, &sk, &su));
    ULONGLONG system = ((ULONGLONG(sk.dwHighDateTime) << 32) | sk.dwLowDateTime) +
                       ((ULONGLONG(su.dwHighDateTime) << 32) | su.dwLowDateTime);
    EXPECT_GT(system, u);

    wchar_t path[4096];
    ASSERT_GT(GetModuleFileNameExW(s.pi.hProcess, nullptr, path, 4096), 0u);
    EXPECT_EQ(std::wstring(path), HelperPath());
}

TEST(ProcessFigures, SystemProcessListHoldsTheChild) {
    Started s;
    Start(s, Quoted(HelperPath()) + L" sleep 30");
    ASSERT_TRUE(s.ok);
    ULONG needed = 0;
    EXPECT_EQ(NtQuerySystemInformation(SystemProcessInformation, nullptr, 0, &needed),
              STATUS_INFO_LENGTH_MISMATCH);
    std::vector<unsigned char> block(needed + 65536);
    ASSERT_EQ(NtQuerySystemInformation(SystemProcessInformation, block.data(), static_cast<ULONG>(block.size()),
                                       &needed),
              0);
    bool found = false;
    for (size_t at = 0;;) {
        auto* p = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(block.data() + at);
        if (reinterpret_cast<intptr_t>(p->UniqueProcessId) == static_cast<intptr_t>(s.pi.dwProcessId)) {
            found = true;
            EXPECT_EQ(p->NumberOfThreads, 1u);
            EXPECT_EQ(std::wstring(p->ImageName.Buffer), L"process_helper");
            EXPECT_EQ(p->BasePriority, OwnClass().base);
            EXPECT_GE(p->HandleCount, 3u);
            EXPECT_GT(p->VirtualSize, 0u);
        }
        if (!p->NextEntryOffset) break;
        at += p->NextEntryOffset;
    }
    EXPECT_TRUE(found);
}

// The entry of one process, read from its own files alone, holds what the
// whole list holds for it; memory figures come from its status file.
TEST(ProcessFigures, OneEntryWithoutTheWholeList) {
    Started s;
    Start(s, Quoted(HelperPath()) + L" sleep 30");
    ASSERT_TRUE(s.ok);
    std::vector<unsigned char> block(platform::kProcessEntryBytes);
    ULONG length = 0;
    ASSERT_EQ(platform::QuerySystemProcessEntry(s.pi.dwProcessId, block.data(), static_cast<ULONG>(block.size()),
                                                &length),
              0);
    ASSERT_GE(length, sizeof(SYSTEM_PROCESS_INFORMATION));
    ASSERT_LE(length, block.size());
    auto* p = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(block.data());
    EXPECT_EQ(p->NextEntryOffset, 0u);
    EXPECT_EQ(reinterpret_cast<intptr_t>(p->UniqueProcessId), static_cast<intptr_t>(s.pi.dwProcessId));
    EXPECT_EQ(reinterpret_cast<intptr_t>(p->InheritedFromUniqueProcessId), static_cast<intptr_t>(getpid()));
    EXPECT_EQ(std::wstring(p->ImageName.Buffer), L"process_helper");
    EXPECT_EQ(p->NumberOfThreads, 1u);
    EXPECT_EQ(p->BasePriority, OwnClass().base);
    EXPECT_GE(p->HandleCount, 3u);
    EXPECT_GT(p->VirtualSize, 0u);
    EXPECT_GT(p->WorkingSetSize, 0u);
    EXPECT_GE(p->PeakWorkingSetSize, p->WorkingSetSize);
    EXPECT_GT(p->PrivatePageCount, 0u);
    EXPECT_LE(p->PrivatePageCount, p->WorkingSetSize);

    // Too small a buffer gives the size needed; a process that does not
    // exist has no entry.
    EXPECT_EQ(platform::QuerySystemProcessEntry(s.pi.dwProcessId, block.data(), 8, &length),
              STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_GE(length, sizeof(SYSTEM_PROCESS_INFORMATION));
    EXPECT_EQ(platform::QuerySystemProcessEntry(0x7FFFFFF0u, block.data(), static_cast<ULONG>(block.size()), &length),
              STATUS_INVALID_CID);
    EXPECT_EQ(platform::QuerySystemProcessEntry(0, block.data(), static_cast<ULONG>(block.size()), &length),
              STATUS_INVALID_CID);
}

// Descriptors of this process open on files of the process `pid` in /proc.
int OpenOnProcFilesOf(DWORD pid) {
    std::string prefix = "/proc/" + std::to_string(pid) + "/";
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string().rfind(prefix, 0) == 0) ++n;
    }
    return n;
}

// The figures read through a process handle, again and again as a runner
// does twice a second, keep no more than the process's own stat and status
// open; they fail once the process has ended and been reaped, and the
// handle's last close lets the files go.
TEST(ProcessFigures, ReadThroughTheHandleUntilTheProcessGoes) {
    Started s;
    Start(s, Quoted(HelperPath()) + L" sleep 30");
    ASSERT_TRUE(s.ok);
    std::vector<unsigned char> block(platform::kProcessEntryBytes);
    for (int i = 0; i < 20; ++i) {
        PROCESS_MEMORY_COUNTERS_EX mc{};
        ASSERT_TRUE(GetProcessMemoryInfo(s.pi.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mc), sizeof mc));
        EXPECT_GT(mc.WorkingSetSize, 0u);
        FILETIME created, ended, kernel, user;
        ASSERT_TRUE(GetProcessTimes(s.pi.hProcess, &created, &ended, &kernel, &user));
        EXPECT_NE(created.dwHighDateTime, 0u);
        ULONG length = 0;
        ASSERT_EQ(platform::QuerySystemProcessEntry(s.pi.dwProcessId, block.data(), static_cast<ULONG>(block.size()),
                                                    &length, s.pi.hProcess),
                  0);
        EXPECT_GE(reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(block.data())->HandleCount, 3u);
        Sleep(2);  // past the short reuse of the text just read
    }
    EXPECT_LE(OpenOnProcFilesOf(s.pi.dwProcessId), 3);  // stat, status and the descriptor folder

    ASSERT_TRUE(TerminateProcess(s.pi.hProcess, 7));
    ASSERT_EQ(WaitForSingleObject(s.pi.hProcess, 10000), WAIT_OBJECT_0);
    Sleep(2);
    PROCESS_MEMORY_COUNTERS_EX mc{};
    EXPECT_FALSE(GetProcessMemoryInfo(s.pi.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mc), sizeof mc));
    ULONG length = 0;
    EXPECT_EQ(platform::QuerySystemProcessEntry(s.pi.dwProcessId, block.data(), static_cast<ULONG>(block.size()),
                                                &length, s.pi.hProcess),
              STATUS_INVALID_CID);

    DWORD pid = s.pi.dwProcessId;
    CloseHandle(s.pi.hProcess);
    CloseHandle(s.pi.hThread);
    s.pi.hProcess = s.pi.hThread = INVALID_HANDLE_VALUE;
    EXPECT_EQ(OpenOnProcFilesOf(pid), 0);
}

// The entry read through a handle sees descriptors opened and closed after
// its first read (the folder is looked up once, its count asked each time).
TEST(ProcessFigures, DescriptorCountThroughTheHandleFollowsTheProcess) {
    auto count = [] {
        std::vector<unsigned char> block(platform::kProcessEntryBytes);
        ULONG length = 0;
        EXPECT_EQ(platform::QuerySystemProcessEntry(static_cast<DWORD>(getpid()), block.data(),
                                                    static_cast<ULONG>(block.size()), &length, GetCurrentProcess()),
                  0);
        return reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(block.data())->HandleCount;
    };
    ULONG before = count();
    std::vector<int> extra;
    for (int i = 0; i < 5; ++i) extra.push_back(dup(0));
    EXPECT_EQ(count(), before + 5);
    for (int fd : extra) close(fd);
    EXPECT_EQ(count(), before);
}

// This process's own times: its processor time grows with work done, its
// start stays put.
TEST(ProcessFigures, OwnTimesFollowTheWorkDone) {
    auto times = [](ULONGLONG* created, ULONGLONG* busy) {
        FILETIME c, e, k, u;
        ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u));
        *created = (ULONGLONG(c.dwHighDateTime) << 32) | c.dwLowDateTime;
        *busy = ((ULONGLONG(k.dwHighDateTime) << 32) | k.dwLowDateTime) +
                ((ULONGLONG(u.dwHighDateTime) << 32) | u.dwLowDateTime);
    };
    ULONGLONG created0 = 0, busy0 = 0, created1 = 0, busy1 = 0;
    times(&created0, &busy0);
    timespec start{}, now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    volatile unsigned long sink = 0;
    do {
        for (int i = 0; i < 100000; ++i) sink = sink + static_cast<unsigned long>(i);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 200000000L);
    times(&created1, &busy1);
    EXPECT_GE(busy1 - busy0, 1800000u);  // 0.2 s of work, in 100 ns units (a tick of slack)
    EXPECT_EQ(created1, created0);
    ULONGLONG wall = ULONGLONG(time(nullptr)) * 10000000u + 116444736000000000ull;
    EXPECT_GT(created0, 0u);
    EXPECT_LE(created0, wall + 10000000u);
}

// The processors online, as the system counts them; one group holds them
// all.
TEST(ProcessFigures, ActiveProcessorCount) {
    EXPECT_EQ(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), static_cast<DWORD>(get_nprocs()));
    EXPECT_EQ(GetActiveProcessorCount(0), static_cast<DWORD>(get_nprocs()));
    SetLastError(0);
    EXPECT_EQ(GetActiveProcessorCount(1), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace

namespace {

// The calling thread's priority through its pseudo handle: its distance
// from its class's base (0 for a thread started at the base, as under nice 0
// or `nice -n 10`), what was set afterwards, and its nice value.
TEST(ProcessSettings, TheCallingThreadsPriorityThroughItsPseudoHandle) {
    // A new thread starts with the nice value of the thread that made it.
    const int own = getpriority(PRIO_PROCESS, 0);
    const int base = OwnClass().nice;
    // One step from the base: below it, unless the base is already the
    // lowest nice value there is (the idle class, as under `nice -n 15`).
    const int step = base < 19 ? THREAD_PRIORITY_BELOW_NORMAL : THREAD_PRIORITY_ABOVE_NORMAL;
    int before = -100, after = -100, restored = -100;
    BOOL set = FALSE;
    int nice = -100;
    std::thread worker([&] {
        before = GetThreadPriority(GetCurrentThread());
        set = SetThreadPriority(GetCurrentThread(), step);
        after = GetThreadPriority(GetCurrentThread());
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
        restored = GetThreadPriority(GetCurrentThread());
    });
    worker.join();
    EXPECT_EQ(before, base - own);
    EXPECT_TRUE(set);
    EXPECT_EQ(after, step);
    EXPECT_EQ(nice, base - step);  // a higher priority is a lower nice value
    EXPECT_EQ(restored, THREAD_PRIORITY_NORMAL);
    // The main thread's pseudo handle reads the process's main thread.
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
}

}  // namespace
