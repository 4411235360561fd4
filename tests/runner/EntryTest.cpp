// The sprocklet program's command line: usage, version, the errors and exit
// codes, and installing, updating and uninstalling against a service manager
// of the test's own.
#include <gtest/gtest.h>

#include "Framework/System/Win32/Service.h"
#include "tests/runner/RunnerSupport.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/TempRoot.h"

namespace {

// Runs the sprocklet program with various arguments and compares its exit codes and printed texts.
// The first tests use a fresh state root that no service manager serves, so they reach option
// parsing, definition loading and the 1722 error. The tests on the RunnerUnderManager fixture take
// services through install, update, replacement and uninstall, and ask the manager itself what it
// holds afterwards. Definition supplies the XML, which a test has to write to a file before it
// passes the path to the program.
const char kUsage[] =
    "Sprocklet: program executor and maintainer.\n"
    "\n"
    "Options:\n"
    "  --help | -h : Show this help screen.\n"
    "  --version | -v : Show version of Sprocklet.\n"
    "  --install | -i <XML File> : Install service from XML definition file.\n"
    "  --forceinstall | -fi <XML File> : Force install (replace) service from XML definition file.\n"
    "  --update | -up  <XML File> : Update service from XML definition file.\n"
    "  --uninstall | -u <XML File|Service> : Uninstall the service given in the XML file or Service name\n"
    "\n";

// The display name and the Manual start mode matter beyond this text: the unfinished-install test
// looks for both to tell a completed install from a bare service. The name is inserted without XML
// escaping, so it must contain no markup characters.
std::string Definition(const std::string& name) {
    return "<?xml version=\"1.0\" ?>\n<Service><Settings><Name>" + name +
           "</Name><Type>Sprocklet</Type><DisplayName>" + name +
           " runner test</DisplayName><StartMode>Manual</StartMode><AcceptPause>true</AcceptPause>"
           "<AcceptStop>true</AcceptStop><DesktopInteract>false</DesktopInteract></Settings><Programs><Program Name=\"p\">"
           "<Process><ProcessPath>/bin/sleep</ProcessPath><StartupParameters>3600</StartupParameters></Process>"
           "</Program></Programs></Service>\n";
}

// Asks the service manager directly instead of relying on the program's own messages. A manager
// that cannot be opened also gives false, so false means "not installed" only where a manager is
// known to be running.
bool IsInstalled(const std::string& name) {
    CServiceManager manager;
    if (!manager.Open(nullptr, SC_MANAGER_CONNECT)) return false;
    // Widens character by character, which suits the plain ASCII names used in these tests.
    std::wstring w(name.begin(), name.end());
    return static_cast<bool>(manager.OpenService(w.c_str(), SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS));
}

}  // namespace

TEST(SprockletCommandLine, UsageVersionAndErrorsWithoutAServiceManager) {
    TempRoot root;
    ProgramCopy program(root / "prog");
    WriteFile(root / "broken.xml", "<Service><Settings>");
    // Options are matched by exact case and only in first place: "-I" is unknown, and so is
    // "x.xml" even though "-i" follows it. Usage alone exits with 1 when there are no arguments
    // but with 0 when help was asked for. Option errors go to standard error, while load failures
    // go to standard output.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    } cases[] = {
        {{}, 1, kUsage, ""},
        {{"-h"}, 0, kUsage, ""},
        {{"--help", "extra"}, 0, kUsage, ""},
        {{"-I", "x.xml"}, 1, kUsage, "Unknown option '-I'\n"},
        {{"x.xml", "-i"}, 1, kUsage, "Unknown option 'x.xml'\n"},
        {{"--Install", "x.xml"}, 1, kUsage, "Unknown option '--Install'\n"},
        {{"-i"}, 1, kUsage, "Missing Parameters\n"},
        {{"-fi"}, 1, kUsage, "Missing Parameters\n"},
        {{"-up"}, 1, kUsage, "Missing Parameters\n"},
        {{"-u"}, 1, kUsage, "Missing Parameters\n"},
        {{"-r"}, 1, kUsage, "Missing Parameters\n"},
        {{"-i", root / "missing.xml"},
         1,
         "Failed to load the configuration '" + (root / "missing.xml") + "': No such file or directory\n",
         ""},
        {{"--update", root / "broken.xml"},
         1,
         root / "broken.xml" +
             ":1:20: error: not well-formed XML: the document ends before </Settings> (<Settings> opened at line 1)\n" +
             "Failed to load the configuration '" + (root / "broken.xml") + "': nothing was installed or changed\n",
         ""},
        // Whether the service exists is the service manager's to say.
        {{"-u", "no-such-service"},
         1,
         "Failed to load the configuration 'no-such-service'\nError 1722: The RPC server is unavailable.\n"
         "No service manager (scmd) serves the state root '" + root.Path() + "' named by KESTREVANE_ROOT.\n",
         ""},
        // Run mode without a definition in the registry: nothing, exit 1.
        {{"-r", "no-such-service"}, 1, "", ""},
    };
    for (const Case& c : cases) {
        // The joined text only labels a failure; the program receives the arguments as separate
        // strings.
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE("sprocklet " + joined);
        RunResult r = program.Run(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// About 40,000 nested elements overflowed the stack of `sprocklet -i`, and
// 100,000 attributes kept it parsing for half a minute: both are refused,
// with the reason, before parsing.
TEST(SprockletCommandLine, DeeplyNestedOrOverlongDefinitionsAreRefusedWithTheReason) {
    TempRoot root;
    ProgramCopy program(root / "prog");
    std::string deep = "<Service><Settings>";
    // The elements are never closed, so the text is malformed as well. That the reason names the
    // depth shows that this limit is applied before well-formedness is judged.
    for (int i = 0; i < 40000; ++i) deep += "<Name>";
    std::string wide = "<Service><Settings><Name";
    // The attributes are numbered a0, a1 and so on because XML forbids repeating a name within one
    // element. The document is well-formed, so the count alone can be the cause of the refusal.
    for (int i = 0; i < 100000; ++i) wide += " a" + std::to_string(i) + "=\"\"";
    wide += "/></Settings></Service>";
    // Both inputs lie far beyond the limits, 40,000 levels against 256 and 100,000 attributes
    // against 128; the exact edges are not tried here.
    struct Case {
        std::string file, text, reason;
    } cases[] = {
        {"deep.xml", deep, "the document nests elements more than 256 deep"},
        {"wide.xml", wide, "an element of the document has more than 128 attributes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = root / c.file;
        WriteFile(path, c.text);
        RunResult r = program.Run({"-i", path});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "Refused the configuration '" + path + "': " + c.reason +
                             "\nFailed to load the configuration '" + path + "'\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(SprockletCommandLine, VersionLineNamesTheProgramsVersionRecord) {
    TempRoot root;
    ProgramCopy program(root / "prog");
    // The whole line is compared for both spellings, so a new version or build number in the
    // program needs a change here too.
    for (const char* option : {"-v", "--version"}) {
        SCOPED_TRACE(option);
        RunResult r = program.Run({option});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "sprocklet version 1.0 Linux (build 0)\n");
    }
}

// Without a service manager on the state root, install and uninstall say
// why they failed, and which root they looked at.
TEST(SprockletCommandLine, InstallWithoutAServiceManagerSaysWhy) {
    TempRoot root;
    ProgramCopy program(root / "prog");
    std::string file = root / "svc.xml";
    WriteFile(file, Definition("kvtest-nomanager"));
    const std::string reason = "Error 1722: The RPC server is unavailable.\nNo service manager (scmd) serves the state root '" +
                               root.Path() + "' named by KESTREVANE_ROOT.\n";
    // The file is sound, so the program gets as far as naming the service before the manager fails
    // to answer. In the first test, "-u" with an unknown name fails earlier, while loading the
    // configuration.
    RunResult r = program.Run({"-i", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Installing the service 'kvtest-nomanager'\nUnable to install the service 'kvtest-nomanager'\n" + reason);
    r = program.Run({"-u", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out,
              "UnInstalling the service 'kvtest-nomanager'\nUnable to uninstall the service 'kvtest-nomanager'\n" + reason);
}

using SprockletInstall = RunnerUnderManager;

TEST_F(SprockletInstall, InstallUpdateAndUninstallWithTheirMessagesAndExitCodes) {
    // The steps form a chain in which each call starts from the state the previous one left:
    // absent, installed, replaced, updated, removed. Reordering them changes the expected
    // messages.
    std::string file = root / "svc.xml";
    WriteFile(file, Definition("kvtest-svc"));

    // An update of a service that is not installed fails, and says why.
    RunResult r = program.Run({"-up", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Updating the service 'kvtest-svc'\nUnable to update the service 'kvtest-svc'\n"
                     "Error 1060: The specified service does not exist as an installed service.\n");

    // The second path is never written, so an attempt to read it could not succeed; the clean exit
    // shows that arguments after the file are ignored.
    r = program.Run({"-i", file, root / "ignored.xml"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Installing the service 'kvtest-svc'\n");
    EXPECT_TRUE(IsInstalled("kvtest-svc"));

    r = program.Run({"--install", file});
    EXPECT_EQ(r.code, 1);
    // The two pieces are searched for separately, which allows other output to stand between them.
    EXPECT_NE(r.out.find("Installing the service 'kvtest-svc'\n"), std::string::npos);
    EXPECT_NE(r.out.find("Unable to install the service 'kvtest-svc'\nError 1073: The specified service already exists.\n"),
              std::string::npos)
        << r.out;

    // Where the plain install has just failed with 1073, the forced one deletes the service first
    // and so prints two lines.
    r = program.Run({"-fi", file});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Deleting the service 'kvtest-svc'\nInstalling the service 'kvtest-svc'\n");
    EXPECT_TRUE(IsInstalled("kvtest-svc"));

    // The same call failed at the start of this test; the difference is that the service now
    // exists.
    r = program.Run({"-up", file});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Updating the service 'kvtest-svc'\n");

    // By file: the service named inside the file.
    r = program.Run({"-u", file});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "UnInstalling the service 'kvtest-svc'\n");
    EXPECT_FALSE(IsInstalled("kvtest-svc"));

    // The file can still be read after the uninstall, so the name is known and the failure comes
    // from the manager as 1060.
    r = program.Run({"-u", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out,
              "UnInstalling the service 'kvtest-svc'\nUnable to uninstall the service 'kvtest-svc'\n"
              "Error 1060: The specified service does not exist as an installed service.\n");
}

TEST_F(SprockletInstall, ForceInstallOfANewServiceAndUninstallByName) {
    std::string file = root / "other.xml";
    WriteFile(file, Definition("kvtest-other"));
    RunResult r = program.Run({"--forceinstall", file});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // The line about deleting appears although no such service existed, and the failed deletion is
    // neither reported nor reflected in the exit code.
    EXPECT_EQ(r.out, "Deleting the service 'kvtest-other'\nInstalling the service 'kvtest-other'\n");

    // A name that is no readable file: the definition comes from the registry.
    r = program.Run({"--uninstall", "kvtest-other"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "UnInstalling the service 'kvtest-other'\n");
    EXPECT_FALSE(IsInstalled("kvtest-other"));
}

TEST_F(SprockletInstall, RunModeFromAConsoleEndsAtOnceWithExitCodeOne) {
    std::string file = root / "svc.xml";
    WriteFile(file, Definition("kvtest-console"));
    ASSERT_EQ(program.Run({"-i", file}).code, 0);
    // Unlike the "-r" row of the first test, a definition is installed here, yet the outcome is
    // the same, so the exit code does not tell the two cases apart.
    RunResult r = program.Run({"-r", "kvtest-console"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
}

// An install killed after the service was created left it half-installed
// (no definition, no event source); the next install completes it rather
// than refusing it with 1073. A service of the same name that some other
// program made is still refused.
TEST_F(SprockletInstall, UnfinishedInstallIsCompletedByTheNextOne) {
    std::string file = root / "half.xml";
    WriteFile(file, Definition("kvtest-half"));
    std::string runner = program.Program();
    // The image runs this very program with "-r" and the service's own name, standing for what a
    // killed install leaves behind. The service kvtest-foreign runs /bin/true instead, and its
    // install is refused at the end.
    std::wstring image = L"\"" + std::wstring(runner.begin(), runner.end()) + L"\" -r \"kvtest-half\"";
    {
        CServiceManager manager;
        ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
        // Display name and automatic start both differ on purpose from the definition. If the next
        // install merely accepted the service as it found it, the checks on the configuration
        // would fail.
        ASSERT_TRUE(manager.CreateService(L"kvtest-half", L"kvtest-half", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                          SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr,
                                          nullptr, nullptr, nullptr));
        ASSERT_TRUE(manager.CreateService(L"kvtest-foreign", L"kvtest-foreign", SERVICE_ALL_ACCESS,
                                          SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                          L"/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr));
    }
    RunResult r = program.Run({"-i", file});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Installing the service 'kvtest-half'\n");
    {
        CServiceManager manager;
        ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));
        Ref<CService> svc = manager.OpenService(L"kvtest-half", SERVICE_ALL_ACCESS, SERVICE_READ);
        ASSERT_TRUE(svc);
        QUERY_SERVICE_CONFIGW* config = nullptr;
        // The strings that config points to lie inside this buffer too, so it has to stay alive
        // and unchanged until the checks are done. There is no second try with a larger size: if
        // 8192 bytes are too few, the ASSERT ends the test.
        std::vector<BYTE> buffer(8192);
        DWORD needed = 0;
        ASSERT_TRUE(QueryServiceConfigW(svc->GetHandle(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                                        static_cast<DWORD>(buffer.size()), &needed));
        config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        EXPECT_EQ(std::wstring(config->lpDisplayName), L"kvtest-half runner test");
        // Manual in the definition has become demand start, replacing the automatic start given
        // when the service was created above.
        EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_DEMAND_START));
    }
    // Installed in full: the uninstall finds its definition by name.
    r = program.Run({"-u", "kvtest-half"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(IsInstalled("kvtest-half"));

    std::string foreign = root / "foreign.xml";
    WriteFile(foreign, Definition("kvtest-foreign"));
    // This service has existed since the first block, with a definition file that is sound, so
    // only the clash of names is left to refuse.
    r = program.Run({"-i", foreign});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Error 1073: The specified service already exists.\n"), std::string::npos) << r.out;
}
