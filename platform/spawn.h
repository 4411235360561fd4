// Starting a program: the one place of the platform layer that does it.
//
// A SpawnPlan says everything the child is given before it runs its
// program: the arguments and the whole environment, which descriptors it
// has, the user and groups it becomes, its folder, its session or process
// group, its nice value, a cgroup it joins, and whether it holds at a gate
// until the parent lets it go. Spawn prepares everything in the parent; the
// child makes only async-signal-safe calls, so a multi-threaded parent is
// safe. A child that does not hold at a gate shares the parent's memory
// until its exec (clone with CLONE_VM and CLONE_VFORK), so a start costs the
// same however large the parent is; it writes nothing of the parent's but
// its own stack, and runs none of the parent's signal handlers. A failure in the child before exec travels back over a
// close-on-exec pipe: Spawn returns it as the step that failed and its
// errno, and each caller turns that into its own error code.
//
// Usage:
//   platform::SpawnPlan plan;
//   plan.program = "/usr/bin/env";
//   plan.args = {"env"};
//   plan.env = {"PATH=/usr/bin:/bin"};
//   plan.fds = {{0, devnull}, {1, out}, {2, out}};
//   plan.cgroup = "/sys/fs/cgroup/kestrevane/job.x";  // joined before exec
//   platform::SpawnResult started;
//   platform::SpawnFailure failure = platform::Spawn(plan, &started);
//   if (failure) ... failure.step, failure.error ...
//
// CreateProcessW (platform/process.cpp) and the service manager's service
// starts (platform/scmd/spawn.cpp) are built on it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

// One descriptor of the child: the parent's descriptor `source` becomes the
// child's `target` (the parent's own stays open).
struct SpawnFd {
    int target;
    int source;
};

// The user a child becomes: groups first, then the group, then the user.
struct SpawnIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // the supplementary groups, set as they are
};

enum class SpawnSession {
    Keep,        // the parent's session and process group
    NewGroup,    // a process group of its own, led by the child
    NewSession,  // a session of its own (and so a process group of its own)
};

struct SpawnPlan {
    std::string program;            // the file run: a path, never looked up in PATH
    std::vector<std::string> args;  // argv, the program's name included
    std::vector<std::string> env;   // "NAME=value": the whole environment
    // The child's descriptors. Every descriptor from 3 up that is not a
    // target ends at exec; 0, 1 and 2 stay as inherited unless they are
    // targets.
    std::vector<SpawnFd> fds;
    // Ignored signals back to their default action (a service must not
    // inherit its manager's ignored SIGPIPE). Blocked signals are always
    // unblocked.
    bool defaultSignals = false;
    SpawnSession session = SpawnSession::Keep;
    // A cgroup folder (its cgroup.procs) the child joins first of all, while
    // it still has the parent's rights and before it can start anything of
    // its own, so everything the program ever starts is in that group.
    std::string cgroup;
    std::optional<SpawnIdentity> identity;  // none: the parent's user
    std::string folder;                     // empty: the parent's folder
    std::optional<int> nice;                // none: the parent's nice value
    // Hold at a gate before exec, after every other step: Spawn returns once
    // the child is ready, with SpawnResult::gate; writing a byte to it lets
    // the child run its program, closing it without a byte ends the child.
    bool holdAtGate = false;
};

// The steps of a start, in the order the child takes them.
enum class SpawnStep {
    None,         // no failure
    Prepare,      // in the parent: a pipe, the child's start
    Cgroup,       // joining plan.cgroup
    Session,      // setsid or setpgid
    Descriptors,  // placing plan.fds
    Identity,     // setgroups, setgid, setuid
    Folder,       // chdir
    Exec,         // execve (ENOEXEC: not a program this machine runs)
};

struct SpawnFailure {
    SpawnStep step = SpawnStep::None;
    int error = 0;  // the errno of that step
    explicit operator bool() const { return step != SpawnStep::None; }
};

struct SpawnResult {
    pid_t pid = -1;
    int gate = -1;  // plan.holdAtGate only: the gate's write end (close-on-exec), the caller's to close
};

// Starts the plan's program as a child of this process; the caller reaps it.
// On failure nothing is left behind (a child that failed was reaped).
SpawnFailure Spawn(const SpawnPlan& plan, SpawnResult* result);

// Lets a child held at its gate run its program and closes the gate. False
// when the child is gone.
bool OpenGate(int gate);

// The groups of a user for SpawnIdentity::groups: the group database's
// supplementary groups and `gid`; at least `gid`.
std::vector<gid_t> GroupsOfUser(const char* user, gid_t gid);

// The program file for a name: as given when it holds '/', else the first
// entry of `searchPath` (':'-separated; empty entries are skipped, never the
// current folder) holding an executable file of that name. Empty with
// *error the Windows code when none: ERROR_FILE_NOT_FOUND, or
// ERROR_ACCESS_DENIED when a match is a folder or not executable.
std::string FindProgram(const std::string& name, const std::string& searchPath, DWORD* error);

// Raises this process's soft limit of open files to its hard limit (a
// process that holds thousands of connections or programs' pipes needs more
// than the usual 1,024). The programs it starts from then on get the soft
// limit it had before: a program that keeps its descriptors in a select()
// set must not be handed numbers it cannot take. Later calls do nothing.
void RaiseOpenFileLimit();
// This process's soft limit of open files now; 0 when it has none (no
// limit) or it cannot be read.
uint64_t OpenFileLimit();

}  // namespace platform
