// Pop-up answering: a program's rules tried on the dialog windows its
// process shows, once per supervision step.
#include "runner/Popups.h"

#include <exception>
#include <string>
#include <vector>

#include "Framework/Debug.h"
#include "Framework/System/Win32/Process.h"
#include "model/Definition.h"
#include "platform/handles.h"
#include "runner/RunTime.h"
#include "runner/RunnerState.h"

namespace Sprocklet {

namespace {

// At most this many windows of one process are looked at in one step.
constexpr uint32_t kMaxWindows = 1024;
// Wait for a message, and for the window to react to it.
constexpr UINT kMessageTimeoutMs = 1000;
constexpr DWORD kSettleMs = 500;

struct NamedCommand {
    const wchar_t* name;
    int id;
};
const NamedCommand kCommands[] = {
    {L"#IDOK", 1},    {L"#IDCANCEL", 2}, {L"#IDABORT", 3},    {L"#IDRETRY", 4},
    {L"#IDIGNORE", 5}, {L"#IDYES", 6},    {L"#IDNO", 7},       {L"#IDCLOSE", 8},
    {L"#IDHELP", 9},  {L"#IDTRYAGAIN", 10}, {L"#IDCONTINUE", 11},
};

TString<wchar_t> ClassNameOf(HWND window) {
    wchar_t name[257] = {0};
    GetClassNameW(window, name, 257);
    return TString<wchar_t>(name);
}

// Sends WM_COMMAND with the id; false when it could not be delivered in time.
bool SendCommand(HWND window, int id) {
    ULONG_PTR result = 0;
    return SendMessageTimeoutW(window, WM_COMMAND, static_cast<WPARAM>(id & 0xFFFF), 0, SMTO_ABORTIFHUNG,
                               kMessageTimeoutMs, &result) != 0;
}

// Compiles one expression of a rule unless it is compiled already; false
// when the text does not compile (the library's reason in *why).
bool Compile(boost::wregex& expression, const TString<wchar_t>& text, std::string* why) {
    if (!expression.empty() || text.IsEmpty()) return true;
    try {
        const wchar_t* begin = text.GetString();
        expression.assign(begin, begin + text.GetLength(), boost::regex_constants::perl);
        return true;
    } catch (const std::exception& e) {
        *why = e.what();
        return false;
    }
}

// Whether the compiled expression is found anywhere in the text.
bool Found(const boost::wregex& expression, const TString<wchar_t>& text) {
    if (expression.empty() || text.IsEmpty()) return false;
    const wchar_t* begin = text.GetString();
    return boost::regex_search(begin, begin + text.GetLength(), expression);
}

}  // namespace

// --- window iterators --------------------------------------------------------

CWindowIterator::CWindowIterator(uint32_t capacity)
    : m_windows(new HWND[capacity]), m_capacity(capacity), m_count(0) {}

CWindowIterator::~CWindowIterator() { delete[] m_windows; }

void CWindowIterator::OnWindow(HWND window) {
    if (m_count < m_capacity && Accept(window)) m_windows[m_count++] = window;
}

bool CWindowIterator::Accept(HWND) { return true; }

BOOL CWindowIterator::EnumProc(HWND window, LPARAM param) {
    reinterpret_cast<CWindowIterator*>(param)->OnWindow(window);
    return TRUE;
}

CMainWindowIterator::CMainWindowIterator(DWORD processId, uint32_t capacity)
    : CWindowIterator(capacity), m_processId(processId) {}

bool CMainWindowIterator::Accept(HWND window) {
    if (!(static_cast<uint32_t>(GetWindowLongW(window, GWL_STYLE)) & WS_VISIBLE)) return false;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    return owner == m_processId;
}

// --- window texts and buttons ------------------------------------------------

TString<wchar_t> GetWindowTextString(HWND window) {
    int length = GetWindowTextLengthW(window);
    if (length <= 0) return TString<wchar_t>();
    std::vector<wchar_t> text(static_cast<size_t>(length) + 1);
    int got = GetWindowTextW(window, text.data(), length + 1);
    return TString<wchar_t>(text.data(), static_cast<uint32_t>(got > 0 ? got : 0));
}

HWND FindButton(HWND window, const wchar_t* caption) {
    if (ClassNameOf(window).CompareNoCase(L"BUTTON") == 0) {
        TString<wchar_t> text = GetWindowTextString(window);
        text.Remove(L'&');
        if (text.CompareNoCase(caption) == 0) return window;
    }
    for (HWND child = GetTopWindow(window); child; child = GetWindow(child, GW_HWNDNEXT)) {
        HWND found = FindButton(child, caption);
        if (found) return found;
    }
    return nullptr;
}

TString<wchar_t> CollectStaticText(HWND window) {
    TString<wchar_t> text;
    if (ClassNameOf(window).CompareNoCase(L"STATIC") == 0) {
        text += GetWindowTextString(window);
        text += L"\n";
    }
    for (HWND child = GetTopWindow(window); child; child = GetWindow(child, GW_HWNDNEXT))
        text += CollectStaticText(child);
    return text;
}

int ResponseToCommandId(HWND window, TString<wchar_t> response) {
    for (const NamedCommand& command : kCommands)
        if (response == command.name) return command.id;
    HWND button = FindButton(window, response.GetString());
    return button ? GetDlgCtrlID(button) : 0;
}

// --- the rules -----------------------------------------------------------------

bool RunnerRunTime::PopupAnswer(Popup& rule, HWND window) {
    if (rule.m_unusable) return false;
    try {
        std::string why;
        if (!Compile(rule.m_titleExpression, rule.Title, &why) || !Compile(rule.m_contentExpression, rule.Content, &why)) {
            // A rule that cannot be compiled would fail the same way at every
            // step: it is reported here once and skipped from now on.
            rule.m_unusable = true;
            Debug::Print(L"Pop-up rule (title \"%ls\", content \"%ls\") skipped: invalid expression: %s",
                         rule.Title.GetString(), rule.Content.GetString(), why.c_str());
            return false;
        }

        bool matched = Found(rule.m_titleExpression, GetWindowTextString(window));
        if (!rule.m_contentExpression.empty() && Found(rule.m_contentExpression, CollectStaticText(window))) matched = true;
        if (!matched) return false;

        int id = ResponseToCommandId(window, rule.Response);
        if (id == 0) return false;

        if (!SendCommand(window, id)) return true;
        Sleep(kSettleMs);
        if (!IsWindow(window) || !IsWindowVisible(window)) return true;

        // The response did not close the window: cancel it.
        SendCommand(window, 2);
        Sleep(kSettleMs);
        if (!IsWindow(window)) return true;
        return !IsWindowVisible(window);
    } catch (const std::exception& e) {
        // The expression library gives up on a search that grows too costly
        // (complexity or stack limits). The rule is skipped from now on so
        // that it cannot hold up the supervision again.
        rule.m_unusable = true;
        Debug::Print(L"Pop-up rule (title \"%ls\", content \"%ls\") skipped: %s", rule.Title.GetString(),
                     rule.Content.GetString(), e.what());
        return false;
    }
}

void RunnerRunTime::PopupsAnswer(Popups& rules, Ref<Program> program) {
    if (!program) return;
    Ref<Process> process = program->GetProcess();
    Ref<CProcess> object = process ? RunnerState::ProcessObjectOf(*process) : Ref<CProcess>();
    if (!object) return;
    DWORD pid = object->GetProcessId();
    if (pid == 0) return;

    CMainWindowIterator windows(pid, kMaxWindows);
    EnumWindows(CWindowIterator::EnumProc, reinterpret_cast<LPARAM>(&windows));

    for (uint32_t w = 0; w < windows.GetCount(); ++w) {
        HWND window = windows.GetAt(w);
        if (!(static_cast<uint32_t>(GetWindowLongW(window, GWL_STYLE)) & WS_POPUP)) continue;
        if (!IsWindowVisible(window)) continue;
        if (ClassNameOf(window).CompareNoCase(L"#32770") != 0) continue;
        for (uint32_t i = 0; i < rules.GetCount(); ++i) {
            Ref<Popup>& rule = rules.ItemAt(i);
            if (rule && rule->Answer(window)) break;
        }
    }
}

}  // namespace Sprocklet
