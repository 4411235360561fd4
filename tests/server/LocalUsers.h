// Local users and a looping service object for the central server's tests
// that log on for real: users made for the test, checked by PAM through a
// private service without the failure delay, and the service
// object with its own session check running its main loop on a thread.
#pragma once

#include <string>
#include <thread>

#include "tests/server/ServerSupport.h"
#include "tests/support/Users.h"

namespace server_test {

// Two local users with passwords: the administrator is in the admin group
// ("sudo"), the other is not. A private PAM service (no failure delay) is
// named by KESTREVANE_PAM_SERVICE for the test's process.
class TestUsers {
public:
    TestUsers()
        : m_admin("la", kvtest::UserSpec().Admin().Password("Adm1n-Pass-word").Comment("Logon Admin,Room 1,,")),
          m_plain("lp", kvtest::UserSpec().Password("Pla1n-Pass-word")),
          admin(m_admin.name),
          plain(m_plain.name),
          adminPassword(m_admin.password),
          plainPassword(m_plain.password) {}
    bool Ok() const { return m_admin.Ok() && m_plain.Ok(); }
    uid_t AdminUid() const { return m_admin.uid; }

private:
    kvtest::TempUser m_admin, m_plain;
    kvtest::NoDelayPam m_pam;

public:
    std::string admin, plain;
    std::string adminPassword, plainPassword;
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
