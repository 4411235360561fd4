// The registry of managed services on its own, without a server: who a
// caller is, other computers' reports in their own capped tables until they
// stop, and this computer's services as the service manager (our own, on a
// temporary root) defines them, added by name, looked up and dropped once
// the service manager no longer knows them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/service/ServiceRegistry.h"
#include "tests/server/CallFrom.h"
#include "tests/server/ServerSupport.h"

using namespace server_test;

namespace {

std::vector<std::string> NamesIn(Ref<ServiceRegistry::DaemonTable> table) {
    std::vector<std::string> names;
    if (table)
        for (const TString<wchar_t>& key : table->Keys()) names.push_back(Narrow(key));
    return names;
}

std::vector<std::string> Servers(ServiceRegistry& registry) {
    std::vector<std::string> keys;
    for (const TString<wchar_t>& key : registry.GetServers()->Keys()) keys.push_back(Narrow(key));
    return keys;
}

TEST(ServiceRegistry, TheCallerKeyNamesTheComputerACallComesFrom) {
    struct Row {
        const char* peer;
        const char* key;
    } rows[] = {
        {"10.1.2.3", "10.1.2.3"},
        {"192.168.77.5", "192.168.77.5"},
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.1.1", "127.0.0.1"},  // the host name's address on Debian
        {"127.45.6.7", "127.0.0.1"},
        {"", "0.0.0.0"},  // a peer that cannot be told is nobody's, not this computer
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.peer);
        EXPECT_EQ(Narrow(ServiceRegistry::CallerKey(CallFrom(row.peer))), row.key);
    }
    // A call made inside the server is this computer's.
    EXPECT_EQ(Narrow(ServiceRegistry::CallerKey(ServiceRegistry::Call())), "127.0.0.1");
}

TEST(ServiceRegistry, AnotherComputersReportsGoIntoItsOwnCappedTableUntilTheyStop) {
    Ref<Kestrevane::Config> config = new Kestrevane::Config();
    config->ReportHostEntries = 2;
    config->ReportEntryBytes =
        SerializableObject::SaveToString(RunnerDaemon("a").Get(), true).GetLength() + 64;
    ServiceRegistry registry([&] { return config; });
    Ref<Net::XMLRPC::Request> there = CallFrom("10.1.2.3"), third = CallFrom("10.1.2.4");

    for (const char* name : {"a", "b", "c"}) registry.AddDaemon(there, RunnerDaemon(name), Ref<CService>());
    // The third is over the cap; one already there may be reported again.
    EXPECT_EQ(NamesIn(registry.GetServer(L"10.1.2.3", false)), (std::vector<std::string>{"a", "b"}));
    registry.AddDaemon(there, RunnerDaemon("b"), Ref<CService>());
    EXPECT_EQ(NamesIn(registry.GetServer(L"10.1.2.3", false)), (std::vector<std::string>{"a", "b"}));
    Ref<DaemonInstance> a = registry.GetServer(L"10.1.2.3", false)->Find(L"a");
    ASSERT_TRUE(a);
    EXPECT_EQ(Narrow(a->GetOwner()), "10.1.2.3");
    EXPECT_FALSE(a->GetService());

    // A definition over the size each entry may take is not listed, and its
    // computer gets no table; nor does an empty one.
    registry.AddDaemon(third, RunnerDaemon("big", std::string(200, 'x')), Ref<CService>());
    registry.AddDaemon(third, Ref<Sprocklet::Daemon>(), Ref<CService>());
    EXPECT_EQ(Servers(registry), std::vector<std::string>{"10.1.2.3"});
    // Another computer's report never reaches this computer's table, which
    // a look-up by any other name gives (none made here).
    EXPECT_FALSE(registry.GetServer(L"10.1.2.4", false));
    EXPECT_FALSE(registry.GetServer(ServiceRegistry::kLocalKey, false));

    // A peer that cannot be told has a table of its own too.
    registry.AddDaemon(CallFrom(""), RunnerDaemon("lost"), Ref<CService>());
    EXPECT_EQ(Servers(registry), (std::vector<std::string>{"0.0.0.0", "10.1.2.3"}));

    // While reports come they stay; once they have stopped for the
    // configured time, the entries go, and the tables with them.
    registry.ExpireRemoteDaemons();
    EXPECT_EQ(Servers(registry).size(), 2u);
    config->ReportLifetime = 0;
    EXPECT_TRUE(WaitFor([&] {
        registry.ExpireRemoteDaemons();
        return Servers(registry).empty();
    }));

    // Reset starts from empty.
    registry.AddDaemon(there, RunnerDaemon("a"), Ref<CService>());
    registry.Reset();
    EXPECT_TRUE(Servers(registry).empty());
}

class ServiceRegistryLocal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scm.Start());
        ASSERT_TRUE(manager->Open(nullptr, SC_MANAGER_ALL_ACCESS));
    }
    void TearDown() override { scm.Stop(); }

    TempRoot root;
    ScmDaemon scm;
    Ref<CServiceManager> manager = new CServiceManager();
};

// The listing's reload and the refresh thread enumerate through one manager
// at once; the first of them to find its buffer short grows the hint for the
// next one while the other reads it. Both get every service (and the
// ThreadSanitizer build finds no race).
TEST_F(ServiceRegistryLocal, TwoThreadsEnumerateThroughOneManagerAtOnce) {
    // Long names: a list past the first buffer's 16 KB, so the hint grows.
    const std::string stem(60, 'e');
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(CreateTestService(manager, stem + std::to_string(i)));
    std::vector<CServiceManager::ServiceStatusEntry> alone;
    {
        CServiceManager other;
        ASSERT_TRUE(other.Open(nullptr, SC_MANAGER_ALL_ACCESS));
        ASSERT_TRUE(other.EnumServicesStatus(SERVICE_TYPE_ALL, &alone));
    }
    ASSERT_GE(alone.size(), 100u);
    size_t counts[2] = {0, 0};
    bool enumerated[2] = {false, false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            std::vector<CServiceManager::ServiceStatusEntry> entries;
            enumerated[t] = manager->EnumServicesStatus(SERVICE_TYPE_ALL, &entries);
            counts[t] = entries.size();
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 2; ++t) {
        EXPECT_TRUE(enumerated[t]);
        EXPECT_EQ(counts[t], alone.size());
    }
}

TEST_F(ServiceRegistryLocal, ThisComputersServicesAreTheServiceManagersAndGoWithThem) {
    ServiceRegistry registry([] { return Ref<Kestrevane::Config>(); });
    ASSERT_TRUE(CreateTestService(manager, "reg-one"));
    ASSERT_TRUE(registry.GetServiceManager());

    // Nothing is refreshed before this computer's table exists; a
    // registration without a definition makes it.
    registry.RefreshDaemons();
    EXPECT_FALSE(registry.GetServer(ServiceRegistry::kLocalKey, false));
    registry.AddDaemon(ServiceRegistry::Call(), Ref<Sprocklet::Daemon>(), Ref<CService>());
    Ref<ServiceRegistry::DaemonTable> local = registry.GetServer(ServiceRegistry::kLocalKey, false);
    ASSERT_TRUE(local);
    // Every name but another computer's address means this computer.
    EXPECT_EQ(registry.GetServer(L"localhost", false), local);
    EXPECT_EQ(registry.GetServer(L"", false), local);

    // A caller on this computer only names the service: what is listed is
    // the service manager's definition, not what was sent. A name the
    // service manager does not know is not listed.
    registry.AddDaemon(CallFrom("127.0.0.1"), RunnerDaemon("reg-one", "sent by the caller"), Ref<CService>());
    registry.AddDaemon(ServiceRegistry::Call(), RunnerDaemon("stranger"), Ref<CService>());
    EXPECT_EQ(NamesIn(local), std::vector<std::string>{"reg-one"});
    Ref<DaemonInstance> one = local->Find(L"reg-one");
    ASSERT_TRUE(one && one->GetService());
    std::string listed = SerializableObject::SaveToString(one->GetDaemon().Get(), true).GetString();
    EXPECT_EQ(listed.find("sent by the caller"), std::string::npos);
    EXPECT_NE(listed.find("Test reg-one"), std::string::npos);
    // The same definition again keeps its instance.
    registry.AddDaemon(ServiceRegistry::Call(), RunnerDaemon("reg-one"), Ref<CService>());
    EXPECT_EQ(local->Find(L"reg-one").Get(), one.Get());

    // Deleted from the service manager, it is dropped within six refreshes.
    Ref<CService> handle = manager->OpenService(L"reg-one", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(manager->DeleteService(handle));
    handle = Ref<CService>();
    one = Ref<DaemonInstance>();
    for (int i = 0; i < 6; ++i) registry.RefreshDaemons();
    EXPECT_TRUE(NamesIn(local).empty());
}

}  // namespace
