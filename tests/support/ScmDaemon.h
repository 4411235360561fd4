// A service manager daemon of the test's own: starts build/bin/scmd on the
// current KESTREVANE_ROOT (set it with TempRoot first), waits until it
// answers, and stops it by its pid (SIGTERM, then SIGKILL after a bound).
// Its log goes to <root>/scmd.log.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/registry.h"
#include "platform/scm.h"
#include "tests/support/Deadline.h"

class ScmDaemon {
public:
    ScmDaemon() = default;
    ~ScmDaemon() { Stop(); }
    ScmDaemon(const ScmDaemon&) = delete;
    ScmDaemon& operator=(const ScmDaemon&) = delete;

    // Sets the start and control time-out (milliseconds) the next daemon reads.
    static void SetPipeTimeout(DWORD ms) { SetControlValue(L"ServicesPipeTimeout", ms); }
    static void SetShutdownTimeout(DWORD ms) { SetControlValue(L"WaitToKillServiceTimeout", ms); }
    // How large a service's output file grows before it is rotated, and how
    // many files are kept, as the next daemon reads them.
    static void SetOutputLimits(DWORD bytes, DWORD files) {
        SetControlValue(L"ServiceOutputLimit", bytes);
        SetControlValue(L"ServiceOutputFiles", files);
    }

    // True when the daemon answers within 60 s (a deadline against a hang:
    // it answers at once, but a sanitizer's build on a loaded machine has
    // taken more than 10 s to start).
    bool Start() {
        std::string root = getenv("KESTREVANE_ROOT") ? getenv("KESTREVANE_ROOT") : "";
        if (root.empty()) return false;
        std::string bin = std::string(KV_BIN_DIR) + "/scmd";
        std::string log = root + "/scmd.log";
        m_pid = fork();
        if (m_pid == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execl(bin.c_str(), "scmd", static_cast<char*>(nullptr));
            _exit(127);
        }
        bool ended = false;
        bool up = kvtest::WaitFor(
            [&] {
                SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
                if (h) CloseServiceHandle(h);
                ended = !h && waitpid(m_pid, nullptr, WNOHANG) == m_pid;
                return h != nullptr || ended;
            },
            60000, 50);
        if (ended) m_pid = -1;
        return up && !ended;
    }

    // SIGTERM and wait (up to limitMs, then SIGKILL). The exit status, or -1.
    int Stop(int limitMs = 30000) {
        if (m_pid <= 0) return -1;
        kill(m_pid, SIGTERM);
        int status = 0;
        if (kvtest::WaitFor([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, limitMs)) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return -1;
    }

    // A crash: SIGKILL, reaped at once.
    void Kill() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    pid_t Pid() const { return m_pid; }

private:
    static void SetControlValue(const wchar_t* name, DWORD v) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            return;
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
        RegCloseKey(key);
    }

    pid_t m_pid = -1;
};
