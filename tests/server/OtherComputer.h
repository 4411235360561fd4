// The tests' "other computer": a network namespace joined to this one by a
// pair of virtual interfaces, with two addresses of its own, from which a
// Python client of the tests runs. Removed with the object.
#pragma once

#include <unistd.h>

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
               Ip({"link", "set", outer, "up"}) &&
               Ip({"netns", "exec", m_name, "ip", "addr", "add", m_there + "/24", "dev", inner}) &&
               Ip({"netns", "exec", m_name, "ip", "addr", "add", m_third + "/24", "dev", inner}) &&
               Ip({"netns", "exec", m_name, "ip", "link", "set", inner, "up"});
    }
    ~OtherComputer() {
        Ip({"link", "del", m_name + "a"});
        Ip({"netns", "del", m_name});
    }
    bool Ok() const { return m_ok; }
    // Why the namespace could not be made, with the error `ip` gave.
    std::string Why() const { return "the test needs a network namespace of its own: " + m_error; }
    // The namespace's name (for "ip netns exec").
    std::string Namespace() const { return m_name; }
    std::string Here() const { return m_here; }
    std::string There() const { return m_there; }
    // A second computer there (another address of the namespace).
    std::string Third() const { return m_third; }
    // count more addresses there (prefix.10 on), in *added.
    bool AddAddresses(int count, std::vector<std::string>* added) const {
        std::string prefix = m_here.substr(0, m_here.rfind('.') + 1);
        for (int i = 0; i < count; ++i) {
            std::string address = prefix + std::to_string(10 + i);
            if (!Ip({"netns", "exec", m_name, "ip", "addr", "add", address + "/24", "dev", m_name + "b"})) return false;
            added->push_back(address);
        }
        return true;
    }
    // Runs a client scenario (a script of tests/server) from inside the
    // namespace.
    RunResult Client(const std::string& scratch, const std::vector<std::string>& args,
                     const std::string& script = "rpc_client.py") const {
        std::vector<std::string> all = {"netns", "exec", m_name, "/usr/bin/python3",
                                        std::string(KV_TEST_SOURCE_DIR) + "/server/" + script};
        all.insert(all.end(), args.begin(), args.end());
        return Run("/usr/sbin/ip", all, scratch);
    }

private:
    // Runs ip; its output files go with the call. The first failure's
    // command and error are kept for Why().
    bool Ip(const std::vector<std::string>& args) const {
        std::string scratch = "/tmp/" + m_name;
        RunResult r = Run("/usr/sbin/ip", args, scratch);
        unlink((scratch + ".out").c_str());
        unlink((scratch + ".err").c_str());
        if (r.code == 0) return true;
        if (m_error.empty()) {
            m_error = "ip";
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

}  // namespace server_test
