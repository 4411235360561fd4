// The program on an X server of the test's own (Xvfb), logged on to the real
// central server and driven with input events (XTest), while the server
// hangs (stopped with SIGSTOP, so its connections take requests and never
// answer):
// - a command on the list leaves the window answering a click within 100 ms
//   (the fastest of a few clicks: a loaded machine delays single answers, a
//   window that waits on the server answers none at once); the server then
//   goes, the list shows it unreachable, and File > Exit ends the program
//   with status 0;
// - the connection's bullet turns red and the status line says since when
//   the server has not answered within a few seconds, whether the list is
//   shown (its poll finds it, and its rows are greyed) or not (the
//   keep-alive finds it); it stays so while the server hangs
//   and the connection is tried again, and turns back once the server
//   answers (SIGCONT).
// The screens are kept in build/screenshots/.
#include <sys/wait.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

// Last: it brings Xlib.
#include "LoggedOnProgram.h"

using namespace frametest;

TEST(DesktopUnderXvfb, AServerThatHangsOrGoesNeverFreezesTheWindow) {
    LoggedOnProgram program;
    ASSERT_EQ(program.Start(), "");
    XScreen& x = *program.x;
    QRect area = program.area;
    program.Choose(true);
    EXPECT_TRUE(program.server.AnswersAFewMore());
    ASSERT_TRUE(Grab("xvfb-list-shown", program.home.dir.Path()));

    // A click on the list (its focus and maybe a row), then the server hangs
    // and F5 asks it for the list again: the window goes on answering. A
    // click on the "File" menu opens it within 100 ms.
    QRect list(area.x() + area.width() / 3, area.y() + 120, area.width() * 2 / 3 - 20, area.height() - 180);
    x.Click(list.center().x(), list.y() + 60);
    pid_t serverPid = program.ServerPid();
    ASSERT_GT(serverPid, 0);
    ASSERT_EQ(kill(serverPid, SIGSTOP), 0);
    // The poll thread's next call hangs: the list says so.
    EXPECT_TRUE(kvtest::WaitFor(
        [&] { return program.Said("are greyed: they are the server's last answer"); }, 20000, 100))
        << guitest::ReadFile(program.uiLog);
    x.Key("F5");
    std::vector<int> answers = x.MenuAnswers(area.x() + 18, area.y() + 10, 5, 100, [&] {
        EXPECT_TRUE(Grab("xvfb-hung-server-menu", program.home.dir.Path()));
    });
    for (int ms : answers) EXPECT_GE(ms, 0) << "a menu that never opened: " << Listed(answers);
    EXPECT_GE(Fastest(answers), 0);
    EXPECT_LT(Fastest(answers), 100) << Listed(answers);

    // The server goes: the list is greyed and the connection's bullet is red
    // (unreachable), and the window still answers at once.
    ASSERT_EQ(kill(serverPid, SIGKILL), 0);
    kill(serverPid, SIGCONT);
    bool red = WaitFor(
        [&] {
            if (!Grab("xvfb-server-unreachable", program.home.dir.Path())) return false;
            return ShowsRedBullet("xvfb-server-unreachable");
        },
        60000);
    EXPECT_TRUE(red) << guitest::ReadFile(program.uiLog);
    answers = x.MenuAnswers(area.x() + 18, area.y() + 10, 5, 100, [] {});
    for (int ms : answers) EXPECT_GE(ms, 0) << "a menu that never opened: " << Listed(answers);
    EXPECT_GE(Fastest(answers), 0);
    EXPECT_LT(Fastest(answers), 100) << Listed(answers);

    // File > Exit (the menu's last entry): a normal end, status 0.
    x.Drain();
    x.Click(area.x() + 18, area.y() + 10);
    ASSERT_GE(x.WaitForMap(5000), 0);
    x.Key("Up");
    x.Key("Return");
    siginfo_t info{};
    bool ended = WaitFor(
        [&] {
            info = siginfo_t{};
            // (Not reaped here: the child's owner does that.)
            return waitid(P_PID, program.ui->Pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == program.ui->Pid();
        },
        20000);
    ASSERT_TRUE(ended) << guitest::ReadFile(program.uiLog);
    EXPECT_EQ(info.si_code, CLD_EXITED);
    EXPECT_EQ(info.si_status, 0) << guitest::ReadFile(program.uiLog);
}

// The connection's line in the log is what the status bar shows while the
// connection or its list is selected. A hung server used to look logged on
// (green, live-looking figures) until the poll's call gave up after 30 s,
// then red for a moment, then "Connecting to the server..." for as long as
// it hung.
TEST(DesktopUnderXvfb, AServerThatStopsAnsweringShowsSoWithinSecondsUntilItAnswersAgain) {
    LoggedOnProgram program;
    ASSERT_EQ(program.Start(), "");
    const std::string line = "Connection '" + std::string(LoggedOnProgram::kConnection) + "': ";
    struct Row {
        const char* what;
        bool list;     // the list shown (else the tree's root selected)
        int holdSeconds;  // how long the server hangs at least
    } rows[] = {
        // Past the poll's and the keep-alive's own time-out (30 s) and the
        // attempts to connect again that follow it.
        {"the list shown", true, 45},
        {"the list hidden", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string name = row.list ? "list" : "tree";
        program.Choose(row.list);
        // (The list filled and polling.)
        if (row.list) {
            EXPECT_TRUE(program.server.AnswersAFewMore());
        }
        pid_t serverPid = program.ServerPid();
        ASSERT_GT(serverPid, 0);
        size_t mark = program.LogSize();
        ASSERT_EQ(kill(serverPid, SIGSTOP), 0);
        auto stopped = std::chrono::steady_clock::now();
        auto seconds = [](std::chrono::steady_clock::duration d) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 1000.0;
        };
        bool said =
            kvtest::WaitFor([&] { return program.Said(line + "Server not answering since ", mark); }, 15000, 100);
        std::cout << row.what << ": not answering said after " << seconds(std::chrono::steady_clock::now() - stopped)
                  << " s" << std::endl;
        EXPECT_TRUE(said) << guitest::ReadFile(program.uiLog).substr(mark);
        std::string shot = "xvfb-not-answering-" + name;
        EXPECT_TRUE(WaitFor([&] { return Grab(shot, program.home.dir.Path()) && ShowsRedBullet(shot); }, 10000));
        if (row.list) {
            EXPECT_TRUE(program.Said("are greyed: they are the server's last answer", mark))
                << guitest::ReadFile(program.uiLog).substr(mark);
        }
        // While it hangs, the line says nothing else (the same line, the
        // bullet red) however often the connection is tried again.
        if (row.holdSeconds > 0) {
            auto until = stopped + std::chrono::seconds(row.holdSeconds);
            while (std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::string since = guitest::ReadFile(program.uiLog).substr(mark);
            size_t first = since.find(line);
            EXPECT_EQ(since.find(line, first + 1), std::string::npos) << since;
            std::string held = "xvfb-not-answering-" + name + "-held";
            EXPECT_TRUE(Grab(held, program.home.dir.Path()) && ShowsRedBullet(held));
        }

        // It answers again: logged on, the bullet no longer red, the
        // figures current.
        mark = program.LogSize();
        ASSERT_EQ(kill(serverPid, SIGCONT), 0);
        auto resumed = std::chrono::steady_clock::now();
        bool back = kvtest::WaitFor([&] { return program.Said(line + "logged on", mark); }, 30000, 100);
        std::cout << row.what << ": logged on again after " << seconds(std::chrono::steady_clock::now() - resumed)
                  << " s" << std::endl;
        EXPECT_TRUE(back) << guitest::ReadFile(program.uiLog).substr(mark);
        std::string again = "xvfb-answering-again-" + name;
        EXPECT_TRUE(WaitFor([&] { return Grab(again, program.home.dir.Path()) && !ShowsRedBullet(again); }, 20000));
        if (row.list) {
            EXPECT_TRUE(kvtest::WaitFor([&] { return program.Said("are current again", mark); }, 20000, 100))
                << guitest::ReadFile(program.uiLog).substr(mark);
        }
    }
}
