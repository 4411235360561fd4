// The check sprocklet makes of a definition file before -i, -fi and -up:
// broken definitions refused with the place and the reason and nothing
// installed or changed, warnings that let the install go on, and what the
// command line says about the service a definition names (one that does not
// exist, exists already, holds the display name, or runs). A stored
// definition that would now be refused still runs.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "Framework/System/Win32/Service.h"
#include "platform/registry.h"
#include "tests/runner/RunnerSupport.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Users.h"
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

// The base's schedule: a program of the base started on another day than a
// Monday or Tuesday, or before 08:30, waits for it. What starts the
// service and waits for its program drops it.
const char kSchedule[] = "<Schedules><Weekly Days=\"Mo,Tu\" StartTime=\"08:30:00\" /></Schedules>";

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
        {"an empty file", "", 1, "FILE: error: not well-formed XML: the document is empty\n" + refused},
        {"an end tag misspelled", Changed({{"</Settings>", "</Setings>"}}), 1,
         "FILE:8:3: error: not well-formed XML: </Setings> does not end <Settings> (opened at line 3)\n" + refused},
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
                                    Changed({{"<Type>Sprocklet</Type>", ""}, {"Check test", "Changed"}}),
                                    Changed({{">3600<", ">-c 'a && b'<"}, {"Check test", "Changed"}}),
                                    Changed({{"Check test", "Chang\xE9" "d"}})}) {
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

// Text that is not XML used to install with exit status 0: each '&' of
// "-c 'a && b'" dropped (a service ran other arguments and wrote a file
// named "2" for ">&2"), and a value with a Latin-1 byte emptied whole, its
// declared encoding ignored. Each is refused at its line and column through
// the real sprocklet -i, with nothing installed; what is well-formed is
// stored as its text means it, in whatever encoding the file declares.
TEST_F(InstallCheck, TextThatIsNotXmlIsRefusedAtItsPlaceAndEncodingsAreHonoured) {
    const std::string file = root / "svc.xml";
    const std::string refused = "Failed to load the configuration '" + file + "': nothing was installed or changed\n";
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>";
    struct Row {
        std::string what, text, out;  // every "FILE" of out is the file's path
    } rows[] = {
        {"a bare && in StartupParameters", Changed({{">3600<", ">-c 'a && b'<"}}),
         "FILE:14:34: error: not well-formed XML: a bare & in text; write &amp; for &\n"},
        {"a redirection >&2", Changed({{">3600<", ">-c 'echo x >&2'<"}}),
         "FILE:14:40: error: not well-formed XML: a bare & in text; write &amp; for &\n"},
        {"an unknown entity", Changed({{"Check test", "Check&nbsp;test"}}),
         "FILE:6:23: error: not well-formed XML: &nbsp; is not an entity XML knows (only &amp; &lt; &gt; &quot; "
         "&apos; and numbered ones such as &#233; are); write &amp; for &\n"},
        {"a < in an attribute", Changed({{"Name=\"web\"", "Name=\"w<b\""}}),
         "FILE:10:21: error: not well-formed XML: a < in the value of attribute Name (or its closing quote is "
         "missing); write &lt; for <\n"},
        {"a Latin-1 byte without a declaration",
         Changed({{"</DisplayName>", "</DisplayName><Description>caf\xE9</Description>"}}),
         "FILE:6:58: error: byte 0xE9 is not UTF-8 (the document declares no encoding); declare the file's "
         "encoding (such as <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>) or save the file as UTF-8\n"},
        {"a byte that is not US-ASCII",
         Changed({{"<?xml version=\"1.0\" ?>", "<?xml version=\"1.0\" encoding=\"US-ASCII\" ?>"},
                  {">3600<", ">36\xB0" "00<"}}),
         "FILE:14:30: error: byte 0xB0 is not US-ASCII, the encoding the document declares; declare the encoding "
         "it is written in, or save it as UTF-8\n"},
        {"an encoding the system does not read",
         Changed({{"<?xml version=\"1.0\" ?>", "<?xml version=\"1.0\" encoding=\"EBCDIC-KV\" ?>"}}),
         "FILE:1:31: error: the declared encoding \"EBCDIC-KV\" is not one this system reads; save the file as "
         "UTF-8 and declare encoding=\"UTF-8\" (or no encoding)\n"},
        {"a blank line before the declaration", "\n" + std::string(kBase),
         "FILE:2:1: error: not well-formed XML: the declaration <?xml ...?> may only stand at the very start of the "
         "document (not even a blank line before it)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WriteFile(file, row.text);
        RunResult r = program.Run({"-i", file});
        std::string expected = row.out + refused;
        for (size_t at; (at = expected.find("FILE")) != std::string::npos;) expected.replace(at, 4, file);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, expected);
        EXPECT_FALSE(IsInstalled("kvcheck"));
    }

    // Latin-1 declared: stored as the characters written, in the definition
    // and in the service manager's description.
    WriteFile(file, Changed({{"<?xml version=\"1.0\" ?>", latin1},
                             {"</DisplayName>", "</DisplayName><Description>Caf\xE9 cr\xE8me</Description>"},
                             {">3600<", ">3600 \xE9t\xE9<"}}));
    RunResult r = program.Run({"-i", file});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "Installing the service 'kvcheck'\n");
    std::string stored = StoredDefinition("kvcheck");
    EXPECT_NE(stored.find("<Description>Caf\xC3\xA9 cr\xC3\xA8me</Description>"), std::string::npos) << stored;
    EXPECT_NE(stored.find("<StartupParameters>3600 \xC3\xA9t\xC3\xA9</StartupParameters>"), std::string::npos) << stored;
    {
        CServiceManager manager;
        ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_CONNECT));
        Ref<CService> service = manager.OpenService(L"kvcheck", SERVICE_QUERY_CONFIG, SERVICE_QUERY_CONFIG);
        ASSERT_TRUE(service);
        EXPECT_EQ(std::string(service->GetDescription().ToUtf8().GetString()), "Caf\xC3\xA9 cr\xC3\xA8me");
    }
    ASSERT_EQ(program.Run({"-u", "kvcheck"}).code, 0);

    // "&amp;&amp;" is "&&": the program gets its arguments as written.
    const std::string out = root / "and.out";
    WriteFile(file, Changed({{kSchedule, ""},
                             {"/bin/sleep", "/bin/sh"},
                             {">3600<", ">-c \"echo one &gt; " + out + " &amp;&amp; echo two &gt;&gt; " + out +
                                            "; exec sleep 3600\"<"}}));
    r = program.Run({"-i", file});
    ASSERT_EQ(r.code, 0) << r.out;
    CServiceManager manager;
    ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
    Ref<CService> service = manager.OpenService(L"kvcheck", SERVICE_ALL_ACCESS, SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->Start(0, nullptr)) << GetLastError();
    EXPECT_TRUE(WaitFor([&] { return ReadFile(out) == "one\ntwo\n"; }, 20000)) << ReadFile(program.LogPath("kvcheck"));
    EXPECT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000)) << GetLastError();
}

// A text is what XML says it is, through the real sprocklet -i: its pieces
// joined without the comments and instructions between them, CDATA
// sections as text (a comment first used to install an empty display name,
// one inside a description to keep only its first half); blanks the parser
// would drop are refused at their place with the mend. Each refusal names
// its true cause: an encoding known by its first bytes (EBCDIC, UTF-16
// without its mark), and a name from the file is cut however long it is.
// windows-1258 reads a letter and an accent as the two characters they are.
TEST_F(InstallCheck, EachTextMeansWhatXmlSaysOrIsRefusedForItsTrueCause) {
    const std::string file = root / "svc.xml";
    const std::string refused = "Failed to load the configuration '" + file + "': nothing was installed or changed\n";
    const std::string installed = "Installing the service 'kvcheck'\n";
    auto described = [](const std::string& description) {
        return Changed({{"</DisplayName>", "</DisplayName><Description>" + description + "</Description>"}});
    };
    auto ebcdic = [](const std::string& text) {
        // IBM037 for the characters used here.
        std::string out;
        for (char c : text) {
            static const std::string from = "<?xml version=\"1.0\" encoding=\"IBM037\"?>\n<Service/>";
            static const char to[] = "\x4C\x6F\xA7\x94\x93\x40\xA5\x85\x99\xA2\x89\x96\x95\x7E\x7F\xF1\x4B\xF0\x7F"
                                     "\x40\x85\x95\x83\x96\x84\x89\x95\x87\x7E\x7F\xC9\xC2\xD4\xF0\xF3\xF7\x7F\x6F"
                                     "\x6E\x25\x4C\xE2\x85\x99\xA5\x89\x83\x85\x61\x6E";
            out += to[from.find(c)];
        }
        return out;
    };
    std::string utf16;
    for (char c : std::string(kBase)) utf16 += std::string{c, '\0'};
    struct Row {
        std::string what, text;
        int code;
        std::string out;                      // every "FILE" is the file's path
        std::string displayName, description;  // as the service manager holds them, when installed
    } rows[] = {
        {"a comment before the display name", Changed({{">Check test<", "><!-- shown -->Commented<"}}), 0, installed,
         "Commented", ""},
        {"a comment inside the description", described("First half<!-- a note --> second half"), 0, installed,
         "Check test", "First half second half"},
        {"an instruction and a CDATA section", described("a<?note x?>b<![CDATA[ <&> ]]>c"), 0, installed,
         "Check test", "ab <&> c"},
        {"blanks after a comment", described("x<!--c--> "), 1,
         "FILE:6:64: error: <Description> holds blanks beside a comment, a processing instruction or a CDATA "
         "section, which would be dropped from its text; write the text in one piece: the blanks inside the CDATA "
         "section, or the comment outside <Description>\n" + refused, "", ""},
        {"blanks beside a CDATA section", described("\n  <![CDATA[x]]>"), 1,
         "FILE:6:55: error: <Description> holds blanks beside a comment, a processing instruction or a CDATA "
         "section, which would be dropped from its text; write the text in one piece: the blanks inside the CDATA "
         "section, or the comment outside <Description>\n" + refused, "", ""},
        {"a display name of blanks alone", Changed({{">Check test<", ">  <"}}), 1,
         "FILE:6:18: error: <DisplayName> holds blanks alone, which would be read as no text; write them as a CDATA "
         "section (<![CDATA[ ]]>) or leave <DisplayName> empty\n" + refused, "", ""},
        {"blanks as a CDATA section", described("<![CDATA[  ]]>"), 0, installed, "Check test", "  "},
        // An item of a list is held to the same rule as a field read by name
        // (it used to be stored cut, "a", and installed).
        {"blanks after a comment in a list item",
         Changed({{"</DisplayName>", "</DisplayName><ServiceDependencies><Dependency>a<!--x--> </Dependency>"
                                     "</ServiceDependencies>"}}),
         1,
         "FILE:6:84: error: <Dependency> holds blanks beside a comment, a processing instruction or a CDATA "
         "section, which would be dropped from its text; write the text in one piece: the blanks inside the CDATA "
         "section, or the comment outside <Dependency>\n" + refused, "", ""},
        {"a list item of blanks alone",
         Changed({{"</DisplayName>", "</DisplayName><GroupDependencies><Dependency> </Dependency>"
                                     "</GroupDependencies>"}}),
         1,
         "FILE:6:73: error: <Dependency> holds blanks alone, which would be read as no text; write them as a CDATA "
         "section (<![CDATA[ ]]>) or leave <Dependency> empty\n" + refused, "", ""},
        {"windows-1258", Changed({{"<?xml version=\"1.0\" ?>", "<?xml version=\"1.0\" encoding=\"windows-1258\" ?>"},
                                  {"</DisplayName>", "</DisplayName><Description>Vie\xE2\xF2t</Description>"}}),
         0, installed, "Check test", "Vie\xC3\xA2\xCC\xA3" "t"},
        {"EBCDIC", ebcdic("<?xml version=\"1.0\" encoding=\"IBM037\"?>\n<Service/>"), 1,
         "FILE:1:1: error: the document is written in EBCDIC (its first bytes 0x4C 0x6F 0xA7 0x94 are \"<?xml\" in "
         "it; it declares \"IBM037\"), which is not read here: save the file as UTF-8\n" + refused, "", ""},
        // Named from what the bytes show after blanks and line ends; a UTF-8
        // file whose first bytes would begin "<" and a name in EBCDIC is
        // read as the UTF-8 it is.
        {"EBCDIC with a line end before <Service>", ebcdic("\n<Service/>"), 1,
         "FILE:1:1: error: the document is written in EBCDIC (its first bytes after blanks and line ends 0x4C 0xE2 "
         "0x85 0x99 are \"<\" in it; it declares no encoding), which is not read here: save the file as UTF-8\n" +
             refused,
         "", ""},
        {"UTF-8 that begins with L, an accent and a", "L\xC3\xA9" "a <Service/>", 1,
         "FILE:1:1: error: not well-formed XML: text before the root element\n" + refused, "", ""},
        {"UTF-16 without its mark", utf16, 1,
         "FILE:1:1: error: the document is written in UTF-16LE without a byte order mark (its first bytes 0x3C 0x00 "
         "0x3F 0x00 are \"<?xml\" in it; it declares no encoding), which is not read here: save the file as UTF-8 (or "
         "with the byte order mark of its encoding)\n" + refused, "", ""},
        {"an unknown element of a long name",
         Changed({{"</DisplayName>", "</DisplayName><" + std::string(100000, 'X') + "/>"}}), 0,
         "FILE:6: warning: <" + std::string(40, 'X') + "...> is not known in <Settings> and is ignored", "Check test",
         ""},
        {"an unknown attribute of a long name", Changed({{"<Program Name=\"web\"", "<Program " + std::string(100000, 'y') + "=\"1\" Name=\"web\""}}), 0,
         "FILE:10: warning: attribute " + std::string(40, 'y') + "... of <Program> is not known and is ignored",
         "Check test", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WriteFile(file, row.text);
        RunResult r = program.Run({"-i", file});
        std::string expected = row.out;
        for (size_t at; (at = expected.find("FILE")) != std::string::npos;) expected.replace(at, 4, file);
        EXPECT_EQ(r.code, row.code) << r.out;
        if (expected.back() == '\n') {
            EXPECT_EQ(r.out, expected);
        } else {
            // A warning whose list of known names is long: its start, and a
            // message as short as the names it quotes.
            EXPECT_EQ(r.out.compare(0, expected.size(), expected), 0) << r.out.substr(0, 400);
            EXPECT_LT(r.out.size(), 2000u);
            EXPECT_NE(r.out.find(installed), std::string::npos);
        }
        EXPECT_EQ(IsInstalled("kvcheck"), row.code == 0);
        if (row.code != 0) continue;
        {
            CServiceManager manager;
            ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_CONNECT));
            Ref<CService> service = manager.OpenService(L"kvcheck", SERVICE_QUERY_CONFIG, SERVICE_QUERY_CONFIG);
            ASSERT_TRUE(service);
            EXPECT_EQ(std::string(service->GetDisplayName().ToUtf8().GetString()), row.displayName);
            EXPECT_EQ(std::string(service->GetDescription().ToUtf8().GetString()), row.description);
        }
        EXPECT_EQ(program.Run({"-u", "kvcheck"}).code, 0);
    }
}

// Every way the runner reads a definition file reads it alike: -i, -fi,
// -up and -r FILE (a definition file run directly, which used to be read
// leniently and whole, whatever its size). Text that is not well-formed is
// refused at its line and column, a file over the definitions' size (1 MB)
// is refused for it before it is parsed, and a FIFO or a device is refused
// at once without being opened for reading (-i, -fi and -up waited for ever
// on a FIFO). Nothing is installed, changed or run.
TEST_F(InstallCheck, EveryWayADefinitionFileIsReadRefusesAlikeAndAtOnce) {
    const size_t kMaxBytes = 1u << 20;
    const std::string file = root / "svc.xml";
    const std::string fifo = root / "svc.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The base with a comment that brings it to size bytes.
    auto sized = [](size_t size) {
        std::string text = kBase;
        std::string end = "</Service>\n";
        size_t pad = size - text.size() - std::string("<!---->").size();
        return text.substr(0, text.size() - end.size()) + "<!--" + std::string(pad, 'x') + "-->" + end;
    };
    ASSERT_EQ(sized(kMaxBytes + 1).size(), kMaxBytes + 1);
    const std::string tooLarge = "Refused the configuration 'FILE': the document is larger than 1048576 bytes\n"
                                 "Failed to load the configuration 'FILE'\n";
    const std::string notRegular = "Failed to load the configuration 'FILE': not a regular file\n";
    struct Row {
        std::string what;
        std::string path;
        std::string text;  // written to the path when it is the file's
        std::string out;   // "FILE" is the path; "NOTHING" what was not done
    } rows[] = {
        {"not well-formed", file, Changed({{">3600<", ">-c 'a && b'<"}}),
         "FILE:14:34: error: not well-formed XML: a bare & in text; write &amp; for &\n"
         "Failed to load the configuration 'FILE': NOTHING\n"},
        {"one byte over the size", file, sized(kMaxBytes + 1), tooLarge},
        {"a FIFO", fifo, "", notRegular},
        {"a device", "/dev/zero", "", notRegular},
    };
    for (const Row& row : rows) {
        if (row.path == file) WriteFile(file, row.text);
        for (const char* option : {"-i", "-fi", "-up", "-r"}) {
            SCOPED_TRACE(row.what + " " + option);
            std::string expected = row.out;
            for (size_t at; (at = expected.find("FILE")) != std::string::npos;) expected.replace(at, 4, row.path);
            for (size_t at; (at = expected.find("NOTHING")) != std::string::npos;)
                expected.replace(at, 7, option == std::string("-r") ? "nothing was run" : "nothing was installed or changed");
            RunResult r = program.RunWithin({option, row.path}, 60000);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.out, expected);
            EXPECT_FALSE(IsInstalled("kvcheck"));
        }
    }
    // -u reads a file of that name for the service's name, as readily.
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        RunResult r = program.RunWithin({"-u", path}, 60000);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "There is no service '" + path + "': no service of that name is installed, and no definition "
                                                          "file of that name can be read (not a regular file)\n");
    }

    // A file of exactly the size is taken.
    WriteFile(file, sized(kMaxBytes));
    RunResult r = program.RunWithin({"-i", file}, 60000);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "Installing the service 'kvcheck'\n");
    EXPECT_EQ(program.Run({"-u", "kvcheck"}).code, 0);
}

namespace {

// The opens of a file since its watch began (an inotify
// descriptor watching it for IN_OPEN and IN_CLOSE_NOWRITE: each open
// followed by its close, so no two opens are merged into one event).
int OpensSeen(int watch) {
    int opens = 0;
    alignas(struct inotify_event) char events[4096];
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
        for (char* p = events; p < events + n;) {
            auto* event = reinterpret_cast<struct inotify_event*>(p);
            if (event->mask & IN_OPEN) ++opens;
            p += sizeof(struct inotify_event) + event->len;
        }
    }
    return opens;
}

}  // namespace

// A definition file run directly (the service manager starts "sprocklet -r
// FILE") is read as an install reads it, and runs as its text means: in the
// encoding it declares, "&amp;&amp;" handed to the program as "&&". The file
// is opened once: the command line reads and checks it, the service runs
// what was checked.
TEST_F(InstallCheck, ADefinitionFileRunDirectlyRunsAsItsTextMeans) {
    const std::string file = root / "run.xml";
    const std::string out = root / "run.out";
    WriteFile(file, Changed({{kSchedule, ""},
                             {"<?xml version=\"1.0\" ?>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>"},
                             {"Check test", "Caf\xE9"},
                             {"/bin/sleep", "/bin/sh"},
                             {">3600<", ">-c \"echo one &gt; " + out + " &amp;&amp; echo two &gt;&gt; " + out +
                                            "; exec sleep 3600\"<"}}));
    CServiceManager manager;
    ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
    const std::string runner = program.Program();
    std::wstring command = L"\"" + std::wstring(runner.begin(), runner.end()) + L"\" -r \"" +
                           std::wstring(file.begin(), file.end()) + L"\"";
    Ref<CService> service = manager.CreateService(L"kvcheck-file", L"Run from a file", SERVICE_ALL_ACCESS,
                                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                                  SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                                  nullptr, nullptr);
    ASSERT_TRUE(service) << GetLastError();
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, file.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    ASSERT_TRUE(service->Start(0, nullptr)) << GetLastError();
    EXPECT_TRUE(WaitFor([&] { return ReadFile(out) == "one\ntwo\n"; }, 20000)) << ReadFile(program.LogPath("kvcheck"));
    // The programs run: the definition was loaded for good.
    EXPECT_EQ(OpensSeen(watch), 1);
    close(watch);
    EXPECT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000)) << GetLastError();
    EXPECT_FALSE(IsInstalled("kvcheck"));
}

// What will surely fail when the service starts is warned of with the file
// and line, in the words the runner says when the start fails, and the
// install goes on: a program file that is not there, is a folder, or that
// the service's account may not run or reach; a working folder that is not
// there; an output file whose folder is not there.
TEST_F(InstallCheck, PathsThatWillFailAtTheStartAreWarnedOfInTheRunnersWords) {
    const std::string file = root / "svc.xml";
    const std::string installed = "Installing the service 'kvcheck'\n";
    const std::string plain = root / "plain.txt";  // not executable
    WriteFile(plain, "#!/bin/sh\n");
    ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
    // A program the root may run, and a folder only root may enter.
    ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
    const std::string closed = root / "closed";
    ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
    const std::string inside = closed + "/run.sh", rootOnly = root / "root-only.sh";
    WriteFile(inside, "#!/bin/sh\nexec sleep 3600\n");
    WriteFile(rootOnly, "#!/bin/sh\nexec sleep 3600\n");
    ASSERT_EQ(chmod(inside.c_str(), 0755), 0);
    ASSERT_EQ(chmod(rootOnly.c_str(), 0700), 0);
    kvtest::TempUser user("ic");
    ASSERT_TRUE(user.Ok());
    const std::string asUser = "<StartMode>Manual</StartMode><StartAccount Name=\"" + user.name + "\"/>";
    const std::string start = "FILE:13: warning: program 'web' will not start: ";
    struct Row {
        std::string what, text, out;
    } rows[] = {
        {"no program file", Changed({{"/bin/sleep", "/nonexistent/kvt-app"}}),
         start + "/nonexistent/kvt-app: The system cannot find the file specified.\n"},
        {"a name not on the search path", Changed({{"/bin/sleep", "kvt-no-such-program"}}),
         start + "kvt-no-such-program: The system cannot find the file specified.\n"},
        {"a folder", Changed({{"/bin/sleep", closed}}),
         start + closed + ": Access is denied. (a folder, not a program file)\n"},
        {"not executable", Changed({{"/bin/sleep", plain}}),
         start + plain + ": Access is denied. (not executable: chmod +x " + plain + ")\n"},
        {"not executable by the account", Changed({{"/bin/sleep", rootOnly}, {"<StartMode>Manual</StartMode>", asUser}}),
         start + rootOnly + ": Access is denied. (not executable: chmod +x " + rootOnly + ")\n"},
        {"behind a folder the account may not enter",
         Changed({{"/bin/sleep", inside}, {"<StartMode>Manual</StartMode>", asUser}}),
         start + inside + ": Access is denied. (the service's account may not enter " + closed + ")\n"},
        {"no working folder",
         Changed({{"<StartupParameters>", "<StartupPath>/nonexistent/kvt-dir</StartupPath><StartupParameters>"}}),
         "FILE:14: warning: program 'web' will not start: /nonexistent/kvt-dir: The directory name is invalid.\n"},
        {"no folder for the output",
         Changed({{"<Priority>Normal</Priority>", "<Redirection><StandardError><File Path=\"/nonexistent/kvt/err.log\" "
                                                 "/></StandardError></Redirection>"}}),
         "FILE:15: warning: the <StandardError> of program 'web' cannot be written: /nonexistent/kvt/err.log: The "
         "system cannot find the path specified. (no folder /nonexistent)\n"},
        // Root runs what the account could not; a variable is the runner's to expand.
        {"root runs it", Changed({{"/bin/sleep", rootOnly}}), ""},
        {"a variable in the path", Changed({{"/bin/sleep", "%KVT_NOWHERE%/app"}}), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WriteFile(file, row.text);
        RunResult r = program.Run({"-i", file});
        std::string expected = row.out + installed;
        for (size_t at; (at = expected.find("FILE")) != std::string::npos;) expected.replace(at, 4, file);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, expected);
        EXPECT_TRUE(IsInstalled("kvcheck"));
        EXPECT_EQ(program.Run({"-u", "kvcheck"}).code, 0);
    }

    // The runner, started, says the same words: of the program it cannot
    // run, and of the output it cannot open.
    WriteFile(file, Changed({{kSchedule, ""},
                             {"/bin/sleep", plain},
                             {"<Priority>Normal</Priority>",
                              "<Redirection><StandardOutput><File Path=\"/nonexistent/kvt/out.log\"/></StandardOutput>"
                              "</Redirection>"}}));
    RunResult r = program.Run({"-i", file});
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string notExecutable = plain + ": Access is denied. (not executable: chmod +x " + plain + ")";
    const std::string noFolder =
        "/nonexistent/kvt/out.log: The system cannot find the path specified. (no folder /nonexistent)";
    EXPECT_NE(r.out.find("will not start: " + notExecutable + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cannot be written: " + noFolder + "\n"), std::string::npos) << r.out;
    CServiceManager manager;
    ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
    Ref<CService> service = manager.OpenService(L"kvcheck", SERVICE_ALL_ACCESS, SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->Start(0, nullptr)) << GetLastError();
    std::string log = program.LogPath("kvcheck");
    EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find("web: Failed to start: " + notExecutable) != std::string::npos; },
                        20000))
        << ReadFile(log);
    EXPECT_NE(ReadFile(log).find("Unable to open the output file, its output is dropped: " + noFolder), std::string::npos)
        << ReadFile(log);
    EXPECT_TRUE(service->Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED, 20000)) << GetLastError();
}
