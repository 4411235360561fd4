#include "tests/support/Users.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "tests/support/Owner.h"
#include "tests/support/Deadline.h"

extern char** environ;

namespace kvtest {
namespace {

constexpr const char* kPrefix = "kvt";
constexpr const char* kPamFolder = "/etc/pam.d/";

std::mutex g_namesLock;
std::set<std::string> g_names;  // the names this process's objects hold

// Runs the program with its arguments (output discarded), input on its
// standard input; the exit status, -1 when it did not exit normally.
int Run(const std::vector<std::string>& argv, const std::string& input = "") {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (spawned == 0 && !input.empty()) {
        ssize_t w = write(in[1], input.data(), input.size());
        (void)w;
    }
    close(in[1]);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Runs the command until its status is one of done, for up to ms.
bool Retry(const std::vector<std::string>& argv, std::set<int> done = {0}, int ms = 30000) {
    return WaitFor([&] { return done.count(Run(argv)) != 0; }, ms, 100);
}

// userdel and groupdel: 6 is "no such user or group" (gone already).
constexpr int kMissing = 6;
// useradd and groupadd: 9 is "the name is in use".
constexpr int kTaken = 9;

// The names of a file of lines "name:...".
std::vector<std::string> Names(const std::string& path) {
    std::vector<std::string> names;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (size_t colon = line.find(':'); colon != std::string::npos) names.push_back(line.substr(0, colon));
    return names;
}

bool Stale(const std::string& name) {
    pid_t owner = OwnerOf(name, kPrefix);
    return owner != 0 && !OwnerAlive(owner);
}

void SweepOnce() {
    static std::once_flag once;
    std::call_once(once, [] { RemoveStaleUsers(); });
}

void Release(const std::string& name) {
    std::lock_guard<std::mutex> hold(g_namesLock);
    g_names.erase(name);
}

}  // namespace

std::string TempName(const std::string& tag) {
    std::string base = kPrefix + tag + std::to_string(getpid());
    std::lock_guard<std::mutex> hold(g_namesLock);
    std::string name = base;
    for (int k = 2; g_names.count(name); ++k) name = base + "n" + std::to_string(k);
    g_names.insert(name);
    return name;
}

void RemoveStaleUsers() {
    if (geteuid() != 0) return;
    // Users before groups: a group is no user's primary group any more.
    // A crashed test may have left a process of its user running: -f.
    for (const std::string& user : Names("/etc/passwd"))
        if (Stale(user)) Retry({"/usr/sbin/userdel", "-f", user}, {0, kMissing}, 10000);
    for (const std::string& group : Names("/etc/group"))
        if (Stale(group)) Retry({"/usr/sbin/groupdel", group}, {0, kMissing}, 10000);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(kPamFolder, ec))
        if (Stale(entry.path().filename().string())) std::filesystem::remove(entry.path(), ec);
}

TempUser::TempUser(const std::string& tag, UserSpec spec) : name(TempName(tag)), password(spec.password) {
    SweepOnce();
    std::vector<std::string> command = {"/usr/sbin/useradd", "-M", "-N", "-g", spec.group};
    std::vector<std::string> groups = spec.groups;
    if (spec.admin) groups.insert(groups.begin(), "sudo");
    if (!groups.empty()) {
        std::string list;
        for (const std::string& g : groups) list += (list.empty() ? "" : ",") + g;
        command.insert(command.end(), {"-G", list});
    }
    if (!spec.comment.empty()) command.insert(command.end(), {"-c", spec.comment});
    if (!spec.shell.empty()) command.insert(command.end(), {"-s", spec.shell});
    command.push_back(name);
    // 9: the name is taken. No object of this process holds it, so it is a
    // leftover of an earlier process that had this pid: it goes.
    ok = WaitFor([&] {
        int status = Run(command);
        if (status == kTaken) Run({"/usr/sbin/userdel", "-f", name});
        return status == 0;
    }, 30000, 100);
    if (ok && !password.empty()) {
        // chpasswd reads "name:password" lines; it too waits for nobody.
        ok = WaitFor([&] { return Run({"/usr/sbin/chpasswd"}, name + ":" + password + "\n") == 0; }, 30000, 100);
    }
    std::vector<char> buffer(16384);
    struct passwd entry, *found = nullptr;
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        uid = found->pw_uid;
        gid = found->pw_gid;
    } else {
        ok = false;
    }
}

TempUser::~TempUser() {
    Retry({"/usr/sbin/userdel", name}, {0, kMissing});
    Release(name);
}

TempGroup::TempGroup(const std::string& tag) : name(TempName(tag)) {
    SweepOnce();
    ok = WaitFor([&] {
        int status = Run({"/usr/sbin/groupadd", name});
        if (status == kTaken) Run({"/usr/sbin/groupdel", name});
        return status == 0;
    }, 30000, 100);
    std::vector<char> buffer(16384);
    struct group entry, *found = nullptr;
    if (ok && getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        gid = found->gr_gid;
    else
        ok = false;
}

TempGroup::~TempGroup() {
    Retry({"/usr/sbin/groupdel", name}, {0, kMissing});
    Release(name);
}

NoDelayPam::NoDelayPam() : name(TempName("pam")) {
    SweepOnce();
    std::ofstream(kPamFolder + name) << "auth required pam_unix.so nodelay\naccount required pam_unix.so\n";
    setenv("KESTREVANE_PAM_SERVICE", name.c_str(), 1);
}

NoDelayPam::~NoDelayPam() {
    unsetenv("KESTREVANE_PAM_SERVICE");
    unlink((kPamFolder + name).c_str());
    Release(name);
}

}  // namespace kvtest
