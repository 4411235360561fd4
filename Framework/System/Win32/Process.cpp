/*
 * Starts a program from a command line, or wraps the handle of an existing process, and then
 * controls, measures and inspects it through Win32 calls. Create and CreateAsUser pass the stored
 * texts to the system, which writes the new handles and ids into m_processInfo, where the other
 * methods find them. CreateInteractive chooses between those two starts, and CreateAsUser first
 * opens the interactive desktop to the token. Handle operations check for a held handle first,
 * while the window searches work from the process and thread ids.
 */
#include "Framework/System/Win32/Process.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "Framework/Debug.h"
#include "Framework/Version.h"
#include "platform/security.h"
#include "platform/errors.h"
#include "platform/threads.h"

namespace {

// Both values mean no handle: m_processInfo starts with INVALID_HANDLE_VALUE, and a duplicate made
// without a thread stores null.
bool Held(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Upper-casing of ASCII letters, enough to compare the namespace words.
bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
    size_t n = wcslen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'a' && x <= L'z') x -= 32;
        if (y >= L'a' && y <= L'z') y -= 32;
        if (x != y) return false;
    }
    return true;
}

// A copy of a text in a block of its own length. The texts of a process are
// limited to kCommandLineChars, but a block that size (64 KB, zeroed) kept
// with every process object was most of a runner's memory per program.
wchar_t* CopyText(const wchar_t* text, size_t length) {
    auto* copy = static_cast<wchar_t*>(malloc((length + 1) * sizeof(wchar_t)));
    if (!copy) return nullptr;
    wmemcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// The expansion of a text's environment references, empty when it needs
// more than `limit` characters with its terminator (it is not cut).
wchar_t* ExpandedCopy(const wchar_t* text, DWORD limit) {
    // Called without a buffer, the function returns the size in characters with the terminator. A
    // text needing exactly limit characters is accepted; at limit + 1, or when the call fails with
    // 0, the result is an empty text. Null comes back only when malloc fails.
    DWORD needed = ExpandEnvironmentStringsW(text, nullptr, 0);
    if (needed == 0 || needed > limit) return CopyText(L"", 0);
    auto* copy = static_cast<wchar_t*>(malloc(needed * sizeof(wchar_t)));
    if (!copy) return nullptr;
    if (ExpandEnvironmentStringsW(text, copy, needed) != needed) copy[0] = 0;  // the environment changed meanwhile
    return copy;
}

}  // namespace

// The members get valid empty values first, because Init begins with Reset, which frees the texts
// and closes the handles it finds.
CProcess::CProcess(const wchar_t* commandLine, const wchar_t* workingDirectory)
    : m_commandLine(nullptr), m_workingDirectory(nullptr) {
    m_processInfo = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, 0, 0};
    ClearStartupInfo();
    Init(commandLine, workingDirectory);
}

// With duplicate false the object takes over the given handles and closes them in Reset; with
// duplicate true it closes its own copies and the caller keeps the originals. A copy that fails
// leaves INVALID_HANDLE_VALUE, so HasProcess or HasThread answers false, though the ids are stored
// in either case.
CProcess::CProcess(HANDLE process, DWORD processId, HANDLE thread, DWORD threadId, bool duplicate)
    : m_commandLine(nullptr), m_workingDirectory(nullptr) {
    m_processInfo = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, processId, threadId};
    ClearStartupInfo();
    if (duplicate) {
        HANDLE copy = INVALID_HANDLE_VALUE;
        if (DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, 0, TRUE,
                            DUPLICATE_SAME_ACCESS))
            m_processInfo.hProcess = copy;
        if (thread == nullptr) {
            m_processInfo.hThread = nullptr;
        } else {
            copy = INVALID_HANDLE_VALUE;
            if (DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &copy, 0, TRUE,
                                DUPLICATE_SAME_ACCESS))
                m_processInfo.hThread = copy;
        }
    } else {
        m_processInfo.hProcess = process;
        m_processInfo.hThread = thread;
    }
    // The program file's name; a path is at most PATH_MAX bytes.
    constexpr DWORD kPathChars = 4096;
    std::unique_ptr<wchar_t[]> name(new wchar_t[kPathChars + 1]);
    // The command line holds the program's path here, not the arguments it was started with. When
    // the path cannot be read the length is 0 and the text becomes empty.
    DWORD length = HasProcess() ? GetModuleFileNameExW(m_processInfo.hProcess, nullptr, name.get(), kPathChars + 1) : 0;
    if (length > kPathChars) length = kPathChars;
    m_commandLine = CopyText(name.get(), length);
}

// Closing the process handle does not end the program. m_interactiveDesktop is destroyed after
// this body, and its destructor takes back the entries that CreateAsUser had added.
CProcess::~CProcess() {
    Reset();
    m_job.Close();
}

void CProcess::ClearStartupInfo() {
    memset(&m_startupInfo, 0, sizeof m_startupInfo);
    m_startupInfo.cb = sizeof m_startupInfo;
}

void CProcess::Reset() {
    free(m_commandLine);
    m_commandLine = nullptr;
    free(m_workingDirectory);
    m_workingDirectory = nullptr;
    if (Held(m_processInfo.hProcess)) CloseHandle(m_processInfo.hProcess);
    if (Held(m_processInfo.hThread)) CloseHandle(m_processInfo.hThread);
    ClearStartupInfo();
    m_processInfo = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, 0, 0};
}

// Reset runs before the arguments are read, so they must not point to this object's own texts. A
// null command line leaves both texts null and ignores the directory.
void CProcess::Init(const wchar_t* commandLine, const wchar_t* workingDirectory) {
    Reset();
    if (commandLine) {
        // A text that does not fit is left empty rather than cut.
        m_commandLine = ExpandedCopy(commandLine, kCommandLineChars);
        m_workingDirectory = workingDirectory ? ExpandedCopy(workingDirectory, kDirectoryChars) : CopyText(L"", 0);
    }
    ClearStartupInfo();
    m_processInfo = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, 0, 0};
}

bool CProcess::HasProcess() const { return Held(m_processInfo.hProcess); }
bool CProcess::HasThread() const { return Held(m_processInfo.hThread); }

// CreateProcessW may write into the command line, so it gets the object's own block, and with no
// program name given it takes the program from the start of that text. The result overwrites
// m_processInfo without closing what was there, so Init has to come before a second start.
BOOL CProcess::Create(DWORD flags, const wchar_t* environment) {
    if (environment) flags |= CREATE_UNICODE_ENVIRONMENT;
    // An empty directory is passed as null, which starts the child in the caller's current
    // directory.
    const wchar_t* dir = m_workingDirectory && *m_workingDirectory ? m_workingDirectory : nullptr;
    return CreateProcessW(nullptr, m_commandLine, nullptr, nullptr, TRUE, flags,
                          const_cast<wchar_t*>(environment), dir, &m_startupInfo, &m_processInfo);
}

// Gives up the process handle even when the call fails, so afterwards HasProcess is false and
// GetExitCode has no process to ask. The thread handle stays until Reset. The error is kept across
// CloseHandle.
BOOL CProcess::Terminate(UINT exitCode) {
    if (!HasProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    BOOL ok = TerminateProcess(m_processInfo.hProcess, exitCode);
    DWORD error = GetLastError();
    CloseHandle(m_processInfo.hProcess);
    m_processInfo.hProcess = INVALID_HANDLE_VALUE;
    SetLastError(error);
    return ok;
}

BOOL CProcess::GetExitCode(DWORD* exitCode) {
    if (!HasProcess()) {
        if (exitCode) *exitCode = static_cast<DWORD>(STATUS_INVALID_HANDLE);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return GetExitCodeProcess(m_processInfo.hProcess, exitCode);
}

bool CProcess::IsRunning() {
    DWORD code = 0;
    return HasProcess() && GetExitCodeProcess(m_processInfo.hProcess, &code) && code == STILL_ACTIVE;
}

DWORD CProcess::Suspend() {
    if (!HasThread()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    return SuspendThread(m_processInfo.hThread);
}

// Lowers the suspend count by one and returns the earlier value: 1 means that the thread runs now,
// 2 that one more Resume is needed.
DWORD CProcess::Resume() {
    if (!HasThread()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    return ResumeThread(m_processInfo.hThread);
}

uint64_t CProcess::GetAffinityMask() {
    DWORD_PTR mask = 0, system = 0;
    if (!HasProcess() || !GetProcessAffinityMask(m_processInfo.hProcess, &mask, &system)) return ~uint64_t(0);
    return mask;
}

BOOL CProcess::SetAffinityMask(uint64_t mask) {
    DWORD_PTR current = 0, system = 0;
    if (!HasProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The system mask is needed below: bits for processors the machine lacks are cut away, since
    // SetProcessAffinityMask refuses them. With processors 0 to 3 present, 0xFF & 0x0F gives 0x0F.
    if (!GetProcessAffinityMask(m_processInfo.hProcess, &current, &system)) return FALSE;
    return SetProcessAffinityMask(m_processInfo.hProcess, static_cast<DWORD_PTR>(mask) & system);
}

DWORD CProcess::GetPriorityClass() {
    if (!HasProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return ::GetPriorityClass(m_processInfo.hProcess);
}

BOOL CProcess::SetPriorityClass(DWORD priorityClass) {
    if (!HasProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return ::SetPriorityClass(m_processInfo.hProcess, priorityClass);
}

int32_t CProcess::GetThreadPriority() {
    if (!HasThread()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    return ::GetThreadPriority(m_processInfo.hThread);
}

BOOL CProcess::SetThreadPriority(int32_t priority) {
    if (!HasThread()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return ::SetThreadPriority(m_processInfo.hThread, priority);
}

BOOL CProcess::GetTimes(FILETIME* creation, FILETIME* exit, FILETIME* kernel, FILETIME* user) {
    if (!HasProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return GetProcessTimes(m_processInfo.hProcess, creation, exit, kernel, user);
}

BOOL CProcess::GetMemoryCounters(PROCESS_MEMORY_COUNTERS_EX* counters) {
    if (!HasProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Systems below version 0x501 get the size of the shorter structure. The cast works for both
    // because the EX form begins with the same fields; with the short size the fields beyond it
    // are not written.
    DWORD size = GetWindowsVersion() < 0x501 ? sizeof(PROCESS_MEMORY_COUNTERS) : sizeof(PROCESS_MEMORY_COUNTERS_EX);
    return GetProcessMemoryInfo(m_processInfo.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(counters), size);
}

DWORD CProcess::GetUserObjectCount() {
    if (!HasProcess()) return 0;
    return GetGuiResources(m_processInfo.hProcess, GR_USEROBJECTS);
}

DWORD CProcess::GetGdiObjectCount() {
    if (!HasProcess()) return 0;
    return GetGuiResources(m_processInfo.hProcess, GR_GDIOBJECTS);
}

// Creates the job, or opens an existing one of that name, and puts the process in it. The job is
// kept in m_job even when no process is held; the call then returns FALSE with
// ERROR_INVALID_HANDLE.
BOOL CProcess::AssignToJob(const wchar_t* name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::wstring> parts;
    std::wstring all = name;
    size_t at = 0;
    for (;;) {
        size_t slash = all.find(L'\\', at);
        parts.push_back(all.substr(at, slash == std::wstring::npos ? std::wstring::npos : slash - at));
        if (slash == std::wstring::npos) break;
        at = slash + 1;
    }
    // The namespace words are matched without regard to case and rewritten in the system's
    // spelling, but only as a prefix: "GLOBAL\Runner" becomes "Global\Runner", while a job called
    // plain "global" keeps its name.
    if (parts.size() > 1) {
        if (EqualsNoCase(parts[0], L"LOCAL")) parts[0] = L"Local";
        else if (EqualsNoCase(parts[0], L"GLOBAL")) parts[0] = L"Global";
    }
    std::wstring joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) joined += L'\\';
        joined += parts[i];
    }
    m_job.Close();
    HANDLE job = CreateJobObjectW(nullptr, joined.c_str());
    if (!job) return FALSE;
    m_job.Attach(job);
    if (!HasProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return AssignProcessToJobObject(job, m_processInfo.hProcess);
}

Ref<PtrBuffer<SYSTEM_PROCESS_INFORMATION>> CProcess::QuerySystemProcesses() {
    Ref<PtrBuffer<SYSTEM_PROCESS_INFORMATION>> list = new PtrBuffer<SYSTEM_PROCESS_INFORMATION>();
    uint32_t size = 0;
    NTSTATUS status;
    ULONG needed = 0;
    do {
        // Grow by a step, or straight to what the last answer asked for.
        size += 4132;
        // In the first round needed is 0 and size 4132. If the system then asks for 50000 bytes,
        // size goes to 8264 and is raised here to 54132; the surplus leaves room for processes
        // started between two calls.
        if (needed + 4132 > size) size = needed + 4132;
        list->Resize(size);
        status = NtQuerySystemInformation(SystemProcessInformation, list->GetData(), size, &needed);
    } while (status == STATUS_INFO_LENGTH_MISMATCH);
    if (status != 0) return Ref<PtrBuffer<SYSTEM_PROCESS_INFORMATION>>();
    return list;
}

Ref<PtrBuffer<SYSTEM_PROCESS_INFORMATION>> CProcess::GetSystemProcessInfo() {
    // The entry of this process alone, read from its own files: the whole
    // list is never built for one process. The buffer is sized once.
    Ref<PtrBuffer<SYSTEM_PROCESS_INFORMATION>> entry = new PtrBuffer<SYSTEM_PROCESS_INFORMATION>();
    entry->Resize(platform::kProcessEntryBytes);
    ULONG length = 0;
    if (platform::QuerySystemProcessEntry(m_processInfo.dwProcessId, entry->GetData(), entry->GetSize(), &length,
                                          HasProcess() ? m_processInfo.hProcess : nullptr) != 0 ||
        length < sizeof(SYSTEM_PROCESS_INFORMATION))
        return {};
    entry->Resize(length);
    auto* c = entry->Get();
    // Set after the last Resize, which may move the block. The name is taken to follow the fixed
    // structure directly, so the pointer holds only while the returned buffer exists and is not
    // resized.
    c->ImageName.Buffer = reinterpret_cast<wchar_t*>(entry->GetData() + sizeof(SYSTEM_PROCESS_INFORMATION));
    return entry;
}

Ref<CSecurityId> CProcess::GetUserSid() {
    HANDLE token = nullptr;
    if (!HasProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    if (!OpenProcessToken(m_processInfo.hProcess, TOKEN_QUERY | TOKEN_DUPLICATE, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    Ref<CSecurityId> sid;
    PtrBuffer<TOKEN_USER> user(size);
    if (size && GetTokenInformation(token, TokenUser, user.GetData(), size, &size)) {
        sid = new CSecurityId(user->User.Sid);
    } else {
        DWORD error = GetLastError();
        Debug::Print(L"GetTokenInformation Failed %d\n", static_cast<int>(error));
        SetLastError(error);
    }
    CloseHandle(token);
    return sid;
}

// Works from the calling process's own token, not from m_processInfo. LocalSystem gets a plain
// Create, in which desktop plays no part; any other user goes through CreateAsUser.
BOOL CProcess::CreateInteractive(DWORD flags, const wchar_t* environment, const wchar_t* desktop) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token)) {
        Debug::Print(L"OpenProcessToken Failed %d\n", static_cast<int>(GetLastError()));
        return FALSE;
    }
    // A user that cannot be read counts as not LocalSystem.
    bool system = false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size) {
        PtrBuffer<TOKEN_USER> user(size);
        if (GetTokenInformation(token, TokenUser, user.GetData(), size, &size)) {
            PSID localSystem = nullptr;
            if (ConvertStringSidToSidW(L"S-1-5-18", &localSystem)) {
                system = EqualSid(user->User.Sid, localSystem) != FALSE;
                LocalFree(localSystem);
            }
        }
    }
    BOOL result;
    if (system) {
        Debug::Print(L"%ls", L"Tryng to start a process interactive as the system account, falling back to non interactive.");
        result = Create(flags, environment);
    } else {
        HANDLE duplicate = nullptr;
        // CreateProcessAsUserW needs a primary token with more rights than the query and duplicate
        // rights asked for above.
        if (!DuplicateTokenEx(token, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &duplicate)) {
            Debug::Print(L"DuplicateTokenEx Failed %d\n", static_cast<int>(GetLastError()));
            result = FALSE;
        } else {
            result = CreateAsUser(duplicate, flags, environment, desktop);
            DWORD error = GetLastError();
            CloseHandle(duplicate);
            SetLastError(error);
        }
    }
    DWORD error = GetLastError();
    CloseHandle(token);
    SetLastError(error);
    return result;
}

// The logon SID must have its entries on the station and desktop before the program starts, or it
// could not rely on access to them. m_interactiveDesktop stays open after the return, because the
// program needs the entries while it runs. The token remains the caller's.
BOOL CProcess::CreateAsUser(HANDLE token, DWORD flags, const wchar_t* environment, const wchar_t* desktop) {
    if (!m_interactiveDesktop.Open(token)) {
        DWORD error = GetLastError();
        Debug::Print(L"CInteractiveDesktop::Open Failed\n");
        SetLastError(error);
        return FALSE;
    }
    // Just the pointer is stored, so the text must last as long as a start may use m_startupInfo;
    // ClearStartupInfo forgets it. Null starts the program on the caller's own desktop.
    m_startupInfo.lpDesktop = const_cast<wchar_t*>(desktop);
    if (environment) flags |= CREATE_UNICODE_ENVIRONMENT;
    const wchar_t* dir = m_workingDirectory && *m_workingDirectory ? m_workingDirectory : nullptr;
    if (!CreateProcessAsUserW(token, nullptr, m_commandLine, nullptr, nullptr, TRUE, flags,
                              const_cast<wchar_t*>(environment), dir, &m_startupInfo, &m_processInfo)) {
        DWORD error = GetLastError();
        Debug::Print(L"CreateProcessAsUser Failed %d\n", static_cast<int>(error));
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CProcess::EnablePrivilege(const wchar_t* name, bool enable) {
    if (!HasProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    HANDLE token = nullptr;
    if (!OpenProcessToken(m_processInfo.hProcess, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return FALSE;
    BOOL result = FALSE;
    LUID luid{};
    if (!LookupPrivilegeValueW(nullptr, name, &luid)) {
        Debug::Print(L"LookupPrivilegeValue error: %u\n", static_cast<unsigned>(GetLastError()));
    } else {
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Luid = luid;
        // 0 switches the privilege off but leaves it in the token, so it can be enabled again
        // later.
        privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
        AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr);
        // Judged by the last error alone: ERROR_NOT_ALL_ASSIGNED comes with
        // a TRUE result.
        if (GetLastError() != ERROR_SUCCESS)
            Debug::Print(L"AdjustTokenPrivileges failed: %u\n", static_cast<unsigned>(GetLastError()));
        else
            result = TRUE;
    }
    DWORD error = GetLastError();
    CloseHandle(token);
    SetLastError(error);
    return result;
}

namespace {

struct WindowSearch {
    DWORD processId;
    HWND found;
};

// TRUE continues the enumeration and FALSE ends it, so the first window of the process is taken,
// without looking at visibility or title.
BOOL CheckWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search->processId) return TRUE;
    search->found = window;
    return FALSE;
}

struct StationSearch {
    const wchar_t* desktop;
    bool desktopFound;
    TString<wchar_t> station;
};

BOOL CheckDesktop(LPWSTR name, LPARAM param) {
    auto* search = reinterpret_cast<StationSearch*>(param);
    if (wcscmp(name, search->desktop) != 0) return TRUE;
    search->desktopFound = true;
    return FALSE;
}

// Lists the desktops of one station and ends the search at the first station that has one with the
// wanted name. Stations that cannot be opened are passed over.
BOOL CheckStation(LPWSTR name, LPARAM param) {
    auto* search = reinterpret_cast<StationSearch*>(param);
    HWINSTA station = OpenWindowStationW(name, FALSE, WINSTA_ENUMDESKTOPS | WINSTA_ENUMERATE);
    if (!station) return TRUE;
    search->desktopFound = false;
    EnumDesktopsW(station, CheckDesktop, param);
    CloseWindowStation(station);
    if (!search->desktopFound) return TRUE;
    search->station = name;
    return FALSE;
}

}  // namespace

// Looks on the desktop of the held thread, or of the calling thread when no id is known. The
// handle from GetThreadDesktop is not to be closed.
HWND CProcess::FindMainWindow() {
    DWORD thread = m_processInfo.dwThreadId ? m_processInfo.dwThreadId : GetCurrentThreadId();
    WindowSearch search{m_processInfo.dwProcessId, nullptr};
    if (!search.processId) return nullptr;
    EnumDesktopWindows(GetThreadDesktop(thread), CheckWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Finds the station indirectly: reads the name of the thread's desktop, then searches the stations
// for one that has a desktop of that name. Failures and a search without a match give an empty
// text.
TString<wchar_t> CProcess::GetWindowStationName() {
    if (m_processInfo.dwThreadId == 0) return TString<wchar_t>();
    HDESK desktop = GetThreadDesktop(m_processInfo.dwThreadId);
    if (!desktop) return TString<wchar_t>();
    DWORD needed = 0;
    GetUserObjectInformationW(desktop, UOI_NAME, nullptr, 0, &needed);
    // needed counts bytes. The extra zeroed element guarantees a terminator: with two-byte
    // characters, "Default" needs 16 bytes and gets 9 elements.
    std::vector<wchar_t> name(needed / sizeof(wchar_t) + 1, L'\0');
    if (!needed || !GetUserObjectInformationW(desktop, UOI_NAME, name.data(), needed, &needed)) {
        Debug::Print(L"GetUserObjectInformation Failed %d\n", static_cast<int>(GetLastError()));
        return TString<wchar_t>();
    }
    StationSearch search{name.data(), false, TString<wchar_t>()};
    EnumWindowStationsW(CheckStation, reinterpret_cast<LPARAM>(&search));
    return search.station;
}

// Accessible means here that the station has the WSF_VISIBLE flag, so its desktops can be shown to
// a user. An unknown station, or one that cannot be opened or queried, gives false.
bool CProcess::IsWindowStationAccessible() {
    TString<wchar_t> name = GetWindowStationName();
    if (name.IsEmpty()) return false;
    HWINSTA station = OpenWindowStationW(name.GetString(), FALSE, WINSTA_READATTRIBUTES);
    if (!station) return false;
    bool visible = false;
    DWORD needed = 0;
    GetUserObjectInformationW(station, UOI_FLAGS, nullptr, 0, &needed);
    PtrBuffer<USEROBJECTFLAGS> flags(needed);
    if (!needed || !GetUserObjectInformationW(station, UOI_FLAGS, flags.GetData(), needed, &needed))
        Debug::Print(L"GetUserObjectInformation Failed %d\n", static_cast<int>(GetLastError()));
    else
        visible = (flags->dwFlags & WSF_VISIBLE) != 0;
    CloseWindowStation(station);
    return visible;
}
