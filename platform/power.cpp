// The power backends: logind through systemctl, or a record file.
#include "platform/power.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/spawn.h"
#include "platform/textconv.h"

namespace platform::power {
namespace {

constexpr int kCommandDeadlineMs = 30000;
constexpr const wchar_t* kSettingsKey = L"SOFTWARE\\Kestrevane";
constexpr const wchar_t* kBackendValue = L"PowerBackend";
constexpr const char* kSystemctl = "/usr/bin/systemctl";
constexpr const char* kShutdown = "/usr/sbin/shutdown";

// The words serve two readers: they are the verbs passed to systemctl and the first field of a
// record line, so changing one changes both.
const char* Verb(Request::Kind kind) {
    switch (kind) {
        case Request::PowerOff: return "poweroff";
        case Request::Reboot: return "reboot";
        case Request::Suspend: return "suspend";
        case Request::Hibernate: return "hibernate";
    }
    return "poweroff";
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            // The backslash is escaped too, so that a message containing the two characters \n
            // stays distinguishable from one with a real line feed.
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// The backend setting: "logind" when the key or value is missing. False with
// the last error when the setting cannot be read.
bool ReadBackend(std::wstring* backend) {
    *backend = L"logind";
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return false;
    }
    DWORD type = 0, size = 0;
    // This first query only asks for the size in bytes. When it fails, size stays 0 and the second
    // query is skipped.
    status = RegQueryValueExW(key, kBackendValue, nullptr, &type, nullptr, &size);
    // The extra element stays zero, so the text ends properly even when the stored value has no
    // terminating NUL.
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    if (status == ERROR_SUCCESS)
        status = RegQueryValueExW(key, kBackendValue, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size);
    // Closed before the status is judged, so that none of the returns below leaks the key.
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return false;
    }
    if (type != REG_SZ) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *backend = std::wstring(text.data());  // up to the first NUL
    return true;
}

BOOL Record(const std::string& file, const Request& request) {
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    std::string line = RecordLine(request) + "\n";
    // One write: appends of one line never interleave with another writer's.
    ssize_t written;
    do {
        written = write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    // errno is saved before close, which may change it. A short write sets no errno and is
    // reported as a full disk, since the line in the file is then incomplete.
    int err = written < 0 ? errno : (static_cast<size_t>(written) == line.size() ? 0 : ENOSPC);
    close(fd);
    if (err) {
        SetLastError(ErrnoToWin32(err));
        return FALSE;
    }
    return TRUE;
}

int64_t NowMs() {
    // The monotonic clock keeps a change of the system time from stretching or shortening the
    // deadline in RunCommand.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Runs the command with a fixed environment, standard streams on /dev/null,
// and waits for it up to the deadline.
BOOL RunCommand(const std::vector<std::string>& command) {
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    SpawnPlan plan;
    plan.program = command[0];
    // The arguments include the program itself as the first one, which the child sees as argv[0].
    plan.args = command;
    plan.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C"};
    plan.fds = {{0, devnull}, {1, devnull}, {2, devnull}};
    plan.defaultSignals = true;
    SpawnResult started;
    SpawnFailure failure = Spawn(plan, &started);
    // This process's copy is no longer needed once the start was tried, so it is closed ahead of
    // the failure check.
    close(devnull);
    if (failure) {
        SetLastError(ErrnoToWin32(failure.error));
        return FALSE;
    }
    pid_t pid = started.pid;

    // A pidfd becomes readable when the process ends, so the loop below wakes at once. Where the
    // kernel does not offer it, the result is negative and the loop looks every 10 ms instead.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    pid_t done = 0;
    int64_t deadline = NowMs() + kCommandDeadlineMs;
    // waitpid alone decides: 0 means still running, the pid means ended and reaped, -1 is an
    // error. The result of poll can be ignored, because an early wake-up only leads to another
    // round with the time left worked out anew.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0) {
        int64_t left = deadline - NowMs();
        if (left <= 0) break;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left));
        } else {
            usleep(10000);
        }
    }
    if (pidfd >= 0) close(pidfd);
    if (done == 0) {
        kill(pid, SIGKILL);
        // Waiting without a limit is acceptable here because SIGKILL cannot be caught or ignored;
        // it reaps the child, which would otherwise stay a zombie.
        waitpid(pid, &status, 0);
        SetLastError(WAIT_TIMEOUT);
        return FALSE;
    }
    if (done < 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    // A command ended by a signal has no exit status and counts as failed as well.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return TRUE;
}

BOOL Submit(const Request& request) {
    std::wstring backend;
    if (!ReadBackend(&backend)) return FALSE;
    if (text::EqualNoCase(backend, L"logind")) return RunCommand(LogindCommand(request));
    const std::wstring prefix = L"record:";
    // The length test demands at least one character after the prefix, so "record:" without a file
    // name falls through to the error. The prefix matches in any case, and the file name is used
    // as written.
    if (backend.size() > prefix.size() && text::EqualNoCase(backend.substr(0, prefix.size()), prefix))
        return Record(text::ToUtf8(backend.substr(prefix.size())), request);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

}  // namespace

std::string RecordLine(const Request& request) {
    std::string line = Verb(request.kind);
    char field[64];
    if (request.kind == Request::PowerOff || request.kind == Request::Reboot) {
        // The longest result, with a ten-digit time-out, is 45 characters and fits the buffer. The
        // message has no such bound and is therefore appended to the string directly.
        snprintf(field, sizeof field, "\ttimeout=%u\tforce=%d\treason=0x%08X", static_cast<unsigned>(request.timeout),
                 request.force ? 1 : 0, static_cast<unsigned>(request.reason));
        line += field;
        line += "\tmessage=" + Escaped(request.message);
    } else {
        // The request stores whether wake events are disabled, while the line says whether they
        // are enabled, so the value is inverted.
        snprintf(field, sizeof field, "\tforce=%d\twakeevents=%d", request.force ? 1 : 0,
                 request.wakeEventsDisabled ? 0 : 1);
        line += field;
    }
    return line;
}

std::vector<std::string> LogindCommand(const Request& request) {
    // A sleep command carries only the verb: force and the wake event setting show up in the
    // record line but do not change what is run here.
    if (request.kind == Request::Suspend || request.kind == Request::Hibernate)
        return {kSystemctl, "--check-inhibitors=no", Verb(request.kind)};
    if (request.timeout == 0) {
        // With --no-block systemctl returns once the job is queued, so RunCommand does not spend
        // its deadline waiting for the shutdown itself.
        std::vector<std::string> command = {kSystemctl, "--no-block",
                                            request.force ? "--check-inhibitors=no" : "--check-inhibitors=yes"};
        if (!request.message.empty()) command.push_back("--message=" + request.message);
        command.push_back(Verb(request.kind));
        return command;
    }
    // Rounded up, so the shutdown never comes earlier than asked: 60 seconds give 1 minute, 61
    // give 2. The sum is done in 64 bits so that adding 59 cannot wrap, and zero was handled
    // above.
    unsigned minutes = static_cast<unsigned>((static_cast<uint64_t>(request.timeout) + 59) / 60);
    // "--" ends the options: a message that starts with '-' stays the message.
    std::vector<std::string> command = {kShutdown, request.kind == Request::Reboot ? "-r" : "-P", "--",
                                        "+" + std::to_string(minutes)};
    // The message is a single argument whatever blanks or quotes it contains, because no shell
    // splits it.
    if (!request.message.empty()) command.push_back(request.message);
    return command;
}

}  // namespace platform::power

BOOL InitiateSystemShutdownExW(LPCWSTR machineName, LPCWSTR message, DWORD timeout, BOOL forceAppsClosed,
                               BOOL rebootAfterShutdown, DWORD reason) {
    // An empty name means this computer, just as null does. This is checked before a request is
    // built, so a call for another machine never reaches a backend.
    if (machineName && *machineName) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    if (timeout > MAX_SHUTDOWN_TIMEOUT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platform::power::Request request;
    request.kind = rebootAfterShutdown ? platform::power::Request::Reboot : platform::power::Request::PowerOff;
    request.message = platform::text::ToUtf8(message);
    request.timeout = timeout;
    request.force = forceAppsClosed != FALSE;
    request.reason = reason;
    return platform::power::Submit(request);
}

BOOLEAN SetSuspendState(BOOLEAN hibernate, BOOLEAN force, BOOLEAN wakeupEventsDisabled) {
    platform::power::Request request;
    request.kind = hibernate ? platform::power::Request::Hibernate : platform::power::Request::Suspend;
    request.force = force != 0;
    request.wakeEventsDisabled = wakeupEventsDisabled != 0;
    // Only the result is converted here; the last error is the one set while the request was
    // submitted.
    return platform::power::Submit(request) ? TRUE : FALSE;
}
