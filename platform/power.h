// Shutting down, restarting and suspending this computer.
//
// Every request goes to the power backend that the HKLM value
// SOFTWARE\Kestrevane\PowerBackend (REG_SZ) names, read on each request:
//   "logind" (also when the value or its key is missing): the system's own
//       power management through systemctl, run as an argument vector (no
//       shell), waited for at most 30 s;
//   "record:<file>": nothing happens to the computer; each request appends
//       one line to <file> (created 0640), for tests and trial set-ups.
// Any other value fails the request with ERROR_INVALID_PARAMETER, so a
// mistyped record setting never turns into a real shutdown.
//
// A record line holds tab-separated fields, the verb first:
//   poweroff|reboot  timeout=<s>  force=<0|1>  reason=0x<hex>  message=<text>
//   suspend|hibernate  force=<0|1>  wakeevents=<0|1>
// The message is UTF-8 with '\\', tab, line feed and carriage return written
// as \\, \t, \n and \r, so each request stays one line.
//
// The logind backend runs
//   time-out 0:  systemctl --no-block --check-inhibitors=<no|yes> [--message=<text>] poweroff|reboot
//                ("no" when applications are forced closed: no program can hold the shutdown off)
//   time-out n:  shutdown -P|-r -- +<minutes> [<text>]   (n seconds rounded up to whole minutes;
//                logged-on users are shown the text until then)
//   sleep:       systemctl --check-inhibitors=no suspend|hibernate
// and a command that exits with a non-zero status fails the request with
// ERROR_NOT_SUPPORTED (systemd not running, hibernation not configured, an
// inhibitor in the way); one that cannot be started with the errno's code;
// one still running after 30 s is killed and the request fails with
// WAIT_TIMEOUT.
//
// Any thread may call these; each request is independent.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

#define SHTDN_REASON_FLAG_PLANNED 0x80000000u
#define MAX_SHUTDOWN_TIMEOUT (10u * 365 * 24 * 60 * 60)

// Shuts the computer down (reboot FALSE) or restarts it (reboot TRUE) after
// timeout seconds, showing the message. A machine name other than null or
// empty (remote shutdown) fails with RPC_S_SERVER_UNAVAILABLE (1722), a
// time-out above MAX_SHUTDOWN_TIMEOUT (ten years) with
// ERROR_INVALID_PARAMETER. FALSE with the last error when the backend
// refused the request.
BOOL InitiateSystemShutdownExW(LPCWSTR machineName, LPCWSTR message, DWORD timeout, BOOL forceAppsClosed,
                               BOOL rebootAfterShutdown, DWORD reason);

// Suspends the computer (hibernate FALSE) or hibernates it. FALSE with the
// last error when the backend refused the request.
BOOLEAN SetSuspendState(BOOLEAN hibernate, BOOLEAN force, BOOLEAN wakeupEventsDisabled);

namespace platform::power {

// One request as the backends see it.
struct Request {
    enum Kind { PowerOff, Reboot, Suspend, Hibernate } kind = PowerOff;
    std::string message;  // UTF-8
    DWORD timeout = 0;    // seconds
    bool force = false;
    DWORD reason = 0;
    bool wakeEventsDisabled = false;
};

// The record line of a request, without its line feed.
std::string RecordLine(const Request& request);
// The command line the logind backend runs for a request.
std::vector<std::string> LogindCommand(const Request& request);

}  // namespace platform::power
