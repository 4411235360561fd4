// SmtpSink: the SMTP sink of tests/runner/smtp_sink.py run on a free
// loopback port for one test, with the messages it took. Stopped (by its
// pid) and its folder removed when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// A failed start throws nothing: the constructor leaves the port at 0, so a test can check Port()
// before connecting.
class SmtpSink {
public:
    struct Mail {
        std::string from;
        std::vector<std::string> rcpt;
        std::string data;  // the message as sent, CRLF line ends

        // The value of the first header line with that name ("" when none).
        std::string Header(const std::string& name) const {
            // Reads only up to the blank line that ends the headers, so a match in the body is not
            // found. The name is matched case-sensitively, and a folded header gives its first
            // line only.
            std::istringstream lines(data);
            std::string line;
            while (std::getline(lines, line) && line != "\r") {
                if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
                    std::string value = line.substr(name.size() + 1);
                    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
                    if (!value.empty() && value.back() == '\r') value.pop_back();
                    return value;
                }
            }
            return std::string();
        }
        std::string Body() const {
            size_t at = data.find("\r\n\r\n");
            return at == std::string::npos ? std::string() : data.substr(at + 4);
        }
    };

    SmtpSink() {
        char tmpl[] = "/tmp/kvsmtp-XXXXXX";
        // mkdtemp writes the real name into tmpl. On failure m_folder stays empty and the
        // destructor has nothing to remove.
        if (!mkdtemp(tmpl)) return;
        m_folder = tmpl;
        int out[2];
        // O_CLOEXEC keeps both pipe ends out of the child; the copy that dup2 makes on descriptor
        // 1 lacks the flag and survives the exec.
        if (pipe2(out, O_CLOEXEC) != 0) return;
        std::string script = std::string(KV_TEST_SOURCE_DIR) + "/runner/smtp_sink.py";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const char* argv[] = {"/usr/bin/python3", script.c_str(), m_folder.c_str(), nullptr};
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Must come before the read: while this process holds a write end, a script that dies
        // early would never give end of file and the loop would hang.
        close(out[1]);
        std::string line;
        // Waits for the script's first output line, the port number. Early end of file leaves it
        // empty, which atoi turns into 0.
        char c;
        while (m_pid > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        m_port = atoi(line.c_str());
    }
    ~SmtpSink() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            // Reaps the child, so it is gone before its folder is removed.
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ec;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
    }
    // A copy would kill the same pid and remove the same folder a second time.
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    int Port() const { return m_port; }

    // The messages taken so far, in arrival order.
    std::vector<Mail> Mails() const {
        std::vector<Mail> mails;
        // Files are numbered from 1; the first missing number ends the list.
        for (int n = 1;; ++n) {
            std::ifstream in(m_folder + "/" + std::to_string(n) + ".mail", std::ios::binary);
            if (!in) break;
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Mail mail;
            size_t pos = 0;
            while (pos < text.size()) {
                size_t end = text.find('\n', pos);
                std::string line = text.substr(pos, end - pos);
                pos = end + 1;
                // The empty line ends the envelope, with pos already past it: "FROM a\nRCPT
                // b\n\nX" gives from "a", one rcpt "b" and data "X".
                if (line.empty()) break;
                if (line.compare(0, 5, "FROM ") == 0) mail.from = line.substr(5);
                if (line.compare(0, 5, "RCPT ") == 0) mail.rcpt.push_back(line.substr(5));
            }
            mail.data = text.substr(pos);
            mails.push_back(mail);
        }
        return mails;
    }

private:
    std::string m_folder;
    // Stays -1 without a child; the > 0 checks matter, as kill(-1) would signal every process it
    // may.
    pid_t m_pid = -1;
    int m_port = 0;
};
