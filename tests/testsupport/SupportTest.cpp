// The shared test support: users, groups and PAM services made for a test
// go with the object, and what a process that is gone left behind goes
// before the next one is made, while what a live process owns stays; the
// same for temporary folders, which also go when the process exits; the X
// server of a test's own answers on its display and ends with the object.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/net/NetTestSupport.h"
#include "tests/support/ChildMode.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/Tool.h"
#include "tests/support/Users.h"
#include "tests/support/Wait.h"
#include "tests/support/Xvfb.h"

namespace {

bool UserExists(const std::string& name) { return getpwnam(name.c_str()) != nullptr; }
bool GroupExists(const std::string& name) { return getgrnam(name.c_str()) != nullptr; }

// A pid no process has any more: a child that ended and was reaped.
pid_t GonePid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// A live process of the test's (killed when the object goes).
struct LiveChild {
    LiveChild() : pid(fork()) {
        if (pid == 0) {
            pause();
            _exit(0);
        }
    }
    ~LiveChild() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid_t pid;
};

int Shell(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()); }

}  // namespace

TEST(TestSupport, AUserIsMadeAsAskedAndGoesWithTheObject) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    std::string name;
    {
        kvtest::TempGroup extra("sg");
        ASSERT_TRUE(extra.ok);
        kvtest::TempUser user("su", kvtest::UserSpec()
                                              .Admin()
                                              .Password("Supp0rt-Pass")
                                              .Comment("Support Admin")
                                              .Groups({extra.name})
                                              .Shell("/usr/sbin/nologin"));
        ASSERT_TRUE(user.Ok());
        name = user.name;
        EXPECT_EQ(name, "kvtsu" + std::to_string(getpid()));
        struct passwd* pw = getpwnam(name.c_str());
        ASSERT_NE(pw, nullptr);
        EXPECT_EQ(pw->pw_uid, user.uid);
        EXPECT_STREQ(pw->pw_gecos, "Support Admin");
        EXPECT_STREQ(pw->pw_shell, "/usr/sbin/nologin");
        std::string groups = ToolLine("id -nG " + name);
        EXPECT_NE(groups.find("sudo"), std::string::npos) << groups;
        EXPECT_NE(groups.find(extra.name), std::string::npos) << groups;
        // The password is set (a hash, not a locked account).
        std::string shadow = ToolLine("getent shadow " + name);
        EXPECT_NE(shadow.find(name + ":$"), std::string::npos) << shadow;
        // A second user of the same tag in the same process gets a name of its own.
        kvtest::TempUser second("su");
        ASSERT_TRUE(second.Ok());
        EXPECT_NE(second.name, name);
    }
    EXPECT_FALSE(UserExists(name));
    EXPECT_FALSE(GroupExists("kvtsg" + std::to_string(getpid())));
}

// What a crashed run left (its pid is gone) is removed; what a live run owns
// stays, whatever its tag; a leftover that bears this process's own pid (an
// earlier process had it) does not keep a new user of its name from being made.
TEST(TestSupport, LeftoversOfGoneProcessesAreRemovedAndLiveOnesKept) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    LiveChild live;
    std::string gone = std::to_string(GonePid()), alive = std::to_string(live.pid);
    std::string leftover = "kvtzz" + gone, owned = "kvtzz" + alive, ownedGroup = "kvtzg" + alive;
    std::string leftoverPam = "/etc/pam.d/kvtpam" + gone, ownedPam = "/etc/pam.d/kvtpam" + alive;
    ASSERT_TRUE(WaitFor([&] { return Shell("useradd -M -N -g users " + leftover) == 0; }, 30000, 100));
    ASSERT_TRUE(WaitFor([&] { return Shell("groupadd kvtzg" + gone) == 0; }, 30000, 100));
    ASSERT_TRUE(WaitFor([&] { return Shell("useradd -M -N -g users " + owned) == 0; }, 30000, 100));
    ASSERT_TRUE(WaitFor([&] { return Shell("groupadd " + ownedGroup) == 0; }, 30000, 100));
    WriteFile(leftoverPam, "auth required pam_deny.so\n");
    WriteFile(ownedPam, "auth required pam_deny.so\n");
    std::string mine = "kvtzm" + std::to_string(getpid());
    ASSERT_TRUE(WaitFor([&] { return Shell("useradd -M -N -g users -c Leftover " + mine) == 0; }, 30000, 100));

    kvtest::RemoveStaleUsers();
    EXPECT_FALSE(UserExists(leftover));
    EXPECT_FALSE(GroupExists("kvtzg" + gone));
    EXPECT_FALSE(Exists(leftoverPam));
    EXPECT_TRUE(UserExists(owned));
    EXPECT_TRUE(GroupExists(ownedGroup));
    EXPECT_TRUE(Exists(ownedPam));
    {
        kvtest::TempUser taken("zm", kvtest::UserSpec().Comment("New"));
        EXPECT_TRUE(taken.Ok());
        EXPECT_EQ(taken.name, mine);
        struct passwd* pw = getpwnam(mine.c_str());
        ASSERT_NE(pw, nullptr);
        EXPECT_STREQ(pw->pw_gecos, "New");
    }
    EXPECT_FALSE(UserExists(mine));

    WaitFor([&] { return Shell("userdel " + owned) == 0; }, 30000, 100);
    WaitFor([&] { return Shell("groupdel " + ownedGroup) == 0; }, 30000, 100);
    unlink(ownedPam.c_str());
}

KV_TEST_CHILD(LeavesAFolderAtExit) {
    auto* dir = new kvtest::TempDir("exit");  // never deleted: the exit removes it
    WriteFile(*dir / "file", "x");
    printf("%s\n", dir->Path().c_str());
    fflush(stdout);
    exit(0);
}

TEST(TestSupport, FoldersGoWithTheObjectAtExitAndAfterTheirProcess) {
    std::string path;
    {
        kvtest::TempDir dir("t");
        path = dir.Path();
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.rfind("/tmp/kvt" + std::to_string(getpid()) + "-t", 0), 0u) << path;
        WriteFile(dir / "a/b", "x");
    }
    EXPECT_FALSE(Exists(path));

    kvtest::ChildRun child = kvtest::RunChild("LeavesAFolderAtExit", 1);
    ASSERT_EQ(child.code, 0);
    std::string left = Trimmed(child.output);
    ASSERT_FALSE(left.empty());
    EXPECT_FALSE(Exists(left)) << left;

    LiveChild live;
    std::string gone = "/tmp/kvt" + std::to_string(GonePid()) + "-crashed";
    std::string owned = "/tmp/kvt" + std::to_string(live.pid) + "-running";
    WriteFile(gone + "/file", "x");
    WriteFile(owned + "/file", "x");
    kvtest::RemoveStaleFolders();
    EXPECT_FALSE(Exists(gone));
    EXPECT_TRUE(Exists(owned + "/file"));
    std::filesystem::remove_all(owned);
}

TEST(TestSupport, AnXServerOfTheTestsOwnAnswersAndEndsWithTheObject) {
    pid_t pid = 0;
    std::string socket;
    {
        kvtest::Xvfb x("640x480x24");
        ASSERT_TRUE(x.Ok());
        pid = x.Pid();
        ASSERT_EQ(x.Display()[0], ':');
        socket = "/tmp/.X11-unix/X" + x.Display().substr(1);
        EXPECT_TRUE(Exists(socket));
        std::string info = ToolOutput("DISPLAY=" + x.Display() + " xdpyinfo 2>&1");
        EXPECT_NE(info.find("640x480 pixels"), std::string::npos) << info;
    }
    EXPECT_NE(kill(pid, 0), 0);
    // Its socket went with it. Another test's server may take the display
    // number at once: its lock file then names that server, made before
    // its socket.
    if (Exists(socket)) {
        std::string lock = ReadFile("/tmp/.X" + socket.substr(socket.rfind('X') + 1) + "-lock");
        pid_t holder = lock.empty() ? 0 : static_cast<pid_t>(atol(lock.c_str()));
        EXPECT_TRUE(holder != 0 && holder != pid && kill(holder, 0) == 0) << socket << " is left (lock: " << lock << ")";
    }
}

// A helper program's line (its port, "ready") is waited for as long as the
// helper takes to print it, however loaded the machine (a start-up of more
// than 10 s used to be taken for a failed start), and no longer than the
// helper lives: one that ends without its line ends the wait at once.
TEST(TestSupport, AHelpersLineIsWaitedForUntilItComesOrTheHelperEnds) {
    nettest::Child late({"/bin/sh", "-c", "sleep 12; echo 4242"});
    EXPECT_EQ(late.ReadLine(), "4242");
    nettest::Child gone({"/bin/sh", "-c", "exit 3"});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(gone.ReadLine(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
