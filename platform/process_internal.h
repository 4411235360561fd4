// Internals shared by the process, job and figure files of platform/: the
// state behind process and thread handles, and text conversion.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/handles.h"
#include "platform/threadsafety.h"

namespace platform {

// A small file of /proc or of a cgroup, read whole with plain reads (a
// process that ends meanwhile makes the read fail, which ends the text).
std::string ReadSmallFile(const std::string& path);
// The folders directly in a folder, as full paths.
std::vector<std::string> SubFolders(const std::string& folder);
// The processes of a cgroup folder and of every group below it.
void CollectCgroupPids(const std::string& folder, std::vector<pid_t>* pids);

std::string WideToUtf8(const wchar_t* s, size_t n);
inline std::string WideToUtf8(const std::wstring& s) { return WideToUtf8(s.data(), s.size()); }
std::wstring Utf8ToWide(const char* s, size_t n);
inline std::wstring Utf8ToWide(const std::string& s) { return Utf8ToWide(s.data(), s.size()); }

// One process as seen through its handles. Shared by the process handle, the
// main-thread handle and their duplicates.
struct ProcessState {
    pid_t pid = 0;
    int pidfd = -1;          // polls readable when the process ends
    bool child = false;      // started by us, so we reap it
    bool self = false;       // this process's own state
    bool reaper = false;     // the reaper watches it (see StartReaper)
    uid_t startUid = static_cast<uid_t>(-1);  // a child's user, for its token once reaped
    // /proc/<pid>/stat and status, opened on the first read of the figures
    // and read again in place (pread) while the state lives, and the
    // process's descriptor folder (opened as a path only; its size counts
    // the descriptors): a process is sampled twice a second for as long as
    // it runs. They name this process only, also when its pid is used
    // again. -1 until opened.
    std::atomic<int> figureFds[3] = {-1, -1, -1};
    PlainMutex mutex;
    bool exited GUARDED_BY(mutex) = false;
    DWORD exitCode GUARDED_BY(mutex) = 259;
    int endSignal GUARDED_BY(mutex) = 0;        // the signal that ended a child, 0 when it exited
    bool terminated GUARDED_BY(mutex) = false;  // TerminateProcess gave the code
    DWORD terminateCode GUARDED_BY(mutex) = 0;
    int gateFd GUARDED_BY(mutex) = -1;          // write end of the suspended start's gate
    DWORD suspendCount GUARDED_BY(mutex) = 0;
    int threadPriority GUARDED_BY(mutex) = 0;
    unsigned long long lastKernel GUARDED_BY(mutex) = 0, lastUser GUARDED_BY(mutex) = 0;  // 100 ns, kept past the end
    ~ProcessState();

    // Reaps the process when it has ended (children only); true when ended.
    // The only place a child is waited for while this state lives, so the
    // reaper calls it too and the two never both reap one child.
    // A query that only asks whether the process still runs passes
    // trustReaper: a child watched by the reaper, which reaps it the
    // moment it ends, is then taken as running until the reaper has seen
    // the end (no system call); waits always look for themselves.
    bool PollLocked(bool trustReaper = false) REQUIRES(mutex);
};

class ProcessHandle : public HandleObject {
public:
    explicit ProcessHandle(std::shared_ptr<ProcessState> s) : state(std::move(s)) {}
    HandleObject* Duplicate() override { return new ProcessHandle(state); }
    DWORD Wait(DWORD ms) override;
    int PollDescriptor() const override { return state->pidfd; }
    std::shared_ptr<ProcessState> state;
};

class ProcessThreadHandle : public HandleObject {
public:
    explicit ProcessThreadHandle(std::shared_ptr<ProcessState> s) : state(std::move(s)) {}
    HandleObject* Duplicate() override { return new ProcessThreadHandle(state); }
    DWORD Wait(DWORD ms) override;
    int PollDescriptor() const override { return state->pidfd; }
    DWORD SuspendObject() override;
    DWORD ResumeObject() override;
    std::shared_ptr<ProcessState> state;
};

// The process behind a process or main-thread handle, or the calling process
// for GetCurrentProcess(); null (last error 6) otherwise.
std::shared_ptr<ProcessState> ProcessOf(HANDLE h);
// The pid of such a handle, or -1 (last error 6).
pid_t PidOf(HANDLE h);

// A new handle to the calling process (DuplicateHandle of its pseudo handle).
HANDLE DuplicateCurrentProcess();
// A new handle to the calling thread (the duplicate of its pseudo handle).
HANDLE DuplicateCurrentThread();

// Nice values of the priority classes, and back.
int NiceOfClass(DWORD priorityClass);  // 100 for an unknown class
DWORD ClassOfNice(int nice);

}  // namespace platform
