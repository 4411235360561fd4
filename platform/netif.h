// Which addresses are this computer's own: the loopback range and the
// addresses of the local network interfaces; and which process holds the
// other end of a connection between two of them. Any thread.
#pragma once

#include <cstdint>

namespace platform {

// True for an IPv4 address (network byte order) in 127.0.0.0/8 or assigned
// to one of this computer's interfaces (as they are now).
bool IsLocalMachineAddress(uint32_t address);

// For a connected TCP socket (its descriptor) whose peer is on this
// computer: true when the peer's end is held by the process pid, by a
// process of pid's process group, or by a process descended from pid. The
// peer's socket is found by its addresses in the system's TCP tables
// (/proc/net/tcp, /proc/net/tcp6 for a dual-stack peer), its holder by the
// descriptors under /proc. False when any of it cannot be told (pid 0, the
// peer gone, no /proc).
bool IsPeerOfProcess(int socketFd, uint32_t pid);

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
