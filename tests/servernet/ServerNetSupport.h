// Helpers of the server network tests: the scripted peer (peer.py, an outside
// client on Python's socket and ssl modules), a socket server that echoes
// what it receives and records its events, the certificates of nettest::Pki
// plus a key locked with a distinctive password, and counts of this
// process's descriptors and threads.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/net/SocketServer.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/Wait.h"

namespace servertest {

// Without the descriptor that reads the folder.
inline int OpenDescriptors() { return CountEntries("/proc/self/fd") - 1; }
inline int Threads() { return CountEntries("/proc/self/task"); }

// A child process with its standard input and output on pipes (no shell).
class PipedChild {
public:
    explicit PipedChild(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~PipedChild() {
        if (m_in >= 0) close(m_in);
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status;
            waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0) close(m_out);
    }
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    bool WriteLine(const std::string& text) {
        std::string line = text + "\n";
        return write(m_in, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    // The next line of output without its end ("" when none came in ms).
    std::string ReadLine(int ms) {
        std::string line;
        m_ended = false;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c;
            if (read(m_out, &c, 1) != 1) {
                m_ended = true;
                return line;
            }
            if (c == '\n') return line;
            line += c;
        }
        m_ended = true;  // out of time counts as the end
        return line;
    }
    // Whether the last ReadLine stopped at the end of the output (or its time).
    bool LastReadEnded() const { return m_ended; }
    // All the output to its end, read as it comes in blocks (at most ms).
    std::string ReadToEnd(int ms) {
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char block[65536];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = read(m_out, block, sizeof block);
            if (n <= 0) break;
            out.append(block, static_cast<size_t>(n));
        }
        return out;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    bool m_ended = false;
};

// peer.py: one command, one answer.
class Peer : public PipedChild {
public:
    Peer() : PipedChild({"/usr/bin/python3", "-u", std::string(KV_TEST_SOURCE_DIR) + "/servernet/peer.py"}) {}
    std::string Do(const std::string& command, int ms = 40000) {
        if (!WriteLine(command)) return "";
        return ReadLine(ms);
    }
};

// Certificates for the TLS bindings: the test CA's server certificate, and the
// same key locked with kPassword.
struct Certificates {
    static constexpr const char* kPassword = "Sekrit-4711-pass";
    Certificates() {
        ok = pki.ok && nettest::Run({"/usr/bin/openssl", "pkey", "-in", pki / "server.key", "-aes256", "-passout",
                                     std::string("pass:") + kPassword, "-out", pki / "secret.key"}) == 0;
        nettest::Pki::Concat({pki / "server.crt", pki / "secret.key"}, pki / "secret.pem");
        // A certificate with a key that is not its own.
        nettest::Pki::Concat({pki / "server.crt", pki / "rogue.key"}, pki / "mismatch.pem");
    }
    std::string Ca() const { return pki / "ca.pem"; }
    std::string Pem() const { return pki / "server.pem"; }

    nettest::Pki pki;
    bool ok = false;
};

// A socket server that answers each block it receives and records its events:
// "slow..." is answered after 300 ms, "hold..." (echoed) once the test calls
// LetGo (a minute at most), "big:N" with N bytes of the a..z pattern, "bye"
// by closing the connection, "break" by a failure of the handler (a standard
// exception); anything else is echoed.
class EchoServer : public Net::SocketServer {
public:
    EchoServer(const Net::SocketBindings& bindings, const Net::SocketServerLimits& limits)
        : SocketServer(bindings, limits) {}
    ~EchoServer() override { Stop(); }

    void OnConnect(Ref<Net::Socket>) override { Bump(m_connects); }
    void OnDisconnect(Ref<Net::Socket>) override { Bump(m_disconnects); }
    void OnRecieve(Ref<Net::Socket> socket, Ref<Buffer<unsigned char>> data) override {
        std::string text(reinterpret_cast<const char*>(data->GetData()), data->GetCount());
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_blocks.push_back(text);
        }
        if (text.rfind("slow", 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (text.rfind("hold", 0) == 0) {
            std::unique_lock<std::mutex> lock(m_lock);
            uint64_t generation = m_generation;
            ++m_holding;
            m_released.wait_for(lock, std::chrono::minutes(1), [&] { return m_generation != generation; });
            --m_holding;
        }
        if (text.rfind("big:", 0) == 0) {
            std::string big(static_cast<size_t>(atol(text.c_str() + 4)), ' ');
            for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
            socket->Write(big.data(), static_cast<uint32_t>(big.size()));
        } else if (text == "bye") {
            socket->Close();
        } else if (text == "break") {
            throw std::runtime_error("the handler broke");
        } else {
            socket->Write(text.data(), static_cast<uint32_t>(text.size()));
        }
    }

    int Connects() { return Get(m_connects); }
    // How many "hold" blocks wait on their threads; LetGo lets them go.
    int Holding() { return Get(m_holding); }
    void LetGo() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_generation;
        }
        m_released.notify_all();
    }
    int Disconnects() { return Get(m_disconnects); }
    std::vector<std::string> Blocks() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_blocks;
    }

private:
    void Bump(int& n) {
        std::lock_guard<std::mutex> lock(m_lock);
        ++n;
    }
    int Get(int& n) {
        std::lock_guard<std::mutex> lock(m_lock);
        return n;
    }

    std::mutex m_lock;
    std::condition_variable m_released;
    uint64_t m_generation = 0;
    int m_holding = 0;
    int m_connects = 0;
    int m_disconnects = 0;
    std::vector<std::string> m_blocks;
};

inline Ref<Net::SocketBindings> Bindings(std::initializer_list<Ref<Net::SocketBinding>> list) {
    Ref<Net::SocketBindings> out = new Net::SocketBindings();
    for (const Ref<Net::SocketBinding>& b : list) out->Add(b);
    return out;
}
inline Ref<Net::SocketBinding> Plain(uint16_t port = 0, const char* address = "127.0.0.1") {
    return new Net::SocketBinding(address, port, SOCK_STREAM, false, "", "");
}
inline Ref<Net::SocketBinding> Tls(const std::string& pem, const char* password = "", uint16_t port = 0) {
    return new Net::SocketBinding("127.0.0.1", port, SOCK_STREAM, true, pem.c_str(), password);
}

}  // namespace servertest
