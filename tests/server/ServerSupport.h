// Shared pieces of the central server's tests: a folder of the test's own
// holding copies of the server and runner programs (so the configuration,
// certificate and logs stay in the test's root), running a program with its
// output captured, an ordinary service made from the test service, and a
// service object whose session check lets every call in.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Framework/System/Win32/Service.h"
#include "server/service/AgentService.h"
#include "server/service/ServerFiles.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Text.h"
#include "tests/support/Wait.h"

namespace server_test {

inline std::string Narrow(const TString<wchar_t>& text) { return text.ToUtf8().GetString(); }
inline TString<wchar_t> Wide(const std::string& text) { return TString<char>(text.c_str()).ToWide(); }

inline unsigned Mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0xFFFFFFFFu;
}

// A figure of /proc/self/status in kB ("VmRSS", "VmHWM"): the test's own,
// and so the server's where a test runs it in its process.
inline long StatusKb(const std::string& name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return atol(line.c_str() + name.size() + 1);
    return 0;
}


// Runs program with args (no shell), its output into files beside scratch;
// waits for it.
inline RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::string& scratch) {
    return RunProgram(program, args, scratch);
}

// A runner service's definition that runs /bin/sleep; pausable.
inline std::string RunnerDefinition(const std::string& name, const std::string& startMode = "Manual") {
    return "<?xml version=\"1.0\" ?><Service><Settings><Name>" + name +
           "</Name><Type>Sprocklet</Type><DisplayName>Runner " + name +
           "</DisplayName><Description>Sleeps for the server tests.</Description><AcceptPause>true</AcceptPause>"
           "<AcceptStop>true</AcceptStop><StartMode>" +
           startMode +
           "</StartMode><DesktopInteract>false</DesktopInteract></Settings><Programs><Program Name=\"sleeper\">"
           "<Process><ProcessPath>/bin/sleep</ProcessPath><StartupPath>/tmp</StartupPath>"
           "<StartupParameters>3600</StartupParameters><ConsoleApp>true</ConsoleApp></Process></Program></Programs>"
           "</Service>";
}

// A listing's filter from its entries.
inline TStrings<wchar_t> Filter(std::initializer_list<const char*> entries) {
    TStrings<wchar_t> filter;
    for (const char* entry : entries) filter.Add(Wide(entry));
    return filter;
}

// A printed text as a string.
inline std::string Text(const TString<char>& text) { return std::string(text.GetString(), text.GetLength()); }

// RunnerDefinition read into a definition object, with another description
// when one is given.
inline Ref<Sprocklet::Daemon> RunnerDaemon(const std::string& name, const std::string& description = "") {
    std::string xml = RunnerDefinition(name);
    if (!description.empty()) {
        const std::string standard = "Sleeps for the server tests.";
        xml.replace(xml.find(standard), standard.size(), description);
    }
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    EXPECT_TRUE(daemon->LoadFromSource(SerializableObject::ToBytes(xml.c_str())));
    return daemon;
}

// The server's program folder: copies of kestrevane and sprocklet.
class ProgramFolder {
public:
    explicit ProgramFolder(const std::string& folder, bool withRunner = true) : m_folder(folder) {
        std::filesystem::create_directories(folder);
        Copy("kestrevane");
        if (withRunner) {
            Copy("sprocklet");
            SetReportAddress("http://127.0.0.1:9");
        }
    }
    std::string Folder() const { return m_folder + "/"; }
    std::string Server() const { return m_folder + "/kestrevane"; }
    std::string Runner() const { return m_folder + "/sprocklet"; }
    std::string Path(const std::string& name) const { return m_folder + "/" + name; }
    std::string Log() const { return ReadFile(Path("Logs/Kestrevane/Server.log")); }
    RunResult RunServer(const std::vector<std::string>& args) const { return Run(Server(), args, m_folder + "/run"); }
    RunResult RunRunner(const std::vector<std::string>& args) const { return Run(Runner(), args, m_folder + "/run"); }
    // Installs a runner service from RunnerDefinition with the runner copy.
    bool InstallRunner(const std::string& name) const {
        WriteFile(Path(name + ".xml"), RunnerDefinition(name));
        return RunRunner({"-i", Path(name + ".xml")}).code == 0;
    }
    // The runners report to a server at address (a closed port by default).
    void SetReportAddress(const std::string& address) const {
        WriteFile(Path("Sprocklet.cfg"),
                  "<?xml version=\"1.0\" ?><Config><ServerAddress>" + address + "</ServerAddress></Config>");
    }
    // The server's own certificate, and a configuration with one TLS binding
    // on it (port 0: any free one).
    void SetTlsPort(const std::string& address, int port) const {
        ServerFiles::CreateSelfSignedCertificate(Wide(Path("ssl.pem")), nullptr);
        WriteFile(Path("Kestrevane.cfg"), "<?xml version=\"1.0\" ?><Config><Bindings><SecureSocket><Certificate>" +
                                              Path("ssl.pem") + "</Certificate><Address>" + address +
                                              "</Address><Port>" + std::to_string(port) +
                                              "</Port></SecureSocket></Bindings></Config>");
    }
    // The port the server listens on, from its log line "Listening on
    // ADDRESS:PORT"; 0 until it is there.
    int ListeningPort() const {
        std::string log = Log();
        size_t at = log.rfind("Listening on ");
        if (at == std::string::npos) return 0;
        size_t colon = log.find(':', at);
        return colon == std::string::npos ? 0 : atoi(log.c_str() + colon + 1);
    }
    // Every line of the access logs.
    std::string AccessLog() const {
        // The server writes its access log in batches, at least every
        // 0.25 s: the lines of the calls answered before this are there
        // once that has passed.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::string all;
        std::error_code error;
        for (auto& entry : std::filesystem::directory_iterator(Path("Logs/Kestrevane/Web"), error))
            all += ReadFile(entry.path().string());
        return all;
    }
    // A server configuration with one plain binding on port (0: any free one).
    void SetPlainPort(int port, const std::string& address = "127.0.0.1") const {
        WriteFile(Path("Kestrevane.cfg"), "<?xml version=\"1.0\" ?><Config><Bindings><Socket><Address>" + address +
                                              "</Address><Port>" + std::to_string(port) +
                                              "</Port></Socket></Bindings></Config>");
    }

private:
    void Copy(const std::string& name) {
        std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/" + name, m_folder + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::string m_folder;
};

// An ordinary service running the test service program (not a runner).
inline Ref<CService> CreateTestService(Ref<CServiceManager> manager, const std::string& name,
                                       const std::string& mode = "", DWORD startType = SERVICE_DEMAND_START) {
    std::string image = std::string(KV_BIN_DIR) + "/kv_test_service " + name + (mode.empty() ? "" : " " + mode);
    TString<wchar_t> wideName = Wide(name), wideImage = Wide(image), display = Wide("Test " + name);
    return manager->CreateService(wideName.GetString(), display.GetString(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL, wideImage.GetString(),
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A service object whose session check lets every call in; unless told
// otherwise a "session" is recorded, so the update thread refreshes the
// registry as it does while a user is logged on.
class OpenAgentService : public AgentService {
public:
    explicit OpenAgentService(const std::string& programPath, bool sessions = true)
        : AgentService(AgentService::kServiceName, Wide(programPath).GetString()), m_recordSessions(sessions) {}
    Ref<ActiveUserAccount> Authenticate(Call, bool) override {
        Ref<ActiveUserAccount> session = new ActiveUserAccount();
        if (m_recordSessions) GetSessions()->Set(L"test-session", session);
        return session;
    }
    uint32_t SessionCount() { return GetSessions()->GetCount(); }
    // The main loop on a thread of the test's; Stop ends it.
    void StartLoop() {
        m_running = true;
        m_loop = std::thread([this] { RunServer(); });
    }
    void StopLoop() {
        m_running = false;
        if (m_loop.joinable()) m_loop.join();
    }
    ~OpenAgentService() override { StopLoop(); }

private:
    std::thread m_loop;
    bool m_recordSessions;
};

// Runs a scenario of rpc_client.py (Debian's Python); the exit code and output.
inline RunResult RunClient(const std::string& scratch, const std::vector<std::string>& args) {
    std::vector<std::string> all = {std::string(KV_TEST_SOURCE_DIR) + "/server/rpc_client.py"};
    all.insert(all.end(), args.begin(), args.end());
    return Run("/usr/bin/python3", all, scratch);
}

// A temporary root with its own service manager, the server's program folder
// in it, and the service object a test may run there.
class ServerFixture : public ::testing::Test {
protected:
    using Call = IXmlRpcPrototypes::Call;
    using Reply = IXmlRpcPrototypes::Reply;

    void SetUp() override {
        ASSERT_TRUE(scm.Start());
        ASSERT_TRUE(manager->Open(nullptr, SC_MANAGER_ALL_ACCESS));
    }
    void TearDown() override {
        if (service) service->StopLoop();
        service = Ref<OpenAgentService>();
        scm.Stop();
    }

    // Runs the server's main loop on the program folder (with sessions, so
    // the registry refreshes); the port it listens on once it is up, 0 when
    // it does not come up.
    int StartServer(bool sessions = true) {
        service = new OpenAgentService(program.Server(), sessions);
        service->StartLoop();
        int port = 0;
        WaitFor([&] {
            return program.Log().find("Up and running") != std::string::npos && (port = program.ListeningPort()) != 0;
        });
        return port;
    }
    // The names that GetDaemons lists, filtered.
    std::vector<std::string> Names(const TStrings<wchar_t>& filter = TStrings<wchar_t>()) {
        std::vector<std::string> names;
        auto list = service->GetDaemons(Call(), Reply(), L"any-host", filter);
        for (uint32_t i = 0; i < list->GetCount(); ++i) names.push_back(Narrow((*list)[i]->GetName()));
        return names;
    }

    TempRoot root;
    ScmDaemon scm;
    Ref<CServiceManager> manager = new CServiceManager();
    ProgramFolder program{root / "bin"};
    Ref<OpenAgentService> service;
};

}  // namespace server_test
