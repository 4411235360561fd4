// Starting real programs and checking them from outside: command-line
// splitting, environment, working folder, start failures, suspended starts,
// exit codes, termination and inherited descriptors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "ProcessSupport.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Wait.h"

namespace {

// Starts a helper program through CreateProcessW and compares what it prints and how it exits, and
// what ps and kill say about it, with what the calls in the parent report. Each CreateProcessW
// test has Start fill a Started record, then uses its success flag, error code, handles or output.
// The thread handle stands for the whole program here: suspending it stops the process, and it
// also answers for the exit code. Command-line splitting and environment expansion are tested
// directly, without a child.
std::vector<std::wstring> Split(const wchar_t* line) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(line, &argc);
    std::vector<std::wstring> out;
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
    // Frees the array only after its strings have been copied into out.
    LocalFree(argv);
    return out;
}

TEST(CommandLineToArgvW, WindowsSplittingRules) {
    // A quote inside a word only switches quoting on or off, so a"b c"d stays one argument, ab cd.
    // The program name follows a simpler rule in which the next quote ends it: "pr\"og a splits
    // into pr\, og and a.
    struct Row {
        const wchar_t* line;
        std::vector<std::wstring> args;
    } rows[] = {
        {L"prog a b", {L"prog", L"a", L"b"}},
        {L"prog   a\t\tb  ", {L"prog", L"a", L"b"}},
        {L"\"C:/Program Files/x\" y", {L"C:/Program Files/x", L"y"}},
        {L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
        {L"prog a\"b c\"d", {L"prog", L"ab cd"}},
        {L"prog \\\"a", {L"prog", L"\"a"}},            // \" is a quote
        {L"prog \\\\\"a b\"", {L"prog", L"\\a b"}},     // \\" is \ and toggles
        {L"prog \\\\\\\"a", {L"prog", L"\\\"a"}},       // \\\" is \"
        {L"prog a\\\\b", {L"prog", L"a\\\\b"}},         // backslashes alone stay
        {L"prog \"a\"\"b\"", {L"prog", L"a\"b"}},       // "" inside quotes
        {L"prog \"\"", {L"prog", L""}},                 // an empty argument
        {L"\"pr\\\"og a", {L"pr\\", L"og", L"a"}},       // no escapes in the name
        {L"prog \"unterminated arg", {L"prog", L"unterminated arg"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.line);
        EXPECT_EQ(Split(r.line), r.args);
    }
    // An empty line names the running program.
    auto self = Split(L"");
    ASSERT_EQ(self.size(), 1u);
    EXPECT_NE(self[0].find(L"process_tests"), std::wstring::npos);
}

TEST(CreateProcessW, ArgumentsReachTheProgramAsSplit) {
    Started s;
    // Without the C++ escapes the arguments read "two words" a\\b \"q\" "". The helper prints one
    // per line, so the empty last one shows as an empty line.
    Start(s, Quoted(HelperPath()) + L" args \"two words\" a\\\\b \\\"q\\\" \"\"");
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.ReadAll(), "two words\na\\\\b\n\"q\"\n\n");
    EXPECT_EQ(s.WaitExit(), 0u);
}

TEST(CreateProcessW, EnvironmentBlockReplacesTheEnvironment) {
    // Each entry ends with a NUL and an empty entry ends the block. The entry that starts with an
    // equals sign is not expected in the child, and the Greek letters must arrive as UTF-8, two
    // bytes each.
    const wchar_t block[] = L"ALPHA=1\0=C:=C:\\\0GREEK=\u03b1\u03b2\0\0";
    Started s;
    Start(s, Quoted(HelperPath()) + L" env", CREATE_UNICODE_ENVIRONMENT, const_cast<wchar_t*>(block));
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.ReadAll(), "ALPHA=1\nGREEK=\xce\xb1\xce\xb2\n");

    // Without CREATE_UNICODE_ENVIRONMENT the same untyped pointer is read as narrow strings, so
    // flag and block type must match.
    const char narrow[] = "ONLY=x\0\0";
    Started n;
    Start(n, Quoted(HelperPath()) + L" env", 0, const_cast<char*>(narrow));
    ASSERT_TRUE(n.ok) << n.error;
    EXPECT_EQ(n.ReadAll(), "ONLY=x\n");
}

TEST(CreateProcessW, WorkingFolderIsUsed) {
    TempRoot root;
    // The space shows that the folder is taken whole and not split like a command line.
    std::string dir = root / "work dir";
    std::filesystem::create_directory(dir);
    std::wstring wdir(dir.begin(), dir.end());
    Started s;
    Start(s, Quoted(HelperPath()) + L" cwd", 0, nullptr, wdir.c_str());
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.ReadAll(), dir + "\n");
}

TEST(CreateProcessW, FailuresBeforeExecGiveTheirCodes) {
    TempRoot root;
    // fopen creates the file without execute permission, which is what the access-denied row
    // needs.
    std::string plain = root / "not-executable";
    FILE* f = fopen(plain.c_str(), "w");
    fputs("data", f);
    fclose(f);
    std::string garbage = root / "garbage";
    f = fopen(garbage.c_str(), "w");
    // The literal is split because E is a hex digit and would otherwise become part of the \x7f
    // escape.
    fputs("\x7f" "ELF junk that is no program", f);
    fclose(f);
    // Made executable so that the start fails on the content and not on the permission.
    chmod(garbage.c_str(), 0755);
    std::wstring wplain(plain.begin(), plain.end()), wgarbage(garbage.begin(), garbage.end());
    // Covers a full path and a name searched for in PATH, both missing, then the two files made
    // above. The last row names a program that exists, so its error can only come from the folder.
    struct Row {
        std::wstring line;
        const wchar_t* dir;
        DWORD code;
    } rows[] = {
        {L"/no/such/program", nullptr, ERROR_FILE_NOT_FOUND},
        {L"no-such-program-in-path-kv", nullptr, ERROR_FILE_NOT_FOUND},
        {wplain, nullptr, ERROR_ACCESS_DENIED},
        {wgarbage, nullptr, ERROR_BAD_FORMAT},
        {Quoted(HelperPath()) + L" cwd", L"/no/such/folder", ERROR_DIRECTORY},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::string(r.line.begin(), r.line.end()));
        Started s;
        Start(s, r.line, 0, nullptr, r.dir);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error, r.code);
    }
}

TEST(CreateProcessW, SuspendedStartRunsOnlyAfterResume) {
    TempRoot root;
    std::string marker = root / "ran";
    Started s;
    Start(s, Quoted(HelperPath()) + L" touch " + std::wstring(marker.begin(), marker.end()), CREATE_SUSPENDED);
    ASSERT_TRUE(s.ok) << s.error;
    // Gives a program that wrongly runs at once time to create the marker.
    Sleep(300);
    EXPECT_FALSE(std::filesystem::exists(marker));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(s.pi.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));

    auto* thread = platform::FromHandle(s.pi.hThread);
    ASSERT_NE(thread, nullptr);
    // Both calls return the count before the change. The start leaves it at 1; this suspend
    // returns 1 and makes it 2, the first resume returns 2 and leaves 1, so the program still
    // waits. The second resume returns 1, reaches 0 and lets it run.
    EXPECT_EQ(thread->SuspendObject(), 1u);  // counts on top of the start
    EXPECT_EQ(thread->ResumeObject(), 2u);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(thread->ResumeObject(), 1u);
    for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) Sleep(50);
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(thread->ResumeObject(), 0u);  // not suspended: nothing changes
}

TEST(CreateProcessW, SuspendStopsARunningProgram) {
    Started s;
    Start(s, Quoted(HelperPath()) + L" spin");
    ASSERT_TRUE(s.ok) << s.error;
    auto* thread = platform::FromHandle(s.pi.hThread);
    EXPECT_EQ(thread->SuspendObject(), 0u);
    std::string pid = std::to_string(s.pi.dwProcessId);
    // ps gives a state that begins with T for a stopped process. An empty answer counts as not
    // stopped.
    auto stopped = [&] { return ToolLine("ps -o stat= -p " + pid).substr(0, 1) == "T"; };
    // A stop need not show at once, so the state is polled.
    EXPECT_TRUE(WaitFor(stopped)) << ToolLine("ps -o stat= -p " + pid);
    EXPECT_EQ(thread->ResumeObject(), 1u);
    EXPECT_TRUE(WaitFor([&] { return !stopped(); })) << ToolLine("ps -o stat= -p " + pid);
}

TEST(CreateProcessW, ExitCodesAndTermination) {
    Started done;
    Start(done, Quoted(HelperPath()) + L" exit 7");
    ASSERT_TRUE(done.ok);
    EXPECT_EQ(done.WaitExit(), 7u);

    Started running;
    Start(running, Quoted(HelperPath()) + L" sleep 30");
    ASSERT_TRUE(running.ok);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(running.pi.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(running.pi.hProcess, 100), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(TerminateProcess(running.pi.hProcess, 42));
    EXPECT_EQ(WaitForSingleObject(running.pi.hProcess, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(running.WaitExit(), 42u);
    EXPECT_FALSE(TerminateProcess(running.pi.hProcess, 1));  // already ended
    // Signal 0 sends nothing and only asks whether the pid exists.
    EXPECT_EQ(kill(static_cast<pid_t>(running.pi.dwProcessId), 0), -1);  // reaped

    // A child whose handles are all closed is still reaped when it ends.
    Started dropped;
    Start(dropped, Quoted(HelperPath()) + L" sleep 30");
    ASSERT_TRUE(dropped.ok);
    // With both handles closed, the pid is the only way left to reach and observe the child.
    pid_t pid = static_cast<pid_t>(dropped.pi.dwProcessId);
    CloseHandle(dropped.pi.hProcess);
    CloseHandle(dropped.pi.hThread);
    // Marks both handles as closed so that the old values are not used again.
    dropped.pi.hProcess = dropped.pi.hThread = INVALID_HANDLE_VALUE;
    kill(pid, SIGKILL);
    bool reaped = false;
    // Waits about two seconds at most, 100 rounds of 20 ms.
    for (int i = 0; i < 100 && !reaped; ++i) {
        reaped = kill(pid, 0) != 0;  // a zombie still answers
        if (!reaped) Sleep(20);
    }
    EXPECT_TRUE(reaped);

    // A null or invalid handle is refused, never read as this process.
    EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A child that ends is reaped at once, even while a handle to it stays open
// and nobody asks for its state; that handle still gives the right code.
TEST(CreateProcessW, EndedChildIsReapedWhileAHandleRemains) {
    enum How { kTerminated, kExited, kKilledOutside };
    // The expected code depends on how the child ends: the value given to TerminateProcess, its
    // own exit code, or 128 plus the signal number, which is 137 for SIGKILL.
    struct Case {
        const char* name;
        How how;
        const wchar_t* args;
        DWORD code;
    } cases[] = {
        {"terminated, process handle closed", kTerminated, L" sleep 30", 42u},
        {"ended by itself", kExited, L" exit 5", 5u},
        {"killed from outside", kKilledOutside, L" sleep 30", 128u + SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Started s;
        Start(s, Quoted(HelperPath()) + c.args);
        ASSERT_TRUE(s.ok);
        pid_t pid = static_cast<pid_t>(s.pi.dwProcessId);
        if (c.how == kTerminated) {
            ASSERT_TRUE(TerminateProcess(s.pi.hProcess, c.code));
            // Leaves the thread handle as the only one that can still give the exit code.
            CloseHandle(s.pi.hProcess);
            s.pi.hProcess = INVALID_HANDLE_VALUE;
        } else if (c.how == kKilledOutside) {
            ASSERT_EQ(kill(pid, SIGKILL), 0);
        }
        // Has to come before the exit code is asked for, or that call could be what reaped the
        // child.
        EXPECT_TRUE(GoneFromProc(pid, 3000)) << "left a zombie behind";
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeProcess(s.pi.hThread, &code));
        EXPECT_EQ(code, c.code);
        // A timeout of 0 does not wait, so the handle must already be signalled.
        EXPECT_EQ(WaitForSingleObject(s.pi.hThread, 0), WAIT_OBJECT_0);
        if (s.pi.hProcess != INVALID_HANDLE_VALUE) {
            ASSERT_TRUE(GetExitCodeProcess(s.pi.hProcess, &code));
            EXPECT_EQ(code, c.code);
        }
    }
}

TEST(CreateProcessW, CtrlBreakReachesANewProcessGroup) {
    Started s;
    Start(s, Quoted(HelperPath()) + L" sleep 30", CREATE_NEW_PROCESS_GROUP);
    ASSERT_TRUE(s.ok);
    // The child leads a group whose number is its own pid. The event below is sent to that number
    // and so does not reach the test program, which is in another group.
    EXPECT_EQ(ToolLine("ps -o pgid= -p " + std::to_string(s.pi.dwProcessId)), std::to_string(s.pi.dwProcessId));
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, s.pi.dwProcessId));
    // The exit code that Windows gives a program ended by Ctrl+C or Ctrl+Break.
    EXPECT_EQ(s.WaitExit(), 0xC000013Au);
}

// No descriptor of the parent other than the standard ones reaches the child,
// not even one opened without close-on-exec.
TEST(CreateProcessW, OnlyStandardHandlesAreInherited) {
    int leaky = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    // If it had taken the place of a closed standard descriptor, the list 0, 1, 2 would hide a
    // leak.
    ASSERT_GE(leaky, 3);
    Started s;
    Start(s, Quoted(HelperPath()) + L" fds");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.ReadAll(), "0\n1\n2\n");
    close(leaky);
}

TEST(ExpandEnvironmentStringsW, ExpandsKnownNamesAndKeepsOthers) {
    setenv("KV_EXPAND_TEST", "value", 1);
    // An unknown name keeps its percent signs, and so do a single one and an empty pair. In the
    // last row the second percent sign closes the first name and the third opens the next, so both
    // expand.
    struct Row {
        const wchar_t* in;
        const wchar_t* out;
    } rows[] = {
        {L"a %KV_EXPAND_TEST% b", L"a value b"},
        {L"%KV_NO_SUCH_NAME%x", L"%KV_NO_SUCH_NAME%x"},
        {L"100%", L"100%"},
        {L"%%", L"%%"},
        {L"%KV_EXPAND_TEST%%KV_EXPAND_TEST%", L"valuevalue"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.in);
        wchar_t buf[64];
        DWORD n = ExpandEnvironmentStringsW(r.in, buf, 64);
        // The result counts the terminator: "a value b" has 9 characters and gives 10.
        EXPECT_EQ(n, wcslen(r.out) + 1);
        EXPECT_STREQ(buf, r.out);
    }
    wchar_t small[3] = {L'x', L'x', L'x'};
    // "value" needs 6 characters with its terminator and only 3 fit, so the call returns the
    // needed size and the first character of the buffer stays as it was.
    EXPECT_EQ(ExpandEnvironmentStringsW(L"%KV_EXPAND_TEST%", small, 3), 6u);
    EXPECT_EQ(small[0], L'x');
}

}  // namespace
