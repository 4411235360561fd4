// The central server's system-information, preference and power methods.
// Over the wire, an outside client (Python's xmlrpc.client, system_client.py)
// compares every fact with the system's own tools (hostname, nproc,
// /proc/meminfo, findmnt, df, stat) on a fixture tree of the test's own,
// drives the power methods through the record backend (never the real
// computer), and finds every protected method answering 401 without a
// logon. Called directly: each user's preferences file under "Users/<Id>/",
// the ids that may not become folder names, and the registry's lists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "ServerSupport.h"
#include "tests/server/LocalUsers.h"
#include "model/Settings.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "tests/support/Skipped.h"

using namespace server_test;

namespace {

// Fixed instants, so a zone or field mistake shows: the modification time
// in the past, the access time in the future (a read never moves an access
// time that is already later than the other two).
constexpr time_t kModified = 1000000000;  // 2001-09-09T01:46:40 UTC
constexpr time_t kAccessed = 1893456000;  // 2030-01-01T00:00:00 UTC

void SetTimes(const std::string& path) {
    struct timespec times[2] = {{kAccessed, 0}, {kModified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void SetRegistryValue(const wchar_t* path, const wchar_t* name, DWORD type, const std::wstring& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The power layer writes its lines to the file instead of acting.
void SetPowerRecord(const std::string& file) {
    std::string setting = "record:" + file;
    SetRegistryValue(L"SOFTWARE\\Kestrevane", L"PowerBackend", REG_SZ, std::wstring(setting.begin(), setting.end()));
}

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

RunResult RunSystemClient(const std::string& scratch, const std::vector<std::string>& args) {
    std::vector<std::string> all = {std::string(KV_TEST_SOURCE_DIR) + "/server/system_client.py"};
    all.insert(all.end(), args.begin(), args.end());
    return Run("/usr/bin/python3", all, scratch);
}

// A service object whose session check hands out one session of the test's.
class SessionAgentService : public AgentService {
public:
    explicit SessionAgentService(const std::string& programPath)
        : AgentService(AgentService::kServiceName, Wide(programPath).GetString()) {}
    Ref<ActiveUserAccount> Authenticate(Call, bool) override { return session; }
    Ref<ActiveUserAccount> session;
};

class SystemMethodsTest : public ServerFixture {
protected:
    // The server's main loop on a plain loopback port; its endpoint.
    std::string StartPlainServer() {
        program.SetPlainPort(0);
        int port = StartServer();
        return port ? "http://127.0.0.1:" + std::to_string(port) + "/xmlrpc/kestrevane/" : std::string();
    }

    // A session of the user with that id, its preferences opened.
    Ref<ActiveUserAccount> OpenSession(const std::string& id) {
        Ref<ActiveUserAccount> session = new ActiveUserAccount();
        session->OpenPreferences(Wide(program.Folder()), Wide(id));
        return session;
    }
    std::string PreferencesFile(const std::string& id) { return program.Path("Users/" + id + "/Preferences.xml"); }
};

std::string Flags(Ref<Kestrevane::UserPreferences> preferences) {
    if (!preferences || !preferences->GetDaemonsView() || !preferences->GetDaemonsView()->GetList()) return "none";
    Ref<Kestrevane::DaemonList> list = preferences->GetDaemonsView()->GetList();
    std::string flags;
    for (bool flag : {list->ShowSprocklet, list->ShowOwnProcess, list->ShowSharedProcess, list->ShowKernelDrivers,
                      list->ShowFileSystemDrivers})
        flags += flag ? '1' : '0';
    return flags;
}

}  // namespace

TEST_F(SystemMethodsTest, AnOutsideClientFindsThisComputerAsItsOwnToolsDescribeIt) {
    // The client checks the drives against findmnt's list, "/" first.
    if (std::string why = kvtest::WhyNoRootMount(); !why.empty()) GTEST_SKIP() << why;
    // A value that holds '=' keeps all of it; only the first '=' ends the name.
    const std::string variable = "KV_SYSTEM_METHODS_TEST", value = "one=two==three=";
    setenv(variable.c_str(), value.c_str(), 1);

    // The fixture tree: a folder holding a folder and two files, one holding
    // files only, a hidden one, and one whose name a shell or a glob would
    // take apart.
    std::string tree = root / "tree";
    std::string odd = tree + "/odd [*?] $(touch pwned); x";
    for (const std::string& folder : {tree + "/deep/inner/innermost", tree + "/flat", tree + "/.hidden", odd})
        std::filesystem::create_directories(folder);
    WriteFile(tree + "/deep/notes.txt", "Some notes for the file browser.\n");
    WriteFile(tree + "/deep/empty", "");
    WriteFile(tree + "/flat/a.bin", std::string(70000, 'a'));
    WriteFile(tree + "/flat/b.bin", "b");
    WriteFile(odd + "/only-here", "x");
    for (const char* entry : {"deep/notes.txt", "deep/empty", "deep/inner", "flat/a.bin", "flat/b.bin",
                              "odd [*?] $(touch pwned); x/only-here", "deep", "flat", ".hidden",
                              "odd [*?] $(touch pwned); x"})
        SetTimes(tree + "/" + entry);

    std::string url = StartPlainServer();
    ASSERT_FALSE(url.empty()) << program.Log();
    // Meanwhile another program makes and removes a named network namespace
    // (a mount under /run/netns) again and again; it is there most of the
    // time, so a list that counted it would differ from the server's.
    std::atomic<bool> churning{geteuid() == 0 && access("/usr/sbin/ip", X_OK) == 0};
    std::string netns = "kvtest" + std::to_string(getpid());
    if (churning) server_test::Run("/usr/sbin/ip", {"netns", "add", netns}, root / "netns");
    std::thread churn([&] {
        while (churning) {
            for (int i = 0; i < 30 && churning; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            server_test::Run("/usr/sbin/ip", {"netns", "del", netns}, root / "netns");
            if (churning) server_test::Run("/usr/sbin/ip", {"netns", "add", netns}, root / "netns");
        }
    });
    RunResult client = RunSystemClient(root / "client", {"facts", url, tree, variable, value});
    churning = false;
    churn.join();
    unsetenv(variable.c_str());
    EXPECT_EQ(client.code, 0) << client.out << client.err;
    EXPECT_NE(client.out.find("ok"), std::string::npos);
}

TEST_F(SystemMethodsTest, TheVersionOffersTheStartModesTheServiceManagerCarriesOut) {
    Ref<OpenAgentService> open = new OpenAgentService(program.Server(), false);
    Ref<Kestrevane::SystemInfo> info = open->GetSystemInfo(Call(), Reply(), L"another-computer");
    ASSERT_TRUE(info);
    // The desktop reads the version as a number and offers "Automatic
    // (Delayed)" from 6.0 on; the service manager here starts such services.
    const Sprocklet::StartModeEntry* modes = Sprocklet::Settings::GetStartModeTable(info->Version.GetString());
    bool delayed = false;
    for (const Sprocklet::StartModeEntry* mode = modes; mode && mode->text; ++mode)
        delayed = delayed || mode->value == Sprocklet::Settings::StartDelayed;
    EXPECT_TRUE(delayed) << Narrow(info->Version);
}

TEST_F(SystemMethodsTest, PowerCommandsWriteTheirLinesThroughTheRecordBackend) {
    std::string record = root / "power.log";
    SetPowerRecord(record);
    std::string url = StartPlainServer();
    ASSERT_FALSE(url.empty()) << program.Log();

    RunResult client = RunSystemClient(root / "client", {"power", url});
    EXPECT_EQ(client.code, 0) << client.out << client.err;
    std::vector<std::string> expected = {
        "poweroff\ttimeout=30\tforce=0\treason=0x80000000\tmessage=Back soon",
        "reboot\ttimeout=0\tforce=1\treason=0x80000000\tmessage=",
        "suspend\tforce=1\twakeevents=1",
        "hibernate\tforce=1\twakeevents=1",
    };
    EXPECT_EQ(Lines(record), expected);

    // A backend that fails (its record file cannot be made): each command
    // answers the system's fault code with its text, and nothing happens.
    SetPowerRecord(root / "missing/power.log");
    client = RunSystemClient(root / "client", {"powerfault", url});
    EXPECT_EQ(client.code, 0) << client.out << client.err;
    std::string fault = "fault 2 " + Narrow(TString<wchar_t>(ERROR_FILE_NOT_FOUND, 0));
    while (!fault.empty() && (fault.back() == '\n' || fault.back() == '\r' || fault.back() == ' ')) fault.pop_back();
    EXPECT_EQ(Count(client.out, fault + "\n"), 3u) << client.out;
    EXPECT_FALSE(std::filesystem::exists(root / "missing"));
    EXPECT_EQ(Lines(record), expected);
}

TEST_F(SystemMethodsTest, EveryProtectedMethodAnswers401WithoutALogon) {
    std::string record = root / "power.log";
    SetPowerRecord(record);
    program.SetPlainPort(0);
    Ref<LoopingAgentService> closed = new LoopingAgentService(program.Server());
    closed->StartLoop();
    ASSERT_TRUE(WaitFor([&] { return program.Log().find("Up and running") != std::string::npos; })) << program.Log();
    int port = program.ListeningPort();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/xmlrpc/kestrevane/";

    RunResult client = RunSystemClient(root / "client", {"closed", url});
    closed->StopLoop();
    EXPECT_EQ(client.code, 0) << client.out << client.err;
    EXPECT_NE(client.out.find("ok 27"), std::string::npos) << client.out;
    // No power command got through, and no preferences were written.
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_FALSE(std::filesystem::exists(program.Path("Users")));
}

TEST_F(SystemMethodsTest, AUsersPreferencesStartWithTheDefaultsAndFollowEveryUpdate) {
    const std::string id = "S-1-22-1-1000";
    Ref<SessionAgentService> methods = new SessionAgentService(program.Server());

    // The first session of the user creates Users/<Id>/Preferences.xml with
    // the five flags at their defaults.
    methods->session = OpenSession(id);
    std::string text = ReadFile(PreferencesFile(id));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("<?xml", 0), 0u) << text;
    EXPECT_EQ(Mode(PreferencesFile(id)), 0600u);
    size_t at = text.find("<UserPreferences>");
    for (const char* element :
         {"<DaemonsView>", "<List>", "<ShowSprocklet>true</ShowSprocklet>", "<ShowOwnProcess>true</ShowOwnProcess>",
          "<ShowSharedProcess>true</ShowSharedProcess>", "<ShowKernelDrivers>false</ShowKernelDrivers>",
          "<ShowFileSystemDrivers>false</ShowFileSystemDrivers>"}) {
        ASSERT_NE(at, std::string::npos) << element << " in " << text;
        at = text.find(element, at);
    }
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(Flags(methods->GetPreferences(Call(), Reply())), "11100");

    // An update is written at once and is what the user's next session finds.
    Ref<Kestrevane::UserPreferences> changed = new Kestrevane::UserPreferences();
    changed->GetDaemonsView()->GetList()->ShowKernelDrivers = true;
    changed->GetDaemonsView()->GetList()->ShowSprocklet = false;
    EXPECT_TRUE(methods->UpdatePreferences(Call(), Reply(), changed));
    EXPECT_NE(ReadFile(PreferencesFile(id)).find("<ShowKernelDrivers>true</ShowKernelDrivers>"), std::string::npos);
    EXPECT_EQ(Mode(PreferencesFile(id)), 0600u);
    methods->session = OpenSession(id);
    EXPECT_EQ(Flags(methods->GetPreferences(Call(), Reply())), "01110");

    // A parameter that did not decode changes nothing.
    std::string before = ReadFile(PreferencesFile(id));
    EXPECT_FALSE(methods->UpdatePreferences(Call(), Reply(), Ref<Kestrevane::UserPreferences>()));
    EXPECT_EQ(ReadFile(PreferencesFile(id)), before);
    EXPECT_EQ(Flags(methods->GetPreferences(Call(), Reply())), "01110");

    // A file that does not load is left as it is: the session has no
    // preferences of its own and is shown the defaults until it stores some.
    const std::string broken = "S-1-22-1-1001";
    std::filesystem::create_directories(program.Path("Users/" + broken));
    WriteFile(PreferencesFile(broken), "<UserPreferences><DaemonsView>");
    methods->session = OpenSession(broken);
    EXPECT_FALSE(methods->session->GetPreferences());
    EXPECT_EQ(Flags(methods->GetPreferences(Call(), Reply())), "11100");
    EXPECT_EQ(ReadFile(PreferencesFile(broken)), "<UserPreferences><DaemonsView>");
    EXPECT_TRUE(methods->UpdatePreferences(Call(), Reply(), changed));
    methods->session = OpenSession(broken);
    EXPECT_EQ(Flags(methods->GetPreferences(Call(), Reply())), "01110");
}

TEST_F(SystemMethodsTest, ConcurrentUpdatesOfOneSessionLeaveItsFileWithThePreferencesItHolds) {
    const std::string id = "S-1-22-1-1002";
    Ref<SessionAgentService> methods = new SessionAgentService(program.Server());
    methods->session = OpenSession(id);
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                Ref<Kestrevane::UserPreferences> preferences = new Kestrevane::UserPreferences();
                Ref<Kestrevane::DaemonList> list = preferences->GetDaemonsView()->GetList();
                list->ShowKernelDrivers = (t + i) % 2 == 0;
                list->ShowFileSystemDrivers = t % 3 == 0;
                list->ShowSprocklet = i % 5 != 0;
                EXPECT_TRUE(methods->UpdatePreferences(Call(), Reply(), preferences));
                EXPECT_NE(Flags(methods->GetPreferences(Call(), Reply())), "none");
            }
        });
    for (std::thread& caller : callers) caller.join();
    // What the session holds is what its file says.
    EXPECT_EQ(ReadFile(PreferencesFile(id)),
              std::string(SerializableObject::SaveToString(methods->session->GetPreferences().Get()).GetString()));
    EXPECT_EQ(Flags(OpenSession(id)->GetPreferences()), Flags(methods->session->GetPreferences()));
}

TEST_F(SystemMethodsTest, OnlyASecurityIdentifierBecomesAFolderName) {
    struct Row {
        const char* id;
        const char* folder;  // below the program folder; null: none at all
    } rows[] = {
        {"S-1-22-1-1000", "Users/S-1-22-1-1000/"},
        {"S-1-5-18", "Users/S-1-5-18/"},
        {"", "Users/"},
        {"..", nullptr},
        {"../../escaped", nullptr},
        {"S-1-22-1-1000/../../escaped", nullptr},
        {"S-1-22-1-../../escaped", nullptr},
        {"/tmp/escaped", nullptr},
        {"S-1--22", nullptr},
        {"S-1-22-", nullptr},
        {"s-1-22-1-1000", nullptr},
        {"S-1-22-1-1000\n", nullptr},
        {"S-", nullptr},
        {"S-1-22-1-1000 ", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        TString<wchar_t> folder = ActiveUserAccount::UserFolder(Wide(program.Folder()), Wide(row.id));
        EXPECT_EQ(Narrow(folder), row.folder ? program.Folder() + row.folder : std::string());
        Ref<ActiveUserAccount> session = OpenSession(row.id);
        // Every session has preferences; a refused id keeps them in memory.
        EXPECT_EQ(Flags(session->GetPreferences()), "11100");
        EXPECT_EQ(static_cast<bool>(session->GetPreferencesFile()), row.folder != nullptr);
        if (row.folder) {
            EXPECT_TRUE(std::filesystem::exists(program.Folder() + row.folder + "Preferences.xml"));
        }
    }
    std::string longest = "S-1";
    while (longest.size() + 2 <= 184) longest += "-1";
    EXPECT_FALSE(ActiveUserAccount::UserFolder(L"/p/", Wide(longest)).IsEmpty());
    EXPECT_TRUE(ActiveUserAccount::UserFolder(L"/p/", Wide(longest + "-1")).IsEmpty());

    // Nothing was made outside the Users folder.
    EXPECT_FALSE(std::filesystem::exists(program.Path("escaped")));
    EXPECT_FALSE(std::filesystem::exists(root / "escaped"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/escaped"));
    std::vector<std::string> users;
    for (auto& entry : std::filesystem::directory_iterator(program.Path("Users")))
        users.push_back(entry.path().filename().string());
    std::sort(users.begin(), users.end());
    EXPECT_EQ(users, (std::vector<std::string>{"Preferences.xml", "S-1-22-1-1000", "S-1-5-18"}));
}

TEST_F(SystemMethodsTest, ProfilesAndLoadOrderGroupsComeFromTheRegistry) {
    Ref<OpenAgentService> open = new OpenAgentService(program.Server(), false);
    auto profiles = open->GetHardwareProfiles(Call(), Reply(), L"another-computer");
    ASSERT_EQ(profiles->GetCount(), 1u);
    EXPECT_EQ(Narrow((*profiles)[0]->Name), "Profile 1");
    EXPECT_TRUE((*profiles)[0]->Active);
    EXPECT_EQ((*profiles)[0]->Guid.GetLength(), 38u) << Narrow((*profiles)[0]->Guid);

    const wchar_t* order = L"SYSTEM\\CurrentControlSet\\Control\\ServiceGroupOrder";
    TStrings<wchar_t> groups = open->GetLoadOrderGroups(Call(), Reply(), L"");
    ASSERT_GT(groups.GetCount(), 2u);
    EXPECT_EQ(Narrow(groups[0]), "System Reserved");

    // A list that is not a REG_MULTI_SZ is no list.
    SetRegistryValue(order, L"List", REG_SZ, L"Base");
    EXPECT_EQ(open->GetLoadOrderGroups(Call(), Reply(), L"").GetCount(), 0u);
    std::wstring list(L"First\0Second\0\0", 14);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, order, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegSetValueExW(key, L"List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                   static_cast<DWORD>(list.size() * sizeof(wchar_t)));
    RegCloseKey(key);
    groups = open->GetLoadOrderGroups(Call(), Reply(), L"");
    ASSERT_EQ(groups.GetCount(), 2u);
    EXPECT_EQ(Narrow(groups[0]), "First");
    EXPECT_EQ(Narrow(groups[1]), "Second");
}

TEST_F(SystemMethodsTest, AUsersFirstLogonMakesThePreferencesWithTheirDefaultsAndTheNextFindsTheUpdate) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a user";
    TestUsers users;
    ASSERT_TRUE(users.Ok()) << "useradd/chpasswd failed";
    program.SetPlainPort(0);
    Ref<LoopingAgentService> server = new LoopingAgentService(program.Server());
    server->StartLoop();
    ASSERT_TRUE(WaitFor([&] { return program.Log().find("Up and running") != std::string::npos; })) << program.Log();
    std::string url = "http://127.0.0.1:" + std::to_string(program.ListeningPort()) + "/xmlrpc/kestrevane/";
    std::string file = PreferencesFile("S-1-22-1-" + std::to_string(users.AdminUid()));
    EXPECT_FALSE(std::filesystem::exists(file));

    RunResult client = RunSystemClient(root / "client", {"loggedon", url, users.admin, users.adminPassword});
    EXPECT_EQ(client.code, 0) << client.out << client.err << program.Log();
    EXPECT_NE(client.out.find("id S-1-22-1-" + std::to_string(users.AdminUid()) + "\n"), std::string::npos) << client.out;
    // The first logon made the user's folder and file; the update is in it.
    std::string text = ReadFile(file);
    EXPECT_NE(text.find("<ShowKernelDrivers>true</ShowKernelDrivers>"), std::string::npos) << text;
    EXPECT_NE(text.find("<ShowSprocklet>false</ShowSprocklet>"), std::string::npos) << text;

    // A single Basic call without a cookie that stores preferences stores
    // them, as it answers.
    std::filesystem::remove_all(program.Path("Users"));
    client = RunSystemClient(root / "client", {"basicupdate", url, users.admin, users.adminPassword});
    EXPECT_EQ(client.code, 0) << client.out << client.err;
    EXPECT_NE(ReadFile(file).find("<ShowFileSystemDrivers>true</ShowFileSystemDrivers>"), std::string::npos);
    server->StopLoop();
}
