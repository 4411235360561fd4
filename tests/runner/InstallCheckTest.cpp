// The check sprocklet makes of a definition file before -i, -fi and -up:
// broken definitions refused with the place and the reason and nothing
// installed or changed, warnings that let the install go on, and what the
// command line says about the service a definition names (one that does not
// exist, exists already, holds the display name, or runs). A stored
// definition that would now be refused still runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "Framework/System/Win32/Service.h"
#include "platform/registry.h"
#include "tests/runner/RunnerSupport.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Wait.h"

namespace {

// A definition of one program on lines of their own, so that each finding
// has a line to name (the numbers are in the comments).
const char kBase[] =
    "<?xml version=\"1.0\" ?>\n"                                    // 1
    "<Service>\n"                                                   // 2
    "  <Settings>\n"                                                // 3
    "    <Name>kvcheck</Name>\n"                                    // 4
    "    <Type>Sprocklet</Type>\n"                                  // 5
    "    <DisplayName>Check test</DisplayName>\n"                   // 6
    "    <StartMode>Manual</StartMode>\n"                           // 7
    "  </Settings>\n"                                               // 8
    "  <Programs>\n"                                                // 9
    "    <Program Name=\"web\">\n"                                  // 10
    "      <StartupDelay>0</StartupDelay>\n"                        // 11
    "      <Process>\n"                                             // 12
    "        <ProcessPath>/bin/sleep</ProcessPath>\n"               // 13
    "        <StartupParameters>3600</StartupParameters>\n"         // 14
    "        <Priority>Normal</Priority>\n"                         // 15
    "      </Process>\n"                                            // 16
    "      <Events>\n"                                              // 17
    "        <Crash><Restart Delay=\"500\" /></Crash>\n"            // 18
    "      </Events>\n"                                             // 19
    "      <Schedules><Weekly Days=\"Mo,Tu\" StartTime=\"08:30:00\" /></Schedules>\n"  // 20
    "    </Program>\n"                                              // 21
    "  </Programs>\n"                                               // 22
    "  <Advanced><Recovery ResetFailCount=\"86400\"><Actions><RestartDaemon RestartDelay=\"60000\" />"
    "</Actions></Recovery></Advanced>\n"                            // 23
    "</Service>\n";                                                 // 24

// The base with each (from, to) replaced once.
std::string Changed(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::string text = kBase;
    for (const auto& [from, to] : changes) {
        size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

bool IsInstalled(const std::string& name) {
    CServiceManager manager;
    if (!manager.Open(nullptr, SC_MANAGER_CONNECT)) return false;
    std::wstring w(name.begin(), name.end());
    return static_cast<bool>(manager.OpenService(w.c_str(), SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS));
}

// The stored definition of a service: its registry value, as bytes.
std::string StoredDefinition(const std::string& name) {
    std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\" + std::wstring(name.begin(), name.end()) +
                        L"\\Parameters";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::string();
    DWORD size = 0;
    std::string bytes;
    if (RegQueryValueExW(key, L"Configuration", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        bytes.resize(size);
        RegQueryValueExW(key, L"Configuration", nullptr, nullptr, reinterpret_cast<BYTE*>(bytes.data()), &size);
    }
    RegCloseKey(key);
    return bytes;
}

bool WriteStoredDefinition(const std::string& name, const std::string& text) {
    std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\" + std::wstring(name.begin(), name.end()) +
                        L"\\Parameters";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS) return false;
    bool ok = RegSetValueExW(key, L"Configuration", 0, REG_BINARY, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

using InstallCheck = RunnerUnderManager;

}  // namespace

// Each broken definition (each installed with exit status 0, or failed
// without a reason, before the check) and what sprocklet -i says of it;
// the refused ones leave nothing installed, the ones with warnings install.
TEST_F(InstallCheck, EachBrokenDefinitionIsNamedWithItsPlaceAndReason) {
    const std::string file = root / "svc.xml";
    const std::string refused = "Failed to load the configuration '" + file + "': nothing was installed or changed\n";
    const std::string installed = "Installing the service 'kvcheck'\n";
    const std::string number = "a whole number from -2147483648 to 2147483647";
    struct Row {
        std::string what;
        std::string text;  // the file's text; unset: no file
        int code;
        std::string out;  // every "FILE" is the file's path
    } rows[] = {
        {"an empty file", "", 1, "FILE: error: the document is not well-formed XML: Error document empty.\n" + refused},
        {"an end tag misspelled", Changed({{"</Settings>", "</Setings>"}}), 1,
         "FILE:8: error: the document is not well-formed XML: Error reading end tag. (column 3)\n" + refused},
        {"<ProcesPath>", Changed({{"<ProcessPath>/bin/sleep</ProcessPath>", "<ProcesPath>/bin/sleep</ProcesPath>"}}),
         1,
         "FILE:12: error: program 'web' has no <ProcessPath>: it names the program file to run\n"
         "FILE:13: warning: <ProcesPath> is not known in <Process> and is ignored; did you mean <ProcessPath>?\n" +
             refused},
        {"<Programms>", Changed({{"<Programs>", "<Programms>"}, {"</Programs>", "</Programms>"}}), 1,
         "FILE:2: error: the definition has no <Programs>: a service run by sprocklet lists its programs there (an "
         "empty <Programs/> is allowed)\n"
         "FILE:9: warning: <Programms> is not known in <Service> and is ignored; did you mean <Programs>?\n" +
             refused},
        {"StartupDelay 2s", Changed({{"<StartupDelay>0<", "<StartupDelay>2s<"}}), 1,
         "FILE:11: error: <StartupDelay> \"2s\" is not valid; allowed is " + number + "\n" + refused},
        {"Priority Hihg", Changed({{"<Priority>Normal<", "<Priority>Hihg<"}}), 1,
         "FILE:15: error: <Priority> \"Hihg\" is not valid; allowed is one of Idle, Below Normal, Normal, Above "
         "Normal, High, Realtime, Lowest, Highest, Time Critical; did you mean High?\n" +
             refused},
        {"Enabled ture", Changed({{"<StartupDelay>0</StartupDelay>", "<Enabled>ture</Enabled>"}}), 1,
         "FILE:11: error: <Enabled> \"ture\" is not valid; allowed is true or false; did you mean true?\n" + refused},
        {"StartMode Auto", Changed({{"<StartMode>Manual<", "<StartMode>Auto<"}}), 1,
         "FILE:7: error: <StartMode> \"Auto\" is not valid; allowed is one of Boot, System, Automatic, Delayed, "
         "Manual, Disabled; did you mean Automatic?\n" +
             refused},
        {"StartTime 8:30", Changed({{"StartTime=\"08:30:00\"", "StartTime=\"8:30\""}}), 1,
         "FILE:20: error: attribute StartTime=\"8:30\" of <Weekly> is not valid; allowed is a time of day as "
         "HH:MM:SS from 00:00:00 to 24:00:00, such as 08:30:00\n" +
             refused},
        {"Days Mon,Tue", Changed({{"Days=\"Mo,Tu\"", "Days=\"Mon,Tue\""}}), 1,
         "FILE:20: error: attribute Days=\"Mon,Tue\" of <Weekly> is not valid; allowed is Every, None, or weekdays "
         "from Mo, Tu, We, Th, Fr, Sa, Su separated by commas without blanks, such as Mo,We,Fr\n" +
             refused},
        {"Restart Delay -1", Changed({{"Delay=\"500\"", "Delay=\"-1\""}}), 1,
         "FILE:18: error: attribute Delay=\"-1\" of <Restart> is not valid; allowed is a whole number from 0 to "
         "4294967295\n" +
             refused},
        {"HighCPU Percent 90%", Changed({{"<Crash><Restart Delay=\"500\" /></Crash>", "<HighCPU Percent=\"90%\" />"}}),
         1,
         "FILE:18: error: attribute Percent=\"90%\" of <HighCPU> is not valid; allowed is " + number + "\n" + refused},
        {"ResetFailCount 1 day", Changed({{"ResetFailCount=\"86400\"", "ResetFailCount=\"1 day\""}}), 1,
         "FILE:23: error: attribute ResetFailCount=\"1 day\" of <Recovery> is not valid; allowed is " + number + "\n" +
             refused},
        {"RestartDelay soon", Changed({{"RestartDelay=\"60000\"", "RestartDelay=\"soon\""}}), 1,
         "FILE:23: error: attribute RestartDelay=\"soon\" of <RestartDaemon> is not valid; allowed is a whole number "
         "from 0 to 4294967295\n" +
             refused},
        {"AffinityMask 0x3", Changed({{"<Priority>Normal</Priority>", "<AffinityMask>0x3</AffinityMask>"}}), 1,
         "FILE:15: error: <AffinityMask> \"0x3\" is not valid; allowed is a whole number from 0 to "
         "18446744073709551615\n" +
             refused},
        {"no Name", Changed({{"<Name>kvcheck</Name>", "<Name></Name>"}}), 1,
         "FILE:3: error: <Settings> has no <Name>: the service needs a name\n" + refused},
        {"Name web/1", Changed({{"<Name>kvcheck<", "<Name>web/1<"}}), 1,
         "FILE:4: error: <Name> \"web/1\" is not a valid service name: 1 to 256 characters, none of \\ / \" or a "
         "control character, and not . or ..\n" +
             refused},
        {"no Type", Changed({{"<Type>Sprocklet</Type>", ""}}), 1,
         "FILE:3: error: <Settings> has no <Type>: a service run by sprocklet has <Type>Sprocklet</Type>\n" + refused},
        {"Type of a plain service", Changed({{"<Type>Sprocklet<", "<Type>Win32 Own Process<"}}), 1,
         "FILE:5: error: <Type> \"Win32 Own Process\" cannot be installed here: a service run by sprocklet has "
         "<Type>Sprocklet</Type>\n" +
             refused},
        {"a file output without Path",
         Changed({{"<Priority>Normal</Priority>",
                   "<Redirection><StandardOutput><File Append=\"true\" /></StandardOutput></Redirection>"}}),
         1, "FILE:15: error: a <File> output has no Path: it names the file the output goes to\n" + refused},
        {"a program without Process", Changed({{"<Process>", "<Proc>"}, {"</Process>", "</Proc>"}}), 1,
         "FILE:10: error: program 'web' has no <Process>: its <ProcessPath> names the program file to run\n"
         "FILE:12: warning: <Proc> is not known in <Program> and is ignored; did you mean <Process>?\n" +
             refused},
        // Warnings: the install goes on.
        {"attribute Delai", Changed({{"Delay=\"500\"", "Delai=\"500\""}}), 0,
         "FILE:18: warning: attribute Delai of <Restart> is not known and is ignored; did you mean Delay?\n" +
             installed},
        {"two StartupDelays",
         Changed({{"<StartupDelay>0</StartupDelay>", "<StartupDelay>0</StartupDelay><StartupDelay>9</StartupDelay>"}}),
         0, "FILE:11: warning: another <StartupDelay> in <Program> is ignored: only the first one is read\n" + installed},
        {"a mail through no account",
         Changed({{"<Crash><Restart Delay=\"500\" /></Crash>",
                   "<Crash><SendEmail Account=\"ops@example.org\" To=\"admin@example.org\" /></Crash>"}}),
         0,
         "FILE:18: warning: <SendEmail> names the account \"ops@example.org\", which <Notifications> does not hold: "
         "this mail cannot be sent\n" +
             installed},
        {"no programs", "<Service><Settings><Name>kvcheck</Name><Type>Sprocklet</Type></Settings>\n<Programs/>\n</Service>",
         0, "FILE:2: warning: <Programs> lists no <Program>: the service starts and runs nothing\n" + installed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WriteFile(file, row.text);
        RunResult r = program.Run({"-i", file});
        std::string expected = row.out;
        for (size_t at; (at = expected.find("FILE")) != std::string::npos;) expected.replace(at, 4, file);
        EXPECT_EQ(r.code, row.code);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(IsInstalled("kvcheck"), row.code == 0);
        if (row.code == 0) {
            EXPECT_EQ(program.Run({"-u", "kvcheck"}).code, 0);
        }
    }

    // A file that cannot be read: the system's reason.
    struct Unreadable {
        std::string path, reason;
    } unreadable[] = {{root / "missing.xml", "No such file or directory"}, {root.Path(), "Is a directory"}};
    for (const Unreadable& u : unreadable) {
        SCOPED_TRACE(u.path);
        RunResult r = program.Run({"-i", u.path});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "Failed to load the configuration '" + u.path + "': " + u.reason + "\n");
    }
}

// -fi and -up of a refused definition change nothing: the service stays
// installed with its stored definition as it was. (An update without a
// Type used to change the service's settings, keep its old stored
// definition and exit with 0.)
TEST_F(InstallCheck, ARefusedForceInstallOrUpdateLeavesTheServiceAsItWas) {
    const std::string file = root / "svc.xml";
    WriteFile(file, kBase);
    ASSERT_EQ(program.Run({"-i", file}).code, 0);
    std::string stored = StoredDefinition("kvcheck");
    ASSERT_NE(stored.find("<StartupDelay>0</StartupDelay>"), std::string::npos);
    for (const std::string& text : {Changed({{"<StartupDelay>0<", "<StartupDelay>2s<"}}),
                                    Changed({{"<Type>Sprocklet</Type>", ""}, {"Check test", "Changed"}})}) {
        WriteFile(file, text);
        for (const char* option : {"-fi", "-up"}) {
            SCOPED_TRACE(std::string(option) + " " + text);
            RunResult r = program.Run({option, file});
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.out.find("Deleting"), std::string::npos) << r.out;
            EXPECT_TRUE(IsInstalled("kvcheck"));
            EXPECT_EQ(StoredDefinition("kvcheck"), stored);
        }
    }
    CServiceManager manager;
    ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_CONNECT));
    Ref<CService> service = manager.OpenService(L"kvcheck", SERVICE_QUERY_CONFIG, SERVICE_QUERY_CONFIG);
    ASSERT_TRUE(service);
    EXPECT_EQ(std::string(service->GetDisplayName().ToUtf8().GetString()), "Check test");
}

// A definition stored before the check (or by another tool) that it would
// now refuse and warn about still runs: the service loads what is stored as
// it always did.
TEST_F(InstallCheck, AStoredDefinitionTheCheckWouldRefuseStillRuns) {
    const std::string file = root / "svc.xml";
    const std::string out = root / "stored.out";
    WriteFile(file, kBase);
    ASSERT_EQ(program.Run({"-i", file}).code, 0);
    ASSERT_TRUE(WriteStoredDefinition(
        "kvcheck", "<?xml version=\"1.0\"?><Service><Settings><Name>kvcheck</Name><Type>Sprocklet</Type>"
                   "<StartMode>Manual</StartMode><Extra/></Settings><Programs><Program Name=\"p\">"
                   "<StartupDelay>2s</StartupDelay><Process><ProcessPath>/bin/sh</ProcessPath>"
                   "<StartupParameters>-c \"echo stored runs &gt; " +
                       out + "; exec sleep 3600\"</StartupParameters><Priority>Hihg</Priority>"
                             "<ConsoleApp>true</ConsoleApp></Process></Program></Programs></Service>"));
    CServiceManager manager;
    ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
    Ref<CService> service = manager.OpenService(L"kvcheck", SERVICE_ALL_ACCESS, SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->Start(0, nullptr)) << GetLastError();
    EXPECT_TRUE(WaitFor([&] { return ReadFile(out) == "stored runs\n"; }, 20000))
        << ReadFile(program.LogPath("kvcheck"));
    EXPECT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000)) << GetLastError();
}

// What the command line says about the service a definition or a name
// names: none of that name, one not installed by sprocklet, one that
// exists already, a display name another service holds, and an update of a
// running service.
TEST_F(InstallCheck, TheCommandLineSaysWhatIsTheMatterWithTheService) {
    const std::string none = "There is no service 'kvcheck-none': no service of that name is installed, and no "
                             "definition file of that name can be read (No such file or directory)\n";
    RunResult r = program.Run({"-u", "kvcheck-none"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, none);

    {
        CServiceManager manager;
        ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
        ASSERT_TRUE(manager.CreateService(L"kvcheck-plain", L"Shared name", SERVICE_ALL_ACCESS,
                                          SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                          L"/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr));
    }
    r = program.Run({"-u", "kvcheck-plain"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "The service 'kvcheck-plain' holds no definition of sprocklet: it was not installed with "
                     "sprocklet -i\n");

    const std::string file = root / "svc.xml";
    WriteFile(file, kBase);
    ASSERT_EQ(program.Run({"-i", file}).code, 0);
    r = program.Run({"-i", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Installing the service 'kvcheck'\nUnable to install the service 'kvcheck'\n"
                     "Error 1073: The specified service already exists.\n"
                     "The service 'kvcheck' exists already: 'sprocklet -up " +
                         file + "' updates it, 'sprocklet -fi " + file + "' replaces it\n");

    // A display name another service holds, on install and on update.
    const std::string duplicate =
        "Error 1078: The name is already in use as either a service name or a service display name.\n"
        "The display name 'Shared name' is already used by the service 'kvcheck-plain'\n";
    const std::string other = root / "other.xml";
    WriteFile(other, Changed({{"<Name>kvcheck<", "<Name>kvcheck-other<"},
                              {"<DisplayName>Check test<", "<DisplayName>Shared name<"}}));
    r = program.Run({"-i", other});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Installing the service 'kvcheck-other'\nUnable to install the service 'kvcheck-other'\n" + duplicate);
    WriteFile(file, Changed({{"<DisplayName>Check test<", "<DisplayName>Shared name<"}}));
    r = program.Run({"-up", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Updating the service 'kvcheck'\nUnable to update the service 'kvcheck'\n" + duplicate);

    // An update of a running service takes effect at its next start.
    WriteFile(file, kBase);
    CServiceManager manager;
    ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
    Ref<CService> service = manager.OpenService(L"kvcheck", SERVICE_ALL_ACCESS, SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->Start(0, nullptr)) << GetLastError();
    r = program.Run({"-up", file});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Updating the service 'kvcheck'\n"
                     "The service 'kvcheck' is running: it keeps its old definition until its next start. Restart "
                     "it to use the new one: scmd stop kvcheck && scmd start kvcheck\n");
    ASSERT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000)) << GetLastError();
    r = program.Run({"-up", file});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Updating the service 'kvcheck'\n");
}
