// Console control handlers: the process's list of handler routines that a
// console event (Ctrl-C, Ctrl-Break, close, logoff, shutdown) is offered to.
//
// On Linux the events come from signals: SIGINT is CTRL_C_EVENT, SIGTERM
// CTRL_BREAK_EVENT (the pairing GenerateConsoleCtrlEvent uses), SIGQUIT
// CTRL_CLOSE_EVENT, SIGHUP CTRL_LOGOFF_EVENT and SIGPWR CTRL_SHUTDOWN_EVENT.
// The signal handler only records the signal (one byte into a close-on-exec
// pipe); a dispatcher thread of the layer reads it and offers the event to
// the handlers, the most recently added first, until one returns TRUE, as
// Windows runs handlers on a thread it creates for the event. An event that
// no handler takes ends the process with the signal's default action, except
// CTRL_LOGOFF_EVENT, which is dropped.
//
// Thread safety: any thread may add or remove handlers; a handler runs on the
// dispatcher thread and must not block for long.
#pragma once

#include "platform/types.h"

#ifndef CTRL_C_EVENT
#define CTRL_C_EVENT 0
#endif
#ifndef CTRL_BREAK_EVENT
#define CTRL_BREAK_EVENT 1
#endif
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6

typedef BOOL (*PHANDLER_ROUTINE)(DWORD ctrlType);

// add TRUE appends the handler (a handler already listed is added again, as
// on Windows); FALSE removes its most recent entry (FALSE with 87 when it is
// not listed). A null handler sets (add) or clears the flag that makes the
// process ignore CTRL_C_EVENT. FALSE with the last error when the signals
// cannot be watched.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);
