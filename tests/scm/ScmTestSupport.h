// Shared pieces of the service manager tests: a fixture with its own state
// root and daemon, the test service's image path, and waits on states and
// on the service's trace file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Framework/System/Win32/Service.h"
#include "platform/textconv.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/Files.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Text.h"
#include "tests/support/Wait.h"

class ScmTest : public ::testing::Test {
protected:
    void SetUp() override {
        ScmDaemon::SetPipeTimeout(PipeTimeout());
        ASSERT_TRUE(daemon.Start()) << ReadFile("scmd.log");
        ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
    }
    void TearDown() override {
        manager = CServiceManager();
        daemon.Stop();
    }
    virtual DWORD PipeTimeout() const { return 30000; }

    // The test service's command line: program, service name, mode. The
    // program is one every account can run (services run under other
    // accounts too).
    static std::wstring ImagePath(const std::string& name, const std::string& mode = "") {
        std::string line =
            "\"" + kvtest::ForEveryAccount(std::string(KV_BIN_DIR) + "/kv_test_service") + "\" " + name;
        if (!mode.empty()) line += " " + mode;
        return platform::text::FromUtf8(line);
    }

    Ref<CService> Create(const std::string& name, const std::string& mode = "", DWORD start = SERVICE_DEMAND_START,
                         const wchar_t* deps = nullptr, const wchar_t* group = nullptr) {
        std::wstring w = platform::text::FromUtf8(name);
        return manager.CreateService(w.c_str(), w.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                                     SERVICE_ERROR_NORMAL, ImagePath(name, mode).c_str(), group, nullptr, deps,
                                     nullptr, nullptr);
    }

    // Polls the status until the state, up to ms. The last status read.
    static SERVICE_STATUS_PROCESS WaitState(CService& s, DWORD state, int ms = 10000) {
        SERVICE_STATUS_PROCESS last = {};
        WaitFor(
            [&] {
                auto st = s.QueryStatus();
                if (st) last = *st->Get();
                return last.dwCurrentState == state;
            },
            ms);
        return last;
    }

    std::string ReadFile(const std::string& rel) const { return ::ReadFile(root / rel); }
    std::string Trace(const std::string& name) const { return ReadFile("trace-" + name + ".txt"); }
    // Waits until the trace holds the text, up to ms.
    bool WaitTrace(const std::string& name, const std::string& text, int ms = 10000) const {
        return WaitFor([&] { return Trace(name).find(text) != std::string::npos; }, ms);
    }

    TempRoot root;
    ScmDaemon daemon;
    CServiceManager manager;
};
