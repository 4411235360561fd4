// Processes, jobs, console control events and process figures.
//
// A process is started with fork/exec, never through a shell: the command
// line is split by the Windows rules (CommandLineToArgvW), the environment
// block becomes envp, the standard handles are dup2'ed onto 0, 1 and 2 and
// every other descriptor is closed on exec. A failure before exec travels
// back over a close-on-exec pipe, so CreateProcessW fails with its code.
// CREATE_SUSPENDED: the child waits on a pipe before exec until its main
// thread is resumed, so a job can be joined before the program runs (when
// the last handle goes without a resume, the child ends before its program
// ran). The fork/exec itself is platform/spawn.h's.
//
// A process handle holds a pidfd and can be waited on; the thread handle of a
// started process is its main thread (SuspendThread/ResumeThread through the
// handle's Suspend/Resume: SIGSTOP/SIGCONT with a count). Priority classes
// map to nice, affinity to sched_setaffinity on every thread. Job objects
// are cgroup v2 groups under a fixed base when a writable cgroup2 hierarchy
// exists, else process groups (also when the setting KESTREVANE_JOBS is
// "process-groups"). Figures come from /proc.
//
// Thread safety: every function may be called from any thread; the state
// behind the handles of one process is locked.
#pragma once

#include "platform/handles.h"

// Creation flags.
#define DEBUG_PROCESS 0x00000001
#define CREATE_SUSPENDED 0x00000004
#define DETACHED_PROCESS 0x00000008
#define CREATE_NEW_CONSOLE 0x00000010
#define NORMAL_PRIORITY_CLASS 0x00000020
#define IDLE_PRIORITY_CLASS 0x00000040
#define HIGH_PRIORITY_CLASS 0x00000080
#define REALTIME_PRIORITY_CLASS 0x00000100
#define CREATE_NEW_PROCESS_GROUP 0x00000200
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000
#define ABOVE_NORMAL_PRIORITY_CLASS 0x00008000
#define CREATE_NO_WINDOW 0x08000000

// Thread priorities.
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// STARTUPINFOW flags.
#define STARTF_USESHOWWINDOW 0x00000001
#define STARTF_USESTDHANDLES 0x00000100

// Console control events.
#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1

// Status codes (written as platform/security.h writes them).
#ifndef STATUS_SUCCESS
#define STATUS_SUCCESS static_cast<NTSTATUS>(0x00000000)
#endif
#ifndef STATUS_INVALID_HANDLE
#define STATUS_INVALID_HANDLE static_cast<NTSTATUS>(0xC0000008)
#endif
#define STATUS_INFO_LENGTH_MISMATCH static_cast<NTSTATUS>(0xC0000004)
#define STATUS_INVALID_CID static_cast<NTSTATUS>(0xC000000B)
#define SystemProcessInformation 5

// Token access.
#define TOKEN_DUPLICATE 0x0002
#define TOKEN_QUERY 0x0008
#define TOKEN_ADJUST_PRIVILEGES 0x0020

// 104 bytes on a 64-bit system, as on Windows.
struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

struct PROCESS_MEMORY_COUNTERS {
    DWORD cb;
    DWORD PageFaultCount;
    SIZE_T PeakWorkingSetSize;
    SIZE_T WorkingSetSize;
    SIZE_T QuotaPeakPagedPoolUsage;
    SIZE_T QuotaPagedPoolUsage;
    SIZE_T QuotaPeakNonPagedPoolUsage;
    SIZE_T QuotaNonPagedPoolUsage;
    SIZE_T PagefileUsage;
    SIZE_T PeakPagefileUsage;
};

struct PROCESS_MEMORY_COUNTERS_EX {
    DWORD cb;
    DWORD PageFaultCount;
    SIZE_T PeakWorkingSetSize;
    SIZE_T WorkingSetSize;
    SIZE_T QuotaPeakPagedPoolUsage;
    SIZE_T QuotaPagedPoolUsage;
    SIZE_T QuotaPeakNonPagedPoolUsage;
    SIZE_T QuotaNonPagedPoolUsage;
    SIZE_T PagefileUsage;
    SIZE_T PeakPagefileUsage;
    SIZE_T PrivateUsage;
};

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
};

struct UNICODE_STRING {
    USHORT Length;         // bytes, without the terminator
    USHORT MaximumLength;  // bytes
    wchar_t* Buffer;
};

// One entry of the system's process list (NtQuerySystemInformation class 5).
// Entries follow each other at NextEntryOffset (0 on the last); the image
// name's characters follow the entry inside the same block.
struct SYSTEM_PROCESS_INFORMATION {
    ULONG NextEntryOffset;
    ULONG NumberOfThreads;
    LARGE_INTEGER WorkingSetPrivateSize;
    ULONG HardFaultCount;
    ULONG NumberOfThreadsHighWatermark;
    ULONGLONG CycleTime;
    LARGE_INTEGER CreateTime;  // 100 ns since 1601
    LARGE_INTEGER UserTime;    // 100 ns
    LARGE_INTEGER KernelTime;  // 100 ns
    UNICODE_STRING ImageName;
    LONG BasePriority;
    HANDLE UniqueProcessId;
    HANDLE InheritedFromUniqueProcessId;
    ULONG HandleCount;
    ULONG SessionId;
    ULONG_PTR UniqueProcessKey;
    SIZE_T PeakVirtualSize;
    SIZE_T VirtualSize;
    ULONG PageFaultCount;
    SIZE_T PeakWorkingSetSize;
    SIZE_T WorkingSetSize;
    SIZE_T QuotaPeakPagedPoolUsage;
    SIZE_T QuotaPagedPoolUsage;
    SIZE_T QuotaPeakNonPagedPoolUsage;
    SIZE_T QuotaNonPagedPoolUsage;
    SIZE_T PagefileUsage;
    SIZE_T PeakPagefileUsage;
    SIZE_T PrivatePageCount;
    LARGE_INTEGER ReadOperationCount;
    LARGE_INTEGER WriteOperationCount;
    LARGE_INTEGER OtherOperationCount;
    LARGE_INTEGER ReadTransferCount;
    LARGE_INTEGER WriteTransferCount;
    LARGE_INTEGER OtherTransferCount;
};

// Splits a command line by the Windows rules into a block freed with
// LocalFree (pointers followed by the texts); the count goes to *argc.
// An empty line gives the path of the current program as the only argument.
LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* argc);

// Starts the program named by the first argument of commandLine (a name
// without '/' is looked up in PATH). applicationName, when given, is the
// program file instead. environment: a block of "NAME=value" texts ending
// with an empty one, wide with CREATE_UNICODE_ENVIRONMENT, else UTF-8; null
// inherits this process's environment. currentDirectory null keeps ours.
// FALSE with the last error (2 no program, 5 not executable, 267 bad folder,
// 11 bad format) when the program cannot be started.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES* processAttributes,
                    SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);

// CreateProcessW for the user of the token (LogonUserW, OpenProcessToken,
// DuplicateTokenEx, platform::CreateTokenForUid): the child takes the user's
// groups (its primary group and those of the group database), then its
// gid and uid before it changes folder and runs the program. 1314 when this
// process may not change to that user, 6 for a handle that is no token.
// A desktop of the start-up information on "WinSta0" (any case, alone or as
// "WinSta0\<desktop>") sets DISPLAY to the configured display, here and in
// CreateProcessW.
BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                          SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                          BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                          STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation);

// A handle to an existing process (access is not checked beyond what the
// system allows); null with the last error 87 when there is no such process.
#define PROCESS_TERMINATE 0x0001
#define PROCESS_SET_INFORMATION 0x0200
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define SYNCHRONIZE 0x00100000
#define PROCESS_ALL_ACCESS 0x001FFFFF
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId);

// STILL_ACTIVE (259) while the process runs; otherwise its exit status, the
// code given to TerminateProcess, or an NTSTATUS-like code for a signal.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
// SIGKILL; the exit code reads as given.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
DWORD GetProcessId(HANDLE process);

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
DWORD GetPriorityClass(HANDLE process);  // 0 on failure
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);  // THREAD_PRIORITY_ERROR_RETURN on failure
BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processMask, DWORD_PTR* systemMask);
// FALSE (87) for a mask with a bit outside the system mask, or 0.
BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR mask);
BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel, FILETIME* user);
BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD cb);
// Idle, kernel (idle included) and user time of all processors, 100 ns.
BOOL GetSystemTimes(FILETIME* idle, FILETIME* kernel, FILETIME* user);
// The program file of a process (/proc/<pid>/exe); module must be null.
DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR buffer, DWORD size);
#define GR_GDIOBJECTS 0
#define GR_USEROBJECTS 1
// Counts X resources of the process's clients on the display (desktop.cpp).
DWORD GetGuiResources(HANDLE process, DWORD flags);

// The process heap: malloc underneath. HeapAlloc gives null (last error 8)
// when memory runs out; HEAP_ZERO_MEMORY clears the block.
#define HEAP_ZERO_MEMORY 0x00000008
HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);

// %NAME% expanded from this process's environment; unknown names stay. The
// characters needed with the terminator; when size is short, the buffer is
// not written beyond size and the needed count is returned.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

// CTRL_C_EVENT is SIGINT, CTRL_BREAK_EVENT SIGTERM, sent to the process group
// groupId (0: the caller's own group).
BOOL GenerateConsoleCtrlEvent(DWORD event, DWORD groupId);

// A token of the user the process runs as (its effective uid), for
// GetTokenInformation. FALSE (5) when the process cannot be read.
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);

// Job objects. A name may carry a "Local\" or "Global\" prefix; the rest
// must be letters, digits, '_', '.' and '-' (else 123). An existing job of
// the name is opened (last error 183). Closing the handle leaves the job's
// processes running.
HANDLE CreateJobObjectW(SECURITY_ATTRIBUTES* attributes, LPCWSTR name);
// Best before the process runs its program (suspended start): a process
// moved later keeps children it already started outside the job.
BOOL AssignProcessToJobObject(HANDLE job, HANDLE process);
// Kills every process of the job.
BOOL TerminateJobObject(HANDLE job, UINT exitCode);

// The process list: entries of every process in /proc.
NTSTATUS NtQuerySystemInformation(ULONG infoClass, LPVOID info, ULONG length, ULONG* returnLength);

namespace platform {
// The entry of one process as the process list holds it (NextEntryOffset
// 0), read from that process's own /proc files alone: what a caller that
// wants one process uses instead of the whole list. A buffer of
// kProcessEntryBytes always holds it (a process name has at most 15
// characters). STATUS_INFO_LENGTH_MISMATCH with the size needed when the
// buffer is too small; STATUS_INVALID_CID when no such process exists.
// A caller that holds a handle to the process passes it: its files are then
// read through the descriptors the handle keeps (a runner reads its
// programs' entries on every pass).
constexpr ULONG kProcessEntryBytes = sizeof(SYSTEM_PROCESS_INFORMATION) + 16 * sizeof(wchar_t);
NTSTATUS QuerySystemProcessEntry(DWORD processId, LPVOID info, ULONG length, ULONG* returnLength,
                                 HANDLE process = nullptr);
// Whether jobs are cgroups (and where), for tests and diagnostics: the job
// base folder, or an empty text when process groups stand in.
const char* JobCgroupBase();
// The pids of a job's processes.
bool JobMembers(HANDLE job, int* pids, size_t* count);
// How many times a child of this process has been seen to end (a child is
// reaped the moment it ends). A thread whose work between two waits takes
// long compares it with an earlier value to learn, without a system call,
// that a child has ended meanwhile.
uint64_t ChildEndCount();
// The signal that ended a child process of this one (SIGKILL, SIGSEGV, ...);
// 0 while it runs, when it exited by itself, for a process that is not a
// child, or for a handle that names no process. (GetExitCodeProcess gives
// the Windows code a signal stands for, which does not always tell one
// signal from an exit status.)
int ProcessEndSignal(HANDLE process);
}  // namespace platform
