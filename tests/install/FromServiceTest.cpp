// Definitions read back from installed services, as the central server lists
// them: the settings, program and recovery of an ordinary service from a real
// service manager on a temporary root, and a runner service's stored
// definition with the manager's settings over it.
#include <gtest/gtest.h>

#include <string>

#include "Framework/System/Win32/Service.h"
#include "InstallSupport.h"
#include "model/Definition.h"
#include "platform/registry.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/TempRoot.h"

using namespace Sprocklet;
using install_test::FixtureDaemon;
using install_test::Narrow;

namespace {

// Gives one string to compare, in list order: cron and ssh become "cron,ssh", and an empty list
// becomes "".
std::string Join(const TStrings<wchar_t>& list) {
    std::string text;
    for (uint32_t i = 0; i < list.GetCount(); ++i) text += (i ? "," : "") + Narrow(list[i]);
    return text;
}

// Creates the key when it is missing and opens it otherwise. The function returns void because
// ASSERT_EQ needs that, and a failed assertion leaves this helper, not the calling test.
void SetStringValue(const std::wstring& path, const wchar_t* name, const std::wstring& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating null: "one" takes (3 + 1) *
    // sizeof(wchar_t).
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

}  // namespace

// Each test gets a fresh root and its own service manager. Members are destroyed in reverse order,
// so the root declared first outlives the daemon and the manager's handle.
class FromServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The daemon has to be running before the manager can be opened. A failed assertion in
        // SetUp keeps the test body from running.
        ASSERT_TRUE(scm.Start());
        ASSERT_TRUE(manager->Open(nullptr, SC_MANAGER_ALL_ACCESS));
    }
    void TearDown() override { scm.Stop(); }

    // The callers choose what differs between services; the rest is the same for each: an
    // own-process type, the group NetworkProvider, a display name of "Service " plus the name, and
    // no password.
    Ref<CService> Create(const wchar_t* name, const wchar_t* image, DWORD startType, const wchar_t* account,
                         const wchar_t* dependencies) {
        return manager->CreateService(name, (std::wstring(L"Service ") + name).c_str(), SERVICE_ALL_ACCESS,
                                      SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL, image,
                                      L"NetworkProvider", nullptr, dependencies, account, nullptr);
    }
    // Opens the service anew on each call, so that changes made through an earlier object are
    // seen.
    Ref<CService> Open(const wchar_t* name) { return manager->OpenService(name, SERVICE_ALL_ACCESS, SERVICE_READ); }

    TempRoot root;
    ScmDaemon scm;
    Ref<CServiceManager> manager = new CServiceManager();
};

TEST_F(FromServiceTest, OrdinaryServiceGetsSettingsProgramAndRecoveryFromTheManager) {
    // A list of null-terminated entries closed by an empty one. A leading plus marks a group, and
    // here the group stands between two services, so the reader has to sort the entries and not
    // just split the list at one point.
    const wchar_t dependencies[] = L"cron\0+TDI\0ssh\0\0";
    ASSERT_TRUE(Create(L"plain-svc", L"/usr/sbin/plain-daemon --foreground -c /etc/plain.conf", SERVICE_AUTO_START,
                       L"LocalSystem", dependencies));
    {
        Ref<CService> service = Open(L"plain-svc");
        ASSERT_TRUE(service->SetDescription(L"Serves plain things"));
        // Delayed start is a flag beside the start type. SERVICE_AUTO_START together with this
        // flag is what must come back as StartDelayed.
        ASSERT_TRUE(service->SetDelayedAutoStart(1));
        // One action of each kind, so that each is mapped to its own class. Delays are in
        // milliseconds: 5000 is five seconds and 120000 is two minutes.
        SC_ACTION actions[] = {
            {SC_ACTION_RESTART, 5000}, {SC_ACTION_REBOOT, 120000}, {SC_ACTION_RUN_COMMAND, 0}, {SC_ACTION_NONE, 0}};
        // The reset period is in seconds, so 7200 is two hours. The count marker is put in the
        // middle of the arguments to show that it is found there too, not just at the end.
        ASSERT_TRUE(service->SetFailureActions(7200, L"Rebooting after failures",
                                               L"/usr/local/bin/alert --first /fail=%1%  --last", 4, actions));
    }
    // The start parameters are a registry value under the service's Parameters key and not part of
    // the calls above, so the test writes them there before the definition is read.
    SetStringValue(L"SYSTEM\\CurrentControlSet\\Services\\plain-svc\\Parameters", L"SvcStartupParameters",
                   L"--start-arg one");

    Ref<Daemon> daemon = Daemon::FromService(Open(L"plain-svc"));
    ASSERT_TRUE(daemon);
    Ref<Settings> settings = daemon->GetDefinition()->GetSettings();
    ASSERT_TRUE(settings);
    EXPECT_FALSE(daemon->IsManagedService());
    EXPECT_EQ(Narrow(settings->GetName()), "plain-svc");
    EXPECT_EQ(settings->Type, static_cast<uint32_t>(SERVICE_WIN32_OWN_PROCESS));
    // The unary plus passes a plain value. EXPECT_EQ takes its arguments by reference, which for a
    // class constant could otherwise require a separate definition.
    EXPECT_EQ(settings->StartMode, +Settings::StartDelayed);
    EXPECT_FALSE(settings->DesktopInteract);
    EXPECT_EQ(Narrow(settings->GetDisplayName()), "Service plain-svc");
    EXPECT_EQ(Narrow(settings->GetDescription()), "Serves plain things");
    EXPECT_EQ(Narrow(settings->GetLoadOrderGroup()), "NetworkProvider");
    // The order within each kind is kept, and the plus is taken off the group's name.
    EXPECT_EQ(Join(settings->GetServiceDependencies()), "cron,ssh");
    EXPECT_EQ(Join(settings->GetGroupDependencies()), "TDI");
    EXPECT_EQ(Narrow(settings->GetStartAccount()->GetName()), "LocalSystem");
    EXPECT_TRUE(settings->GetStartAccount()->GetPassword().IsEmpty());
    EXPECT_EQ(Narrow(settings->GetStartParameters()), "--start-arg one");
    // Enabled in the machine's only hardware profile: no list.
    EXPECT_FALSE(settings->GetHardwareProfiles());

    Ref<Programs> programs = daemon->GetDefinition()->GetPrograms();
    ASSERT_TRUE(programs);
    ASSERT_EQ(programs->GetCount(), 1u);
    // The program is named after the file in the image path, without its folder:
    // "/usr/sbin/plain-daemon" gives "plain-daemon". What follows the path becomes the startup
    // parameters.
    EXPECT_EQ(Narrow(programs->ItemAt(0)->GetName()), "plain-daemon");
    EXPECT_EQ(Narrow(programs->ItemAt(0)->GetProcess()->GetStartupParameters()), "--foreground -c /etc/plain.conf");

    Ref<Recovery> recovery = daemon->GetDefinition()->GetAdvanced()->GetRecovery();
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->ResetFailCount, 7200);
    EXPECT_EQ(Narrow(recovery->GetRestartMessage()), "Rebooting after failures");
    ASSERT_TRUE(recovery->GetProgram());
    // Set because the command held "/fail=%1%". One blank stood before that marker and two after
    // it, which leaves the three blanks expected below.
    EXPECT_TRUE(recovery->GetProgram()->AppendFailCount);
    EXPECT_EQ(Narrow(recovery->GetProgram()->GetProcess()->GetProcessPath()), "/usr/local/bin/alert");
    // The marker is taken out; the blanks between the other words stay.
    EXPECT_EQ(Narrow(recovery->GetProgram()->GetProcess()->GetStartupParameters()), "--first   --last");
    // The closing SC_ACTION_NONE counts as an action of its own and is not dropped as padding.
    ASSERT_EQ(recovery->GetCount(), 4u);
    EXPECT_STREQ(recovery->ItemAt(0)->GetClassName(), "RestartDaemon");
    // The class name is checked first, then the cast gives access to the delay, which stays in
    // milliseconds.
    EXPECT_EQ(Ref<RestartDaemon>::CastFrom(recovery->ItemAt(0))->RestartDelay, 5000u);
    EXPECT_STREQ(recovery->ItemAt(1)->GetClassName(), "RestartSystem");
    EXPECT_EQ(Ref<RestartSystem>::CastFrom(recovery->ItemAt(1))->RestartDelay, 120000);
    EXPECT_STREQ(recovery->ItemAt(2)->GetClassName(), "RunProgram");
    EXPECT_STREQ(recovery->ItemAt(3)->GetClassName(), "IgnoreFailure");

    // The document of an ordinary service carries the short process form.
    std::string xml = SerializableObject::SaveToString(daemon.Get(), true).GetString();
    EXPECT_NE(xml.find("<StartupParameters>--foreground -c /etc/plain.conf</StartupParameters>"), std::string::npos);
    // A field of the full process form must not turn up in the short one.
    EXPECT_EQ(xml.find("ThreadPriority"), std::string::npos) << xml;
}

TEST_F(FromServiceTest, AccountsProfilesAndTheServersOwnType) {
    // Created with the own-process type like the others, yet expected back as TypeServer. The ".\"
    // before the account marks a local one and is expected to be gone.
    ASSERT_TRUE(Create(L"SPKVS", L"/opt/kv/kestrevane", SERVICE_DEMAND_START, L".\\daemon", nullptr));
    ASSERT_TRUE(Create(L"domain-svc", L"\"/opt/with blank/prog\"", SERVICE_DISABLED, L"LocalSystem", nullptr));
    // Disabled in the only profile there is: an empty list, not none.
    Ref<TStrings<wchar_t>> none = new TStrings<wchar_t>();
    Open(L"domain-svc")->SetHardwareProfiles(none);

    // The Ref to the settings keeps them alive after the temporary Daemon of this statement has
    // gone.
    Ref<Settings> server = Daemon::FromService(Open(L"SPKVS"))->GetDefinition()->GetSettings();
    EXPECT_EQ(server->Type, +Settings::TypeServer);
    EXPECT_EQ(server->StartMode, +Settings::StartManual);
    EXPECT_EQ(Narrow(server->GetStartAccount()->GetName()), "daemon");

    Ref<Daemon> other = Daemon::FromService(Open(L"domain-svc"));
    Ref<Settings> settings = other->GetDefinition()->GetSettings();
    EXPECT_EQ(settings->StartMode, +Settings::StartDisabled);
    EXPECT_EQ(Narrow(settings->GetStartAccount()->GetName()), "LocalSystem");
    ASSERT_TRUE(settings->GetHardwareProfiles());
    EXPECT_EQ(settings->GetHardwareProfiles()->GetCount(), 0u);
    // The quotes only group the path, so they are removed and the blank inside stays.
    EXPECT_EQ(Narrow(other->GetDefinition()->GetPrograms()->ItemAt(0)->GetProcess()->GetProcessPath()),
              "/opt/with blank/prog");
    // No failure actions: no recovery.
    EXPECT_FALSE(other->GetDefinition()->GetAdvanced()->GetRecovery());
    // No service gives an empty Ref, not a Daemon without content.
    EXPECT_FALSE(Daemon::FromService(Ref<CService>()));

    // A command line that opens a quote and never closes it names no program.
    ASSERT_TRUE(Create(L"unclosed-svc", L"\"/opt/never closed -x", SERVICE_DEMAND_START, nullptr, nullptr));
    // The list itself still exists and is merely empty, so callers can ask for its count.
    EXPECT_EQ(Daemon::FromService(Open(L"unclosed-svc"))->GetDefinition()->GetPrograms()->GetCount(), 0u);
}

TEST_F(FromServiceTest, RunnerServiceKeepsItsProgramsAndTakesTheManagersSettings) {
    Ref<Daemon> installed = FixtureDaemon("rich.xml");
    ASSERT_TRUE(installed);
    // Install refuses an account the machine does not have, so the fixture's account is replaced
    // by one that exists.
    installed->GetDefinition()->GetSettings()->GetStartAccount()->Name = L"daemon";
    std::wstring runner = install_test::Wide(std::string(KV_BIN_DIR) + "/sprocklet");
    ASSERT_TRUE(installed->Install(runner.c_str()));
    // The manager's view changes behind the stored definition's back.
    ASSERT_TRUE(Open(L"rich-service")->SetDescription(L"Changed in the manager"));

    // A new Daemon built from the service alone; the installed one is kept just for comparison.
    Ref<Daemon> daemon = Daemon::FromService(Open(L"rich-service"));
    ASSERT_TRUE(daemon);
    EXPECT_TRUE(daemon->IsManagedService());
    Ref<Definition> definition = daemon->GetDefinition();
    EXPECT_EQ(definition->GetSettings()->Type, +Settings::TypeRunner);
    // For the settings the manager wins over the stored definition, which still has the old
    // description.
    EXPECT_EQ(Narrow(definition->GetSettings()->GetDescription()), "Changed in the manager");
    // The programs can come from the stored definition alone: the manager's command line names the
    // runner, not what it runs.
    ASSERT_EQ(definition->GetPrograms()->GetCount(), installed->GetDefinition()->GetPrograms()->GetCount());
    EXPECT_EQ(Narrow(definition->GetPrograms()->ItemAt(0)->GetName()),
              Narrow(installed->GetDefinition()->GetPrograms()->ItemAt(0)->GetName()));
    // Shows that the stored process was taken, not one built from a command line.
    EXPECT_FALSE(definition->GetPrograms()->ItemAt(0)->GetProcess()->CommandLineProcess);
    // The recovery comes back from the manager's failure actions as the
    // install wrote them (the quoted program path survives the round trip).
    Ref<Recovery> recovery = definition->GetAdvanced()->GetRecovery();
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->ResetFailCount, 3600);
    EXPECT_EQ(Narrow(recovery->GetProgram()->GetProcess()->GetProcessPath()), "/usr/local/bin/notify failure");
    // The marker that the install put at the end is removed together with the blank before it.
    EXPECT_EQ(Narrow(recovery->GetProgram()->GetProcess()->GetStartupParameters()), "--service rich-service");
    EXPECT_TRUE(recovery->GetProgram()->AppendFailCount);
    ASSERT_EQ(recovery->GetCount(), 3u);
    EXPECT_EQ(Ref<RestartDaemon>::CastFrom(recovery->ItemAt(0))->RestartDelay, 60000u);
}

TEST_F(FromServiceTest, StoredDefinitionWithoutTheRunnerImageIsAnOrdinaryService) {
    Ref<Daemon> installed = FixtureDaemon("small.xml");
    ASSERT_TRUE(installed);
    TString<wchar_t> name = installed->GetName();
    // The service takes the fixture's own name, so the definition saved next is found under it.
    // The image merely begins like the runner's.
    ASSERT_TRUE(Create(name.GetString(), L"/usr/bin/sprocklet-lookalike -r x", SERVICE_DEMAND_START, nullptr, nullptr));
    ASSERT_TRUE(installed->SaveToRegistry());

    Ref<Daemon> daemon = Daemon::FromService(Open(name.GetString()));
    // A stored definition is not enough to make a service managed; its command line must also
    // start the runner.
    EXPECT_FALSE(daemon->IsManagedService());
    EXPECT_EQ(daemon->GetDefinition()->GetSettings()->Type, static_cast<uint32_t>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_TRUE(daemon->GetDefinition()->GetPrograms()->ItemAt(0)->GetProcess()->CommandLineProcess);

    // The file name is compared without regard to case, after the quotes are resolved and a folder
    // with a blank is passed over. The whole name must match, and it must be the program itself,
    // not an argument as in the env line.
    EXPECT_TRUE(Daemon::IsRunnerCommandLine(L"\"/opt/kv bin/SPROCKLET\" -r \"x\""));
    EXPECT_TRUE(Daemon::IsRunnerCommandLine(L"sprocklet -r x"));
    EXPECT_FALSE(Daemon::IsRunnerCommandLine(L"/usr/bin/sprocklet-lookalike -r x"));
    EXPECT_FALSE(Daemon::IsRunnerCommandLine(L"/usr/bin/env sprocklet"));
}
