// Which addresses are this computer's own: the loopback range and the
// addresses of the local network interfaces; and which process holds the
// other end of a connection between two of them. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// True for an IPv4 address (network byte order) in 127.0.0.0/8 or assigned
// to one of this computer's interfaces (as they are now).
bool IsLocalMachineAddress(uint32_t address);

// For a connected TCP socket (its descriptor) whose peer is on this
// computer: true when the peer's end is held by the process pid or a
// process of its group (see GroupHoldsSocket). False when any of it cannot
// be told (pid 0, the peer gone, no /proc).
bool IsPeerOfProcess(int socketFd, uint32_t pid);

// The other end of a connected TCP socket whose peer is on this computer:
// the peer's socket (its inode) and the local account that owns it. Found by
// the connection's addresses through the system's socket diagnostics (one
// exact look-up, whatever the number of sockets; the peer may be an IPv6
// socket talking IPv4). False when it cannot be told (not IPv4, the peer
// gone or on another computer).
struct PeerSocket {
    unsigned long inode = 0;
    uint32_t uid = 0;
};
bool FindPeerSocket(int socketFd, PeerSocket* peer);

// The first port an ordinary user may listen on: the ports below it are
// only a privileged process's (net.ipv4.ip_unprivileged_port_start, read at
// each call; 1024 when it cannot be read).
uint32_t FirstUnprivilegedPort();

// Whether the process pid has the socket of the inode open (one look at
// each of its descriptors); fd (when not null) receives the descriptor it
// has it on.
bool ProcessHoldsSocket(uint32_t pid, unsigned long inode, int* fd = nullptr);

// A process found holding a socket (see GroupHoldsSocket), and what tells
// later, by one cheap look, that it still holds it and is still of the
// group it was found in (see HolderWatch).
struct SocketHolder {
    uint32_t pid = 0;
    uint64_t started = 0;  // its start time (see ProcessStartTime)
    int fd = -1;           // the descriptor it has the socket on
    // Its cgroup (the path of its cgroup2 line) when it was found in the
    // service's cgroup; empty when it was found in pid's process group or
    // among those descended from pid, whose process group was then group.
    std::string cgroup;
    long group = 0;
};

// Whether a process of pid's group holds the socket of the inode: the
// processes of pid's own cgroup (and those below it) when pid lives in a
// group of its own below the service manager's, else the processes of its
// process group and those descended from it. Only those processes'
// descriptors are looked at; pid itself is not looked at again (see
// ProcessHoldsSocket).
//
// Without such a cgroup the group's processes come from a list of every
// process (its parent, group and start time) that all callers share: it is
// made again when a look finds no holder and the list is a second old or
// more, so however many callers ask, every process's stat file is read at
// most about once a second. A process the list names counts only if, read
// again as the socket is found open in it, it is that very process (its
// start time) and still of the group, so a stale list never lets another
// process pass; it can only miss a process that joined the group after it
// was made. listedAt (when not null) receives when the processes looked at
// were listed (milliseconds of the monotonic clock, see ProcessClockMs):
// a "no" is as sure as a look at that moment.
// holder (when not null) receives the process found holding it.
bool GroupHoldsSocket(uint32_t pid, unsigned long inode, uint64_t* listedAt = nullptr,
                      SocketHolder* holder = nullptr);

// The holder GroupHoldsSocket found for pid's group (or pid itself, found
// by ProcessHoldsSocket), watched from then on by its descriptor's link
// under /proc kept open without being followed: a read of it names what
// that very process has on that descriptor now, and nothing once it has
// ended, however its pid is used again. StillHolds tells whether the holder
// still has the socket of the inode (as found) on that descriptor and is
// still of pid's group: one read of that link (no path walked), and for a process
// other than pid one read of its cgroup (it must be the one it was found
// in), or without a cgroup of its stat (its process group, else its parents
// up to pid). No other descriptor or process is looked at, so a "no" says
// only that this holder no longer vouches for the socket: another process
// of the group may hold it. Any thread; not copied.
class HolderWatch {
public:
    // Empty (StillHolds false) when the pid no longer names the process
    // found (its start time).
    HolderWatch(const SocketHolder& holder, unsigned long inode);
    ~HolderWatch();
    HolderWatch(const HolderWatch&) = delete;
    HolderWatch& operator=(const HolderWatch&) = delete;

    bool StillHolds(uint32_t pid) const;
    const SocketHolder& Holder() const { return m_holder; }

private:
    const SocketHolder m_holder;
    int m_link = -1;
    char m_wanted[32] = {};  // the link's text while it is that socket
    int m_wantedLength = 0;
};

// The monotonic clock of GroupHoldsSocket's listedAt, in milliseconds.
uint64_t ProcessClockMs();

// How many times every process has been listed for GroupHoldsSocket in this
// process so far (for the tests and benchmarks of its cost).
uint64_t ProcessListings();

// When the process started (clock ticks since boot, from /proc/<pid>/stat);
// 0 when it is gone. With the pid it names one process: a pid used again
// later comes with another start time.
uint64_t ProcessStartTime(uint32_t pid);

// One process, named by its pid and start time (as ProcessStartTime gave
// it), watched from then on: Running tells whether that very process still
// runs (not ended, not a zombie) by one look at a pidfd, without reading
// /proc; where the kernel has no pidfd it compares the start time again.
// Any thread; not copied.
class ProcessWatch {
public:
    // Empty (Running false) when the pid no longer names the process that
    // started then.
    ProcessWatch(uint32_t pid, uint64_t started);
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    bool Running() const;
    uint32_t Pid() const { return m_pid; }

private:
    uint32_t m_pid = 0;
    uint64_t m_started = 0;
    int m_pidfd = -1;
    bool m_valid = false;
};

}  // namespace platform
