// The holder of a socket found among a process's group, and the cheap look
// that tells it still vouches for the socket: a process descended from this
// one (through a child between) holds one end of a socket pair on a
// descriptor of its own; it is found with that descriptor, and the look
// says yes while it keeps the socket there in the group, and no once it
// closes the descriptor, puts another socket on it, ends, or leaves the
// group with it (a session of its own and the child between ended), though
// it still holds the very socket on the very descriptor then.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/netif.h"

namespace {

// The descriptor the holder keeps the socket on.
constexpr int kHeldFd = 77;

// A grandchild holding one end of a socket pair on kHeldFd (the only holder
// once set up), told what to do by a byte on a pipe: 'c' closes the
// descriptor, 'o' puts another socket on it, 's' takes a session of its own
// (out of this process group), 'q' ends it; set up, and each done, it
// answers a byte. The child between waits for a byte of its own pipe, then
// ends.
class Holder {
public:
    Holder() {
        int pair[2], commands[2], answers[2], between[2], found[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || pipe(commands) != 0 || pipe(answers) != 0 ||
            pipe(between) != 0 || pipe(found) != 0)
            return;
        struct stat info {};
        fstat(pair[1], &info);
        inode = info.st_ino;
        pid_t child = fork();
        if (child == 0) {
            pid_t grandchild = fork();
            if (grandchild == 0) {
                dup2(pair[1], kHeldFd);
                close(pair[0]);
                close(pair[1]);
                (void)!write(answers[1], "k", 1);
                for (char command; read(commands[0], &command, 1) == 1;) {
                    if (command == 'c') close(kHeldFd);
                    if (command == 'o') {
                        int other[2];
                        if (socketpair(AF_UNIX, SOCK_STREAM, 0, other) == 0) dup2(other[0], kHeldFd);
                    }
                    if (command == 's') setsid();
                    if (command == 'q') _exit(0);
                    (void)!write(answers[1], "k", 1);
                }
                _exit(0);
            }
            // Only the grandchild holds the socket from here on.
            close(pair[0]);
            close(pair[1]);
            (void)!write(found[1], &grandchild, sizeof grandchild);
            char byte;
            (void)!read(between[0], &byte, 1);
            _exit(0);
        }
        m_between = child;
        close(pair[0]);
        close(pair[1]);
        close(commands[0]);
        close(answers[1]);
        close(between[0]);
        close(found[1]);
        m_commands = commands[1];
        m_answers = answers[0];
        m_betweenPipe = between[1];
        pid_t grandchild = 0;
        char ready;
        if (read(found[0], &grandchild, sizeof grandchild) == static_cast<ssize_t>(sizeof grandchild) &&
            read(m_answers, &ready, 1) == 1)
            pid = static_cast<uint32_t>(grandchild);
        close(found[0]);
    }
    ~Holder() {
        Tell('q');
        EndBetween();
        if (pid != 0) kill(static_cast<pid_t>(pid), SIGKILL);
        close(m_commands);
        close(m_answers);
    }
    void Tell(char command) {
        char answer;
        if (m_commands < 0 || write(m_commands, &command, 1) != 1) return;
        if (command != 'q') {
            (void)!read(m_answers, &answer, 1);
            return;
        }
        close(m_commands);
        m_commands = -1;
    }
    // The child between ends (and is reaped): the holder is no longer
    // descended from this process.
    void EndBetween() {
        if (m_between <= 0) return;
        (void)!write(m_betweenPipe, "x", 1);
        close(m_betweenPipe);
        waitpid(m_between, nullptr, 0);
        m_between = 0;
    }
    uint32_t pid = 0;
    unsigned long inode = 0;

private:
    pid_t m_between = 0;
    int m_commands = -1, m_answers = -1, m_betweenPipe = -1;
};

// The holder GroupHoldsSocket finds for this process's group; the list of
// every process it shares is made again once a second at most, so it is
// asked until it has listed the grandchild.
bool FindHolder(unsigned long inode, platform::SocketHolder* holder) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (platform::GroupHoldsSocket(static_cast<uint32_t>(getpid()), inode, nullptr, holder)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace

TEST(SocketHolder, FoundWithItsDescriptorAndVouchesOnlyWhileItKeepsTheSocketInTheGroup) {
    struct Case {
        const char* what;
        char command;   // what the holder does, 0 for nothing
        bool leaves;    // then the child between it and this process ends
        bool holds;     // the look's answer after that
    };
    const Case cases[] = {
        {"keeps it", 0, false, true},
        {"a session of its own, still descended from this process", 's', false, true},
        {"closes the descriptor", 'c', false, false},
        {"another socket on the descriptor", 'o', false, false},
        {"leaves the group with it: a session of its own, the child between ended", 's', true, false},
        {"ends", 'q', false, false},
    };
    const uint32_t self = static_cast<uint32_t>(getpid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Holder holder;
        ASSERT_NE(holder.pid, 0u);
        platform::SocketHolder found;
        ASSERT_TRUE(FindHolder(holder.inode, &found));
        EXPECT_EQ(found.pid, holder.pid);
        EXPECT_EQ(found.fd, kHeldFd);
        EXPECT_EQ(found.started, platform::ProcessStartTime(holder.pid));
        platform::HolderWatch watch(found, holder.inode);
        EXPECT_TRUE(watch.StillHolds(self));
        // Another socket is not vouched for, nor a process that is not the
        // one found under its pid.
        EXPECT_FALSE(platform::HolderWatch(found, holder.inode + 1).StillHolds(self));
        platform::SocketHolder other = found;
        ++other.started;
        EXPECT_FALSE(platform::HolderWatch(other, holder.inode).StillHolds(self));

        if (c.command) holder.Tell(c.command);
        if (c.command == 'q') {
            platform::ProcessWatch ending(found.pid, found.started);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (ending.Running() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (c.leaves) holder.EndBetween();
        // An ended holder (here not yet reaped: the child between waits)
        // must be told by the link alone: the server asks nothing else of a
        // holder that is the service's own process.
        EXPECT_EQ(watch.StillHolds(self), c.holds);
        if (c.leaves) {
            // The full look finds it out of the group too, whatever list.
            EXPECT_TRUE(platform::ProcessHoldsSocket(holder.pid, holder.inode));
            EXPECT_FALSE(platform::GroupHoldsSocket(self, holder.inode));
        }
    }
}
