// Shared pieces of the runner program's tests: running sprocklet as a
// process with its output captured, a copy of the program in a folder of the
// test's own (so its configuration file and logs stay in the test's root),
// and a stand-in central server that records the status reports.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/RunProgram.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Wait.h"

// A copy of sprocklet in its own folder: the configuration file
// "Sprocklet.cfg" and the "Logs/Sprocklet" folder are found there.
class ProgramCopy {
public:
    explicit ProgramCopy(const std::string& folder) : m_folder(folder) {
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/sprocklet", Program(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::string Folder() const { return m_folder; }
    std::string Program() const { return m_folder + "/sprocklet"; }
    std::string ConfigPath() const { return m_folder + "/Sprocklet.cfg"; }
    std::string LogPath(const std::string& service) const { return m_folder + "/Logs/Sprocklet/" + service + ".log"; }
    void SetServerAddress(const std::string& address) const {
        WriteFile(ConfigPath(),
                  "<?xml version=\"1.0\" ?>\n<Config><ServerAddress>" + address + "</ServerAddress></Config>\n");
    }
    // Run waits for the program for ever, RunWithin up to deadlineMs (then
    // it is killed: timedOut).
    RunResult Run(const std::vector<std::string>& args) const { return RunProgram(Program(), args, m_folder + "/run"); }
    RunResult RunWithin(const std::vector<std::string>& args, int deadlineMs) const {
        return RunProgram(Program(), args, m_folder + "/run", deadlineMs);
    }

private:
    std::string m_folder;
};

// A test with a root, a service manager on it and a copy of sprocklet.
class RunnerUnderManager : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scm.Start()); }
    void TearDown() override { scm.Stop(); }

    TempRoot root;
    ScmDaemon scm;
    ProgramCopy program{root / "prog"};
};

// The Python stand-in of the central server (status_server.py); each report
// is one line of the record file. On the port given, else on a free one;
// over TLS with the certificate and key of a PEM file when one is given.
// Stopped by its pid.
class StatusServer {
public:
    explicit StatusServer(const std::string& record, int port = 0, const std::string& certificate = "")
        : m_record(record) {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            std::string script = std::string(KV_TEST_SOURCE_DIR) + "/runner/status_server.py";
            std::string portText = std::to_string(port);
            if (certificate.empty())
                execl("/usr/bin/python3", "python3", script.c_str(), record.c_str(), portText.c_str(),
                      static_cast<char*>(nullptr));
            else
                execl("/usr/bin/python3", "python3", script.c_str(), record.c_str(), portText.c_str(),
                      certificate.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        m_port = atoi(line.c_str());
    }
    ~StatusServer() { Stop(); }
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    int Port() const { return m_port; }
    std::string Address() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::vector<std::string> Reports() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(m_record));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Waits until at least count reports arrived, up to ms.
    bool WaitReports(size_t count, int ms = 15000) const {
        return WaitFor([&] { return Reports().size() >= count; }, ms, 50);
    }
    // The connections the server has accepted so far.
    size_t Connections() const {
        std::istringstream in(ReadFile(m_record + ".connections"));
        size_t count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    }
    // Kills the server (its connections end with it).
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    std::string m_record;
    pid_t m_pid = -1;
    int m_port = 0;
};
