// This computer's own addresses and the holders of local connections: see
// netif.h.
#include "platform/netif.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace platform {

bool IsLocalMachineAddress(uint32_t address) {
    if ((ntohl(address) >> 24) == 127) return true;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (struct ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        found = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == address;
    }
    freeifaddrs(list);
    return found;
}

namespace {

// How far up the parents of a process the descent from the service's
// process is looked for.
constexpr int kMostAncestors = 64;

// An IPv4 end point as the TCP tables print it: the address's four bytes as
// one native-order word, the port in host order; and as a dual-stack socket
// prints it (::ffff:a.b.c.d).
std::string TableEndpoint(const sockaddr_in& end, bool mapped) {
    char text[64];
    if (mapped)
        snprintf(text, sizeof text, "0000000000000000FFFF0000%08X:%04X", end.sin_addr.s_addr, ntohs(end.sin_port));
    else
        snprintf(text, sizeof text, "%08X:%04X", end.sin_addr.s_addr, ntohs(end.sin_port));
    return text;
}

// The inode of the socket whose local end is `local` and remote end
// `remote` in one TCP table; 0 when it has none.
unsigned long FindSocketInode(const char* table, const std::string& local, const std::string& remote) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        char slot[16], localText[64], remoteText[64];
        unsigned state, uid;
        unsigned long txq, rxq, timer, when, retransmits, timeout, inode;
        // "sl local rem st tx:rx tr:when retrnsmt uid timeout inode"
        if (sscanf(line.c_str(), "%15s %63s %63s %x %lx:%lx %lx:%lx %lx %u %lu %lu", slot, localText, remoteText,
                   &state, &txq, &rxq, &timer, &when, &retransmits, &uid, &timeout, &inode) != 12)
            continue;
        if (local == localText && remote == remoteText) return inode;
    }
    return 0;
}

// Whether the process has the socket of the inode open.
bool HoldsSocket(const std::string& pid, unsigned long inode) {
    std::string folder = "/proc/" + pid + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    std::string wanted = "socket:[" + std::to_string(inode) + "]";
    bool found = false;
    char target[64];
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        ssize_t n = readlinkat(dirfd(dir), entry->d_name, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (wanted == target) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// A process's parent and process group from its stat line; false when it
// is gone.
bool ReadParentAndGroup(const std::string& pid, long* parent, long* group) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The name in parentheses may hold blanks and parentheses itself.
    size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    char state;
    return sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, parent, group) == 3;
}

// Whether candidate is pid, in pid's process group, or descends from pid.
bool BelongsTo(const std::string& candidate, long pid, long pidGroup) {
    long parent = 0, group = 0;
    if (!ReadParentAndGroup(candidate, &parent, &group)) return false;
    if (atol(candidate.c_str()) == pid || (pidGroup > 0 && group == pidGroup)) return true;
    for (int i = 0; i < kMostAncestors && parent > 1; ++i) {
        if (parent == pid) return true;
        if (!ReadParentAndGroup(std::to_string(parent), &parent, &group)) return false;
    }
    return false;
}

}  // namespace

uint64_t ProcessStartTime(uint32_t pid) {
    if (pid == 0) return 0;
    char path[40];
    snprintf(path, sizeof path, "/proc/%u/stat", pid);
    FILE* file = fopen(path, "re");
    if (!file) return 0;
    char line[1024];
    size_t n = fread(line, 1, sizeof line - 1, file);
    fclose(file);
    line[n] = 0;
    // The name in parentheses may hold blanks and parentheses itself; the
    // start time is the 20th field after it.
    const char* p = strrchr(line, ')');
    if (!p) return 0;
    ++p;
    for (int field = 0; field < 19 && p; ++field) p = strchr(p + 1, ' ');
    return p ? strtoull(p + 1, nullptr, 10) : 0;
}

ProcessWatch::ProcessWatch(uint32_t pid, uint64_t started) : m_pid(pid), m_started(started) {
    if (pid == 0 || started == 0) return;
#ifdef SYS_pidfd_open
    m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#endif
    // Opened before the start time is read again: when it still matches, the
    // pidfd is of the process that started then, not of a later one with
    // the pid used again.
    m_valid = ProcessStartTime(pid) == started;
}

ProcessWatch::~ProcessWatch() {
    if (m_pidfd >= 0) close(m_pidfd);
}

bool ProcessWatch::Running() const {
    if (!m_valid) return false;
    if (m_pidfd < 0) return ProcessStartTime(m_pid) == m_started;
    // Readable once the process has ended.
    pollfd p{m_pidfd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

bool IsPeerOfProcess(int socketFd, uint32_t pid) {
    if (pid == 0 || socketFd < 0) return false;
    sockaddr_in here{}, there{};
    socklen_t hereLength = sizeof here, thereLength = sizeof there;
    if (getsockname(socketFd, reinterpret_cast<sockaddr*>(&here), &hereLength) != 0 ||
        getpeername(socketFd, reinterpret_cast<sockaddr*>(&there), &thereLength) != 0 || here.sin_family != AF_INET ||
        there.sin_family != AF_INET)
        return false;
    // The peer's socket: its local end is our remote one and the other way
    // round.
    unsigned long inode = FindSocketInode("/proc/net/tcp", TableEndpoint(there, false), TableEndpoint(here, false));
    if (inode == 0)
        inode = FindSocketInode("/proc/net/tcp6", TableEndpoint(there, true), TableEndpoint(here, true));
    if (inode == 0) return false;

    // The service's own process first: the runner reports from it.
    std::string own = std::to_string(pid);
    if (HoldsSocket(own, inode)) return true;
    long parent = 0, group = 0;
    if (!ReadParentAndGroup(own, &parent, &group)) return false;
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (struct dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::string candidate = entry->d_name;
        if (candidate == own || !HoldsSocket(candidate, inode)) continue;
        // The one process holding it decides (a socket passed on is held by
        // more, each of which must belong).
        found = BelongsTo(candidate, static_cast<long>(pid), group);
        if (!found) break;
    }
    closedir(proc);
    return found;
}

}  // namespace platform
