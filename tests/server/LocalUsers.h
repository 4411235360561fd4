// Local users and a looping service object for the central server's tests
// that log on for real: users made with useradd and chpasswd, checked by PAM
// through a private service without the failure delay, and the service
// object with its own session check running its main loop on a thread.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/server/ServerSupport.h"

namespace server_test {

inline int Shell(const std::string& command) { return system(command.c_str()); }

// useradd and userdel wait for nobody: another test holding the password
// files' lock makes them fail at once, so they are tried again.
inline bool Retry(const std::string& command) {
    return WaitFor([&] { return Shell(command + " >/dev/null 2>&1") == 0; }, 30000);
}

// Two local users with passwords: the administrator is in the admin group
// ("sudo"), the other is not. A private PAM service (no failure delay) is
// named by KESTREVANE_PAM_SERVICE for the test's process.
class TestUsers {
public:
    TestUsers() {
        std::string tag = std::to_string(getpid() % 100000);
        admin = "kvla" + tag;
        plain = "kvlp" + tag;
        m_service = "kestrevane-logon-" + tag;
        m_ok = Retry("useradd -M -N -g users -G sudo -c 'Logon Admin,Room 1,,' " + admin) &&
               Retry("useradd -M -N -g users " + plain);
        m_ok = m_ok && Shell("printf '%s\\n' '" + admin + ":" + adminPassword + "' '" + plain + ":" + plainPassword +
                             "' | chpasswd") == 0;
        std::ofstream pam("/etc/pam.d/" + m_service);
        pam << "auth required pam_unix.so nodelay\naccount required pam_unix.so\n";
        pam.close();
        setenv("KESTREVANE_PAM_SERVICE", m_service.c_str(), 1);
    }
    ~TestUsers() {
        unsetenv("KESTREVANE_PAM_SERVICE");
        unlink(("/etc/pam.d/" + m_service).c_str());
        Retry("userdel " + admin);
        Retry("userdel " + plain);
    }
    bool Ok() const { return m_ok; }
    uid_t AdminUid() const {
        struct passwd* pw = getpwnam(admin.c_str());
        return pw ? pw->pw_uid : 0;
    }

    std::string admin, plain;
    std::string adminPassword = "Adm1n-Pass-word", plainPassword = "Pla1n-Pass-word";

private:
    std::string m_service;
    bool m_ok = false;
};

// The real service object (its own session check) running its main loop.
class LoopingAgentService : public AgentService {
public:
    explicit LoopingAgentService(const std::string& programPath)
        : AgentService(AgentService::kServiceName, Wide(programPath).GetString()) {}
    ~LoopingAgentService() override { StopLoop(); }
    void StartLoop() {
        m_running = true;
        m_loop = std::thread([this] { RunServer(); });
    }
    void StopLoop() {
        m_running = false;
        if (m_loop.joinable()) m_loop.join();
    }

private:
    std::thread m_loop;
};

}  // namespace server_test
