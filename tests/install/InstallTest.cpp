// Service installation against a real service manager on a temporary root:
// install, force-install (uninstall and install again), update and uninstall
// a definition; what the manager then holds (configuration, description,
// failure actions, delayed start), the hardware-profile flags, the event
// source, the stored definition, and the password kept out of the machine
// hive.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Framework/System/Win32/HardwareProfile.h"
#include "Framework/System/Win32/Service.h"
#include "InstallSupport.h"
#include "model/Definition.h"
#include "platform/registry.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/Files.h"
#include "tests/support/TempRoot.h"

using namespace Sprocklet;
using install_test::Bytes;
using install_test::FixtureDaemon;
using install_test::Narrow;
using install_test::ReadValue;
using install_test::RegValue;

namespace {

// Ends in a backslash so that a service name can be appended directly.
const wchar_t kEventSources[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Sprocklet\\";

std::wstring ServiceKey(const std::wstring& name) { return L"SYSTEM\\CurrentControlSet\\Services\\" + name; }

std::string Join(const TStrings<wchar_t>& list) {
    std::string text;
    for (uint32_t i = 0; i < list.GetCount(); ++i) text += (i ? "," : "") + Narrow(list[i]);
    return text;
}

// Answers 0xFFFFFFFF when the value is missing or is not four bytes long, so a comparison with an
// expected small number then fails instead of reading stray bytes.
DWORD ReadDword(const std::wstring& path, const wchar_t* name) {
    RegValue value = ReadValue(path, name);
    DWORD v = 0xFFFFFFFF;
    if (value.found && value.bytes.size() == sizeof v) memcpy(&v, value.bytes.data(), sizeof v);
    return v;
}

// Each test has its own root and manager, so it starts with no services installed. The root is
// declared before the daemon and the manager, and is therefore destroyed after them.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log is read just when the start fails, and says why the daemon did not come up.
        ASSERT_TRUE(scm.Start()) << ReadFile(root / "scmd.log");
        ASSERT_TRUE(manager->Open(nullptr, SC_MANAGER_ALL_ACCESS));
    }
    void TearDown() override { scm.Stop(); }

    // The service as the manager holds it now (a fresh snapshot).
    Ref<CService> Open(const wchar_t* name) { return manager->OpenService(name, SERVICE_ALL_ACCESS, SERVICE_READ); }

    // A service counts as installed when Open gives an object and does not report it as missing.
    // The last error is cleared first because a successful call need not reset it, and an old code
    // would make an installed service look absent.
    bool Installed(const wchar_t* name) {
        SetLastError(0);
        Ref<CService> service = Open(name);
        return service && GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
    }

    // The rich fixture with an account that exists on every machine.
    Ref<Daemon> RichDaemon(const wchar_t* password) {
        // The account is reached through a Ref, so the changes below apply to the definition
        // inside the returned daemon and not to a copy.
        Ref<Daemon> daemon = FixtureDaemon("rich.xml");
        Ref<UserAccount> account = daemon->GetDefinition()->GetSettings()->GetStartAccount();
        account->Name = L"daemon";
        account->Password = password;
        return daemon;
    }

    std::wstring runner = install_test::Wide(std::string(KV_BIN_DIR) + "/sprocklet");
    TempRoot root;
    ScmDaemon scm;
    Ref<CServiceManager> manager = new CServiceManager();
};

}  // namespace

TEST_F(InstallTest, InstallGivesTheManagerTheWholeDefinition) {
    const wchar_t* password = L"Pw-7f3a9c-unique";
    Ref<Daemon> daemon = RichDaemon(password);
    // Taken before Install, which clears the password from the daemon; afterwards this text could
    // no longer be produced.
    std::string withPassword = daemon->ToXML().GetString();
    ASSERT_TRUE(daemon->Install(runner.c_str())) << ReadFile(root / "scmd.log");

    Ref<CService> service = Open(L"rich-service");
    ASSERT_TRUE(service);
    // The manager starts the runner with -r and the service's name. Both the path and the name are
    // quoted, so a blank in either does not split it.
    EXPECT_EQ(Narrow(service->GetBinaryPathName()), "\"" + Narrow(runner.c_str()) + "\" -r \"rich-service\"");
    EXPECT_EQ(service->GetServiceType(), static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(service->GetStartType(), static_cast<DWORD>(SERVICE_AUTO_START));
    // The manager keeps delayed start apart from the start type, so both must be checked:
    // automatic above, delayed here.
    EXPECT_TRUE(service->IsDelayedAutoStart());
    EXPECT_EQ(Narrow(service->GetDisplayName()), "Rich service: every field");
    EXPECT_EQ(Narrow(service->GetDescription()), "Runs workers & helpers for the tests — ünïcødé");
    EXPECT_EQ(Narrow(service->GetLoadOrderGroup()), "NetworkProvider");
    EXPECT_EQ(Join(service->GetServiceDependencies()), "Tcpip,scmd-peer");
    EXPECT_EQ(Join(service->GetGroupDependencies()), "TDI");
    // Searches for the name instead of comparing it whole, since the manager may put a prefix in
    // front of a local account.
    EXPECT_NE(Narrow(service->GetServiceStartName()).find("daemon"), std::string::npos);

    const SERVICE_FAILURE_ACTIONSW* failure = service->GetFailureActions();
    ASSERT_NE(failure, nullptr);
    // The period is in seconds while the delays below are in milliseconds: 3600 is an hour, 60000
    // a minute and 600000 ten minutes.
    EXPECT_EQ(failure->dwResetPeriod, 3600u);
    EXPECT_EQ(Narrow(failure->lpRebootMsg), "The service failed and the computer restarts.");
    // A program path with a blank is quoted: "/usr/local/bin/notify" is never
    // run with "failure" as its argument.
    EXPECT_EQ(Narrow(failure->lpCommand), "\"/usr/local/bin/notify failure\" --service rich-service /fail=%1%");
    ASSERT_EQ(failure->cActions, 3u);
    EXPECT_EQ(failure->lpsaActions[0].Type, SC_ACTION_RESTART);
    EXPECT_EQ(failure->lpsaActions[0].Delay, 60000u);
    EXPECT_EQ(failure->lpsaActions[1].Type, SC_ACTION_RUN_COMMAND);
    EXPECT_EQ(failure->lpsaActions[1].Delay, 0u);
    EXPECT_EQ(failure->lpsaActions[2].Type, SC_ACTION_REBOOT);
    EXPECT_EQ(failure->lpsaActions[2].Delay, 600000u);

    // "Profile 1" is in the list: enabled in every profile there is.
    EXPECT_FALSE(HardwareProfile::GetServiceProfiles(L"rich-service"));

    std::wstring source = std::wstring(kEventSources) + L"rich-service";
    RegValue messageFile = ReadValue(source, L"EventMessageFile");
    EXPECT_EQ(messageFile.type, static_cast<DWORD>(REG_EXPAND_SZ));
    // The stored bytes include the terminating null, so one is added to the expected text.
    EXPECT_EQ(messageFile.bytes, Bytes(runner + L'\0'));
    EXPECT_EQ(ReadValue(source, L"CategoryMessageFile").bytes, Bytes(runner + L'\0'));
    // 7 is 1 + 2 + 4, the bits for error, warning and information events.
    EXPECT_EQ(ReadDword(source, L"TypesSupported"), 7u);
    EXPECT_EQ(ReadDword(source, L"CategoryCount"), 3u);

    // The Daemon forgot the password; the stored definition is the document
    // without it and reads back equal.
    EXPECT_TRUE(daemon->GetDefinition()->GetSettings()->GetStartAccount()->GetPassword().IsEmpty());
    // A new Daemon that has nothing but the registry to read from, so the comparison cannot
    // succeed on what the installed object still holds in memory.
    Ref<Daemon> stored = new Daemon();
    ASSERT_TRUE(stored->LoadFromRegistry(L"rich-service"));
    EXPECT_EQ(std::string(stored->ToXML().GetString()), std::string(daemon->ToXML().GetString()));
    // Gives the equality above its weight: the document did change when the password was dropped,
    // so the field is one that is written when set.
    EXPECT_NE(withPassword, std::string(stored->ToXML().GetString()));

    // The password is nowhere in the machine hive, in any encoding; the
    // manager keeps it in its root-only secrets.
    std::wstring pw(password);
    std::string narrow = Narrow(password);
    // Turns each wide character into one 16-bit unit, which is correct here because the password
    // is plain ASCII. Together with the narrow text and the raw wchar_t bytes this makes three
    // spellings to look for.
    std::u16string utf16(pw.begin(), pw.end());
    std::string utf16Bytes(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2);
    // SQLite may keep recent writes in the -wal file until they are moved into the database, so
    // looking at the database alone could miss them.
    for (const char* file : {"registry/HKLM.db", "registry/HKLM.db-wal"}) {
        SCOPED_TRACE(file);
        std::string bytes = ReadFile(root / file);
        // The main file has to hold something, or the searches below would prove nothing. The -wal
        // file may well be empty or absent.
        if (std::string(file) == "registry/HKLM.db") {
            EXPECT_GT(bytes.size(), 0u);
        }
        EXPECT_EQ(bytes.find(narrow), std::string::npos);
        EXPECT_EQ(bytes.find(utf16Bytes), std::string::npos);
        EXPECT_EQ(bytes.find(Bytes(pw)), std::string::npos);
    }
    // Checks that a secret was stored but not how it is written.
    std::string secret = ReadFile(root / "secrets/service-rich-service");
    EXPECT_FALSE(secret.empty());
}

TEST_F(InstallTest, InstallRefusesBeforeCreatingAnything) {
    // Each case spoils one thing, either in a loaded definition or in the runner path, so a
    // refusal can be put down to that one thing.
    struct Case {
        const char* what;
        std::function<void(Daemon*)> change;
        std::wstring runnerPath;
    };
    // Type 16 is SERVICE_WIN32_OWN_PROCESS. The name with a quote matters because names are placed
    // between quotes in the command line: it would give -r "x" -r "other", a second argument
    // instead of one odd name.
    std::vector<Case> cases = {
        {"a plain own-process service", [](Daemon* d) { d->GetDefinition()->GetSettings()->Type = 16; }, runner},
        {"the central server's own service",
         [](Daemon* d) { d->GetDefinition()->GetSettings()->Type = Settings::TypeServer; }, runner},
        {"no Settings", [](Daemon* d) { d->GetDefinition()->SetSettings(Ref<Settings>()); }, runner},
        {"no Definition", [](Daemon* d) { d->SetDefinition(Ref<Definition>()); }, runner},
        {"no name", [](Daemon* d) { d->GetDefinition()->GetSettings()->Name = L""; }, runner},
        {"a name with a slash", [](Daemon* d) { d->GetDefinition()->GetSettings()->Name = L"a/b"; }, runner},
        {"a name with a quote",
         [](Daemon* d) { d->GetDefinition()->GetSettings()->Name = L"x\" -r \"other"; }, runner},
        {"the name ..", [](Daemon* d) { d->GetDefinition()->GetSettings()->Name = L".."; }, runner},
        {"no runner path", [](Daemon*) {}, L""},
        {"a runner path with a quote", [](Daemon*) {}, L"/opt/a\"b/sprocklet"},
        {"an account that does not exist",
         [](Daemon* d) {
             // A new account object takes the place of whatever the fixture has, so the unknown
             // name is the sole reason to refuse.
             Ref<UserAccount> account = new UserAccount();
             account->Name = L"no-such-user-kv";
             d->GetDefinition()->GetSettings()->SetStartAccount(account);
         },
         runner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Loaded again for each case, because the change would otherwise carry over into the next
        // one.
        Ref<Daemon> daemon = FixtureDaemon("small.xml");
        c.change(daemon.Get());
        EXPECT_FALSE(daemon->Install(c.runnerPath.c_str()));
        // Counts the services of every type and state under this root, so it also covers the cases
        // that alter the name. The cases share one root, and a service left by one would make the
        // later ones fail too.
        EXPECT_EQ(manager->EnumServices(nullptr, SERVICE_TYPE_ALL, SERVICE_STATE_ALL).GetCount(), 0u);
        // Neither the stored definition nor the event source may be left behind, so a refused
        // install leaves no traces in the registry.
        EXPECT_FALSE(ReadValue(ServiceKey(L"small-service") + L"\\Parameters", L"Configuration").found);
        EXPECT_FALSE(ReadValue(std::wstring(kEventSources) + L"small-service", L"CategoryCount").found);
    }
}

TEST_F(InstallTest, InstallTwiceKeepsTheFirstAndForceInstallReplacesIt) {
    Ref<Daemon> first = FixtureDaemon("small.xml");
    ASSERT_TRUE(first->Install(runner.c_str()));

    // A second install of the same name fails and leaves the first alone.
    Ref<Daemon> second = FixtureDaemon("small.xml");
    // The two definitions differ just in this text, which later tells which of them the manager
    // holds.
    second->GetDefinition()->GetSettings()->DisplayName = L"Second";
    EXPECT_FALSE(second->Install(runner.c_str()));
    EXPECT_EQ(Narrow(Open(L"small-service")->GetDisplayName()), "Small service");
    // The failed second install must not clean up what belongs to the first: both use the same
    // key.
    EXPECT_TRUE(ReadValue(ServiceKey(L"small-service") + L"\\Parameters", L"Configuration").found);

    // Force-install: uninstall, then install the new definition.
    ASSERT_TRUE(second->Uninstall());
    ASSERT_TRUE(second->Install(runner.c_str())) << ReadFile(root / "scmd.log");
    Ref<CService> service = Open(L"small-service");
    ASSERT_TRUE(service);
    EXPECT_EQ(Narrow(service->GetDisplayName()), "Second");
    Ref<Daemon> stored = new Daemon();
    // The stored definition has to be replaced along with the service, or the runner would go on
    // reading the old one.
    ASSERT_TRUE(stored->LoadFromRegistry(L"small-service"));
    EXPECT_EQ(Narrow(stored->GetDefinition()->GetSettings()->DisplayName), "Second");
}

TEST_F(InstallTest, UpdateChangesTheServiceAndClearsWhatTheDefinitionNoLongerHas) {
    Ref<Daemon> daemon = RichDaemon(L"first-password");
    ASSERT_TRUE(daemon->Install(runner.c_str()));
    // Kept to show later that an update leaves the command line as the install wrote it.
    std::string imagePath = Narrow(Open(L"rich-service")->GetBinaryPathName());

    // A Ref to the daemon's own settings: the changes below are what Update sees, without being
    // set back.
    Ref<Settings> settings = daemon->GetDefinition()->GetSettings();
    settings->DisplayName = L"Rich, updated";
    settings->Description = L"Updated description";
    // The fixture was installed with delayed start. The start type stays automatic, so the
    // separate delayed flag has to be cleared explicitly.
    settings->StartMode = Settings::StartAutomatic;
    settings->LoadOrderGroup = L"";
    // Goes from two services and one group to a single service and no group; the old entries must
    // be replaced, not added to.
    settings->SetServiceDependencies(TStrings<wchar_t>(L"OnlyThis"));
    settings->SetGroupDependencies(TStrings<wchar_t>());
    Ref<TStrings<wchar_t>> profiles = new TStrings<wchar_t>(L"Docked");
    settings->SetHardwareProfiles(profiles);
    // Has to be set again, as the install cleared it from the definition.
    settings->GetStartAccount()->Password = L"second-password";
    Ref<Recovery> recovery = daemon->GetDefinition()->GetAdvanced()->GetRecovery();
    recovery->RestartMessage = L"";
    // No program means no command, which Update has to pass on as an empty text so that the
    // configured one goes away.
    recovery->SetProgram(Ref<RecoveryProgram>());
    recovery->ResetFailCount = 77;
    ASSERT_TRUE(daemon->Update()) << ReadFile(root / "scmd.log");

    Ref<CService> service = Open(L"rich-service");
    ASSERT_TRUE(service);
    // Update is given no runner path, so it must keep the existing one.
    EXPECT_EQ(Narrow(service->GetBinaryPathName()), imagePath);
    EXPECT_EQ(Narrow(service->GetDisplayName()), "Rich, updated");
    EXPECT_EQ(Narrow(service->GetDescription()), "Updated description");
    EXPECT_EQ(service->GetStartType(), static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_FALSE(service->IsDelayedAutoStart());
    EXPECT_EQ(Narrow(service->GetLoadOrderGroup()), "");
    EXPECT_EQ(Join(service->GetServiceDependencies()), "OnlyThis");
    EXPECT_EQ(Join(service->GetGroupDependencies()), "");
    const SERVICE_FAILURE_ACTIONSW* failure = service->GetFailureActions();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->dwResetPeriod, 77u);
    // An empty message and command clear the ones configured before.
    EXPECT_TRUE(!failure->lpRebootMsg || !*failure->lpRebootMsg);
    EXPECT_TRUE(!failure->lpCommand || !*failure->lpCommand);
    // Only "Docked", which this machine lacks: disabled in "Profile 1".
    Ref<ObjArray<Ref<HardwareProfile>>> enabled = HardwareProfile::GetServiceProfiles(L"rich-service");
    // An empty list and no list are opposites: empty means enabled in no profile, while a missing
    // list means enabled in each of them.
    ASSERT_TRUE(enabled);
    EXPECT_EQ(enabled->GetCount(), 0u);

    // Update forgets the password after use, just as Install does, so the stored document compares
    // equal below.
    EXPECT_TRUE(settings->GetStartAccount()->GetPassword().IsEmpty());
    Ref<Daemon> stored = new Daemon();
    ASSERT_TRUE(stored->LoadFromRegistry(L"rich-service"));
    EXPECT_EQ(std::string(stored->ToXML().GetString()), std::string(daemon->ToXML().GetString()));
    // Both files are joined so that a single search covers them.
    std::string hive = ReadFile(root / "registry/HKLM.db") + ReadFile(root / "registry/HKLM.db-wal");
    EXPECT_EQ(hive.find("second-password"), std::string::npos);

    // No list again: enabled everywhere.
    settings->SetHardwareProfiles(Ref<TStrings<wchar_t>>());
    // The password is empty by now, and the update must still succeed.
    ASSERT_TRUE(daemon->Update());
    EXPECT_FALSE(HardwareProfile::GetServiceProfiles(L"rich-service"));

    // A service that is not installed, and a Daemon without Definition.
    settings->Name = L"not-installed";
    // The new name belongs to no service, so there is nothing to change; Update answers false
    // instead of creating one.
    EXPECT_FALSE(daemon->Update());
    EXPECT_FALSE(Ref<Daemon>(new Daemon())->Update());
}

TEST_F(InstallTest, FailureActionsFromTheRecoveryList) {
    Ref<Daemon> daemon = FixtureDaemon("small.xml");
    // The service has to exist first. The cases then change its configuration in place, one after
    // the other.
    ASSERT_TRUE(daemon->Install(runner.c_str()));
    Ref<Definition> definition = daemon->GetDefinition();

    // What to put into the definition and what the manager must hold afterwards. The reset of
    // 86400 seconds, one day, is what a new Recovery brings by itself, since no case sets it.
    struct Case {
        const char* what;
        std::function<void(Definition*)> make;
        DWORD reset;
        std::string command;
        std::vector<std::pair<SC_ACTION_TYPE, DWORD>> actions;
    };
    // The expected command is the path, a blank, the parameters and another blank, then the marker
    // if the count is wanted. Without it the last blank stays: "/usr/bin/logger -t kv ".
    auto program = [](bool append) {
        Ref<RecoveryProgram> p = new RecoveryProgram();
        p->AppendFailCount = append;
        Ref<Process> process = new Process();
        process->ProcessPath = L"/usr/bin/logger";
        process->StartupParameters = L"-t kv";
        p->SetProcess(process);
        return p;
    };
    // Replaces the whole Advanced part, so nothing from the previous case remains. The recovery is
    // returned after it has been attached; a caller that then sets its program still changes the
    // definition, as both refer to the same object.
    auto recoveryOf = [](Definition* d, std::vector<Ref<AbstractFailureAction>> list) {
        Ref<Recovery> recovery = new Recovery();
        for (auto& a : list) recovery->Add(a);
        Ref<Advanced> advanced = new Advanced();
        advanced->SetRecovery(recovery);
        d->SetAdvanced(advanced);
        return recovery;
    };
    // Returned as the base type so that different kinds of action fit into one list.
    auto restart = [](uint32_t delay) {
        Ref<RestartDaemon> a = new RestartDaemon();
        a->RestartDelay = delay;
        return Ref<AbstractFailureAction>(a.Get());
    };
    auto reboot = [](int32_t delay) {
        Ref<RestartSystem> a = new RestartSystem();
        a->RestartDelay = delay;
        return Ref<AbstractFailureAction>(a.Get());
    };
    // These two carry no delay, so a single object of each can be shared by several cases.
    Ref<AbstractFailureAction> run = new RunProgram();
    Ref<AbstractFailureAction> ignore = new IgnoreFailure();

    // The manager is given three actions whatever the list holds. Shorter lists are filled up with
    // SC_ACTION_NONE, so a lone run gives run, none, none; of the five actions the first three
    // count and the last two are dropped. Without an Advanced part there are three empty actions
    // and a reset of 0.
    std::vector<Case> cases = {
        {"restart then run with the count",
         [&](Definition* d) { recoveryOf(d, {restart(60000), run})->SetProgram(program(true)); }, 86400,
         "/usr/bin/logger -t kv /fail=%1%",
         {{SC_ACTION_RESTART, 60000}, {SC_ACTION_RUN_COMMAND, 0}, {SC_ACTION_NONE, 0}}},
        {"run without the count", [&](Definition* d) { recoveryOf(d, {run})->SetProgram(program(false)); }, 86400,
         "/usr/bin/logger -t kv ",
         {{SC_ACTION_RUN_COMMAND, 0}, {SC_ACTION_NONE, 0}, {SC_ACTION_NONE, 0}}},
        {"ignore then reboot", [&](Definition* d) { recoveryOf(d, {ignore, reboot(600)}); }, 86400, "",
         {{SC_ACTION_NONE, 0}, {SC_ACTION_REBOOT, 600}, {SC_ACTION_NONE, 0}}},
        {"five actions, three count",
         [&](Definition* d) { recoveryOf(d, {reboot(1), restart(2), restart(3), reboot(4), restart(5)}); }, 86400,
         "",
         {{SC_ACTION_REBOOT, 1}, {SC_ACTION_RESTART, 2}, {SC_ACTION_RESTART, 3}}},
        {"a program without a process",
         [&](Definition* d) { recoveryOf(d, {run})->SetProgram(new RecoveryProgram()); }, 86400, "",
         {{SC_ACTION_RUN_COMMAND, 0}, {SC_ACTION_NONE, 0}, {SC_ACTION_NONE, 0}}},
        {"no Advanced", [](Definition* d) { d->SetAdvanced(Ref<Advanced>()); }, 0, "",
         {{SC_ACTION_NONE, 0}, {SC_ACTION_NONE, 0}, {SC_ACTION_NONE, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Start from a configuration with a command and a message, which an
        // empty one must clear.
        Ref<CService> service = Open(L"small-service");
        SC_ACTION none[1] = {{SC_ACTION_NONE, 0}};
        // The period of 5 is expected by no case, so one that failed to write its own value would
        // be noticed.
        ASSERT_TRUE(service->SetFailureActions(5, L"old message", L"/bin/old", 1, none));
        c.make(definition.Get());
        // Called directly on the open service, which tests the configuration step without the rest
        // of an install or update.
        ASSERT_TRUE(daemon->ConfigureService(service));
        // Opened again because the first object shows the service as it was when that one was
        // opened.
        Ref<CService> reopened = Open(L"small-service");
        ASSERT_TRUE(reopened);
        const SERVICE_FAILURE_ACTIONSW* failure = reopened->GetFailureActions();
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->dwResetPeriod, c.reset);
        // The manager may report a cleared command as null or as an empty text, and both count as
        // no command.
        EXPECT_EQ(failure->lpCommand ? Narrow(failure->lpCommand) : std::string(), c.command);
        // No case sets a message, so "old message" has to be gone in each of them.
        EXPECT_TRUE(!failure->lpRebootMsg || !*failure->lpRebootMsg);
        ASSERT_EQ(failure->cActions, 3u);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(failure->lpsaActions[i].Type, c.actions[i].first) << i;
            EXPECT_EQ(failure->lpsaActions[i].Delay, c.actions[i].second) << i;
        }
    }
}

TEST_F(InstallTest, UninstallStopsAndRemovesEverything) {
    // The test service stands in for the runner, so there is a process to
    // stop: it runs until it is stopped.
    std::wstring service = install_test::Wide(std::string(KV_BIN_DIR) + "/kv_test_service");
    Ref<Daemon> daemon = FixtureDaemon("small.xml");
    // Install takes the path of the program to start, so this test program is registered just as
    // the runner would be.
    ASSERT_TRUE(daemon->Install(service.c_str()));
    ASSERT_TRUE(Open(L"small-service")->Start(0, nullptr)) << ReadFile(root / "scmd.log");
    Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status;
    // Starting takes time, so the state is asked for up to 200 times at intervals of 50 ms, about
    // ten seconds in all. The loop ends early once the service runs.
    for (int i = 0; i < 200; ++i) {
        status = Open(L"small-service")->QueryStatus();
        if (status && (*status)->dwCurrentState == SERVICE_RUNNING) break;
        usleep(50 * 1000);
    }
    // The loop may also end because the time ran out, so the state has to be checked again before
    // the process id is used.
    ASSERT_TRUE(status);
    ASSERT_EQ((*status)->dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    pid_t pid = static_cast<pid_t>((*status)->dwProcessId);
    // An id of 0 would make the kill below address the test's own process group and succeed, which
    // says nothing about the service.
    ASSERT_GT(pid, 0);

    // Called while the service is running, so Uninstall has to stop the process as well as remove
    // the entry.
    ASSERT_TRUE(daemon->Uninstall()) << ReadFile(root / "scmd.log");
    EXPECT_FALSE(Installed(L"small-service"));
    // Signal 0 sends nothing and merely asks whether the process exists. A process that has ended
    // but was not collected by its parent would still count, so it must be gone completely.
    EXPECT_NE(kill(pid, 0), 0);
    // Uninstall also takes away what Install wrote beside the service: the stored definition and
    // the event source.
    EXPECT_FALSE(ReadValue(ServiceKey(L"small-service") + L"\\Parameters", L"Configuration").found);
    EXPECT_FALSE(ReadValue(std::wstring(kEventSources) + L"small-service", L"CategoryCount").found);

    // Not installed (any more): false.
    EXPECT_FALSE(daemon->Uninstall());
    // A Daemon without a definition has no name to look for, so the answer is false again.
    EXPECT_FALSE(Ref<Daemon>(new Daemon())->Uninstall());
}

TEST(Dependencies, MultiString) {
    // Services and groups are given apart and without the plus, which BuildDependencies has to
    // add.
    struct Case {
        const char* what;
        std::vector<const wchar_t*> services, groups;
        std::wstring expected;
    };
    // The expected texts contain nulls, at which a plain literal would be cut off, so each length
    // is given: A and B take 2 each, +G takes 3 and the closing null 1, which makes 8. Two groups
    // give 4 + 4 + 1 = 9, and Tcpip gives 5 + 1 + 1 = 7.
    std::vector<Case> cases = {
        {"none", {}, {}, std::wstring(1, L'\0')},
        {"services and a group", {L"A", L"B"}, {L"G"}, std::wstring(L"A\0B\0+G\0\0", 8)},
        {"groups only", {}, {L"G1", L"G2"}, std::wstring(L"+G1\0+G2\0\0", 9)},
        {"one service", {L"Tcpip"}, {}, std::wstring(L"Tcpip\0\0", 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TStrings<wchar_t> services, groups;
        for (auto s : c.services) services.Add(s);
        for (auto g : c.groups) groups.Add(g);
        Ref<Buffer<wchar_t>> buffer = Daemon::BuildDependencies(services, groups);
        // Empty lists must still give a buffer. For the Windows service calls a null pointer means
        // leave the dependencies as they are, while an empty text removes them, which an update
        // relies on.
        ASSERT_TRUE(buffer);
        // Compares by count and not up to the first null, so the closing null and the order,
        // services before groups, are checked as well.
        EXPECT_EQ(std::wstring(buffer->GetData(), buffer->GetCount()), c.expected);
    }
}
