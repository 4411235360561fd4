// The central server's service methods on a real service manager of a
// temporary root, called as the dispatcher calls them (through
// IXmlRpcPrototypes, the session check letting every call in): the listings
// and their filters, the controls with their Windows fault codes, the
// runners' reports, installing, updating and removing a runner service, and
// replacing the configuration.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ServerSupport.h"
#include "net/http/HttpError.h"
#include "net/xmlrpc/Encoding.h"
#include "platform/registry.h"
#include "platform/scm_protocol.h"
#include "server/service/ServerFiles.h"

using namespace server_test;

namespace {

// The fault code a call throws, or 0 when it throws none.
template <class Fn>
int FaultOf(Fn fn, std::string* text = nullptr) {
    try {
        fn();
    } catch (Ref<Net::XMLRPC::Exception>& fault) {
        if (text) *text = Narrow(fault->GetFaultString());
        return fault->GetFaultCode();
    }
    return 0;
}

class ServiceMethodsTest : public ServerFixture {
protected:
    void SetUp() override {
        ScmDaemon::SetPipeTimeout(10000);
        ServerFixture::SetUp();
    }

    // The service object over the program folder, with its local entry and
    // the service list loaded (no main loop).
    void StartService() {
        service = new OpenAgentService(program.Server());
        service->RegisterDaemon(Call(), Reply(), Ref<Sprocklet::Daemon>());
        service->RefreshDaemons();
    }

    Ref<Kestrevane::DaemonStatus> StatusOf(const std::string& name) {
        auto list = service->GetDaemonStatus(Call(), Reply(), L"", Filter({name.c_str()}));
        return list->GetCount() == 1 ? (*list)[0] : Ref<Kestrevane::DaemonStatus>();
    }
    std::string Trace(const std::string& name) { return ReadFile(root / ("trace-" + name + ".txt")); }
    void SetStartParameters(const std::string& name, const std::wstring& text) {
        HKEY key = nullptr;
        std::wstring path =
            L"SYSTEM\\CurrentControlSet\\Services\\" + std::wstring(Wide(name).GetString()) + L"\\Parameters";
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegSetValueExW(key, L"SvcStartupParameters", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
};

}  // namespace

TEST_F(ServiceMethodsTest, ListingsAndTheirFilters) {
    ASSERT_TRUE(program.InstallRunner("runner-one"));
    Ref<CService> ordinary = CreateTestService(manager, "ordinary-svc");
    ASSERT_TRUE(ordinary);
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 2000}, {SC_ACTION_NONE, 0}};
    ASSERT_TRUE(ordinary->SetFailureActions(600, L"", L"", 2, actions));
    ASSERT_TRUE(CreateTestService(manager, "SPKVS"));
    StartService();

    struct Row {
        TStrings<wchar_t> filter;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {Filter({}), {"SPKVS", "ordinary-svc", "runner-one"}},
        {Filter({"TYPE=SPROCKLET"}), {"runner-one"}},
        {Filter({"type=own_process"}), {"SPKVS", "ordinary-svc"}},
        {Filter({"ordinary-svc"}), {"ordinary-svc"}},
        {Filter({"ORDINARY-SVC"}), {}},
        {Filter({"ordinary-svc", "TYPE=SPROCKLET"}), {"ordinary-svc", "runner-one"}},
        {Filter({"TYPE=KERNEL_DRIVER", "TYPE=FILESYSTEM_DRIVER", "TYPE=SHARE_PROCESS"}), {}},
        {Filter({"no-such-thing"}), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.filter.GetCount() ? Narrow(row.filter[0]) : "(empty)");
        EXPECT_EQ(Names(row.filter), row.names);
    }

    // An ordinary service carries its command line and its recovery mapping;
    // a runner its stored programs; the server's own its type.
    auto pairs = service->GetDaemonsWithStatus(Call(), Reply(), L"", Filter({}));
    ASSERT_EQ(pairs->GetCount(), 3u);
    std::string server = SerializableObject::SaveToString((*pairs)[0].Get(), true).GetString();
    EXPECT_NE(server.find("<Type>Kestrevane Service</Type>"), std::string::npos) << server;
    std::string plain = SerializableObject::SaveToString((*pairs)[1].Get(), true).GetString();
    EXPECT_NE(plain.find("<RestartDaemon RestartDelay=\"2000\""), std::string::npos) << plain;
    EXPECT_NE(plain.find("<IgnoreFailure"), std::string::npos) << plain;
    EXPECT_NE(plain.find("<StartupParameters>ordinary-svc</StartupParameters>"), std::string::npos) << plain;
    EXPECT_NE(plain.find("<DaemonStatus State=\"1\""), std::string::npos) << plain;
    std::string runner = SerializableObject::SaveToString((*pairs)[2].Get(), true).GetString();
    EXPECT_NE(runner.find("<Type>Sprocklet</Type>"), std::string::npos) << runner;
    EXPECT_NE(runner.find("<ProcessPath>/bin/sleep</ProcessPath>"), std::string::npos) << runner;
    EXPECT_EQ(service->GetDaemonStatus(Call(), Reply(), L"", Filter({"TYPE=SPROCKLET"}))->GetCount(), 1u);
}

// Clients polling with filters of their own each keep their listing: taken
// in turns, every filter's listing is the kept one (the same pairs and
// text) until something it shows changes; a report, or a service that goes,
// changes every listing that shows it.
TEST_F(ServiceMethodsTest, EachFilterKeepsItsListingUntilWhatItShowsChanges) {
    ASSERT_TRUE(program.InstallRunner("runner-one"));
    ASSERT_TRUE(CreateTestService(manager, "ordinary-svc"));
    StartService();
    const TStrings<wchar_t> filters[] = {Filter({}), Filter({"runner-one"}), Filter({"ordinary-svc", "TYPE=SPROCKLET"})};
    auto list = [&](const TStrings<wchar_t>& filter) {
        return service->GetDaemonsWithStatus(Call(), Reply(), L"", filter);
    };
    auto text = [](const IXmlRpcPrototypes::List<Kestrevane::DaemonWithStatus>& pairs) {
        return Net::XMLRPC::ObjectsToValue(pairs.Get())->GetText();
    };
    auto names = [](const IXmlRpcPrototypes::List<Kestrevane::DaemonWithStatus>& pairs) {
        std::string all;
        for (uint32_t i = 0; i < pairs->GetCount(); ++i) all += Narrow((*pairs)[i]->GetDaemon()->GetName()) + ";";
        return all;
    };
    std::vector<IXmlRpcPrototypes::List<Kestrevane::DaemonWithStatus>> first;
    for (const auto& filter : filters) first.push_back(list(filter));
    EXPECT_NE(names(first[0]).find("runner-one;"), std::string::npos);
    EXPECT_NE(names(first[0]).find("ordinary-svc;"), std::string::npos);
    EXPECT_EQ(names(first[1]), "runner-one;");
    EXPECT_EQ(names(first[2]), "ordinary-svc;runner-one;");
    for (int turn = 0; turn < 2; ++turn) {
        for (size_t f = 0; f < first.size(); ++f) {
            SCOPED_TRACE(f);
            auto again = list(filters[f]);
            ASSERT_EQ(again->GetCount(), first[f]->GetCount());
            EXPECT_EQ((*again)[0].Get(), (*first[f])[0].Get());
            EXPECT_EQ(text(again).GetCharacters().Get(), text(first[f]).GetCharacters().Get());
        }
    }

    Ref<Kestrevane::DaemonStatus> report = new Kestrevane::DaemonStatus();
    report->SetMain(new Kestrevane::ProcessStatus());
    report->GetMain()->ProcessId = 4242;
    service->UpdateStatus(Call(), Reply(), L"runner-one", report);
    for (size_t f = 0; f < first.size(); ++f) {
        SCOPED_TRACE(f);
        std::string now = Text(text(list(filters[f])));
        EXPECT_NE(now.find("ProcessId=&quot;4242&quot;"), std::string::npos) << now;
        EXPECT_NE(now, Text(text(first[f])));
    }

    Ref<CService> ordinary = manager->OpenService(L"ordinary-svc", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(manager->DeleteService(ordinary));
    ordinary = Ref<CService>();
    for (int i = 0; i < 6; ++i) service->RefreshDaemons();
    EXPECT_EQ(names(list(filters[0])).find("ordinary-svc"), std::string::npos);
    EXPECT_EQ(names(list(filters[2])), "runner-one;");
    EXPECT_EQ(names(list(filters[1])), "runner-one;");
}

// A runner reports every second whether or not its figures changed: a
// report that prints the same as the last keeps every listing's text (and
// so the reply's body), one that prints differently makes a new one, and
// the kept text is always what the newest report prints.
TEST_F(ServiceMethodsTest, AReportThatPrintsTheSameKeepsTheListingsText) {
    ASSERT_TRUE(program.InstallRunner("runner-one"));
    ASSERT_TRUE(CreateTestService(manager, "ordinary-svc"));
    StartService();
    const TStrings<wchar_t> filters[] = {Filter({}), Filter({"runner-one"})};
    auto text = [&](const TStrings<wchar_t>& filter) {
        auto pairs = service->GetDaemonsWithStatus(Call(), Reply(), L"", filter);
        return Net::XMLRPC::ObjectsToValue(pairs.Get())->GetText();
    };
    auto report = [&](uint32_t pid) {
        Ref<Kestrevane::DaemonStatus> status = new Kestrevane::DaemonStatus();
        status->SetMain(new Kestrevane::ProcessStatus());
        status->GetMain()->ProcessId = pid;
        service->UpdateStatus(Call(), Reply(), L"runner-one", status);
    };
    // The first listing brings the table to what the manager holds after
    // the installs (states included); the reports come after it.
    text(filters[0]);
    report(4242);
    std::vector<TString<char>> kept;
    for (const auto& filter : filters) kept.push_back(text(filter));
    for (int turn = 0; turn < 3; ++turn) {
        report(4242);
        for (size_t f = 0; f < kept.size(); ++f) {
            SCOPED_TRACE(f);
            TString<char> now = text(filters[f]);
            EXPECT_EQ(now.GetCharacters().Get(), kept[f].GetCharacters().Get()) << "turn " << turn;
            EXPECT_NE(Text(now).find("ProcessId=&quot;4242&quot;"), std::string::npos);
        }
    }
    report(4343);
    for (size_t f = 0; f < kept.size(); ++f) {
        SCOPED_TRACE(f);
        std::string now = Text(text(filters[f]));
        EXPECT_NE(now.find("ProcessId=&quot;4343&quot;"), std::string::npos) << now;
        EXPECT_EQ(now.find("ProcessId=&quot;4242&quot;"), std::string::npos) << now;
    }
    // Back to what was printed before: the text says so again.
    report(4242);
    std::string back = Text(text(filters[0]));
    EXPECT_NE(back.find("ProcessId=&quot;4242&quot;"), std::string::npos) << back;
}

TEST_F(ServiceMethodsTest, TheListingsTextIsWhatPrintingItsPairsGives) {
    // The listing keeps each service's printed parts between calls; its
    // text must stay what printing freshly made pairs gives, through
    // reports, refreshes and state changes.
    ASSERT_TRUE(program.InstallRunner("runner-one"));
    ASSERT_TRUE(CreateTestService(manager, "ordinary-svc"));
    StartService();
    auto listing = [&] {
        auto pairs = service->GetDaemonsWithStatus(Call(), Reply(), L"", Filter({}));
        return Text(Net::XMLRPC::ObjectsToValue(pairs.Get())->GetText());
    };
    auto printed = [&] {
        auto daemons = service->GetDaemons(Call(), Reply(), L"", Filter({}));
        auto statuses = service->GetDaemonStatus(Call(), Reply(), L"", Filter({}));
        ObjArray<Ref<Kestrevane::DaemonWithStatus>> pairs;
        for (uint32_t i = 0; i < daemons->GetCount() && i < statuses->GetCount(); ++i) {
            Ref<Kestrevane::DaemonWithStatus> pair = Kestrevane::DaemonWithStatus::Create();
            pair->SetDaemon((*daemons)[i]);
            pair->SetStatus((*statuses)[i]);
            pairs.Add(pair);
        }
        Net::XMLRPC::SerializableProxy<ObjArray<Ref<Kestrevane::DaemonWithStatus>>> wrapper(
            &pairs, &Net::XMLRPC::WriteObjectsArray<Kestrevane::DaemonWithStatus>, nullptr, "array");
        return Text(SerializableObject::SaveToString(&wrapper, true));
    };
    std::string first = listing();
    EXPECT_EQ(first, printed());
    EXPECT_NE(first.find("runner-one"), std::string::npos);
    EXPECT_EQ(listing(), first);

    // Reports with what escaping treats specially, one after another: each
    // is listed at once.
    const char* names[] = {"q\"uo'te <a>&b;", "&#x41; caf\xc3\xa9 \xe2\x80\x93", "line\nfeed\ttab"};
    uint32_t pid = 5000;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Ref<Kestrevane::DaemonStatus> report = new Kestrevane::DaemonStatus();
        Ref<Kestrevane::ProcessStatus> main = new Kestrevane::ProcessStatus();
        main->Name = FromUtf8(name);
        main->ProcessId = ++pid;
        report->SetMain(main);
        Ref<Kestrevane::ProcessStatus> child = new Kestrevane::ProcessStatus();
        child->Name = FromUtf8(name);
        report->Add(child);
        service->UpdateStatus(Call(), Reply(), L"runner-one", report);
        std::string text = listing();
        EXPECT_EQ(text, printed());
        EXPECT_NE(text.find("ProcessId=&quot;" + std::to_string(pid) + "&quot;"), std::string::npos);
    }

    // A start changes the state and the figures; refreshes change them again.
    ASSERT_TRUE(service->StartDaemon(Call(), Reply(), L"", L"ordinary-svc", TStrings<wchar_t>()));
    EXPECT_EQ(listing(), printed());
    service->RefreshDaemons();
    EXPECT_EQ(listing(), printed());
    EXPECT_NE(listing().find("DaemonStatus State=&quot;4&quot;"), std::string::npos);
    ASSERT_TRUE(service->StopDaemon(Call(), Reply(), L"", L"ordinary-svc"));
    service->RefreshDaemons();
    EXPECT_EQ(listing(), printed());
    EXPECT_EQ(listing().find("DaemonStatus State=&quot;4&quot;"), std::string::npos);

    // The listing's text is kept between calls for the same parts: a
    // filtered listing in between has its own text, and a listing's array
    // changed after it was made is written as what it then holds.
    std::string whole = listing();
    auto one = service->GetDaemonsWithStatus(Call(), Reply(), L"", Filter({"runner-one"}));
    ASSERT_EQ(one->GetCount(), 1u);
    std::string single = Text(Net::XMLRPC::ObjectsToValue(one.Get())->GetText());
    EXPECT_NE(single.find("runner-one"), std::string::npos);
    EXPECT_EQ(single.find("ordinary-svc"), std::string::npos);
    EXPECT_EQ(listing(), whole);
    auto changed = service->GetDaemonsWithStatus(Call(), Reply(), L"", Filter({}));
    ASSERT_GE(changed->GetCount(), 2u);
    Net::XMLRPC::SerializableProxy<ObjArray<Ref<Kestrevane::DaemonWithStatus>>> wrapper(
        changed.Get(), &Net::XMLRPC::WriteObjectsArray<Kestrevane::DaemonWithStatus>, nullptr, "array");
    auto written = [&] { return Text(Net::XMLRPC::ObjectsToValue(changed.Get())->GetText()); };
    Ref<Kestrevane::DaemonWithStatus> second = (*changed)[1];
    changed->RemoveAt(1);
    std::string shorter = written();
    EXPECT_EQ(shorter, Text(SerializableObject::SaveToString(&wrapper, true)));
    EXPECT_LT(shorter.size(), whole.size());
    changed->Add(second);
    (*changed)[0]->SetStatus(new Kestrevane::DaemonStatus());
    EXPECT_EQ(written(), Text(SerializableObject::SaveToString(&wrapper, true)));
    EXPECT_NE(written(), whole);
    EXPECT_EQ(listing(), whole);

    // Unchanged, two listings share their pairs; a service that comes or
    // goes, or a report, makes them anew.
    auto pairsOf = [&] { return service->GetDaemonsWithStatus(Call(), Reply(), L"", Filter({})); };
    auto a = pairsOf(), b = pairsOf();
    ASSERT_EQ(a->GetCount(), b->GetCount());
    EXPECT_EQ((*a)[0].Get(), (*b)[0].Get());
    ASSERT_TRUE(CreateTestService(manager, "late-svc"));
    for (int i = 0; i < 6; ++i) service->RefreshDaemons();
    std::string grown = listing();
    EXPECT_EQ(grown, printed());
    EXPECT_NE(grown.find("late-svc"), std::string::npos);
    Ref<CService> late = manager->OpenService(L"late-svc", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(manager->DeleteService(late));
    late = Ref<CService>();
    for (int i = 0; i < 6; ++i) service->RefreshDaemons();
    std::string shrunk = listing();
    EXPECT_EQ(shrunk, printed());
    EXPECT_EQ(shrunk.find("late-svc"), std::string::npos);
    auto before = pairsOf();
    Ref<Kestrevane::DaemonStatus> report = new Kestrevane::DaemonStatus();
    report->SetMain(new Kestrevane::ProcessStatus());
    report->GetMain()->ProcessId = 7777;
    service->UpdateStatus(Call(), Reply(), L"runner-one", report);
    auto after = pairsOf();
    for (uint32_t i = 0; i < after->GetCount(); ++i)
        if (Narrow((*after)[i]->GetDaemon()->GetName()) == "runner-one") {
            EXPECT_NE((*after)[i].Get(), (*before)[i].Get());
            EXPECT_EQ((*after)[i]->GetStatus()->GetMain()->ProcessId, 7777u);
        }
    EXPECT_EQ(listing(), printed());
}

TEST_F(ServiceMethodsTest, ControlsAnswerWithTheStateOrTheWindowsFault) {
    ASSERT_TRUE(CreateTestService(manager, "ctl-svc"));
    ASSERT_TRUE(CreateTestService(manager, "nopause-svc", "nopause"));
    SetStartParameters("ctl-svc", L"alpha  beta");
    StartService();

    Ref<Kestrevane::DaemonStatus> started =
        service->StartDaemon(Call(), Reply(), L"", L"ctl-svc", TStrings<wchar_t>(L"ignored words"));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->GetState(), 4u);
    ASSERT_TRUE(started->GetMain());
    uint32_t pid = started->GetMain()->ProcessId;
    EXPECT_NE(pid, 0u);
    EXPECT_EQ(Narrow(started->GetMain()->Name), "ctl-svc");
    // The definition's start parameters, split into two arguments; the
    // caller's text is not used.
    EXPECT_NE(Trace("ctl-svc").find(" alpha beta"), std::string::npos) << Trace("ctl-svc");
    EXPECT_EQ(Trace("ctl-svc").find("ignored"), std::string::npos);
    // The counters measure an ordinary service's process.
    service->RefreshDaemons();
    EXPECT_GT(StatusOf("ctl-svc")->GetMain()->Memory, 0u);

    EXPECT_EQ(service->PauseDaemon(Call(), Reply(), L"", L"ctl-svc")->GetState(), 7u);
    EXPECT_EQ(service->ResumeDaemon(Call(), Reply(), L"", L"ctl-svc")->GetState(), 4u);
    Ref<Kestrevane::DaemonStatus> restarted = service->RestartDaemon(Call(), Reply(), L"", L"ctl-svc");
    EXPECT_EQ(restarted->GetState(), 4u);
    EXPECT_NE(restarted->GetMain()->ProcessId, pid);
    EXPECT_EQ(service->StopDaemon(Call(), Reply(), L"", L"ctl-svc")->GetState(), 1u);

    std::string text;
    EXPECT_EQ(FaultOf([&] { service->StopDaemon(Call(), Reply(), L"", L"ctl-svc"); }, &text), 1062);
    EXPECT_NE(text.find("The service has not been started."), std::string::npos) << text;
    // A restart of a stopped service fails at its stop and starts nothing.
    EXPECT_EQ(FaultOf([&] { service->RestartDaemon(Call(), Reply(), L"", L"ctl-svc"); }), 1062);
    EXPECT_EQ(StatusOf("ctl-svc")->GetState(), 3u);  // the pending state stays until the next refresh
    service->RefreshDaemons();
    EXPECT_EQ(StatusOf("ctl-svc")->GetState(), 1u);

    service->StartDaemon(Call(), Reply(), L"", L"nopause-svc", TStrings<wchar_t>());
    EXPECT_EQ(FaultOf([&] { service->PauseDaemon(Call(), Reply(), L"", L"nopause-svc"); }), 1052);
    EXPECT_EQ(FaultOf([&] { service->StartDaemon(Call(), Reply(), L"", L"nopause-svc", TStrings<wchar_t>()); }), 1056);
    EXPECT_EQ(FaultOf([&] { service->StartDaemon(Call(), Reply(), L"", L"missing", TStrings<wchar_t>()); }), 1060);
    service->StopDaemon(Call(), Reply(), L"", L"nopause-svc");
}

TEST_F(ServiceMethodsTest, ReportsReachOnlyServicesTheManagerKnows) {
    ASSERT_TRUE(program.InstallRunner("runner-one"));
    StartService();

    Ref<Kestrevane::DaemonStatus> report = new Kestrevane::DaemonStatus();
    report->SetState(9);
    Ref<Kestrevane::ProcessStatus> main = new Kestrevane::ProcessStatus();
    main->Name = L"runner-one";
    main->ProcessId = 4242;
    main->Cpu = 0.25f;
    main->Memory = 2048;
    report->SetMain(main);
    Ref<Kestrevane::ProcessStatus> child = new Kestrevane::ProcessStatus();
    child->Name = L"sleeper";
    child->ProcessId = 4343;
    report->Add(child);

    service->UpdateStatus(Call(), Reply(), L"runner-one", report);
    service->UpdateStatus(Call(), Reply(), L"not-known", report);
    Ref<Kestrevane::DaemonStatus> status = StatusOf("runner-one");
    ASSERT_TRUE(status);
    // The figures are the runner's; the state stays the service manager's.
    EXPECT_EQ(status->GetState(), 1u);
    EXPECT_EQ(status->GetMain()->ProcessId, 4242u);
    EXPECT_FLOAT_EQ(status->GetMain()->Cpu, 0.25f);
    EXPECT_EQ(status->GetMain()->Memory, 2048u);
    ASSERT_EQ(status->GetChildren()->GetCount(), 1u);
    EXPECT_EQ(Narrow(status->ItemAt(0)->Name), "sleeper");
    EXPECT_EQ(Names(Filter({})), std::vector<std::string>{"runner-one"});

    // A registration of a name the service manager does not know adds
    // nothing.
    Ref<Sprocklet::Daemon> stranger = new Sprocklet::Daemon();
    std::string xml = RunnerDefinition("stranger");
    ASSERT_TRUE(stranger->LoadFromSource(SerializableObject::ToBytes(xml.c_str())));
    service->RegisterDaemon(Call(), Reply(), stranger);
    EXPECT_EQ(Names(Filter({})), std::vector<std::string>{"runner-one"});

    // The runner stops: a service the service manager still knows stays
    // listed, and later reports are still taken.
    auto daemons = service->GetDaemons(Call(), Reply(), L"", Filter({}));
    service->UnRegisterDaemon(Call(), Reply(), (*daemons)[0]);
    EXPECT_EQ(Names(Filter({})), std::vector<std::string>{"runner-one"});
    TStrings<wchar_t> servers = service->GetRegisteredServers(Call(), Reply());
    ASSERT_EQ(servers.GetCount(), 1u);
    EXPECT_EQ(Narrow(servers[0]), "127.0.0.1");
    service->RegisterDaemon(Call(), Reply(), (*daemons)[0]);
    // The report's record is the one the table holds (no copy in between),
    // which a listing since has given the manager's pid (0, stopped).
    main->ProcessId = 4242;
    service->UpdateStatus(Call(), Reply(), L"runner-one", report);
    EXPECT_EQ(StatusOf("runner-one")->GetMain()->ProcessId, 4242u);
}

TEST_F(ServiceMethodsTest, InstallUpdateAndRemoveARunnerService) {
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    ASSERT_TRUE(daemon->LoadFromSource(SerializableObject::ToBytes(RunnerDefinition("made-remotely").c_str())));

    // Without a runner program beside the server: fault 10.
    ProgramFolder bare(root / "bare", false);
    Ref<OpenAgentService> lonely = new OpenAgentService(bare.Server());
    std::string text;
    EXPECT_EQ(FaultOf([&] { lonely->InstallDaemon(Call(), Reply(), L"", daemon); }, &text), 10);
    EXPECT_NE(text.find("The environment is incorrect."), std::string::npos);
    lonely = Ref<OpenAgentService>();

    StartService();
    EXPECT_EQ(FaultOf([&] { service->InstallDaemon(Call(), Reply(), L"", Ref<Sprocklet::Daemon>()); }), 87);
    EXPECT_EQ(service->InstallDaemon(Call(), Reply(), L"", daemon), 0);
    Ref<CService> installed = manager->OpenService(L"made-remotely", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(installed);
    EXPECT_NE(Narrow(installed->GetBinaryPathName()).find(program.Runner()), std::string::npos);
    installed = Ref<CService>();
    // Registered at once, without waiting for the next load of the list.
    EXPECT_EQ(Names(Filter({"TYPE=SPROCKLET"})), std::vector<std::string>{"made-remotely"});
    // Installing it again: the service manager's fault.
    EXPECT_EQ(FaultOf([&] { service->InstallDaemon(Call(), Reply(), L"", daemon); }), 1073);

    daemon->GetDefinition()->GetSettings()->Description = L"Described anew";
    EXPECT_EQ(service->UpdateDaemon(Call(), Reply(), L"", daemon), 0);
    installed = manager->OpenService(L"made-remotely", SERVICE_ALL_ACCESS, SERVICE_READ);
    EXPECT_EQ(Narrow(installed->GetDescription()), "Described anew");
    installed = Ref<CService>();

    EXPECT_EQ(service->RemoveDaemon(Call(), Reply(), L"", daemon), 0);
    EXPECT_TRUE(Names(Filter({})).empty());
    SetLastError(0);
    EXPECT_FALSE(manager->OpenService(L"made-remotely", SERVICE_ALL_ACCESS, SERVICE_READ));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    // Removing what is not installed: the fault, and nothing listed.
    EXPECT_EQ(FaultOf([&] { service->RemoveDaemon(Call(), Reply(), L"", daemon); }), 1060);
    EXPECT_TRUE(Names(Filter({})).empty());
}

TEST_F(ServiceMethodsTest, TheListFollowsTheServiceManager) {
    StartService();
    EXPECT_TRUE(Names(Filter({})).empty());
    ASSERT_TRUE(CreateTestService(manager, "late-svc"));
    // A new service is loaded, and a deleted one dropped, within six refreshes.
    for (int i = 0; i < 6; ++i) service->RefreshDaemons();
    EXPECT_EQ(Names(Filter({})), std::vector<std::string>{"late-svc"});
    Ref<CService> late = manager->OpenService(L"late-svc", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(manager->DeleteService(late));
    late = Ref<CService>();
    for (int i = 0; i < 6; ++i) service->RefreshDaemons();
    EXPECT_TRUE(Names(Filter({})).empty());
}

// A listing shows the service manager as it is when asked, with no refresh
// between: a service installed with the runner's "-i", changed with "-up"
// (and through the service manager) and removed with "-u" a moment before
// is listed, changed and gone in the very next listing, by either listing
// method. (The list used to be read again only on every sixth refresh: a
// client's Refresh right after the change showed the old list.)
TEST_F(ServiceMethodsTest, AListingRightAfterAChangeOutsideShowsIt) {
    StartService();
    struct Lister {
        const char* method;
        std::function<std::map<std::string, std::string>()> list;  // name -> description
    } listers[] = {
        {"GetDaemons",
         [&] {
             std::map<std::string, std::string> out;
             auto list = service->GetDaemons(Call(), Reply(), L"", Filter({"TYPE=SPROCKLET"}));
             for (uint32_t i = 0; i < list->GetCount(); ++i)
                 out[Narrow((*list)[i]->GetName())] =
                     Narrow((*list)[i]->GetDefinition()->GetSettings()->GetDescription());
             return out;
         }},
        {"GetDaemonsWithStatus",
         [&] {
             std::map<std::string, std::string> out;
             auto list = service->GetDaemonsWithStatus(Call(), Reply(), L"", Filter({"TYPE=SPROCKLET"}));
             for (uint32_t i = 0; i < list->GetCount(); ++i) {
                 Ref<Sprocklet::Daemon> daemon = (*list)[i]->GetDaemon();
                 // A service listed at once has its state too: stopped.
                 Ref<Kestrevane::DaemonStatus> status = (*list)[i]->GetStatus();
                 uint32_t state = status ? status->GetState() : 0;
                 out[Narrow(daemon->GetName())] = Narrow(daemon->GetDefinition()->GetSettings()->GetDescription()) +
                                                  (state == SERVICE_STOPPED ? "" : " (state " + std::to_string(state) + ")");
             }
             return out;
         }},
    };
    for (const Lister& lister : listers) {
        SCOPED_TRACE(lister.method);
        // The refreshes' own pace is wherever the last test left it.
        service->RefreshDaemons();
        std::string name = std::string("outside-") + (std::string(lister.method) == "GetDaemons" ? "daemons" : "pairs");
        EXPECT_EQ(lister.list().count(name), 0u);
        ASSERT_TRUE(program.InstallRunner(name));
        EXPECT_EQ(lister.list()[name], "Sleeps for the server tests.");

        std::string definition = RunnerDefinition(name);
        std::string from = "Sleeps for the server tests.";
        definition.replace(definition.find(from), from.size(), "Changed from outside");
        WriteFile(program.Path(name + ".xml"), definition);
        ASSERT_EQ(program.RunRunner({"-up", program.Path(name + ".xml")}).code, 0);
        EXPECT_EQ(lister.list()[name], "Changed from outside");
        // So does a change of the service's configuration made through the
        // service manager itself, with the stored definition left as it was.
        Ref<CService> handle = manager->OpenService(Wide(name).GetString(), SERVICE_ALL_ACCESS, SERVICE_READ);
        ASSERT_TRUE(handle && handle->SetDescription(L"Changed through the manager"));
        handle = Ref<CService>();
        EXPECT_EQ(lister.list()[name], "Changed through the manager");

        ASSERT_EQ(program.RunRunner({"-u", program.Path(name + ".xml")}).code, 0);
        EXPECT_EQ(lister.list().count(name), 0u);
    }
}

// After a change outside, a listing reads again only the services whose
// registry keys changed (and every one when anything else in the registry
// did), and still shows every change: asked of the service manager, that
// is a handful of exchanges, not some six for each service.
TEST_F(ServiceMethodsTest, AListingAfterAChangeOutsideReadsOnlyTheServicesThatChanged) {
    const int kServices = 12;
    for (int i = 0; i < kServices; ++i) ASSERT_TRUE(program.InstallRunner("few-" + std::to_string(i)));
    StartService();
    auto list = [&](uint64_t* exchanges) {
        uint64_t before = platform::scm::ClientExchanges();
        std::map<std::string, std::string> out;
        auto listed = service->GetDaemons(Call(), Reply(), L"", Filter({"TYPE=SPROCKLET"}));
        for (uint32_t i = 0; i < listed->GetCount(); ++i)
            out[Narrow((*listed)[i]->GetName())] = Narrow((*listed)[i]->GetDefinition()->GetSettings()->GetDescription());
        *exchanges = platform::scm::ClientExchanges() - before;
        return out;
    };
    uint64_t exchanges = 0;
    ASSERT_EQ(list(&exchanges).size(), static_cast<size_t>(kServices));
    auto describe = [&](const std::string& name, const wchar_t* text) {
        Ref<CService> handle = manager->OpenService(Wide(name).GetString(), SERVICE_ALL_ACCESS, SERVICE_READ);
        return handle && handle->SetDescription(text);
    };
    struct Case {
        const char* what;
        std::function<bool()> change;
        std::map<std::string, std::string> shown;  // what the listing shows of these ("" not listed)
        bool everyService;                         // every service read again
        size_t dropped = 0;                        // services no longer listed
    };
    Ref<CService> holder;  // a handle of another program's
    const Case cases[] = {
        {"one service's description", [&] { return describe("few-3", L"Third"); }, {{"few-3", "Third"}}, false},
        {"two more", [&] { return describe("few-4", L"Fourth") && describe("few-5", L"Fifth"); },
         {{"few-3", "Third"}, {"few-4", "Fourth"}, {"few-5", "Fifth"}}, false},
        {"a value elsewhere in the registry, and a description",
         [&] {
             HKEY key = nullptr;
             DWORD v = 1;
             bool done = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\Elsewhere", 0, nullptr, 0, KEY_ALL_ACCESS,
                                         nullptr, &key, nullptr) == ERROR_SUCCESS &&
                         RegSetValueExW(key, L"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v) == ERROR_SUCCESS;
             RegCloseKey(key);
             return done && describe("few-6", L"Sixth");
         },
         {{"few-6", "Sixth"}, {"few-7", "Sleeps for the server tests."}}, true},
        {"a service installed", [&] { return program.InstallRunner("few-new"); },
         {{"few-new", "Sleeps for the server tests."}}, false},
        {"a service removed", [&] { return program.RunRunner({"-u", program.Path("few-new.xml")}).code == 0; },
         {{"few-new", ""}, {"few-3", "Third"}}, false},
        {"a service installed through the server and removed outside before a listing",
         [&] {
             Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
             WriteFile(program.Path("made-here.xml"), RunnerDefinition("made-here"));
             return daemon->LoadFromSource(SerializableObject::ToBytes(RunnerDefinition("made-here").c_str())) &&
                    service->InstallDaemon(Call(), Reply(), L"", daemon) == 0 &&
                    program.RunRunner({"-u", program.Path("made-here.xml")}).code == 0;
         },
         {{"made-here", ""}}, false},
        {"a service marked for deletion while another handle holds it, and a value elsewhere",
         [&] {
             holder = manager->OpenService(L"few-11", SERVICE_ALL_ACCESS, SERVICE_READ);
             HKEY key = nullptr;
             DWORD v = 2;
             bool done = holder && manager->DeleteService(holder) &&
                         RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Elsewhere", 0, nullptr, 0, KEY_ALL_ACCESS,
                                         nullptr, &key, nullptr) == ERROR_SUCCESS &&
                         RegSetValueExW(key, L"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v) == ERROR_SUCCESS;
             RegCloseKey(key);
             return done;
         },
         {{"few-11", ""}}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.change());
        std::map<std::string, std::string> shown = list(&exchanges);
        for (const auto& [name, description] : c.shown) {
            if (description.empty())
                EXPECT_EQ(shown.count(name), 0u) << name;
            else
                EXPECT_EQ(shown[name], description) << name;
        }
        EXPECT_EQ(shown.size(), static_cast<size_t>(kServices) + shown.count("few-new") - c.dropped);
        if (c.everyService)
            EXPECT_GE(exchanges, static_cast<uint64_t>(4 * kServices));
        else
            EXPECT_LE(exchanges, static_cast<uint64_t>(4 * kServices / 2)) << "read again beyond what changed";
    }
    // The server holds no handle of the service marked for deletion: once
    // the other one closes, it is gone.
    holder = Ref<CService>();
    EXPECT_TRUE(WaitFor([&] { return !manager->OpenService(L"few-11", SERVICE_ALL_ACCESS, SERVICE_READ); }, 5000));
}

TEST_F(ServiceMethodsTest, ProtectedMethodsAnswer401WithoutASession) {
    ASSERT_TRUE(program.InstallRunner("runner-one"));
    Ref<AgentService> closed = new AgentService(AgentService::kServiceName, Wide(program.Server()).GetString());
    // The reports need no logon.
    closed->RegisterDaemon(Call(), Reply(), Ref<Sprocklet::Daemon>());
    closed->UpdateStatus(Call(), Reply(), L"runner-one", new Kestrevane::DaemonStatus());
    closed->Logoff(Call(), Reply());

    std::vector<std::function<void()>> protectedCalls = {
        [&] { closed->GetDaemons(Call(), Reply(), L"", TStrings<wchar_t>()); },
        [&] { closed->StopDaemon(Call(), Reply(), L"", L"runner-one"); },
        [&] { closed->InstallDaemon(Call(), Reply(), L"", new Sprocklet::Daemon()); },
        [&] { closed->GetConfig(Call(), Reply()); },
        [&] { closed->UpdateConfig(Call(), Reply(), new Kestrevane::Config()); },
        [&] { closed->GetRegisteredServers(Call(), Reply()); },
        [&] { closed->GetSystemInfo(Call(), Reply(), L""); },
        [&] { closed->Wake(Call(), Reply(), L""); },
    };
    for (size_t i = 0; i < protectedCalls.size(); ++i) {
        SCOPED_TRACE(i);
        int status = 0;
        std::string realm;
        try {
            protectedCalls[i]();
        } catch (Ref<Net::HTTP::HttpError>& error) {
            status = error->GetCode();
            Ref<Net::HTTP::Authenticate> challenge = Ref<Net::HTTP::Authenticate>::CastFrom(error);
            if (challenge) realm = challenge->GetRealm().GetString();
        }
        EXPECT_EQ(status, 401);
        EXPECT_EQ(realm, "Sprocklet - Kestrevane Service");
    }
}

TEST_F(ServiceMethodsTest, UpdateConfigWritesAServableConfigurationAndAsksForAReload) {
    StartService();
    ASSERT_TRUE(ServerFiles::CreateSelfSignedCertificate(Wide(program.Path("ssl.pem")), nullptr));
    std::string stored =
        "<?xml version=\"1.0\"?><Config><Bindings><SecureSocket><Certificate>" + program.Path("ssl.pem") +
        "</Certificate><Password>kept-secret</Password><Address>*</Address><Port>1020</Port></SecureSocket>"
        "</Bindings></Config>";
    WriteFile(program.Path("Kestrevane.cfg"), stored);
    Ref<Kestrevane::Config> current = Kestrevane::Config::Load(Wide(program.Folder()));

    // What a client got: the password is not in it.
    TString<char> wire = Net::XMLRPC::ObjectToValue(current.Get())->GetText();
    EXPECT_EQ(std::string(wire.GetString()).find("kept-secret"), std::string::npos) << wire.GetString();

    auto fromText = [](const std::string& text) {
        Ref<Kestrevane::Config> config = new Kestrevane::Config();
        SerializableObject::LoadFromBuffer(text.c_str(), static_cast<uint32_t>(text.size()), config);
        return config;
    };
    struct Row {
        const char* what;
        std::string body;
    };
    const Row refused[] = {
        {"two bindings on one port",
         "<Socket><Port>8001</Port></Socket><Socket><Address>*</Address><Port>8001</Port></Socket>"},
        {"port out of range", "<Socket><Port>70000</Port></Socket>"},
        {"a certificate that does not exist",
         "<SecureSocket><Certificate>/nonexistent.pem</Certificate>"
         "<Port>8002</Port></SecureSocket>"},
        {"a module outside the apps folder",
         "<Socket><Port>8003</Port></Socket></Bindings><VirtualObjects><VirtualApp><Path>x/</Path>"
         "<ModulePath>/usr/lib/x86_64-linux-gnu/libc.so.6</ModulePath></VirtualApp></VirtualObjects><Bindings>"},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.what);
        Ref<Kestrevane::Config> config = fromText("<Config><Bindings>" + row.body + "</Bindings></Config>");
        EXPECT_FALSE(service->UpdateConfig(Call(), Reply(), config));
        EXPECT_EQ(ReadFile(program.Path("Kestrevane.cfg")).find("8001"), std::string::npos);
    }
    EXPECT_FALSE(service->UpdateConfig(Call(), Reply(), Ref<Kestrevane::Config>()));

    // The configuration a client sends back (no password, or the mask) keeps
    // the stored password; the file is written before the answer.
    Ref<Kestrevane::Config> changed = fromText(
        "<Config><AccountTimeout>600</AccountTimeout><Bindings><SecureSocket><Certificate>" + program.Path("ssl.pem") +
        "</Certificate><Password>********</Password><Port>1020</Port>"
        "</SecureSocket><Socket><Address>127.0.0.1</Address><Port>8004</Port></Socket></Bindings></Config>");
    EXPECT_TRUE(service->UpdateConfig(Call(), Reply(), changed));
    std::string file = ReadFile(program.Path("Kestrevane.cfg"));
    EXPECT_NE(file.find("<Password>kept-secret</Password>"), std::string::npos) << file;
    EXPECT_NE(file.find("<Port>8004</Port>"), std::string::npos) << file;
    EXPECT_EQ(Mode(program.Path("Kestrevane.cfg")), 0600u);
    EXPECT_EQ(service->GetConfig(Call(), Reply())->AccountTimeout, 600u);
}

TEST_F(ServiceMethodsTest, ChangesMadeOutsideTheServerShowWithinTheRefresh) {
    ASSERT_TRUE(program.InstallRunner("runner-one"));
    ASSERT_TRUE(CreateTestService(manager, "ctl-svc"));
    StartService();
    auto pairOf = [&](const char* name) -> Ref<Kestrevane::DaemonWithStatus> {
        auto pairs = service->GetDaemonsWithStatus(Call(), Reply(), L"", Filter({name}));
        return pairs->GetCount() == 1 ? (*pairs)[0] : Ref<Kestrevane::DaemonWithStatus>();
    };
    auto settingsOf = [&](const char* name) -> Ref<Sprocklet::Settings> {
        auto pair = pairOf(name);
        return pair ? pair->GetDaemon()->GetDefinition()->GetSettings() : Ref<Sprocklet::Settings>();
    };
    auto stateOf = [&](const char* name) {
        auto pair = pairOf(name);
        return pair && pair->GetStatus() ? pair->GetStatus()->GetState() : 0u;
    };
    ASSERT_TRUE(settingsOf("ctl-svc"));
    EXPECT_FALSE(settingsOf("ctl-svc")->AcceptPause);  // not running: nothing accepted

    // Started by the manager's own client, not through the server: the next
    // refresh shows it running, and its definition the controls it accepts
    // now (read again at once, not at the next load).
    Ref<CService> outside = manager->OpenService(L"ctl-svc", SERVICE_ALL_ACCESS, SERVICE_READ);
    ASSERT_TRUE(outside);
    ASSERT_TRUE(outside->Start(0, nullptr));
    auto stateIs = [&](DWORD state) {
        for (int i = 0; i < 600; ++i) {
            Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status = outside->QueryStatus();
            if (status && status->Get()->dwCurrentState == state) return true;
            ::Sleep(50);
        }
        return false;
    };
    ASSERT_TRUE(stateIs(SERVICE_RUNNING));
    service->RefreshDaemons();
    EXPECT_EQ(stateOf("ctl-svc"), 4u);
    ASSERT_TRUE(settingsOf("ctl-svc"));
    EXPECT_TRUE(settingsOf("ctl-svc")->AcceptPause);
    EXPECT_TRUE(settingsOf("ctl-svc")->AcceptStop);
    // Its process's figures are measured by the same refresh.
    EXPECT_GT(pairOf("ctl-svc")->GetStatus()->GetMain()->Memory, 0u);
    ASSERT_TRUE(outside->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 30000));
    service->RefreshDaemons();
    EXPECT_EQ(stateOf("ctl-svc"), 1u);
    EXPECT_FALSE(settingsOf("ctl-svc")->AcceptPause);

    // Definitions changed by other processes (a runner's "-up", which goes
    // through the manager and the registry) and by a direct edit of the
    // registry show within six refreshes; so does one changed again after
    // refreshes that found nothing to read.
    for (int i = 0; i < 12; ++i) service->RefreshDaemons();
    std::string definition = RunnerDefinition("runner-one");
    std::string from = "Sleeps for the server tests.";
    definition.replace(definition.find(from), from.size(), "Described from outside");
    WriteFile(program.Path("runner-one.xml"), definition);
    ASSERT_EQ(program.RunRunner({"-up", program.Path("runner-one.xml")}).code, 0);
    SetStartParameters("ctl-svc", L"edited directly");
    for (int i = 0; i < 6; ++i) service->RefreshDaemons();
    ASSERT_TRUE(settingsOf("runner-one"));
    EXPECT_EQ(Narrow(settingsOf("runner-one")->GetDescription()), "Described from outside");
    EXPECT_EQ(Narrow(settingsOf("ctl-svc")->GetStartParameters()), "edited directly");
    for (int i = 0; i < 9; ++i) service->RefreshDaemons();
    SetStartParameters("ctl-svc", L"edited again");
    for (int i = 0; i < 6; ++i) service->RefreshDaemons();
    EXPECT_EQ(Narrow(settingsOf("ctl-svc")->GetStartParameters()), "edited again");

    // Removed by the manager's client: gone within six refreshes.
    ASSERT_TRUE(manager->DeleteService(outside));
    outside = Ref<CService>();
    for (int i = 0; i < 6; ++i) service->RefreshDaemons();
    EXPECT_FALSE(pairOf("ctl-svc"));
    EXPECT_TRUE(pairOf("runner-one"));
}
