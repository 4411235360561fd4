// The registry's reports, registrations' ends and controls on their own,
// without a server: another computer reports on and removes only what it
// registered itself, within the size an entry may take; on this computer
// only the service's own runner reports, a service stays while the service
// manager (our own, on a temporary root) knows it, and the controls find
// the service or fail with the fault of a missing one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/service/ServiceRegistry.h"
#include "tests/server/CallFrom.h"
#include "tests/server/ServerSupport.h"

using namespace server_test;

namespace {

// A runner's report whose main process has the id given (and, with
// padding, a name that long).
Ref<Kestrevane::DaemonStatus> Status(uint32_t pid, size_t padding = 0) {
    Ref<Kestrevane::DaemonStatus> status = new Kestrevane::DaemonStatus();
    status->SetMain(new Kestrevane::ProcessStatus());
    status->GetMain()->ProcessId = pid;
    status->GetMain()->Name = Wide(std::string(padding, 'x'));
    return status;
}

uint32_t ListedPid(Ref<DaemonInstance> instance) {
    Ref<Kestrevane::DaemonStatus> status = instance ? instance->GetStatus() : Ref<Kestrevane::DaemonStatus>();
    return status && status->GetMain() ? status->GetMain()->ProcessId : 0;
}

std::vector<std::string> Servers(ServiceRegistry& registry) {
    std::vector<std::string> keys;
    for (const TString<wchar_t>& key : registry.GetServers()->Keys()) keys.push_back(Narrow(key));
    return keys;
}

// The fault code a call throws, or 0 when it throws none.
template <class Call>
int FaultOf(Call call) {
    try {
        call();
    } catch (Ref<Net::XMLRPC::Exception>& fault) {
        return fault->GetFaultCode();
    }
    return 0;
}

TEST(ServiceReports, AnotherComputerReportsOnlyOnWhatItRegisteredWithinTheEntrySize) {
    Ref<Kestrevane::Config> config = new Kestrevane::Config();
    ServiceRegistry registry([&] { return config; });
    Ref<Net::XMLRPC::Request> there = CallFrom("10.1.2.3"), third = CallFrom("10.1.2.4");
    registry.AddDaemon(there, RunnerDaemon("far"), {});
    Ref<DaemonInstance> far = registry.GetServer(L"10.1.2.3", false)->Find(L"far");
    ASSERT_TRUE(far);
    // The entry may take its definition and 1,000 bytes of report.
    config->ReportEntryBytes = far->GetDefinitionBytes() + 1000;
    far->SetReportedAt(0);

    registry.TakeReport(there, L"far", Status(4242));
    EXPECT_EQ(ListedPid(far), 4242u);
    // The report keeps the entry alive.
    EXPECT_NE(far->GetReportedAt(), 0u);

    far->SetReportedAt(0);
    struct Row {
        const char* what;
        Ref<Net::XMLRPC::Request> call;
        const wchar_t* name;
        Ref<Kestrevane::DaemonStatus> status;
    } refused[] = {
        {"over the entry's size", there, L"far", Status(1, 2000)},
        {"from a computer that did not register it", third, L"far", Status(2)},
        {"from this computer", ServiceRegistry::Call(), L"far", Status(3)},
        {"on a name never registered", there, L"near", Status(4)},
        {"without a status", there, L"far", Ref<Kestrevane::DaemonStatus>()},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.what);
        registry.TakeReport(row.call, row.name, row.status);
        EXPECT_EQ(ListedPid(far), 4242u);
        EXPECT_EQ(far->GetReportedAt(), 0u);
    }
    EXPECT_EQ(Servers(registry), std::vector<std::string>{"10.1.2.3"});
}

TEST(ServiceReports, AnotherComputerUnregistersOnlyItsOwnEntries) {
    ServiceRegistry registry([] { return Ref<Kestrevane::Config>(); });
    Ref<Net::XMLRPC::Request> there = CallFrom("10.1.2.3"), third = CallFrom("10.1.2.4");
    for (const char* name : {"a", "b"}) registry.AddDaemon(there, RunnerDaemon(name), {});
    registry.AddDaemon(third, RunnerDaemon("a"), {});

    // The third computer's "a" goes, and its table with it; the first's stays.
    registry.Unregister(third, RunnerDaemon("a"));
    EXPECT_EQ(Servers(registry), std::vector<std::string>{"10.1.2.3"});
    EXPECT_TRUE(registry.GetServer(L"10.1.2.3", false)->Find(L"a"));
    // Nothing from this computer, nor without a definition, reaches it.
    registry.Unregister(ServiceRegistry::Call(), RunnerDaemon("a"));
    registry.Unregister(there, Ref<Sprocklet::Daemon>());
    EXPECT_EQ(registry.GetServer(L"10.1.2.3", false)->GetCount(), 2u);

    registry.Unregister(there, RunnerDaemon("a"));
    EXPECT_FALSE(registry.GetServer(L"10.1.2.3", false)->Find(L"a"));
    EXPECT_TRUE(registry.GetServer(L"10.1.2.3", false)->Find(L"b"));
    registry.Unregister(there, RunnerDaemon("b"));
    EXPECT_TRUE(Servers(registry).empty());
}

class ServiceReportsLocal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scm.Start());
        ASSERT_TRUE(manager->Open(nullptr, SC_MANAGER_ALL_ACCESS));
        ASSERT_TRUE(CreateTestService(manager, "rep-one"));
        registry = std::make_unique<ServiceRegistry>([] { return Ref<Kestrevane::Config>(); });
        registry->AddDaemon(ServiceRegistry::Call(), RunnerDaemon("rep-one"), {});
        local = registry->GetServer(ServiceRegistry::kLocalKey, false);
        ASSERT_TRUE(local);
        one = local->Find(L"rep-one");
        ASSERT_TRUE(one && one->GetService());
    }
    void TearDown() override {
        one = Ref<DaemonInstance>();
        local = Ref<ServiceRegistry::DaemonTable>();
        registry.reset();
        scm.Stop();
    }

    TempRoot root;
    ScmDaemon scm;
    Ref<CServiceManager> manager = new CServiceManager();
    std::unique_ptr<ServiceRegistry> registry;
    Ref<ServiceRegistry::DaemonTable> local;
    Ref<DaemonInstance> one;
};

TEST_F(ServiceReportsLocal, OnlyTheServicesOwnRunnerReportsOnIt) {
    // A connection from this computer that is not held by the service's
    // process is nobody's runner; a call made inside the server is trusted.
    Ref<Net::XMLRPC::Request> neighbour = CallFrom("127.0.0.1");
    EXPECT_FALSE(ServiceRegistry::IsFromServiceProcess(neighbour, one));
    EXPECT_TRUE(ServiceRegistry::IsFromServiceProcess(ServiceRegistry::Call(), one));
    registry->TakeReport(neighbour, L"rep-one", Status(4242));
    EXPECT_EQ(ListedPid(one), 0u);
    registry->TakeReport(ServiceRegistry::Call(), L"rep-one", Status(4242));
    EXPECT_EQ(ListedPid(one), 4242u);
    // A service of this computer the service manager does not know is not
    // reported on.
    registry->TakeReport(ServiceRegistry::Call(), L"stranger", Status(1));
    EXPECT_FALSE(local->Find(L"stranger"));
}

// The runner's first report can come before the registry's next refresh of
// the states: the service is then never listed as stopped beside the live
// processes of its report (scripts/run.sh's first listing showed that, state
// 1 with the runner's and its program's process ids).
TEST_F(ServiceReportsLocal, AServiceJustStartedIsNeverListedStoppedBesideItsReport) {
    one->UpdateStatus();
    ASSERT_EQ(one->GetStatus()->GetState(), static_cast<uint32_t>(SERVICE_STOPPED));
    Ref<CService> handle = manager->OpenService(L"rep-one", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(handle && handle->Start(0, nullptr)) << GetLastError();
    uint32_t pid = 0;
    ASSERT_TRUE(WaitFor([&] {
        auto st = handle->QueryStatus();
        pid = st && st->Get()->dwCurrentState == SERVICE_RUNNING ? st->Get()->dwProcessId : 0;
        return pid != 0;
    }));
    // The report of the service's process, before any refresh, as a runner
    // of an earlier version writes it (no program states): taken and listed
    // as it came.
    std::string text = "<DaemonStatus State=\"0\"><Main Name=\"rep-one\" ProcessId=\"" + std::to_string(pid) +
                       "\" Memory=\"12\"/><Children><ProcessStatus Name=\"\" ProcessId=\"" + std::to_string(pid + 1) +
                       "\" Memory=\"34\"/></Children></DaemonStatus>";
    Ref<Kestrevane::DaemonStatus> report = Ref<Kestrevane::DaemonStatus>::CastFrom(SerializableObject::LoadFromBuffer(
        text.data(), static_cast<uint32_t>(text.size()), new Kestrevane::DaemonStatus()));
    ASSERT_TRUE(report);
    registry->TakeReport(ServiceRegistry::Call(), L"rep-one", report);
    Ref<Kestrevane::DaemonStatus> listed = one->GetStatus();
    EXPECT_EQ(listed->GetState(), static_cast<uint32_t>(SERVICE_RUNNING));
    EXPECT_EQ(ListedPid(one), pid);
    ASSERT_EQ(listed->GetChildren()->GetCount(), 1u);
    EXPECT_EQ(listed->ItemAt(0)->ProcessId, pid + 1);
    EXPECT_EQ(listed->ItemAt(0)->Memory, 34u);
    std::string xml = SerializableObject::SaveToString(listed.Get(), true).GetString();
    EXPECT_NE(xml.find("ProcessId=\"" + std::to_string(pid + 1) + "\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("ProgramState"), std::string::npos) << xml;
    handle->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000);
}

TEST_F(ServiceReportsLocal, TheControlsFindTheServiceOrFailWith1060) {
    DaemonInstance* seen = nullptr;
    Ref<Kestrevane::DaemonStatus> answer = new Kestrevane::DaemonStatus();
    Ref<Kestrevane::DaemonStatus> given = registry->Control(L"rep-one", [&](DaemonInstance* instance) {
        seen = instance;
        return answer;
    });
    EXPECT_EQ(seen, one.Get());
    EXPECT_EQ(given.Get(), answer.Get());
    EXPECT_EQ(registry->FindLocal(L"rep-one").Get(), one.Get());

    bool ran = false;
    EXPECT_EQ(FaultOf([&] {
                  registry->Control(L"stranger", [&](DaemonInstance*) {
                      ran = true;
                      return answer;
                  });
              }),
              1060);
    EXPECT_FALSE(ran);
    EXPECT_EQ(FaultOf([&] { registry->FindLocal(L"stranger"); }), 1060);
    // Another computer's service is not this computer's to control.
    registry->AddDaemon(CallFrom("10.1.2.3"), RunnerDaemon("far"), {});
    EXPECT_EQ(FaultOf([&] { registry->FindLocal(L"far"); }), 1060);
}

TEST_F(ServiceReportsLocal, AServiceOfThisComputerStaysWhileTheServiceManagerKnowsIt) {
    registry->Unregister(ServiceRegistry::Call(), RunnerDaemon("rep-one"));
    registry->Unregister(CallFrom("127.0.0.1"), RunnerDaemon("rep-one"));
    EXPECT_EQ(local->Find(L"rep-one").Get(), one.Get());

    // Deleted from the service manager, it goes with the next unregistration
    // (the registry's handle is let go first, or the service manager would
    // keep the service until it closes).
    one->SetService(Ref<CService>());
    Ref<CService> handle = manager->OpenService(L"rep-one", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(manager->DeleteService(handle));
    handle = Ref<CService>();
    registry->Unregister(CallFrom("127.0.0.1"), RunnerDaemon("rep-one"));
    EXPECT_FALSE(local->Find(L"rep-one"));
}

}  // namespace
