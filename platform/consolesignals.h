// Console control events from signals. On Linux the console events of a
// process come as signals: SIGINT is CTRL_C_EVENT, SIGTERM CTRL_BREAK_EVENT
// (the pairing GenerateConsoleCtrlEvent uses), SIGQUIT CTRL_CLOSE_EVENT,
// SIGHUP CTRL_LOGOFF_EVENT and SIGPWR CTRL_SHUTDOWN_EVENT.
//
// The signal handlers only record the signal (one byte into a close-on-exec
// pipe); a thread of the layer reads it and hands the event to the console
// control handlers (platform::DispatchConsoleCtrlEvent), as Windows runs
// them on a thread it creates for the event. An event that no handler takes
// ends the process with the signal's default action, except
// CTRL_LOGOFF_EVENT, which is dropped.
#pragma once

#include "platform/console.h"

namespace platform {

// Starts watching the signals (once per process; later calls do nothing).
// FALSE with the last error when the pipe cannot be made.
BOOL WatchConsoleSignals();

}  // namespace platform
