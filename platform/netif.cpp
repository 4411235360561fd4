// This computer's own addresses and the holders of local connections: see
// netif.h.
#include "platform/netif.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/magic.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/process_internal.h"
#include "platform/threadsafety.h"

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

std::string SocketLink(unsigned long inode) { return "socket:[" + std::to_string(inode) + "]"; }

// Whether the process has the socket of the inode open; fd (when not null)
// receives the descriptor it has it on.
bool HoldsSocket(const std::string& pid, unsigned long inode, int* fd = nullptr) {
    std::string folder = "/proc/" + pid + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    std::string wanted = SocketLink(inode);
    bool found = false;
    char target[64];
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        ssize_t n = readlinkat(dirfd(dir), entry->d_name, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (wanted == target) {
            found = true;
            if (fd) *fd = atoi(entry->d_name);
            break;
        }
    }
    closedir(dir);
    return found;
}

// A process's parent, process group and start time (clock ticks since
// boot) from its stat text; false when it is gone.
bool ParseStat(const std::string& stat, long* parent, long* group, uint64_t* started) {
    // The name in parentheses may hold blanks and parentheses itself; after
    // it: state, parent, group, session, terminal, its group, flags, seven
    // counters, six more fields, then the start time.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    char state;
    unsigned long long start = 0;
    if (sscanf(stat.c_str() + close + 1,
               " %c %ld %ld %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state, parent,
               group, &start) != 4)
        return false;
    *started = start;
    return true;
}

bool ReadStat(long pid, long* parent, long* group, uint64_t* started) {
    return ParseStat(ReadSmallFile("/proc/" + std::to_string(pid) + "/stat"), parent, group, started);
}

// The path of pid's cgroup on the cgroup2 hierarchy ("0::" line of its
// cgroup file); empty when it has none or is gone.
std::string CgroupPath(uint32_t pid) {
    std::istringstream lines(ReadSmallFile("/proc/" + std::to_string(pid) + "/cgroup"));
    std::string path;
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 3, "0::") == 0) path = line.substr(3);
    return path;
}

// The cgroup folder of pid when it is a service's own group made by the
// service manager (".../scmd-<root>/svc-<service>" on a cgroup2 mount);
// empty otherwise. path (when not null) receives the group's path.
std::string ServiceCgroup(uint32_t pid, std::string* cgroupPath = nullptr) {
    std::string path = CgroupPath(pid);
    if (cgroupPath) *cgroupPath = path;
    if (path.find("/..") != std::string::npos) return {};
    size_t manager = path.find("/scmd-");
    if (manager == std::string::npos || path.find("/svc-", manager) == std::string::npos) return {};
    for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
        struct statfs fs;
        if (statfs(mount, &fs) != 0 || fs.f_type != CGROUP2_SUPER_MAGIC) continue;
        std::string folder = std::string(mount) + path;
        if (access((folder + "/cgroup.procs").c_str(), R_OK) == 0) return folder;
    }
    return {};
}

// Every process as one pass over their stat files found it: each one's
// start time, and who descends from whom and who is in which process group.
struct ProcessList {
    uint64_t listedAt = 0;  // ProcessClockMs when the pass began
    std::unordered_map<long, uint64_t> started;
    std::unordered_map<long, std::vector<long>> children;
    std::unordered_map<long, std::vector<long>> groups;
};

// How long a list serves before a look that finds no holder makes another.
constexpr uint64_t kListLifeMs = 1000;

// The list every caller shares, and whether a thread is making a new one.
PlainMutex g_listLock;
std::shared_ptr<const ProcessList> g_list GUARDED_BY(g_listLock);
std::atomic<bool> g_listing{false};
std::atomic<uint64_t> g_listings{0};

std::shared_ptr<const ProcessList> ListProcesses() {
    auto list = std::make_shared<ProcessList>();
    list->listedAt = ProcessClockMs();
    DIR* proc = opendir("/proc");
    if (!proc) return list;
    while (struct dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        long id = atol(entry->d_name), parent = 0, group = 0;
        uint64_t started = 0;
        if (!ReadStat(id, &parent, &group, &started)) continue;
        list->started[id] = started;
        list->children[parent].push_back(id);
        if (group > 0) list->groups[group].push_back(id);
    }
    closedir(proc);
    g_listings.fetch_add(1);
    return list;
}

std::shared_ptr<const ProcessList> SharedList() {
    PlainLock lock(g_listLock);
    return g_list;
}

// A new list, shared from then on; while another thread makes one, the
// list the caller has (or none) instead of a second pass at once.
std::shared_ptr<const ProcessList> RenewList(std::shared_ptr<const ProcessList> known) {
    bool idle = false;
    if (!g_listing.compare_exchange_strong(idle, true)) return known;
    // The flag is cleared however this ends: were making the list to throw
    // (memory), a flag left set would keep every later caller on its old
    // list for good.
    struct Listing {
        ~Listing() { g_listing.store(false); }
    } listing;
    std::shared_ptr<const ProcessList> list = ListProcesses();
    PlainLock lock(g_listLock);
    g_list = list;
    return list;
}

// The processes the list has in pid's group: those of the process group
// and those descended from pid (down as many generations as the ancestors
// looked at on the way up, see StillOfGroup), pid itself left out.
std::vector<long> GroupInList(const ProcessList& list, uint32_t pid, long group) {
    std::set<long> members;
    if (auto inGroup = list.groups.find(group); group > 0 && inGroup != list.groups.end())
        members.insert(inGroup->second.begin(), inGroup->second.end());
    std::vector<long> generation{static_cast<long>(pid)};
    for (int depth = 0; depth < kMostAncestors && !generation.empty(); ++depth) {
        std::vector<long> next;
        for (long parent : generation) {
            auto found = list.children.find(parent);
            if (found == list.children.end()) continue;
            for (long child : found->second) {
                members.insert(child);
                next.push_back(child);
            }
        }
        generation.swap(next);
    }
    members.erase(static_cast<long>(pid));
    return {members.begin(), members.end()};
}

// Whether the process the list named (by its pid and start time) is still
// that process and, read now, of pid's group: in the process group, or
// descended from pid.
bool StillOfGroup(long id, uint64_t listedStart, uint32_t pid, long group) {
    long up = 0, itsGroup = 0;
    uint64_t started = 0;
    if (!ReadStat(id, &up, &itsGroup, &started) || started != listedStart) return false;
    if (group > 0 && itsGroup == group) return true;
    for (int i = 0; i < kMostAncestors && up > 1; ++i) {
        if (up == static_cast<long>(pid)) return true;
        long next = 0;
        if (!ReadStat(up, &next, &itsGroup, &started)) return false;
        up = next;
    }
    return false;
}

// Whether a process the list has in pid's group holds the socket; holder
// (when not null) receives which.
bool HeldInList(const ProcessList& list, uint32_t pid, long group, unsigned long inode, SocketHolder* holder) {
    for (long member : GroupInList(list, pid, group)) {
        int fd = -1;
        if (!HoldsSocket(std::to_string(member), inode, &fd)) continue;
        auto listed = list.started.find(member);
        if (listed == list.started.end() || !StillOfGroup(member, listed->second, pid, group)) continue;
        if (holder) *holder = SocketHolder{static_cast<uint32_t>(member), listed->second, fd, {}, group};
        return true;
    }
    return false;
}

// Asks the system's socket diagnostics for the TCP socket of one family
// whose ends are exactly these; true with its inode and owner when found.
bool LookUpSocket(int family, const uint32_t (&source)[4], uint16_t sourcePort, const uint32_t (&destination)[4],
                  uint16_t destinationPort, PeerSocket* found) {
    int link = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (link < 0) return false;
    // The kernel answers at once; the wait is only a bound.
    timeval bound{1, 0};
    setsockopt(link, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<__u8>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = sourcePort;
    message.request.id.idiag_dport = destinationPort;
    memcpy(message.request.id.idiag_src, source, sizeof source);
    memcpy(message.request.id.idiag_dst, destination, sizeof destination);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    bool ok = false;
    if (send(link, &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) char answer[8192];
        ssize_t n = recv(link, answer, sizeof answer, 0);
        auto* header = reinterpret_cast<nlmsghdr*>(answer);
        if (n >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(header, static_cast<unsigned>(n)) &&
            header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            auto* diag = static_cast<inet_diag_msg*>(NLMSG_DATA(header));
            found->inode = diag->idiag_inode;
            found->uid = diag->idiag_uid;
            ok = found->inode != 0;
        }
    }
    close(link);
    return ok;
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

bool FindPeerSocket(int socketFd, PeerSocket* peer) {
    if (socketFd < 0 || !peer) return false;
    sockaddr_in here{}, there{};
    socklen_t hereLength = sizeof here, thereLength = sizeof there;
    if (getsockname(socketFd, reinterpret_cast<sockaddr*>(&here), &hereLength) != 0 ||
        getpeername(socketFd, reinterpret_cast<sockaddr*>(&there), &thereLength) != 0 || here.sin_family != AF_INET ||
        there.sin_family != AF_INET)
        return false;
    // The peer's socket: its local end is our remote one and the other way
    // round; an IPv6 socket talking IPv4 holds the mapped addresses.
    const uint32_t source[4] = {there.sin_addr.s_addr, 0, 0, 0};
    const uint32_t destination[4] = {here.sin_addr.s_addr, 0, 0, 0};
    if (LookUpSocket(AF_INET, source, there.sin_port, destination, here.sin_port, peer)) return true;
    const uint32_t mappedSource[4] = {0, 0, htonl(0xFFFF), there.sin_addr.s_addr};
    const uint32_t mappedDestination[4] = {0, 0, htonl(0xFFFF), here.sin_addr.s_addr};
    return LookUpSocket(AF_INET6, mappedSource, there.sin_port, mappedDestination, here.sin_port, peer);
}

bool ProcessHoldsSocket(uint32_t pid, unsigned long inode, int* fd) {
    return pid != 0 && inode != 0 && HoldsSocket(std::to_string(pid), inode, fd);
}

bool GroupHoldsSocket(uint32_t pid, unsigned long inode, uint64_t* listedAt, SocketHolder* holder) {
    if (listedAt) *listedAt = ProcessClockMs();
    if (pid == 0 || inode == 0) return false;
    std::string own = std::to_string(pid);
    std::string path;
    std::string cgroup = ServiceCgroup(pid, &path);
    if (!cgroup.empty()) {
        std::vector<pid_t> pids;
        CollectCgroupPids(cgroup, &pids);
        for (pid_t member : pids) {
            std::string id = std::to_string(member);
            if (id == own) continue;
            // Its start time before its descriptors are looked at, its
            // cgroup after: a holder is remembered by what it was while it
            // held the socket in the service's group (or one below it),
            // whatever moved between the listing and the look.
            uint64_t started = ProcessStartTime(static_cast<uint32_t>(member));
            int fd = -1;
            if (started == 0 || !HoldsSocket(id, inode, &fd)) continue;
            std::string its = CgroupPath(static_cast<uint32_t>(member));
            if (its != path && its.compare(0, path.size() + 1, path + "/") != 0) continue;
            if (holder) *holder = SocketHolder{static_cast<uint32_t>(member), started, fd, its, 0};
            return true;
        }
        return false;
    }
    long parent = 0, group = 0;
    uint64_t started = 0;
    if (!ReadStat(pid, &parent, &group, &started)) return false;
    std::shared_ptr<const ProcessList> list = SharedList();
    if (list && HeldInList(*list, pid, group, inode, holder)) return true;
    if (!list || ProcessClockMs() - list->listedAt >= kListLifeMs) {
        std::shared_ptr<const ProcessList> newer = RenewList(list);
        if (newer && newer != list) {
            list = newer;
            if (HeldInList(*list, pid, group, inode, holder)) return true;
        }
    }
    if (listedAt) *listedAt = list ? list->listedAt : 0;
    return false;
}

HolderWatch::HolderWatch(const SocketHolder& holder, unsigned long inode) : m_holder(holder) {
    if (holder.pid == 0 || holder.fd < 0 || holder.started == 0 || inode == 0) return;
    m_wantedLength = snprintf(m_wanted, sizeof m_wanted, "socket:[%lu]", inode);
    char path[48];
    snprintf(path, sizeof path, "/proc/%u/fd/%d", holder.pid, holder.fd);
    m_link = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    // Opened before the start time is read again: when it still matches, the
    // link is of the process found, not of a later one with its pid.
    if (m_link >= 0 && ProcessStartTime(holder.pid) != holder.started) {
        close(m_link);
        m_link = -1;
    }
}

HolderWatch::~HolderWatch() {
    if (m_link >= 0) close(m_link);
}

bool HolderWatch::StillHolds(uint32_t pid) const {
    if (m_link < 0) return false;
    // Once a report: no allocation, one system call.
    char target[sizeof m_wanted];
    ssize_t n = readlinkat(m_link, "", target, sizeof target);
    if (n != m_wantedLength || memcmp(target, m_wanted, static_cast<size_t>(n)) != 0) return false;
    if (m_holder.pid == pid) return true;
    if (!m_holder.cgroup.empty()) return CgroupPath(m_holder.pid) == m_holder.cgroup;
    return pid != 0 && StillOfGroup(m_holder.pid, m_holder.started, pid, m_holder.group);
}

uint64_t ProcessClockMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint64_t ProcessListings() { return g_listings.load(); }

uint32_t FirstUnprivilegedPort() {
    std::string setting = ReadSmallFile("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    char* end = nullptr;
    unsigned long value = strtoul(setting.c_str(), &end, 10);
    return end != setting.c_str() && value <= 65536 ? static_cast<uint32_t>(value) : 1024;
}

bool IsPeerOfProcess(int socketFd, uint32_t pid) {
    PeerSocket peer;
    if (pid == 0 || !FindPeerSocket(socketFd, &peer)) return false;
    // The service's own process first: the runner reports from it.
    return ProcessHoldsSocket(pid, peer.inode) || GroupHoldsSocket(pid, peer.inode);
}

}  // namespace platform
