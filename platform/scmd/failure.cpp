// Failure handling: a service whose process ended without reporting
// SERVICE_STOPPED gets a System event-log entry and its next failure action
// (restart after the delay, run the failure command with %1% replaced by the
// failure count, or a reboot, which is only logged). The count starts again
// when no failure happened for the reset period.
#include <string>

#include "platform/eventlog.h"
#include "platform/scmd/scmd.h"
#include "platform/textconv.h"

namespace scmd {

namespace {

const wchar_t kSource[] = L"Service Control Manager";
// OnFailure picks between this id and the next by whether the service has a failure action
// configured.
constexpr DWORD kEventTerminated = 7031;      // with a corrective action
constexpr DWORD kEventTerminatedNoAction = 7034;
constexpr DWORD kEventLogonFailed = 7038;
constexpr DWORD kEventLogonTypeNotGranted = 7041;

const wchar_t* ActionText(SC_ACTION_TYPE t) {
    switch (t) {
    case SC_ACTION_RESTART: return L"Restart the service";
    case SC_ACTION_REBOOT: return L"Restart the machine";
    case SC_ACTION_RUN_COMMAND: return L"Run the configured recovery program";
    default: return L"No action";
    }
}

}  // namespace

// Best effort: when the log cannot be opened the entry is dropped silently, and a failed write
// only leaves a log line, so callers carry on either way.
void ReportSystemEvent(WORD type, DWORD id, const std::vector<std::wstring>& inserts) {
    HANDLE log = RegisterEventSourceW(nullptr, kSource);
    if (!log) return;
    // These pointers borrow the text of inserts, which must stay unchanged until ReportEventW
    // returns.
    std::vector<LPCWSTR> strings;
    for (const auto& s : inserts) strings.push_back(s.c_str());
    if (!ReportEventW(log, type, 0, id, nullptr, static_cast<WORD>(strings.size()), 0, strings.data(), nullptr))
        Log("event log entry %u not written, error %u, ignoring", id, GetLastError());
    DeregisterEventSource(log);
}

// Writes one System entry and one log line per refusal. The entry shows the display name when
// there is one, while the log line always uses the service's own name.
void ReportLogonFailure(const ServiceConfig& c, LogonRefusal why) {
    std::wstring name = c.display.empty() ? c.name : c.display;
    const char* text = "";
    switch (why) {
    case LogonRefusal::NoRight:
        // Its own entry, as the administrator's remedy differs: grant the right.
        text = "it lacks the right to log on as a service";
        ReportSystemEvent(EVENTLOG_ERROR_TYPE, kEventLogonTypeNotGranted, {name, c.account});
        break;
    case LogonRefusal::NoAccount:
        text = "no such account";
        ReportSystemEvent(EVENTLOG_ERROR_TYPE, kEventLogonFailed,
                          {name, c.account, L"No mapping between account names and security IDs was done."});
        break;
    case LogonRefusal::Password:
        text = "the password does not pass";
        ReportSystemEvent(EVENTLOG_ERROR_TYPE, kEventLogonFailed,
                          {name, c.account, L"The user name or password is incorrect."});
        break;
    // Takes Identity and any value without a case of its own, so each call leaves an entry.
    default:
        text = "the process could not take on the account";
        ReportSystemEvent(EVENTLOG_ERROR_TYPE, kEventLogonFailed,
                          {name, c.account, L"The service did not start due to a logon failure."});
        break;
    }
    Log("%s: cannot log on as %s: %s", platform::text::ToUtf8(c.name).c_str(),
        platform::text::ToUtf8(c.account).c_str(), text);
}

void Daemon::OnFailure(Service& s) {
    uint64_t now = Now();
    const ServiceConfig& c = s.config;
    // lastFailure is 0 until the first failure, and INFINITE keeps the count for good. The period
    // is in seconds and the clock in milliseconds; widening before the multiplication matters, as
    // 5,000,000 s gives 5,000,000,000 ms, more than a DWORD holds.
    if (s.lastFailure && c.resetPeriod != INFINITE && now - s.lastFailure > static_cast<uint64_t>(c.resetPeriod) * 1000)
        s.failureCount = 0;
    // Counted after the reset test, so the count is at least 1 below, which the index calculation
    // relies on.
    s.failureCount++;
    s.lastFailure = now;
    std::wstring name = c.display.empty() ? c.name : c.display;
    std::wstring count = std::to_wstring(s.failureCount);
    if (c.actions.empty()) {
        ReportSystemEvent(EVENTLOG_ERROR_TYPE, kEventTerminatedNoAction, {name, count});
        return;
    }
    // The last action repeats once the list is used up: with three actions, failures 1, 2 and 3
    // take indexes 0, 1 and 2, and failure 4 takes 2 again. The return above keeps size() - 1 from
    // wrapping on an empty list.
    size_t index = s.failureCount <= c.actions.size() ? s.failureCount - 1 : c.actions.size() - 1;
    const SC_ACTION& a = c.actions[index];
    ReportSystemEvent(EVENTLOG_ERROR_TYPE, kEventTerminated,
                      {name, count, std::to_wstring(a.Delay), ActionText(a.Type)});
    std::string utf8 = platform::text::ToUtf8(c.name);
    switch (a.Type) {
    case SC_ACTION_RESTART:
        Log("%s: restart in %u ms (failure %u)", utf8.c_str(), a.Delay, s.failureCount);
        // Only the due time is set here; nothing is launched. Since 0 means no restart is planned,
        // a sum of 0 is moved to 1.
        s.restartAt = now + a.Delay;
        if (s.restartAt == 0) s.restartAt = 1;
        break;
    case SC_ACTION_RUN_COMMAND:
        RunFailureCommand(s);
        break;
    case SC_ACTION_REBOOT:
        // Never acted on: the request is recorded.
        Log("%s: failure action asks for a restart of the machine (not done): %s", utf8.c_str(),
            platform::text::ToUtf8(c.rebootMessage).c_str());
        break;
    default:
        break;
    }
}

void Daemon::RunFailureCommand(Service& s) {
    const ServiceConfig& c = s.config;
    if (!c.hasCommand || c.command.empty()) return;
    std::wstring line = c.command;
    std::wstring count = std::to_wstring(s.failureCount);
    // The search resumes behind the inserted count, so each placeholder is replaced once: with
    // count 12, "a %1% b %1%" becomes "a 12 b 12".
    for (size_t at = line.find(L"%1%"); at != std::wstring::npos; at = line.find(L"%1%", at + count.size()))
        line.replace(at, 3, count);
    pid_t pid = 0;
    DWORD e = LaunchCommand(line, c, &pid);
    if (e) {
        Log("%s: failure command not started, error %u", platform::text::ToUtf8(c.name).c_str(), e);
        return;
    }
    // The command's process belongs to no service state, so its pid is kept here for the daemon to
    // reap.
    strays.push_back(pid);
}

}  // namespace scmd
