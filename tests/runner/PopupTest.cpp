// Pop-up rules tried on real message boxes on a private Xvfb: xmessage
// boxes, whose controls cannot be read, and toolkit boxes that expose their
// texts and buttons on the accessibility bus. A matching rule presses the
// default button, a named button or cancels the box; a rule that does not
// apply leaves it open; a rule whose expression cannot be used is skipped
// and reported once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Framework/Debug.h"
#include "Framework/System/Win32/Process.h"
#include "model/Definition.h"
#include "runner/Popups.h"
#include "runner/RunnerState.h"
#include "tests/process/XvfbSupport.h"
#include "tests/support/TempRoot.h"

using namespace Sprocklet;

namespace {

struct Rule {
    const wchar_t* title;
    const wchar_t* content;
    const wchar_t* response;
};

const std::string kToolkitBox = std::string(KV_TEST_SOURCE_DIR) + "/runner/popup_box.py";

// One session bus for the test program (the accessibility bus is started
// from it on demand, and ends with it); stopped when the program ends.
bool SessionBusRunning() {
    static Started bus;
    static bool started = false;
    if (!started) {
        started = true;
        Start(bus, L"dbus-daemon --session --nofork --print-address=1");
        std::string address = bus.ok ? bus.ReadLine() : "";
        if (!address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus.ok && address && *address;
}

class PopupTest : public XvfbDisplay {
protected:
    void TearDown() override {
        if (m_program) {
            Ref<Process> process = m_program->GetProcess();
            if (process && RunnerState::ProcessObjectOf(*process) && RunnerState::ProcessObjectOf(*process)->IsRunning())
                RunnerState::ProcessObjectOf(*process)->Terminate(1);
        }
        XvfbDisplay::TearDown();
    }

    // A program whose process is an xmessage box titled title, with the
    // buttons OK (exit 0) and Cancel (exit 1), OK the default unless asked
    // otherwise. A dialog (transient window) unless asked otherwise. Waits
    // for its window.
    void StartBox(const std::wstring& title, bool dialog = true, bool withDefault = true) {
        std::wstring line = L"xmessage ";
        if (dialog) line += L"-xrm \"*transient: true\" ";
        line += L"-buttons OK:0,Cancel:1 ";
        if (withDefault) line += L"-default OK ";
        line += L"-title \"" + title + L"\" \"Disk full\"";
        StartProgram(line);
    }

    // A program whose process is a toolkit box with the buttons Cancel
    // (exit 1) and OK (exit 0), on the test's session bus.
    void StartToolkitBox(const std::wstring& title, const std::wstring& text) {
        ASSERT_TRUE(SessionBusRunning());
        StartProgram(L"/usr/bin/python3 " + std::wstring(kToolkitBox.begin(), kToolkitBox.end()) + L" \"" + title +
                     L"\" \"" + text + L"\"");
        // Its controls reach the bus a little after its window shows.
        for (int i = 0; i < 200 && m_window && !GetTopWindow(m_window); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    void StartProgram(const std::wstring& line) {
        m_program = new Program();
        Ref<Process> process = new Process();
        RunnerState::SetProcessObject(*process, new CProcess(line.c_str()));
        m_program->SetProcess(process);
        ASSERT_TRUE(RunnerState::ProcessObjectOf(*process)->Create(0, nullptr)) << GetLastError();
        m_window = WaitForWindow(RunnerState::ProcessObjectOf(*process)->GetProcessId());
        ASSERT_NE(m_window, nullptr) << "the box did not show";
    }

    static HWND WaitForWindow(DWORD pid) {
        for (int i = 0; i < 200; ++i) {
            CMainWindowIterator windows(pid, 16);
            EnumWindows(CWindowIterator::EnumProc, reinterpret_cast<LPARAM>(&windows));
            if (windows.GetCount() > 0) return windows.GetAt(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return nullptr;
    }

    void SetRules(std::initializer_list<Rule> rules) {
        Ref<Popups> popups = new Popups();
        for (const Rule& r : rules) {
            Ref<Popup> rule = new Popup();
            rule->Title = r.title;
            rule->Content = r.content;
            rule->Response = r.response;
            popups->Add(rule);
        }
        m_program->SetPopups(popups);
    }

    // One pop-up step of the program.
    void Step() { m_program->GetPopups()->Answer(m_program); }

    CProcess& Box() { return *RunnerState::ProcessObjectOf(*m_program->GetProcess()); }

    // The box's exit code once it has ended, 259 while it still runs.
    DWORD ExitCodeAfter(int ms) {
        DWORD code = 259;
        for (int waited = 0; waited <= ms; waited += 50) {
            Box().GetExitCode(&code);
            if (code != 259) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return code;
    }

    Ref<Program> m_program;
    HWND m_window = nullptr;
};

TEST_F(PopupTest, DialogIsReadAsOneWithTitleAndNoStaticTextsOrButtons) {
    StartBox(L"Error: disk");
    EXPECT_EQ(GetWindowTextString(m_window), L"Error: disk");
    wchar_t name[257];
    GetClassNameW(m_window, name, 257);
    EXPECT_STREQ(name, L"#32770");
    EXPECT_TRUE(static_cast<uint32_t>(GetWindowLongW(m_window, GWL_STYLE)) & WS_POPUP);
    // The box's widgets expose no captions on X: nothing to read or press.
    EXPECT_TRUE(CollectStaticText(m_window).IsEmpty());
    EXPECT_EQ(FindButton(m_window, L"OK"), nullptr);
    EXPECT_EQ(ResponseToCommandId(m_window, L"OK"), 0);
    EXPECT_EQ(ResponseToCommandId(m_window, L"#IDCONTINUE"), 11);
    EXPECT_EQ(ResponseToCommandId(m_window, L"#idok"), 0);
}

TEST_F(PopupTest, ToolkitBoxShowsItsTextsAndButtons) {
    StartToolkitBox(L"Backup", L"Disk full");
    EXPECT_EQ(GetWindowTextString(m_window), L"Backup");
    EXPECT_NE(CollectStaticText(m_window).Find(L"Disk full\n"), -1) << CollectStaticText(m_window).ToUtf8().GetString();
    HWND cancel = FindButton(m_window, L"cANCEL");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(GetWindowTextString(cancel), L"Cancel");
    EXPECT_TRUE(IsWindow(cancel));
    EXPECT_TRUE(IsWindowVisible(cancel));
    DWORD owner = 0;
    GetWindowThreadProcessId(cancel, &owner);
    EXPECT_EQ(owner, Box().GetProcessId());
    int ok = ResponseToCommandId(m_window, L"OK");
    EXPECT_GE(ok, 100);
    EXPECT_NE(ok, ResponseToCommandId(m_window, L"Cancel"));
    EXPECT_EQ(ResponseToCommandId(m_window, L"&Cancel"), 0);
    EXPECT_EQ(FindButton(m_window, L"Disk full"), nullptr);
}

TEST_F(PopupTest, ToolkitBoxAnsweredByContentAndCaption) {
    struct Row {
        Rule rule;
        DWORD exitCode;  // 0 OK, 1 Cancel, 2 closed, 259 still open
    } rows[] = {
        {{L"", L"Disk", L"cancel"}, 1},
        {{L"", L"^full", L"cancel"}, 259},
        {{L"Nothing", L"isk f", L"OK"}, 0},
        {{L"Backup", L"", L"&Cancel"}, 259},
        {{L"", L"Disk", L"#IDCANCEL"}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "content " << row.rule.content << " response " << row.rule.response);
        StartToolkitBox(L"Backup", L"Disk full");
        SetRules({row.rule});
        Step();
        EXPECT_EQ(ExitCodeAfter(row.exitCode == 259 ? 300 : 5000), row.exitCode);
        if (row.exitCode == 259) Box().Terminate(1);
    }
}

TEST_F(PopupTest, MatchingTitleRuleAnswersTheBox) {
    struct Row {
        const wchar_t* title;
        const wchar_t* response;
        bool withDefault;
        bool pressedOk;  // OK leaves with 0, the delete request otherwise
    } rows[] = {
        {L"Err", L"#IDOK", true, true},
        {L"^Error$", L"#IDCANCEL", true, false},
        {L"r{2}o", L"#IDOK", true, true},
        // Without a default button the key does nothing: the box is cancelled.
        {L"Err", L"#IDOK", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "title " << row.title << " response " << row.response);
        StartBox(L"Error", true, row.withDefault);
        SetRules({{L"^Warning", L"", L"#IDOK"}, {row.title, L"", row.response}});
        auto started = std::chrono::steady_clock::now();
        Step();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        DWORD code = ExitCodeAfter(5000);
        EXPECT_NE(code, 259u) << "the box is still open";
        if (row.pressedOk) {
            EXPECT_EQ(code, 0u);
        } else {
            EXPECT_NE(code, 0u);
        }
        EXPECT_FALSE(IsWindow(m_window) && IsWindowVisible(m_window));
    }
}

TEST_F(PopupTest, RuleThatDoesNotApplyLeavesTheBoxOpen) {
    struct Row {
        const char* why;
        bool dialog;
        Rule rule;
    } rows[] = {
        {"title not found", true, {L"Warning", L"", L"#IDOK"}},
        {"search is case-sensitive", true, {L"error", L"", L"#IDOK"}},
        {"no expression at all", true, {L"", L"", L"#IDOK"}},
        {"content not readable", true, {L"", L"Disk", L"#IDOK"}},
        {"no such button", true, {L"Error", L"", L"Retry"}},
        {"command names are exact", true, {L"Error", L"", L"#idok"}},
        {"not a dialog", false, {L"Error", L"", L"#IDOK"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        StartBox(L"Error", row.dialog);
        SetRules({row.rule});
        Step();
        EXPECT_EQ(ExitCodeAfter(300), 259u);
        EXPECT_TRUE(IsWindowVisible(m_window));
        Box().Terminate(1);
    }
}

TEST_F(PopupTest, UnusableExpressionIsSkippedAndReportedOnce) {
    TempRoot root;
    std::string log = root.Path() + "/popups.log";
    Debug::Open(log.c_str(), false);
    StartBox(std::wstring(40, L'a'));
    // An expression that does not compile, one that grows too costly on the
    // title, then a rule that matches nothing; two steps leave the box open.
    SetRules({{L"(", L"", L"#IDOK"}, {L"(a|aa)*c", L"", L"#IDOK"}, {L"zzz", L"", L"#IDOK"}});
    Step();
    Step();
    EXPECT_EQ(ExitCodeAfter(200), 259u);
    // A later working rule of the same list still answers.
    m_program->GetPopups()->Add(new Popup());
    Ref<Popup> working = m_program->GetPopups()->ItemAt(3);
    working->Title = L"a{40}";
    working->Response = L"#IDOK";
    Step();
    EXPECT_EQ(ExitCodeAfter(5000), 0u);
    Debug::Close();

    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    auto count = [&all](const std::string& what) {
        size_t n = 0;
        for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("skipped"), 2u) << all;
    EXPECT_EQ(count("title \"(\""), 1u) << all;
    EXPECT_EQ(count("title \"(a|aa)*c\""), 1u) << all;
    EXPECT_TRUE(RunnerState::IsUnusable(*m_program->GetPopups()->ItemAt(0)));
    EXPECT_TRUE(RunnerState::IsUnusable(*m_program->GetPopups()->ItemAt(1)));
    EXPECT_FALSE(RunnerState::IsUnusable(*m_program->GetPopups()->ItemAt(2)));
}

}  // namespace
