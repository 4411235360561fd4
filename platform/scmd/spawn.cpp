// Starting a service process: the image path split by the Windows
// command-line rules (no shell), a clean environment (with the manager's
// display for interactive services), working folder /, a pipe to the
// daemon as standard output and error (it writes what comes into the output
// file, output.cpp), and the channel as descriptor 3,
// the only one it inherits. LocalSystem runs as root; another account must
// exist, hold the log-on-as-service right and, when a password is kept for
// the service, pass the password check; otherwise 1069.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/handles.h"
#include "platform/process.h"
#include "platform/scmd/scmd.h"
#include "platform/security.h"
#include "platform/spawn.h"
#include "platform/stateroot.h"
#include "platform/textconv.h"
#include "platform/userdb.h"

namespace scmd {

namespace {

constexpr int kChannelFd = 3;
const char kStandardPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string user = "root", home = "/root";
    std::vector<gid_t> groups;  // read before the start: the child cannot read the group database
};

bool IsLocalSystem(const std::wstring& account) {
    return account.empty() || platform::text::EqualNoCase(account, L"LocalSystem") ||
           platform::text::EqualNoCase(account, L".\\LocalSystem") ||
           platform::text::EqualNoCase(account, L"NT AUTHORITY\\SYSTEM");
}

bool HoldsServiceLogonRight(PSID sid) {
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE policy = nullptr;
    if (LsaOpenPolicy(nullptr, &attributes, POLICY_LOOKUP_NAMES, &policy) != STATUS_SUCCESS) return false;
    PLSA_UNICODE_STRING rights = nullptr;
    ULONG count = 0;
    bool found = false;
    if (LsaEnumerateAccountRights(policy, sid, &rights, &count) == STATUS_SUCCESS) {
        for (ULONG i = 0; i < count; ++i) {
            std::wstring r(rights[i].Buffer, rights[i].Length / sizeof(wchar_t));
            if (r == L"SeServiceLogonRight") found = true;
        }
        LsaFreeMemory(rights);
    }
    LsaClose(policy);
    return found;
}

// The Unix account a service runs as; 1069 when it may not log on, with
// why in *refusal.
DWORD ResolveAccount(const ServiceConfig& c, Account* out, LogonRefusal* refusal) {
    auto refuse = [refusal](LogonRefusal why) {
        *refusal = why;
        return static_cast<DWORD>(ERROR_SERVICE_LOGON_FAILED);
    };
    if (IsLocalSystem(c.account)) return 0;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    wchar_t domain[256];
    DWORD domainSize = 256;
    SID_NAME_USE use;
    // The names the service configuration uses for the built-in service
    // accounts, besides what the account lookup knows.
    std::wstring lookup = c.account;
    if (platform::text::EqualNoCase(lookup, L"NT Authority\\LocalService")) lookup = L"NT AUTHORITY\\LOCAL SERVICE";
    if (platform::text::EqualNoCase(lookup, L"NT Authority\\NetworkService")) lookup = L"NT AUTHORITY\\NETWORK SERVICE";
    if (!LookupAccountNameW(nullptr, lookup.c_str(), sid, &sidSize, domain, &domainSize, &use))
        return refuse(LogonRefusal::NoAccount);
    uid_t uid;
    if (!platform::UidFromSid(sid, &uid)) return refuse(LogonRefusal::NoAccount);
    auto pw = platform::userdb::UserByUid(uid);
    if (!pw) return refuse(LogonRefusal::NoAccount);
    out->uid = pw->pw_uid;
    out->gid = pw->pw_gid;
    out->user = pw->pw_name;
    out->home = pw->pw_dir ? pw->pw_dir : "/";
    if (uid == 0) return 0;
    out->groups = platform::GroupsOfUser(pw->pw_name, pw->pw_gid);
    // Built-in service accounts need no right; everybody else does.
    static const wchar_t* kBuiltIn[] = {L"S-1-5-19", L"S-1-5-20"};
    LPWSTR text = nullptr;
    bool builtIn = false;
    if (ConvertSidToStringSidW(sid, &text)) {
        for (auto* b : kBuiltIn) builtIn = builtIn || wcscmp(text, b) == 0;
        LocalFree(text);
    }
    // They have no password either: one kept from an earlier account of the
    // service is not asked for.
    if (builtIn) return 0;
    if (!HoldsServiceLogonRight(sid)) return refuse(LogonRefusal::NoRight);
    std::wstring password;
    if (LoadPassword(c.name, &password)) {
        HANDLE token = nullptr;
        std::wstring user = platform::text::FromUtf8(out->user);
        BOOL ok = LogonUserW(user.c_str(), L".", password.c_str(), LOGON32_LOGON_SERVICE, LOGON32_PROVIDER_DEFAULT,
                             &token);
        std::fill(password.begin(), password.end(), L'\0');
        if (!ok) return refuse(LogonRefusal::Password);
        CloseHandle(token);
    }
    return 0;
}

// The Windows code of a start that failed at a step.
DWORD CodeOfFailure(const platform::SpawnFailure& f) {
    switch (f.step) {
        case platform::SpawnStep::Identity: return ERROR_SERVICE_LOGON_FAILED;
        case platform::SpawnStep::Folder: return ERROR_DIRECTORY;
        case platform::SpawnStep::Exec: return f.error == ENOEXEC ? ERROR_BAD_FORMAT : platform::ErrnoToWin32(f.error);
        default: return platform::ErrnoToWin32(f.error);
    }
}

// Starts the command line with the service's descriptor plan. channel may
// be -1. output: the write end of the pipe the daemon copies into the
// service's output file; -1 writes to the file itself (a failure command).
DWORD Spawn(const std::wstring& commandLine, const Account& account, const ServiceConfig& c, int channel,
            int output, const std::string& cgroup, pid_t* pidOut) {
    int argc = 0;
    LPWSTR* argvW = CommandLineToArgvW(commandLine.c_str(), &argc);
    if (!argvW || argc < 1 || commandLine.empty()) {
        if (argvW) LocalFree(argvW);
        return ERROR_FILE_NOT_FOUND;
    }
    platform::SpawnPlan plan;
    for (int i = 0; i < argc; ++i) plan.args.push_back(platform::text::ToUtf8(argvW[i]));
    LocalFree(argvW);
    // A program without a '/' is looked up in the standard PATH; one that is
    // not found there fails at exec.
    DWORD notFound = 0;
    plan.program = platform::FindProgram(plan.args[0], kStandardPath, &notFound);
    if (plan.program.empty()) plan.program = plan.args[0];

    plan.env = {
        std::string("PATH=") + kStandardPath,
        "HOME=" + account.home,
        "USER=" + account.user,
        "KESTREVANE_ROOT=" + platform::state::Root(),
    };
    if (channel >= 0) plan.env.push_back(std::string(platform::kScmChannelVariable) + "=" + std::to_string(kChannelFd));
    // The interactive window station is the console session's display, as
    // the manager was given it: services that interact with the desktop get
    // it, no other service does.
    if (channel >= 0 && (c.type & SERVICE_INTERACTIVE_PROCESS))
        for (const char* name : {"DISPLAY", "XAUTHORITY"})
            if (const char* value = getenv(name); value && *value) plan.env.push_back(std::string(name) + "=" + value);
    plan.defaultSignals = true;
    plan.session = platform::SpawnSession::NewSession;
    plan.folder = "/";
    plan.cgroup = cgroup;
    if (account.uid != 0) plan.identity = platform::SpawnIdentity{account.uid, account.gid, account.groups};

    int out = output >= 0 ? fcntl(output, F_DUPFD_CLOEXEC, 0) : OpenOutputFile(c.name, account.uid, account.gid);
    if (out < 0) return platform::ErrnoToWin32(errno);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) plan.fds.push_back({0, null});
    plan.fds.push_back({1, out});
    plan.fds.push_back({2, out});
    if (channel >= 0) plan.fds.push_back({kChannelFd, channel});

    platform::SpawnResult started;
    platform::SpawnFailure failure = platform::Spawn(plan, &started);
    close(out);
    if (null >= 0) close(null);
    if (failure) return CodeOfFailure(failure);
    *pidOut = started.pid;
    return 0;
}

}  // namespace

// A service under another account may make groups (jobs) of its own below
// its service group, as root's services do: the group is delegated to it.
// It can move its processes only within the group, never out of it.
static void DelegateGroup(const std::string& cgroup, const Account& account) {
    if (cgroup.empty() || account.uid == 0) return;
    for (const char* file : {"", "/cgroup.procs", "/cgroup.threads", "/cgroup.subtree_control"})
        if (chown((cgroup + file).c_str(), account.uid, account.gid) != 0 && errno != ENOENT)
            Log("cannot hand the group %s to uid %u: %s", cgroup.c_str(), static_cast<unsigned>(account.uid),
                strerror(errno));
}

DWORD LaunchService(const ServiceConfig& c, const std::string& cgroup, Launch* out) {
    Account account;
    DWORD e = ResolveAccount(c, &account, &out->refusal);
    if (e) return e;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return platform::ErrnoToWin32(errno);
    // The output comes through a pipe that the daemon copies into the
    // output file, so the file is rotated by size however much is written.
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        DWORD code = platform::ErrnoToWin32(errno);
        close(pair[0]);
        close(pair[1]);
        return code;
    }
    pid_t pid = 0;
    DelegateGroup(cgroup, account);
    e = Spawn(c.path, account, c, pair[1], output[1], cgroup, &pid);
    close(pair[1]);
    close(output[1]);
    if (e) {
        close(pair[0]);
        close(output[0]);
        if (e == ERROR_SERVICE_LOGON_FAILED) out->refusal = LogonRefusal::Identity;
        return e;
    }
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
    out->pid = pid;
    out->channel = pair[0];
    out->output = output[0];
    out->uid = account.uid;
    out->gid = account.gid;
    out->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return 0;
}

DWORD LaunchCommand(const std::wstring& commandLine, const ServiceConfig& c, pid_t* pid) {
    Account account;
    LogonRefusal refusal = LogonRefusal::None;
    DWORD e = ResolveAccount(c, &account, &refusal);
    if (e) return e;
    return Spawn(commandLine, account, c, -1, -1, std::string(), pid);
}

}  // namespace scmd
