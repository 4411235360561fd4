// Starting a service process: the image path split by the Windows
// command-line rules (no shell), a clean environment, working folder /, the
// output file as standard output and error, and the channel as descriptor 3,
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
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/handles.h"
#include "platform/process.h"
#include "platform/scmd/scmd.h"
#include "platform/security.h"
#include "platform/textconv.h"

namespace scmd {

namespace {

constexpr int kChannelFd = 3;
const char kStandardPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string user = "root", home = "/root";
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

// The Unix account a service runs as; 1069 when it may not log on.
DWORD ResolveAccount(const ServiceConfig& c, Account* out) {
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
        return ERROR_SERVICE_LOGON_FAILED;
    uid_t uid;
    if (!platform::UidFromSid(sid, &uid)) return ERROR_SERVICE_LOGON_FAILED;
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || !found) return ERROR_SERVICE_LOGON_FAILED;
    out->uid = pw.pw_uid;
    out->gid = pw.pw_gid;
    out->user = pw.pw_name;
    out->home = pw.pw_dir ? pw.pw_dir : "/";
    if (uid == 0) return 0;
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
    if (!HoldsServiceLogonRight(sid)) return ERROR_SERVICE_LOGON_FAILED;
    std::wstring password;
    if (LoadPassword(c.name, &password)) {
        HANDLE token = nullptr;
        std::wstring user = platform::text::FromUtf8(out->user);
        BOOL ok = LogonUserW(user.c_str(), L".", password.c_str(), LOGON32_LOGON_SERVICE, LOGON32_PROVIDER_DEFAULT,
                             &token);
        std::fill(password.begin(), password.end(), L'\0');
        if (!ok) return ERROR_SERVICE_LOGON_FAILED;
        CloseHandle(token);
    }
    return 0;
}

// Looks a program without a '/' up in the standard PATH.
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    std::string path = kStandardPath;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find(':', at);
        if (end == std::string::npos) end = path.size();
        std::string candidate = path.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return name;
}

[[noreturn]] void ChildFail(int fd, DWORD code) {
    ssize_t r = write(fd, &code, sizeof code);
    (void)r;
    _exit(127);
}

// fork/exec with the descriptor plan; the child reports a failure before
// exec over a close-on-exec pipe. channel may be -1.
DWORD Spawn(const std::wstring& commandLine, const Account& account, const ServiceConfig& c, int channel,
            pid_t* pidOut) {
    int argc = 0;
    LPWSTR* argvW = CommandLineToArgvW(commandLine.c_str(), &argc);
    if (!argvW || argc < 1 || commandLine.empty()) {
        if (argvW) LocalFree(argvW);
        return ERROR_FILE_NOT_FOUND;
    }
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(platform::text::ToUtf8(argvW[i]));
    LocalFree(argvW);
    std::string program = FindProgram(args[0]);

    std::vector<std::string> env = {
        std::string("PATH=") + kStandardPath,
        "HOME=" + account.home,
        "USER=" + account.user,
        std::string("KESTREVANE_ROOT=") + platform::StateRoot(),
    };
    if (channel >= 0) env.push_back(std::string(platform::kScmChannelVariable) + "=" + std::to_string(kChannelFd));
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string outDir = std::string(platform::StateRoot()) + "/services";
    mkdir(outDir.c_str(), 0755);
    int out = open(OutputPath(c.name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (out < 0) return platform::ErrnoToWin32(errno);
    if (account.uid != 0) fchown(out, account.uid, account.gid);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(out);
        close(null);
        return platform::ErrnoToWin32(errno);
    }
    pid_t pid = fork();
    if (pid < 0) {
        DWORD e = platform::ErrnoToWin32(errno);
        for (int fd : {out, null, errPipe[0], errPipe[1]}) close(fd);
        return e;
    }
    if (pid == 0) {
        int errFd = errPipe[1];
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) signal(s, SIG_DFL);
        setsid();
        // Move the sources above the target numbers first, then place them.
        int src[4] = {null, out, out, channel};
        int moved[4];
        for (int i = 0; i < 4; ++i) moved[i] = src[i] >= 0 ? fcntl(src[i], F_DUPFD_CLOEXEC, 20) : -1;
        for (int i = 0; i < 4; ++i) {
            if (moved[i] < 0) continue;
            if (dup2(moved[i], i) < 0) ChildFail(errFd, platform::ErrnoToWin32(errno));
        }
        // Only 0-3 survive exec.
        if (syscall(SYS_close_range, 4u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0)
            for (int fd = 4; fd < 65536; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
        if (channel < 0) close(kChannelFd);
        if (account.uid != 0) {
            if (initgroups(account.user.c_str(), account.gid) != 0 || setgid(account.gid) != 0 ||
                setuid(account.uid) != 0)
                ChildFail(errFd, ERROR_SERVICE_LOGON_FAILED);
        }
        if (chdir("/") != 0) ChildFail(errFd, ERROR_DIRECTORY);
        execve(program.c_str(), argv.data(), envp.data());
        ChildFail(errFd, errno == ENOEXEC ? ERROR_BAD_FORMAT : platform::ErrnoToWin32(errno));
    }
    close(errPipe[1]);
    close(out);
    close(null);
    DWORD code = 0;
    ssize_t r;
    do {
        r = read(errPipe[0], &code, sizeof code);
    } while (r < 0 && errno == EINTR);
    close(errPipe[0]);
    if (r == static_cast<ssize_t>(sizeof code) && code != 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return code;
    }
    *pidOut = pid;
    return 0;
}

}  // namespace

DWORD LaunchService(const ServiceConfig& c, Launch* out) {
    Account account;
    DWORD e = ResolveAccount(c, &account);
    if (e) return e;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return platform::ErrnoToWin32(errno);
    pid_t pid = 0;
    e = Spawn(c.path, account, c, pair[1], &pid);
    close(pair[1]);
    if (e) {
        close(pair[0]);
        return e;
    }
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    out->pid = pid;
    out->channel = pair[0];
    out->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return 0;
}

DWORD LaunchCommand(const std::wstring& commandLine, const ServiceConfig& c, pid_t* pid) {
    Account account;
    DWORD e = ResolveAccount(c, &account);
    if (e) return e;
    return Spawn(commandLine, account, c, -1, pid);
}

}  // namespace scmd
