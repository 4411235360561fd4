// The program's questions and error boxes about services as a user meets
// them: on an X server of the test's own (Xvfb), logged on to the real
// central server (a temporary state root with scmd), driven with key presses
// and clicks (XTest, xdotool):
// - Del with the focus in the connection tree (a row of the list selected)
//   asks a question that names the service, and Return alone keeps it;
// - Del with the focus in the list, then Yes, deletes the service the
//   question names;
// - Stop of all services, one of them removed outside (uninstalled with the
//   runner's "-u"), shows an error box that names that service and says that
//   a Refresh shows the list as it is.
// What each box said and the answer are read from the program's log (it
// writes every box there); each box is kept as a picture in
// build/screenshots/xvfb-question-*.png.
#include <chrono>
#include <thread>

// Last: it brings Xlib.
#include "LoggedOnProgram.h"

using namespace frametest;

namespace {

// The service of the fixture (installed, not started) as its row and the
// questions name it.
const char* kShown = "Runner svc-r (svc-r)";

// The scmd answer about a service.
std::string Query(const LoggedOnProgram& program, const std::string& name) {
    return RunProgram(std::string(KV_BIN_DIR) + "/scmd", {"query", name}, program.home.dir / "scmd-query").out;
}
bool Installed(const LoggedOnProgram& program, const std::string& name) {
    return Query(program, name).find(name) != std::string::npos &&
           Query(program, name).find("1060") == std::string::npos;
}

// The list's area on the screen (right of the connection pane, below the
// tool bars and its header).
QRect ListArea(const LoggedOnProgram& program) {
    const QRect& a = program.area;
    return QRect(a.x() + a.width() / 3, a.y() + 120, a.width() * 2 / 3 - 20, a.height() - 180);
}

// The row whose display name starts with the text, selected by typing it
// into the list (its focus from a click below the rows).
void SelectRow(LoggedOnProgram& program, const std::string& typed) {
    QRect list = ListArea(program);
    program.x->Focus(program.frame);
    program.x->Click(list.center().x(), list.bottom() - 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    program.x->Type(typed);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// The focus to the connection tree, its current item ("Services", the list
// beside it) kept: a click on the tree's empty space below its items.
void FocusTheTree(LoggedOnProgram& program) {
    program.x->Click(program.area.x() + 60, program.area.y() + program.area.height() - 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Waits for a box of the title; its window, 0 when none came.
Window WaitForBox(LoggedOnProgram& program, const std::string& title, int ms = 20000) {
    Window box = 0;
    WaitFor([&] { return (box = program.x->Find(title)) != 0; }, ms);
    return box;
}

}  // namespace

// Del pressed with the focus in the connection tree acts on the service
// selected in the list (the list's keys act wherever the focus is in the
// main window): its question names the service, and No is its default, so
// Return keeps the service. (Yes used to be the default, and the question
// named nothing: Del then Return deleted it.)
TEST(QuestionsUnderXvfb, DelFromTheConnectionTreeThenReturnKeepsTheServiceItNames) {
    LoggedOnProgram program;
    ASSERT_EQ(program.Start(), "");
    program.Choose(true);
    ASSERT_TRUE(program.server.AnswersAFewMore());
    SelectRow(program, "Runner");
    FocusTheTree(program);
    ASSERT_TRUE(Grab("xvfb-question-tree-focused", program.home.dir.Path()));

    size_t mark = program.LogSize();
    program.x->Key("Delete");
    Window box = WaitForBox(program, "Confirm");
    ASSERT_NE(box, 0u) << "no question after Del in the connection tree\n" << guitest::ReadFile(program.uiLog);
    ASSERT_TRUE(Grab("xvfb-question-del-from-tree", program.home.dir.Path()));
    program.x->Key("Return");
    ASSERT_TRUE(WaitFor([&] { return program.x->Find("Confirm") == 0; }, 20000));
    // Nothing was sent: a few answered polls later the service is there.
    EXPECT_TRUE(program.server.AnswersAFewMore());
    EXPECT_TRUE(Installed(program, "svc-r")) << "Return deleted the service: " << Query(program, "svc-r")
                                             << guitest::ReadFile(program.uiLog).substr(mark);
    ASSERT_TRUE(Grab("xvfb-question-del-from-tree-kept", program.home.dir.Path()));
    EXPECT_TRUE(WaitFor([&] { return program.Said("Message box 'Confirm'", mark); }, 20000));
    std::string said = guitest::ReadFile(program.uiLog).substr(mark);
    EXPECT_NE(said.find(std::string("Service to delete: ") + kShown), std::string::npos) << said;
    EXPECT_NE(said.find("[No]"), std::string::npos) << "Return did not answer No: " << said;
}

// Del with the focus in the list, then Yes: the service the question names
// is deleted.
TEST(QuestionsUnderXvfb, DelFromTheListThenYesDeletesTheServiceItNames) {
    LoggedOnProgram program;
    ASSERT_EQ(program.Start(), "");
    program.Choose(true);
    ASSERT_TRUE(program.server.AnswersAFewMore());
    SelectRow(program, "Runner");

    size_t mark = program.LogSize();
    program.x->Key("Delete");
    Window box = WaitForBox(program, "Confirm");
    ASSERT_NE(box, 0u) << "no question after Del in the list\n" << guitest::ReadFile(program.uiLog);
    ASSERT_TRUE(Grab("xvfb-question-del-from-list", program.home.dir.Path()));
    program.x->KeyWith("Alt_L", "y");
    ASSERT_TRUE(WaitFor([&] { return program.x->Find("Confirm") == 0; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return !Installed(program, "svc-r"); }, 30000)) << Query(program, "svc-r");
    std::string said = guitest::ReadFile(program.uiLog).substr(mark);
    EXPECT_NE(said.find(std::string("Service to delete: ") + kShown), std::string::npos) << said;
    EXPECT_NE(said.find("[Yes]"), std::string::npos) << said;
}

// A service removed outside (the runner's "-u") keeps its row until a
// Refresh. Stop (Services > All Services > Stop, Ctrl+Shift+T, with the other
// service running) stops the other one and shows an error box for the one
// removed that names it and says what shows the list as it is. (The box
// used to say only "The specified service does not exist as an installed
// service.")
TEST(QuestionsUnderXvfb, AStopOfAServiceRemovedOutsideNamesIt) {
    LoggedOnProgram program;
    program.moreServices.emplace_back("svc-g", Definition("svc-g"));
    ASSERT_EQ(program.Start(), "");
    RunResult started = RunProgram(std::string(KV_BIN_DIR) + "/scmd", {"start", "svc-r"}, program.home.dir / "scmd");
    ASSERT_EQ(started.code, 0) << started.out << started.err;
    program.Choose(true);
    ASSERT_TRUE(program.server.AnswersAFewMore());

    const std::string folder = program.server.Folder();
    RunResult removed = RunProgram(folder + "/sprocklet", {"-u", "svc-g"}, folder + "/run-outside");
    ASSERT_EQ(removed.code, 0) << removed.out << removed.err;
    ASSERT_TRUE(WaitFor([&] { return !Installed(program, "svc-g"); }, 20000)) << Query(program, "svc-g");
    ASSERT_TRUE(program.server.AnswersAFewMore());
    ASSERT_TRUE(Grab("xvfb-question-removed-outside", program.home.dir.Path()));
    size_t mark = program.LogSize();
    program.x->Focus(program.frame);
    program.x->Click(ListArea(program).center().x(), ListArea(program).bottom() - 20);
    RunProgram("/usr/bin/xdotool", {"key", "--clearmodifiers", "ctrl+shift+t"}, program.home.dir / "xdotool");
    Window box = WaitForBox(program, "Stop");
    ASSERT_NE(box, 0u) << "no error box after Stop\n" << guitest::ReadFile(program.uiLog).substr(mark);
    ASSERT_TRUE(Grab("xvfb-question-stop-removed-outside", program.home.dir.Path()));
    program.x->Key("Return");
    ASSERT_TRUE(WaitFor([&] { return program.x->Find("Stop") == 0; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return program.Said("Message box 'Stop'", mark); }, 20000));
    std::string said = guitest::ReadFile(program.uiLog).substr(mark);
    EXPECT_NE(said.find("The service Runner svc-g (svc-g) could not be stopped: it no longer exists"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Refresh (F5) shows the list as it is now"), std::string::npos) << said;
    // The other service was stopped, without a box of its own.
    EXPECT_TRUE(WaitFor([&] { return Query(program, "svc-r").find(" stopped ") != std::string::npos; }, 30000))
        << Query(program, "svc-r");
    EXPECT_EQ(said.find("svc-r"), std::string::npos) << said;
}
