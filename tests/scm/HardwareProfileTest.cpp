// Hardware profiles: a service disabled in the current profile is not
// started, neither on request (1058, as for a disabled service) nor
// automatically, nor as a dependency; in a profile that enables it, it runs.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "Framework/System/Win32/HardwareProfile.h"
#include "platform/registry.h"
#include "tests/scm/ScmTestSupport.h"

namespace {

// Sets up hardware profiles directly in the registry, switches the current one, and checks what
// the service manager then does with services whose definitions name the profiles they are enabled
// in. The registry is the shared state: the helpers write it, and both the manager and
// HardwareProfile::GetProfiles answer according to it. The first test changes profiles under a
// running manager, the second restarts the manager for each profile, and the third reads the
// profile list after a chain of changes that build on one another.
const wchar_t kProfiles[] = L"SYSTEM\\CurrentControlSet\\Control\\IDConfigDB\\Hardware Profiles";

// Creates the key if it is absent, so one call can both add a profile and give it a value. A
// failed assertion here returns from this helper only; the calling test goes on with the failure
// recorded.
void SetDword(const std::wstring& path, const wchar_t* name, DWORD v) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
}

void SetText(const std::wstring& path, const wchar_t* name, const std::wstring& v) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating zero: "Docked" is 7 characters, so 28
    // bytes where wchar_t takes 4.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

}  // namespace

// Adds a second profile, named Docked, to the base fixture's registry, and gives the tests the
// means to choose the current profile, tie a service to profiles and restart the manager.
class HardwareProfileTest : public ScmTest {
protected:
    void SetUp() override {
        ScmTest::SetUp();
        // A second profile beside the one a new registry has.
        std::wstring second = std::wstring(kProfiles) + L"\\0002";
        // An order of 1 lists this profile after "Profile 1", which the expected lists of the last
        // test rely on.
        SetDword(second, L"PreferenceOrder", 1);
        // EnableIn refers to a profile by this friendly name, not by its key 0002.
        SetText(second, L"FriendlyName", L"Docked");
        SetText(second, L"HwProfileGuid", L"{00000000-0000-4000-8000-000000000002}");
    }
    // The number selects the subkey: 2 makes the profile under 0002 current.
    static void UseProfile(DWORD number) { SetDword(kProfiles, L"CurrentConfig", number); }
    // The installer's way: enabled in the named profiles only.
    static void EnableIn(CService& svc, std::initializer_list<const wchar_t*> names) {
        Ref<TStrings<wchar_t>> list = new TStrings<wchar_t>();
        for (const wchar_t* n : names) list->Add(n);
        svc.SetHardwareProfiles(list);
    }
    // The old manager object is dropped before the daemon stops, and a new one is opened only once
    // the daemon is up again. Services opened through the old one should be released by the caller
    // first.
    void Restart() {
        manager = CServiceManager();
        ASSERT_EQ(daemon.Stop(), 0);
        ASSERT_TRUE(daemon.Start()) << ReadFile("scmd.log");
        ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
    }
    Ref<CService> Open(const wchar_t* name) { return manager.OpenService(name, SERVICE_ALL_ACCESS, SERVICE_READ); }
};

TEST_F(HardwareProfileTest, AServiceRunsOnlyInTheProfilesThatEnableIt) {
    Ref<CService> docked = Create("kvhw-docked");
    Ref<CService> anywhere = Create("kvhw-anywhere");
    // The written zero and the literal's own terminator together give the double zero that ends a
    // list of dependencies.
    Ref<CService> dependent = Create("kvhw-dependent", "", SERVICE_DEMAND_START, L"kvhw-docked\0");
    ASSERT_TRUE(docked && anywhere && dependent);
    EnableIn(*docked, {L"Docked"});

    // Profile 1: the service docked-only is disabled, the others are not.
    UseProfile(1);
    EXPECT_FALSE(docked->Start(0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DISABLED));
    // The dependent has no profile list of its own; it fails because docked cannot start, hence
    // the dependency error instead of 1058.
    EXPECT_FALSE(dependent->Start(0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DEPENDENCY_FAIL));
    EXPECT_EQ(Trace("kvhw-docked"), "");
    EXPECT_NE(ReadFile("scmd.log").find("kvhw-docked: disabled in the current hardware profile \"Profile 1\""),
              std::string::npos)
        << ReadFile("scmd.log");
    // A service without a profile list still starts, so the refusals above come from the list and
    // not from the profile itself.
    ASSERT_TRUE(anywhere->Start(0, nullptr)) << GetLastError();
    EXPECT_EQ(WaitState(*anywhere, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(anywhere->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000));

    // The second profile enables it: it runs, and so does its dependent.
    UseProfile(2);
    // Only the dependent is asked to start; docked has to be brought up as its dependency.
    ASSERT_TRUE(dependent->Start(0, nullptr)) << GetLastError() << ReadFile("scmd.log");
    EXPECT_EQ(WaitState(*dependent, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(WaitState(*docked, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    // The dependent stops first, since a service with running dependents refuses a stop.
    EXPECT_TRUE(dependent->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000));
    EXPECT_TRUE(docked->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000));

    // Enabled everywhere again (no list): it runs in the first profile too.
    UseProfile(1);
    // A null reference clears the list, so the profile that refused docked at the beginning now
    // lets it run.
    docked->SetHardwareProfiles(Ref<TStrings<wchar_t>>());
    ASSERT_TRUE(docked->Start(0, nullptr)) << GetLastError();
    EXPECT_EQ(WaitState(*docked, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(docked->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000));
}

TEST_F(HardwareProfileTest, AnAutomaticServiceStartsWithTheManagerOnlyInAProfileThatEnablesIt) {
    Ref<CService> docked = Create("kvhw-auto", "", SERVICE_AUTO_START);
    ASSERT_TRUE(docked);
    EnableIn(*docked, {L"Docked"});
    docked = Ref<CService>();
    // Profile 1 has to come first: its pass expects an empty trace, which a run under profile 2
    // would already have filled.
    for (DWORD profile : {1u, 2u}) {
        SCOPED_TRACE(profile);
        // Set before the restart, because automatic starts are decided as the manager comes up.
        UseProfile(profile);
        Restart();
        Ref<CService> svc = Open(L"kvhw-auto");
        ASSERT_TRUE(svc);
        if (profile == 2) {
            EXPECT_EQ(WaitState(*svc, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING))
                << ReadFile("scmd.log");
            EXPECT_TRUE(svc->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 10000));
        } else {
            // The automatic start has been tried and refused.
            EXPECT_TRUE(WaitFor([&] {
                // Waiting for this line matters: a stopped state alone would also be seen before
                // the start was attempted.
                return ReadFile("scmd.log").find("kvhw-auto: automatic start failed, error 1058") != std::string::npos;
            }))
                << ReadFile("scmd.log");
            EXPECT_EQ(WaitState(*svc, SERVICE_STOPPED, 0).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
            EXPECT_EQ(Trace("kvhw-auto"), "");
        }
    }
}

// The profiles as a service's definition reads them follow every change of
// the registry, made here or by another process, however often they are
// read between two changes.
TEST_F(HardwareProfileTest, TheProfilesFollowEveryChangeOfTheRegistry) {
    // The names in order, the current one marked with a star.
    auto names = [] {
        // With the second profile current, the untouched fixture gives "Profile 1,Docked*".
        std::wstring all;
        Ref<ObjArray<Ref<HardwareProfile>>> list = HardwareProfile::GetProfiles();
        for (uint32_t i = 0; i < list->GetCount(); ++i) {
            if (!all.empty()) all += L",";
            all += (*list)[i]->GetFriendlyName().GetString();
            if ((*list)[i]->IsCurrent()) all += L"*";
        }
        return all;
    };
    // A change made by another process (its own connection to the hive).
    auto elsewhere = [](const std::wstring& path, const wchar_t* name, const std::wstring& text) {
        pid_t child = fork();
        if (child == 0) {
            HKEY key = nullptr;
            bool ok = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                      nullptr) == ERROR_SUCCESS &&
                      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
            // The child reports through its exit code, as an assertion failing in it would not
            // reach the parent's results; _exit also skips the exit handlers inherited from the
            // test.
            _exit(ok ? 0 : 1);
        }
        // The value -1 does not count as a normal exit, so the check below fails if waitpid stores
        // nothing.
        int status = -1;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    const std::wstring second = std::wstring(kProfiles) + L"\\0002", third = std::wstring(kProfiles) + L"\\0003";
    struct Change {
        const char* what;
        std::function<void()> make;
        const wchar_t* expected;
    };
    // The order is fixed, as each expected list includes the earlier changes: "Travel*" needs both
    // the renaming and the switch to profile 2.
    const Change changes[] = {
        {"the first profile current", [] { UseProfile(1); }, L"Profile 1*,Docked"},
        {"a name changed", [&] { SetText(second, L"FriendlyName", L"Travel"); }, L"Profile 1*,Travel"},
        {"the current profile changed", [] { UseProfile(2); }, L"Profile 1,Travel*"},
        {"a profile added by another process",
         [&] {
             // This process creates the key and its order, then the child adds the name; the list
             // is read only after both.
             SetDword(third, L"PreferenceOrder", 2);
             elsewhere(third, L"FriendlyName", L"Office");
         },
         L"Profile 1,Travel*,Office"},
        {"a name changed by another process", [&] { elsewhere(second, L"FriendlyName", L"Home"); },
         L"Profile 1,Home*,Office"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        // The first read must show the change at once; the second, with nothing changed between,
        // must agree, and the next change must still show after such repeated reads.
        EXPECT_EQ(names(), change.expected);
        EXPECT_EQ(names(), change.expected);
    }
}
