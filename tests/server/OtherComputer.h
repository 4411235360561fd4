// The tests' "other computer": a network namespace joined to this one by a
// pair of virtual interfaces, with two addresses of its own, from which a
// Python client of the tests runs (entered with nsenter). Removed with the
// object. A test that needs it makes it before its set-up
// (WithAnotherComputer), so that a machine without one is found at once.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/server/ServerSupport.h"

namespace server_test {

// A network namespace joined to this one by a pair of virtual interfaces:
// the test's "other computer". Removed with the object.
class OtherComputer {
public:
    OtherComputer() {
        int pid = getpid();
        m_name = "kv" + std::to_string(pid);
        std::string prefix = "10." + std::to_string(200 + pid % 50) + "." + std::to_string((pid / 50) % 256) + ".";
        m_here = prefix + "1";
        m_there = prefix + "2";
        m_third = prefix + "3";
        std::string inner = m_name + "b", outer = m_name + "a";
        m_ok = Ip({"netns", "add", m_name}) && Ip({"link", "add", outer, "type", "veth", "peer", "name", inner}) &&
               Ip({"link", "set", inner, "netns", m_name}) && Ip({"addr", "add", m_here + "/24", "dev", outer}) &&
               Ip({"link", "set", outer, "up"}) && IpThere({"addr", "add", m_there + "/24", "dev", inner}) &&
               IpThere({"addr", "add", m_third + "/24", "dev", inner}) && IpThere({"link", "set", inner, "up"});
    }
    ~OtherComputer() {
        Ip({"link", "del", m_name + "a"});
        Ip({"netns", "del", m_name});
    }
    bool Ok() const { return m_ok; }
    // Why the namespace could not be made, with the error `ip` gave.
    std::string Why() const { return "the test needs a network namespace of its own: " + m_error; }
    // The namespace's name, and the file that enters it (nsenter --net=).
    std::string Namespace() const { return m_name; }
    std::string NamespaceFile() const { return "/run/netns/" + m_name; }
    // The command that runs a program inside the namespace. `ip netns exec`
    // also mounts a /sys of the namespace's, which a root that gives network
    // namespaces may refuse (a plain chroot whose "/" is no mount point); the
    // clients need only the namespace's network, which nsenter enters alone.
    std::vector<std::string> Inside(const std::vector<std::string>& command) const {
        std::vector<std::string> all = {"/usr/bin/nsenter", "--net=" + NamespaceFile(), "--"};
        all.insert(all.end(), command.begin(), command.end());
        return all;
    }
    std::string Here() const { return m_here; }
    std::string There() const { return m_there; }
    // A second computer there (another address of the namespace).
    std::string Third() const { return m_third; }
    // count more addresses there (prefix.10 on), in *added.
    bool AddAddresses(int count, std::vector<std::string>* added) const {
        std::string prefix = m_here.substr(0, m_here.rfind('.') + 1);
        for (int i = 0; i < count; ++i) {
            std::string address = prefix + std::to_string(10 + i);
            if (!IpThere({"addr", "add", address + "/24", "dev", m_name + "b"})) return false;
            added->push_back(address);
        }
        return true;
    }
    // Runs a client scenario (a script of tests/server) from inside the
    // namespace.
    RunResult Client(const std::string& scratch, const std::vector<std::string>& args,
                     const std::string& script = "rpc_client.py") const {
        std::vector<std::string> command = {"/usr/bin/python3", std::string(KV_TEST_SOURCE_DIR) + "/server/" + script};
        command.insert(command.end(), args.begin(), args.end());
        std::vector<std::string> all = Inside(command);
        return Run(all[0], std::vector<std::string>(all.begin() + 1, all.end()), scratch);
    }

private:
    // Runs ip inside the namespace.
    bool IpThere(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {"--net=" + NamespaceFile(), "--", "/usr/sbin/ip"};
        all.insert(all.end(), args.begin(), args.end());
        return Ip(all, "/usr/bin/nsenter");
    }
    // Runs ip (or the program); its output files go with the call. The first
    // failure's command and error are kept for Why().
    bool Ip(const std::vector<std::string>& args, const std::string& program = "/usr/sbin/ip") const {
        std::string scratch = "/tmp/" + m_name;
        RunResult r = Run(program, args, scratch);
        unlink((scratch + ".out").c_str());
        unlink((scratch + ".err").c_str());
        if (r.code == 0) return true;
        if (m_error.empty()) {
            m_error = program.substr(program.rfind('/') + 1);
            for (const std::string& a : args) m_error += " " + a;
            std::string err = r.err;
            while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
            m_error += " (exit " + std::to_string(r.code) + "): " + (err.empty() ? "no message" : err);
        }
        return false;
    }

    std::string m_name, m_here, m_there, m_third;
    mutable std::string m_error;
    bool m_ok = false;
};

// A test fixture whose tests need the other computer: it is made before the
// fixture's own set-up (users, the service manager, the server), and the
// test skips at once, saying why, where this machine gives no network
// namespace of its own.
template <class Fixture>
class WithAnotherComputer : public Fixture {
protected:
    void SetUp() override {
        m_other = std::make_unique<OtherComputer>();
        if (!m_other->Ok()) GTEST_SKIP() << m_other->Why();
        Fixture::SetUp();
    }
    void TearDown() override {
        Fixture::TearDown();
        m_other.reset();
    }
    OtherComputer& Other() { return *m_other; }

private:
    std::unique_ptr<OtherComputer> m_other;
};

}  // namespace server_test
