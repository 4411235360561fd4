// Code run as an ordinary local user, for the tests of what such a user
// must not be able to do to root's daemons: a forked child that drops to the
// uid (setgid/setuid, no supplementary groups), runs the body and exits
// with its result. The body calls ready() once it holds what it means to
// hold; the test waits for that with a deadline, and the child is killed by
// its pid when the object goes.
#pragma once

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "tests/support/Deadline.h"

class UserProcess {
public:
    // uids that exist on every host or need no account: setuid takes any.
    static constexpr uid_t kNobody = 65534;

    UserProcess() = default;
    ~UserProcess() { Kill(); }
    UserProcess(const UserProcess&) = delete;
    UserProcess& operator=(const UserProcess&) = delete;

    // Starts body as uid; false when the fork failed. The child never
    // outlives limitSeconds.
    bool Start(uid_t uid, std::function<int(const std::function<void()>& ready)> body, unsigned limitSeconds = 120) {
        int p[2];
        if (pipe(p) != 0) return false;
        m_pid = fork();
        if (m_pid < 0) return false;
        if (m_pid == 0) {
            close(p[0]);
            alarm(limitSeconds);
            if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(100);
            int fd = p[1];
            _exit(body([fd] {
                char b = 1;
                ssize_t w = write(fd, &b, 1);
                (void)w;
            }));
        }
        close(p[1]);
        m_ready = p[0];
        return true;
    }

    // True once the child called ready(), within ms.
    bool WaitReady(int ms = 20000) {
        struct pollfd pf = {m_ready, POLLIN, 0};
        char b;
        return poll(&pf, 1, ms) == 1 && read(m_ready, &b, 1) == 1;
    }

    // The child's exit status, -1 when it did not end within ms (it is then
    // killed) or ended by a signal.
    int Wait(int ms = 30000) {
        if (m_pid <= 0) return m_status;
        int status = 0;
        if (!kvtest::WaitFor([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, ms, 10)) {
            Kill();
            return -1;
        }
        m_pid = -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_status;
    }

    void Kill() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_ready >= 0) {
            close(m_ready);
            m_ready = -1;
        }
    }

    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_ready = -1;
    int m_status = -1;
};
