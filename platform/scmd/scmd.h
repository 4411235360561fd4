// scmd: the service manager daemon. One instance per state root. It keeps
// the services' configuration in HKLM (SYSTEM\CurrentControlSet\Services\<name>)
// and their live state in memory, answers clients on scm.sock, and starts
// service processes, each with one inherited socket as its channel.
//
// Threads: everything runs on the main thread's poll loop; signal handlers
// only record the signal. Nothing here is locked.
#pragma once

#include <sys/types.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/scm.h"
#include "platform/scm_protocol.h"

namespace scmd {

// ---- Configuration (config.cpp) ----------------------------------------

struct ServiceConfig {
    std::wstring name;  // as created; lookups fold case
    std::wstring display, path, group, account, description;
    bool hasDescription = false;
    DWORD type = SERVICE_WIN32_OWN_PROCESS, start = SERVICE_DEMAND_START, errorControl = SERVICE_ERROR_NORMAL;
    DWORD tag = 0;
    std::vector<std::wstring> deps;  // services, and groups with a leading '+'
    bool delayed = false;
    DWORD resetPeriod = 0;  // seconds
    bool hasRebootMessage = false, hasCommand = false;
    std::wstring rebootMessage, command;
    std::vector<SC_ACTION> actions;
    bool failureOnNonCrash = false;
    DWORD sidType = 0, preshutdown = 180000;
    bool hasPrivileges = false;
    std::vector<std::wstring> privileges;
};

// Loads every service key that has an ImagePath. Services marked for
// deletion (DeleteFlag) before the manager last ended are removed instead.
// 0, or the Windows code when the hive cannot be read.
DWORD LoadAll(std::vector<ServiceConfig>* out);
// Records that the service is marked for deletion (DeleteFlag), so that
// the mark outlives the manager. False on failure.
bool MarkDeleted(const std::wstring& name);
// Writes the configuration values (creating the key). False on failure.
bool Store(const ServiceConfig& c);
// Removes the service's key with everything below it.
void Remove(const std::wstring& name);
// The group order (Control\ServiceGroupOrder "List").
std::vector<std::wstring> GroupOrder();
// A DWORD under SYSTEM\CurrentControlSet\Control, or the default.
DWORD ControlSetting(const wchar_t* valueName, DWORD defaultValue);
// The name of the current hardware profile when the service is disabled in
// it (its per-profile CSConfigFlags value is 1), else empty.
std::wstring DisablingProfile(const std::wstring& name);

// Service passwords: $ROOT/secrets/service-<name>, root-only.
bool StorePassword(const std::wstring& name, const std::wstring& password);
bool LoadPassword(const std::wstring& name, std::wstring* password);
void RemovePassword(const std::wstring& name);
// $ROOT/services/<name>.log: the service's standard output and error.
std::string OutputPath(const std::wstring& name);

// ---- Output files (output.cpp) ---------------------------------------------

// A service's output file as the daemon writes it from the service's pipe:
// the file, how many bytes it holds, and the account that owns it (the
// service's, so the file stays the service's as it always was).
struct OutputFile {
    int fd = -1;
    uint64_t size = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};
// How large an output file may grow before it is rotated (bytes), and how
// many files are kept, the current one included: HKLM
// SYSTEM\CurrentControlSet\Control "ServiceOutputLimit" and
// "ServiceOutputFiles", 10 MB and 5 by default.
struct OutputLimits {
    uint64_t bytes = 10ull * 1024 * 1024;
    uint32_t files = 5;
};
// Opens (creating, appending) the service's output file, owned by the
// account when it is not root's: a descriptor, or -1 with errno.
int OpenOutputFile(const std::wstring& name, uid_t uid, gid_t gid);
// Writes the bytes to the service's output file, opening it when it is not
// open: before a write would take the file past the limit, the file becomes
// "<name>.log.1" (".1" becomes ".2", and so on; the one beyond the kept
// number goes) and a new one is begun. A line that would not fit goes whole
// into the next file when it fits one; a longer one is cut at the limit.
// What cannot be written is dropped.
void WriteOutput(const std::wstring& name, OutputFile& file, const OutputLimits& limits, const char* data, size_t n);
void CloseOutput(OutputFile& file);

// ---- Live state (state.cpp) ----------------------------------------------

enum class State : DWORD {
    Stopped = SERVICE_STOPPED,
    StartPending = SERVICE_START_PENDING,
    StopPending = SERVICE_STOP_PENDING,
    Running = SERVICE_RUNNING,
    ContinuePending = SERVICE_CONTINUE_PENDING,
    PausePending = SERVICE_PAUSE_PENDING,
    Paused = SERVICE_PAUSED,
};
const char* StateName(State s);  // "stopped", "start-pending", ...; nullptr when out of range

struct Waiter {
    int client = -1;  // descriptor of the client connection
    DWORD control = 0;
};

struct Service {
    ServiceConfig config;
    State state = State::Stopped;
    DWORD accepted = 0, exitCode = 0, specificExitCode = 0, checkPoint = 0, waitHint = 0;
    // The current process: launched when pid != 0; connected after Hello.
    pid_t pid = 0;
    int pidfd = -1;
    int channel = -1;
    // The daemon's end of the pipe of the process's standard output and
    // error (-1 none), and the output file it is copied into.
    int output = -1;
    OutputFile outputFile;
    platform::scm::FrameReader reader;
    bool launched = false, connected = false, reportedStopped = false;
    std::vector<std::wstring> args;
    uint64_t deadline = 0;  // start (connect) or control time-out; 0 none
    std::vector<Waiter> startWaiters;
    bool controlOutstanding = false;
    Waiter controlWaiter;
    // A real control that came while an INTERROGATE was with the service:
    // sent as soon as that one is done, so that a read-only control never
    // takes the place of a real one.
    bool hasQueuedControl = false;
    Waiter queuedControl;
    // Failure handling.
    DWORD failureCount = 0;
    uint64_t lastFailure = 0;
    uint64_t restartAt = 0;  // 0 none
    DWORD firstError = 0;    // the first failure of a start, kept
    // Daemon shutdown: SHUTDOWN then STOP sent; the wait for the service
    // counts from shutdownWaitFrom, which moves on each time the service's
    // check point advances (shutdownCheckPoint is the last one seen).
    bool shutdownSent = false, stopSent = false;
    uint64_t shutdownWaitFrom = 0;
    DWORD shutdownCheckPoint = 0;
    // Deletion.
    bool deletePending = false;
    int openHandles = 0;

    SERVICE_STATUS_PROCESS Status() const;
    bool Active() const { return state != State::Stopped; }
};

// ---- The daemon ----------------------------------------------------------

struct HandleEntry {
    bool manager = false;
    std::wstring key;  // folded service name
    DWORD access = 0;
};

// A client's wait for the status of a service to change (its state or its
// check point), answered with the status as soon as it does, or at the
// deadline with the status as it is then. One at a time per connection.
struct StatusWait {
    bool active = false;
    std::wstring key;  // folded service name
    DWORD state = 0, checkPoint = 0;
    uint64_t deadline = 0;
};

struct Client {
    int fd = -1;
    uid_t uid = 0;
    platform::scm::FrameReader reader;
    // Replies not yet taken by the peer, sent as the socket turns writable.
    // A peer that lets this grow past kMaxQueued is dropped (closing set).
    std::string out;
    bool closing = false;
    uint32_t nextId = platform::scm::kFirstHandle;  // handles are numbered in the order they are opened
    std::map<uint32_t, HandleEntry> handles;
    StatusWait wait;
};

class Daemon {
public:
    Daemon();
    // Binds scm.sock, loads the configuration, starts automatic services and
    // serves until SIGTERM/SIGINT. The process's exit status.
    int Run();

    // Called by the parts below.
    Service* Find(const std::wstring& name);
    void SetState(Service& s, State to);
    // Queues the reply on the client's connection and sends what the socket
    // takes now; never waits. A client gone or being dropped gets nothing.
    void Reply(int client, DWORD error, platform::scm::Message* body = nullptr);

    // state.cpp
    DWORD EnterStart(Service& s, const std::vector<std::wstring>& args, int waiter);
    void TryLaunch(Service& s);
    void FailStart(Service& s, DWORD error);
    void OnChannel(Service& s);
    // Copies what waits in the service's output pipe into its output file;
    // at the pipe's end (every writer gone) closes both.
    void DrainOutput(Service& s);
    void CloseOutputPipe(Service& s);
    void OnProcessExit(Service& s);
    void OnDeadline(Service& s, uint64_t now);
    DWORD SendControl(Service& s, DWORD control, int waiter);
    // Sends the control queued behind an INTERROGATE once the service is free.
    void SendQueuedControl(Service& s);
    void EnterStopped(Service& s, DWORD exitCode);
    bool DependentsActive(const Service& s) const;
    // Removes services marked for deletion once stopped and unreferenced.
    void SweepDeleted();

    // failure.cpp
    void OnFailure(Service& s);
    void RunFailureCommand(Service& s);

    // order.cpp
    std::vector<std::wstring> AutoStartOrder(bool delayed) const;
    void PumpAutoStart();

    // server.cpp
    void OnRequest(Client& c, platform::scm::Message& m);
    void OnReportEvent(Client& c, platform::scm::Message& m);
    void CloseClient(int fd);
    // Sends queued replies without waiting; marks the client closing when
    // its peer has gone.
    void Flush(Client& c);
    // Answers the waits whose service's status has changed or whose time
    // has passed; the earliest deadline of those left (0: none).
    uint64_t AnswerStatusWaits(uint64_t now);

    uint64_t Now() const;

    std::map<std::wstring, std::unique_ptr<Service>> services;  // by folded name
    std::map<int, std::unique_ptr<Client>> clients;
    DWORD startTimeout = 30000;
    DWORD controlTimeout = 30000;
    DWORD shutdownTimeout = 20000;
    OutputLimits outputLimits;
    bool shuttingDown = false;
    // The whole shutdown's bound: however long services keep reporting
    // progress, what still runs then is killed.
    uint64_t shutdownDeadline = 0;
    std::deque<std::wstring> autoQueue;
    std::deque<std::wstring> delayedQueue;
    std::wstring autoCurrent;  // the automatic start in progress
    uint64_t autoSince = 0;    // when it began
    std::vector<pid_t> strays;  // processes to reap that no longer belong to a state
    uint64_t lastRefusalLog = 0;  // when a refused connection was last logged
    // Event-log entries that ordinary users handed over in the current
    // window, by uid.
    struct EventQuota {
        uint64_t windowStart = 0;
        size_t entries = 0, bytes = 0;
        bool logged = false;
        bool refusedLogged = false;  // an entry under a service's source refused
    };
    std::map<uid_t, EventQuota> eventQuota;

private:
    struct PollSet;
    // Serves until the shutdown ends or poll fails, one turn at a time:
    // starts what is due, waits on every descriptor until the earliest
    // deadline, handles what is ready, then acts on the deadlines passed.
    void Loop();
    void StartWhatIsDue();
    // One step of the shutdown: sends SHUTDOWN or STOP to the services that
    // have not had it. Whether anything is still worth waiting for.
    bool AdvanceShutdown(uint64_t now);
    // Kills every service process and stray that remains, at the shutdown's end.
    void KillWhatRemains();
    // How long the next poll may wait; *backlog tells that a client has
    // requests read and not yet handled (then 0).
    int PollTimeout(uint64_t now, bool* backlog);
    void Watch(PollSet* set);
    void OnReady(PollSet* set, size_t i);
    // Takes a few waiting connections (the rest wait for the next turns); an
    // admitted one joins this turn's set, a refused one is closed at once.
    void Accept(PollSet* set);
    void ReadSignals();
    void ServeClient(int fd, short revents);
    void RunDueTimers(uint64_t now);
    void BeginShutdown();
    void ReapStrays();
    void CloseDropped();
    int m_listen = -1;
};

// spawn.cpp: starts the service's process with the channel as fd 3.
// 0 on success (pid and pidfd set), else the Windows code.
// Why an account may not run a service (1069).
enum class LogonRefusal {
    None,
    NoAccount,  // no such account
    NoRight,    // it lacks the right to log on as a service
    Password,   // the password kept for the service does not pass
    Identity,   // the process could not take on the account
};
struct Launch {
    pid_t pid = 0;
    int pidfd = -1;
    int channel = -1;  // daemon's end
    int output = -1;   // daemon's end of the output pipe
    uid_t uid = 0;     // the account it runs as
    gid_t gid = 0;
    LogonRefusal refusal = LogonRefusal::None;  // set with 1069
};
// cgroup: the folder of the service's group, which the process joins before
// it runs (empty: the session it leads stands in).
DWORD LaunchService(const ServiceConfig& c, const std::string& cgroup, Launch* out);
// Starts a command line detached (failure command). 0 or the Windows code.
DWORD LaunchCommand(const std::wstring& commandLine, const ServiceConfig& c, pid_t* pid);

// groups.cpp: the group of each service's processes (a cgroup of its own,
// or the session its process leads), recorded under $ROOT/groups so that a
// later scmd can end what a crash left behind.
// Ends what is left of the service's last group and makes its cgroup folder
// ready in *cgroup (empty when sessions stand in). 0, or
// ERROR_DUPLICATE_SERVICE_NAME (logged) when the group's key is recorded as
// another service's: its processes are left alone and nothing starts.
DWORD PrepareGroup(const std::wstring& name, std::string* cgroup);
// Records the group of a launched service process.
void RecordGroup(const std::wstring& name, const std::string& cgroup, pid_t pid);
// Ends what is left of the service's group and removes it with its record.
void EndGroup(const std::wstring& name);
// Ends what is left in the service's group once its process has ended,
// keeping the group and its record for the next start. The number of
// processes that were ended.
size_t EndLeftovers(const std::wstring& name);
// Whether the process belongs to the service's group (its cgroup or a
// group below it, or the session its process leads).
bool InGroup(const std::wstring& name, pid_t pid);
// At start: ends every recorded group (what an earlier scmd left).
void EndRecordedGroups();
// At exit: removes this root's (empty) cgroup folder.
void RemoveGroupsFolder();

// eventlog hand-off and System entries (failure.cpp).
void ReportSystemEvent(WORD type, DWORD id, const std::vector<std::wstring>& inserts);
// The System entry and the log line of a service refused its account.
void ReportLogonFailure(const ServiceConfig& c, LogonRefusal why);

// admin.cpp: the verbs; the process's exit status.
int RunVerb(int argc, char** argv);

// "name: old -> new" and other lines go to standard error.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace scmd
