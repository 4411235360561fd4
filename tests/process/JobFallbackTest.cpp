// Jobs as process groups, as on hosts without a writable cgroup2 hierarchy
// (forced here with the setting, since this host has one).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "ProcessSupport.h"
#include "platform/process.h"

namespace {

class ProcessGroupJobs : public ::testing::Test {
protected:
    void SetUp() override {
        m_cgroupBase = platform::JobCgroupBase();  // before the setting
        setenv("KESTREVANE_JOBS", "process-groups", 1);
    }
    void TearDown() override { unsetenv("KESTREVANE_JOBS"); }
    std::string m_cgroupBase;
};

std::string GroupOf(pid_t pid) { return ToolLine("ps -o pgid= -p " + std::to_string(pid)); }

// The members share one process group led by the first; a child a member
// starts is in it too, and terminating the job ends all of them.
TEST_F(ProcessGroupJobs, MembersShareAGroupThatTheTerminationEnds) {
    EXPECT_STREQ(platform::JobCgroupBase(), "");
    std::string name = "kv-pgroup-" + std::to_string(getpid());
    HANDLE job = CreateJobObjectW(nullptr, std::wstring(name.begin(), name.end()).c_str());
    ASSERT_NE(job, nullptr);
    if (!m_cgroupBase.empty()) {
        struct stat st;
        EXPECT_NE(stat((m_cgroupBase + "/job." + name).c_str(), &st), 0) << "a cgroup was made";
    }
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

    std::string group = std::to_string(a.pi.dwProcessId);
    EXPECT_EQ(GroupOf(static_cast<pid_t>(a.pi.dwProcessId)), group);
    EXPECT_EQ(GroupOf(static_cast<pid_t>(b.pi.dwProcessId)), group);
    EXPECT_EQ(GroupOf(grandchild), group);
    int pids[16];
    size_t count = 16;
    ASSERT_TRUE(platform::JobMembers(job, pids, &count));
    EXPECT_EQ(count, 2u);  // the members it was given

    ASSERT_TRUE(TerminateJobObject(job, 1));
    EXPECT_EQ(WaitForSingleObject(a.pi.hProcess, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b.pi.hProcess, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(NoLongerLive(grandchild));
    CloseHandle(job);
}

// A member that ended takes its group with it: the next member leads a new
// group of the same job.
TEST_F(ProcessGroupJobs, ANewGroupAfterTheFirstMemberEnded) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    {
        Started first;
        Start(first, Quoted(HelperPath()) + L" exit 0", CREATE_SUSPENDED);
        ASSERT_TRUE(first.ok);
        ASSERT_TRUE(AssignProcessToJobObject(job, first.pi.hProcess));
        platform::FromHandle(first.pi.hThread)->ResumeObject();
        EXPECT_EQ(first.WaitExit(), 0u);
    }
    Started next;
    Start(next, Quoted(HelperPath()) + L" sleep 30", CREATE_SUSPENDED);
    ASSERT_TRUE(next.ok);
    ASSERT_TRUE(AssignProcessToJobObject(job, next.pi.hProcess));
    EXPECT_EQ(GroupOf(static_cast<pid_t>(next.pi.dwProcessId)), std::to_string(next.pi.dwProcessId));
    ASSERT_TRUE(TerminateJobObject(job, 1));
    EXPECT_EQ(WaitForSingleObject(next.pi.hProcess, 5000), WAIT_OBJECT_0);
    CloseHandle(job);
}

}  // namespace
