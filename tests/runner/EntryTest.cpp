// The sprocklet program's command line: usage, version, the errors and exit
// codes, and installing, updating and uninstalling against a service manager
// of the test's own.
#include <gtest/gtest.h>

#include "Framework/System/Win32/Service.h"
#include "tests/runner/RunnerSupport.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/TempRoot.h"

namespace {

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

std::string Definition(const std::string& name) {
    return "<?xml version=\"1.0\" ?>\n<Service><Settings><Name>" + name +
           "</Name><Type>Sprocklet</Type><DisplayName>" + name +
           " runner test</DisplayName><StartMode>Manual</StartMode><AcceptPause>true</AcceptPause>"
           "<AcceptStop>true</AcceptStop><DesktopInteract>false</DesktopInteract></Settings><Programs/></Service>\n";
}

bool IsInstalled(const std::string& name) {
    CServiceManager manager;
    if (!manager.Open(nullptr, SC_MANAGER_CONNECT)) return false;
    std::wstring w(name.begin(), name.end());
    return static_cast<bool>(manager.OpenService(w.c_str(), SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS));
}

}  // namespace

TEST(SprockletCommandLine, UsageVersionAndErrorsWithoutAServiceManager) {
    TempRoot root;
    ProgramCopy program(root / "prog");
    WriteFile(root / "broken.xml", "<Service><Settings>");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    } cases[] = {
        {{}, 1, kUsage, ""},
        {{"-h"}, 0, kUsage, ""},
        {{"--help", "extra"}, 0, kUsage, ""},
        {{"-I", "x.xml"}, 1, kUsage, ""},
        {{"x.xml", "-i"}, 1, kUsage, ""},
        {{"--Install", "x.xml"}, 1, kUsage, ""},
        {{"-i"}, 1, kUsage, "Missing Parameters\n"},
        {{"-fi"}, 1, kUsage, "Missing Parameters\n"},
        {{"-up"}, 1, kUsage, "Missing Parameters\n"},
        {{"-u"}, 1, kUsage, "Missing Parameters\n"},
        {{"-r"}, 1, kUsage, "Missing Parameters\n"},
        {{"-i", root / "missing.xml"}, 1, "Failed to load the configuration '" + (root / "missing.xml") + "'\n", ""},
        {{"--update", root / "broken.xml"}, 1, "Failed to load the configuration '" + (root / "broken.xml") + "'\n",
         ""},
        {{"-u", "no-such-service"}, 1, "Failed to load the configuration 'no-such-service'\n", ""},
        // Run mode without a definition in the registry: nothing, exit 1.
        {{"-r", "no-such-service"}, 1, "", ""},
    };
    for (const Case& c : cases) {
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
    for (int i = 0; i < 40000; ++i) deep += "<Name>";
    std::string wide = "<Service><Settings><Name";
    for (int i = 0; i < 100000; ++i) wide += " a" + std::to_string(i) + "=\"\"";
    wide += "/></Settings></Service>";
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
    for (const char* option : {"-v", "--version"}) {
        SCOPED_TRACE(option);
        RunResult r = program.Run({option});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "sprocklet version 1.0 Linux (build 0)\n");
    }
}

class SprockletInstall : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scm.Start()); }
    void TearDown() override { scm.Stop(); }

    TempRoot root;
    ScmDaemon scm;
    ProgramCopy program{root / "prog"};
};

TEST_F(SprockletInstall, InstallUpdateAndUninstallWithTheirMessagesAndExitCodes) {
    std::string file = root / "svc.xml";
    WriteFile(file, Definition("kvtest-svc"));

    // An update of a service that is not installed fails, and says so.
    RunResult r = program.Run({"-up", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Updating the service 'kvtest-svc'\nUnable to update the service 'kvtest-svc'\n");

    r = program.Run({"-i", file, root / "ignored.xml"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Installing the service 'kvtest-svc'\n");
    EXPECT_TRUE(IsInstalled("kvtest-svc"));

    r = program.Run({"--install", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Installing the service 'kvtest-svc'\n"), std::string::npos);
    EXPECT_NE(r.out.find("Unable to install the service 'kvtest-svc'\n"), std::string::npos) << r.out;

    r = program.Run({"-fi", file});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Deleting the service 'kvtest-svc'\nInstalling the service 'kvtest-svc'\n");
    EXPECT_TRUE(IsInstalled("kvtest-svc"));

    r = program.Run({"-up", file});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Updating the service 'kvtest-svc'\n");

    // By file: the service named inside the file.
    r = program.Run({"-u", file});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "UnInstalling the service 'kvtest-svc'\n");
    EXPECT_FALSE(IsInstalled("kvtest-svc"));

    r = program.Run({"-u", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "UnInstalling the service 'kvtest-svc'\nUnable to uninstall the service 'kvtest-svc'\n");
}

TEST_F(SprockletInstall, ForceInstallOfANewServiceAndUninstallByName) {
    std::string file = root / "other.xml";
    WriteFile(file, Definition("kvtest-other"));
    RunResult r = program.Run({"--forceinstall", file});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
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
    RunResult r = program.Run({"-r", "kvtest-console"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
}
