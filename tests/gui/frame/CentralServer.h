// The real central server for the desktop application's tests: a temporary
// state root with its own service manager (scmd), a copy of kestrevane
// installed there as its service with one plain binding on a free loopback
// port. Everything stops with the object.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/Files.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/TempRoot.h"

namespace frametest {

class CentralServer {
public:
    CentralServer() {
        std::filesystem::create_directories(Folder());
        std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/kestrevane", Folder() + "/kestrevane",
                                   std::filesystem::copy_options::overwrite_existing);
        ::WriteFile(Folder() + "/Kestrevane.cfg",
                  "<?xml version=\"1.0\" ?><Config><Bindings><Socket><Address>127.0.0.1</Address><Port>0</Port>"
                  "</Socket></Bindings></Config>");
        if (!m_scm.Start()) return;
        RunResult install = RunProgram(Folder() + "/kestrevane", {"--install"}, Folder() + "/run");
        if (install.code != 0) return;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            std::string log = Log();
            size_t at = log.rfind("Listening on ");
            if (log.find("Up and running") != std::string::npos && at != std::string::npos) {
                size_t colon = log.find(':', at);
                if (colon != std::string::npos) port = atoi(log.c_str() + colon + 1);
                if (port) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~CentralServer() { m_scm.Stop(); }

    std::string Folder() const { return m_root / "bin"; }
    std::string Log() const { return ::ReadFile(Folder() + "/Logs/Kestrevane/Server.log"); }
    std::string AccessLog() const {
        std::string all;
        std::error_code error;
        for (auto& entry : std::filesystem::directory_iterator(Folder() + "/Logs/Kestrevane/Web", error))
            all += ::ReadFile(entry.path().string());
        return all;
    }
    std::string Diagnostics() const { return Log() + ::ReadFile(m_root / "scmd.log"); }

    int port = 0;

private:
    TempRoot m_root;
    ScmDaemon m_scm;
};

}  // namespace frametest
