// The central server while runner services are installed and removed outside
// it (the runner's "-i" and "-u" on the service manager of a temporary root),
// with outside clients (Python's xmlrpc.client, tests/server/outside_client.py)
// asking for the list and each service's status all the while:
// - a service removed outside leaves the manager and every list, also when
//   another process held it while it was marked for deletion and the
//   server read every service again meanwhile; its name can be installed
//   again as soon as it has left;
// - a listing never shows a runner service half-installed (made by the
//   manager, its definition not stored yet);
// - the status query and every control find a service right after its
//   install, and no longer right after its removal, as a listing does.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ServerSupport.h"
#include "platform/registry.h"

using namespace server_test;

namespace {

class OutsideChangesTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        program.SetPlainPort(0);
    }
    void TearDown() override {
        StopWatching();
        ServerFixture::TearDown();
    }

    std::string Url(int port) const { return "http://127.0.0.1:" + std::to_string(port) + "/xmlrpc/kestrevane/"; }
    static std::string Script() { return std::string(KV_TEST_SOURCE_DIR) + "/server/outside_client.py"; }

    // Outside clients watching the services named prefix... until
    // StopWatching (see outside_client.py, "watch").
    void Watch(int port, const std::string& prefix, int clients) {
        m_stopFile = root / "stop-watching";
        std::vector<std::string> args = {Script(), "watch", Url(port), prefix, m_stopFile, std::to_string(clients)};
        std::string scratch = root / "watch";
        m_watcher = std::thread([this, args, scratch] { m_watched = RunProgram("/usr/bin/python3", args, scratch, 180000); });
    }
    RunResult StopWatching() {
        if (m_watcher.joinable()) {
            WriteFile(m_stopFile, "");
            m_watcher.join();
        }
        return m_watched;
    }

    // The service manager no longer knows the service (1060), as opposed to
    // knowing it marked for deletion (1072).
    bool GoneFromManager(const std::string& name) {
        SetLastError(0);
        Ref<CService> probe = manager->OpenService(Wide(name).GetString(), SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS);
        return !probe && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    }
    bool Listed(const std::string& name) {
        for (const std::string& listed : Names())
            if (listed == name) return true;
        return false;
    }
    // A value outside the services' keys: the next reload reads every
    // service again, not only those whose keys changed.
    static bool ChangeElsewhere(DWORD value) {
        HKEY key = nullptr;
        bool done = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Elsewhere", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    &key, nullptr) == ERROR_SUCCESS &&
                    RegSetValueExW(key, L"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), sizeof value) ==
                        ERROR_SUCCESS;
        if (key) RegCloseKey(key);
        return done;
    }

private:
    std::thread m_watcher;
    std::string m_stopFile;
    RunResult m_watched;
};

}  // namespace

// Twelve services removed outside one after the other while three clients
// ask for the list and each service's status; every third is held by
// another process while it is marked for deletion, and meanwhile a change
// elsewhere in the registry has the server read every service again (which
// opened it anew and kept it for good). Each leaves the manager once its
// holder lets go, its name is installed again at once, and no list names
// any of them in the end.
TEST_F(OutsideChangesTest, AServiceRemovedOutsideLeavesTheManagerAndEveryListWhileClientsAsk) {
    const int kServices = 12;
    for (int i = 0; i < kServices; ++i) ASSERT_TRUE(program.InstallRunner("gone-" + std::to_string(i)));
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    Watch(port, "gone-", 3);
    for (int i = 0; i < kServices; ++i) {
        std::string name = "gone-" + std::to_string(i);
        SCOPED_TRACE(name);
        ASSERT_TRUE(WaitFor([&] { return Listed(name); }, 10000));
        bool held = i % 3 == 0;
        Ref<CService> holder;
        if (held) holder = manager->OpenService(Wide(name).GetString(), SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS);
        ASSERT_EQ(held, static_cast<bool>(holder));
        RunResult removed = program.RunRunner({"-u", program.Path(name + ".xml")});
        ASSERT_EQ(removed.code, 0) << removed.out << removed.err;
        if (held) {
            // The mark is seen; then every service is read again while the
            // other process still holds this one.
            EXPECT_FALSE(Listed(name));
            ASSERT_TRUE(ChangeElsewhere(static_cast<DWORD>(i)));
            EXPECT_FALSE(Listed(name));
            holder = Ref<CService>();
        }
        EXPECT_TRUE(WaitFor([&] { return GoneFromManager(name); }, 10000)) << program.Log();
        // The name is free again.
        RunResult again = program.RunRunner({"-i", program.Path(name + ".xml")});
        EXPECT_EQ(again.code, 0) << again.out << again.err;
        removed = program.RunRunner({"-u", program.Path(name + ".xml")});
        EXPECT_EQ(removed.code, 0) << removed.out << removed.err;
        EXPECT_TRUE(WaitFor([&] { return GoneFromManager(name); }, 10000));
    }
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const std::string& name : Names())
                if (name.rfind("gone-", 0) == 0) return false;
            return true;
        },
        10000));
    RunResult watched = StopWatching();
    EXPECT_EQ(watched.code, 0) << watched.out << watched.err;
    EXPECT_NE(watched.out.find("ok"), std::string::npos) << watched.out << watched.err;
    printf("%s", watched.out.c_str());
}

// A runner service is installed and removed again and again while four
// clients list every service: an entry is either absent or whole (its
// stored description and program, the runner's type), never the plain
// service the manager holds before the definition is stored.
TEST_F(OutsideChangesTest, ListingsShowARunnerServiceOnlyWholeWhileItIsInstalledAndRemovedInALoop) {
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    Watch(port, "churn-", 4);
    for (int cycle = 0; cycle < 30; ++cycle) {
        std::string name = "churn-" + std::to_string(cycle % 3);
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(program.InstallRunner(name));
        RunResult removed = program.RunRunner({"-u", program.Path(name + ".xml")});
        ASSERT_EQ(removed.code, 0) << removed.out << removed.err;
        // Used again two turns later: gone from the manager by then.
        ASSERT_TRUE(WaitFor([&] { return GoneFromManager(name); }, 10000));
    }
    RunResult watched = StopWatching();
    EXPECT_EQ(watched.code, 0) << watched.out << watched.err;
    EXPECT_NE(watched.out.find("ok"), std::string::npos) << watched.out << watched.err;
    printf("%s", watched.out.c_str());
}

// The step of an install that the loop above meets by chance, held still: the
// manager holds the runner's service, its definition is not stored yet. The
// listings and the status query leave it out; once the definition is stored
// it is listed whole.
TEST_F(OutsideChangesTest, ARunnerServiceIsListedOnlyOnceItsDefinitionIsStored) {
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    // As the install leaves it before its last step: made, described and
    // given its recovery, its definition not stored yet.
    Ref<Sprocklet::Daemon> daemon = RunnerDaemon("half-made");
    std::string image = "\"" + program.Runner() + "\" -r \"half-made\"";
    Ref<CService> made = manager->CreateService(L"half-made", L"Runner half-made", SERVICE_ALL_ACCESS,
                                                SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                                Wide(image).GetString(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(made);
    ASSERT_TRUE(daemon->ConfigureService(made));
    made = Ref<CService>();
    EXPECT_FALSE(Listed("half-made"));
    auto pairs = service->GetDaemonsWithStatus(Call(), Reply(), L"", TStrings<wchar_t>());
    for (uint32_t i = 0; i < pairs->GetCount(); ++i)
        EXPECT_NE(Narrow((*pairs)[i]->GetDaemon()->GetName()), "half-made");
    EXPECT_EQ(service->GetDaemonStatus(Call(), Reply(), L"", Filter({"half-made"}))->GetCount(), 0u);

    ASSERT_TRUE(daemon->SaveToRegistry());
    pairs = service->GetDaemonsWithStatus(Call(), Reply(), L"", Filter({"half-made"}));
    ASSERT_EQ(pairs->GetCount(), 1u);
    Ref<Sprocklet::Daemon> listed = (*pairs)[0]->GetDaemon();
    EXPECT_TRUE(listed->IsManagedService());
    EXPECT_EQ(Narrow(listed->GetDefinition()->GetSettings()->GetDescription()), "Sleeps for the server tests.");
    EXPECT_EQ(listed->GetDefinition()->GetPrograms()->GetCount(), 1u);
    EXPECT_EQ(service->GetDaemonStatus(Call(), Reply(), L"", Filter({"half-made"}))->GetCount(), 1u);
}

// Each control and the status query, asked by an outside client right after
// the runner's install and again right after its removal.
TEST_F(OutsideChangesTest, ControlsAndTheStatusFindAServiceRightAfterItsInstallAndNotAfterItsRemoval) {
    for (const char* what : {"status", "start", "stop", "pause", "resume", "restart", "remove"}) {
        std::string name = std::string("ctl-") + what;
        WriteFile(program.Path(name + ".xml"), RunnerDefinition(name));
    }
    int port = StartServer();
    ASSERT_NE(port, 0) << program.Log();
    RunResult client = RunProgram("/usr/bin/python3", {Script(), "controls", Url(port), program.Runner(), program.Folder()},
                                  root / "controls", 180000);
    EXPECT_EQ(client.code, 0) << client.out << client.err << program.Log();
    EXPECT_NE(client.out.find("ok"), std::string::npos) << client.out;
}
