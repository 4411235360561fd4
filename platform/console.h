// The console of a process and its environment strings.
//
// A process here has at most one console: AllocConsole gives it one (there
// is no console window; the console is a mark of the process that the
// console functions check), FreeConsole takes it away. Console control
// handlers are kept in a list, the last installed called first; the events
// reach them through platform::DispatchConsoleCtrlEvent, which whoever
// turns signals into console events calls.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include "platform/types.h"

#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6

using PHANDLER_ROUTINE = BOOL (*)(DWORD ctrlType);

// FALSE with 5 (access denied) when the process already has a console.
BOOL AllocConsole();
// FALSE with 6 (invalid handle) when the process has no console.
BOOL FreeConsole();
// Adds (add TRUE) or removes the handler. A null handler with TRUE makes the
// process ignore Ctrl-C, FALSE restores it. Removing a handler that is not
// installed: FALSE with 87.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// This process's environment as a block of "NAME=value" texts, each ended
// by a NUL, with one more NUL at the end; free it with
// FreeEnvironmentStringsW. Null (last error 8) when it cannot be copied.
LPWSTR GetEnvironmentStringsW();
BOOL FreeEnvironmentStringsW(LPWSTR block);

namespace platform {
// Whether the process has a console (AllocConsole without FreeConsole).
bool HasConsole();
// Calls the installed handlers for the event, last installed first, until
// one returns TRUE; that result, FALSE when none handled it.
BOOL DispatchConsoleCtrlEvent(DWORD ctrlType);
}  // namespace platform
