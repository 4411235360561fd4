// A directory for the tests: slapd on a loopback port with a database of
// its own in the test's folder (schema core, cosine, inetorgperson, nis),
// filled from LDIF text with slapadd before it starts. Stopped with the
// object.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/Loopback.h"
#include "tests/support/Files.h"
#include "tests/support/RunProgram.h"
#include "tests/support/Wait.h"

namespace server_test {

class Slapd {
public:
    // folder: a new folder for the configuration, database and output.
    Slapd(const std::string& folder, const std::string& suffix, const std::string& ldif) : m_folder(folder) {
        std::filesystem::create_directories(folder + "/db");
        WriteFile(folder + "/slapd.conf",
                  "include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n"
                  "include /etc/ldap/schema/inetorgperson.schema\ninclude /etc/ldap/schema/nis.schema\n"
                  "modulepath /usr/lib/ldap\nmoduleload back_mdb\npidfile " +
                      folder + "/slapd.pid\ndatabase mdb\nmaxsize 10485760\nsuffix \"" + suffix +
                      "\"\nrootdn \"cn=admin," + suffix + "\"\ndirectory " + folder + "/db\n");
        WriteFile(folder + "/data.ldif", ldif);
        RunResult added = RunProgram("/usr/sbin/slapadd",
                                     {"-f", folder + "/slapd.conf", "-l", folder + "/data.ldif"}, folder + "/slapadd");
        m_ok = added.code == 0;
    }
    ~Slapd() { Stop(); }

    // Starts slapd on a free loopback port; true once it answers there.
    bool Start() {
        if (!m_ok) return false;
        for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt) {
            m_port = FreePort();
            std::string url = "ldap://127.0.0.1:" + std::to_string(m_port) + "/";
            // Made before the fork: the child of a process with threads only
            // makes system calls until it executes (see RunProgram).
            std::string out = m_folder + "/slapd.out", conf = m_folder + "/slapd.conf";
            m_pid = fork();
            if (m_pid == 0) {
                int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd >= 0) dup2(fd, 2);
                execl("/usr/sbin/slapd", "slapd", "-f", conf.c_str(), "-h", url.c_str(), "-d", "0",
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            WaitFor([&] { return Exited() || Answers(); }, 15000);
            if (m_pid > 0 && !Answers()) Stop();
        }
        return m_pid > 0;
    }
    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        if (!WaitFor([&] { return Exited(); }, 10000)) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    std::string Uri() const { return "ldap://127.0.0.1:" + std::to_string(m_port) + "/"; }
    int Port() const { return m_port; }

    // A loopback port nobody listens on at the moment.
    static int FreePort() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        return ntohs(address.sin_port);
    }

private:
    bool Answers() const { return kvtest::LoopbackListens(m_port); }
    // Reaps slapd when it has ended (the pid is forgotten then).
    bool Exited() {
        if (m_pid <= 0) return true;
        int status;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
        m_pid = -1;
        return true;
    }

    std::string m_folder;
    bool m_ok = false;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace server_test
