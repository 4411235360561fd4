// The service state machine: start (dependencies, launch, connect), status
// reports, controls, stop and process exit. Every state change goes through
// Daemon::SetState.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/scmd/scmd.h"
#include "platform/textconv.h"

namespace scmd {

using platform::scm::Message;
using platform::scm::Op;

namespace {

// Indexed by the numeric SERVICE_* state, which runs from 1 to 7, so slot 0 is only a filler.
const char* const kStateNames[] = {
    nullptr, "stopped", "start-pending", "stop-pending", "running", "continue-pending", "pause-pending", "paused",
};

std::string Utf8(const std::wstring& s) { return platform::text::ToUtf8(s); }

// A dependency written with a leading '+' names a group rather than a service: "+Net" stands for
// the group "Net". An empty string is not a group.
bool IsGroup(const std::wstring& dep) { return !dep.empty() && dep[0] == L'+'; }

}  // namespace

// Gives null for a value outside 1 to 7, so a caller that prints the result must hold a valid
// state.
const char* StateName(State s) {
    auto i = static_cast<DWORD>(s);
    return i >= 1 && i <= 7 ? kStateNames[i] : nullptr;
}

// Builds the status shown to clients from the last report and the daemon's own state. A stopped
// service shows pid 0 even while its process has yet to end and s.pid is still set.
SERVICE_STATUS_PROCESS Service::Status() const {
    SERVICE_STATUS_PROCESS st = {};
    st.dwServiceType = config.type;
    st.dwCurrentState = static_cast<DWORD>(state);
    bool stopped = state == State::Stopped;
    st.dwControlsAccepted = stopped || state == State::StartPending ? 0 : accepted;
    st.dwWin32ExitCode = exitCode;
    st.dwServiceSpecificExitCode = specificExitCode;
    st.dwCheckPoint = stopped ? 0 : checkPoint;
    st.dwWaitHint = stopped ? 0 : waitHint;
    st.dwProcessId = stopped ? 0 : static_cast<DWORD>(pid);
    return st;
}

// Setting the state a service already has does nothing, not even a log line. The channel is left
// open here on purpose of its callers: after a reported stop OnChannel still reads from it, while
// EnterStopped closes it first.
void Daemon::SetState(Service& s, State to) {
    if (s.state == to) return;
    Log("%s: %s -> %s", Utf8(s.config.name).c_str(), StateName(s.state), StateName(to));
    s.state = to;
    if (to == State::Stopped) {
        // A stopped service keeps no time-out, no channel and no controls.
        s.deadline = 0;
        s.accepted = 0;
        s.checkPoint = 0;
        s.waitHint = 0;
        s.shutdownSent = s.stopSent = false;
    }
}

// A nonzero result means the start was refused and the waiter was not recorded, so the caller has
// to answer it. Zero means the waiter is answered through startWaiters: with success when the
// process connects, or with the error in FailStart, which can happen before this returns.
DWORD Daemon::EnterStart(Service& s, const std::vector<std::wstring>& args, int waiter) {
    if (s.deletePending) return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (s.config.start == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    if (s.Active()) return ERROR_SERVICE_ALREADY_RUNNING;
    if (std::wstring profile = DisablingProfile(s.config.name); !profile.empty()) {
        Log("%s: disabled in the current hardware profile \"%s\", not started", Utf8(s.config.name).c_str(),
            Utf8(profile).c_str());
        return ERROR_SERVICE_DISABLED;
    }
    if (shuttingDown) return ERROR_SHUTDOWN_IN_PROGRESS;
    if (s.pid) {
        // A process that reported SERVICE_STOPPED but has not ended yet.
        strays.push_back(s.pid);
        if (s.pidfd >= 0) close(s.pidfd);
        s.pid = 0;
        s.pidfd = -1;
    }
    if (s.channel >= 0) {
        close(s.channel);
        s.channel = -1;
    }
    // What the last process wrote is in its file before the new one starts.
    DrainOutput(s);
    CloseOutputPipe(s);
    s.restartAt = 0;
    s.controlOutstanding = false;
    s.args = args;
    s.exitCode = 0;
    s.specificExitCode = 0;
    s.launched = s.connected = s.reportedStopped = false;
    // A new reader drops any half-received frame of the old channel, which would otherwise be
    // joined to the first bytes of the new one.
    s.reader = platform::scm::FrameReader();
    // Pending before the dependencies are asked, so a cycle ends here.
    SetState(s, State::StartPending);
    s.checkPoint = 0;
    s.waitHint = 2000;
    // This first time limit covers the wait for dependencies; TryLaunch sets a new one once the
    // process is started.
    s.deadline = Now() + startTimeout;
    // A negative waiter means nobody asked directly, as when a service is started because another
    // depends on it.
    if (waiter >= 0) s.startWaiters.push_back(Waiter{waiter, 0});
    for (const auto& dep : s.config.deps) {
        if (IsGroup(dep)) {
            std::wstring group = dep.substr(1);
            // All inactive members of the group are started, though TryLaunch needs just one of
            // them running. The results are ignored because TryLaunch judges by the members'
            // states. EnterStart must not erase from services, as this loop is still walking it.
            for (auto& [key, other] : services)
                if (platform::text::EqualNoCase(other->config.group, group) && !other->Active())
                    EnterStart(*other, {}, -1);
        } else if (Service* d = Find(dep)) {
            // A dependency that does not exist is passed over here; TryLaunch then fails the start
            // with ERROR_SERVICE_DEPENDENCY_DELETED.
            if (!d->Active()) EnterStart(*d, {}, -1);
        }
    }
    // Launches at once if nothing has to be waited for. In a cycle where A needs B and B needs A,
    // each finds the other start-pending and returns, and OnDeadline ends the wait.
    TryLaunch(s);
    return 0;
}

// Can be called repeatedly: the first test makes it a no-op unless the service is waiting to be
// launched. Each dependency has one of three outcomes: running, go on to the next; start-pending,
// return and stay pending for a later call; anything else, fail the start.
void Daemon::TryLaunch(Service& s) {
    if (s.state != State::StartPending || s.launched) return;
    // Every service dependency running, and one member of each group.
    for (const auto& dep : s.config.deps) {
        if (IsGroup(dep)) {
            std::wstring group = dep.substr(1);
            bool running = false, pending = false;
            for (auto& [key, other] : services) {
                if (!platform::text::EqualNoCase(other->config.group, group)) continue;
                running = running || other->state == State::Running;
                pending = pending || other->state == State::StartPending;
            }
            if (running) continue;
            // A group without members also ends here, since neither flag was ever set.
            if (!pending) return FailStart(s, ERROR_SERVICE_DEPENDENCY_FAIL);
            return;
        }
        Service* d = Find(dep);
        if (!d || d->deletePending) return FailStart(s, ERROR_SERVICE_DEPENDENCY_DELETED);
        // Only the running state satisfies a dependency. One that is paused or stopping falls
        // through to the failure below.
        if (d->state == State::Running) continue;
        if (d->state == State::StartPending) return;
        return FailStart(s, ERROR_SERVICE_DEPENDENCY_FAIL);
    }
    // Whatever is left of the service's last start ends first: no program
    // of it ever runs twice.
    std::string cgroup;
    if (DWORD refused = PrepareGroup(s.config.name, &cgroup)) return FailStart(s, refused);
    Launch l;
    DWORD e = LaunchService(s.config, cgroup, &l);
    // On failure LaunchService has already closed the descriptors it made, so nothing in l needs
    // releasing.
    if (e) {
        Log("%s: cannot start its process, error %u", Utf8(s.config.name).c_str(), e);
        if (e == ERROR_SERVICE_LOGON_FAILED) ReportLogonFailure(s.config, l.refusal);
        return FailStart(s, e);
    }
    RecordGroup(s.config.name, cgroup, l.pid);
    // From here the service owns the descriptors in l. The pidfd may be -1 if the kernel call
    // failed, which is why it is tested before each close.
    s.pid = l.pid;
    s.pidfd = l.pidfd;
    s.channel = l.channel;
    CloseOutputPipe(s);
    s.output = l.output;
    s.outputFile.uid = l.uid;
    s.outputFile.gid = l.gid;
    // The file is there from the start, as it always was.
    s.outputFile.fd = OpenOutputFile(s.config.name, l.uid, l.gid);
    if (s.outputFile.fd >= 0) {
        struct stat st;
        // Counting starts from what earlier runs left in the file, or from 0 if its size cannot be
        // read.
        s.outputFile.size = fstat(s.outputFile.fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    s.launched = true;
    // The process gets the full time to connect, however long the dependencies took. With a limit
    // of 30 s and a launch after 20 s, it has until second 50.
    s.deadline = Now() + startTimeout;
}

// Ends a pending start: everyone waiting for it gets the same error that becomes the service's
// exit code.
void Daemon::FailStart(Service& s, DWORD error) {
    for (const auto& w : s.startWaiters) Reply(w.client, error);
    s.startWaiters.clear();
    EnterStopped(s, error);
}

// Closes the channel as well, so it is for cases where no further message is wanted. The pid and
// pidfd stay, because a process that is still alive has to be collected by OnProcessExit.
void Daemon::EnterStopped(Service& s, DWORD exitCode) {
    s.exitCode = exitCode;
    if (s.channel >= 0) {
        close(s.channel);
        s.channel = -1;
    }
    s.launched = s.connected = false;
    SetState(s, State::Stopped);
}

void Daemon::OnChannel(Service& s) {
    // What the process wrote before it reported comes first.
    DrainOutput(s);
    // A false result is acted on only after the loop, so frames that arrived before the channel
    // ended are still handled.
    bool open = s.reader.Fill(s.channel);
    Message m;
    while (s.channel >= 0 && s.reader.Next(&m)) {
        Op op = static_cast<Op>(m.GetU32());
        // Only the first Hello counts. It lifts the connect limit, hands over the arguments and
        // answers the start waiters, so a start succeeds for its client once the process connects,
        // not when it reports running.
        if (op == Op::Hello && !s.connected) {
            s.connected = true;
            s.deadline = 0;
            Message start(Op::StartService);
            // The service name comes first, as ServiceMain expects: "web" started with "-v"
            // receives "web", "-v".
            std::vector<std::wstring> argv = {s.config.name};
            argv.insert(argv.end(), s.args.begin(), s.args.end());
            start.PutTexts(argv);
            platform::scm::SendFrame(s.channel, start);
            for (const auto& w : s.startWaiters) Reply(w.client, 0);
            s.startWaiters.clear();
        } else if (op == Op::Status && s.connected && !s.reportedStopped) {
            // A report after SERVICE_STOPPED (a late one from another thread
            // of the ending process) changes nothing.
            SERVICE_STATUS_PROCESS st = platform::scm::GetStatus(m);
            // A malformed report or a state outside 1 to 7 is dropped before any field is changed.
            if (!m.Ok() || st.dwCurrentState < SERVICE_STOPPED || st.dwCurrentState > SERVICE_PAUSED) continue;
            s.accepted = st.dwControlsAccepted;
            s.specificExitCode = st.dwServiceSpecificExitCode;
            s.checkPoint = st.dwCheckPoint;
            s.waitHint = st.dwWaitHint;
            if (st.dwCurrentState == SERVICE_STOPPED) {
                // Makes later reports ignored and tells OnProcessExit that the coming exit is
                // expected.
                s.reportedStopped = true;
                Message bye(Op::Exit);
                platform::scm::SendFrame(s.channel, bye);
                DWORD code = st.dwWin32ExitCode;
                bool failed = code != 0;
                // The channel stays open for a ControlDone still on its way.
                s.exitCode = code;
                SetState(s, State::Stopped);
                // A reported stop with an error code counts as a failure only if the service is
                // configured so; a process that dies unreported gets its failure action in
                // OnProcessExit regardless.
                if (failed && s.config.failureOnNonCrash && !shuttingDown) OnFailure(s);
            } else {
                s.exitCode = st.dwWin32ExitCode;
                SetState(s, static_cast<State>(st.dwCurrentState));
            }
        } else if (op == Op::ControlDone && s.controlOutstanding) {
            s.controlOutstanding = false;
            if (s.state != State::Stopped) s.deadline = 0;
            if (s.controlWaiter.client >= 0) {
                Message body;
                platform::scm::PutStatus(body, s.Status());
                Reply(s.controlWaiter.client, 0, &body);
            }
        }
    }
    if (!open || s.reader.Broken()) {
        close(s.channel);
        s.channel = -1;
        // No ControlDone can arrive any more, so the client of a stopped service is answered now.
        // If the service is not stopped, the control stays outstanding for OnProcessExit or
        // OnDeadline to settle.
        if (s.controlOutstanding && s.state == State::Stopped) {
            s.controlOutstanding = false;
            if (s.controlWaiter.client >= 0) {
                Message body;
                platform::scm::PutStatus(body, s.Status());
                Reply(s.controlWaiter.client, 0, &body);
            }
        }
    }
}

void Daemon::OnProcessExit(Service& s) {
    int status = 0;
    pid_t r = waitpid(s.pid, &status, WNOHANG);
    // Only 0 means still running; an error from waitpid is treated like an ended process.
    if (r == 0) return;  // not ended yet
    // Its last words are in its file before its end is acted on.
    DrainOutput(s);
    if (s.pidfd >= 0) close(s.pidfd);
    s.pidfd = -1;
    pid_t pid = s.pid;
    s.pid = 0;
    // What the process started ends with it, before anything else happens
    // to the service: a service shown stopped runs no program on, holds no
    // port and no file, and its failure action starts it afresh.
    if (size_t ended = EndLeftovers(s.config.name))
        Log("%s: process %d ended, %zu processes left in its group ended", Utf8(s.config.name).c_str(),
            static_cast<int>(pid), ended);
    // The expected end: the state and exit code were settled earlier, so only the channel, the
    // flags and an unanswered control are left to clear up.
    if (s.reportedStopped || s.state == State::Stopped) {
        if (s.channel >= 0) {
            close(s.channel);
            s.channel = -1;
        }
        s.launched = s.connected = false;
        // A control whose handler ended the process gets no ControlDone:
        // answer it with the status now.
        if (s.controlOutstanding) {
            s.controlOutstanding = false;
            if (s.controlWaiter.client >= 0) {
                Message body;
                platform::scm::PutStatus(body, s.Status());
                Reply(s.controlWaiter.client, 0, &body);
            }
        }
        return;
    }
    Log("%s: process %d ended without reporting SERVICE_STOPPED", Utf8(s.config.name).c_str(), static_cast<int>(pid));
    for (const auto& w : s.startWaiters) Reply(w.client, ERROR_PROCESS_ABORTED);
    s.startWaiters.clear();
    // The reply is held back until EnterStopped has run, so that the status in it shows the
    // service stopped.
    bool replyControl = s.controlOutstanding && s.controlWaiter.client >= 0;
    DWORD control = s.controlWaiter.control;
    s.controlOutstanding = false;
    EnterStopped(s, ERROR_PROCESS_ABORTED);
    if (replyControl) {
        Message body;
        platform::scm::PutStatus(body, s.Status());
        // A stop that ended the process achieved its aim and is answered with success; for other
        // controls the service is no longer active.
        Reply(s.controlWaiter.client, control == SERVICE_CONTROL_STOP ? 0 : ERROR_SERVICE_NOT_ACTIVE, &body);
    }
    if (!shuttingDown) OnFailure(s);
}

// One deadline serves three waits: for dependencies, for the connection and for a control's
// answer. The flags tell which one ran out. Zero means no limit, and clearing it first makes each
// limit fire once.
void Daemon::OnDeadline(Service& s, uint64_t now) {
    if (!s.deadline || now < s.deadline) return;
    s.deadline = 0;
    if (s.state == State::StartPending && !s.launched) {
        FailStart(s, ERROR_SERVICE_DEPENDENCY_FAIL);
    } else if (s.launched && !s.connected) {
        Log("%s: the process did not connect within %u ms", Utf8(s.config.name).c_str(), startTimeout);
        if (s.pid) kill(s.pid, SIGKILL);
        // Its exit is expected now; it is not a crash.
        s.reportedStopped = true;
        FailStart(s, ERROR_SERVICE_REQUEST_TIMEOUT);
    } else if (s.controlOutstanding) {
        s.controlOutstanding = false;
        if (s.controlWaiter.client >= 0) {
            Message body;
            platform::scm::PutStatus(body, s.Status());
            Reply(s.controlWaiter.client, ERROR_SERVICE_REQUEST_TIMEOUT, &body);
        }
    }
}

// Looks one level deep and only at dependencies by name: if C needs B and B needs A, only B holds
// up a stop of A. Group dependencies do not count.
bool Daemon::DependentsActive(const Service& s) const {
    for (const auto& [key, other] : services) {
        if (!other->Active() || other.get() == &s) continue;
        for (const auto& dep : other->config.deps)
            if (!IsGroup(dep) && platform::text::EqualNoCase(dep, s.config.name)) return true;
    }
    return false;
}

// A nonzero result means the waiter has not been answered and the caller must do it. Zero means it
// has been answered or will be once the control completes, times out or the process ends.
DWORD Daemon::SendControl(Service& s, DWORD control, int waiter) {
    if (!s.Active()) return ERROR_SERVICE_NOT_ACTIVE;
    DWORD need = 0;
    switch (control) {
    case SERVICE_CONTROL_STOP: need = SERVICE_ACCEPT_STOP; break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: need = SERVICE_ACCEPT_PAUSE_CONTINUE; break;
    case SERVICE_CONTROL_SHUTDOWN: need = SERVICE_ACCEPT_SHUTDOWN; break;
    case SERVICE_CONTROL_PARAMCHANGE: need = SERVICE_ACCEPT_PARAMCHANGE; break;
    // INTERROGATE and other controls not listed need no accept bit, so need stays 0 and the mask
    // test is skipped.
    default: break;
    }
    // Tested before the accept mask, so a service that is starting or stopping reports that it
    // cannot take controls now, not that the control is invalid.
    if (!s.connected || s.state == State::StartPending || s.state == State::StopPending)
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    bool busy = s.controlOutstanding || s.hasQueuedControl;
    if (control == SERVICE_CONTROL_INTERROGATE && busy) {
        // The service is busy with another control: the status it last
        // reported is the answer.
        Message body;
        platform::scm::PutStatus(body, s.Status());
        Reply(waiter, 0, &body);
        return 0;
    }
    if (need && !(s.accepted & need)) return ERROR_INVALID_SERVICE_CONTROL;
    if (control == SERVICE_CONTROL_STOP && DependentsActive(s)) return ERROR_DEPENDENT_SERVICES_RUNNING;
    if (busy) {
        // Behind an INTERROGATE a real control waits its turn; behind a real
        // one it is refused, as before.
        if (s.hasQueuedControl || s.controlWaiter.control != SERVICE_CONTROL_INTERROGATE)
            return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        s.hasQueuedControl = true;
        s.queuedControl = Waiter{waiter, control};
        return 0;
    }
    Message m(Op::ControlRequest);
    m.PutU32(control);
    // The control is recorded as outstanding only after the frame went out, so a failed send
    // leaves no wait behind.
    if (!platform::scm::SendFrame(s.channel, m)) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    s.controlOutstanding = true;
    s.controlWaiter = Waiter{waiter, control};
    s.deadline = Now() + controlTimeout;
    return 0;
}

void Daemon::SendQueuedControl(Service& s) {
    if (!s.hasQueuedControl || s.controlOutstanding) return;
    Waiter w = s.queuedControl;
    // Cleared before SendControl, which would otherwise see the service as busy and refuse this
    // very control. All its checks run again, since the state or accepted controls may have
    // changed during the wait.
    s.hasQueuedControl = false;
    DWORD e = SendControl(s, w.control, w.client);
    if (e && w.client >= 0) {
        Message body;
        platform::scm::PutStatus(body, s.Status());
        Reply(w.client, e, &body);
    }
}

// Removes services marked for deletion once they are inactive and no handle to them is open; the
// others are left for a later sweep.
void Daemon::SweepDeleted() {
    for (auto it = services.begin(); it != services.end();) {
        Service& s = *it->second;
        if (!s.deletePending || s.Active() || s.openHandles > 0) {
            ++it;
            continue;
        }
        Log("%s: deleted", Utf8(s.config.name).c_str());
        // The process may outlive its Service object, so its pid is handed to strays before the
        // entry goes.
        if (s.pid) strays.push_back(s.pid);
        if (s.pidfd >= 0) close(s.pidfd);
        if (s.channel >= 0) close(s.channel);
        CloseOutputPipe(s);
        EndGroup(s.config.name);
        Remove(s.config.name);
        RemovePassword(s.config.name);
        // Erasing comes last because s and its name are used up to here; erase returns the next
        // entry to look at.
        it = services.erase(it);
    }
}

}  // namespace scmd
