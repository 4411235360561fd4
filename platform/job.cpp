// Job objects: a cgroup v2 group under a fixed base when a writable cgroup2
// hierarchy exists (and the setting KESTREVANE_JOBS is not "process-groups"),
// else a process group. The base is <cgroup2>/kestrevane, or kestrevane below
// the process's own cgroup when that was delegated to it; a process inside a
// group below a base makes its jobs inside its own group. A job's name
// becomes a folder or a table key only after validation, so no name can
// reach outside the base.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/process_internal.h"
#include "platform/threadsafety.h"

#ifndef CGROUP2_SUPER_MAGIC
#define CGROUP2_SUPER_MAGIC 0x63677270
#endif

namespace platform {
namespace {

struct JobState {
    std::string key;     // validated name, or empty for an unnamed job
    std::string folder;  // the cgroup folder, or empty for a process group
    PlainMutex mutex;
    pid_t pgid GUARDED_BY(mutex) = 0;  // process-group jobs: the group of the first member
    std::vector<pid_t> members GUARDED_BY(mutex);
    // The group goes with the last handle once it has no process left (a
    // busy group stays, as a job does while it has processes).
    ~JobState() {
        if (!folder.empty()) rmdir(folder.c_str());
    }
};

class JobHandle : public HandleObject {
public:
    explicit JobHandle(std::shared_ptr<JobState> s) : state(std::move(s)) {}
    HandleObject* Duplicate() override { return new JobHandle(state); }
    std::shared_ptr<JobState> state;
};

PlainMutex g_jobsMutex;
std::map<std::string, std::weak_ptr<JobState>> g_jobs GUARDED_BY(g_jobsMutex);  // named jobs of this process
unsigned g_unnamed GUARDED_BY(g_jobsMutex) = 0;

// This process's cgroup v2 group, as a path below the hierarchy's root
// ("/kestrevane/..."); empty when unknown.
std::string OwnCgroup() {
    std::ifstream f("/proc/self/cgroup");
    for (std::string line; std::getline(f, line);)
        if (line.compare(0, 3, "0::") == 0) return line.substr(3);
    return {};
}

// Whether a cgroup was delegated to its processes (systemd marks the
// cgroup of a unit with Delegate=yes so).
bool IsDelegated(const std::string& folder) {
    for (const char* name : {"trusted.delegate", "user.delegate"}) {
        char value[8] = {};
        if (getxattr(folder.c_str(), name, value, sizeof value - 1) > 0 && value[0] == '1') return true;
    }
    return false;
}

std::string DetectBase() {
    for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
        struct statfs fs;
        if (statfs(mount, &fs) != 0 || fs.f_type != CGROUP2_SUPER_MAGIC) continue;
        std::string own = OwnCgroup();
        if (own.find("/..") != std::string::npos) own.clear();
        // A process that lives in a group below one of ours (a service's
        // group, made by the service manager) makes its jobs inside that
        // group, so they stay where the manager ends the service's processes.
        if (own.find("/kestrevane/") != std::string::npos) {
            std::string folder = std::string(mount) + own;
            if (access((folder + "/cgroup.procs").c_str(), W_OK) == 0) return folder;
        }
        // A process whose cgroup was delegated to it (the service manager
        // under its systemd unit) keeps its groups below that cgroup, where
        // the unit's stop reaches them; others use the fixed base.
        std::string base = std::string(mount) + "/kestrevane";
        if (!own.empty() && own != "/" && IsDelegated(std::string(mount) + own))
            base = std::string(mount) + own + "/kestrevane";
        if (mkdir(base.c_str(), 0755) != 0 && errno != EEXIST) continue;
        if (access((base + "/cgroup.procs").c_str(), W_OK) != 0) continue;
        return base;
    }
    return {};
}

// The cgroup base, or empty when process groups stand in: no writable
// cgroup2 hierarchy, or the setting KESTREVANE_JOBS is "process-groups".
const std::string& Base() {
    static const std::string none;
    const char* setting = getenv("KESTREVANE_JOBS");
    if (setting && strcmp(setting, "process-groups") == 0) return none;
    static std::string base = DetectBase();
    return base;
}

bool ValidPart(const std::string& s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// "Local\x" -> "Local.x", "Global\x" -> "Global.x", "x" -> "x"; empty when the
// name is not acceptable.
std::string JobKey(const std::string& name) {
    std::string ns, rest = name;
    size_t slash = name.find('\\');
    if (slash != std::string::npos) {
        ns = name.substr(0, slash);
        rest = name.substr(slash + 1);
        if (ns != "Local" && ns != "Global") return {};
    }
    if (!ValidPart(rest)) return {};
    return ns.empty() ? rest : ns + "." + rest;
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream f(path);
    if (!f) return false;
    f << text;
    f.flush();
    return static_cast<bool>(f);
}

std::vector<pid_t> ReadPids(const std::string& path) {
    std::vector<pid_t> pids;
    std::ifstream f(path);
    pid_t p;
    while (f >> p) pids.push_back(p);
    return pids;
}

}  // namespace

std::string ReadSmallFile(const std::string& path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

std::vector<std::string> SubFolders(const std::string& folder) {
    std::vector<std::string> out;
    DIR* d = opendir(folder.c_str());
    if (!d) return out;
    while (struct dirent* e = readdir(d)) {
        if (e->d_type != DT_DIR || strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        out.push_back(folder + "/" + e->d_name);
    }
    closedir(d);
    return out;
}

void CollectCgroupPids(const std::string& folder, std::vector<pid_t>* pids) {
    std::istringstream procs(ReadSmallFile(folder + "/cgroup.procs"));
    pid_t p;
    while (procs >> p) pids->push_back(p);
    for (const std::string& sub : SubFolders(folder)) CollectCgroupPids(sub, pids);
}

const char* JobCgroupBase() { return Base().c_str(); }

bool JobMembers(HANDLE job, int* pids, size_t* count) {
    auto* j = HandleAs<JobHandle>(job);
    if (!j || !count) return false;
    std::vector<pid_t> list;
    if (!j->state->folder.empty()) {
        list = ReadPids(j->state->folder + "/cgroup.procs");
    } else {
        PlainLock lock(j->state->mutex);
        for (pid_t p : j->state->members)
            if (kill(p, 0) == 0) list.push_back(p);
    }
    size_t n = list.size() < *count ? list.size() : *count;
    for (size_t i = 0; i < n; ++i) pids[i] = list[i];
    *count = list.size();
    return true;
}

}  // namespace platform

using namespace platform;

HANDLE CreateJobObjectW(SECURITY_ATTRIBUTES*, LPCWSTR name) {
    std::string key;
    if (name && *name) {
        key = JobKey(WideToUtf8(name, wcslen(name)));
        if (key.empty()) {
            SetLastError(ERROR_INVALID_NAME);
            return nullptr;
        }
    }
    PlainLock lock(g_jobsMutex);
    bool existed = false;
    std::shared_ptr<JobState> state;
    if (!key.empty()) {
        auto it = g_jobs.find(key);
        if (it != g_jobs.end()) state = it->second.lock();
    }
    if (state) {
        existed = true;
    } else {
        state = std::make_shared<JobState>();
        state->key = key;
        if (!Base().empty()) {
            std::string leaf = key.empty() ? "unnamed-" + std::to_string(getpid()) + "-" + std::to_string(++g_unnamed)
                                           : "job." + key;
            state->folder = Base() + "/" + leaf;
            if (mkdir(state->folder.c_str(), 0755) != 0) {
                if (errno == EEXIST) {
                    existed = !key.empty();
                } else {
                    SetLastErrorFromErrno();
                    return nullptr;
                }
            }
        }
        if (!key.empty()) g_jobs[key] = state;
    }
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return static_cast<HandleObject*>(new JobHandle(state));
}

BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) {
    auto* j = HandleAs<JobHandle>(job);
    pid_t pid = PidOf(process);
    if (!j || pid <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    JobState& s = *j->state;
    if (!s.folder.empty()) {
        if (!WriteFile(s.folder + "/cgroup.procs", std::to_string(pid))) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        return TRUE;
    }
    PlainLock lock(s.mutex);
    // A process group stands in: the first member leads it, later members
    // join while the group still exists.
    bool joined = false;
    if (s.pgid > 0 && kill(-s.pgid, 0) == 0) joined = setpgid(pid, s.pgid) == 0;
    if (!joined) {
        if (setpgid(pid, pid) != 0) {
            SetLastErrorFromErrno();
            return FALSE;
        }
        s.pgid = pid;
    }
    s.members.push_back(pid);
    return TRUE;
}

BOOL TerminateJobObject(HANDLE job, UINT) {
    auto* j = HandleAs<JobHandle>(job);
    if (!j) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    JobState& s = *j->state;
    if (!s.folder.empty()) {
        if (WriteFile(s.folder + "/cgroup.kill", "1")) return TRUE;
        // Kernels without cgroup.kill: kill what is listed until it is empty.
        for (int round = 0; round < 50; ++round) {
            std::vector<pid_t> pids = ReadPids(s.folder + "/cgroup.procs");
            if (pids.empty()) return TRUE;
            for (pid_t p : pids) kill(p, SIGKILL);
            usleep(10000);
        }
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    PlainLock lock(s.mutex);
    if (s.pgid > 0) kill(-s.pgid, SIGKILL);
    for (pid_t p : s.members) kill(p, SIGKILL);
    return TRUE;
}
