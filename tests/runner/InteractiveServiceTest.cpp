// Runner services and the display: scmd, started with a display (a private
// Xvfb) in its own environment, hands it to a service that interacts with
// the desktop, whose program's xmessage dialog is answered by a pop-up rule,
// and to no other service. Nothing here gives the runner or its programs a
// display directly: only scmd's environment has one.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "Framework/System/Win32/Service.h"
#include "platform/scm.h"
#include "tests/process/XvfbSupport.h"
#include "tests/runner/RunnerSupport.h"
#include "tests/support/Files.h"
#include "tests/support/ScmDaemon.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Wait.h"

namespace {

// A live process that runs the program with this argument, or 0.
pid_t Find(const std::string& program, const std::string& argument) {
    pid_t found = 0;
    DIR* d = opendir("/proc");
    while (struct dirent* e = d ? readdir(d) : nullptr) {
        if (atoi(e->d_name) <= 0) continue;
        std::string cmdline = ReadProc(std::string("/proc/") + e->d_name + "/cmdline");
        std::string stat = ReadProc(std::string("/proc/") + e->d_name + "/stat");
        size_t close = stat.rfind(')');
        bool zombie = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
        if (!zombie && cmdline.rfind(program + '\0', 0) == 0 && cmdline.find('\0' + argument + '\0') != std::string::npos)
            found = static_cast<pid_t>(atoi(e->d_name));
    }
    if (d) closedir(d);
    return found;
}

// Gives the window named `from` the title `to`, in both properties a title
// is read from, through xprop as another client would. False when no such
// window was found.
bool Retitle(const std::string& from, const std::string& to, const std::string& scratch) {
    RunResult net = RunProgram("/usr/bin/xprop", {"-name", from, "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME", to},
                               scratch);
    RunResult wm = RunProgram("/usr/bin/xprop", {"-name", from, "-f", "WM_NAME", "8s", "-set", "WM_NAME", to}, scratch);
    return net.code == 0 && wm.code == 0;
}

// The exit code of a process that is not the test's child (the runner
// starts and reaps it), followed with ptrace to its end without being
// stopped otherwise. -1 when it could not be followed or did not end in
// time.
class ExitWatch {
public:
    explicit ExitWatch(pid_t pid) : m_pid(pid) {
        m_seized = ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT)) == 0;
    }
    ~ExitWatch() {
        if (m_seized) ptrace(PTRACE_DETACH, m_pid, nullptr, nullptr);
    }
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;
    bool Seized() const { return m_seized; }
    int Wait(int ms) {
        for (int waited = 0; m_seized && waited <= ms;) {
            int status = 0;
            pid_t r = waitpid(m_pid, &status, __WALL | WNOHANG);
            if (r == m_pid && WIFSTOPPED(status)) {
                if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
                    unsigned long code = 0;
                    ptrace(PTRACE_GETEVENTMSG, m_pid, nullptr, &code);
                    ptrace(PTRACE_DETACH, m_pid, nullptr, nullptr);
                    m_seized = false;
                    int wait = static_cast<int>(code);
                    return WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
                }
                // Any other stop: the process goes on, with its signal.
                int signal = (status >> 16) == 0 ? WSTOPSIG(status) : 0;
                ptrace(PTRACE_CONT, m_pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
                continue;
            }
            if (r == m_pid || (r < 0 && errno != EINTR)) {
                m_seized = false;
                return -1;
            }
            usleep(20 * 1000);
            waited += 20;
        }
        return -1;
    }

private:
    pid_t m_pid;
    bool m_seized = false;
};

}  // namespace

class InteractiveService : public XvfbDisplay {
protected:
    void TearDown() override {
        manager = CServiceManager();
        scm.Stop();
        XvfbDisplay::TearDown();
    }

    // A definition with one program that writes its environment to a file
    // and waits, and (for the interactive one) an xmessage dialog answered
    // by its rule.
    std::string Definition(const std::string& name, bool interactive) {
        std::string programs =
            "<Program Name=\"env\"><Process><ProcessPath>/bin/sh</ProcessPath><StartupPath>/tmp</StartupPath>"
            "<StartupParameters>-c \"env &gt; " +
            root / (name + ".env") +
            "; exec sleep 3600\"</StartupParameters><ConsoleApp>true</ConsoleApp></Process></Program>";
        if (interactive)
            programs +=
                "<Program Name=\"box\"><Process><ProcessPath>/usr/bin/xmessage</ProcessPath>"
                "<StartupPath>/tmp</StartupPath><StartupParameters>-xrm \"*transient: true\" "
                "-buttons OK:7,Cancel:1 -default OK -title \"" +
                pending +
                "\" \"The disk is full. Go on?\"</StartupParameters><ConsoleApp>false</ConsoleApp></Process>"
                "<Responses><Popup Title=\"^" +
                title + "$\" Response=\"#IDOK\" /></Responses></Program>";
        std::string path = root / (name + ".xml");
        WriteFile(path, "<Service><Settings><Name>" + name + "</Name><Type>Sprocklet</Type><StartMode>Manual</StartMode>"
                        "<AcceptStop>true</AcceptStop><DesktopInteract>" +
                            std::string(interactive ? "true" : "false") + "</DesktopInteract></Settings><Programs>" +
                            programs + "</Programs></Service>");
        return path;
    }

    DWORD TypeOf(const std::string& name) {
        std::wstring w(name.begin(), name.end());
        SC_HANDLE s = OpenServiceW(manager.GetHandle(), w.c_str(), SERVICE_QUERY_CONFIG);
        if (!s) return 0;
        DWORD needed = 0;
        QueryServiceConfigW(s, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed ? needed : 1);
        DWORD type = 0;
        if (QueryServiceConfigW(s, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()), needed, &needed))
            type = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data())->dwServiceType;
        CloseServiceHandle(s);
        return type;
    }

    TempRoot root;
    ScmDaemon scm;
    CServiceManager manager;
    // The dialog opens under the first title and is given the second, which
    // its rule matches, once the test follows the process: the rule cannot
    // answer it before.
    std::string pending = "Kestrevane pending " + std::to_string(getpid());
    std::string title = "Kestrevane question " + std::to_string(getpid());
};

TEST_F(InteractiveService, OnlyADesktopServiceGetsTheDisplayAndItsDialogIsAnswered) {
    // The manager's environment: this display and an authority file.
    std::string authority = root / "xauthority";
    WriteFile(authority, "");
    ScopedEnv xauthority("XAUTHORITY", authority.c_str());
    ProgramCopy program{root / "prog"};
    StatusServer server{root / "reports.txt"};
    program.SetServerAddress(server.Address());
    ASSERT_TRUE(scm.Start());
    ASSERT_TRUE(manager.Open(nullptr, SC_MANAGER_ALL_ACCESS));

    for (bool interactive : {true, false}) {
        std::string name = interactive ? "kvtest-desktop" : "kvtest-plain";
        RunResult r = program.Run({"-i", Definition(name, interactive)});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ((TypeOf(name) & SERVICE_INTERACTIVE_PROCESS) != 0, interactive) << TypeOf(name);
        std::wstring w(name.begin(), name.end());
        Ref<CService> service = manager.OpenService(w.c_str(), SERVICE_ALL_ACCESS, SERVICE_QUERY_STATUS);
        ASSERT_TRUE(service);
        ASSERT_TRUE(service->Start(0, nullptr)) << GetLastError();
    }

    // The rule pressed the dialog's default button: xmessage ended with that
    // button's code (7; a close would give 1).
    pid_t box = 0;
    ASSERT_TRUE(WaitFor([&] { return (box = Find("/usr/bin/xmessage", pending)) != 0; }, 30000, 100))
        << ReadFile(program.LogPath("kvtest-desktop"));
    ExitWatch watch(box);
    ASSERT_TRUE(watch.Seized()) << strerror(errno);
    EXPECT_TRUE(WaitFor([&] { return Retitle(pending, title, root / "xprop"); }, 30000, 100));
    EXPECT_EQ(watch.Wait(30000), 7) << ReadFile(program.LogPath("kvtest-desktop"));

    ASSERT_TRUE(WaitFor([&] {
        return !ReadFile(root / "kvtest-desktop.env").empty() && !ReadFile(root / "kvtest-plain.env").empty();
    }, 30000, 100)) << ReadFile(root / "scmd.log");
    std::string desktop = "\n" + ReadFile(root / "kvtest-desktop.env"), plain = ReadFile(root / "kvtest-plain.env");
    EXPECT_NE(desktop.find("\nDISPLAY=" + m_display + "\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("\nXAUTHORITY=" + authority + "\n"), std::string::npos) << desktop;
    EXPECT_EQ(plain.find("DISPLAY="), std::string::npos) << plain;
    EXPECT_EQ(plain.find("XAUTHORITY="), std::string::npos) << plain;
}
