// Starting, pausing, stopping and sampling the process of a program.
//
// Every operation on one process runs under its lock: the supervising
// thread starts, stops and samples it while the service's control thread
// pauses and resumes it.
#include "runner/ProcessControl.h"

#include <atomic>

#include "Framework/Debug.h"
#include "model/Definition.h"
#include "model/PathProblems.h"
#include "platform/console.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "runner/RunTime.h"
#include "runner/RunnerState.h"
#include "runner/StatusRecord.h"

namespace Sprocklet {

namespace {

const DWORD kStopWaitMs = 3000;  // for the process to end on the request, then it is terminated
const UINT kMessageTimeoutMs = 1000;
// A status reads the last memory figure and the processor share over the
// last second, so the counters keep only the samples those need (a program
// is sampled at every pass, and a longer history only grew the runner's
// memory for nothing); the least window bounds them besides.
const int32_t kCounterWindowSeconds = 5;
// The interactive desktop; it must outlive the start-up information.
wchar_t kInteractiveDesktop[] = L"winsta0\\default";

TString<wchar_t> ErrorText(DWORD code) { return TString<wchar_t>(code, 0x400); }

void LogFailure(const wchar_t* format, DWORD code) {
    Debug::Print(format, static_cast<int>(code), ErrorText(code).GetString());
}

// The windows of one process during a stop, and how many of them were seen.
struct WindowWalk {
    DWORD processId;
    int seen;
};

void CloseWindow(HWND window, WindowWalk* walk);

BOOL CloseProcessWindowProc(HWND window, LPARAM param) {
    auto* walk = reinterpret_cast<WindowWalk*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != 0 && owner == walk->processId) {
        ++walk->seen;
        CloseWindow(window, walk);
    }
    return TRUE;
}

// Children first; then a framed or pop-up window is asked to close, and a
// pop-up that stays is offered every answer a dialog may take.
void CloseWindow(HWND window, WindowWalk* walk) {
    EnumChildWindows(window, CloseProcessWindowProc, reinterpret_cast<LPARAM>(walk));
    DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    if (!(style & (WS_BORDER | WS_DLGFRAME | WS_POPUP | WS_THICKFRAME))) return;

    ULONG_PTR result = 0;
    LRESULT sent = SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &result);
    DWORD error = sent ? 0 : GetLastError();
    if (IsWindow(window)) {
        Debug::Print(L"Window is still there. Style = 0x%08X.", style);
        if (style & WS_POPUP) {
            Debug::Print(L"It's a WS_POPUP, Attempting to send an IDCANCEL Message.");
            const WPARAM answers[] = {2 /*IDCANCEL*/, 3 /*IDABORT*/, 1 /*IDOK*/, 7 /*IDNO*/, 6 /*IDYES*/};
            for (WPARAM answer : answers) {
                if (!IsWindow(window)) break;
                sent = SendMessageTimeoutW(window, WM_COMMAND, answer, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                                           &result);
                error = sent ? 0 : GetLastError();
            }
        }
    }
    if (sent)
        Debug::Print(L"Message sent ok.");
    else if (error == ERROR_TIMEOUT)
        Debug::Print(L"Timeout.");
    else
        Debug::Print(L"Error %d.", static_cast<int>(error));
}

// Whether the runner may give a console program a console of its own: it
// runs as a built-in account and its window station answers. Asked only on
// the start of a console program. The account is the runner's own and does
// not change while it runs, so it is looked up once (a lookup that fails is
// made again at the next such start); the window station, which may come
// and go, is asked at every such start.
bool MayGiveConsoles() {
    static std::atomic<int> wellKnown{-1};  // -1 until the runner's account is known
    Ref<CProcess> self = new CProcess(GetCurrentProcess(), GetCurrentProcessId(), GetCurrentThread(),
                                      GetCurrentThreadId(), true);
    if (wellKnown.load() < 0) {
        Ref<CSecurityId> sid = self->GetUserSid();
        if (!sid) return false;
        wellKnown.store(sid->IsWellKnown() ? 1 : 0);
    }
    return wellKnown.load() == 1 && self->IsWindowStationAccessible();
}

}  // namespace

BOOL ChildConsoleCtrlHandler(DWORD ctrlType) {
    switch (ctrlType) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: return TRUE;
    default: return FALSE;
    }
}

void RunnerRunTime::ProcessStart(Process& process, Ref<EnvironmentVariables> variables) {
    MutexLock lock(process.m_runLock);
    if (process.m_suspended) {
        process.m_suspended = false;
        // A paused process is continued; one that ended meanwhile (killed
        // while it was stopped) has nothing to continue: it starts afresh.
        if (process.m_processObject->IsRunning()) {
            process.m_processObject->Resume();
            return;
        }
    }

    process.m_startError = 0;
    process.m_startErrorText = TString<wchar_t>();
    // A program that fails the same way over and over logs that once (its
    // program keeps the count): its starts leave out their routine lines.
    bool quiet = process.m_quietStart;
    TString<wchar_t> command = process.GetCommandLine();
    TString<wchar_t> directory = process.StartupPath;
    TString<wchar_t> executable = process.ProcessPath;
    if (variables) {
        command = variables->Expand(command);
        directory = variables->Expand(directory);
        executable = variables->Expand(executable);
    }
    if (!quiet) {
        Debug::Print(L"Startup Path = %ls", directory.GetString());
        Debug::Print(L"Command Line = %ls", command.GetString());
    }
    process.m_processObject->Init(command.GetString(), directory.GetString());
    STARTUPINFOW* startup = process.m_processObject->GetStartupInfo();
    if (process.Redirection) process.Redirection->Begin(*startup);

    DWORD flags = process.ProcessGroup.IsEmpty() ? 0 : CREATE_SUSPENDED;
    if (!process.ConsoleApp) {
        startup->dwFlags |= STARTF_USESHOWWINDOW;
        startup->wShowWindow = static_cast<WORD>(process.ShowWindow);
    } else if (MayGiveConsoles()) {
        FreeConsole();
        Debug::Print(L"Allocating a new console");
        if (!AllocConsole()) {
            Debug::Print(L"AllocConsole Failed with error %ld", static_cast<long>(GetLastError()));
        } else {
            // Installed once: a console program restarted many times must not
            // grow the handler list.
            SetConsoleCtrlHandler(ChildConsoleCtrlHandler, FALSE);
            if (!SetConsoleCtrlHandler(ChildConsoleCtrlHandler, TRUE))
                Debug::Print(L"SetConsoleCtrlHandler failed with error %ld", static_cast<long>(GetLastError()));
        }
        // The console has no window of its own here, so there is no console
        // window whose state ShowWindow would set.
    } else {
        process.ConsoleApp = false;
    }
    // Every program leads a process group of its own: a console break, or
    // the termination request sent to a program without windows, reaches
    // the program and the children it started.
    flags |= CREATE_NEW_PROCESS_GROUP;

    BOOL started = FALSE;
    try {
        Ref<Buffer<wchar_t>> block = variables ? variables->CreateBlock() : Ref<Buffer<wchar_t>>();
        wchar_t* environment = block && block->GetCount() > 0 ? block->GetData() : nullptr;
        Ref<Daemon> daemon = Daemon::GetCurrent();
        if (daemon && daemon->GetDesktopInteract()) {
            if (!quiet) Debug::Print(L"Starting the process interactive");
            started = process.m_processObject->CreateInteractive(flags, environment, kInteractiveDesktop);
        } else {
            if (!quiet) Debug::Print(L"Starting the process non interactive");
            started = process.m_processObject->Create(flags, environment);
        }
        if (!started) process.m_startError = GetLastError();
    } catch (...) {
        Debug::Print(L"Caught an exception starting the process");
        started = FALSE;
        process.m_startError = ERROR_PROCESS_ABORTED;
    }
    // The child holds its own copies of its pipe ends now (or never will).
    if (process.Redirection) process.Redirection->ReleaseChildEnds();
    if (!started) {
        if (process.m_startError == 0) process.m_startError = ERROR_PROCESS_ABORTED;
        // What failed, by name: the working folder, else the program.
        bool folder = process.m_startError == ERROR_DIRECTORY;
        process.m_startErrorText = StartFailureText(folder ? directory : executable, folder, process.m_startError);
        if (!quiet) LogFailure(L"Start Process failed with error %d - %ls", process.m_startError);
        return;
    }

    // (A process that has already ended fails these too: in a crash loop
    // they are left out with the other routine lines.)
    if (!process.ProcessGroup.IsEmpty() && !process.m_processObject->AssignToJob(process.ProcessGroup.GetString()) &&
        !quiet)
        LogFailure(L"AssignToJobObject failed with error %d - %ls", GetLastError());
    if (!process.m_processObject->SetAffinityMask(process.AffinityMask) && !quiet)
        LogFailure(L"SetAffinityMask failed with error %d - %ls", GetLastError());
    if (!process.m_processObject->SetThreadPriority(process.ThreadPriority) && !quiet)
        LogFailure(L"SetThreadPriority failed with error %d - %ls", GetLastError());
    if (!process.m_processObject->SetPriorityClass(process.Priority) && !quiet)
        LogFailure(L"SetPriorityClass failed with error %d - %ls", GetLastError());
    if (flags & CREATE_SUSPENDED) process.m_processObject->Resume();
}

void RunnerRunTime::ProcessSuspend(Process& process) {
    MutexLock lock(process.m_runLock);
    if (process.m_suspended || !process.m_processObject->IsRunning()) return;
    if (process.m_processObject->Suspend() != 0xFFFFFFFF) process.m_suspended = true;
}

void RunnerRunTime::ProcessStop(Process& process) {
    MutexLock lock(process.m_runLock);
    // A paused process is continued first, so it can see the request to end,
    // and loses its mark, so a later start starts it afresh.
    if (process.m_suspended) {
        process.m_processObject->Resume();
        process.m_suspended = false;
    }

    // Only a process that still runs is asked to end: the id of one that has
    // ended may already name another process.
    bool running = process.m_processObject->IsRunning();
    DWORD processId = process.m_processObject->GetProcessId();
    if (process.ConsoleApp) {
        if (running && !GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, processId))
            Debug::Print(L"GenerateConsoleCtrlEvent Failed Error - %d", static_cast<int>(GetLastError()));
        FreeConsole();
    } else if (running) {
        WindowWalk walk{processId, 0};
        EnumThreadWindows(process.m_processObject->GetThreadId(), CloseProcessWindowProc,
                          reinterpret_cast<LPARAM>(&walk));
        // A program without windows is asked to end as a console break asks
        // a console program: a termination request to its process group.
        if (walk.seen == 0 && !GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, processId))
            Debug::Print(L"GenerateConsoleCtrlEvent Failed Error - %d", static_cast<int>(GetLastError()));
    }

    // The wait ends the moment the process does (its pidfd); one that has
    // already ended answers at once, and a process object without a process
    // fails the wait.
    if (WaitForSingleObject(process.m_processObject->GetProcessHandle(), kStopWaitMs) == WAIT_TIMEOUT)
        process.m_processObject->Terminate(0);
    if (process.Redirection) process.Redirection->End();
}

bool RunnerRunTime::ProcessIsRunning(Process& process) {
    MutexLock lock(process.m_runLock);
    return process.m_processObject && process.m_processObject->IsRunning();
}

void RunnerRunTime::ProcessWait(Process& process, int32_t timeoutMs) {
    // Not under the lock: a wait without limit must not keep a pause out.
    // The wait holds a duplicate of the handle, which a stop may close.
    HANDLE running = nullptr;
    {
        MutexLock lock(process.m_runLock);
        HANDLE own = process.m_processObject ? process.m_processObject->GetProcessHandle() : nullptr;
        if (own && own != INVALID_HANDLE_VALUE)
            DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &running, 0, FALSE, DUPLICATE_SAME_ACCESS);
    }
    if (running) {
        DWORD r = WaitForSingleObject(running, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        CloseHandle(running);
        if (r == WAIT_TIMEOUT) return;
    }
    // The process has ended: its output is drained and its files closed now
    // rather than at some later start.
    if (process.Redirection) process.Redirection->End();
}

void RunnerRunTime::ProcessUpdateCounters(Process& process) {
    MutexLock lock(process.m_runLock);
    if (!process.m_processObject->IsRunning()) return;
    if (!process.m_memoryCounter) process.m_memoryCounter = NewStatusMemoryCounter(kCounterWindowSeconds);
    if (!process.m_processorCounter) process.m_processorCounter = NewStatusProcessorCounter(kCounterWindowSeconds);
    process.m_memoryCounter->AddSample(process.m_processObject);
    process.m_processorCounter->AddSample(process.m_processObject);
}

void RunnerRunTime::ProcessResetCounters(Process& process) {
    MutexLock lock(process.m_runLock);
    process.m_memoryCounter = Ref<Counters::Memory>();
    process.m_processorCounter = Ref<Counters::Processor>();
}

Ref<Kestrevane::ProcessStatus> ProcessStatusOf(Process& process) {
    MutexLock lock(RunnerState::LockOf(process));
    Ref<Counters::Processor> processor = RunnerState::ProcessorCounterOf(process);
    if (!processor) return Ref<Kestrevane::ProcessStatus>();
    return FillProcessStatus(RunnerState::ProcessObjectOf(process), RunnerState::MemoryCounterOf(process), processor,
                             TString<wchar_t>());
}

}  // namespace Sprocklet
