// What the benchmarks of the central server start the same way: our own
// service manager (scmd) on a temporary root with a manager handle and the
// program folder; the central server installed as its service on a
// loopback TLS binding (uninstalled at the end) with the runners reporting
// to it; runner services; and a user of the benchmark's own in the admin
// group. Each step says on stderr why it failed (who: the benchmark's name).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/server/ServerSupport.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/Users.h"

namespace bench {

using namespace server_test;

class BenchServer {
public:
    explicit BenchServer(const char* who) : m_who(who) {}
    ~BenchServer() {
        if (m_installed) program->RunServer({"--uninstall-all"}), program->RunServer({"--uninstall"});
    }
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    // scmd on the root, the manager opened and the program folder made.
    bool StartScmd() {
        if (!scm.Start()) return Fail("scmd did not start");
        manager = new CServiceManager();
        manager->Open(nullptr, SC_MANAGER_ALL_ACCESS);
        program = std::make_unique<ProgramFolder>(root / "bin");
        return true;
    }

    // The server installed and listening (port), its certificate written
    // (trust), the runners' reports addressed to it. extraConfig: elements
    // of Kestrevane.cfg's Config besides the binding.
    bool StartServer(const std::string& extraConfig = "") {
        program->SetTlsPort("127.0.0.1", 0);
        if (!extraConfig.empty()) {
            std::string config = ReadFile(program->Path("Kestrevane.cfg"));
            config.insert(config.rfind("</Config>"), extraConfig);
            WriteFile(program->Path("Kestrevane.cfg"), config);
        }
        m_installed = true;
        if (program->RunServer({"--install"}).code != 0) return Fail("kestrevane --install failed");
        trust = program->Path("kestrevane.crt");
        if (!WaitFor([&] { return (port = program->ListeningPort()) != 0 && std::filesystem::exists(trust); }, 30000))
            return Fail("the server did not come up:\n" + program->Log());
        program->SetReportAddress("https://127.0.0.1:" + std::to_string(port));
        return true;
    }

    // count runner services named by the format (with the number), started.
    bool StartRunners(const char* format, int count) {
        for (int i = 0; i < count; ++i) {
            std::string name = TString<char>::Formatted(format, i).GetString();
            if (!program->InstallRunner(name)) return Fail("installing " + name + " failed");
            if (!manager->OpenService(Wide(name).GetString(), SERVICE_ALL_ACCESS, SERVICE_READ)->Start(0, nullptr))
                return Fail("starting " + name + " failed");
        }
        return true;
    }

    // The process of a service, 0 when it has none.
    pid_t ServicePid(const wchar_t* name) const {
        Ref<CService> service = manager->OpenService(name, SERVICE_QUERY_STATUS, SERVICE_READ);
        if (!service) return 0;
        Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status = service->QueryStatus();
        return status ? static_cast<pid_t>((*status)->dwProcessId) : 0;
    }
    pid_t ServerPid() const { return ServicePid(L"SPKVS"); }

    // The reports (UpdateStatus calls without a logon) of the access log, and
    // those of them not answered with 200.
    std::pair<long, long> Reports() const {
        long reports = 0, failed = 0;
        std::istringstream in(program->AccessLog());
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::stringstream split(line);
            for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
            if (fields.size() < 8 || fields[4].find("POST /xmlrpc/kestrevane/") != 0) continue;
            // The answer of an UpdateStatus is the only short one.
            if (atol(fields[6].c_str()) > 200 && fields[5] == "200") continue;
            if (fields[2] != "-") continue;
            ++reports;
            if (fields[5] != "200") ++failed;
        }
        return {reports, failed};
    }

    bool Fail(const std::string& why) const {
        fprintf(stderr, "%s: %s\n", m_who, why.c_str());
        return false;
    }

    TempRoot root;
    ScmDaemon scm;
    Ref<CServiceManager> manager;
    std::unique_ptr<ProgramFolder> program;
    int port = 0;
    std::string trust;

private:
    const char* m_who;
    bool m_installed = false;
};

// A user of the benchmark's own in the admin group, with a password.
class BenchUser : public kvtest::TempAdmin {
public:
    explicit BenchUser(const char* tag) : TempAdmin(tag, "B3nch-" + std::to_string(getpid()) + "-pass") {}
};

}  // namespace bench
