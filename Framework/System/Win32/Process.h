// CProcess: one process and its main thread. The runner builds one per
// program it starts (command line, working folder, start-up information,
// creation, priorities, affinity, job, suspend and resume, termination, exit
// code, figures) and one over its own process (privileges, its user, its
// window station). A start on the interactive desktop goes through the
// embedded CInteractiveDesktop, which lets the program's user onto the
// display while the object lives. The process list of the system is read
// through the static QuerySystemProcesses.
//
// Nothing throws: failures come back as the result (BOOL, a count or an
// empty Ref) with the system error in GetLastError. Every operation on the
// process or thread handle first checks that one is held; without one it
// calls nothing and returns its failure value, so an empty object is never
// read as the calling process.
//
// Thread safety: one thread at a time per object (the runner keeps starts,
// stops and pauses of one process apart). The handles and the job belong to
// the object and are closed with it.
#pragma once

#include "Framework/Buffer.h"
#include "Framework/Handle.h"
#include "Framework/Object.h"
#include "Framework/System/Win32/SecurityId.h"
#include "Framework/String.h"
#include "platform/desktop.h"
#include "platform/process.h"

#include <vector>

class CProcess : public Object {
    KV_DECLARE_CLASS(CProcess, Object)
public:
    // Lets the logon SID of a token onto the interactive window station
    // "winsta0" and its desktop "default" by adding access-allowed entries
    // to their DACLs, remembers which entries it added and withdraws exactly
    // those when it is closed or destroyed. Entries that were there before
    // (others') are neither added again nor removed. Every step logs its
    // failure and makes the operation return false; nothing throws.
    //
    // Open switches the process window station to "winsta0" and Close
    // switches back to what Open found. One thread at a time per object.
    class CInteractiveDesktop : public Object {
        KV_DECLARE_CLASS(CInteractiveDesktop, Object)
    public:
        CInteractiveDesktop();
        ~CInteractiveDesktop() override;
        CInteractiveDesktop(const CInteractiveDesktop&) = delete;
        CInteractiveDesktop& operator=(const CInteractiveDesktop&) = delete;

        // Close, then opens both objects and adds the entries for the
        // token's logon SID. What was opened before a failure stays held
        // until the next Close.
        BOOL Open(HANDLE token);
        // Withdraws what this object added, restores the process window
        // station and closes both handles.
        void Close();

        // Copies the token's logon SID into a zeroed process-heap block
        // (freed with HeapFree).
        BOOL ObtainSid(HANDLE token, PSID* sid);
        // Adds the GENERIC_ACCESS and WINSTA_ALL entries for the SID, or
        // (remove) withdraws those this object added.
        BOOL AddRemoveTheAceWindowStation(HWINSTA station, PSID sid, bool remove);
        // The same for the DESKTOP_ALL entry of the desktop.
        BOOL AddRemoveTheAceDesktop(HDESK desktop, PSID sid, bool remove);

        HWINSTA GetWindowStation() const { return m_windowStation; }
        HDESK GetDesktop() const { return m_desktop; }
        // The masks of the entries added and not yet withdrawn, ascending.
        const std::vector<DWORD>& GetAddedMasks() const { return m_addedMasks; }

    private:
        HWINSTA m_windowStation;
        HDESK m_desktop;
        HWINSTA m_savedWindowStation;
        PSID m_logonSid;
        std::vector<DWORD> m_addedMasks;
    };

    static constexpr DWORD kCommandLineChars = 16384;
    static constexpr DWORD kDirectoryChars = 260;

    // An empty object, then Init(commandLine, workingDirectory).
    CProcess(const wchar_t* commandLine = nullptr, const wchar_t* workingDirectory = nullptr);
    // Wraps an existing process. With duplicate, the given handles (the
    // pseudo handles of the calling process and thread are accepted) are
    // duplicated and the copies held; otherwise they are held as given. A
    // null thread handle stays null. The command line becomes the program
    // file of the process.
    CProcess(HANDLE process, DWORD processId, HANDLE thread, DWORD threadId, bool duplicate);
    ~CProcess() override;
    CProcess(const CProcess&) = delete;
    CProcess& operator=(const CProcess&) = delete;

    // Reset; then, with a command line, keeps both texts with this process's
    // environment variables expanded (at most 16384 and 260 characters).
    void Init(const wchar_t* commandLine, const wchar_t* workingDirectory);
    // Frees the texts, closes the process and thread handles and clears the
    // start-up and process information.
    void Reset();

    STARTUPINFOW* GetStartupInfo() { return &m_startupInfo; }
    DWORD GetProcessId() const { return m_processInfo.dwProcessId; }
    DWORD GetThreadId() const { return m_processInfo.dwThreadId; }
    HANDLE GetProcessHandle() const { return m_processInfo.hProcess; }
    HANDLE GetThreadHandle() const { return m_processInfo.hThread; }
    const wchar_t* GetCommandLine() const { return m_commandLine; }
    const wchar_t* GetWorkingDirectory() const { return m_workingDirectory; }

    // CreateProcessW with the texts, inherited handles, the flags (with
    // CREATE_UNICODE_ENVIRONMENT when an environment block is given) and the
    // start-up information; fills the process information.
    BOOL Create(DWORD flags, const wchar_t* environment);
    // Starts the process on the interactive desktop (the runner passes
    // "winsta0\\default"). Running as LocalSystem it logs "Tryng to start a
    // process interactive as the system account, falling back to non
    // interactive." and does Create; otherwise it duplicates this process's
    // token and does CreateAsUser with the copy. Failures are logged.
    BOOL CreateInteractive(DWORD flags, const wchar_t* environment, const wchar_t* desktop);
    // Opens the interactive desktop for the token (its user is let onto the
    // display while this object lives) and starts the process as the
    // token's user with CreateProcessAsUserW on the named desktop. The name
    // is kept in the start-up information: it must outlive this object's
    // next start. Failures are logged.
    BOOL CreateAsUser(HANDLE token, DWORD flags, const wchar_t* environment, const wchar_t* desktop);
    // TerminateProcess; the process handle is closed and forgotten whatever
    // the outcome.
    BOOL Terminate(UINT exitCode);
    // Without a process handle: 0xC0000008 and false.
    BOOL GetExitCode(DWORD* exitCode);
    // True while a process handle is held and its exit code reads 259.
    bool IsRunning();
    // The previous suspend count of the main thread, 0xFFFFFFFF on failure.
    DWORD Suspend();
    DWORD Resume();

    // All bits set when the mask cannot be read.
    uint64_t GetAffinityMask();
    // Sets mask AND the system's mask; false when the masks cannot be read.
    BOOL SetAffinityMask(uint64_t mask);
    DWORD GetPriorityClass();
    BOOL SetPriorityClass(DWORD priorityClass);
    int32_t GetThreadPriority();
    BOOL SetThreadPriority(int32_t priority);
    BOOL GetTimes(FILETIME* creation, FILETIME* exit, FILETIME* kernel, FILETIME* user);
    BOOL GetMemoryCounters(PROCESS_MEMORY_COUNTERS_EX* counters);
    DWORD GetUserObjectCount();
    DWORD GetGdiObjectCount();

    // Creates (or opens) the named job and puts the process in it. A first
    // name part "local" or "global" in any case is written "Local" or
    // "Global". An empty name fails without touching a held job.
    BOOL AssignToJob(const wchar_t* name);

    // The user the process runs as; empty (logged) when its token cannot be
    // read.
    Ref<CSecurityId> GetUserSid();
    // Enables or disables a privilege ("SeDebugPrivilege", ...) on the
    // process's token. The privilege is recorded on the token; it grants no
    // Linux capability. False (logged) for an unknown name or one the token
    // does not hold.
    BOOL EnablePrivilege(const wchar_t* name, bool enable);
    // The first top-level window of the process on its main thread's
    // desktop, or null.
    HWND FindMainWindow();
    // The name of the window station that holds the main thread's desktop;
    // empty without a thread id or a desktop.
    TString<wchar_t> GetWindowStationName();
    // True when that window station can be opened and is visible (the
    // display answers).
    bool IsWindowStationAccessible();

    // The raw process list; empty on failure.
    static Ref<PtrBuffer<SYSTEM_PROCESS_INFORMATION>> QuerySystemProcesses();
    // A copy of this process's entry of the list (numeric fields only are to
    // be read); empty when the process is not listed.
    Ref<PtrBuffer<SYSTEM_PROCESS_INFORMATION>> GetSystemProcessInfo();

private:
    bool HasProcess() const;
    bool HasThread() const;
    void ClearStartupInfo();

    wchar_t* m_commandLine;
    wchar_t* m_workingDirectory;
    CInteractiveDesktop m_interactiveDesktop;
    Handle m_job;
    STARTUPINFOW m_startupInfo;
    PROCESS_INFORMATION m_processInfo;
};
